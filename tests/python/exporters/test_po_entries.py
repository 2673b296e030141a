"""Turning units into PO entries and entries into text; the text helpers of
the PO writer."""

import io

import polib
import pytest

from varno.data.structure import Comment, Data, Plural, TargetData, TranslationStatus
from varno.po.writer import _write_utf8
from varno.po.writer.entries import (
    _build_entry,
    _entry_optional_text,
    _extension_alias,
    _plural_suffix,
    _render_entry,
    _split_reference,
    _validate_entry,
)
from varno.po.writer.text import (
    _decode_po_literal,
    _is_xml_1_0,
    _iter_delimited,
    _iter_lines,
    _validate_field,
)


@pytest.mark.parametrize(
    "literal, text",
    [
        ('""', ""),
        ('"a"b"', 'a"b'),
        (r'"tab\there"', "tab\there"),
        (r'"\\"', "\\"),
        # Numeric escapes are bytes of the file's UTF-8, as gettext reads them.
        (r'"caf\303\251"', "café"),
        (r'"\xc3\xa9\x41"', "éA"),
        (r'"\101\1012"', "AA2"),
        (r'"\777"', "\u01ff"),
        (r'"\u00e9\U0001F600"', "é\U0001f600"),
        (r'"\0\08"', "\x00\x008"),
        (r'"\q"', "q"),
    ],
)
def test_decode_po_literal(literal, text):
    assert _decode_po_literal(literal) == text


@pytest.mark.parametrize(
    "literal, message",
    [
        ('"', "Invalid previous PO string literal: '\"'"),
        ("abc", "Invalid previous PO string literal: 'abc'"),
        ('"abc\\"', "Previous PO string ends with an escape prefix"),
        (r'"\x4g"', "Invalid previous PO hexadecimal escape: \\x4g"),
        (r'"\x4"', "Invalid previous PO hexadecimal escape: \\x4"),
        (r'"\303"', "Previous PO string escapes do not form valid UTF-8"),
    ],
)
def test_decode_po_literal_errors(literal, message):
    with pytest.raises(ValueError) as raised:
        _decode_po_literal(literal)
    assert str(raised.value) == message


def test_splitters_and_small_helpers():
    assert list(_iter_lines("a\r\nb\n")) == ["a", "b", ""]
    assert list(_iter_lines("x\r\r")) == ["x\r\r"] and list(_iter_lines("\n")) == ["", ""]
    assert list(_iter_delimited("a,,b,", ",")) == ["a", "", "b", ""]
    assert _is_xml_1_0("\U0010ffff\U0001f600") and not any(map(_is_xml_1_0, ["\x0b", "\ufffe", "\uffff"]))
    assert _extension_alias({"a": "", "b": "x"}, ("a", "b")) == "" and _extension_alias({"a": None}, ("a",)) is None
    with pytest.raises(TypeError, match="str or None object expected; got int"):
        _extension_alias({"a": 1}, ("a",))
    assert _plural_suffix("a[b][3]") == ("a[b]", 3) and _plural_suffix("[7]") == ("", 7)
    assert _plural_suffix("key[1]x") is None and _plural_suffix("key[2]\n") is None
    with pytest.raises(ValueError, match="^Gettext plural index must not exceed 4294967295, got 4294967296$"):
        _plural_suffix("n[4294967296]")
    _validate_field("é" * 8388608, "x")
    with pytest.raises(ValueError, match="^PO plural source exceeds the 16777216-byte rendering limit$"):
        _validate_field("é" * 8388608 + "a", "plural source")


@pytest.mark.parametrize(
    "reference, pair",
    [
        ("a:1", ("a", "1")),
        ("dir:sub:file.c:12", ("dir:sub:file.c", "12")),
        ("file.c", ("file.c", "")),
        (":7", ("", "7")),
        # A colon not followed by a line number belongs to the file name.
        ("C:\\a.c", ("C:\\a.c", "")),
        ("C:\\a.c:3", ("C:\\a.c", "3")),
        ("a.c:", ("a.c:", "")),
    ],
)
def test_references_split_at_a_line_number(reference, pair):
    assert _split_reference(reference) == pair


@pytest.mark.parametrize(
    "stored, occurrences",
    [
        # A comma inside a file name is part of it; only ", " joins items.
        ("src/a,b.c:10, lib/x.py:3", [("src/a,b.c", "10"), ("lib/x.py", "3")]),
        ("a,b.c", [("a,b.c", "")]),
        ("a.c,, b.c:1", [("a.c,", ""), ("b.c", "1")]),
        ("a.c:1,\tb.c:2", [("a.c", "1"), ("b.c", "2")]),
        (" , a.c:1 , ", [("a.c", "1")]),
    ],
)
def test_references_keep_their_commas(stored, occurrences):
    assert entry_of(Data(source="x", extensions={"references": stored})).occurrences == occurrences


def entry_of(unit, unit_id="id", **options):
    return _build_entry(unit_id, unit, **options)


