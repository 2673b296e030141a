import logging
import os
import subprocess
import threading

import polib
import pytest
from lxml import etree

from varno.data.structure import (
    BaseStructure,
    CodePart,
    Comment,
    Data,
    Meta,
    Origin,
    StreamingStructure,
    Tags,
    TargetData,
    TextPart,
    TranslationStatus,
)
from varno.data.tag_types import TieType
from varno.tmx import writer as tmx
from varno.tmx.writer import export_tmx, export_tmx_async
from varno.parsers.interchange import try_native_base_po_export
from varno.po.reader.extraction import PoExtractor
from varno.tmx.reader.extraction import TmxExtractor

from .interchange_support import assert_cancelled_export_keeps_the_old_file, doc, exported_tree, read_whole, tie

XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"

ROUND_TRIP_TMX = """<?xml version="1.0" encoding="UTF-8"?>
<tmx version="1.4">
<header creationtool="tool" creationtoolversion="2" segtype="sentence" o-tmf="tm" adminlang="en" srclang="en" datatype="plaintext">
<prop type="x-po-metadata-json">{"Language":"de"}</prop>
</header>
<body>
<tu tuid="menu" usagecount="3" creationdate="20240101T000000Z">
<prop type="x-status">reviewed</prop>
<prop type="x-po-msgctxt">menu</prop>
<prop type="x-po-msgid">Open</prop>
<prop type="client">acme</prop>
<note>a note</note>
<tuv xml:lang="en"><seg>Click <bpt i="1" type="bold">&lt;b&gt;</bpt>here<ept i="1">&lt;/b&gt;</ept> and <bpt i="2">&lt;i&gt;</bpt>there<ept i="2">&lt;/i&gt;</ept><ph x="3">&lt;br/&gt;</ph></seg></tuv>
<tuv xml:lang="de"><seg><ph x="3">&lt;br/&gt;</ph><bpt i="2">&lt;i&gt;</bpt>Dort<ept i="2">&lt;/i&gt;</ept> und <bpt i="1" type="bold">&lt;b&gt;</bpt>hier<ept i="1">&lt;/b&gt;</ept></seg></tuv>
</tu>
<tu tuid="files">
<prop type="x-po-msgid">One file</prop>
<prop type="x-po-msgid-plural">%d files</prop>
<prop type="x-po-plural-index">0</prop>
<prop type="x-po-entry-index">1</prop>
<tuv xml:lang="en"><seg>One file</seg></tuv>
<tuv xml:lang="de"><seg>Eine Datei</seg></tuv>
</tu>
<tu tuid="files[1]">
<prop type="x-po-msgid">One file</prop>
<prop type="x-po-msgid-plural">%d files</prop>
<prop type="x-po-plural-index">1</prop>
<prop type="x-po-entry-index">1</prop>
<tuv xml:lang="en"><seg>%d files</seg></tuv>
<tuv xml:lang="de"><seg>%d Dateien</seg></tuv>
</tu>
<tu><tuv xml:lang="en"><seg>no id, <hi type="x">nested</hi> text</seg></tuv><tuv xml:lang="fr"><seg>sans id</seg></tuv></tu>
</body>
</tmx>
"""


def read_tmx(path) -> BaseStructure:
    return read_whole(TmxExtractor(str(path)))


def segs(path) -> list[bytes]:
    tree = etree.parse(str(path))
    return [etree.tostring(seg, with_tail=False) for seg in tree.iter("seg")]


def export_tree(tmp_path, document, **options):
    return exported_tree(tmp_path / "out.tmx", export_tmx, document, **options)


def test_tmx_round_trip_keeps_units_and_inline_markup(tmp_path):
    source = tmp_path / "in.tmx"
    source.write_text(ROUND_TRIP_TMX, encoding="utf-8")
    first = read_tmx(source)
    out = tmp_path / "out.tmx"
    export_tmx(first, out, resolve_placeholders=False)

    assert etree.parse(str(out)).getroot().get("version") == "1.4"
    # Inline codes come back in the file's own markup, with the file's own
    # numbers: the reordered target pairs keep pointing at their source codes.
    assert segs(out) == segs(source)
    second = read_tmx(out)
    assert list(second.data) == list(first.data)
    for unit_id, unit in first.data.items():
        assert second.data[unit_id] == unit, unit_id
    assert second.extensions["po_metadata_json"] == '{"Language":"de"}'
    assert second.data["files[1]"].plural.extensions == {"gettext_index": "1"}
    # The unit without tuid is written without one, not with an empty id.
    assert etree.parse(str(out)).findall(".//tu")[-1].get("tuid") is None


