"""Both backends give one document for pictures' alternative text, text boxes
saved twice and slides whose numbers coincide; the worker writes back what
it reads."""

from __future__ import annotations

import io
import os
import zipfile
from pathlib import Path

import docx
import pptx
import pytest
from lxml import etree
from pptx.util import Inches

from office_fixtures import PNG
from office_frames import WARNING, extract, reinsert, units
from varno.office import OfficeImportOptions, import_docx, import_pptx, process

MC = "http://schemas.openxmlformats.org/markup-compatibility/2006"
WP = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"


def _agreed(path: Path, file_format: str) -> dict[str, str]:
    """The units of the file, after checking that both backends give them
    in the same order with the same extensions."""
    if not process.worker_available():
        pytest.skip("the varno-office worker is not built")
    documents = []
    for backend in ("python", "worker"):
        os.environ["VARNO_OFFICE_BACKEND"] = backend
        try:
            reader = import_docx if file_format == "docx" else import_pptx
            document = reader(path, "en", progress=False)
        finally:
            del os.environ["VARNO_OFFICE_BACKEND"]
        documents.append([(unit_id, data.source, data.extensions) for unit_id, data in document.data.items()])
    assert documents[0] == documents[1]
    return {unit_id: source for unit_id, source, _ in documents[0]}


def _upper(found: dict[str, str]) -> dict[str, str]:
    return {unit_id: text.upper() for unit_id, text in found.items()}


def _members(path: Path) -> dict[str, bytes]:
    with zipfile.ZipFile(path) as archive:
        return {name: archive.read(name) for name in archive.namelist()}


# ------------------------------------------------------------ DOCX alt text


def _properties(paragraph) -> tuple:
    """The frame's docPr and the picture's cNvPr of a picture paragraph."""
    frame = next(e for e in paragraph._p.iter() if e.tag == f"{{{WP}}}docPr")
    own = next(e for e in paragraph._p.iter() if e.tag.endswith("}cNvPr"))
    return frame, own


def pictures_document(path: Path) -> Path:
    document = docx.Document()
    document.add_paragraph("Intro")
    settings = [
        # docPr, cNvPr: the frame's text is the one read, the picture's copy of it no unit
        ({"descr": "A red dot"}, {"descr": "A red dot"}),
        # descr empty on the frame: its title is read; the picture's own differs and is kept as is
        ({"descr": "", "title": "Title only"}, {"descr": "Own description"}),
        # nothing on the frame: the picture's own description is a unit
        ({}, {"descr": "Picture's own"}),
        # white space in descr hides the title: no unit
        ({"descr": "  ", "title": "Hidden title"}, {}),
    ]
    for frame_attributes, own_attributes in settings:
        document.add_picture(io.BytesIO(PNG), width=Inches(1))
        frame, own = _properties(document.paragraphs[-1])
        for name, value in frame_attributes.items():
            frame.set(name, value)
        for name, value in own_attributes.items():
            own.set(name, value)
    document.add_paragraph("Outro")
    document.save(str(path))
    return path


def test_docx_alt_text_is_read_alike_and_written_back(tmp_path):
    source = pictures_document(tmp_path / "pictures.docx")
    found = _agreed(source, "docx")
    alt = {unit_id: text for unit_id, text in found.items() if ":alt/" in unit_id}
    assert sorted(alt.values()) == ["A red dot", "Picture's own", "Title only"]
    out = tmp_path / "out.docx"
    session = reinsert(source, out, "docx", _upper(found), {"missing_translation_policy": "error",
                                                            "extra_translation_policy": "error"})
    assert session.status == 0, session.stderr
    assert session.frames[1].payload["required"]["units_written"] == len(found)
    pictures = [p for p in docx.Document(str(out)).paragraphs if any(True for _ in p._p.iter(f"{{{WP}}}docPr"))]
    frames = [(_properties(p)[0].get("descr"), _properties(p)[0].get("title")) for p in pictures]
    owns = [_properties(p)[1].get("descr") for p in pictures]
    assert frames == [("A RED DOT", None), ("", "TITLE ONLY"), (None, None), ("  ", "Hidden title")]
    assert owns == ["A RED DOT", "Own description", "PICTURE'S OWN", None]
    assert _agreed(out, "docx") == _upper(found)
    before, after = _members(source), _members(out)
    assert {name for name in before if before[name] != after[name]} == {"word/document.xml"}


