"""The import entry points: backend choice, sources, documents and the
release of everything an item stream holds."""

from __future__ import annotations

import asyncio
import hashlib
import io
import os
import re
import tempfile
from pathlib import Path

import pytest

from office_frames import build_docx, wpara
from varno.data.structure import BaseStructure, StreamingStructure
from varno.office import (
    OfficeExportOptions,
    OfficeImportOptions,
    OfficePackageError,
    OfficeProtocolVersionError,
    OfficeUnsupportedPackageError,
    import_docx,
    import_docx_async,
    stream_docx,
)
from varno.office import process
from varno.office.backend import OfficeBackend, _base_language, _use_worker


@pytest.fixture
def small_docx(tmp_path) -> Path:
    return build_docx(tmp_path / "small.docx", wpara("one") + wpara("two") + wpara("three"))


def _temporary_copies() -> set[str]:
    return {name for name in os.listdir(tempfile.gettempdir()) if name.endswith(".docx")}


@pytest.mark.parametrize(
    "value, in_process",
    [("python", True), ("Python", True), ("PYTHON", True), ("", False), ("worker", False)],
)
def test_backend_choice(monkeypatch, tmp_path, value, in_process):
    executable = tmp_path / "varno-office"
    executable.write_bytes(b"")
    monkeypatch.setenv("VARNO_OFFICE_WORKER", str(executable))
    monkeypatch.setenv("VARNO_OFFICE_BACKEND", value)
    assert _use_worker() is not in_process


def test_no_worker_reads_in_process_with_runtime_metadata(monkeypatch, tmp_path, small_docx):
    monkeypatch.delenv("VARNO_OFFICE_BACKEND", raising=False)
    monkeypatch.setenv("VARNO_OFFICE_WORKER", str(tmp_path / "absent"))
    assert not _use_worker()
    document = import_docx(small_docx, "en_US", "de-DE", progress=False)
    assert list(document.data) == ["docx:body:p/0", "docx:body:p/1", "docx:body:p/2"]
    assert (document.source_language, document.target_language) == ("en", "de")
    assert list(document.extensions)[:3] == ["input_format", "office.worker_version", "office.protocol_version"]
    assert document.extensions["input_format"] == "docx"


@pytest.mark.parametrize("backend_name", ["python", "worker"])
@pytest.mark.parametrize("kind", ["path", "str", "bytes", "stream"])
def test_sources_and_their_document_extensions(monkeypatch, small_docx, backend_name, kind):
    if backend_name == "worker":
        monkeypatch.delenv("VARNO_OFFICE_BACKEND", raising=False)
        if not process.worker_available():
            pytest.skip("the varno-office worker is not built")
    else:
        monkeypatch.setenv("VARNO_OFFICE_BACKEND", backend_name)
    content = small_docx.read_bytes()
    source = {"path": small_docx, "str": str(small_docx), "bytes": content, "stream": io.BytesIO(content)}[kind]
    before = _temporary_copies()
    document = import_docx(source, progress=False)
    fingerprint = "sha256:" + hashlib.sha256(content).hexdigest()
    assert document.extensions["office.source_fingerprint"] == fingerprint
    if kind in ("path", "str"):
        assert document.extensions["source_file"] == str(small_docx)
    else:
        # A temporary copy is gone once the import returns; naming it would
        # point later exports at a file that no longer exists.
        assert "source_file" not in document.extensions
    assert _temporary_copies() == before
    first = document.data["docx:body:p/0"]
    assert first.extensions["office.source_fingerprint"] == fingerprint
    assert first.previous_context is None and first.next_context.unit_id == "docx:body:p/1"
    middle = document.data["docx:body:p/1"]
    assert (middle.previous_context.source, middle.next_context.source) == ("one", "three")


def test_stream_document_and_its_release(in_process, small_docx):
    before = _temporary_copies()
    document = stream_docx(small_docx.read_bytes(), "en")
    assert isinstance(document, StreamingStructure)
    assert "office.source_fingerprint" not in document.extensions
    assert "source_file" not in document.extensions
    iterator = iter(document.items)
    unit_id, data = next(iterator)
    assert unit_id == "docx:body:p/0" and data.extensions["office.source_fingerprint"].startswith("sha256:")
    assert len(_temporary_copies() - before) == 1
    document.items.close()
    assert _temporary_copies() == before
    assert list(iterator) == []


