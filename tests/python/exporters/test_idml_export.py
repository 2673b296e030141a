import asyncio
import os
import threading
import zipfile

import pytest
from lxml import etree

from varno.data.structure import CodePart, Data, StreamingStructure, Tags, TargetData, TextPart
from varno.data.tag_types import TieData, TieType
from varno.exporters import idml as exporter
from varno.exporters.idml import export_idml, export_idml_async
from varno.io.atomic import AsyncExportCancelled
from varno.parsers.idml import IdmlExtractor

from .markup_support import document, upper_cased

RAW = {"runtime_placeholders": False, "inline_placeholders": False}
NS = "http://ns.adobe.com/AdobeInDesign/idms/1.0/"
STYLE = "CharacterStyle/Bold"


def run(text=None, style=None, inner=""):
    attribute = "" if style is None else f' AppliedCharacterStyle="{style}"'
    content = "" if text is None else f"<Content>{text}</Content>"
    return f"<CharacterStyleRange{attribute}>{content}{inner}</CharacterStyleRange>"


def para(*runs):
    return "<ParagraphStyleRange>" + "".join(runs) + "</ParagraphStyleRange>"


def story(*paragraphs):
    return (
        f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<idPkg:Story xmlns:idPkg="{NS}" DOMVersion="8.0">'
        f'<Story Self="u1">{"".join(paragraphs)}</Story></idPkg:Story>'
    )


# Real-shaped story: line breaks, an empty paragraph, styled runs, a table
# whose cells' paragraphs sit inside a run of the holding paragraph, a
# footnote, and a first run that holds no Content at all.
STORY = story(
    para(run("Hello world", inner="<Br/>")),
    para(),
    para(run("   ")),
    para(run("A "), run("bold", STYLE), run(" and "), run("again", STYLE), run(" end")),
    para(
        run("Holds "),
        run(inner="<Table><Cell>" + para(run("cell one")) + para(run("")) + "</Cell><Cell>" + para(run("cell two")) + "</Cell></Table>"),
        run("after"),
    ),
    para(run("Note", inner="<Footnote>" + para(run("foot text")) + "</Footnote>")),
    para(run(inner="<Br/>"), run("second range")),
    para(run("Line one</Content><Br/><Content>Line two")),
    para(run("Anchor ", inner='<TextFrame Self="tf1" ParentStory="u3"><Properties><PathGeometry/></Properties></TextFrame>'), run("here")),
)
ANCHORED = story(para(run("Framed text")), para(run("More framed")))


@pytest.fixture
def package(tmp_path):
    def build(stories, name="book.idml", extra=None):
        path = tmp_path / name
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr(zipfile.ZipInfo("mimetype", (2020, 1, 2, 3, 4, 6)), "application/vnd.adobe.indesign-idml-package")
            archive.writestr("designmap.xml", '<?xml version="1.0"?><Document/>')
            archive.writestr(zipfile.ZipInfo("Resources/"), b"")
            for member, text in stories.items():
                archive.writestr(member, text)
            for member, text in (extra or {}).items():
                archive.writestr(member, text)
            archive.comment = b"kept comment"
        return path

    return build


def read(path):
    return dict(IdmlExtractor(str(path)).extract(**RAW))


def paragraph_xml(path, member="Stories/Story_u1.xml"):
    with zipfile.ZipFile(path) as archive:
        root = etree.fromstring(archive.read(member))
    return [etree.tostring(node).decode() for node in root.iter("ParagraphStyleRange")]


def test_translated_package_reads_back_and_copies_every_other_member(package, tmp_path):
    untouched = story(para(run("untouched")))
    source = package({"Stories/Story_u1.xml": STORY, "Stories/Story_u2.xml": untouched, "Stories/Story_u3.xml": ANCHORED})
    units = read(source)
    for key in [key for key in units if key.startswith("Story_u2")]:
        del units[key]
    upper_cased(units)
    output = tmp_path / "out.idml"
    export_idml(document(units), output, source)
    back = read(output)
    # Every id the reader gives is found again by the writer.
    assert list(back) == list(read(source))
    for key, unit in units.items():
        assert back[key].source == unit.target, key
    with zipfile.ZipFile(source) as original, zipfile.ZipFile(output) as written:
        assert written.comment == b"kept comment"
        pairs = list(zip(original.infolist(), written.infolist(), strict=True))
        for before, after in pairs:
            assert (after.filename, after.date_time, after.compress_type, after.external_attr) == (
                before.filename,
                before.date_time,
                before.compress_type,
                before.external_attr,
            )
            if before.filename not in ("Stories/Story_u1.xml", "Stories/Story_u3.xml"):
                assert written.read(after) == original.read(before)
        assert written.testzip() is None
    paragraphs = paragraph_xml(output)
    assert "<Content>LINE ONE</Content><Br/><Content>LINE TWO</Content>" in paragraphs[-2]
    assert "<Content>HELLO WORLD</Content><Br/>" in paragraphs[0]


