"""Whatever a DOCX or PPTX paragraph holds comes back where it stood, on
both roads: each element Word or PowerPoint writes inside a paragraph or a
run (revisions, moves, smart tags, content controls, custom XML, fields,
symbols, hyphens, tabs, breaks, drawings, VML, objects, comment, bookmark
and permission ranges, note references, markup-compatibility choices, and
an element of a vocabulary no reader knows) stands between the same words
in an upper-cased copy that keeps the unit's codes; a copy without codes
keeps it after the text with a warning naming the unit (a link or another
container of the text too, emptied), or keeps it at its place where it is
a character of the unit's text (a tab, a break, a hyphen); the
paragraph's text reads back as translated. Each case sits in a paragraph
with a bold word, beside a plain paragraph."""

from __future__ import annotations

import re
import zipfile
from pathlib import Path
from typing import Any, NamedTuple

import docx
import pptx
import pytest
from lxml import etree
from pptx.util import Inches

from varno.xliff.writer import export_xliff
from varno.office import OfficePackageError, export_docx, export_pptx, import_docx, import_pptx, process

pytestmark = pytest.mark.skipif(not process.worker_available(), reason="the varno-office worker is not built")

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
A = "http://schemas.openxmlformats.org/drawingml/2006/main"
MC = "http://schemas.openxmlformats.org/markup-compatibility/2006"
INVENTED = "urn:example:invented"
NAMESPACES = {
    "w": W,
    "a": A,
    "mc": MC,
    "x": INVENTED,
    "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "wp": "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing",
    "pic": "http://schemas.openxmlformats.org/drawingml/2006/picture",
    "v": "urn:schemas-microsoft-com:vml",
    "o": "urn:schemas-microsoft-com:office:office",
    "m": "http://schemas.openxmlformats.org/officeDocument/2006/math",
    "wps": "http://schemas.microsoft.com/office/word/2010/wordprocessingShape",
    "a14": "http://schemas.microsoft.com/office/drawing/2010/main",
}
DECLARED = " ".join(f'xmlns:{prefix}="{uri}"' for prefix, uri in NAMESPACES.items())
TOKEN = re.compile(r"(\{VARNO_P\d+\})")

# How an element's place is judged in a copy without codes: a mark goes
# after the text with the warning; a container of the unit's text (a link,
# a tracked insertion, a content control) whose text the copy does not
# repeat goes there too, emptied; a character of the text (a tab, a break,
# a hyphen read as U+2011 or U+00AD) stays where it is, unwarned.
MARK, CONTAINER, CHARACTER = "mark", "container", "character"


class Case(NamedTuple):
    xml: str  # what stands between "alpha before " and " after"
    probes: tuple[str, ...]  # the local names whose places are compared
    kind: str = MARK
    in_run: bool = False  # the element stands inside the run of the words


def _t(text: str) -> str:
    return f'<w:r><w:t xml:space="preserve">{text}</w:t></w:r>'


_DRAWING = (
    '<w:drawing><wp:inline><wp:extent cx="9525" cy="9525"/><wp:docPr id="5" name="Picture"/>'
    '<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture">'
    '<pic:pic><pic:nvPicPr><pic:cNvPr id="5" name="p.png"/><pic:cNvPicPr/></pic:nvPicPr>'
    '<pic:blipFill/><pic:spPr/></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing>'
)
_FIELD = (
    '<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> {} </w:instrText></w:r>'
    '<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>{}</w:t></w:r>'
    '<w:r><w:fldChar w:fldCharType="end"/></w:r>'
)

