"""Text of an IDML story that stands outside any character range is read
and written back: a `Content` straight in a paragraph or in the story, and
the ranges of a hyperlink, cross-reference or tracked change that stands in
a paragraph (a table of contents, say). A plain translation of a paragraph
of several links lays each line in the link it was read in, after the line
break between them. The story's own text before and after its paragraphs
keeps its sides, and a translation given as parts is placed as the same
translation given as text."""

import logging
import re
import zipfile

import pytest

from varno.data.structure import BaseStructure, CodePart, TextPart
from varno.exporters.idml import export_idml
from varno.parsers.idml import IdmlExtractor

from .test_idml_ranges import _nodes, contents, package, paragraph, plain_upper, regenerate, run, story

TOKEN = re.compile(r"(\{VARNO_P\d+\})")
SERIALIZED = "\t<!-- <Content> -->\n</idPkg:Story>"


def upper_around_codes(text):
    return "".join(part if TOKEN.fullmatch(part) else part.upper() for part in TOKEN.split(text))


def link(self_id, body, kind="HyperlinkTextSource"):
    return f'<{kind} Self="{self_id}" Name="{self_id}" Hidden="false">{body}</{kind}>'


PLAIN = paragraph(run("<Content>A plain paragraph.</Content>"))
CODED = paragraph(run("<Content>Some </Content>"), run("<Content>bold</Content>", ' FontStyle="Bold"'),
                  run("<Content> and a note</Content><Footnote>" + paragraph(run("<Content>Note.</Content>"))
                      + "</Footnote><Content>.</Content>"))  # fmt: skip
CASES = {
    # Content beside the ranges of a paragraph: one range of its base formatting.
    "content-in-paragraph": (
        story(PLAIN, '\t\t<ParagraphStyleRange><Content>Hello one!</Content><Content>Hello two!</Content>'
              + run("<Content> Three in a range.</Content>") + "</ParagraphStyleRange>\n", CODED),
        ["A plain paragraph.", "Hello one!Hello two! Three in a range.", "Note.",
         "Some {VARNO_P1}bold{VARNO_P2} and a note{VARNO_P3}."],
        ["A PLAIN PARAGRAPH.", "HELLO ONE!HELLO TWO! THREE IN A RANGE.", "", "", "SOME BOLD AND A NOTE.", "", "", "NOTE.", ""],
    ),
    # The story's own text, outside its paragraphs, is its last unit; the
    # paragraphs between two of its stretches are an object there.
    "content-in-story": (
        story('\t\t<StoryPreference OpticalMarginAlignment="false"/>\n\t\t<Content>Direct one. </Content>\n', PLAIN,
              run("<Content>Direct two.</Content>"), CODED),
        ["A plain paragraph.", "Note.", "Some {VARNO_P1}bold{VARNO_P2} and a note{VARNO_P3}.",
         "Direct one. {VARNO_P1}Direct two."],
        ["DIRECT ONE. DIRECT TWO.", "A PLAIN PARAGRAPH.", "", "SOME BOLD AND A NOTE.", "", "", "NOTE.", ""],
    ),
    # The same, each stretch a `Content` straight in the story.
    "content-around-paragraphs": (
        story("\t\t<Content>Hello World1!Hello World2!</Content>\n", paragraph(run("<Content>Hello World3!Hello World4!</Content>")),
              "\t\t<Content>Hello World5!Hello World6!</Content>\n"),
        ["Hello World3!Hello World4!", "Hello World1!Hello World2!{VARNO_P1}Hello World5!Hello World6!"],
        ["HELLO WORLD1!HELLO WORLD2!HELLO WORLD5!HELLO WORLD6!", "HELLO WORLD3!HELLO WORLD4!", ""],
    ),
    # A table of contents: each entry's ranges inside a link in the paragraph.
    "links-in-paragraph": (
        story(PLAIN, "\t\t<ParagraphStyleRange>"
              + link("h1", run("<Content>Volorem\t1</Content>")) + run("<Br/>")
              + link("h2", run("<Content>Core Dolor\t1</Content>"), "CrossReferenceSource")
              + "</ParagraphStyleRange>\n", CODED),
        ["A plain paragraph.", "{VARNO_P1}{VARNO_P2}Volorem\t1{VARNO_P3}{VARNO_P4}\n{VARNO_P5}{VARNO_P6}Core Dolor\t1{VARNO_P7}{VARNO_P8}",
         "Note.", "Some {VARNO_P1}bold{VARNO_P2} and a note{VARNO_P3}."],
        ["A PLAIN PARAGRAPH.", "VOLOREM\t1", "CORE DOLOR\t1", "SOME BOLD AND A NOTE.", "", "", "NOTE.", ""],
    ),
    # Several links inside one range, a line break between them.
    "links-in-a-range": (
        story(PLAIN, paragraph(run(link("h1", "<Content>Volorem\t1</Content>") + "<Br/>"
                                   + link("h2", "<Content>Core Dolor\t1</Content>"))), CODED),
        ["A plain paragraph.", "{VARNO_P1}Volorem\t1{VARNO_P2}\n{VARNO_P3}Core Dolor\t1{VARNO_P4}",
         "Note.", "Some {VARNO_P1}bold{VARNO_P2} and a note{VARNO_P3}."],
        ["A PLAIN PARAGRAPH.", "VOLOREM\t1", "CORE DOLOR\t1", "SOME BOLD AND A NOTE.", "", "", "NOTE.", ""],
    ),
    # A tracked insertion of ranges, the last of them a line break, then
    # the paragraph's own range: each text after its objects. Without codes
    # the insertion, an object that holds text, keeps its own.
    "change-in-paragraph": (
        story(PLAIN, "\t\t<ParagraphStyleRange>" + run("<Content>Kept </Content>")
              + run("<Content>small</Content>", ' PointSize="9"')
              + '<Change ChangeType="InsertedText">' + run("<Content> inserted</Content>")
              + run("<Br/>", ' PointSize="9"') + "</Change>" + run("<Content>After.</Content>")
              + "</ParagraphStyleRange>\n"),
        ["A plain paragraph.",
         "Kept {VARNO_P1}small{VARNO_P2}{VARNO_P3}{VARNO_P4} inserted{VARNO_P5}{VARNO_P6}\n{VARNO_P7}{VARNO_P8}After."],
        ["A PLAIN PARAGRAPH.", "KEPT SMALL INSERTED", "", " inserted", "AFTER."],
    ),
}  # fmt: skip