def test_nested_paragraphs_keep_their_own_text(package, tmp_path):
    source = package({"Stories/Story_u1.xml": STORY})
    units = read(source)
    ids = {unit.source: key for key, unit in units.items()}
    # Cell paragraphs close before the paragraph that holds the table.
    assert list(ids) == [
        "Hello world",
        "A bold and again end",
        "cell one",
        "cell two",
        "Holds after",
        "foot text",
        "Note",
        "second range",
        "Line one\nLine two",
        "Anchor here",
    ]
    units = {ids["Holds after"]: units[ids["Holds after"]]}
    units[ids["Holds after"]].target = "Hält danach"
    export_idml(document(units), tmp_path / "out.idml", source)
    back = {unit.source for unit in read(tmp_path / "out.idml").values()}
    assert {"cell one", "cell two", "Hält danach"} <= back


def styled_unit(pieces, story_path="Stories/Story_u1.xml", unit_id="Story_u1:p0"):
    """A unit whose target parts are `pieces`: text, or (style, text) for a styled run."""
    parts, tag_map, texts = [], {}, []
    for piece in pieces:
        if isinstance(piece, str):
            parts.append(TextPart(piece))
            texts.append(piece)
            continue
        style, text = piece
        number = len(tag_map)
        tag_map[f"t{number}"] = TieData(id=f"t{number}", type=TieType.CUSTOM_OPEN, attributes={"style": style})
        tag_map[f"t{number + 1}"] = TieData(id=f"t{number + 1}", type=TieType.CUSTOM_CLOSE)
        parts += [CodePart(f"t{number}"), TextPart(text), CodePart(f"t{number + 1}")]
        texts.append(text)
    tags = Tags(source_tag_map={}, target_tag_map=tag_map, source_parts=[], target_parts=parts)
    return unit_id, Data(source="x", target="".join(texts), tags=tags, extensions={"story": story_path})


@pytest.mark.parametrize(
    ("runs", "pieces", "contents"),
    [
        # Two runs of one style keep their own texts.
        ([run("x", STYLE), run(" and "), run("y", STYLE)], [(STYLE, "X"), " und ", (STYLE, "Y")], ["X", " und ", "Y"]),
        # Plain text on both sides of a styled run stays on its own side.
        ([run("A "), run("b", STYLE), run(" c")], ["Ein ", (STYLE, "B"), " C"], ["Ein ", "B", " C"]),
        # A style the paragraph lacks joins the run written before it.
        ([run("A "), run("b", STYLE)], ["Ein ", ("CharacterStyle/Other", "Z"), (STYLE, "B")], ["Ein Z", "B"]),
        # The translation's order of styled runs may differ from the source's.
        ([run("a", STYLE), run(" b")], [" B", (STYLE, "A")], ["A", " B"]),
    ],
)
def test_styled_runs_are_matched_one_to_one(package, tmp_path, runs, pieces, contents):
    source = package({"Stories/Story_u1.xml": story(para(*runs))})
    unit_id, unit = styled_unit(pieces)
    export_idml(document({unit_id: unit}), tmp_path / "out.idml", source)
    (paragraph,) = paragraph_xml(tmp_path / "out.idml")
    found = [node.text or "" for node in etree.fromstring(paragraph).iter("Content")]
    assert found == contents


@pytest.mark.parametrize(
    ("runs", "target", "contents"),
    [
        # A first run without Content does not swallow the text.
        ([run(inner="<Br/>"), run("Second"), run(" third")], "Zweite dritte", ["Zweite dritte", ""]),
        # Lines fill the stretches between line breaks, across runs.
        ([run("One", inner="<Br/>"), run("Two")], "Eins\nZwei", ["Eins", "Zwei"]),
        ([run("One", inner="<Br/>"), run("Two")], "Eins Zwei", ["Eins Zwei", ""]),
        # A line feed no line break is left for is a space: a line break is
        # a `Br`, never a character of a `Content`.
        ([run("One</Content><Br/><Content>Two")], "A\nB\nC", ["A", "B C"]),
    ],
)
def test_plain_translation_over_runs_and_line_breaks(package, tmp_path, runs, target, contents):
    source = package({"Stories/Story_u1.xml": story(para(*runs))})
    units = read(source)
    (unit,) = units.values()
    unit.target = target
    export_idml(document(units), tmp_path / "out.idml", source)
    (paragraph,) = paragraph_xml(tmp_path / "out.idml")
    assert [node.text or "" for node in etree.fromstring(paragraph).iter("Content")] == contents
    (back,) = read(tmp_path / "out.idml").values()
    assert back.source == target.replace("B\nC", "B C")


