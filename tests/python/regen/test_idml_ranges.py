"""IDML character ranges regenerate as written: a range styled by its own
attributes keeps its words, a plain translation goes to the paragraph's
first plain range, line breaks at a paragraph's start keep their lines,
an entity reference goes with the text it stands in, also in the text
after an instruction inside a `Content`; line feeds in a row take the
line breaks they stood at, and one a `Content` holds stays in it.

Every story is regenerated twice, once with each translation upper-cased
(codes kept) and once with plain upper-cased text; the markup of the story
(elements, attributes, line breaks, text outside `Content`) must come back
as it was, and only the texts of `Content` elements may differ."""

import re
import zipfile

import pytest
from lxml import etree

from varno.data.structure import BaseStructure
from varno.exporters.idml import export_idml
from varno.parsers.idml import IdmlExtractor

from .byte_diff import assert_only_replaced
from .idml_roads import through_xliff

NS = "http://ns.adobe.com/AdobeInDesign/idms/1.0/"
PLAIN = "CharacterStyle/$ID/[No character style]"
TOKEN = re.compile(r"\{VARNO_P\d+\}")


def run(body, extra="", style=PLAIN):
    return f'\t\t\t<CharacterStyleRange AppliedCharacterStyle="{style}"{extra}>\n\t\t\t\t{body}\n\t\t\t</CharacterStyleRange>\n'


def paragraph(*runs):
    return '\t\t<ParagraphStyleRange AppliedParagraphStyle="ParagraphStyle/$ID/NormalParagraphStyle">\n' + "".join(runs) + "\t\t</ParagraphStyleRange>\n"


def story(*paragraphs, doctype=""):
    return (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n{doctype}'
            f'<idPkg:Story xmlns:idPkg="{NS}" DOMVersion="8.0">\n\t<Story Self="u1">\n'
            + "".join(paragraphs) + "\t</Story>\n</idPkg:Story>\n")  # fmt: skip


def package(path, story_text):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.adobe.indesign-idml-package")
        archive.writestr("designmap.xml", f'<?xml version="1.0" encoding="UTF-8"?>\n<Document xmlns:idPkg="{NS}"/>\n')
        archive.writestr("Stories/Story_u1.xml", story_text)
    return path


def regenerate(tmp_path, story_text, translate, name="out.idml"):
    source = package(tmp_path / "in.idml", story_text)
    units = dict(IdmlExtractor(str(source)).extract())
    for unit in units.values():
        unit.target = translate(unit.source)
    output = tmp_path / name
    export_idml(BaseStructure(data=units, source_locale="en", target_locale="de"), output, source)
    with zipfile.ZipFile(output) as archive:
        return units, archive.read("Stories/Story_u1.xml")


def upper(text):
    return text.upper()


def plain_upper(text):
    return TOKEN.sub("", text).upper()


def _nodes(data):
    """Every element of a story with what must not change: its attributes,
    and its text and tail unless it is a `Content` (whose text is
    translated; its entity references may go with it)."""
    root = etree.fromstring(data, etree.XMLParser(resolve_entities=False))
    found = []
    for node in root.find("Story").iterdescendants():
        if not isinstance(node.tag, str) or (node.getparent() is not None and node.getparent().tag == "Content"):
            continue
        text = None if node.tag == "Content" else node.text
        found.append((node.tag, dict(node.attrib), text, node.tail))
    return found


def contents(data):
    root = etree.fromstring(data, etree.XMLParser(resolve_entities=False))
    return [node.text or "" for node in root.iter("Content")]


