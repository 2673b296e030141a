"""IDML inline objects regenerate where they stand: a footnote, a table, an
anchored frame, a note, a text variable or a hyperlink inside a paragraph is
a code at its place, the paragraphs it holds are units of their own, the
text after the footnote number is read, and a range that holds only a line
break writes no second one.

Every package is regenerated with its translations upper-cased (codes
kept) and then without codes, on both story roads (the story's own bytes,
and the serializer for a story whose bytes cannot be matched); the package
must stay a valid IDML package whose stories lxml reads, every element must
keep its place, and a second read must give the same units with their codes
where the objects stand."""

import logging
import re
import zipfile

import pytest
from lxml import etree

from varno.data.structure import BaseStructure
from varno.exporters.idml import export_idml
from varno.parsers.idml import IdmlExtractor

from .idml_roads import through_xliff

NS = "http://ns.adobe.com/AdobeInDesign/idms/1.0/"
PLAIN = "CharacterStyle/$ID/[No character style]"
TOKEN = re.compile(r"\{VARNO_P\d+\}")
MIMETYPE = "application/vnd.adobe.indesign-idml-package"


def run(body, style=PLAIN, extra=""):
    return f'\t\t\t<CharacterStyleRange AppliedCharacterStyle="{style}"{extra}>\n\t\t\t\t{body}\n\t\t\t</CharacterStyleRange>\n'


def paragraph(*runs):
    return '\t\t<ParagraphStyleRange AppliedParagraphStyle="ParagraphStyle/$ID/NormalParagraphStyle">\n' + "".join(runs) + "\t\t</ParagraphStyleRange>\n"


def story(self_id, *paragraphs):
    return (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            f'<idPkg:Story xmlns:idPkg="{NS}" DOMVersion="8.0">\n\t<Story Self="{self_id}" AppliedTOCStyle="n">\n'
            + "".join(paragraphs) + "\t</Story>\n</idPkg:Story>\n")  # fmt: skip


def footnote(text):
    # The footnote's first paragraph opens with the footnote number.
    return f'<Footnote>\n{paragraph(run(f"<Content><?ACE 4?>{chr(9)}{text}</Content>"))}\t\t\t\t</Footnote>'


def table(*cells):
    return ('<Table Self="ut1" HeaderRowCount="0" BodyRowCount="1" ColumnCount="' + str(len(cells)) + '">\n'
            '\t\t\t\t\t<Row Self="ut1Row0" Name="0" SingleRowHeight="12"/>\n'
            + "".join(f'\t\t\t\t\t<Column Self="ut1Column{n}" Name="{n}" SingleColumnWidth="100"/>\n' for n in range(len(cells)))
            + "".join(f'\t\t\t\t\t<Cell Self="ut1i{n}" Name="{n}:0" RowSpan="1" ColumnSpan="1">\n{paragraph(run(f"<Content>{text}</Content>"))}'
                      "\t\t\t\t\t</Cell>\n" for n, text in enumerate(cells))
            + "\t\t\t\t</Table>")  # fmt: skip


FRAME = ('<TextFrame Self="u20" ParentStory="u21" PreviousTextFrame="n" NextTextFrame="n" ContentType="TextType">\n'
         '\t\t\t\t\t<Properties><PathGeometry><GeometryPathType PathOpen="false"/></PathGeometry></Properties>\n'
         '\t\t\t\t\t<AnchoredObjectSetting AnchoredPosition="InlinePosition"/>\n\t\t\t\t</TextFrame>')  # fmt: skip
NOTE = f'<Note Self="un1" UserName="Editor">\n{paragraph(run("<Content>Is this right?</Content>"))}\t\t\t\t</Note>'
VARIABLE = '<TextVariableInstance Self="utv1" Name="Chapter Number" ResultText="3" AssociatedTextVariable="dTextVariablenChapter Number"/>'
LINK = '<HyperlinkTextSource Self="uh1" Name="Hyperlink 1" Hidden="false">\n\t\t\t\t\t<Content>our site</Content>\n\t\t\t\t</HyperlinkTextSource>'
PLAIN_PARAGRAPH = paragraph(run("<Content>Plain paragraph.</Content>"))
BOLD = ' FontStyle="Bold" PointSize="8.5"'