DOCX_CASES = {
    # revisions and moves
    "ins": Case('<w:ins w:id="901" w:author="A">' + _t("inserted") + "</w:ins>", ("ins",), CONTAINER),
    "del": Case('<w:del w:id="902" w:author="A"><w:r><w:delText>gone</w:delText></w:r></w:del>', ("del",)),
    "move-from": Case(
        '<w:moveFromRangeStart w:id="903" w:name="move1" w:author="A"/><w:moveFrom w:id="904" w:author="A">'
        + _t("moved")
        + '</w:moveFrom><w:moveFromRangeEnd w:id="903"/>',
        ("moveFromRangeStart", "moveFrom", "moveFromRangeEnd"),
    ),
    "move-to": Case(
        '<w:moveToRangeStart w:id="905" w:name="move1" w:author="A"/><w:moveTo w:id="906" w:author="A">'
        + _t("arrived")
        + '</w:moveTo><w:moveToRangeEnd w:id="905"/>',
        ("moveToRangeStart", "moveTo", "moveToRangeEnd"),
        CONTAINER,
    ),
    # smart tags, content controls, custom XML
    "smart-tag": Case('<w:smartTag w:element="City">' + _t("Paris") + "</w:smartTag>", ("smartTag",), CONTAINER),
    "content-control": Case(
        '<w:sdt><w:sdtPr><w:id w:val="907"/></w:sdtPr><w:sdtContent>' + _t("boxed") + "</w:sdtContent></w:sdt>",
        ("sdt",),
        CONTAINER,
    ),
    "custom-xml": Case('<w:customXml w:element="name">' + _t("tagged") + "</w:customXml>", ("customXml",), CONTAINER),
    # fields and links
    "simple-field": Case('<w:fldSimple w:instr=" PAGE ">' + _t("3") + "</w:fldSimple>", ("fldSimple",)),
    "complex-field": Case(_FIELD.format("PAGE", "3"), ("fldChar",)),
    "hyperlink": Case('<w:hyperlink w:anchor="target">' + _t("the site") + "</w:hyperlink>", ("hyperlink",), CONTAINER),
    "hyperlink-field": Case(_FIELD.format('HYPERLINK "https://example.org"', "the site"), ("fldChar",), CONTAINER),
    # as Word writes it: every run of the field carries its properties first
    "hyperlink-field-styled": Case(
        _FIELD.replace("<w:r>", '<w:r><w:rPr><w:rStyle w:val="Hyperlink"/></w:rPr>').format(
            'HYPERLINK "https://example.org"', "the site"
        ),
        ("fldChar",),
        CONTAINER,
    ),
    # ranges and references
    "bookmark": Case(
        '<w:bookmarkStart w:id="908" w:name="target"/>' + _t("marked") + '<w:bookmarkEnd w:id="908"/>',
        ("bookmarkStart", "bookmarkEnd"),
    ),
    "comment": Case(
        '<w:commentRangeStart w:id="909"/>' + _t("noted") + '<w:commentRangeEnd w:id="909"/>'
        '<w:r><w:commentReference w:id="909"/></w:r>',
        ("commentRangeStart", "commentRangeEnd", "commentReference"),
    ),
    "permission": Case(
        '<w:permStart w:id="910" w:edGrp="everyone"/>' + _t("free") + '<w:permEnd w:id="910"/>',
        ("permStart", "permEnd"),
    ),
    "footnote-reference": Case('<w:r><w:footnoteReference w:id="1"/></w:r>', ("footnoteReference",)),
    "endnote-reference": Case('<w:r><w:endnoteReference w:id="1"/></w:r>', ("endnoteReference",)),
    # run content beside the words of the run
    "symbol": Case('<w:sym w:font="Wingdings" w:char="F0FC"/>', ("sym",), in_run=True),

    "position-tab": Case('<w:ptab w:relativeTo="margin" w:alignment="right" w:leader="dot"/>', ("ptab",), in_run=True),
    "drawing": Case(_DRAWING, ("drawing",), in_run=True),
    "vml": Case('<w:pict><v:rect style="width:9pt;height:9pt"/></w:pict>', ("pict",), in_run=True),
    "object": Case('<w:object><v:shape style="width:9pt;height:9pt"/></w:object>', ("object",), in_run=True),
    "alternate-content": Case(
        f"<mc:AlternateContent><mc:Choice Requires=\"wps\">{_DRAWING}</mc:Choice>"
        "<mc:Fallback><w:pict/></mc:Fallback></mc:AlternateContent>",
        ("AlternateContent",),
        in_run=True,
    ),
    "page-number": Case("<w:pgNum/>", ("pgNum",), in_run=True),
    "own-run-symbol": Case('<w:r><w:sym w:font="Wingdings" w:char="F0FC"/></w:r>', ("sym",)),
    # the unit's own characters
    "no-break-hyphen": Case("<w:noBreakHyphen/>", ("noBreakHyphen",), CHARACTER, in_run=True),
    "soft-hyphen": Case("<w:softHyphen/>", ("softHyphen",), CHARACTER, in_run=True),
    "tab": Case("<w:tab/>", ("tab",), CHARACTER, in_run=True),
    "break": Case("<w:br/>", ("br",), CHARACTER, in_run=True),
    "carriage-return": Case("<w:cr/>", ("cr", "br"), CHARACTER, in_run=True),
    # paragraph content of other vocabularies
    "math": Case("<m:oMath><m:r><m:t>x</m:t></m:r></m:oMath>", ("oMath",)),
    "invented": Case('<x:thing x:kind="kept"><x:inner>as read</x:inner></x:thing>', ("thing",)),
    "invented-in-run": Case('<x:thing x:kind="kept"/>', ("thing",), in_run=True),
}

PPTX_CASES = {
    "field": Case('<a:fld id="{B6F15528-21DE-4FAA-801E-634DDDAF4B2B}" type="slidenum"><a:t>1</a:t></a:fld>', ("fld",)),
    "break": Case("<a:br/>", ("br",), CHARACTER),
    "math": Case(
        '<mc:AlternateContent><mc:Choice Requires="a14"><a14:m><m:oMathPara><m:oMath><m:r><m:t>x</m:t></m:r>'
        "</m:oMath></m:oMathPara></a14:m></mc:Choice><mc:Fallback><a:r><a:t>x</a:t></a:r></mc:Fallback>"
        "</mc:AlternateContent>",
        ("AlternateContent",),
    ),
    "invented": Case('<x:thing x:kind="kept"><x:inner>as read</x:inner></x:thing>', ("thing",)),
}

BEFORE, AFTER, BOLD = "alpha before ", " after ", "omega"
PLAIN = "Plain words only."


