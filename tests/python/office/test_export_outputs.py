"""Where an Office export puts its package: paths, streams and per-locale
directories, validation before the commit, and the entry points' checks."""

from __future__ import annotations

import asyncio
import io
import os
import zipfile
from pathlib import Path

import docx
import pytest

from varno.data.structure import BaseStructure, Data, StreamingStructure, TargetData
from varno.io.atomic import AsyncExportCancelled
from varno.office import (
    ExtraTranslationPolicy,
    MissingTranslationPolicy,
    OfficeExportOptions,
    OfficeImportOptions,
    OfficeReinsertionError,
    OfficeValidationError,
    OfficeValidationMode,
    export_docx,
    export_docx_async,
    export_pptx,
    import_docx,
)
from varno.office.backend import _temporary_output_path, _validate_written_package



@pytest.fixture
def source(tmp_path) -> Path:
    document = docx.Document()
    for text in ("Hello", "World", "Third"):
        document.add_paragraph(text)
    path = tmp_path / "source.docx"
    document.save(path)
    return path


def _two_locales(source: Path, *, missing_fr: str | None = None) -> BaseStructure:
    document = import_docx(source, "en", progress=False)
    for unit_id, unit in document.data.items():
        unit.targets["de"] = TargetData(text=unit.source.upper())
        unit.targets["fr"] = TargetData(text=None if unit_id == missing_fr else unit.source.lower())
    document.target_locales = ("de", "fr")
    return document


def _texts(path: Path) -> list[str]:
    return [p.text for p in docx.Document(path).paragraphs]


def test_two_locales_write_two_packages_into_a_new_directory(tmp_path, road, source):
    result = export_docx(_two_locales(source), tmp_path / "out")
    assert sorted(os.listdir(tmp_path / "out")) == ["de.docx", "fr.docx"]
    assert _texts(tmp_path / "out" / "de.docx") == ["HELLO", "WORLD", "THIRD"]
    assert _texts(tmp_path / "out" / "fr.docx") == ["hello", "world", "third"]
    assert result.units_written == 6 and result.output_path == tmp_path / "out"
    assert sorted(os.listdir(tmp_path)) == ["out", "source.docx"]


def test_locale_warnings_name_their_locale(tmp_path, in_process, source):
    document = _two_locales(source, missing_fr="docx:body:p/1")
    options = OfficeExportOptions(missing_translation_policy=MissingTranslationPolicy.WARN)
    result = export_docx(document, tmp_path / "out", options=options)
    assert [(w.code, w.unit_id, w.extensions) for w in result.warnings] == [
        ("office.missing_translation", "docx:body:p/1", {"office.target_locale": "fr"})
    ]


def test_a_failing_locale_commits_nothing(tmp_path, in_process, source):
    out = tmp_path / "out"
    out.mkdir()
    (out / "de.docx").write_bytes(b"old de")
    (out / "keep.txt").write_bytes(b"unrelated")
    document = _two_locales(source, missing_fr="docx:body:p/1")
    options = OfficeExportOptions(missing_translation_policy=MissingTranslationPolicy.ERROR)
    with pytest.raises(OfficeReinsertionError, match="Missing translation for docx:body:p/1"):
        export_docx(document, out, options=options)
    assert sorted(os.listdir(out)) == ["de.docx", "keep.txt"]
    assert (out / "de.docx").read_bytes() == b"old de"
    assert sorted(os.listdir(tmp_path)) == ["out", "source.docx"]


def test_commit_into_an_existing_directory_is_undone_on_failure(tmp_path, in_process, source, monkeypatch):
    out = tmp_path / "out"
    out.mkdir()
    (out / "de.docx").write_bytes(b"old de")
    (out / "fr.docx").write_bytes(b"old fr")
    real_replace = os.replace
    calls: list[str] = []

    def failing_replace(src, dst):
        calls.append(str(dst))
        if str(dst).endswith(os.path.join("out", "fr.docx")) and "backups" not in str(src):
            raise OSError("disk full")
        return real_replace(src, dst)

    monkeypatch.setattr(os, "replace", failing_replace)
    with pytest.raises(OSError, match="disk full"):
        export_docx(_two_locales(source), out)
    monkeypatch.setattr(os, "replace", real_replace)
    assert (out / "de.docx").read_bytes() == b"old de"
    assert (out / "fr.docx").read_bytes() == b"old fr"
    assert sorted(os.listdir(tmp_path)) == ["out", "source.docx"]