# (paragraph, extra stories, the units read, in order, with their codes as tokens)
CASES = {
    "footnote in a range of its own": (
        paragraph(run("<Content>Text1.</Content>"), run(footnote("Note one."), extra=' Position="Superscript"'),
                  run("<Content> Text2.</Content>")),
        {}, ["{VARNO_P1}Note one.", "Text1.{VARNO_P1} Text2."],
    ),
    "footnote inside a range": (
        paragraph(run("<Content>See</Content>" + footnote("Source.") + "<Content> here.</Content>")),
        {}, ["{VARNO_P1}Source.", "See{VARNO_P1} here."],
    ),
    "footnote in a styled range": (
        paragraph(run("<Content>A </Content>"), run("<Content>bold</Content>" + footnote("Why."), "CharacterStyle/Bold"),
                  run("<Content> word.</Content>")),
        {}, ["{VARNO_P1}Why.", "A {VARNO_P1}bold{VARNO_P2}{VARNO_P3} word."],
    ),
    "table": (
        paragraph(run("<Content>Before </Content>" + table("Cell one", "Cell two") + "<Content> after.</Content>")),
        {}, ["Cell one", "Cell two", "Before {VARNO_P1} after."],
    ),
    "anchored text frame": (
        paragraph(run("<Content>Logo </Content>" + FRAME + "<Content> here.</Content>")),
        {"Stories/Story_u21.xml": story("u21", paragraph(run("<Content>Framed caption</Content>")))},
        ["Logo {VARNO_P1} here."],
    ),
    "note": (
        paragraph(run("<Content>Check</Content>" + NOTE + "<Content> this.</Content>")),
        {}, ["Is this right?", "Check{VARNO_P1} this."],
    ),
    "text variable": (
        paragraph(run("<Content>Chapter </Content>" + VARIABLE + "<Content>: Scope</Content>")),
        {}, ["Chapter {VARNO_P1}: Scope"],
    ),
    "hyperlink around its text": (
        paragraph(run("<Content>Visit </Content>" + LINK + "<Content> today.</Content>")),
        {}, ["Visit {VARNO_P1}our site{VARNO_P2} today."],
    ),
    "instruction inside the text": (
        paragraph(run("<Content>Name<?ACE 7?>Value</Content>")),
        {}, ["Name{VARNO_P1}Value"],
    ),
    # A bold range holding only an instruction has no pair of its own: the
    # bold text goes to the bold range that holds it.
    "range of an instruction alone": (
        paragraph(run("<Content><?ACE 7?></Content>", extra=BOLD), run("<Content>WARNING! </Content>", extra=BOLD),
                  run("<Content>Storage &amp; Disuse</Content>"), run("<Content>, later</Content>", extra=BOLD)),
        {}, ["{VARNO_P1}{VARNO_P2}WARNING! {VARNO_P3}Storage & Disuse{VARNO_P4}, later{VARNO_P5}"],
    ),
    "range of a line break alone": (
        paragraph(run("<Content>1st.</Content>"), run("<Br />", extra=' ParagraphBreakType="NextColumn"'),
                  run("<Content>2nd.</Content>")),
        {}, ["1st.{VARNO_P1}\n{VARNO_P2}2nd."],
    ),
}  # fmt: skip

# What a paragraph keeps of its source after a plain translation: the text
# of an object that holds text.
PLAIN_KEPT = {"hyperlink around its text": "{VARNO_P1}our site{VARNO_P2}"}

# A comment that spells a `Content` start tag keeps the story's bytes from
# being matched with its elements: the story is then written by the serializer.
SERIALIZED = "\t<!-- <Content> -->\n</idPkg:Story>"