@pytest.mark.parametrize("case", list(CASES))
def test_text_outside_character_ranges_is_read_and_written_back(tmp_path, case):
    text, sources, plain = CASES[case]
    source = package(tmp_path / "in.idml", text)
    units, same = regenerate(tmp_path, text, lambda value: value, "same.idml")
    assert [unit.source for unit in units.values()] == sources
    with zipfile.ZipFile(source) as archive:
        assert same == archive.read("Stories/Story_u1.xml")

    for translate, name in ((upper_around_codes, "upper.idml"), (plain_upper, "plain.idml")):
        _units, new = regenerate(tmp_path, text, translate, name)
        assert _nodes(new) == _nodes(text.encode())
        # The serializer, for a story whose bytes cannot be matched, writes the same.
        _units, serialized = regenerate(tmp_path, text.replace("</idPkg:Story>", SERIALIZED), translate, "s-" + name)
        assert contents(serialized) == contents(new)
    assert contents(new) == plain
    assert [unit.source for _id, unit in IdmlExtractor(str(tmp_path / "upper.idml")).extract()] == [
        upper_around_codes(text) for text in sources
    ]


def test_a_plain_translation_of_links_without_its_line_feeds_goes_to_the_first_link_and_warns(tmp_path, caplog):
    text = CASES["links-in-a-range"][0]
    with caplog.at_level(logging.WARNING, logger="varno"):
        units, new = regenerate(tmp_path, text, lambda value: TOKEN.sub("", value).replace("\n", " ").upper())
    assert contents(new)[1:3] == ["VOLOREM\t1 CORE DOLOR\t1", ""]
    assert any(list(units)[1] in message and "no inline codes" in message for message in caplog.messages)


@pytest.mark.parametrize("case", ["content-in-story", "content-around-paragraphs"])
def test_the_story_text_around_its_paragraphs_keeps_its_sides(tmp_path, case, caplog):
    """With its codes, each stretch of the story's own text stays on its
    side of the paragraphs between; a plain translation keeps them after its
    text, and the log names the unit."""
    text = CASES[case][0]
    _units, new = regenerate(tmp_path, text, upper_around_codes, "upper.idml")
    assert contents(new) == [value.upper() for value in contents(text.encode())]
    with caplog.at_level(logging.WARNING, logger="varno"):
        units, _new = regenerate(tmp_path, text, plain_upper, "plain.idml")
    story_unit = list(units)[-1]
    assert any(story_unit in message and "no inline codes" in message for message in caplog.messages)


IN_LINK = story(paragraph(run("<Content>See </Content>" + link("h1", "<Content>the site</Content>")
                              + "<Content> now.</Content>")), CODED)  # fmt: skip


def _as_text(unit, text):
    unit.target = text


def _as_text_and_parts(unit, text):
    """The same translation, its parts spelled out too, as the Office roads take it."""
    unit.target = text
    if unit.tags is not None:
        if TOKEN.search(text):
            unit.tags.target_tag_map = dict(unit.tags.source_tag_map)
            tokens = {entry.attributes["varno.placeholder.token"]: ref for ref, entry in unit.tags.source_tag_map.items()}
            unit.tags.target_parts = [CodePart(tokens[piece]) if TOKEN.fullmatch(piece) else TextPart(piece)
                                      for piece in TOKEN.split(text) if piece]  # fmt: skip
        else:
            unit.tags.target_parts = [TextPart(text)]


@pytest.mark.parametrize("translate", [upper_around_codes, plain_upper], ids=["codes", "plain"])
def test_a_translation_as_text_or_as_parts_is_placed_alike(tmp_path, caplog, translate):
    written, warned = {}, {}
    for spell in (_as_text, _as_text_and_parts):
        source = package(tmp_path / "in.idml", IN_LINK)
        units = dict(IdmlExtractor(str(source)).extract())
        for unit in units.values():
            spell(unit, translate(unit.source))
        caplog.clear()
        with caplog.at_level(logging.WARNING, logger="varno"):
            export_idml(BaseStructure(data=units, source_locale="en", target_locale="de"), tmp_path / "out.idml", source)
        with zipfile.ZipFile(tmp_path / "out.idml") as archive:
            written[spell] = archive.read("Stories/Story_u1.xml")
        warned[spell] = [message for message in caplog.messages if "Story_u1:p" in message]
    assert written[_as_text] == written[_as_text_and_parts]
    assert warned[_as_text] == warned[_as_text_and_parts]
    if translate is plain_upper:
        # The link keeps its own text, and the log says so.
        assert contents(written[_as_text])[:3] == ["SEE THE SITE NOW.", "the site", ""]
        assert any("Story_u1:p0" in message for message in warned[_as_text])
    else:
        assert contents(written[_as_text])[:3] == ["SEE ", "THE SITE", " NOW."]
