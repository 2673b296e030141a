"""Objects and anchors between the runs of a DOCX or PPTX paragraph (comment
and bookmark ranges, drawings, pictures, simple and complex fields, slide
fields) are inline codes at their places, on both roads: an upper-cased copy
with its codes keeps every one of them between the same words, opens in its
own library and reads again as written; an unedited regeneration gives the
source's members byte for byte; a translation without codes keeps them after
its text in source order, warns naming the unit, and never empties a field's
result. Paragraphs without any of them keep their units."""

from __future__ import annotations

import base64
import io
import re
import zipfile
from collections.abc import Callable
from pathlib import Path
from typing import Any

import docx
import pptx
import pytest
from docx.oxml import parse_xml
from lxml import etree
from pptx.util import Inches

from varno import importers
from varno.xliff.writer import export_xliff
from varno.office import OfficeError, OfficeImportOptions, export_docx, export_pptx, import_docx, import_pptx, process
from shared_data import files_under, new_makers, params_or_skip, real_files

pytestmark = pytest.mark.skipif(not process.worker_available(), reason="the varno-office worker is not built")

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
A = "http://schemas.openxmlformats.org/drawingml/2006/main"
NS = f'xmlns:w="{W}"'
TOKEN = re.compile(r"(\{VARNO_P\d+\})")
REAL = real_files("documents")
PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg=="
)
@pytest.fixture(params=["worker", "python"])
def road(request, monkeypatch):
    if request.param == "python":
        monkeypatch.setenv("VARNO_OFFICE_BACKEND", "python")
    else:
        monkeypatch.delenv("VARNO_OFFICE_BACKEND", raising=False)
    return request.param


def upper_keeping_codes(text: str) -> str:
    return "".join(piece if TOKEN.fullmatch(piece) else piece.upper() for piece in TOKEN.split(text))


# ------------------------------------------------------------------ fixtures


def _paragraph(document: Any, *pieces: str | tuple[str, str]) -> Any:
    """A paragraph of runs (a text, or (text, "b") for bold) and raw XML
    elements (any piece starting with "<")."""
    paragraph = document.add_paragraph()
    for piece in pieces:
        if isinstance(piece, tuple):
            paragraph.add_run(piece[0]).bold = True
        elif piece.startswith("<"):
            paragraph._p.append(parse_xml(piece))
        else:
            paragraph.add_run(piece)
    return paragraph


def _xml(fragment: str) -> str:
    """A raw element with the WordprocessingML namespace declared on it."""
    name_end = re.search(r"[ />]", fragment[1:]).start() + 1
    return fragment[:name_end] + " " + NS + fragment[name_end:]


def comment_docx(path: Path) -> Path:
    document = docx.Document()
    paragraph = document.add_paragraph("Start of sentence, ")
    run = paragraph.add_run("commented words")
    paragraph.add_run(" and the rest of it.")
    document.add_comment([run], text="Note on words.", author="Rev", initials="R")
    # A comment over a bold word and the plain ones after it: the range
    # covers a formatting stretch and more.
    paragraph = document.add_paragraph("Keep ")
    first = paragraph.add_run("this")
    first.bold = True
    last = paragraph.add_run(" phrase whole")
    paragraph.add_run(", please.")
    document.add_comment([first, last], text="Both.", author="Rev", initials="R")
    document.add_paragraph("A paragraph with nothing inside.")
    document.save(path)
    return path


def bookmark_docx(path: Path) -> Path:
    document = docx.Document()
    _paragraph(document, "Voilà ", _xml('<w:bookmarkStart w:id="7" w:name="target"/>'), "the märked wörds",
               _xml('<w:bookmarkEnd w:id="7"/>'), " hère.")
    # An empty bookmark, and one that starts here and ends in the next paragraph.
    _paragraph(document, "Before ", _xml('<w:bookmarkStart w:id="8" w:name="_GoBack"/>'),
               _xml('<w:bookmarkEnd w:id="8"/>'), "after ", _xml('<w:bookmarkStart w:id="9" w:name="long"/>'),
               ("bold", "b"), " end.")
    _paragraph(document, "Next ", _xml('<w:bookmarkEnd w:id="9"/>'), "paragraph.")
    document.save(path)
    return path


