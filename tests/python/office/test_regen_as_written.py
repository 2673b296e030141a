"""DOCX and PPTX regenerate as written, on both roads (the worker and the
in-process writer), judged by python-docx and python-pptx: a translation
without codes goes to the paragraph's first plain run, a bold tab keeps its
run, a page break stays where the translation has no line feed for it, and
the two roads write the same bytes for every package and translation of a
table of cases."""

from __future__ import annotations

import re
import zipfile
from collections.abc import Callable
from pathlib import Path
from typing import Any

import docx
import pptx
import pytest
from docx.enum.text import WD_BREAK
from pptx.chart.data import CategoryChartData
from pptx.enum.chart import XL_CHART_TYPE
from pptx.util import Inches

from office_fixtures import add_hyperlink, build_docx, build_pptx
from varno.office import export_docx, export_pptx, import_docx, import_pptx, process

pytestmark = pytest.mark.skipif(not process.worker_available(), reason="the varno-office worker is not built")

ROADS = ("worker", "python")
TOKEN = re.compile(r"\{VARNO_P\d+\}")


def upper(text: str) -> str:
    return text.upper()


def plain_upper(text: str) -> str:
    return TOKEN.sub("", text).upper()


def same(text: str) -> str:
    return text


@pytest.fixture(params=ROADS)
def road(request, monkeypatch):
    if request.param == "python":
        monkeypatch.setenv("VARNO_OFFICE_BACKEND", "python")
    else:
        monkeypatch.delenv("VARNO_OFFICE_BACKEND", raising=False)
    return request.param


def _regenerate(source: Path, output: Path, translate: Callable[[str], str]) -> Path:
    docx_file = source.suffix == ".docx"
    document = (import_docx if docx_file else import_pptx)(source, "en", "de", progress=False)
    for unit in document.data.values():
        unit.target = translate(unit.source)
    (export_docx if docx_file else export_pptx)(document, output, target_locale="de")
    return output


def _link(paragraph: Any, part: Any, text: str) -> None:
    add_hyperlink(paragraph, part, "https://example.org/help", text)


def _runs_docx(path: Path) -> Path:
    document = docx.Document()
    paragraph = document.add_paragraph()
    paragraph.add_run("Bold").bold = True
    paragraph.add_run(" tail.")
    paragraph = document.add_paragraph()
    paragraph.add_run("Name")
    paragraph.add_run("\t").bold = True
    paragraph.add_run("Value")
    paragraph = document.add_paragraph("Line one")
    paragraph.add_run().add_break(WD_BREAK.PAGE)
    paragraph.add_run("Line two")
    paragraph = document.add_paragraph()
    paragraph.add_run("See ")
    _link(paragraph, document.part, "GitHub")
    paragraph.add_run(" for ")
    paragraph.add_run("more").italic = True
    paragraph.add_run(".")
    paragraph = document.add_paragraph("Wrapped")
    paragraph.add_run().add_break()
    paragraph.add_run("line")
    document.save(path)
    return path


def _runs(paragraph: Any) -> list[tuple[str, bool | None, bool | None]]:
    return [(run.text, run.bold, run.italic) for run in paragraph.iter_inner_content() if hasattr(run, "bold")]


def _page_breaks(paragraph: Any) -> int:
    return len(paragraph._p.xpath(".//w:br[@w:type='page']"))


def _links(paragraph: Any) -> list[str]:
    return [link.text for link in paragraph.hyperlinks]


@pytest.mark.parametrize(
    ("translate", "expected"),
    [
        # Codes kept: every run, tab, break and link where it was.
        (upper, [
            ([("BOLD", True, None), (" TAIL.", None, None)], 0, []),
            ([("NAME", None, None), ("\t", True, None), ("VALUE", None, None)], 0, []),
            ([("LINE ONE", None, None), ("", None, None), ("LINE TWO", None, None)], 1, []),
            ([("SEE ", None, None), (" FOR ", None, None), ("MORE", None, True), (".", None, None)], 0, ["GITHUB"]),
        ]),
        # Without codes: the first plain run takes the text, the others are
        # emptied; the tab fits where it stood, the page break stays, and a
        # link whose text the translation keeps keeps it.
        (plain_upper, [
            ([("", True, None), ("BOLD TAIL.", None, None)], 0, []),
            ([("NAME", None, None), ("\t", True, None), ("VALUE", None, None)], 0, []),
            ([("LINE ONE", None, None), ("", None, None), ("LINE TWO", None, None)], 1, []),
            ([("SEE ", None, None), (" FOR MORE.", None, None), ("", None, True), ("", None, None)], 0, ["GitHub"]),
        ]),
    ],
    ids=["coded", "plain"],
)
def test_docx_runs_stay_where_they_were(tmp_path, road, translate, expected):
    source = _runs_docx(tmp_path / "runs.docx")
    if translate is plain_upper:
        # A link's text that a translation keeps as it is (a name).
        translate = lambda text: plain_upper(text).replace("GITHUB", "GitHub")  # noqa: E731
    output = _regenerate(source, tmp_path / "out.docx", translate)
    paragraphs = docx.Document(str(output)).paragraphs
    found = [(_runs(p), _page_breaks(p), _links(p)) for p in paragraphs[:4]]
    assert found == expected


