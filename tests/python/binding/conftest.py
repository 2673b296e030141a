"""Stand-ins for the native module: readers that serve prepared batches and
record how they are used, and a module object to put in its place."""

import sys
import tempfile
import types
from pathlib import Path

import pytest


class ListReader:
    """A native reader over a list of items, with its header as attributes."""

    def __init__(self, items=(), **header):
        self.items = list(items)
        self.position = 0
        self.closed = False
        self.close_calls = 0
        self.batch_sizes: list[int] = []
        self.fail_after: int | None = None
        self.batch_type = list
        header.setdefault("source_locale", "en")
        header.setdefault("target_locale", "de")
        header.setdefault("target_locales", ["de"])
        header.setdefault("source_language", None)
        header.setdefault("target_language", None)
        header.setdefault("target_languages", [])
        header.setdefault("export_origin", "origin")
        header.setdefault("export_timestamp", "2026-01-01T00:00:00Z")
        header.setdefault("extensions", {})
        header.setdefault("format_version", "0.1")
        header.setdefault("version", "1.2")
        for name, value in header.items():
            setattr(self, name, value)

    def read_batch(self, batch_size=256):
        if self.closed and self.position < len(self.items):
            raise RuntimeError("reader is closed")
        if not 1 <= batch_size <= 16384:
            self.closed = True
            raise ValueError("batch_size must be between 1 and 16384")
        self.batch_sizes.append(batch_size)
        if self.fail_after is not None and self.position >= self.fail_after:
            self.closed = True
            raise ValueError("malformed unit")
        end = self.position + batch_size
        if self.fail_after is not None:
            end = min(end, self.fail_after)
        batch = self.items[self.position : end]
        self.position += len(batch)
        if self.position >= len(self.items):
            self.closed = True
        return self.batch_type(batch)

    def read_target_batch(self, locale, legacy_locale=None, include_missing=True, batch_size=256):
        raise AssertionError("never called by the extractor")

    def close(self):
        self.close_calls += 1
        self.closed = True
        return None


@pytest.fixture
def native(monkeypatch):
    """An empty stand-in module under the native module's name."""
    module = types.ModuleType("varno._interchange_native")
    monkeypatch.setitem(sys.modules, "varno._interchange_native", module)
    return module


@pytest.fixture
def no_native(monkeypatch):
    monkeypatch.setitem(sys.modules, "varno._interchange_native", None)


@pytest.fixture
def workdir():
    with tempfile.TemporaryDirectory(prefix="varno-test-") as name:
        yield Path(name)


@pytest.fixture
def list_reader():
    """The class of the list-backed stand-in reader."""
    return ListReader