def revisions_docx(path: Path) -> Path:
    """Permission ranges, spell-check marks, a tracked insertion and
    deletion, a smart tag and a content control between runs."""
    document = docx.Document()
    _paragraph(document, "Only ", _xml('<w:permStart w:id="3" w:edGrp="everyone"/>'), "these words",
               _xml('<w:permEnd w:id="3"/>'), " may change.")
    _paragraph(document, "A ", _xml('<w:proofErr w:type="spellStart"/>'), "mispeled",
               _xml('<w:proofErr w:type="spellEnd"/>'), " word, ",
               _xml('<w:ins w:id="11" w:author="Ann"><w:r><w:t xml:space="preserve">added </w:t></w:r></w:ins>'),
               _xml('<w:del w:id="12" w:author="Ann"><w:r><w:delText>gone </w:delText></w:r></w:del>'),
               _xml('<w:smartTag w:element="City"><w:r><w:t>Paris</w:t></w:r></w:smartTag>'), " and ",
               _xml('<w:sdt><w:sdtPr><w:id w:val="13"/></w:sdtPr><w:sdtContent><w:r><w:t>boxed</w:t></w:r>'
                    "</w:sdtContent></w:sdt>"), ".")
    document.save(path)
    return path


def field_docx(path: Path) -> Path:
    document = docx.Document()
    _paragraph(document, "Page ", _xml('<w:fldSimple w:instr=" PAGE "><w:r><w:t>1</w:t></w:r></w:fldSimple>'),
               " of the report.")
    _paragraph(document, "See page ", _xml('<w:r><w:fldChar w:fldCharType="begin"/></w:r>'),
               _xml('<w:r><w:instrText xml:space="preserve"> PAGEREF target \\h </w:instrText></w:r>'),
               _xml('<w:r><w:fldChar w:fldCharType="separate"/></w:r>'), _xml("<w:r><w:t>3</w:t></w:r>"),
               _xml('<w:r><w:fldChar w:fldCharType="end"/></w:r>'), " for ", ("details", "b"), ".")
    document.save(path)
    return path


def drawing_docx(path: Path) -> Path:
    document = docx.Document()
    paragraph = document.add_paragraph("The logo ")
    paragraph.add_run().add_picture(io.BytesIO(PNG), width=Inches(0.2))
    paragraph.add_run(" stands in the line.")
    _paragraph(document, "A shape ", _xml("<w:r><w:pict/></w:r>"), "and then ", ("words", "b"), ".")
    document.save(path)
    return path


def slide_field_pptx(path: Path) -> Path:
    presentation = pptx.Presentation()
    slide = presentation.slides.add_slide(presentation.slide_layouts[5])
    box = slide.shapes.add_textbox(Inches(1), Inches(1), Inches(4), Inches(1))
    paragraph = box.text_frame.paragraphs[0]
    paragraph.add_run().text = "Slide number "
    field = etree.SubElement(paragraph._p, f"{{{A}}}fld", id="{B6F15528-21DE-4FAA-801E-634DDDAF4B2B}", type="slidenum")
    etree.SubElement(field, f"{{{A}}}t").text = "1"
    paragraph._p.append(paragraph.add_run()._r)  # the run goes after the field
    paragraph.runs[-1].text = " of the deck."
    second = box.text_frame.add_paragraph()
    second.add_run().text = "Dated "
    bold = second.add_run()
    bold.text = "today"
    bold.font.bold = True
    field = etree.SubElement(second._p, f"{{{A}}}fld", id="{C6F15528-21DE-4FAA-801E-634DDDAF4B2B}", type="datetime1")
    etree.SubElement(field, f"{{{A}}}t").text = "1/1/2026"
    run = second.add_run()
    second._p.append(run._r)
    run.text = ", and more."
    box.text_frame.add_paragraph().add_run().text = "No field at all."
    presentation.save(path)
    return path


# ------------------------------------------------------------------- checks


def _reader(path: Path) -> Callable[..., Any]:
    return import_docx if path.suffix == ".docx" else import_pptx


def _units(path: Path) -> dict[str, str]:
    document = _reader(path)(path, "en", "de", options=OfficeImportOptions(max_compression_ratio=1e9), progress=False)
    return {unit_id: unit.source for unit_id, unit in document.data.items()}