def _docx_paragraph(case: Case) -> str:
    if case.in_run:
        head = f'<w:r><w:t xml:space="preserve">{BEFORE}</w:t>{case.xml}<w:t xml:space="preserve">{AFTER}</w:t></w:r>'
    else:
        head = _t(BEFORE) + case.xml + _t(AFTER)
    return f"<w:p>{head}<w:r><w:rPr><w:b/></w:rPr><w:t>{BOLD}</w:t></w:r>{_t('.')}</w:p>"


def _with_member(path: Path, name: str, data: bytes) -> None:
    with zipfile.ZipFile(path) as source:
        members = [(info, source.read(info)) for info in source.infolist()]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as target:
        for info, old in members:
            target.writestr(info, data if info.filename == name else old)


def build_docx(path: Path, case: Case) -> Path:
    docx.Document().save(str(path))
    body = _docx_paragraph(case) + f"<w:p>{_t(PLAIN)}</w:p><w:sectPr/>"
    _with_member(path, "word/document.xml", f"<w:document {DECLARED}><w:body>{body}</w:body></w:document>".encode())
    return path


def build_pptx(path: Path, case: Case) -> Path:
    presentation = pptx.Presentation()
    slide = presentation.slides.add_slide(presentation.slide_layouts[6])
    box = slide.shapes.add_textbox(Inches(1), Inches(1), Inches(4), Inches(1))
    box.text_frame.paragraphs[0].text = "placeholder"
    box.text_frame.add_paragraph().text = PLAIN
    presentation.save(str(path))
    with zipfile.ZipFile(path) as package:
        slide_xml = package.read("ppt/slides/slide1.xml").decode()
    runs = (
        f"<a:r><a:t>{BEFORE}</a:t></a:r>{case.xml}<a:r><a:t>{AFTER}</a:t></a:r>"
        f'<a:r><a:rPr b="1"/><a:t>{BOLD}</a:t></a:r><a:r><a:t>.</a:t></a:r>'
    )
    slide_xml = re.sub(r"<a:r>(?:(?!</a:r>).)*placeholder</a:t></a:r>", lambda _: runs, slide_xml, count=1)
    # The slide's root declares what the case's markup names.
    slide_xml = slide_xml.replace("<p:sld ", "<p:sld " + " ".join(
        f'xmlns:{prefix}="{uri}"' for prefix, uri in NAMESPACES.items() if prefix not in ("a", "r")
    ) + " ", 1)
    _with_member(path, "ppt/slides/slide1.xml", slide_xml.encode())
    return path


def _reader(path: Path) -> Any:
    return import_docx if path.suffix == ".docx" else import_pptx


def _export(source: Path, output: Path, translate: Any) -> tuple[dict[str, str], Any]:
    document = _reader(source)(source, "en", "de", progress=False)
    given = {}
    for unit_id, unit in document.data.items():
        unit.target = given[unit_id] = translate(unit.source)
    writer = export_docx if source.suffix == ".docx" else export_pptx
    return given, writer(document, output, target_locale="de")


def _upper_keeping_codes(text: str) -> str:
    return "".join(piece if TOKEN.fullmatch(piece) else piece.upper() for piece in TOKEN.split(text))


def _plain_upper(text: str) -> str:
    return TOKEN.sub("", text).upper()


def _first_paragraph(path: Path) -> Any:
    name = "word/document.xml" if path.suffix == ".docx" else "ppt/slides/slide1.xml"
    with zipfile.ZipFile(path) as package:
        root = etree.fromstring(package.read(name))
    return next(root.iter(f"{{{W}}}p", f"{{{A}}}p"))


def _skeleton(paragraph: Any, probes: tuple[str, ...]) -> list[str]:
    """The paragraph's text (folded to one case, joined where nothing
    stands between) and each probed element, in document order."""
    items: list[str] = []
    for element in paragraph.iter():
        if not isinstance(element.tag, str):
            continue
        name = etree.QName(element)
        if name.localname in probes:
            # A carriage return is written back as the line break it reads as.
            items.append("<" + ("br" if name.localname == "cr" else name.localname) + ">")
        elif name.localname == "t" and name.namespace in (W, A) and element.text:
            if items and not items[-1].startswith("<"):
                items[-1] += element.text.casefold()
            else:
                items.append(element.text.casefold())
    return items


def _unit_texts(path: Path) -> dict[str, str]:
    document = _reader(path)(path, "en", "de", progress=False)
    return {unit_id: TOKEN.sub("", unit.source) for unit_id, unit in document.data.items()}


CASES = [(name, ".docx", case) for name, case in DOCX_CASES.items()] + [
    (name, ".pptx", case) for name, case in PPTX_CASES.items()
]


@pytest.fixture(params=["worker", "python"])
def road(request, monkeypatch):
    if request.param == "python":
        monkeypatch.setenv("VARNO_OFFICE_BACKEND", "python")
    else:
        monkeypatch.delenv("VARNO_OFFICE_BACKEND", raising=False)
    return request.param