def test_successful_commit_replaces_targets_and_keeps_other_files(tmp_path, in_process, source):
    out = tmp_path / "out"
    out.mkdir()
    (out / "de.docx").write_bytes(b"old de")
    (out / "notes.txt").write_bytes(b"unrelated")
    export_docx(_two_locales(source), out)
    assert sorted(os.listdir(out)) == ["de.docx", "fr.docx", "notes.txt"]
    assert _texts(out / "de.docx")[0] == "HELLO"
    assert sorted(os.listdir(tmp_path)) == ["out", "source.docx"]


@pytest.mark.parametrize(
    "make_output, message",
    [
        (lambda tmp: tmp / "out.docx", "DOCX export needs a selected target locale for a single output path"),
        (lambda tmp: tmp / "reports.old", "DOCX export needs a selected target locale for a single output path"),
    ],
)
def test_multi_target_export_to_a_file_path_is_refused(tmp_path, in_process, source, make_output, message):
    with pytest.raises(OfficeReinsertionError, match=message):
        export_docx(_two_locales(source), make_output(tmp_path))
    assert sorted(os.listdir(tmp_path)) == ["source.docx"]


@pytest.mark.parametrize(
    "locales, message",
    [
        (["de-DE", "DE-de"], "colliding Unicode/case-insensitive filenames"),
        (["con"], "Reserved Office target locale filename: 'con'"),
        (["de/DE"], "Unsafe Office target locale filename: 'de/DE'"),
        ([f"x{i}" for i in range(257)], "at most 256 target locales"),
    ],
)
def test_unnameable_locales(tmp_path, in_process, source, locales, message):
    document = import_docx(source, "en", progress=False)
    document.target_locales = tuple(locales)
    with pytest.raises(OfficeReinsertionError, match=message):
        export_docx(document, tmp_path / "out")
    assert not (tmp_path / "out").exists()


class _Sink:
    def __init__(self, step: int | None) -> None:
        self.data = bytearray()
        self.step = step

    def write(self, chunk: bytes):
        taken = chunk if self.step is None else chunk[: self.step]
        self.data += taken
        return len(taken)


def test_stream_output_receives_the_package_in_pieces(tmp_path, in_process, source):
    document = _two_locales(source)
    sink = _Sink(1000)
    result = export_docx(document, sink, target_locale="de")
    assert result.output_path is None and result.output_bytes == len(sink.data)
    assert _texts(io.BytesIO(bytes(sink.data))) == ["HELLO", "WORLD", "THIRD"]


@pytest.mark.parametrize("output", [b"out.docx", 42, object()])
def test_output_without_write_is_refused_before_anything_is_written(tmp_path, in_process, source, output, monkeypatch):
    import tempfile

    scratch = tmp_path / "scratch"
    scratch.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(scratch))
    with pytest.raises(TypeError, match="writable binary stream object expected"):
        export_docx(_two_locales(source), output, target_locale="de")
    assert list(scratch.iterdir()) == []


def test_sink_that_stops_accepting(tmp_path, in_process, source):
    class Stopping:
        def write(self, chunk):
            return None

    with pytest.raises(OfficeReinsertionError, match="Office output sink stopped accepting data"):
        export_docx(_two_locales(source), Stopping(), target_locale="de")


def test_failure_after_the_package_is_written_keeps_the_old_target(tmp_path, in_process, source):
    target = tmp_path / "out.docx"
    target.write_bytes(b"previous")
    document = _two_locales(source)
    document.data["docx:body:p/9"] = Data(source="stray", targets={"de": TargetData(text="STRAY")})
    options = OfficeExportOptions(extra_translation_policy=ExtraTranslationPolicy.ERROR)
    with pytest.raises(OfficeReinsertionError, match="1 supplied translation unit"):
        export_docx(document, target, target_locale="de", options=options)
    assert target.read_bytes() == b"previous"
    assert sorted(os.listdir(tmp_path)) == ["out.docx", "source.docx"]