def _export(source: Path, output: Path, translate: Callable[[str], str]) -> tuple[dict[str, str], Any]:
    document = _reader(source)(source, "en", "de", progress=False)
    given = {}
    for unit_id, unit in document.data.items():
        unit.target = given[unit_id] = translate(unit.source)
    writer = export_docx if source.suffix == ".docx" else export_pptx
    return given, writer(document, output, target_locale="de")


def _members(path: Path) -> dict[str, bytes]:
    with zipfile.ZipFile(path) as package:
        return {info.filename: package.read(info) for info in package.infolist()}


def _local(element: Any) -> str:
    return etree.QName(element).localname


def _canonical(items: list[str]) -> list[str]:
    """Text runs joined; what stands between two texts (no text of its own
    between them) in the order it was read."""
    out: list[str] = []
    group: list[str] = []
    for item in items + ["text:"]:
        if item.startswith("text"):
            out.extend(group)
            kind, value = item.split(":", 1)
            if group or not out or not out[-1].startswith(kind + ":"):
                if value:
                    out.append(item)
            else:
                out[-1] += value
            group = []
        else:
            group.append(item)
    return out


_HOLDERS = ("hyperlink", "ins", "moveTo", "smartTag", "customXml", "sdt")


def _held(element: Any, paragraph: Any) -> str:
    """"text:", or "text[...]:" naming the containers that hold the text."""
    names = []
    for up in element.iterancestors():
        if up is paragraph:
            break
        if _local(up) in _HOLDERS:
            names.append(_local(up))
    return "text[" + "/".join(reversed(names)) + "]:" if names else "text:"


# What carries a paragraph's text or formatting; every other element is an
# object of it, whatever its name.
_TRANSPARENT = {
    "p", "r", "t", "tab", "br", "cr", "fldChar", "instrText", "hyperlink", "ins", "moveTo", "smartTag",
    "customXml", "sdt", "sdtContent", "dir", "bdo", "proofErr", "lastRenderedPageBreak", "endParaRPr",
}  # fmt: skip


def _skeleton(paragraph: Any, canonical: bool = True) -> list[str]:
    """The paragraph as its text (folded to one case) and its objects and
    anchors in document order, each named with its kind and id; a field is
    one item with its instruction and result, and so is any element that
    is neither text nor what carries it."""
    items: list[str] = []
    field: list[str] = []
    depth = 0
    inside_object: Any = None
    for element in paragraph.iter():
        if not isinstance(element.tag, str):
            continue
        if inside_object is not None and any(up is inside_object for up in element.iterancestors()):
            continue
        inside_object = None
        local = _local(element)
        inside = any(_local(up) in ("fldSimple", "fld") for up in element.iterancestors())
        if inside:
            continue
        if local == "fldChar":
            kind = element.get(f"{{{W}}}fldCharType")
            depth += 1 if kind == "begin" else -1 if kind == "end" else 0
            if depth == 0 and kind == "end":
                items.append("field:" + "".join(field).casefold())
                field = []
        elif depth > 0:
            if local in ("t", "instrText"):
                field.append(element.text or "")
        elif local == "t" and element.text:
            items.append(_held(element, paragraph) + element.text.casefold())
        elif local in ("tab", "br", "cr") and _local(element.getparent()) == "r":
            items.append(_held(element, paragraph) + ("\t" if local == "tab" else "\n"))
        elif local in ("fldSimple", "fld"):
            ident = element.get(f"{{{W}}}instr") or element.get("type") or ""
            items.append(local + ":" + ident + ":" + "".join(element.itertext()).casefold())
        elif local.endswith("Pr"):
            inside_object = element  # formatting, not content
        elif local not in _TRANSPARENT:
            items.append(local + ":" + (element.get(f"{{{W}}}id") or ""))
            inside_object = element
    return _canonical(items) if canonical else items


def _skeletons(path: Path, canonical: bool = True) -> dict[str, list[list[str]]]:
    found = {}
    for name, data in _members(path).items():
        if not name.endswith(".xml") or (b"<w:p" not in data and b"<a:p" not in data):
            continue
        root = etree.fromstring(data)
        found[name] = [_skeleton(p, canonical) for p in root.iter(f"{{{W}}}p", f"{{{A}}}p")]
    return found