@pytest.mark.parametrize("coded", [True, False], ids=["codes", "plain"])
@pytest.mark.parametrize("name, suffix, case", CASES, ids=[f"{s[1:]}-{n}" for n, s, _ in CASES])
def test_each_element_comes_back_where_it_stood(tmp_path, road, name, suffix, case, coded):
    build = build_docx if suffix == ".docx" else build_pptx
    source = build(tmp_path / ("source" + suffix), case)
    output = tmp_path / ("output" + suffix)
    given, result = _export(source, output, _upper_keeping_codes if coded else _plain_upper)
    # The deck's layouts and masters have units of their own.
    given = {unit_id: text for unit_id, text in given.items() if unit_id.startswith(("docx:body:", "pptx:slide/1:"))}
    first = min(given)
    assert len(given) == 2 and PLAIN.upper() in given.values()
    warned = [w.unit_id for w in result.warnings if w.code == "office.objects_after_text"]
    before = _skeleton(_first_paragraph(source), case.probes)
    after = _skeleton(_first_paragraph(output), case.probes)
    if coded or case.kind == CHARACTER:
        assert warned == []
        assert after == before
    else:
        assert warned == [first]
        # All the text first, then the elements in source order with what
        # they hold that is no text of the unit.
        text = TOKEN.sub("", given[first]).casefold()
        assert after[0] == text
        assert [item for item in after[1:] if item.startswith("<")] == [i for i in before if i.startswith("<")]
    reread = {unit_id: text for unit_id, text in _unit_texts(output).items() if unit_id in given}
    assert reread == {unit_id: TOKEN.sub("", text) for unit_id, text in given.items()}
    # The copy opens in its own library.
    if suffix == ".docx":
        assert docx.Document(str(output)).paragraphs
    else:
        assert pptx.Presentation(str(output)).slides


def test_a_caption_keeps_its_number_inside_its_bookmark(tmp_path, road):
    """Marks that meet at one place are written in the order read: a
    cross-reference to the caption still shows its number."""
    caption = (
        '<w:bookmarkStart w:id="1" w:name="_Ref1"/>' + _t("Table ")
        + '<w:fldSimple w:instr=" SEQ Table ">' + _t("1") + '</w:fldSimple><w:bookmarkEnd w:id="1"/>'
        + _t(": Results")
    )
    source = build_docx(tmp_path / "caption.docx", Case(caption, ()))
    # An exchange file shows the number inside the bookmark too.
    exchange = tmp_path / "caption.xlf"
    export_xliff(import_docx(source, "en", "de", progress=False), exchange)
    assert '<bx id="b2" rid="2"/>Table <x id="x3"/><ex id="e2" rid="2"/>: Results' in exchange.read_text("utf-8")
    for name, translate in (("codes", _upper_keeping_codes), ("plain", _plain_upper)):
        output = tmp_path / (name + ".docx")
        _export(source, output, translate)
        paragraph = _first_paragraph(output)
        order = [etree.QName(e).localname for e in paragraph.iter(f"{{{W}}}fldSimple", f"{{{W}}}bookmarkEnd")]
        assert order == ["fldSimple", "bookmarkEnd"], name


def _with_folders(path: Path) -> Path:
    """The package as some tools write it: a folder entry before the parts
    of each folder."""
    with zipfile.ZipFile(path) as source:
        members = [(info, source.read(info)) for info in source.infolist()]
    folders: list[str] = []
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as target:
        for info, data in members:
            folder = info.filename.rpartition("/")[0]
            if folder and folder + "/" not in folders:
                folders.append(folder + "/")
                target.mkdir(folder)
            target.writestr(info, data)
    return path


@pytest.mark.parametrize("suffix", [".docx", ".pptx"])
def test_folder_entries_are_passed_by_and_kept(tmp_path, road, suffix):
    case = Case("<w:tab/>" if suffix == ".docx" else "<a:br/>", (), CHARACTER)
    source = _with_folders((build_docx if suffix == ".docx" else build_pptx)(tmp_path / ("s" + suffix), case))
    names = zipfile.ZipFile(source).namelist()
    assert "_rels/" in names
    same = tmp_path / ("same" + suffix)
    _export(source, same, lambda text: text)
    with zipfile.ZipFile(source) as a, zipfile.ZipFile(same) as b:
        assert b.namelist() == names
        assert all(a.read(name) == b.read(name) for name in names)
    upper = tmp_path / ("upper" + suffix)
    given, _ = _export(source, upper, _upper_keeping_codes)
    assert zipfile.ZipFile(upper).namelist() == names
    assert set(_unit_texts(upper).values()) == {TOKEN.sub("", text) for text in given.values()}


@pytest.mark.parametrize(
    "name, cause",
    [
        ("../evil.xml", "Unsafe Office ZIP entry name"),
        ("C:/evil.xml", "Unsafe Office ZIP entry name"),
        ("/evil.xml", "Unsafe Office ZIP entry name"),
        ("word", "Duplicate Office ZIP entry"),
    ],
    ids=["escapes", "drive", "absolute", "collides-with-folder"],
)
def test_entry_names_that_escape_or_collide_are_refused(tmp_path, road, name, cause):
    source = _with_folders(build_docx(tmp_path / "s.docx", DOCX_CASES["tab"]))
    with zipfile.ZipFile(source, "a") as package:
        package.writestr(zipfile.ZipInfo(name), b"x")
    expected: Any = process.OfficeWorkerError if road == "worker" else OfficePackageError
    with pytest.raises(expected, match=re.escape(cause)):
        import_docx(source, "en", "de", progress=False)