def test_validation_of_written_packages(tmp_path, source):
    directory = tmp_path / "a" / "b"
    directory.mkdir(parents=True)
    empty = _temporary_output_path(directory, directory / "report.docx", ".docx")
    assert empty == directory / "package.docx" and empty.read_bytes() == b""
    with pytest.raises(OfficeValidationError, match="Output Office package is not a valid ZIP archive"):
        _validate_written_package(empty, "docx", OfficeExportOptions(), None)
    _validate_written_package(empty, "docx", OfficeExportOptions(validation_mode=OfficeValidationMode.OFF), None)
    with pytest.raises(OfficeValidationError, match="Output package is not PPTX"):
        _validate_written_package(source, "pptx", OfficeExportOptions(), None)


def test_entry_point_argument_checks(tmp_path, source):
    document = import_docx(source, "en", progress=False)
    with pytest.raises(TypeError, match="varno.office.options.OfficeExportOptions or None object expected"):
        export_docx(document, tmp_path / "x.docx", options=OfficeImportOptions())
    with pytest.raises(TypeError, match="bool object expected; got int"):
        export_docx(document, tmp_path / "x.docx", resolve_placeholders=1)
    with pytest.raises(TypeError, match="union\\[varno.data.structure.BaseStructure"):
        export_pptx({}, tmp_path / "x.pptx")
    with pytest.raises(TypeError):
        export_docx(document, tmp_path / "x.docx", source)
    with pytest.raises(OfficeReinsertionError, match=r"PPTX export requires source_pptx or document.extensions\['source_file'\]"):
        export_pptx(BaseStructure(source_locale="en", target_locale=None, data={"a": Data(source="a")}), tmp_path / "x.pptx")
    assert not (tmp_path / "x.docx").exists()


def test_source_from_a_stream_and_the_extension(tmp_path, in_process, source):
    document = _two_locales(source)
    with open(source, "rb") as stream:
        export_docx(document, tmp_path / "a.docx", source_docx=stream, target_locale="fr")
    export_docx(document, tmp_path / "b.docx", source_docx="", target_locale="fr")
    assert _texts(tmp_path / "a.docx") == _texts(tmp_path / "b.docx") == ["hello", "world", "third"]


def test_async_export_and_its_cancellation(tmp_path, in_process, source):
    import threading

    document = _two_locales(source)
    result = asyncio.run(export_docx_async(document, tmp_path / "a.docx", target_locale="de"))
    assert _texts(result.output_path)[0] == "HELLO"

    never = export_docx_async(document, tmp_path / "never.docx", target_locale="de")
    never.close()
    assert not (tmp_path / "never.docx").exists()

    started, release = threading.Event(), threading.Event()

    def blocking_items():
        started.set()
        release.wait(10)
        yield from document.data.items()

    stream = StreamingStructure(
        source_locale="en", target_locale="de", items=blocking_items(), extensions={"source_file": str(source)}
    )

    async def cancel_it():
        task = asyncio.ensure_future(export_docx_async(stream, tmp_path / "c.docx"))
        await asyncio.to_thread(started.wait, 10)
        task.cancel()
        await asyncio.sleep(0.05)
        task.cancel()
        release.set()
        with pytest.raises(asyncio.CancelledError):
            await task

    asyncio.run(cancel_it())
    assert sorted(os.listdir(tmp_path)) == ["a.docx", "source.docx"]


def test_cancelled_before_start(tmp_path, source):
    import threading

    event = threading.Event()
    event.set()
    from varno.office.backend import _BACKEND

    with pytest.raises(AsyncExportCancelled):
        _BACKEND.reinsert(BaseStructure(source_locale="en", target_locale=None, data={}), tmp_path / "x.docx", "docx", _cancellation=event)


def test_exporter_module_and_regeneration_reach_the_backend(tmp_path, in_process, source):
    from varno.exporters import docx as docx_exporter
    from varno.exporters.regen.by_exporter import regen_docx

    document = _two_locales(source)
    result = docx_exporter.export_docx(document, tmp_path / "a.docx", source, target_locale="de")
    assert _texts(result.output_path)[0] == "HELLO"
    regen_docx(document, source, tmp_path / "b.docx", target_locale="fr")
    assert _texts(tmp_path / "b.docx")[0] == "hello"
    with pytest.raises(TypeError):
        export_docx(document, tmp_path / "c.docx", source)