def _objects(skeletons: dict[str, list[list[str]]]) -> dict[str, list[list[str]]]:
    return {name: [[item for item in paragraph if not item.startswith("text")] for paragraph in paragraphs]
            for name, paragraphs in skeletons.items()}


def _opens(path: Path) -> None:
    if path.suffix == ".docx":
        document = docx.Document(str(path))
        assert document.paragraphs is not None
    else:
        presentation = pptx.Presentation(str(path))
        assert len(presentation.slides) >= 0


def _check_round(source: Path, tmp_path: Path, name: str) -> dict[str, str]:
    """Unedited: every member as read. Upper-cased with codes: opens, reads
    again as written, every object and anchor between the same words."""
    unedited = tmp_path / ("same-" + name)
    _export(source, unedited, lambda text: text)
    assert _members(unedited) == _members(source)
    output = tmp_path / ("upper-" + name)
    given, result = _export(source, output, upper_keeping_codes)
    assert not [w for w in result.warnings if w.code == "office.objects_after_text"]
    _opens(output)
    assert _units(output) == given
    assert _skeletons(output) == _skeletons(source)
    return given


# ------------------------------------------------------------------- tables

FIXTURES = {
    "comment": (comment_docx, {
        "docx:body:p/0": "Start of sentence, {VARNO_P1}commented words{VARNO_P2}{VARNO_P3} and the rest of it.",
        "docx:body:p/1": "Keep {VARNO_P1}{VARNO_P2}this{VARNO_P3} phrase whole{VARNO_P4}{VARNO_P5}, please.",
        "docx:body:p/2": "A paragraph with nothing inside.",
    }),
    "bookmark": (bookmark_docx, {
        "docx:body:p/0": "Voilà {VARNO_P1}the märked wörds{VARNO_P2} hère.",
        "docx:body:p/1": "Before {VARNO_P1}after {VARNO_P2}{VARNO_P3}bold{VARNO_P4} end.",
        "docx:body:p/2": "Next {VARNO_P1}paragraph.",
    }),
    "revisions": (revisions_docx, {
        "docx:body:p/0": "Only {VARNO_P1}these words{VARNO_P2} may change.",
        "docx:body:p/1": "A mispeled word, {VARNO_P1}added {VARNO_P2}{VARNO_P3}{VARNO_P4}Paris{VARNO_P5} and {VARNO_P6}boxed{VARNO_P7}.",
    }),
    "field": (field_docx, {
        "docx:body:p/0": "Page {VARNO_P1} of the report.",
        "docx:body:p/1": "See page {VARNO_P1} for {VARNO_P2}details{VARNO_P3}.",
    }),
    "drawing": (drawing_docx, {
        "docx:body:p/0": "The logo {VARNO_P1} stands in the line.",
        "docx:body:p/1": "A shape {VARNO_P1}and then {VARNO_P2}words{VARNO_P3}.",
    }),
    "slide-field": (slide_field_pptx, {
        "pptx:slide/1:p/1": "Slide number {VARNO_P1} of the deck.",
        "pptx:slide/1:p/2": "Dated {VARNO_P1}today{VARNO_P2}{VARNO_P3}, and more.",
        "pptx:slide/1:p/3": "No field at all.",
    }),
}  # fmt: skip


@pytest.mark.parametrize("name", sorted(FIXTURES))
def test_objects_and_anchors_are_codes_at_their_places(tmp_path, road, name):
    build, expected = FIXTURES[name]
    source = build(tmp_path / (name + (".pptx" if name.startswith("slide") else ".docx")))
    units = _units(source)
    assert {unit_id: text for unit_id, text in units.items() if unit_id in expected} == expected
    _check_round(source, tmp_path, source.name)


@pytest.mark.parametrize("name", sorted(FIXTURES))
def test_plain_translation_keeps_the_objects_after_its_text(tmp_path, road, name):
    build, expected = FIXTURES[name]
    source = build(tmp_path / (name + (".pptx" if name.startswith("slide") else ".docx")))
    output = tmp_path / ("plain-" + source.name)
    given, result = _export(source, output, lambda text: TOKEN.sub("", text).upper())
    _opens(output)
    warned = {w.unit_id for w in result.warnings if w.code == "office.objects_after_text"}
    assert warned == {unit_id for unit_id, text in expected.items() if TOKEN.search(text)}
    # Every object, anchor and field (its result too) stays, in source order.
    assert _objects(_skeletons(output, False)) == _objects(_skeletons(source, False))
    reread = _units(output)
    for unit_id in expected:
        assert TOKEN.sub("", reread[unit_id]) == given[unit_id]


