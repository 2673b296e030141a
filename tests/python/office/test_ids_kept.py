"""A regenerated copy keeps what its ids count, and every translation given
is placed, on both roads.

Alternative-text ids count elements (PPTX) and paragraph units and node
positions (DOCX), so a copy whose paragraphs gained or lost a run would
rename every picture after them. For each fixture: an upper-cased and a
shortened translation that keep every code give a copy whose re-read has
the input's ids; a plain (codes dropped) and an emptied translation of
every other unit are each written or warned about by unit, and every unit
left alone comes back with its text."""

from __future__ import annotations

import io
import re
from collections import Counter
from pathlib import Path

import docx
import pptx
import pytest
from pptx.util import Inches

from office_fixtures import PNG, add_hyperlink, build_docx, build_pptx
from varno.office import export_docx, export_pptx, import_docx, import_pptx

_TOKEN = re.compile(r"\{VARNO_P\d+\}")
_WORD = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"


def _describe_pictures(document, text: str) -> None:
    for element in document.paragraphs[-1]._p.iter():
        if element.tag.endswith("}docPr"):
            element.set("descr", text)


def _bookmark_docx(path: Path) -> Path:
    """A paragraph with Word's _GoBack bookmark between its runs, then a
    picture with a description, a paragraph of two formattings and one
    with a soft hyphen, and another picture."""
    document = docx.Document()
    paragraph = document.add_paragraph()
    paragraph._p.getparent().replace(paragraph._p, docx.oxml.parse_xml(
        f'<w:p xmlns:w="{_WORD}"><w:r><w:t xml:space="preserve">A </w:t></w:r>'
        '<w:r><w:t xml:space="preserve">short </w:t></w:r><w:bookmarkStart w:id="0" w:name="_GoBack"/>'
        '<w:bookmarkEnd w:id="0"/><w:r><w:t>para</w:t></w:r><w:r><w:t>graph with spacing.</w:t></w:r></w:p>'
    ))  # fmt: skip
    document.add_picture(io.BytesIO(PNG), width=Inches(1))
    _describe_pictures(document, "A red heart")
    mixed = document.add_paragraph("Plain words and ")
    mixed.add_run("bold words").bold = True
    mixed.add_run(" after them.")
    # Word's soft hyphens are elements of their runs.
    hyphened = document.add_paragraph()
    hyphened._p.append(docx.oxml.parse_xml(
        f'<w:r xmlns:w="{_WORD}"><w:t>Hyphen</w:t><w:softHyphen/><w:t>ated words, </w:t></w:r>'
    ))
    hyphened.add_run("and others")
    document.add_picture(io.BytesIO(PNG), width=Inches(1))
    _describe_pictures(document, "A blue heart")
    document.save(path)
    return path


def _link_docx(path: Path) -> Path:
    document = docx.Document()
    paragraph = document.add_paragraph("Read the ")
    add_hyperlink(paragraph, document.part, "https://example.org/manual", "manual")
    paragraph.add_run(" now.")
    document.add_picture(io.BytesIO(PNG), width=Inches(1))
    _describe_pictures(document, "A picture after the link")
    document.save(path)
    return path


def _runs_pptx(path: Path) -> Path:
    """A text box of three bold runs of equal properties, one of mixed
    runs with a link, and a picture with a description after them."""
    presentation = pptx.Presentation()
    slide = presentation.slides.add_slide(presentation.slide_layouts[6])
    frame = slide.shapes.add_textbox(Inches(1), Inches(1), Inches(4), Inches(1)).text_frame
    for text in ("One ", "two ", "three"):
        run = frame.paragraphs[0].add_run()
        run.text = text
        run.font.bold = True
    mixed = frame.add_paragraph()
    for text, italic, link in (("Visit ", None, None), ("the site", None, "https://example.org/"), (" today.", True, None)):
        run = mixed.add_run()
        run.text = text
        run.font.italic = italic
        if link:
            run.hyperlink.address = link
    picture = slide.shapes.add_picture(io.BytesIO(PNG), Inches(1), Inches(3))
    picture._element.nvPicPr.cNvPr.set("descr", "A red heart")
    presentation.save(path)
    return path


FIXTURES = {
    "fixture.docx": build_docx,
    "bookmark.docx": _bookmark_docx,
    "link.docx": _link_docx,
    "fixture.pptx": build_pptx,
    "runs.pptx": _runs_pptx,
}


def _shortened(text: str) -> str:
    """Every word past its third letter dropped, the codes kept."""
    pieces = _TOKEN.split(text)
    tokens = _TOKEN.findall(text)
    short = [re.sub(r"(\w{3})\w+", r"\1", piece) for piece in pieces]
    return "".join(piece + (tokens[index] if index < len(tokens) else "") for index, piece in enumerate(short))


def _read(path: Path):
    if path.suffix == ".docx":
        return import_docx(path, "en", "de", progress=False)
    return import_pptx(path, "en", "de", progress=False)


def _write(document, path: Path):
    export = export_docx if path.suffix == ".docx" else export_pptx
    return export(document, path, target_locale="de")


def _bare(text: str) -> str:
    return _TOKEN.sub("", text)


@pytest.fixture(params=list(FIXTURES))
def source(request, tmp_path) -> Path:
    return FIXTURES[request.param](tmp_path / request.param)


@pytest.mark.parametrize("translate", [str.upper, _shortened], ids=["upper", "shortened"])
def test_a_translation_that_keeps_its_codes_keeps_the_ids(tmp_path, road, source, translate):
    document = _read(source)
    targets = {}
    for unit_id, unit in document.data.items():
        unit.target = targets[unit_id] = translate(unit.source)
    result = _write(document, tmp_path / ("out" + source.suffix))
    kept = {warning.unit_id for warning in result.warnings if warning.code == "office.value_kept"}
    again = _read(tmp_path / ("out" + source.suffix))
    assert list(again.data) == list(document.data)
    for unit_id, unit in again.data.items():
        if unit_id not in kept:
            assert _bare(unit.source) == _bare(targets[unit_id]), unit_id


@pytest.mark.parametrize("kind", ["plain", "emptied"])
def test_every_translation_given_is_written_and_every_unit_left_alone_comes_back(tmp_path, road, source, kind):
    document = _read(source)
    given: dict[str, str] = {}
    sources: dict[str, str] = {}
    alone: list[str] = []
    for position, (unit_id, unit) in enumerate(document.data.items()):
        if position % 2:
            alone.append(unit.source)
            continue
        sources[unit_id] = _bare(unit.source)
        unit.target = given[unit_id] = "" if kind == "emptied" else "X " + _bare(unit.source).upper()
        unit.tags = None
    result = _write(document, tmp_path / ("out" + source.suffix))
    warned = {warning.unit_id for warning in result.warnings if warning.unit_id}
    texts = Counter(_bare(unit.source) for unit in _read(tmp_path / ("out" + source.suffix)).data.values())
    for unit_id, target in given.items():
        if unit_id in warned:
            continue
        if target:
            assert texts[target] > 0, unit_id
            texts[target] -= 1
    for text in alone:
        assert texts[_bare(text)] > 0, text
        texts[_bare(text)] -= 1
    # What was translated does not come back as it was read.
    for unit_id, text in sources.items():
        if unit_id not in warned and given[unit_id] != text:
            assert texts[text] == 0, unit_id