@pytest.mark.parametrize("coded", [True, False], ids=["codes", "plain"])
@pytest.mark.parametrize("name, suffix, case", CASES, ids=[f"{s[1:]}-{n}" for n, s, _ in CASES])
def test_both_roads_write_the_same_members(tmp_path, monkeypatch, name, suffix, case, coded):
    source = (build_docx if suffix == ".docx" else build_pptx)(tmp_path / ("source" + suffix), case)
    written = {}
    for road_name in ("worker", "python"):
        if road_name == "python":
            monkeypatch.setenv("VARNO_OFFICE_BACKEND", "python")
        else:
            monkeypatch.delenv("VARNO_OFFICE_BACKEND", raising=False)
        output = tmp_path / (road_name + suffix)
        _, result = _export(source, output, _upper_keeping_codes if coded else _plain_upper)
        with zipfile.ZipFile(output) as package:
            written[road_name] = ({info.filename: package.read(info) for info in package.infolist()},
                                  sorted((w.code, w.unit_id) for w in result.warnings))
    assert written["worker"] == written["python"]


def test_a_text_box_fallback_takes_its_choice_translation(tmp_path, road):
    box = f"<w:txbxContent><w:p>{_t('Datum plane')}</w:p></w:txbxContent>"
    anchor = (
        '<w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><wps:wsp><wps:txbx>' + box
        + "</wps:txbx></wps:wsp></w:drawing></mc:Choice><mc:Fallback><w:pict><v:shape><v:textbox>" + box
        + "</v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r>"
    )
    source = build_docx(tmp_path / "box.docx", Case(anchor, ()))
    output = tmp_path / "out.docx"
    given, _ = _export(source, output, _upper_keeping_codes)
    assert "DATUM PLANE" in given.values()
    with zipfile.ZipFile(output) as package:
        root = etree.fromstring(package.read("word/document.xml"))
    boxes = ["".join(t.text or "" for t in p.iter(f"{{{W}}}t")) for p in root.iter(f"{{{W}}}txbxContent")]
    assert boxes == ["DATUM PLANE", "DATUM PLANE"]


def _bookmark(number: int, name: str) -> tuple[str, str]:
    return f'<w:bookmarkStart w:id="{number}" w:name="{name}"/>', f'<w:bookmarkEnd w:id="{number}"/>'


_A_START, _A_END = _bookmark(41, "outer")
_B_START, _B_END = _bookmark(42, "inner")
_PICTURE = f"<w:r>{_DRAWING}</w:r>"
_SEQ = '<w:fldSimple w:instr=" SEQ Table ">' + _t("1") + "</w:fldSimple>"
_NOTE_END, _NOTE_REFERENCE = '<w:commentRangeEnd w:id="43"/>', '<w:r><w:commentReference w:id="43"/></w:r>'

# Spots where several marks meet, each after "alpha before " in a paragraph
# with a bold "omega" (a formatting code, numbered before the marks): the
# unit lists the codes at a spot in the order the paragraph holds them.
MEETING = {
    "range-end-then-field": (
        _A_START + _t("Table ") + _SEQ + _A_END,
        "{b2}Table {x3}{e2} after {b1}omega{e1}.",
    ),
    "range-start-then-drawing": (_A_START + _PICTURE + _t("shown") + _A_END, "{b2}{x3}shown{e2} after {b1}omega{e1}."),
    "drawing-then-range-start": (_PICTURE + _A_START + _t("shown") + _A_END, "{x2}{b3}shown{e3} after {b1}omega{e1}."),
    "comment-end-then-reference": (
        '<w:commentRangeStart w:id="43"/>' + _t("noted") + _NOTE_END + _NOTE_REFERENCE,
        "{b2}noted{e2}{x3} after {b1}omega{e1}.",
    ),
    "reference-then-comment-end": (
        '<w:commentRangeStart w:id="43"/>' + _t("noted") + _NOTE_REFERENCE + _NOTE_END,
        "{b2}noted{x3}{e2} after {b1}omega{e1}.",
    ),
    "nested-bookmarks": (
        _A_START + _B_START + _t("inner") + _B_END + _A_END,
        "{b2}{b3}inner{e3}{e2} after {b1}omega{e1}.",
    ),
    # Ends read crossed still nest as codes (the copy keeps them as read).
    "crossed-bookmark-ends": (
        _A_START + _B_START + _t("inner") + _A_END + _B_END,
        "{b2}{b3}inner{e3}{e2} after {b1}omega{e1}.",
    ),
    "drawing-between-bold-and-range-end": (
        _A_START + "<w:r><w:rPr><w:b/></w:rPr><w:t>bold</w:t></w:r>" + _PICTURE + _A_END,
        "{b3}{b1}bold{e1}{x4}{e3} after {b2}omega{e2}.",
    ),
}


def _codes_as_read(unit: Any) -> str:
    """The unit's text with its codes by name, as exports carry them."""
    if unit.tags is None:
        return unit.source
    return "".join(
        part.value if hasattr(part, "value") else "{" + part.ref + "}" for part in unit.tags.source_parts
    )