def test_docx_alt_text_white_space_and_switch(tmp_path):
    source = pictures_document(tmp_path / "pictures.docx")
    with zipfile.ZipFile(source) as archive:
        members = {name: archive.read(name) for name in archive.namelist()}
    # A character reference keeps its line feed; a raw tab or line feed in a value reads as a space.
    members["word/document.xml"] = members["word/document.xml"].replace(
        b'descr="A red dot"', b'descr="A red&#10;dot\tand\nmore"', 1)
    with zipfile.ZipFile(source, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in members.items():
            archive.writestr(name, data)
    assert "A red\ndot and more" in _agreed(source, "docx").values()
    if not process.worker_available():
        pytest.skip("the varno-office worker is not built")
    for backend in ("python", "worker"):
        os.environ["VARNO_OFFICE_BACKEND"] = backend
        try:
            document = import_docx(source, "en", options=OfficeImportOptions(include_alt_text=False), progress=False)
        finally:
            del os.environ["VARNO_OFFICE_BACKEND"]
        assert list(document.data) == ["docx:body:p/0", "docx:body:p/5"]


def test_docx_alt_text_missing_translation_is_named(tmp_path):
    source = pictures_document(tmp_path / "pictures.docx")
    found = units(extract(source, "docx"))
    alt_id = next(unit_id for unit_id, text in found.items() if text == "Picture's own")
    translations = {unit_id: text for unit_id, text in _upper(found).items() if unit_id != alt_id}
    session = reinsert(source, tmp_path / "out.docx", "docx", translations, {"missing_translation_policy": "warn"})
    assert session.status == 0, session.stderr
    assert [f.payload["required"]["message"] for f in session.of(WARNING)] == ["Missing translation for " + alt_id]


# ------------------------------------------------------- text boxes saved twice


def _docx_twin(choice: list[str], fallback: list[str]) -> str:
    def body(texts: list[str]) -> str:
        return "".join(f"<w:p><w:r><w:t>{text}</w:t></w:r></w:p>" for text in texts)

    return (f'<w:p xmlns:w="{W}" xmlns:mc="{MC}"><w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing>'
            f'<wps:wsp xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"><wps:txbx>'
            f"<w:txbxContent>{body(choice)}</w:txbxContent></wps:txbx></wps:wsp></w:drawing></mc:Choice>"
            f'<mc:Fallback><w:pict><v:shape xmlns:v="urn:schemas-microsoft-com:vml"><v:textbox><w:txbxContent>'
            f"{body(fallback)}</w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent>"
            "</w:r></w:p>")


TWIN_CASES = {
    # (choice paragraphs, fallback paragraphs): the units the box gives
    "same-text": (["Boxed", "Second"], ["Boxed", "Second"], ["Boxed", "Second"]),
    "other-text": (["Modern"], ["Legacy"], ["Modern", "Legacy"]),
    "one-of-two-differs": (["Same", "New"], ["Same", "Old"], ["Same", "New", "Old"]),
    "other-count": (["One"], ["One", "Two"], ["One", "One", "Two"]),
}


@pytest.mark.parametrize("case", list(TWIN_CASES))
def test_docx_text_box_saved_twice_alike(tmp_path, case):
    choice, fallback, expected = TWIN_CASES[case]
    document = docx.Document()
    document.add_paragraph("Before")
    document.element.body.insert(1, docx.oxml.parse_xml(_docx_twin(choice, fallback)))
    path = tmp_path / "box.docx"
    document.save(str(path))
    found = _agreed(path, "docx")
    assert list(found.values()) == ["Before", *expected]


@pytest.mark.parametrize("case", list(TWIN_CASES))
def test_pptx_shape_saved_twice_alike(tmp_path, case):
    choice, fallback, expected = TWIN_CASES[case]
    presentation = pptx.Presentation()
    slide = presentation.slides.add_slide(presentation.slide_layouts[6])
    box = slide.shapes.add_textbox(Inches(1), Inches(1), Inches(2), Inches(1))
    box.text_frame.text = choice[0]
    for text in choice[1:]:
        box.text_frame.add_paragraph().text = text
    legacy = slide.shapes.add_textbox(Inches(1), Inches(1), Inches(2), Inches(1))
    legacy.text_frame.text = fallback[0]
    for text in fallback[1:]:
        legacy.text_frame.add_paragraph().text = text
    tree = box._element.getparent()
    alternate = etree.SubElement(tree, f"{{{MC}}}AlternateContent")
    etree.SubElement(alternate, f"{{{MC}}}Choice", Requires="p14").append(box._element)
    etree.SubElement(alternate, f"{{{MC}}}Fallback").append(legacy._element)
    path = tmp_path / "box.pptx"
    presentation.save(str(path))
    found = _agreed(path, "pptx")
    assert [text for unit_id, text in found.items() if unit_id.startswith("pptx:slide/1:p/")] == expected


# -------------------------------------------------- slides sharing a number


def _renamed(path: Path, renames: dict[str, str]) -> Path:
    """The package with parts renamed, every reference to them changed."""
    members = _members(path)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in members.items():
            for old, new in renames.items():
                name = name.replace(old, new)
                if name.endswith(".xml") or name.endswith(".rels"):
                    data = data.replace(old.encode(), new.encode())
            archive.writestr(name, data)
    return path


def test_slide1_and_slide01_keep_apart_on_both_paths(tmp_path):
    presentation = pptx.Presentation()
    for title in ("First", "Second"):
        slide = presentation.slides.add_slide(presentation.slide_layouts[5])
        slide.shapes.title.text = title
        slide.notes_slide.notes_text_frame.text = "Notes of " + title
    source = tmp_path / "slides.pptx"
    presentation.save(str(source))
    _renamed(source, {"/slide2.xml": "/slide01.xml", "/notesSlide2.xml": "/notesSlide01.xml"})
    assert "ppt/slides/slide01.xml" in _members(source)
    found = _agreed(source, "pptx")
    slide_units = {unit_id: text for unit_id, text in found.items() if unit_id.startswith("pptx:slide/")}
    assert slide_units == {
        "pptx:slide/1:p/0": "First",
        "pptx:slide/slide01:p/0": "Second",
        # Notes parts come in numeric order, then by name: notesSlide01 first.
        "pptx:slide/1:notes:p/0": "Notes of Second",
        "pptx:slide/notesSlide1:notes:p/0": "Notes of First",
    }
    out = tmp_path / "out.pptx"
    session = reinsert(source, out, "pptx", _upper(found), {"missing_translation_policy": "error",
                                                            "extra_translation_policy": "error"})
    assert session.status == 0, session.stderr
    slides = pptx.Presentation(str(out)).slides
    assert [slide.shapes.title.text for slide in slides] == ["FIRST", "SECOND"]
    assert [slide.notes_slide.notes_text_frame.text for slide in slides] == ["NOTES OF FIRST", "NOTES OF SECOND"]
    assert _agreed(out, "pptx") == _upper(found)