def package(path, paragraph_text, extra, road):
    main = story("u1", PLAIN_PARAGRAPH, paragraph_text, PLAIN_PARAGRAPH)
    if road == "serialized":
        main = main.replace("</idPkg:Story>", SERIALIZED)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr(zipfile.ZipInfo("mimetype"), MIMETYPE)
        archive.writestr("designmap.xml", f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Document xmlns:idPkg="{NS}" DOMVersion="8.0" Self="d"/>\n')
        archive.writestr("Resources/Styles.xml", f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<idPkg:Styles xmlns:idPkg="{NS}" DOMVersion="8.0"/>\n')
        archive.writestr("Stories/Story_u1.xml", main)
        for name, text in extra.items():
            archive.writestr(name, text)
    return path


def stories(path):
    """The stories of a package judged as an IDML package: a valid ZIP
    whose first member is its stored mimetype, every story read by lxml."""
    with zipfile.ZipFile(path) as archive:
        assert archive.testzip() is None
        first = archive.infolist()[0]
        assert (first.filename, first.compress_type) == ("mimetype", zipfile.ZIP_STORED)
        assert archive.read(first) == MIMETYPE.encode()
        found = {info.filename: archive.read(info) for info in archive.infolist() if info.filename.startswith("Stories/")}
    for data in found.values():
        etree.fromstring(data, etree.XMLParser(resolve_entities=False))
    return found


def skeleton(data):
    """Every node of a story but the texts of `Content` elements: elements
    with their attributes, text and tail, instructions and comments where
    they stand."""
    root = etree.fromstring(data, etree.XMLParser(resolve_entities=False))
    found = []
    for node in root.iter():
        parent = node.getparent()
        if parent is not None and isinstance(parent.tag, str) and parent.tag == "Content":
            found.append(str(node))
        elif node.tag == "Content":
            found.append((node.tag, dict(node.attrib)))
        else:
            found.append((str(node.tag), dict(node.attrib) if isinstance(node.tag, str) else None, node.text, node.tail))
    return found


def outside_texts(data):
    """A story's bytes without the texts of its `Content` elements."""
    return re.sub(rb"(<Content>|\?>)[^<]*", rb"\1", data)


def read(path):
    return dict(IdmlExtractor(str(path)).extract())


def regenerate(source, output, translate):
    units = read(source)
    for unit in units.values():
        unit.target = translate(unit.source)
    export_idml(BaseStructure(data=units, source_locale="en", target_locale="de"), output, source)
    return units


def plain_upper(text):
    return TOKEN.sub("", text).upper()


@pytest.mark.parametrize("road", ["spliced", "serialized"])
@pytest.mark.parametrize("case", list(CASES))
def test_inline_objects_regenerate_where_they_stand(tmp_path, case, road, caplog):
    paragraph_text, extra, expected = CASES[case]
    source = package(tmp_path / "in.idml", paragraph_text, extra, road)
    units = regenerate(source, tmp_path / "coded.idml", str.upper)
    # The object's own paragraphs first, as their end tags close first.
    assert [unit.source for key, unit in units.items() if key.startswith("Story_u1:")] == (
        ["Plain paragraph."] + expected + ["Plain paragraph."]
    )
    old, coded = stories(source), stories(tmp_path / "coded.idml")
    for name in old:
        assert skeleton(coded[name]) == skeleton(old[name]), name
        if road == "spliced":
            assert outside_texts(coded[name]) == outside_texts(old[name]), name
    # Read again: the same units, each code where its object stands.
    assert {key: unit.source for key, unit in read(tmp_path / "coded.idml").items()} == {
        key: unit.target for key, unit in units.items()
    }

    # Without codes the text cannot say where an object goes: the objects
    # stay, one that holds text keeps its own after the translation, the
    # unit is named in a warning, and no text is lost.
    with caplog.at_level(logging.WARNING, logger="varno"):
        units = regenerate(source, tmp_path / "plain.idml", plain_upper)
    plain = stories(tmp_path / "plain.idml")
    for name in old:
        assert skeleton(plain[name]) == skeleton(old[name]), name
    kept = TOKEN.sub("", PLAIN_KEPT.get(case, ""))
    assert {key: TOKEN.sub("", unit.source) for key, unit in read(tmp_path / "plain.idml").items()} == {
        key: unit.target + kept if unit.source == expected[-1] else unit.target for key, unit in units.items()
    }
    coded_key = next(key for key, unit in units.items() if unit.source == expected[-1])
    assert any(repr(coded_key) in message and "no inline codes" in message for message in caplog.messages)


@pytest.mark.parametrize("case", list(CASES))
def test_codes_back_from_xliff_reach_their_objects(tmp_path, case):
    paragraph_text, extra, expected = CASES[case]
    source = package(tmp_path / "in.idml", paragraph_text, extra, "spliced")
    output = through_xliff(source, tmp_path)
    reread = [unit.source for key, unit in read(output).items() if key.startswith("Story_u1:")]
    assert reread == [text.upper() for text in ["Plain paragraph."] + expected + ["Plain paragraph."]]
    assert skeleton(stories(output)["Stories/Story_u1.xml"]) == skeleton(stories(source)["Stories/Story_u1.xml"])


@pytest.mark.parametrize(
    ("case", "translation", "reread"),
    [
        # The footnote reference moved to the start of the sentence: the
        # text goes after the footnote's range.
        ("footnote in a range of its own", "{VARNO_P1}TEXT ONE. TEXT TWO.", "{VARNO_P1}TEXT ONE. TEXT TWO."),
        ("footnote inside a range", "SEE HERE{VARNO_P1}.", "SEE HERE{VARNO_P1}."),
        ("text variable", "{VARNO_P1}CHAPTER: SCOPE", "{VARNO_P1}CHAPTER: SCOPE"),
        ("hyperlink around its text", "{VARNO_P1}OUR SITE{VARNO_P2} VISIT TODAY.", "{VARNO_P1}OUR SITE{VARNO_P2} VISIT TODAY."),
        # A code the text cannot follow without passing a range with text
        # of its own is passed over: the object cannot move.
        ("footnote in a styled range", "{VARNO_P2}A {VARNO_P1}BOLD{VARNO_P3} WORD.", "A {VARNO_P1}BOLD{VARNO_P2}{VARNO_P3} WORD."),
        ("footnote in a styled range", "A {VARNO_P1}BOLD{VARNO_P3} WORD{VARNO_P2}.", "A {VARNO_P1}BOLD{VARNO_P2}{VARNO_P3} WORD."),
        # A plain translation goes first; the link keeps its own text.
        ("hyperlink around its text", "Besuchen Sie heute unsere Seite", "Besuchen Sie heute unsere Seite{VARNO_P1}our site{VARNO_P2}"),
        # A line feed no line break can take is a space, never a character
        # of a `Content`.
        ("hyperlink around its text", "{VARNO_P1}OUR SITE{VARNO_P2}\nVISIT TODAY.", "{VARNO_P1}OUR SITE{VARNO_P2} VISIT TODAY."),
        ("range of an instruction alone", "{VARNO_P1}{VARNO_P2}ACHTUNG! {VARNO_P3}Lagerung{VARNO_P4}, sp\xe4ter{VARNO_P5}",
         "{VARNO_P1}{VARNO_P2}ACHTUNG! {VARNO_P3}Lagerung{VARNO_P4}, sp\xe4ter{VARNO_P5}"),
        # The break's pair reversed is left out: the line feed still takes
        # the break's range, and the text after it the range after that.
        ("range of a line break alone", "2ND.{VARNO_P2}\n{VARNO_P1}1ST.", "2ND.{VARNO_P1}\n{VARNO_P2}1ST."),
        ("range of a line break alone", "1ST. 2ND.\nMORE\n", "1ST. 2ND.{VARNO_P1}\n{VARNO_P2}MORE"),
    ],
)
def test_text_follows_a_moved_object_code(tmp_path, case, translation, reread):
    paragraph_text, extra, expected = CASES[case]
    source = package(tmp_path / "in.idml", paragraph_text, extra, "spliced")
    units = regenerate(source, tmp_path / "out.idml", lambda text: translation if text == expected[-1] else text)
    key = next(key for key, unit in units.items() if unit.source == expected[-1])
    assert read(tmp_path / "out.idml")[key].source == reread
    written = stories(tmp_path / "out.idml")["Stories/Story_u1.xml"]
    assert skeleton(written) == skeleton(stories(source)["Stories/Story_u1.xml"])
    assert not [text for text in etree.fromstring(written).xpath("//Content//text()") if "\n" in text]