def _upper_outside_names(text: str) -> str:
    return "".join(piece if re.fullmatch(r"\{[bex]\d+\}", piece) else piece.upper()
                   for piece in re.split(r"(\{[bex]\d+\})", text))


_MEETING_PROBES = ("bookmarkStart", "bookmarkEnd", "fldSimple", "drawing", "commentRangeStart", "commentRangeEnd",
                   "commentReference")


@pytest.mark.parametrize("xml, expected", MEETING.values(), ids=list(MEETING))
def test_codes_that_meet_at_one_spot_keep_the_order_read(tmp_path, monkeypatch, xml, expected):
    source = build_docx(tmp_path / "source.docx", Case(xml, ()))
    seen = {}
    for road_name in ("worker", "python"):
        if road_name == "python":
            monkeypatch.setenv("VARNO_OFFICE_BACKEND", "python")
        else:
            monkeypatch.delenv("VARNO_OFFICE_BACKEND", raising=False)
        document = import_docx(source, "en", "de", progress=False)
        units = {unit_id: _codes_as_read(unit) for unit_id, unit in document.data.items()}
        assert units == {"docx:body:p/0": BEFORE + expected, "docx:body:p/1": PLAIN}, road_name
        output = tmp_path / (road_name + ".docx")
        _, result = _export(source, output, _upper_keeping_codes)
        assert list(result.warnings) == []
        # The upper-cased copy holds the marks as read, and its unit lists
        # the codes as the source's did.
        assert _skeleton(_first_paragraph(output), _MEETING_PROBES) == _skeleton(
            _first_paragraph(source), _MEETING_PROBES
        )
        reread = import_docx(output, "en", "de", progress=False)
        assert _codes_as_read(reread.data["docx:body:p/0"]) == _upper_outside_names(BEFORE + expected)
        with zipfile.ZipFile(output) as package:
            seen[road_name] = units, {info.filename: package.read(info) for info in package.infolist()}
    assert seen["worker"] == seen["python"]


# ------------------------------------------------- edits of what Word writes
#
# Elements Word writes in every kind of document (a contents line, tracked
# formatting, proofing marks, pictures in links, text boxes), each read,
# edited four ways and written back on both roads: upper-cased and
# shortened with their codes, each element stands where it stood, inside
# the same link or container, and every character keeps the run properties
# it had; without codes or emptied, nothing is lost, and wherever an element
# leaves its place the unit that moved it is named in a warning. Every unit,
# the alternative texts too, keeps its id.


def _picture(description: str) -> str:
    return "<w:r>" + _DRAWING.replace('name="Picture"', f'name="Picture" descr="{description}"') + "</w:r>"


def _text_box(choice: str, fallback: str) -> str:
    return (
        '<w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><wps:wsp><wps:txbx><w:txbxContent>'
        f"<w:p>{choice}</w:p></w:txbxContent></wps:txbx></wps:wsp></w:drawing></mc:Choice><mc:Fallback><w:pict>"
        f"<v:shape><v:textbox><w:txbxContent><w:p>{fallback}</w:p></w:txbxContent></v:textbox></v:shape></w:pict>"
        "</mc:Fallback></mc:AlternateContent></w:r>"
    )


_HIDDEN = "<w:rPr><w:webHidden/></w:rPr>"
# What Word writes for each entry of a contents table: the link holds the
# heading's words, a tab in a run of its own and the page number's field.
_CONTENTS_LINE = (
    '<w:hyperlink w:anchor="_Toc1" w:history="1">' + _t("Short instructions")
    + f"<w:r>{_HIDDEN}<w:tab/></w:r>" + _FIELD.replace("<w:r>", "<w:r>" + _HIDDEN).format("PAGEREF _Toc1 \\h", "3")
    + "</w:hyperlink>"
)


class Edited(NamedTuple):
    xml: str  # the paragraph's content
    framed: bool = True  # between "alpha before " and " after " and a bold "omega"
    always_warned: bool = False  # no place in the copy can hold it as read