def test_stale_target_parts_give_way_to_the_target_text(package, tmp_path):
    source = package({"Stories/Story_u1.xml": story(para(run("a "), run("b", STYLE)))})
    unit_id, unit = styled_unit(["Ein ", (STYLE, "B")])
    unit.target = "Neu geschrieben"
    export_idml(document({unit_id: unit}), tmp_path / "out.idml", source)
    (back,) = read(tmp_path / "out.idml").values()
    assert back.source == "Neu geschrieben"


def test_selected_locale_of_a_multi_target_document_is_written(package, tmp_path):
    source = package({"Stories/Story_u1.xml": story(para(run("Hello")))})
    units = read(source)
    (unit,) = units.values()
    unit.targets = {"de": TargetData(text="Hallo"), "fr": TargetData(text="Bonjour")}
    export_idml(document(units, target_locale="fr", target_locales=("de", "fr")), tmp_path / "fr.idml", source)
    (back,) = read(tmp_path / "fr.idml").values()
    assert back.source == "Bonjour"


def test_one_package_per_locale(package, tmp_path):
    source = package({"Stories/Story_u1.xml": story(para(run("Hello")))})
    units = read(source)
    (unit,) = units.values()
    unit.targets = {"de": TargetData(text="Hallo"), "fr": TargetData(text="Bonjour")}
    output = tmp_path / "out"
    export_idml(document(units, target_locales=("de", "fr", "de")), output, source)
    assert sorted(os.listdir(output)) == ["de.idml", "fr.idml"]
    assert [unit.source for unit in read(output / "fr.idml").values()] == ["Bonjour"]
    # With one distinct locale, the unit's own target serves that locale.
    solo = read(source)
    next(iter(solo.values())).target = "Hallo"
    export_idml(document(solo, target_locales=("de",)), tmp_path / "solo", source)
    assert [unit.source for unit in read(tmp_path / "solo" / "de.idml").values()] == ["Hallo"]


@pytest.mark.parametrize(
    ("locales", "path", "message"),
    [
        (("de",), "out.idml", "IDML export needs a selected target locale for a single output path"),
        (("de",), "out.final", "IDML export needs a selected target locale for a single output path"),
        (("de-DE", "de-de"), "out", "IDML target locales produce colliding output filenames"),
        (("a/b",), "out", "unsafe IDML target locale filename: 'a/b'"),
        (("de",) * 257, "out", "IDML export supports at most 256 target locales"),
    ],
)
def test_plan_errors_come_before_anything_is_opened(tmp_path, locales, path, message):
    with pytest.raises(ValueError) as error:
        export_idml(document({}, target_locales=locales), tmp_path / path, tmp_path / "missing.idml")
    assert str(error.value) == message
    assert os.listdir(tmp_path) == []


def test_export_onto_the_source_itself(package):
    source = package({"Stories/Story_u1.xml": story(para(run("Hello")))})
    units = upper_cased(read(source))
    export_idml(document(units), source, source)
    assert [unit.source for unit in read(source).values()] == ["HELLO"]


def test_unplaced_translations_are_reported(package, tmp_path, warnings_seen):
    source = package({"Stories/Story_u1.xml": story(para(run("Hello")))})
    units = read(source)
    units["Story_u1:p0"].target = "Hallo"
    units["Story_u1:p5"] = Data(source="x", target="y", extensions={"story": "Stories/Story_u1.xml"})
    export_idml(document(units), tmp_path / "out.idml", source)
    assert [unit.source for unit in read(tmp_path / "out.idml").values()] == ["Hallo"]
    assert any("1 translated paragraph" in message and "Story_u1.xml" in message for message in warnings_seen)
    units["Story_u9:p0"] = Data(source="x", target="y", extensions={"story": "Stories/Story_u9.xml"})
    export_idml(document(units), tmp_path / "out.idml", source)
    assert any("holds no story Stories/Story_u9.xml" in message for message in warnings_seen)