def test_docx_line_break_the_translation_drops_leaves_no_empty_run(tmp_path, road):
    source = _runs_docx(tmp_path / "runs.docx")
    output = _regenerate(source, tmp_path / "out.docx", lambda text: "WRAPPED LINE" if text == "Wrapped\nline" else text)
    paragraph = docx.Document(str(output)).paragraphs[4]
    assert _runs(paragraph) == [("WRAPPED LINE", None, None), ("", None, None)]
    assert paragraph._p.xpath(".//w:br") == []


@pytest.mark.parametrize(
    ("target", "runs"),
    [
        # No line feed: the page break stays in its own run (python-docx
        # reads a page break as no text), the run after it is emptied.
        ("LINE ONE LINE TWO", [("LINE ONE LINE TWO", None, None), ("", None, None), ("", None, None)]),
        # Line feeds: the first takes the page break, the next is a line break.
        ("A\nB\nC", [("AB\nC", None, None), ("", None, None)]),
    ],
)
def test_docx_page_break_without_its_line_feed(tmp_path, road, target, runs):
    source = _runs_docx(tmp_path / "runs.docx")
    output = _regenerate(source, tmp_path / "out.docx", lambda text: target if text.startswith("Line") else text)
    paragraph = docx.Document(str(output)).paragraphs[2]
    assert _page_breaks(paragraph) == 1
    assert _runs(paragraph) == runs


def _runs_pptx(path: Path) -> Path:
    presentation = pptx.Presentation()
    slide = presentation.slides.add_slide(presentation.slide_layouts[5])
    slide.shapes.title.text = "Title"
    frame = slide.shapes.add_textbox(Inches(1), Inches(1), Inches(4), Inches(1)).text_frame
    paragraph = frame.paragraphs[0]
    for text, bold, link in (("Bold", True, None), (" see ", None, None), ("link", None, "https://example.org"), (" tail.", None, None)):
        run = paragraph.add_run()
        run.text = text
        run.font.bold = bold
        if link:
            run.hyperlink.address = link
    presentation.save(path)
    return path


def _pptx_runs(path: Path) -> list[tuple[str, bool | None, str | None]]:
    slide = pptx.Presentation(str(path)).slides[0]
    box = [shape for shape in slide.shapes if shape.has_text_frame and not shape.is_placeholder][0]
    return [(run.text, run.font.bold, run.hyperlink.address) for run in box.text_frame.paragraphs[0].runs]


@pytest.mark.parametrize(
    ("translate", "expected"),
    [
        (upper, [("BOLD", True, None), (" SEE ", None, None), ("LINK", None, "https://example.org"), (" TAIL.", None, None)]),
        # Without codes the runs give way to one run in the base formatting:
        # not the bold word the paragraph opens with; the link stays, emptied, after it.
        (plain_upper, [("BOLD SEE LINK TAIL.", None, None), ("", None, "https://example.org")]),
    ],
    ids=["coded", "plain"],
)
def test_pptx_plain_translation_takes_the_base_run(tmp_path, road, translate, expected):
    source = _runs_pptx(tmp_path / "runs.pptx")
    output = _regenerate(source, tmp_path / "out.pptx", translate)
    assert _pptx_runs(output) == expected


# ------------------------------------------------------------------ one road's bytes


def _chart_pptx(path: Path) -> Path:
    """A chart whose part declares a namespace after an attribute, as
    Office writes its chart styles."""
    presentation = pptx.Presentation()
    slide = presentation.slides.add_slide(presentation.slide_layouts[5])
    slide.shapes.title.text = "Chart slide"
    data = CategoryChartData()
    data.categories = ["East", "West"]
    data.add_series("Sales", (1.0, 2.0))
    chart = slide.shapes.add_chart(XL_CHART_TYPE.COLUMN_CLUSTERED, Inches(1), Inches(1), Inches(4), Inches(3), data).chart
    chart.has_title = True
    chart.chart_title.text_frame.text = "Chart title"
    presentation.save(path)
    style = (b'<mc:AlternateContent xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006">'
             b'<mc:Choice Requires="c14" xmlns:c14="http://schemas.microsoft.com/office/drawing/2007/8/2/chart">'
             b'<c14:style val="102"/></mc:Choice><mc:Fallback><c:style val="2"/></mc:Fallback></mc:AlternateContent>')  # fmt: skip
    with zipfile.ZipFile(path) as package:
        members = [(info, package.read(info)) for info in package.infolist()]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as package:
        for info, data in members:
            if info.filename.startswith("ppt/charts/chart"):
                data = data.replace(b'<c:date1904 val="0"/>', b'<c:date1904 val="0"/>' + style)
            package.writestr(info, data)
    return path