EDITED = {
    "contents-line": Edited(_CONTENTS_LINE, framed=False),
    "contents-line-in-text": Edited(_CONTENTS_LINE),
    "tracked-formatting": Edited(
        '<w:r><w:rPr><w:b/><w:rPrChange w:id="31" w:author="A"><w:rPr/></w:rPrChange></w:rPr>'
        '<w:t xml:space="preserve">made bold </w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>already bold</w:t></w:r>'
    ),
    "language": Edited('<w:r><w:rPr><w:lang w:val="fr-FR"/></w:rPr><w:t>en français</w:t></w:r>'),
    "no-proofing": Edited('<w:r><w:rPr><w:noProof/></w:rPr><w:t>Varno</w:t></w:r>'),
    "picture-in-link": Edited(
        '<w:hyperlink w:anchor="x">' + _picture("Green face") + _t(" that") + "</w:hyperlink>"
    ),
    "spelling-beside-picture": Edited(
        _picture("A red heart") + '<w:proofErr w:type="spellStart"/>' + _t("Lorem")
        + '<w:proofErr w:type="spellEnd"/>' + _t(" ipsum dolor."),
        framed=False,
    ),
    "link-only": Edited('<w:hyperlink w:anchor="x">' + _t("Only a link") + "</w:hyperlink>", framed=False),
    # Line breaks in runs of their own, at the start and inside a content
    # control, and a soft hyphen between spell-check ranges.
    "line-break-first": Edited("<w:r><w:br/></w:r>" + _t("Opens on a new line."), framed=False),
    "break-in-control": Edited(
        '<w:sdt><w:sdtPr><w:id w:val="32"/></w:sdtPr><w:sdtContent>' + _t("with a new")
        + "<w:r><w:br/></w:r>" + _t("line") + "</w:sdtContent></w:sdt>"
    ),
    "hyphen-between-spellings": Edited(
        '<w:proofErr w:type="spellStart"/>' + _t("Lorem") + '<w:proofErr w:type="spellEnd"/>'
        + "<w:r><w:softHyphen/><w:t>ipsum</w:t></w:r>"
    ),
    # The fallback copy has a smart tag its choice does not: a copy of the
    # choice's translation cannot say which words it held.
    "fallback-smart-tag": Edited(
        _text_box(_t("Visit Paris today"),
                  _t("Visit ") + '<w:smartTag w:element="City">' + _t("Paris") + "</w:smartTag>" + _t(" today")),
        always_warned=True,
    ),
}  # fmt: skip


def build_edited(path: Path, case: Edited) -> Path:
    docx.Document().save(str(path))
    content = _t(BEFORE) + case.xml + _t(AFTER) + f"<w:r><w:rPr><w:b/></w:rPr><w:t>{BOLD}</w:t></w:r>" + _t(".")
    body = f"<w:p>{content if case.framed else case.xml}</w:p><w:p>{_t(PLAIN)}</w:p><w:sectPr/>"
    _with_member(path, "word/document.xml", f"<w:document {DECLARED}><w:body>{body}</w:body></w:document>".encode())
    return path


_KEPT_CHARACTERS = re.compile("([\t\n\u00ad\u2011])")