BOLD_TAIL = story(
    paragraph(run("<Content>First para.</Content>\n\t\t\t\t<Br />\n\t\t\t\t<Br />\n\t\t\t\t<Content>Second para.</Content>"),
              run("<Content> Bold tail.</Content>", ' FontStyle="Bold"')),
    paragraph(run("<Content>Red</Content>", ' FillColor="Color/Red"'), run("<Content> and </Content>"),
              run("<Content>big</Content>", ' PointSize="18"'), run("<Content> words in </Content>"),
              run('<Properties>\n\t\t\t\t\t<AppliedFont type="string">Courier</AppliedFont>\n\t\t\t\t</Properties>\n'
                  "\t\t\t\t<Content>code</Content>"), run("<Content>.</Content>")),
)  # fmt: skip
LEADING_BREAK = story(
    paragraph(run("<Br />\n\t\t\t\t<Content>One</Content>\n\t\t\t\t<Br />\n\t\t\t\t<Content>Two</Content>")),
    paragraph(run("<Br />"), run("<Content>Title</Content>\n\t\t\t\t<Br />\n\t\t\t\t<Content>Subtitle</Content>")),
)  # fmt: skip
ENTITIES = story(
    paragraph(run("<Content>X-&n;</Content>")),
    paragraph(run("<Content>&n; &amp; &#x41;bc &n;!</Content>")),
    paragraph(run("<Content>Kept &m; after</Content>")),
    paragraph(run("<Content><?ACE 4?>&n; note</Content>")),
    doctype='<!DOCTYPE idPkg:Story [\n<!ENTITY n "Name">\n<!ENTITY m "<b>x</b>">\n]>\n',
)


@pytest.mark.parametrize(
    ("translate", "expected"),
    [
        (upper, ["FIRST PARA.", "SECOND PARA.", " BOLD TAIL.", "RED", " AND ", "BIG", " WORDS IN ", "CODE", "."]),
        # Without codes, the text goes to the first range in the base
        # formatting, over its lines; every other range is emptied.
        (plain_upper, ["FIRST PARA.", "SECOND PARA. BOLD TAIL.", "", "", "RED AND BIG WORDS IN CODE.", "", "", "", ""]),
    ],
    ids=["coded", "plain"],
)
def test_ranges_styled_by_their_own_attributes_keep_their_words(tmp_path, translate, expected):
    units, new = regenerate(tmp_path, BOLD_TAIL, translate)
    first, second = units.values()
    assert first.source == "First para.\n\nSecond para.{VARNO_P1} Bold tail.{VARNO_P2}"
    assert second.source == "{VARNO_P1}Red{VARNO_P2} and {VARNO_P3}big{VARNO_P4} words in {VARNO_P5}code{VARNO_P6}."
    assert contents(new) == expected
    assert _nodes(new) == _nodes(BOLD_TAIL.encode())


def test_a_range_code_names_the_formatting_it_stands_for(tmp_path):
    source = package(tmp_path / "in.idml", BOLD_TAIL)
    units = dict(IdmlExtractor(str(source)).extract(runtime_placeholders=False, inline_placeholders=False))
    first, second = units.values()
    opening = [tag.attributes for tag in second.tags.source_tag_map.values() if tag.type.value == "custom.open"]
    assert opening == [{"format": 'FillColor="Color/Red"'}, {"format": 'PointSize="18"'},
                       {"format": 'AppliedFont(type="string")=Courier'}]  # fmt: skip
    assert [tag.attributes for tag in first.tags.source_tag_map.values()][0] == {"format": 'FontStyle="Bold"'}


@pytest.mark.parametrize("translate", [upper, plain_upper], ids=["coded", "plain"])
def test_line_breaks_that_open_a_paragraph_keep_their_lines(tmp_path, translate):
    units, new = regenerate(tmp_path, LEADING_BREAK, translate)
    assert [unit.source for unit in units.values()] == ["One\nTwo", "Title\nSubtitle"]
    assert contents(new) == ["ONE", "TWO", "TITLE", "SUBTITLE"]
    assert _nodes(new) == _nodes(LEADING_BREAK.encode())


def _tagged(name, *ranges):
    return f'<XMLElement Self="{name}" MarkupTag="XMLTag/{name}">' + "".join(ranges) + "</XMLElement>"


# Line breaks in a range of their own between tagged text, after an empty
# range of another size (the paragraph is then coded); once more with a line
# feed that a `Content` holds as a character (XML imported with its
# indentation), which stays one.
TAGGED_BREAKS = story(paragraph(
    '<CharacterStyleRange AppliedCharacterStyle="CharacterStyle/$ID/[No character style]" PointSize="10"/>',
    _tagged("article", run("<Content>Some text </Content>"), _tagged("bold", run("<Content>bold</Content>", style="CharacterStyle/bold"))),
    run("<Br/>\n<Br/>"),
    _tagged("info", run("<Content>Lorem ipsum.</Content>", ' FontStyle="Italic"')),
))  # fmt: skip
FED_BREAKS = TAGGED_BREAKS.replace("<Content>Some text </Content>", "<Content>Some\n    text </Content>")


