"""A stand-in for the native `.varno` reader and writer, and for the export
projection, so that the exporter's commit protocol can be tested on its own.

The stand-in writer behaves like the native one where the exporter relies on
it: it opens its path by name (creating or truncating), rejects a repeated
unit id, deletes its file on abort and never after close. The file holds only
a key; the units stay in memory, where the stand-in reader finds them.
"""

import copy
import logging
import os
import stat
import sys
import tempfile
import types
import uuid
from pathlib import Path

import pytest

from varno.data.structure import StreamingStructure

_STORE: dict[str, tuple[tuple, list]] = {}

# A streamed document's fields but its units, in the constructor's order.
_HEADER_FIELDS = tuple(name for name in StreamingStructure.__match_args__ if name != "items")


class FakeVarnoWriter:
    created: list["FakeVarnoWriter"] = []

    def __init__(self, path, *header):
        if not isinstance(path, str) or len(header) != 10:
            raise TypeError("VarnoWriter takes a str path and ten header values")
        self.path = path
        self.header = header
        self.units: list = []
        self.state = "open"
        self.directory_mode = stat.S_IMODE(os.stat(os.path.dirname(path)).st_mode)
        self.aborts = 0
        with open(path, "wb") as stream:
            stream.write(b"@varno 1\n")
        FakeVarnoWriter.created.append(self)

    def write(self, unit_id, data):
        if self.state != "open":
            raise RuntimeError("Varno writer is " + self.state)
        if any(existing == unit_id for existing, _ in self.units):
            raise ValueError(f'duplicate key "{unit_id}" in document.units')
        self.units.append((unit_id, copy.deepcopy(data)))

    def close(self):
        if self.state != "open":
            return None
        key = uuid.uuid4().hex
        _STORE[key] = (self.header, list(self.units))
        with open(self.path, "wb") as stream:
            stream.write(b"@varno 1\n" + key.encode())
        self.state = "closed"
        return None

    def abort(self):
        self.aborts += 1
        if self.state != "open":
            return None
        self.state = "aborted"
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass
        return None


class FakeVarnoReader:
    def __init__(self, path):
        with open(path, "rb") as stream:
            content = stream.read()
        magic, _, key = content.partition(b"\n")
        if magic != b"@varno 1":
            raise ValueError("missing magic line")
        header, self._units = _STORE[key.decode()]
        values = dict(zip(_HEADER_FIELDS, header))
        self.source_locale = values["source_locale"]
        self.target_locale = values["target_locale"]
        self.target_locales = list(values["target_locales"])
        self.format_version = values["format_version"]
        self.export_origin = values["export_origin"]
        self.export_timestamp = values["export_timestamp"]
        self.source_language = values["source_language"]
        self.target_language = values["target_language"]
        self.target_languages = list(values["target_languages"])
        self.extensions = dict(values["extensions"])
        self._position = 0
        self.closed = False

    def read_batch(self, batch_size=256):
        if self.closed:
            raise RuntimeError("Varno reader is closed")
        batch = self._units[self._position : self._position + batch_size]
        self._position += len(batch)
        return [(unit_id, copy.deepcopy(data)) for unit_id, data in batch]

    def read_target_batch(self, locale, legacy_locale=None, include_missing=True, batch_size=256):
        raise NotImplementedError

    def close(self):
        self.closed = True
        return None


def _has_real_writer() -> bool:
    try:
        import varno._interchange_native as real
    except ImportError:
        return False
    return hasattr(real, "VarnoWriter") and hasattr(real, "VarnoReader")


@pytest.fixture(params=["fake", "native"])
def varno_native(request, monkeypatch):
    """The stand-in module, then the real native module where it has the
    `.varno` classes; yields the writer class the exporter will use."""
    if request.param == "native":
        if not _has_real_writer():
            pytest.skip("the native module has no VarnoWriter yet")
        import varno._interchange_native as real

        yield real.VarnoWriter
        return
    module = types.ModuleType("varno._interchange_native")
    module.VarnoWriter = FakeVarnoWriter
    module.VarnoReader = FakeVarnoReader
    FakeVarnoWriter.created = []
    monkeypatch.setitem(sys.modules, "varno._interchange_native", module)
    yield FakeVarnoWriter


@pytest.fixture
def fake_native(monkeypatch):
    module = types.ModuleType("varno._interchange_native")
    module.VarnoWriter = FakeVarnoWriter
    module.VarnoReader = FakeVarnoReader
    FakeVarnoWriter.created = []
    monkeypatch.setitem(sys.modules, "varno._interchange_native", module)
    return FakeVarnoWriter


class ProjectionCalls:
    def __init__(self):
        self.flags: list[bool] = []


@pytest.fixture
def projection(monkeypatch):
    """A pass-through export projection that records the flag it was given."""
    calls = ProjectionCalls()

    def prepare_export_document(document, *, resolve_placeholders):
        calls.flags.append(resolve_placeholders)
        source = document.data.items() if hasattr(document, "data") else document.items

        def stream():
            iterator = iter(source)
            try:
                yield from iterator
            finally:
                close = getattr(iterator, "close", None)
                if close is not None:
                    close()

        return StreamingStructure(
            document.source_locale,
            document.target_locale,
            stream(),
            document.target_locales,
            document.format_version,
            document.export_origin,
            document.export_timestamp,
            document.source_language,
            document.target_language,
            document.target_languages,
            dict(document.extensions),
        )

    module = types.ModuleType("varno.export_projection")
    module.prepare_export_document = prepare_export_document
    # What an exporter calls once its entry point has checked the flag.
    module.prepare_checked_document = prepare_export_document
    monkeypatch.setitem(sys.modules, "varno.export_projection", module)
    return calls


@pytest.fixture
def workdir():
    with tempfile.TemporaryDirectory(prefix="varno-test-") as name:
        yield Path(name)


@pytest.fixture
def warnings_seen():
    """The messages logged under the `varno` logger while the test runs."""
    records = []

    class Collect(logging.Handler):
        def emit(self, record):
            records.append(record.getMessage())

    handler = Collect()
    log = logging.getLogger("varno")
    log.addHandler(handler)
    yield records
    log.removeHandler(handler)
