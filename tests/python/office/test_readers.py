"""The in-process DOCX and PPTX readers: part lists, labels and units."""

from __future__ import annotations

import zipfile

import pytest

from office_frames import apara, build_docx, build_pptx, shape, wpara, wpart
from varno.office import OfficeImportOptions, OfficePackageError
from varno.office.docx import _docx_container, _docx_parts, _extract_docx_part
from varno.office.package import _parse_xml
from varno.office.pptx import _extract_pptx_part, _pptx_container, _pptx_metadata_property
from varno.office.pptx_parts import _pptx_parts, _resolve_relationship_target
from varno.office.extraction import _iter_extract_units

NAMES = {"word/document.xml", "word/header2.xml", "word/header10.xml", "word/footer1.xml",
         "word/comments.xml", "word/footnotes.xml", "word/endnotes.xml", "word/styles.xml"}


@pytest.mark.parametrize(
    "options, parts",
    [
        (OfficeImportOptions(), ["word/document.xml", "word/footer1.xml", "word/header10.xml", "word/header2.xml",
                                 "word/comments.xml", "word/footnotes.xml", "word/endnotes.xml"]),
        (OfficeImportOptions(include_comments=False, include_headers_footers=False),
         ["word/document.xml", "word/footnotes.xml", "word/endnotes.xml"]),
    ],
)
def test_docx_part_order(options, parts):
    assert _docx_parts(NAMES, options) == parts


@pytest.mark.parametrize(
    "part, container",
    [("word/document.xml", "body"), ("word/header3.xml", "header/3"), ("word/header.xml", "header/"),
     ("word/footer2.xml", "footer/2"), ("word/comments.xml", "comment"), ("word/footnotes.xml", "footnotes")],
)
def test_docx_containers(part, container):
    assert _docx_container(part) == container


def _docx_units(body: str, options: OfficeImportOptions | None = None) -> dict[str, str]:
    root = _parse_xml(wpart("document", f"<w:body>{body}</w:body>").encode(), "word/document.xml")
    units = _extract_docx_part(root, "word/document.xml", "sha256:0", options or OfficeImportOptions())
    return {unit.unit_id: unit.data.source for unit in units}


WP = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"
PIC = "http://schemas.openxmlformats.org/drawingml/2006/picture"


def _picture(docpr: str, cnvpr: str) -> str:
    return (f'<w:p><w:r><w:drawing><wp:inline xmlns:wp="{WP}"><wp:docPr id="1" name="P" {docpr}/>'
            f'<a:graphic><a:graphicData><pic:pic xmlns:pic="{PIC}"><pic:nvPicPr><pic:cNvPr id="0" name="i" {cnvpr}/>'
            "</pic:nvPicPr></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>")


def test_one_picture_gives_one_alt_text_unit():
    units = _docx_units(wpara("A") + _picture('descr="Sunset"', 'descr="Sunset"'))
    alt = {unit_id: text for unit_id, text in units.items() if ":alt/" in unit_id}
    assert list(alt.values()) == ["Sunset"]
    # A picture whose drawing carries no description keeps its own.
    units = _docx_units(_picture("", 'title="Own title"'))
    assert [text for unit_id, text in units.items() if ":alt/" in unit_id] == ["Own title"]
    assert _docx_units(_picture('descr="x"', ""), OfficeImportOptions(include_alt_text=False)) == {}


def test_docx_blank_paragraphs_and_text_limit():
    assert _docx_units(wpara("A") + wpara(" \t") + wpara(" B ")) == {"docx:body:p/0": "A", "docx:body:p/2": " B "}
    assert _docx_units(wpara("abc"), OfficeImportOptions(max_text_unit_chars=3)) == {"docx:body:p/0": "abc"}
    with pytest.raises(OfficePackageError, match="^DOCX text unit exceeds max_text_unit_chars$"):
        _docx_units(wpara("abcd"), OfficeImportOptions(max_text_unit_chars=3))


@pytest.mark.parametrize(
    "part, container",
    [("ppt/slides/slide12.xml", "slide/12"), ("ppt/slides/slide01.xml", "slide/1"), ("ppt/slides/slide.xml", "slide/0"),
     ("ppt/notesSlides/notesSlide3.xml", "slide/3:notes"), ("ppt/slideLayouts/slideLayout2.xml", "layout/slideLayout2"),
     ("ppt/diagrams/drawing1.xml", "diagram/drawing1"), ("docProps/app.xml", "metadata/app"), ("ppt/x/y.xml", "y")],
)
def test_pptx_containers(part, container):
    assert _pptx_container(part) == container


@pytest.mark.parametrize(
    "target, resolved",
    [("../slideLayouts/slideLayout1.xml", "ppt/slideLayouts/slideLayout1.xml"),
     ("/ppt/media/image1.png", "ppt/media/image1.png"), ("./a/../b.xml", "ppt/slides/b.xml")],
)
def test_relationship_targets(target, resolved):
    assert _resolve_relationship_target("ppt/slides/slide1.xml", target) == resolved


def test_relationship_target_leaving_the_package():
    with pytest.raises(OfficePackageError, match=r"^Relationship target escapes package: ../../../x.xml$"):
        _resolve_relationship_target("ppt/slides/slide1.xml", "../../../x.xml")


