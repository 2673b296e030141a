"""Office sources on disk: fingerprints, limits and temporary copies."""

from __future__ import annotations

import hashlib
import io
import tempfile
import threading
from pathlib import Path

import pytest

from varno.io.atomic import AsyncExportCancelled
from varno.office import OfficeImportOptions, OfficePackageError
from varno.office.source import _COPY_BUFFER_BYTES, _materialize_source, _SourceFile

EMPTY = "sha256:" + hashlib.sha256(b"").hexdigest()


@pytest.mark.parametrize("make", [lambda p: p, lambda p: str(p), lambda p: p.read_bytes(),
                                  lambda p: io.BytesIO(p.read_bytes())], ids=["path", "str", "bytes", "stream"])
def test_same_content_same_fingerprint(tmp_path, make):
    path = tmp_path / "a.docx"
    path.write_bytes(b"package bytes")
    with _materialize_source(make(path), ".docx", OfficeImportOptions()) as source:
        assert source.fingerprint == "sha256:" + hashlib.sha256(b"package bytes").hexdigest()
        assert source.path.read_bytes() == b"package bytes"
        copy = source.cleanup
        assert (copy is None) == (source.path == path)
    assert copy is None or not copy.exists()
    assert path.read_bytes() == b"package bytes"


@pytest.mark.parametrize("source", [b"", io.BytesIO(b"")], ids=["bytes", "stream"])
def test_empty_sources(source):
    with _materialize_source(source, ".docx", OfficeImportOptions()) as materialized:
        assert materialized.fingerprint == EMPTY and materialized.path.name.endswith(".docx")


class Chunks(io.RawIOBase):
    """A stream giving one full chunk per read."""

    def __init__(self, count: int) -> None:
        self.left = count

    def read(self, size: int = -1) -> bytes:
        if self.left == 0:
            return b""
        self.left -= 1
        return b"x" * _COPY_BUFFER_BYTES


@pytest.mark.parametrize(
    "source, limit",
    [(b"12345", 4), (Chunks(3), 2 * _COPY_BUFFER_BYTES + 1)],
    ids=["bytes", "stream-third-chunk"],
)
def test_sources_over_the_limit_leave_no_copy(tmp_path, monkeypatch, source, limit):
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    with pytest.raises(OfficePackageError, match="^Office source exceeds max_compressed_bytes$"):
        with _materialize_source(source, ".docx", OfficeImportOptions(max_compressed_bytes=limit)):
            pass
    assert list(tmp_path.iterdir()) == []


def test_path_of_exactly_the_limit_passes(tmp_path):
    path = tmp_path / "a.docx"
    path.write_bytes(b"1234")
    with _materialize_source(path, ".docx", OfficeImportOptions(max_compressed_bytes=4)):
        pass
    with pytest.raises(OfficePackageError):
        with _materialize_source(path, ".docx", OfficeImportOptions(max_compressed_bytes=3)):
            pass


def test_bad_streams_cancellation_and_body_errors(tmp_path):
    with pytest.raises(TypeError):
        with _materialize_source(io.StringIO("text"), ".docx", OfficeImportOptions()):
            pass
    with pytest.raises(AttributeError):
        with _materialize_source(bytearray(b"x"), ".docx", OfficeImportOptions()):
            pass
    cancelled = threading.Event()
    cancelled.set()
    with pytest.raises(AsyncExportCancelled):
        with _materialize_source(b"x", ".docx", OfficeImportOptions(), cancelled):
            pass
    with pytest.raises(KeyError):
        with _materialize_source(b"x", ".docx", OfficeImportOptions()) as source:
            source.path.unlink()  # a copy already gone is no error
            raise KeyError("body")


def test_source_file_record():
    path = Path("a")
    record = _SourceFile(path=path, fingerprint="sha256:0")
    assert record.cleanup is None
    assert record == _SourceFile(path, "sha256:0") and hash(record) == hash(_SourceFile(path, "sha256:0"))
    with pytest.raises(TypeError):
        _SourceFile(path, 5)