def _shortened(text: str) -> str:
    """Each stretch of words between codes, tabs, breaks and hyphens cut to
    half, upper-cased."""
    return "".join(
        piece if TOKEN.fullmatch(piece) or _KEPT_CHARACTERS.fullmatch(piece) else piece.upper()[: (len(piece) + 1) // 2]
        for piece in re.split(TOKEN.pattern + "|" + _KEPT_CHARACTERS.pattern, text)
        if piece
    )


def _emptied(text: str) -> str:
    return "".join(TOKEN.findall(text))


EDITS = {"upper": _upper_keeping_codes, "shortened": _shortened, "plain": _plain_upper, "emptied": _emptied}
# What holds runs; each element inside one is read with it.
_HOLDER_NAMES = {"hyperlink", "ins", "smartTag", "customXml", "sdt", "sdtContent", "moveTo"}


def _layout(paragraph: Any) -> list[tuple[str, str, tuple[str, ...], str]]:
    """The paragraph in document order: each text (folded to one case, with
    the run properties of its run) and each other element (a tab with its
    run's properties), with the links and containers it stands in; texts
    side by side in one place and formatting joined, empty ones left out."""
    items: list[tuple[str, str, tuple[str, ...], str]] = []

    def properties(run: Any) -> str:
        found = run.find(f"{{{W}}}rPr") if etree.QName(run).localname == "r" else None
        return "" if found is None else etree.tostring(found).decode()

    def walk(node: Any, chain: tuple[str, ...]) -> None:
        for child in node:
            if not isinstance(child.tag, str):
                continue
            local = etree.QName(child).localname
            if local.endswith("Pr"):
                continue
            if local == "t":
                value = (child.text or "").casefold()
                key = properties(child.getparent())
                if items and items[-1][0] == "text" and items[-1][2:] == (chain, key):
                    items[-1] = ("text", items[-1][1] + value, chain, key)
                elif value:
                    items.append(("text", value, chain, key))
            elif local == "r":
                walk(child, chain)
            elif local in _HOLDER_NAMES:
                items.append((local, "", chain, ""))
                walk(child, chain + (local,))
            else:
                items.append((local, child.get(f"{{{W}}}type", ""), chain, properties(child.getparent())))

    walk(paragraph, ())
    return items


def _shape(items: list[tuple[str, str, tuple[str, ...], str]]) -> list[tuple[str, str, tuple[str, ...], str]]:
    """The layout with every text standing for any text."""
    return [(kind, "T" if kind == "text" else value, chain, key) for kind, value, chain, key in items]


def _layouts(path: Path) -> list[list[tuple[str, str, tuple[str, ...], str]]]:
    with zipfile.ZipFile(path) as package:
        root = etree.fromstring(package.read("word/document.xml"))
    return [_layout(paragraph) for paragraph in root.iter(f"{{{W}}}p")]


# Characters of the unit's text, which a translation may drop.
_CHARACTERS = {"text", "tab", "br", "cr", "softHyphen", "noBreakHyphen"}
# Spell-check marks cover the words of their range, however the translation
# cuts them into runs; they keep their place among the paragraph's objects.
_HINT_NAMES = {"proofErr", "lastRenderedPageBreak"}


def _objects(path: Path) -> list[str]:
    """Every element but the text's characters and what carries them, by
    name, in document order."""
    return [kind for paragraph in _layouts(path) for kind, _, _, _ in paragraph if kind not in _CHARACTERS]


def _without_hint_places(layout: list[tuple[str, str, tuple[str, ...], str]]) -> list[Any]:
    """The layout with its text as laid between the objects (hints left
    out), and the objects and hints in their order (the text's characters
    left out)."""
    texts = [item for item in layout if item[0] not in _HINT_NAMES]
    joined: list[Any] = []
    for item in texts:
        if joined and item[0] == "text" == joined[-1][0] and item[2:] == joined[-1][2:]:
            joined[-1] = ("text", joined[-1][1] + item[1], item[2], item[3])
        else:
            joined.append(item)
    return [joined, [item for item in layout if item[0] not in _CHARACTERS]]


@pytest.mark.parametrize("edit", list(EDITS))
@pytest.mark.parametrize("name", list(EDITED))
def test_edited_elements_keep_their_places_or_are_named(tmp_path, road, name, edit):
    case = EDITED[name]
    source = build_edited(tmp_path / "source.docx", case)
    output = tmp_path / "output.docx"
    given, result = _export(source, output, EDITS[edit])
    assert docx.Document(str(output)).paragraphs
    warned = {w.unit_id for w in result.warnings}
    assert {w.code for w in result.warnings} <= {"office.objects_after_text"}
    # Every unit, alternative texts too, reads back under its own id; a
    # picture moved after the text with a warning is counted at its new place.
    reread = _unit_texts(output)
    expected = {unit_id: TOKEN.sub("", text) for unit_id, text in given.items() if TOKEN.sub("", text).strip()}
    if warned:
        assert sorted(reread.values()) == sorted(expected.values())
        assert {k for k in reread if ":p/" in k} == {k for k in expected if ":p/" in k}
    else:
        assert reread == expected
    before, after = _layouts(source), _layouts(output)
    if edit == "upper" and not case.always_warned:
        # Each element between the same words, every character with the
        # run properties it had, every run and hint as it stood.
        assert warned == set()
        assert after == before
    elif edit == "shortened" and not case.always_warned:
        assert warned == set()
        shaped = [[_shape(_without_hint_places(p)[0]), _without_hint_places(p)[1]] for p in after]
        assert shaped == [[_shape(_without_hint_places(p)[0]), _without_hint_places(p)[1]] for p in before]
    else:
        # Nothing is lost; what moved is named.
        assert sorted(_objects(output)) == sorted(_objects(source))
        # Spell-check marks cover whatever words a translation without
        # codes puts around them.
        moved = [index for index, (a, b) in enumerate(zip(before, after))
                 if [x for x in a if x[0] not in _CHARACTERS | _HINT_NAMES]
                 != [x for x in b if x[0] not in _CHARACTERS | _HINT_NAMES]]
        assert not moved or warned, (moved, after)
    if case.always_warned:
        assert "docx:body:p/1" in warned


@pytest.mark.parametrize("edit", list(EDITS))
@pytest.mark.parametrize("name", list(EDITED))
def test_both_roads_write_the_same_edited_members(tmp_path, monkeypatch, name, edit):
    source = build_edited(tmp_path / "source.docx", EDITED[name])
    written = {}
    for road_name in ("worker", "python"):
        if road_name == "python":
            monkeypatch.setenv("VARNO_OFFICE_BACKEND", "python")
        else:
            monkeypatch.delenv("VARNO_OFFICE_BACKEND", raising=False)
        output = tmp_path / (road_name + ".docx")
        _, result = _export(source, output, EDITS[edit])
        written[road_name] = (_members(output), sorted((w.code, w.unit_id, w.message) for w in result.warnings))
    assert written["worker"] == written["python"]


def _members(path: Path) -> dict[str, bytes]:
    with zipfile.ZipFile(path) as package:
        return {info.filename: package.read(info) for info in package.infolist()}


@pytest.mark.parametrize(
    "name, expected",
    [
        # The tab and the page number stand inside the link.
        ("contents-line", "{VARNO_P1}Short instructions{VARNO_P2}{VARNO_P3}\t{VARNO_P4}{VARNO_P5}"),
        # Runs that differ in a tracked change, a language or a proofing
        # mark are different runs.
        ("tracked-formatting",
         "alpha before {VARNO_P1}made bold {VARNO_P2}{VARNO_P3}already bold{VARNO_P4}"
         " after {VARNO_P5}omega{VARNO_P6}."),
        ("language", "alpha before {VARNO_P1}en français{VARNO_P2} after {VARNO_P3}omega{VARNO_P4}."),
        ("no-proofing", "alpha before {VARNO_P1}Varno{VARNO_P2} after {VARNO_P3}omega{VARNO_P4}."),
        ("spelling-beside-picture", "{VARNO_P1}Lorem ipsum dolor."),
    ],
)  # fmt: skip
def test_edited_elements_read_as_codes(tmp_path, road, name, expected):
    source = build_edited(tmp_path / "source.docx", EDITED[name])
    document = import_docx(source, "en", "de", progress=False)
    assert document.data["docx:body:p/0"].source == expected
