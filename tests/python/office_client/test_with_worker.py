"""Client and the real varno-office worker together, on packages made by python-docx and python-pptx."""

import hashlib
import os
import time

import docx
import pptx
import pytest

import office_frames
from office_client_support import real_worker_path
from varno.data.structure import Data
from varno.office import process
from varno.office.errors import OfficeRuntimeUnavailable, OfficeWorkerError, OfficeWorkerPackageError
from varno.office.options import MissingTranslationPolicy, OfficeExportOptions, OfficeImportOptions


@pytest.fixture(autouse=True)
def worker():
    return real_worker_path()


def make_docx(path, paragraphs=("Hello world", "", "Last words")):
    document = docx.Document()
    for text in paragraphs:
        document.add_paragraph(text)
    table = document.add_table(rows=1, cols=2)
    table.cell(0, 0).text = "Cell one"
    table.cell(0, 1).text = "Cell two"
    document.sections[0].header.paragraphs[0].text = "Header text"
    document.save(path)
    return path


def make_pptx(path):
    deck = pptx.Presentation()
    first = deck.slides.add_slide(deck.slide_layouts[0])
    first.shapes.title.text = "Quarterly review"
    first.placeholders[1].text = "Numbers and more"
    first.notes_slide.notes_text_frame.text = "Say hello"
    second = deck.slides.add_slide(deck.slide_layouts[1])
    second.shapes.title.text = "Second slide"
    deck.core_properties.title = "Deck title"
    deck.save(path)
    return path


def extract(path, fmt, options=None):
    return process.extract_with_worker(path, fmt, "en", None, options or OfficeImportOptions())


def worker_frames(path, fmt):
    """What the worker itself sends for the file, run without the client."""
    session = office_frames.extract(path, fmt)
    assert session.status == 0, session.stderr
    return session


@pytest.mark.parametrize("fmt, build", [("docx", make_docx), ("pptx", make_pptx)])
def test_extraction_gives_the_workers_own_units(tmp_path, fmt, build):
    path = build(tmp_path / f"file.{fmt}")
    fingerprint, units = extract(path, fmt)
    own = worker_frames(path, fmt)
    assert fingerprint == "sha256:" + hashlib.sha256(path.read_bytes()).hexdigest()
    assert fingerprint == own.of(office_frames.DOCUMENT_START)[0].payload["required"]["source_fingerprint"]
    expected = [(f.payload["required"]["unit_id"], f.payload["required"]["source"], f.payload["optional"]["extensions"])
                for f in own.of(office_frames.UNIT)]
    assert [(unit_id, data.source, data.extensions) for unit_id, data in units] == expected
    assert [unit_id for unit_id, _ in process.extract_with_worker_iter(path, fmt, "en", None, OfficeImportOptions())] \
        == [unit_id for unit_id, _, _ in expected]


def test_docx_and_pptx_unit_ids(tmp_path):
    _, units = extract(make_docx(tmp_path / "a.docx"), "docx")
    assert [(u, d.source) for u, d in units] == [
        ("docx:body:p/0", "Hello world"), ("docx:body:p/2", "Last words"), ("docx:body:p/3", "Cell one"),
        ("docx:body:p/4", "Cell two"), ("docx:header/1:p/0", "Header text")]
    assert units[0][1].extensions["office.container"] == "body"
    _, units = extract(make_pptx(tmp_path / "a.pptx"), "pptx")
    found = {u: d for u, d in units}
    assert [found[u].source for u in ("pptx:slide/1:p/0", "pptx:slide/1:p/1", "pptx:slide/2:p/0",
                                      "pptx:slide/1:notes:p/0", "pptx:metadata/core:property/title/1")] == [
        "Quarterly review", "Numbers and more", "Second slide", "Say hello", "Deck title"]
    assert found["pptx:slide/1:notes:p/0"].extensions["office.slide_number"] == "1"
    only_slides = OfficeImportOptions(include_slide_layouts=False, include_slide_masters=False,
                                      include_notes_masters=False, include_document_metadata=False,
                                      include_speaker_notes=False, include_notes=False)
    assert [u for u, _ in extract(tmp_path / "a.pptx", "pptx", only_slides)[1]] == [
        "pptx:slide/1:p/0", "pptx:slide/1:p/1", "pptx:slide/2:p/0"]


def test_docx_round_trip_keeps_untranslated_text(tmp_path):
    source = make_docx(tmp_path / "in.docx")
    _, units = extract(source, "docx")
    translations = {unit_id: Data(data.source, target=data.source.upper()) for unit_id, data in units}
    # No translation keeps its paragraph; an empty one is a translation and
    # blanks it.
    translations["docx:body:p/0"] = Data("Hello world")
    translations["docx:body:p/3"] = Data("Cell one", target="")
    output = tmp_path / "out.docx"
    options = OfficeExportOptions(missing_translation_policy=MissingTranslationPolicy.WARN)
    result = process.reinsert_with_worker(source, output, "docx", translations, "de", options)
    assert result.output_path is output
    assert result.units_written == 4
    assert result.output_bytes == output.stat().st_size
    assert result.source_fingerprint == "sha256:" + hashlib.sha256(source.read_bytes()).hexdigest()
    assert sorted(w.unit_id for w in result.warnings) == ["docx:body:p/0"]
    assert {w.code for w in result.warnings} == {"office.missing_translation"}
    written = docx.Document(output)
    assert [p.text for p in written.paragraphs] == ["Hello world", "", "LAST WORDS"]
    assert [c.text for c in written.tables[0].rows[0].cells] == ["", "CELL TWO"]
    assert written.sections[0].header.paragraphs[0].text == "HEADER TEXT"
    assert [d.source for _, d in extract(output, "docx")[1]] == [
        "Hello world", "LAST WORDS", "CELL TWO", "HEADER TEXT"]