def test_po_to_tmx_to_po_keeps_context_and_plural_forms(tmp_path):
    po_path = tmp_path / "in.po"
    po_path.write_text(
        'msgid ""\nmsgstr ""\n"Language: de\\n"\n"Content-Type: text/plain; charset=UTF-8\\n"\n'
        '"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n\n'
        "#. shown in the menu\n#: src/menu.c:3\nmsgctxt \"menu\"\nmsgid \"Open\"\nmsgstr \"Öffnen\"\n\n"
        'msgid "One file"\nmsgid_plural "%d files"\nmsgstr[0] "Eine Datei"\nmsgstr[1] "%d Dateien"\n',
        encoding="utf-8",
    )
    subprocess.run(["msgfmt", "--check", "-o", os.devnull, str(po_path)], check=True)
    extractor = PoExtractor(str(po_path))
    items = list(extractor.extract())
    document = BaseStructure(
        source_locale="en", target_locale=extractor.target_locale, data=dict(items), extensions=dict(extractor.extensions)
    )
    tmx_path = tmp_path / "mid.tmx"
    export_tmx(document, tmx_path)
    etree.parse(str(tmx_path))

    back = read_tmx(tmx_path)
    out = tmp_path / "out.po"
    assert try_native_base_po_export(back, out) == 2
    subprocess.run(["msgfmt", "--check", "-o", os.devnull, str(out)], check=True)
    entries = {(e.msgctxt, e.msgid): e for e in polib.pofile(str(out))}
    assert entries[("menu", "Open")].msgstr == "Öffnen"
    assert entries[("menu", "Open")].comment == "shown in the menu"
    plural = entries[(None, "One file")]
    assert plural.msgid_plural == "%d files"
    assert plural.msgstr_plural == {0: "Eine Datei", 1: "%d Dateien"}


def test_empty_document_bytes(tmp_path):
    path = tmp_path / "empty.tmx"
    export_tmx(doc({}, export_timestamp="20250102T030405Z", extensions={"property.owner": "me"}), path)
    assert path.read_bytes() == (
        b"<?xml version='1.0' encoding='UTF-8'?>\n"
        b'<tmx version="1.4">\n'
        b'  <header creationtool="varno" creationtoolversion="0.1" segtype="sentence" o-tmf="varno" '
        b'adminlang="en" srclang="en" datatype="text" creationdate="20250102T030405Z">\n'
        b'    <prop type="owner">me</prop>\n'
        b"  </header>\n"
        b"  <body>\n"
        b"  </body>\n"
        b"</tmx>\n"
    )


@pytest.mark.parametrize(
    "target_locale, fields, target, targets, langs",
    [
        # The entry of `targets` for the document's locale is the one `tuv`.
        ("de", {}, "alt", {"de": TargetData(text="neu")}, [("en", "s"), ("de", "neu")]),
        ("de", {}, "alt", {"de": TargetData(text=None)}, [("en", "s"), ("de", "alt")]),
        ("de", {}, None, {"fr": TargetData(text=""), "it": TargetData(text=None)}, [("en", "s"), ("fr", None)]),
        # Without a target locale, the one declared locale names the legacy target.
        (None, {"target_locales": ("de",)}, "alt", {}, [("en", "s"), ("de", "alt")]),
        (None, {}, None, {"fr": TargetData(text="fr")}, [("en", "s"), ("fr", "fr")]),
    ],
)
def test_language_sides(tmp_path, target_locale, fields, target, targets, langs):
    units = {"u": Data(source="s", target=target, targets=targets)}
    tree, _ = export_tree(tmp_path, doc(units, target_locale, **fields))
    assert [(tuv.get(XML_LANG), tuv.find("seg").text) for tuv in tree.iter("tuv")] == langs


def test_legacy_target_without_any_locale_is_an_error(tmp_path):
    path = tmp_path / "out.tmx"
    path.write_text("old")
    with pytest.raises(ValueError, match="has no language"):
        export_tmx(doc({"u": Data(source="s", target="t")}, None), path)
    assert path.read_text() == "old"
    assert os.listdir(tmp_path) == ["out.tmx"]