def _real_files() -> list[Path]:
    if not REAL.is_dir():
        return []
    return sorted(
        list((REAL / "docx").glob("*.docx")) + list((REAL / "docx-word").glob("*.docx"))
        + list((REAL / "pptx").glob("*.pptx"))
    )


@pytest.mark.parametrize("path", params_or_skip(_real_files(), [REAL], REAL))
def test_real_documents_keep_their_objects_between_the_same_words(tmp_path, road, path):
    _check_round(path, tmp_path, path.name)


NEW_MAKERS = (new_makers("documents", "poi-docx"), new_makers("documents", "poi-pptx"))


def _new_maker_params() -> list[Any]:
    return params_or_skip(files_under(NEW_MAKERS, "*", (".docx", ".pptx")), NEW_MAKERS)


@pytest.mark.parametrize("path", _new_maker_params())
def test_documents_of_new_makers_keep_their_objects_or_are_refused_by_name(tmp_path, road, path):
    """Some of these are broken or hostile on purpose: those are refused,
    the refusal naming the file. A property that holds a value (a language
    tag, a flag) keeps it, and the result names its unit."""
    try:
        _reader(path)(path, "en", "de", progress=False)
    except (OfficeError, ValueError, zipfile.BadZipFile) as error:
        assert str(path) in str(error)
        return
    unedited = tmp_path / ("same-" + path.name)
    _export(path, unedited, lambda text: text)
    assert _members(unedited) == _members(path)
    output = tmp_path / ("upper-" + path.name)
    given, result = _export(path, output, upper_keeping_codes)
    assert not [w for w in result.warnings if w.code == "office.objects_after_text"]
    _opens(output)
    kept = {w.unit_id for w in result.warnings if w.code == "office.value_kept"}
    source = _units(path)
    assert _units(output) == {unit_id: source[unit_id] if unit_id in kept else text for unit_id, text in given.items()}
    assert _skeletons(output) == _skeletons(path)


def test_codes_moved_in_an_xliff_file_put_the_objects_where_they_stand(tmp_path, road):
    source = comment_docx(tmp_path / "c.docx")
    exchange = tmp_path / "c.xlf"
    export_xliff(import_docx(source, "en", "de", progress=False), exchange)
    written = exchange.read_text(encoding="utf-8")
    assert '<bx id="b1" rid="1"/>commented words<ex id="e1" rid="1"/><x id="x2"/>' in written
    # The comment's reference first, then the commented words at the end.
    target = '<target><x id="x2"/>Der Rest, <bx id="b1" rid="1"/>kommentierte Wörter<ex id="e1" rid="1"/></target>'
    exchange.write_text(written.replace("</source>", "</source>" + target, 1), encoding="utf-8")
    output = tmp_path / "o.docx"
    result = export_docx(importers.import_xliff(str(exchange), progress=False), output, source_docx=source,
                         target_locale="de")
    assert not result.warnings
    paragraph = docx.Document(str(output)).paragraphs[0]._p
    assert _skeleton(paragraph, False) == [
        "commentReference:0", "text:der rest, ", "commentRangeStart:0", "text:kommentierte wörter",
        "commentRangeEnd:0",
    ]


@pytest.mark.parametrize("translate", [upper_keeping_codes, lambda text: TOKEN.sub("", text).upper()],
                         ids=["codes", "plain"])
@pytest.mark.parametrize("name", sorted(FIXTURES))
def test_both_roads_write_the_same_bytes(tmp_path, monkeypatch, name, translate):
    source = FIXTURES[name][0](tmp_path / (name + (".pptx" if name.startswith("slide") else ".docx")))
    written = {}
    for road_name in ("worker", "python"):
        if road_name == "python":
            monkeypatch.setenv("VARNO_OFFICE_BACKEND", "python")
        else:
            monkeypatch.delenv("VARNO_OFFICE_BACKEND", raising=False)
        output = tmp_path / (road_name + "-" + source.name)
        _export(source, output, translate)
        written[road_name] = _members(output)
    assert written["worker"] == written["python"]