@pytest.mark.parametrize(
    ("text", "expected"),
    [(TAGGED_BREAKS, ["SOME TEXT ", "BOLD", "LOREM IPSUM."]), (FED_BREAKS, ["SOME\n    TEXT ", "BOLD", "LOREM IPSUM."])],
    ids=["two-breaks", "line-feed-in-content"],
)
def test_line_feeds_in_a_row_take_the_breaks_they_stood_at(tmp_path, text, expected):
    units, new = regenerate(tmp_path, text, upper_around_codes)
    assert "\n\n{VARNO_P" in next(iter(units.values())).source
    assert contents(new) == expected
    assert _nodes(new) == _nodes(text.encode())
    source = package(tmp_path / "back.idml", new.decode())
    assert [unit.source for _id, unit in IdmlExtractor(str(source)).extract()] == [
        unit.target for unit in units.values()
    ]


def upper_around_codes(text):
    return "".join(part if TOKEN.fullmatch(part) else part.upper() for part in re.split(r"(\{VARNO_P\d+\})", text))


def test_an_entity_reference_goes_with_the_text_it_stands_in(tmp_path):
    units, new = regenerate(tmp_path, ENTITIES, upper)
    assert [unit.source for unit in units.values()] == ["X-Name", "Name & Abc Name!", "Kept", "{VARNO_P1}Name note"]
    old = ENTITIES.encode()
    assert_only_replaced(old, new, [(b"X-&n;<", b"X-NAME<"), (b"&n; &amp; &#x41;bc &n;!", b"NAME &amp; ABC NAME!"),
                                    (b">Kept ", b">KEPT "), (b"?>&n; note<", b"?>NAME NOTE<")])  # fmt: skip
    # A reference to an entity with markup ends the text; it and what
    # follows it stay.
    assert b"KEPT &m; after" in new


# A comment that spells a `Content` start tag keeps the story's bytes from
# being matched with its elements: the story is then written by the serializer.
SERIALIZED = "\t<!-- <Content> -->\n</idPkg:Story>"


@pytest.mark.parametrize("text", [BOLD_TAIL, LEADING_BREAK, ENTITIES], ids=["ranges", "breaks", "entities"])
def test_the_serializer_road_writes_the_same_texts(tmp_path, text):
    for translate in (upper, plain_upper):
        _units, spliced = regenerate(tmp_path, text, translate, "spliced.idml")
        _units, serialized = regenerate(tmp_path, text.replace("</idPkg:Story>", SERIALIZED), translate, "serialized.idml")
        assert b"<!-- <Content> -->" in serialized
        assert contents(serialized) == contents(spliced)
        assert _nodes(serialized) == _nodes(spliced)


def test_entity_references_cannot_expand_a_story_past_its_size(tmp_path):
    value = "x" * 1000
    text = story(paragraph(run("<Content>" + "&n;" * 200 + "</Content>")), doctype=f'<!DOCTYPE idPkg:Story [<!ENTITY n "{value}">]>\n')
    source = package(tmp_path / "in.idml", text)
    with pytest.raises(ValueError, match="^IDML Story expands its entity references past its own size: Stories/Story_u1.xml$"):
        list(IdmlExtractor(str(source)).extract())


def test_translations_back_from_xliff_reach_their_ranges(tmp_path):
    source = package(tmp_path / "in.idml", BOLD_TAIL)
    with zipfile.ZipFile(through_xliff(source, tmp_path)) as archive:
        new = archive.read("Stories/Story_u1.xml")
    assert contents(new) == ["FIRST PARA.", "SECOND PARA.", " BOLD TAIL.", "RED", " AND ", "BIG", " WORDS IN ", "CODE", "."]
    assert _nodes(new) == _nodes(BOLD_TAIL.encode())