@pytest.mark.parametrize(
    "unit_id, extensions, tuid",
    [
        ("u1", {}, "u1"),
        ("u1", {"unit_id": "file-id"}, "file-id"),
        ("auto_0", {"unit_id": ""}, None),
        ("", {}, None),
        ("menu\x04Open", {}, "menu\\x04Open"),
    ],
)
def test_tuid(tmp_path, unit_id, extensions, tuid):
    tree, _ = export_tree(tmp_path, doc({unit_id: Data(source="s", extensions=extensions)}))
    assert tree.find(".//tu").get("tuid") == tuid


def test_unit_attributes_properties_and_notes(tmp_path):
    unit = Data(
        source="s",
        status=TranslationStatus.APPROVED,
        meta=Meta(usage_count=0, created="c", updated="u", extensions={"change_id": "bob"}),
        comments=[
            Comment(context="", origin=Origin(project="p1")),
            Comment(context="second", origin=Origin(creator_id="ann", project="p2", system="sys")),
        ],
        extensions={"property.empty": "", "property.kept": "v", "po_msgctxt": ""},
    )
    tree, _ = export_tree(tmp_path, doc({"u": unit}))
    tu = tree.find(".//tu")
    assert dict(tu.attrib) == {
        "tuid": "u",
        "creationdate": "c",
        "changedate": "u",
        "creationid": "ann",
        "changeid": "bob",
        "usagecount": "0",
    }
    assert [(p.get("type"), p.text) for p in tu.findall("prop")] == [
        ("x-status", "approved"),
        ("x-project", "p1"),
        ("x-system", "sys"),
        ("kept", "v"),
        # An empty msgctxt is a context of its own in gettext.
        ("x-po-msgctxt", None),
    ]
    assert [n.text for n in tu.findall("note")] == ["second"]


def seg_bytes(text, parts, tag_map):
    return etree.tostring(tmx._build_seg(text, parts, tag_map))


@pytest.mark.parametrize(
    "parts, tag_map, expected",
    [
        # Codes from other formats: numbered pairs, `ph` by order, holding
        # nothing when the format had no native text, and a `type` TMX lists.
        (
            [CodePart("a"), TextPart("bold"), CodePart("b"), CodePart("c")],
            {
                "c": tie("c", TieType.CUSTOM_STANDALONE, 3),
                "a": tie("a", TieType.B_OPEN, 5, "P"),
                "b": tie("b", TieType.B_CLOSE, 6, "P"),
            },
            b'<seg><bpt i="0" type="bold"/>bold<ept i="0"/><ph x="3"/></seg>',
        ),
        # An HTML tag or an XLIFF `g`/`x`: the tag's own text where it has one.
        (
            [CodePart("a"), TextPart("here"), CodePart("b"), CodePart("c"), CodePart("d")],
            {
                "a": tie("a", TieType.A_OPEN, 0, "p0", "a", '<a href="/x">'),
                "b": tie("b", TieType.A_CLOSE, 1, "p0", "a", "</a>"),
                "c": tie("c", TieType.BR, 2, None, "br", "<br/>"),
                "d": tie("d", TieType.CUSTOM_STANDALONE, 3, None, "x", id="2"),
            },
            b'<seg><bpt i="0" type="link">&lt;a href="/x"&gt;</bpt>here<ept i="0">&lt;/a&gt;</ept>'
            b'<ph x="2" type="lb">&lt;br/&gt;</ph><ph x="3"/></seg>',
        ),
        # An HTML element read without its markup: the tag its kind names.
        (
            [CodePart("a"), TextPart("here"), CodePart("b")],
            {
                "a": tie("a", TieType.A_OPEN, 0, "p0", "a", href='/x?a=1&b="2"'),
                "b": tie("b", TieType.A_CLOSE, 1, "p0", "a"),
            },
            b'<seg><bpt i="0" type="link">&lt;a href="/x?a=1&amp;amp;b=&amp;quot;2&amp;quot;"&gt;</bpt>here'
            b'<ept i="0">&lt;/a&gt;</ept></seg>',
        ),
        # A `type` outside TMX's list is written as an `x-` name.
        (
            [CodePart("p")],
            {"p": tie("p", TieType.CUSTOM_STANDALONE, 0, None, "ph", "{0}", id="1", type="fmt")},
            b'<seg><ph type="x-fmt">{0}</ph></seg>',
        ),
        # XLIFF's bpt keeps its element and content; TMX requires its `i`.
        (
            [CodePart("a"), TextPart("bold"), CodePart("b")],
            {
                "a": tie("a", TieType.CUSTOM_OPEN, 0, "p0", "bpt", "<b>", id="1"),
                "b": tie("b", TieType.CUSTOM_CLOSE, 1, "p0", "ept", "</b>", id="1"),
            },
            b'<seg><bpt i="0">&lt;b&gt;</bpt>bold<ept i="0">&lt;/b&gt;</ept></seg>',
        ),
        (
            [TextPart("a "), CodePart("o"), TextPart("b"), CodePart("c"), TextPart(" c")],
            {
                "o": tie("o", TieType.CUSTOM_OPEN, 0, "p0", "hi", type="x"),
                "c": tie("c", TieType.CUSTOM_CLOSE, 1, "p0", "hi", type="x"),
            },
            b'<seg>a <hi type="x">b</hi> c</seg>',
        ),
    ],
)
def test_segment_codes(parts, tag_map, expected):
    text = "".join(p.value for p in parts if isinstance(p, TextPart))
    assert seg_bytes(text, parts, tag_map) == expected


