"""DOCX and PPTX packages written back through the worker and in process:
the outputs open in python-docx/python-pptx with the new texts, formatting
and hyperlinks survive, and members that carry no text are copied as they
were."""

from __future__ import annotations

import zipfile
from pathlib import Path

import docx
import pptx
import pytest
from docx.oxml.ns import qn

from office_fixtures import add_hyperlink
from varno.data.structure import StreamingStructure
from varno.office import ExtraTranslationPolicy, OfficeExportOptions, export_docx, export_pptx, import_docx, import_pptx, process
from varno.office.docx import _docx_parts
from varno.office.options import OfficeImportOptions
from varno.office.pptx_parts import _pptx_parts

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def _hyperlinked_docx(path: Path) -> Path:
    document = docx.Document()
    paragraph = document.add_paragraph("Plain start ")
    bold = paragraph.add_run("bold words")
    bold.bold = True
    paragraph.add_run(" and ")
    italic = paragraph.add_run("italic end")
    italic.italic = True
    linked = document.add_paragraph("See ")
    add_hyperlink(linked, document.part, "https://example.org/", "the site")
    document.add_paragraph("Closing line")
    document.save(path)
    return path


def _hyperlinked_pptx(path: Path) -> Path:
    presentation = pptx.Presentation()
    slide = presentation.slides.add_slide(presentation.slide_layouts[5])
    slide.shapes.title.text = "Deck heading"
    box = slide.shapes.add_textbox(0, 0, 100, 100)
    paragraph = box.text_frame.paragraphs[0]
    run = paragraph.add_run()
    run.text = "Bold lead"
    run.font.bold = True
    tail = paragraph.add_run()
    tail.text = " plain tail"
    linked = box.text_frame.add_paragraph().add_run()
    linked.text = "Linked text"
    linked.hyperlink.address = "https://example.org/"
    presentation.save(path)
    return path


def _upper(document):
    for unit in document.data.values():
        unit.target = unit.source.upper()
    return document


def _members(path: Path) -> dict[str, bytes]:
    with zipfile.ZipFile(path) as archive:
        return {info.filename: archive.read(info) for info in archive.infolist()}


def _assert_untouched_members_identical(source: Path, output: Path, file_format: str) -> None:
    with zipfile.ZipFile(source) as archive:
        names = set(archive.namelist())
        options = OfficeImportOptions()
        parts = set(_docx_parts(names, options) if file_format == "docx" else _pptx_parts(archive, names, options))
    before, after = _members(source), _members(output)
    assert list(before) == list(after)
    for name in before:
        if name not in parts:
            assert after[name] == before[name], name


def test_docx_keeps_formatting_and_hyperlinks(tmp_path, road):
    source = _hyperlinked_docx(tmp_path / "source.docx")
    document = _upper(import_docx(source, "en", "de", progress=False))
    output = tmp_path / "out.docx"
    result = export_docx(document, output, target_locale="de")
    assert result.output_path == output and result.units_written == 3
    written = docx.Document(output)
    assert [p.text for p in written.paragraphs] == ["PLAIN START BOLD WORDS AND ITALIC END", "SEE THE SITE", "CLOSING LINE"]
    runs = written.paragraphs[0].runs
    assert [run.bold for run in runs] == [None, True, None, None]
    assert runs[3].italic is True
    links = written.paragraphs[1]._p.findall(qn("w:hyperlink"))
    assert len(links) == 1 and written.part.rels[links[0].get(qn("r:id"))].target_ref == "https://example.org/"
    _assert_untouched_members_identical(source, output, "docx")


def test_pptx_keeps_formatting_and_hyperlinks(tmp_path, road):
    source = _hyperlinked_pptx(tmp_path / "source.pptx")
    document = _upper(import_pptx(source, "en", "de", progress=False))
    output = tmp_path / "out.pptx"
    result = export_pptx(document, output, target_locale="de")
    assert result.units_written == len(document.data)
    slide = pptx.Presentation(output).slides[0]
    assert slide.shapes.title.text_frame.text == "DECK HEADING"
    box = slide.shapes[1].text_frame
    assert box.paragraphs[0].text == "BOLD LEAD PLAIN TAIL"
    assert box.paragraphs[0].runs[0].font.bold is True
    assert box.paragraphs[1].runs[0].hyperlink.address == "https://example.org/"
    assert box.paragraphs[1].text == "LINKED TEXT"
    _assert_untouched_members_identical(source, output, "pptx")