PACKAGES: dict[str, Callable[[Path], Path]] = {
    "fixture.docx": build_docx,
    "runs.docx": _runs_docx,
    "fixture.pptx": build_pptx,
    "runs.pptx": _runs_pptx,
    "chart.pptx": _chart_pptx,
}


def _members(path: Path) -> dict[str, bytes]:
    with zipfile.ZipFile(path) as package:
        return {info.filename: package.read(info) for info in package.infolist()}


@pytest.mark.parametrize("translate", [same, upper, plain_upper], ids=["unchanged", "coded", "plain"])
@pytest.mark.parametrize("name", list(PACKAGES))
def test_both_roads_write_the_same_bytes(tmp_path, monkeypatch, name, translate):
    source = PACKAGES[name](tmp_path / name)
    written = []
    for road in ROADS:
        if road == "python":
            monkeypatch.setenv("VARNO_OFFICE_BACKEND", "python")
        else:
            monkeypatch.delenv("VARNO_OFFICE_BACKEND", raising=False)
        written.append(_members(_regenerate(source, tmp_path / (road + "-" + name), translate)))
    worker, python = written
    assert list(python) == list(worker)
    assert [member for member in worker if worker[member] != python[member]] == []
    if translate is same:
        # A translation equal to its source changes no byte of the package.
        original = _members(source)
        assert [member for member in original if original[member] != worker[member]] == []
    if name == "chart.pptx" and translate is not same:
        chart = worker["ppt/charts/chart1.xml"]
        assert b'<mc:Choice Requires="c14" xmlns:c14=' in chart and b"CHART TITLE" in chart


# ------------------------------------------------------------------ refusals


def _broken_docx(path: Path, change: Callable[[bytes], bytes]) -> Path:
    document = docx.Document()
    document.add_paragraph("Hello world")
    document.save(path)
    with zipfile.ZipFile(path) as package:
        members = [(info, package.read(info)) for info in package.infolist()]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as package:
        for info, data in members:
            package.writestr(info, change(data) if info.filename == "word/document.xml" else data)
    return path


def _external(data: bytes) -> bytes:
    doctype = b'?><!DOCTYPE w:document [<!ENTITY x SYSTEM "file:///etc/hostname">]>'
    return data.replace(b"?>", doctype, 1).replace(b">Hello", b">&x;Hello")


@pytest.mark.parametrize(
    ("change", "cause"),
    [
        (lambda data: data.replace(b"<w:t>Hello world</w:t>", b"<w:t>Hello <w:b>world</w:t>"), r" at line 2, column \d+"),
        (lambda data: data.replace(b">Hello", b">&nope;Hello"), r" at line 2, column \d+"),
        (lambda data: data.replace(b">Hello", b"><zz:x/>Hello"), r" at line 2, column \d+"),
        (lambda data: data[:-40], r" at line 2, column \d+"),
        (_external, ": external entity, which is never fetched"),
    ],
    ids=["mismatched-tag", "undeclared-entity", "undeclared-prefix", "truncated", "external-entity"],
)
def test_malformed_parts_are_refused_with_where_on_both_roads(tmp_path, monkeypatch, change, cause):
    source = _broken_docx(tmp_path / "broken.docx", change)
    messages = []
    for road in ROADS:
        if road == "python":
            monkeypatch.setenv("VARNO_OFFICE_BACKEND", "python")
        else:
            monkeypatch.delenv("VARNO_OFFICE_BACKEND", raising=False)
        with pytest.raises(Exception) as caught:
            import_docx(source, "en", progress=False)
        messages.append(str(caught.value))
    assert messages[0] == messages[1]
    assert re.fullmatch(re.escape(str(source) + ": Malformed XML in Office part word/document.xml") + cause, messages[0])


@pytest.mark.parametrize("file_format", ["docx", "pptx"])
def test_an_original_that_is_no_office_package_is_named_by_its_format(tmp_path, road, file_format):
    from varno.office import OfficeUnsupportedPackageError
    import varno

    page = tmp_path / "page.html"
    page.write_text("<html><body><p>Hello</p></body></html>\n", encoding="utf-8")
    document = varno.parse.file(str(page))
    export = document.export.docx if file_format == "docx" else document.export.pptx
    with pytest.raises(OfficeUnsupportedPackageError, match="^Expected " + file_format.upper() + " package, detected HTML$"):
        export(str(tmp_path / ("out." + file_format)))
    assert not (tmp_path / ("out." + file_format)).exists()