@pytest.mark.parametrize(
    "parts, message",
    [
        (["A", "B", "/A", "/B"], "TMX inline pair 'pA' is not properly nested"),
        (["A"], "TMX inline pair 'pA' is not closed"),
        (["/A"], "TMX inline pair 'pA' is not properly nested"),
    ],
)
def test_badly_nested_hi_is_an_error(parts, message):
    tag_map = {}
    for order, name in enumerate(parts):
        key = name.strip("/")
        tie_type = TieType.CUSTOM_CLOSE if name.startswith("/") else TieType.CUSTOM_OPEN
        tag_map[name] = tie(name, tie_type, order, "p" + key, "hi")
    with pytest.raises(ValueError, match=message):
        tmx._build_seg("", [CodePart(p) for p in parts], tag_map)


def test_stale_parts_fall_back_to_text_with_a_warning(tmp_path):
    caught: list[str] = []

    class Catch(logging.Handler):
        def emit(self, record):
            caught.append(record.getMessage())

    handler = Catch()
    logging.getLogger("varno").addHandler(handler)
    try:
        tags = Tags(
            source_tag_map={"a": tie("a", TieType.CUSTOM_STANDALONE, 0)},
            source_parts=[TextPart("old"), CodePart("a")],
        )
        tree, _ = export_tree(tmp_path, doc({"u": Data(source="edited <x>", tags=tags)}))
    finally:
        logging.getLogger("varno").removeHandler(handler)
    assert etree.tostring(tree.find(".//seg"), with_tail=False) == b"<seg>edited &lt;x&gt;</seg>"
    assert len(caught) == 1 and "'u'" in caught[0]


class CountingItems:
    def __init__(self, pairs, fail=False):
        self.pairs = iter(pairs)
        self.closed = 0
        self.fail = fail

    def __iter__(self):
        return self

    def __next__(self):
        if self.fail:
            raise RuntimeError("broken source")
        return next(self.pairs)

    def close(self):
        self.closed += 1


@pytest.mark.parametrize("case", ["ok", "fail", "cancel"])
def test_items_closed_once_and_old_target_kept(tmp_path, case):
    path = tmp_path / "out.tmx"
    path.write_text("old")
    items = CountingItems([("u", Data(source="s"))], fail=case == "fail")
    document = StreamingStructure(source_locale="en", target_locale="de", items=items)
    event = threading.Event()
    if case == "cancel":
        event.set()
    if case == "fail":
        with pytest.raises(RuntimeError):
            tmx._export_tmx(document, path, event)
    else:
        tmx._export_tmx(document, path, event)
    assert items.closed == 1
    assert os.listdir(tmp_path) == ["out.tmx"]
    assert (path.read_text() == "old") == (case != "ok")


def test_cancelled_async_export_keeps_the_old_file(tmp_path):
    assert_cancelled_export_keeps_the_old_file(export_tmx_async, tmp_path / "out.tmx")