def test_full_docx_fixture_reads_back_translated(tmp_path, road, docx_file):
    document = _upper(import_docx(docx_file, "en", "de", progress=False))
    output = tmp_path / "out.docx"
    result = export_docx(document, output, target_locale="de")
    again = import_docx(output, "en", progress=False)
    expected = {key: unit.source.upper() for key, unit in document.data.items()}
    got = {key: unit.source for key, unit in again.data.items()}
    # Both roads write alternative text back, and count it.
    assert result.warnings == () and result.units_written == len(expected)
    assert got == expected
    # The text box and the paragraph holding it each carry their own text once.
    body = [p.text for p in docx.Document(output).paragraphs]
    assert "BEFORE THE BOX " in body and "TABBED\tAFTER TAB" in body
    _assert_untouched_members_identical(docx_file, output, "docx")


def test_full_pptx_fixture_reads_back_translated(tmp_path, road, pptx_file):
    document = _upper(import_pptx(pptx_file, "en", "de", progress=False))
    output = tmp_path / "out.pptx"
    result = export_pptx(document, output, target_locale="de")
    assert result.warnings == ()
    again = import_pptx(output, "en", progress=False)
    assert {key: unit.source for key, unit in again.data.items()} == {
        key: unit.source.upper() for key, unit in document.data.items()
    }
    presentation = pptx.Presentation(output)
    assert presentation.core_properties.title == "DECK TITLE"
    _assert_untouched_members_identical(pptx_file, output, "pptx")


def test_docx_alt_text_is_written_back_in_process(tmp_path, in_process, docx_file):
    document = import_docx(docx_file, "en", "de", progress=False)
    alt = [key for key in document.data if ":alt/" in key]
    assert alt
    for key in alt:
        document.data[key].target = "Übersetzt " + key
    options = OfficeExportOptions(extra_translation_policy=ExtraTranslationPolicy.ERROR)
    result = export_docx(document, tmp_path / "out.docx", target_locale="de", options=options)
    assert result.units_written == len(alt) and result.warnings == ()
    again = import_docx(tmp_path / "out.docx", "en", progress=False)
    assert {key: again.data[key].source for key in alt} == {key: "Übersetzt " + key for key in alt}


def test_streaming_document_goes_in_process_even_with_a_worker(tmp_path, monkeypatch, docx_file):
    monkeypatch.delenv("VARNO_OFFICE_BACKEND", raising=False)
    monkeypatch.setattr(process, "reinsert_with_worker", _refuse)
    source = import_docx(docx_file, "en", "de", progress=False)
    stream = StreamingStructure(
        source_locale="en",
        target_locale="de",
        items=iter(list(_upper(source).data.items())),
        extensions={"source_file": str(docx_file)},
    )
    result = export_docx(stream, tmp_path / "out.docx")
    assert result.units_written == len(source.data)


def _refuse(*args, **kwargs):
    raise AssertionError("the worker must not write a streamed document")


def test_parts_without_applied_translations_keep_their_bytes(tmp_path, in_process, docx_file):
    document = import_docx(docx_file, "en", "de", progress=False)
    for key, unit in document.data.items():
        if key.startswith("docx:body:p/"):
            unit.target = unit.source.upper()
    output = tmp_path / "out.docx"
    export_docx(document, output, target_locale="de")
    before, after = _members(docx_file), _members(output)
    changed = {name for name in before if before[name] != after[name]}
    assert changed == {"word/document.xml"}


def test_hidden_slide_is_left_alone_when_hidden_slides_are_excluded(tmp_path, in_process, pptx_file):
    document = _upper(import_pptx(pptx_file, "en", "de", progress=False))
    options = OfficeExportOptions(include_hidden_slides=False)
    result = export_pptx(document, tmp_path / "out.pptx", target_locale="de", options=options)
    hidden = [key for key in document.data if key.startswith("pptx:slide/3:")]
    assert hidden and [w.code for w in result.warnings] == ["office.extra_translation"]
    # The first ten are named, in the order supplied.
    named = ", ".join(hidden[:10]) + (f" and {len(hidden) - 10} more" if len(hidden) > 10 else "")
    assert result.warnings[0].message == (
        f"{len(hidden)} supplied translation unit(s) did not match source document: {named}")
    assert _members(tmp_path / "out.pptx")["ppt/slides/slide3.xml"] == _members(pptx_file)["ppt/slides/slide3.xml"]


def test_a_package_of_the_other_kind_is_refused(tmp_path, in_process, pptx_file, docx_file):
    from varno.office import OfficeUnsupportedPackageError

    document = _upper(import_docx(docx_file, "en", "de", progress=False))
    with pytest.raises(OfficeUnsupportedPackageError, match="Expected DOCX package, detected PPTX"):
        export_docx(document, tmp_path / "out.docx", source_docx=pptx_file, target_locale="de")
    assert list(tmp_path.iterdir()) == []