def test_entry_fields_from_a_unit():
    unit = Data(
        source="Hello",
        targets={"de": TargetData(text="Hallo", status=TranslationStatus.DRAFT)},
        comments=[
            Comment(context="by translator", extensions={"po_comment_kind": "translator"}),
            Comment(context="Translator kind", extensions={"po_comment_kind": "Translator"}),
            Comment(context="keyed", context_key="ctx"),
            Comment(context="second key", context_key="other"),
        ],
        extensions={
            "po_msgctxt": "ignored for the key",
            "flags": " c-format, , fuzzy ,no-wrap ",
            "references": "a.c:1, , b.c",
            "po_previous": 'msgid "a"\n"b"\n"orphan ignored"\nmsgstr "x"\nmsgctxt "old"',
        },
    )
    entry = entry_of(unit, target_locale="de")
    assert (entry.msgctxt, entry.msgid, entry.msgstr) == ("ctx", "Hello", "Hallo")
    assert entry.tcomment == "by translator"
    assert entry.comment == "Translator kind\nkeyed\nsecond key\nvarno-unit-id-v1:6964"
    assert entry.flags == ["fuzzy", "c-format", "no-wrap"]
    assert entry.occurrences == [("a.c", "1"), ("b.c", "")]
    assert (entry.previous_msgid, entry.previous_msgctxt) == ("aborphan ignored", "old")
    # For a locale without a target the legacy fields answer.
    assert entry_of(unit, target_locale="fr").msgstr == "" and entry_of(unit, target_locale="fr").flags[0] == "c-format"


@pytest.mark.parametrize(
    "unit_id, unit, marker",
    [
        ("abc", Data(source="abc"), None),
        ("abc", Data(source="Hello"), "616263"),
        ("n[2]", Data(source="n"), "6e5b325d"),
        ("n[2]", Data(source="n", plural=Plural(variant="ns")), None),
        ("x", Data(source="y", extensions={"po_msgid": "y"}), None),
        ("x", Data(source="y", extensions={"po_msgid": "y", "varno_unit_id": "y"}), None),
        ("x", Data(source="y", extensions={"po_msgid": "y", "varno_unit_id": "z"}), "7a"),
        ("a\x0b", Data(source="a\x0b"), "610b"),
    ],
)
def test_unit_id_marker(unit_id, unit, marker):
    entry = entry_of(unit, unit_id)
    expected = "" if marker is None else "varno-unit-id-v1:" + marker
    assert entry.comment == expected


def test_context_from_the_unit_id_and_the_obsolete_switch():
    entry = entry_of(Data(source="x"), "menu\x04Open")
    assert (entry.msgctxt, entry.msgid) == ("menu", "Open")
    no_context = entry_of(Data(source="x", extensions={"po_msgctxt": None}), "menu\x04Open")
    assert (no_context.msgctxt, no_context.msgid) == (None, "Open")
    for extensions, obsolete in [
        ({"obsolete": " TRUE "}, True),
        ({"po_obsolete": "no", "obsolete": "yes"}, False),
        ({"po_obsolete": None, "obsolete": "on"}, True),
        ({"obsolete": "2"}, False),
    ]:
        assert entry_of(Data(source="x", extensions=extensions)).obsolete is obsolete


def test_entry_limits():
    with pytest.raises(ValueError, match="^PO entry exceeds the 65536-flag limit$"):
        entry_of(Data(source="x", extensions={"flags": ",".join(["f"] * 65537)}))
    assert len(entry_of(Data(source="x", extensions={"references": ", ".join(["r:1"] * 65536)})).occurrences) == 65536
    with pytest.raises(ValueError, match="^PO entry exceeds the 65536-reference limit$"):
        entry_of(Data(source="x", extensions={"references": ", ".join(["r:1"] * 65537)}))
    with pytest.raises(ValueError, match="^PO entry exceeds the 65536-comment limit$"):
        entry_of(Data(source="x", comments=[Comment(context="c")] * 65537, extensions={"flags": "f," * 70000}))
    with pytest.raises(ValueError, match="^PO entry exceeds the 65536-previous-line limit$"):
        entry_of(Data(source="x", extensions={"po_previous": "\n" * 65536}))
    with pytest.raises(ValueError, match="^PO unit ID exceeds the 8388599-byte marker limit$"):
        entry_of(Data(source="x"), "é" * 4194300)
    with pytest.raises(ValueError, match="^PO entry exceeds the 16777216-byte rendering limit$"):
        entry_of(Data(source="a" * 16777216, target="b"), "a" * 16777216)
    with pytest.raises(TypeError, match="^str object expected; got int$"):
        entry_of(Data(source="x", extensions={"po_previous": 5}))


def test_optional_fields_and_rendering():
    entry = polib.POEntry(msgid="a", msgstr="b")
    entry.msgctxt = 3
    with pytest.raises(TypeError, match="^PO entry field 'msgctxt' must be a string or None$"):
        _validate_entry(entry)
    del entry.msgctxt
    assert _entry_optional_text(entry, "msgctxt") is None
    obsolete = polib.POEntry(msgid="a\nb", msgstr="c", tcomment="t", occurrences=[("f", "1")], obsolete=True)
    obsolete.previous_msgid = "old"
    lines = _render_entry(obsolete).split("\n")
    assert lines == ["# t", "#: f:1", '#~| msgid "old"', '#~ msgid ""', '#~ "a\\n"', '#~ "b"', '#~ msgstr "c"', ""]
    assert obsolete.obsolete is True


@pytest.mark.parametrize("length, writes", [(0, 0), (65536, 1), (65537, 2)])
def test_write_utf8_in_slices(length, writes):
    class Output(io.BytesIO):
        calls = 0

        def write(self, data):
            Output.calls += 1
            return super().write(data)

    output = Output()
    _write_utf8(output, "é" * length)
    assert Output.calls == writes and output.getvalue() == ("é" * length).encode()
