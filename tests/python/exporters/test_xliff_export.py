import asyncio
import os
import threading

import pytest
from lxml import etree

from varno.data.structure import (
    BaseStructure,
    CodePart,
    Comment,
    Data,
    StreamingStructure,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from varno.data.tag_types import TieType
from varno.xliff import writer as xliff
from varno.xliff.writer import export_xliff, export_xliff_async, export_xliff_targets
from varno.xliff.reader import XliffExtractor

from .interchange_support import assert_cancelled_export_keeps_the_old_file, doc, exported_tree, read_whole, tie

NS = "urn:oasis:names:tc:xliff:document:1.2"
Q = "{" + NS + "}"

ROUND_TRIP_XLIFF = f"""<?xml version="1.0" encoding="UTF-8"?>
<xliff version="1.2" xmlns="{NS}">
<file original="app.po" datatype="po" source-language="en" target-language="de"><header/><body>
<trans-unit id="1" xml:space="preserve"><source>Click <bpt id="1">&lt;b&gt;</bpt>here<ept id="1">&lt;/b&gt;</ept> now<ph id="2">&lt;br/&gt;</ph></source>
<target state="needs-review-l10n"><ph id="2">&lt;br/&gt;</ph>Klick <bpt id="1">&lt;b&gt;</bpt>hier<ept id="1">&lt;/b&gt;</ept></target><note>first note</note><note>second note</note></trans-unit>
<trans-unit id="2"><source>a <x id="7"/> b <g id="3" ctype="bold">c <x id="8"/></g></source><target state="final"><g id="3" ctype="bold">C <x id="8"/></g> A <x id="7"/> B</target></trans-unit>
<trans-unit id="3"><source>untranslated</source></trans-unit>
</body></file>
<file original="other.po" datatype="po" source-language="en" target-language="de"><header/><body>
<trans-unit id="1"><source>same id, other file</source><target state="new"></target></trans-unit>
</body></file>
</xliff>
"""


def read_xliff(path) -> BaseStructure:
    return read_whole(XliffExtractor(str(path)))


def contents(path) -> list[bytes]:
    tree = etree.parse(str(path))
    return [etree.tostring(e, with_tail=False) for e in tree.iter(Q + "source", Q + "target")]


def export_tree(tmp_path, document, **options):
    return exported_tree(tmp_path / "out.xlf", export_xliff, document, **options)


def test_xliff_round_trip_keeps_units_and_inline_markup(tmp_path):
    source = tmp_path / "in.xlf"
    source.write_text(ROUND_TRIP_XLIFF, encoding="utf-8")
    first = read_xliff(source)
    out = tmp_path / "out.xlf"
    export_xliff(first, out, group_by_resource=True, resolve_placeholders=False)

    tree = etree.parse(str(out))
    assert [(f.get("original"), f.get("datatype")) for f in tree.iter(Q + "file")] == [
        ("app.po", "po"),
        ("other.po", "po"),
    ]
    assert contents(out) == contents(source)
    second = read_xliff(out)
    assert list(second.data) == list(first.data)
    for unit_id, unit in first.data.items():
        assert second.data[unit_id] == unit, unit_id


def test_xliff2_segments_get_ids_of_their_own(tmp_path):
    source = tmp_path / "in.xlf"
    source.write_text(
        '<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="2.0" xmlns="urn:oasis:names:tc:xliff:document:2.0" '
        'srcLang="en" trgLang="fr"><file id="f1"><unit id="u1">'
        '<segment id="s1"><source>One.</source><target>Un.</target></segment>'
        '<segment id="s2"><source>Two.</source><target>Deux.</target></segment>'
        "</unit></file></xliff>",
        encoding="utf-8",
    )
    document = read_xliff(source)
    tree, out = export_tree(tmp_path, document)
    ids = [unit.get("id") for unit in tree.iter(Q + "trans-unit")]
    assert len(set(ids)) == 2
    assert [u.targets["fr"].text for u in read_xliff(out).data.values()] == ["Un.", "Deux."]


@pytest.mark.parametrize(
    "unit_id, extensions, expected",
    [
        ("u1", {}, "u1"),
        ("u1", {"unit_id": "from-file"}, "from-file"),
        # A unit read from a TMX `tu` without tuid: its item id, not id="".
        ("auto_3", {"unit_id": ""}, "auto_3"),
    ],
)
def test_trans_unit_id(tmp_path, unit_id, extensions, expected):
    tree, _ = export_tree(tmp_path, doc({unit_id: Data(source="s", extensions=extensions)}))
    assert tree.find(f".//{Q}trans-unit").get("id") == expected


@pytest.mark.parametrize(
    "target_locale, target, targets, expected",
    [
        ("it", None, {"fr": TargetData(text="fr")}, None),
        ("it", None, {"de": TargetData(text="de"), "fr": TargetData(text="fr")}, None),
        ("de", "legacy", {"de": TargetData(text=None)}, None),
        ("de", "legacy", {}, ("legacy", "translated")),
        ("de", None, {"de": TargetData(text="", status=TranslationStatus.NEW)}, (None, "new")),
        ("de", None, {"de": TargetData(text="d", status=TranslationStatus.UNKNOWN)}, ("d", "translated")),
    ],
)
def test_target_choice(tmp_path, target_locale, target, targets, expected):
    unit = Data(source="s", target=target, targets=targets, status=TranslationStatus.TRANSLATED)
    tree, _ = export_tree(tmp_path, doc({"u": unit}, target_locale))
    found = tree.find(f".//{Q}target")
    assert (None if found is None else (found.text, found.get("state"))) == expected


@pytest.mark.parametrize(
    "tag_map, expected",
    [
        # Codes from elsewhere: bx/ex/x, and `rid` only on bx/ex.
        (
            {
                "a": tie("a", TieType.B_OPEN, 0, "P"),
                "b": tie("b", TieType.B_CLOSE, 1, "P"),
                "c": tie("c", TieType.PLACEHOLDER_STANDALONE, 2, "Q"),
            },
            b'<source>A<bx id="a" rid="P"/>B<ex id="b" rid="P"/><x id="c"/></source>',
        ),
        # TMX's native markup keeps its element and content.
        (
            {
                "a": tie("a", TieType.CUSTOM_OPEN, 0, "p0", "bpt", "<b>", i="1"),
                "b": tie("b", TieType.CUSTOM_CLOSE, 1, "p0", "ept", "</b>", i="1"),
                "c": tie("c", TieType.CUSTOM_STANDALONE, 2, None, "ph", "<br/>", x="1"),
            },
            b'<source>A<bpt id="a" rid="p0">&lt;b&gt;</bpt>B<ept id="b" rid="p0">&lt;/b&gt;</ept>'
            b'<ph id="c">&lt;br/&gt;</ph></source>',
        ),
    ],
)
def test_segment_codes(tmp_path, tag_map, expected):
    parts = [TextPart("A"), CodePart("a"), TextPart("B"), CodePart("b"), CodePart("c")]
    unit = Data(source="AB", tags=Tags(source_tag_map=tag_map, source_parts=parts))
    tree, _ = export_tree(tmp_path, doc({"u": unit}))
    source = tree.find(f".//{Q}source")
    assert etree.tostring(source, with_tail=False).replace(f' xmlns="{NS}"'.encode(), b"") == expected


def test_target_codes_keep_the_ids_that_tie_them_to_the_source(tmp_path):
    source_map = {"c0": tie("c0", TieType.CUSTOM_STANDALONE, 0, name="x", id="1")}
    source_map["c1"] = tie("c1", TieType.CUSTOM_STANDALONE, 1, name="x", id="2")
    target_map = {"c0": tie("c0", TieType.CUSTOM_STANDALONE, 0, name="x", id="2")}
    target_map["c1"] = tie("c1", TieType.CUSTOM_STANDALONE, 1, name="x", id="1")
    parts = [TextPart("a"), CodePart("c0"), TextPart("b"), CodePart("c1")]
    unit = Data(
        source="ab",
        targets={"de": TargetData(text="ab", tags=TargetTags(tag_map=target_map, parts=parts))},
        tags=Tags(source_tag_map=source_map, source_parts=parts),
    )
    tree, _ = export_tree(tmp_path, doc({"u": unit}))
    assert [x.get("id") for x in tree.find(f".//{Q}target")] == ["2", "1"]


def test_streaming_document_without_target_locale_is_split(tmp_path):
    units = [
        ("a", Data(source="a", targets={"fr": TargetData(text="fa"), "de": TargetData(text="da")})),
        ("b", Data(source="b", targets={"fr": TargetData(text="fb")})),
    ]
    document = StreamingStructure(source_locale="en", target_locale=None, items=iter(units), target_locales=("de",))
    tree, _ = export_tree(tmp_path, document)
    files = list(tree.iter(Q + "file"))
    assert [f.get("target-language") for f in files] == ["de", "fr"]
    assert [[t.text for t in f.iter(Q + "target")] for f in files] == [["da"], ["fa", "fb"]]


def test_group_by_resource_makes_runs(tmp_path):
    units = {
        str(i): Data(source=str(i), extensions={"resource": r} if r else {}) for i, r in enumerate("aab" + "a" + "")
    }
    units["4"] = Data(source="4")
    tree, _ = export_tree(tmp_path, doc(units), group_by_resource=True)
    assert [(f.get("original"), len(f.findall(f".//{Q}trans-unit"))) for f in tree.iter(Q + "file")] == [
        ("a", 2),
        ("b", 1),
        ("a", 1),
        ("varno", 1),
    ]


def test_empty_target_mapping_bytes(tmp_path):
    path = tmp_path / "out.xlf"
    export_xliff_targets({}, path)
    assert path.read_bytes() == (
        b"<?xml version='1.0' encoding='UTF-8'?>\n"
        b'<xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" version="1.2">\n</xliff>\n'
    )


def test_one_unit_bytes(tmp_path):
    unit = Data(source="a & b", target="x", status=TranslationStatus.APPROVED, comments=[Comment(context="n")])
    path = tmp_path / "out.xlf"
    export_xliff(doc({"u": unit}), path)
    assert path.read_bytes() == (
        b"<?xml version='1.0' encoding='UTF-8'?>\n"
        b'<xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" version="1.2">\n'
        b'  <file original="varno" datatype="plaintext" source-language="en" target-language="de">\n'
        b"    <header/>\n"
        b"    <body>\n"
        b'      <trans-unit id="u">\n'
        b"        <source>a &amp; b</source>\n"
        b'        <target state="final">x</target>\n'
        b"        <note>n</note>\n"
        b"      </trans-unit>\n"
        b"    </body>\n"
        b"  </file>\n"
        b"</xliff>\n"
    )


@pytest.mark.parametrize(
    "call",
    [
        lambda p: export_xliff(doc({"u": Data(source="s", extensions={"resource": 7})}), p, group_by_resource=True),
        lambda p: export_xliff_targets({"de": StreamingStructure("en", "de", iter(()))}, p),
        lambda p: export_xliff(doc({}), p, group_by_resource="yes"),
    ],
)
def test_type_errors_keep_the_old_file(tmp_path, call):
    path = tmp_path / "out.xlf"
    path.write_text("old")
    with pytest.raises(TypeError):
        call(path)
    assert path.read_text() == "old"
    assert os.listdir(tmp_path) == ["out.xlf"]


def test_cancelled_async_export_keeps_the_old_file(tmp_path):
    assert_cancelled_export_keeps_the_old_file(export_xliff_async, tmp_path / "out.xlf")


def test_cancelled_split_leaves_nothing(tmp_path):
    path = tmp_path / "out.xlf"
    event = threading.Event()
    event.set()
    document = StreamingStructure("en", None, iter([("u", Data(source="s", targets={"fr": TargetData(text="t")}))]))
    xliff._export_xliff(document, path, False, event)
    assert os.listdir(tmp_path) == []


def test_from_json_async(tmp_path):
    source = tmp_path / "doc.json"
    source.write_text('{"source_locale": "en", "target_locale": "de", "data": {"u": {"source": "s", "target": "t"}}}')
    out = tmp_path / "out.xlf"
    asyncio.run(xliff.export_xliff_from_json_async(source, out))
    assert read_xliff(out).data["u"].targets["de"].text == "t"


def test_tree_forms_of_segment_and_tu():
    tag_map = {"1": tie("1", TieType.B_OPEN, 0, "P"), "2": tie("2", TieType.B_CLOSE, 1, "P")}
    parts = [TextPart("A"), CodePart("1"), TextPart("B"), CodePart("2")]
    element = xliff._build_segment("source", "AB", parts, tag_map)
    assert element.tag == Q + "source" and element.text == "A"
    assert [(c.tag, c.tail) for c in element] == [(Q + "bx", "B"), (Q + "ex", None)]
    with pytest.raises(TypeError):
        xliff._build_code(tag_map["1"], qualified=1)

    from varno.tmx import writer as tmx

    unit = Data(source="s", targets={"de": TargetData(text="t")}, status=TranslationStatus.NEW)
    tu = tmx._build_tu("u", unit, doc({}))
    assert [child.tag for child in tu] == ["prop", "tuv", "tuv"] and tu.text is None
    with pytest.raises(TypeError):
        tmx._build_tu("u", unit, StreamingStructure("en", "de", iter(())))


REUSED_IDS = {
    "xliff2 segments, one with a code": (
        '<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="2.0" xmlns="urn:oasis:names:tc:xliff:document:2.0"'
        ' srcLang="en" trgLang="de"><file id="f1"><unit id="u1">'
        '<segment><source>First <ph id="1"/> one.</source><target>Erste <ph id="1"/> eins.</target></segment>'
        "<segment><source>Second.</source><target>Zweite.</target></segment></unit></file></xliff>"
    ),
    "xliff 1.2 files reusing ids": (
        '<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">'
        '<file original="a" source-language="en" target-language="de" datatype="plaintext"><body>'
        '<trans-unit id="1"><source>A</source><target>A1</target></trans-unit></body></file>'
        '<file original="b" source-language="en" target-language="de" datatype="plaintext"><body>'
        '<trans-unit id="1"><source>B <x id="1"/></source><target>B1 <x id="1"/></target></trans-unit>'
        "</body></file></xliff>"
    ),
}


@pytest.mark.parametrize("road", ["public", "python"])
@pytest.mark.parametrize("name", list(REUSED_IDS))
def test_trans_unit_ids_are_unique_in_each_file(tmp_path, name, road):
    import varno

    source = tmp_path / "in.xlf"
    source.write_text(REUSED_IDS[name], encoding="utf-8")
    document = varno.parse.file(str(source))
    out = tmp_path / "out.xlf"
    if road == "public":
        document.export.xliff(str(out))
    else:
        export_xliff(document, out)
    files = [[unit.get("id") for unit in file.iter(Q + "trans-unit")] for file in etree.parse(str(out)).iter(Q + "file")]
    assert sum(map(len, files)) == 2
    assert all(len(ids) == len(set(ids)) for ids in files), files


@pytest.mark.parametrize("space", [None, "preserve"])
def test_note_kinds_and_draft_state_come_back(tmp_path, space):
    # A draft is a translation that needs review; a translator's comment is
    # a note from "po-translator" (the xml:space road writes the unit as a tree).
    unit = Data(
        source="Hello", target="Hallo", status=TranslationStatus.DRAFT,
        comments=[Comment(context="by translator", extensions={"po_comment_kind": "translator"}),
                  Comment(context="for developers", extensions={"po_comment_kind": "extracted"})],
        extensions={} if space is None else {"space": space},
    )
    export_xliff(BaseStructure("en", "de", {"a": unit}, ("de",)), tmp_path / "out.xlf")
    back = dict(XliffExtractor(str(tmp_path / "out.xlf")).extract())["a"]
    assert back.targets["de"].status is TranslationStatus.DRAFT
    assert [(c.context, c.extensions["po_comment_kind"]) for c in back.comments] == [
        ("by translator", "translator"), ("for developers", "extracted")
    ]