def test_pptx_round_trip_with_per_locale_targets(tmp_path):
    source = make_pptx(tmp_path / "in.pptx")
    _, units = extract(source, "pptx")
    translations = {}
    for unit_id, data in units:
        if unit_id.startswith("pptx:slide/"):
            data.targets = {"de": __import__("varno.data.structure").data.structure.TargetData("DE " + data.source)}
            translations[unit_id] = data
    output = tmp_path / "out.pptx"
    result = process.reinsert_with_worker(source, output, "pptx", iter(translations.items()), "de",
                                          OfficeExportOptions())
    assert result.units_written == 4 and result.warnings == ()
    deck = pptx.Presentation(output)
    first, second = deck.slides
    assert [shape.text_frame.text for shape in first.shapes] == ["DE Quarterly review", "DE Numbers and more"]
    assert first.notes_slide.notes_text_frame.text == "DE Say hello"
    assert second.shapes.title.text == "DE Second slide"
    assert deck.core_properties.title == "Deck title"


def test_extra_translations_warn(tmp_path):
    source = make_docx(tmp_path / "in.docx")
    result = process.reinsert_with_worker(source, tmp_path / "out.docx", "docx",
                                          {"docx:body:p/99": Data("x", target="y")}, None, OfficeExportOptions())
    assert [(w.code, w.message) for w in result.warnings] == [
        ("office.extra_translation", "1 supplied translation unit(s) did not match source document: docx:body:p/99")]
    assert result.units_written == 0


def test_the_worker_is_reused_and_its_failures_report_its_stderr(tmp_path):
    good = make_docx(tmp_path / "a.docx")
    extract(good, "docx")
    pid = process._persistent_worker_pid()
    extract(good, "docx")
    assert process._persistent_worker_pid() == pid
    bad = tmp_path / "bad.docx"
    bad.write_text("not a package")
    # A file that is no package is the worker's answer, in the package
    # error's class, and the worker that gave it is not used again.
    with pytest.raises(OfficeWorkerPackageError, match="not a readable ZIP archive"):
        extract(bad, "docx")
    assert process._PERSISTENT_WORKER is None
    extract(good, "docx")
    assert process._persistent_worker_pid() not in (None, pid)


def test_killing_the_worker_mid_extraction(tmp_path):
    # Enough units that the worker is still writing when it is killed.
    path = make_docx(tmp_path / "big.docx", [f"Paragraph number {n}" for n in range(3000)])
    units = process.extract_with_worker_iter(path, "docx", "en", None, OfficeImportOptions())
    assert next(units)[0] == "docx:body:p/0"
    killed = process._PERSISTENT_WORKER.process
    killed.kill()
    with pytest.raises(OfficeWorkerError, match="^Office worker ended unexpectedly: "):
        for _ in units:
            pass
    assert process._PERSISTENT_WORKER is None
    assert len(extract(path, "docx")[1]) == 3003
    assert process._persistent_worker_pid() != killed.pid


def test_an_abandoned_stream_releases_the_worker(tmp_path):
    path = make_docx(tmp_path / "a.docx")
    units = process.extract_with_worker_iter(path, "docx", "en", None, OfficeImportOptions())
    next(units)
    first = process._PERSISTENT_WORKER
    with pytest.raises(OfficeWorkerError, match="open request on this thread"):
        extract(path, "docx")
    del units
    assert not process._WORKER_LOCK.locked()
    assert len(extract(path, "docx")[1]) == 5
    assert process._PERSISTENT_WORKER is not first


def test_the_total_limit_counts_the_workers_time_not_the_consumers(tmp_path):
    path = make_docx(tmp_path / "a.docx")
    options = OfficeImportOptions(timeout_seconds=1.0)
    seen = []
    for unit_id, _ in process.extract_with_worker_iter(path, "docx", "en", None, options):
        seen.append(unit_id)
        time.sleep(0.3)
    assert len(seen) == 5


def test_a_tampered_executable_is_refused(runtime_package, worker):
    runtime_package.install(worker)
    runtime_package.write_record({"worker_version": "0.5.3", "protocol_major": 1, "protocol_minor": 0,
                                  "sha256": hashlib.sha256(worker.read_bytes()).hexdigest()})
    path = make_docx(runtime_package.root / "a.docx")
    assert len(extract(path, "docx")[1]) == 5
    process._shutdown_worker()
    with open(runtime_package.executable, "ab") as stream:
        stream.write(b"\0")
    with pytest.raises(OfficeRuntimeUnavailable, match="^Office worker executable digest mismatch$"):
        extract(path, "docx")
    assert process._PERSISTENT_WORKER is None


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
@pytest.mark.filterwarnings("ignore:This process .* is multi-threaded:DeprecationWarning")
def test_a_forked_child_starts_its_own_worker(tmp_path):
    path = make_docx(tmp_path / "a.docx")
    extract(path, "docx")
    parent_worker = process._persistent_worker_pid()
    child = os.fork()
    if child == 0:
        status = 1
        try:
            if process._persistent_worker_pid() is None and len(extract(path, "docx")[1]) == 5:
                status = 0 if process._persistent_worker_pid() != parent_worker else 2
            process._shutdown_worker()
        finally:
            os._exit(status)
    _, status = os.waitpid(child, 0)
    assert os.waitstatus_to_exitcode(status) == 0
    assert process._persistent_worker_pid() == parent_worker
    assert len(extract(path, "docx")[1]) == 5