def _pptx_units(slide: str, part: str = "ppt/slides/slide4.xml", **options: bool) -> dict[str, str]:
    root = _parse_xml(slide.encode(), part)
    return {unit.unit_id: unit.data.source
            for unit in _extract_pptx_part(root, part, "sha256:0", OfficeImportOptions(**options))}


def _slide(paragraphs: str, **attributes: str) -> str:
    from office_frames import slide_xml

    return slide_xml(shape(paragraphs, **attributes))


FIELD = '<a:fld id="{1}" type="slidenum"><a:t>4</a:t></a:fld>'


def test_pptx_paragraphs_fields_breaks_and_alt_text():
    slide = _slide(apara("") + apara("word ", extra=FIELD) + apara(extra=FIELD) + "<a:p><a:r><a:t>a</a:t></a:r><a:br/>"
                   "<a:r><a:t>b</a:t></a:r></a:p>" + apara("  "), title="T", descr="D")
    units = _pptx_units(slide)
    assert [text for unit_id, text in units.items() if ":p/" in unit_id] == ["word ", "a\nb"]
    assert list(units)[:2] == ["pptx:slide/4:p/1", "pptx:slide/4:p/3"]
    alt = [unit_id for unit_id in units if ":alt/" in unit_id]
    assert alt[0].endswith("/title") and alt[1].endswith("/descr") and alt[0][:-6] == alt[1][:-6]


def test_pptx_hidden_slides_and_switched_off_areas():
    hidden = _slide(apara("secret"), descr="D").replace("<p:sld ", '<p:sld show=" False " ', 1)
    assert _pptx_units(hidden, include_hidden_slides=False) == {}
    assert "pptx:slide/4:p/0" in _pptx_units(hidden)
    layout = _slide(apara("layout text"), descr="D")
    units = _pptx_units(layout, "ppt/slideLayouts/slideLayout1.xml", include_master_layout_content=False)
    assert list(units.values()) == ["D"]


def test_pptx_metadata_properties():
    core = ('<cp:coreProperties xmlns:cp="urn:cp" xmlns:dc="http://purl.org/dc/elements/1.1/">'
            "<dc:title>Title</dc:title><cp:lastModifiedBy>x</cp:lastModifiedBy><dc:creator>Me</dc:creator>"
            "</cp:coreProperties>")
    assert _pptx_units(core, "docProps/core.xml") == {
        "pptx:metadata/core:property/title/1": "Title", "pptx:metadata/core:property/creator/3": "Me"}
    custom = ('<Properties xmlns:vt="urn:vt"><property name="Client"><vt:lpwstr>ACME</vt:lpwstr></property>'
              '<property name=""><vt:lpwstr>no name</vt:lpwstr></property></Properties>')
    assert _pptx_units(custom, "docProps/custom.xml") == {"pptx:metadata/custom:property/Client/2": "ACME"}
    comment = _parse_xml(b"<r><!-- c --></r>", "docProps/core.xml")
    with pytest.raises(TypeError):
        _pptx_metadata_property(comment[0], "docProps/core.xml")


def test_pptx_part_order_follows_presentation_and_options(tmp_path):
    path = build_pptx(tmp_path / "a.pptx", [shape(apara("one")), shape(apara("two")), shape(apara("three"))],
                      notes={1: shape(apara("n1")), 2: shape(apara("n2"))}, hidden={2}, order=[3, 1, 2])
    with zipfile.ZipFile(path) as archive:
        names = set(archive.namelist())
        every = _pptx_parts(archive, names, OfficeImportOptions())
        visible = _pptx_parts(archive, names, OfficeImportOptions(include_hidden_slides=False))
    assert every[:5] == ["ppt/slides/slide3.xml", "ppt/slides/slide1.xml", "ppt/slides/slide2.xml",
                         "ppt/notesSlides/notesSlide1.xml", "ppt/notesSlides/notesSlide2.xml"]
    assert visible[:3] == ["ppt/slides/slide3.xml", "ppt/slides/slide1.xml", "ppt/notesSlides/notesSlide1.xml"]
    assert "ppt/notesSlides/notesSlide2.xml" not in visible


def test_driver_skips_listed_parts_that_are_missing_and_closes_early(tmp_path):
    path = build_docx(tmp_path / "a.docx", wpara("one") + wpara("two"), footnotes=
                      '<w:footnote w:id="1"><w:p><w:r><w:t>note</w:t></w:r></w:p></w:footnote>')
    units = _iter_extract_units(path, "docx", "sha256:0", OfficeImportOptions())
    assert [unit.unit_id for unit in units] == ["docx:body:p/0", "docx:body:p/1", "docx:footnotes:p/0"]
    early = _iter_extract_units(path, "docx", "sha256:0", OfficeImportOptions())
    next(early)
    early.close()
    with pytest.raises(StopIteration):
        next(early)
    missing = _iter_extract_units(tmp_path / "none.docx", "docx", "sha256:0", OfficeImportOptions())
    with pytest.raises(FileNotFoundError):
        next(missing)