def test_dropped_stream_removes_its_copy(in_process, small_docx):
    before = _temporary_copies()
    items = OfficeBackend().extract(small_docx.read_bytes(), "docx", "en", None)
    next(items)
    assert len(_temporary_copies() - before) == 1
    del items
    assert _temporary_copies() == before


def test_stream_of_a_path_names_the_source(in_process, small_docx):
    document = stream_docx(small_docx, progress=True)
    assert document.extensions["source_file"] == str(small_docx)
    assert [unit_id for unit_id, _ in document.items] == ["docx:body:p/0", "docx:body:p/1", "docx:body:p/2"]


def test_errors_wait_for_the_first_item(in_process, tmp_path):
    missing = tmp_path / "missing.docx"
    items = OfficeBackend().extract(missing, "docx", "en", None)
    with pytest.raises(FileNotFoundError):
        next(items)
    big = OfficeBackend().extract(b"x" * 11, "docx", "en", None, OfficeImportOptions(max_compressed_bytes=10))
    with pytest.raises(OfficePackageError, match="^Office source exceeds max_compressed_bytes$"):
        next(big)


@pytest.mark.parametrize("file_format", ["xlsx", "DOCX"])
def test_unsupported_format_at_first_item(in_process, small_docx, file_format):
    items = OfficeBackend().extract(small_docx, file_format, "en", None)
    with pytest.raises(OfficeUnsupportedPackageError, match=f"^{re.escape(str(small_docx))}: Unsupported Office format: {file_format}$"):
        next(items)


def test_format_mismatch(in_process, small_docx):
    with pytest.raises(OfficeUnsupportedPackageError, match="^" + re.escape(str(small_docx)) + ": Expected PPTX package, detected DOCX$"):
        OfficeBackend().import_document(small_docx, "pptx", "en", None, progress=False)


def test_export_options_are_accepted_and_wrong_types_refused(in_process, small_docx):
    document = import_docx(small_docx, options=OfficeExportOptions(), progress=False)
    assert isinstance(document, BaseStructure) and len(document.data) == 3
    with pytest.raises(TypeError):
        import_docx(small_docx, options={"max_unit_bytes": 1})
    with pytest.raises(TypeError):
        import_docx(small_docx, 5)
    with pytest.raises(TypeError):
        stream_docx(small_docx, include_tags="yes")


def test_broken_runtime_record_fails_before_reading(in_process, tmp_path, runtime_package):
    runtime_package.write_record({"worker_version": "9.9", "protocol_major": 2, "protocol_minor": 0, "sha256": ""})
    # A missing source shows that nothing was opened or read before the failure.
    missing = tmp_path / "missing.docx"
    with pytest.raises(OfficeProtocolVersionError):
        import_docx(missing, progress=False)
    with pytest.raises(OfficeProtocolVersionError):
        stream_docx(missing)


def test_async_import_reads_on_iteration(in_process, small_docx):
    bridge = import_docx_async(small_docx.read_bytes(), "en")

    async def collect() -> list[str]:
        return [unit_id async for unit_id, _ in bridge]

    assert asyncio.run(collect()) == ["docx:body:p/0", "docx:body:p/1", "docx:body:p/2"]


@pytest.mark.parametrize(
    "locale, language", [(None, None), ("", None), ("en_US", "en"), ("zh-Hant-TW", "zh"), ("DE", "de"), ("-x", "")]
)
def test_base_language(locale, language):
    assert _base_language(locale) == language


def test_import_front_end_reaches_the_office_backend(in_process, docx_file, pptx_file):
    from varno import importers

    document = importers.import_docx(docx_file, "en", "de", progress=False, include_tags=True)
    assert document.extensions["source_file"] == str(docx_file)
    streamed = importers.stream_pptx(pptx_file, "en")
    assert next(iter(streamed.items))[0] == "pptx:slide/1:p/0"
    streamed.items.close()

    async def first() -> str:
        async with importers.import_pptx_async(pptx_file, "en") as bridge:
            async for unit_id, _ in bridge:
                return unit_id
        return ""

    assert asyncio.run(first()) == "pptx:slide/1:p/0"