def test_text_xml_cannot_hold_is_an_error(tmp_path):
    path = tmp_path / "out.tmx"
    with pytest.raises(ValueError):
        export_tmx(doc({"u": Data(source="bad \x01")}), path)
    assert not path.exists()
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize(
    "call",
    [
        lambda p: export_tmx({"not": "a document"}, p),
        lambda p: export_tmx(doc({}), p, resolve_placeholders=1),
        lambda p: export_tmx(doc({"u": "not data"}), p),
        lambda p: export_tmx(doc({}, extensions={"property.x": 3}), p),
    ],
)
def test_type_errors(tmp_path, call):
    with pytest.raises(TypeError):
        call(tmp_path / "out.tmx")
    assert os.listdir(tmp_path) == []


def test_from_json(tmp_path):
    source = tmp_path / "doc.json"
    source.write_text(
        '{"source_locale": "en", "target_locale": "de", "data": {"u": {"source": "s", "targets": {"de": {"text": "t"}}}}}'
    )
    out = tmp_path / "out.tmx"
    tmx.export_tmx_from_json(source, out)
    assert read_tmx(out).data["u"].targets["de"].text == "t"


@pytest.mark.parametrize("road", ["parse", "stream"])
def test_a_catalog_without_language_is_refused_on_both_roads(tmp_path, road):
    import varno

    path = tmp_path / "nolang.po"
    path.write_text(
        'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n\nmsgid "Hello"\nmsgstr "Hallo"\n\n'
        '#, c-format\nmsgid "%d <b>file</b>"\nmsgstr "%d <b>Datei</b>"\n'
    )
    read = getattr(varno, road).file
    message = (
        "^TMX target of unit 'Hello' has no language: the document names no target locale;"
        ' name it first, for example document.target_locale = "fr"$'
    )
    with pytest.raises(ValueError, match=message):
        export_tmx(read(str(path)), tmp_path / "python.tmx")
    with pytest.raises(ValueError, match=message):
        read(str(path)).export.tmx(str(tmp_path / "public.tmx"))
    assert not (tmp_path / "python.tmx").exists() and not (tmp_path / "public.tmx").exists()
    document = read(str(path))
    document.target_locale = "de"
    document.export.tmx(str(tmp_path / "public.tmx"))
    back = varno.parse.file(str(tmp_path / "public.tmx"), runtime_placeholders=False, inline_placeholders=False)
    assert [u.target for u in back.data.values()] == ["Hallo", "%d <b>Datei</b>"]


def test_a_document_without_source_locale_keeps_its_sources(tmp_path):
    import varno

    document = BaseStructure(data={"a": Data(source="Hello", targets={"de": TargetData(text="Hallo")})},
                             source_locale="", target_locale=None, target_locales=("de",))
    export_tmx(document, tmp_path / "out.tmx")
    header = etree.parse(str(tmp_path / "out.tmx")).find("header")
    assert (header.get("srclang"), header.get("adminlang")) == ("und", "und")
    back = varno.parse.file(str(tmp_path / "out.tmx"))
    assert [(u.source, u.target) for u in back.data.values()] == [("Hello", "Hallo")]


def test_gettext_comments_are_notes_and_read_back_once_on_both_roads(tmp_path):
    import varno

    path = tmp_path / "c.po"
    path.write_text('msgid ""\nmsgstr ""\n"Language: de\\n"\n\n# by translator\n#. for developers\n'
                    'msgid "Hello"\nmsgstr "Hallo"\n')
    document = varno.parse.file(str(path))
    export_tmx(document, tmp_path / "python.tmx")
    document.export.tmx(str(tmp_path / "public.tmx"))
    for name in ("python.tmx", "public.tmx"):
        root = etree.parse(str(tmp_path / name)).getroot()
        # A note for any TMX reader, and the property that keeps its kind.
        assert [note.text for note in root.iter("note")] == ["by translator", "for developers"], name
        assert [prop.text for prop in root.iter("prop") if prop.get("type").endswith("-comment")] == [
            "by translator", "for developers"
        ]
        back = varno.parse.file(str(tmp_path / name))
        assert [(c.context, c.extensions["po_comment_kind"]) for u in back.data.values() for c in u.comments] == [
            ("by translator", "translator"), ("for developers", "extracted")
        ]
