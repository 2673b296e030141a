import tempfile

import pytest

from varno.data.structure import StreamingStructure


class Source:
    """A one-pass item source that records how far it was read and whether it
    was closed, and can fail or run a hook after a given unit."""

    def __init__(self, items, fail_after=None, on_item=None):
        self._items = list(items)
        self._fail_after = fail_after
        self._on_item = on_item
        self.read = 0
        self.closed = 0
        self._iterator = None

    def __iter__(self):
        return self

    def __next__(self):
        if self._fail_after is not None and self.read == self._fail_after:
            raise LookupError("source failed")
        if self.read == len(self._items):
            raise StopIteration
        item = self._items[self.read]
        self.read += 1
        if self._on_item is not None:
            self._on_item(self.read)
        return item

    def close(self):
        self.closed += 1


class CountingEvent:
    """A cancellation event that reports set from its `after`-th check on."""

    def __init__(self, after):
        self.after = after
        self.checks = 0

    def is_set(self):
        self.checks += 1
        return self.checks > self.after


def streaming(items, target_locale=None, target_locales=(), **fields):
    return StreamingStructure("en", target_locale, items, target_locales, **fields)


@pytest.fixture
def spool_root(tmp_path, monkeypatch):
    """The system temporary location, pointed at a directory of the test's own,
    so that a test can see every split directory that is made or left."""
    root = tmp_path / "tmp"
    root.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(root))
    return root


def split_directories(root):
    return sorted(path.name for path in root.iterdir() if path.name.startswith("varno-target-split-"))


def read_units(document):
    return [(unit_id, unit.target, unit.status, unit.targets) for unit_id, unit in document.items]