@pytest.mark.parametrize(
    ("story_path", "message"),
    [
        ("Stories/../x.xml", "unsafe IDML translation story path: 'Stories/../x.xml'"),
        ("/abs.xml", "unsafe IDML translation story path: '/abs.xml'"),
    ],
)
def test_unsafe_story_paths_end_the_export(package, tmp_path, story_path, message):
    source = package({"Stories/Story_u1.xml": story(para(run("Hello")))})
    units = {"u:p0": Data(source="x", target="y", extensions={"story": story_path})}
    with pytest.raises(ValueError) as error:
        export_idml(document(units), tmp_path / "out.idml", source)
    assert str(error.value) == message
    assert not (tmp_path / "out.idml").exists()


def test_damaged_package_is_refused_before_writing(package, tmp_path):
    source = package({"Stories/Story_u1.xml": story(para(run("Hello")))}, extra={"a/../b.xml": "x"})
    with pytest.raises(ValueError, match="unsafe IDML ZIP entry"):
        export_idml(document(upper_cased(read_safe(source))), tmp_path / "out.idml", source)
    assert not (tmp_path / "out.idml").exists()


def read_safe(path):
    try:
        return read(path)
    except ValueError:
        return {}


def test_cancellation_writes_no_package(package, tmp_path):
    source = package({"Stories/Story_u1.xml": story(para(run("Hello")))})
    event = threading.Event()
    event.set()
    with pytest.raises(AsyncExportCancelled):
        exporter._export_idml(
            document(upper_cased(read(source))), tmp_path / "out.idml", source, resolve_placeholders=True, cancellation=event
        )
    assert sorted(os.listdir(tmp_path)) == ["book.idml"]


def test_async_export_and_argument_checks(package, tmp_path):
    source = package({"Stories/Story_u1.xml": story(para(run("Hello")))})
    units = upper_cased(read(source))
    asyncio.run(export_idml_async(document(units), tmp_path / "out.idml", source))
    assert [unit.source for unit in read(tmp_path / "out.idml").values()] == ["HELLO"]
    with pytest.raises(TypeError, match="^bool object expected; got int$"):
        export_idml_async(document(units), tmp_path / "x.idml", source, resolve_placeholders=1)
    with pytest.raises(TypeError, match="object expected; got dict"):
        export_idml({}, tmp_path / "x.idml", source)


def test_streaming_document_is_read_once_and_closed(package, tmp_path):
    source = package({"Stories/Story_u1.xml": story(para(run("Hello")))})
    closed = []

    def items():
        try:
            yield "Story_u1:p0", Data(source="Hello", target="Hallo", extensions={"story": "Stories/Story_u1.xml"})
        finally:
            closed.append(True)

    streaming = StreamingStructure(source_locale="en", target_locale=None, items=items())
    export_idml(streaming, tmp_path / "out.idml", source)
    assert closed == [True]
    assert [unit.source for unit in read(tmp_path / "out.idml").values()] == ["Hallo"]


def test_bounded_streams():
    import io

    reader = exporter._BoundedReader(io.BytesIO(b"x" * 11), 10, "member", None)
    assert reader.read(4) == b"xxxx"
    with pytest.raises(ValueError, match="^member exceeds its decompression limit$"):
        reader.read()
    sink = io.BytesIO()
    writer = exporter._BoundedWriter(sink, 10, "member", None)
    assert writer.write(b"1234") == 4 and writer.write(b"123456") == 6
    with pytest.raises(ValueError, match="^member exceeds its output limit$"):
        writer.write(b"!")
    assert sink.getvalue() == b"1234123456"


def test_plan_cursor_moves_forward_only():
    plans = [exporter._ReplacementPlan(number, str(number), None) for number in (2, 5, 9)]
    cursor = exporter._PlanCursor(iter(plans))
    taken = [cursor.take(number) for number in (1, 2, 3, 5, 10, 9)]
    assert [plan.target_text if plan else None for plan in taken] == [None, "2", None, "5", None, None]


def test_whole_tree_variant_numbers_paragraphs_like_the_export():
    root = etree.fromstring(
        "<Story>" + para(run("Holds "), run(inner="<Table><Cell>" + para(run("cell")) + "</Cell></Table>")) + para()
        + para(run("last")) + "</Story>"
    )
    units = {
        "Story_u1:p0": Data(source="cell", target="Zelle"),
        "Story_u1:p1": Data(source="Holds", target="Hält"),
        "Story_u1:p2": Data(source="last", target="letzte"),
    }
    exporter._apply_translations(root, units, resolve_placeholders=True)
    # The whitespace the reader trimmed off the paragraph's end stays.
    assert [node.text for node in root.iter("Content")] == ["Hält ", "Zelle", "letzte"]
