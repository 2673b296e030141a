"""The native XLIFF/TMX writer and the package's exporters give the same bytes.

Every document the native writer takes is written by both and compared byte
for byte; a document it cannot write identically it must decline.
"""

from pathlib import Path

import pytest
from lxml import etree

import varno._interchange_native as native
from varno.data.structure import (
    AdjacentContext,
    BaseStructure,
    Comment,
    Data,
    CodePart,
    Meta,
    Origin,
    Plural,
    TargetData,
    TargetTags,
    Tags,
    TextPart,
    TranslationStatus,
)
from varno.data.tag_types import TieData, TieType
from varno.tmx.writer import write_tmx
from varno.xliff.writer import write_xliff

from .unpaired_edits import unpair

S = TranslationStatus


def _doc(data, *, target_locale="de", target_locales=("de",), extensions=None, **fields):
    return BaseStructure(
        source_locale=fields.pop("source_locale", "en"),
        target_locale=target_locale,
        data=data,
        target_locales=target_locales,
        extensions=extensions or {},
        **fields,
    )


# Documents the native writer must take.
PLAIN = {
    "plain": _doc({"a": Data(source="Hello", target="Hallo"), "b": Data(source="World")}),
    "non-ascii": _doc({"ü": Data(source="Grüße 😀 日本", target="Ärger")}),
    "whitespace": _doc({"w": Data(source="a\r\nb\tc\rd\n", target=" x\r ")}),
    "quotes": _doc({"q": Data(source="say \"hi\" it's", target="'\"'")}),
    "markup characters": _doc({"m": Data(source="a & b < c > d ]]>", target="&amp;")}),
    "empty target": _doc({"e": Data(source="Text", target="")}),
    "empty source": _doc({"e": Data(source="", target="x")}),
    "statuses": _doc(
        {
            status.value: Data(source="s " + status.value, target="t", status=status)
            for status in TranslationStatus
        }
    ),
    "ids needing escaping": _doc(
        {
            "a\"b'<c>&": Data(source="1"),
            "ctx\x04msg": Data(source="2"),
            "tab\tid": Data(source="3", target="x"),
        }
    ),
    "held ids": _doc(
        {
            "x": Data(source="1", extensions={"unit_id": "same"}),
            "x:2": Data(source="2", extensions={"unit_id": "same"}),
            "y": Data(source="3", extensions={"unit_id": ""}),
            "same": Data(source="4"),
        }
    ),
    "resources": _doc(
        {
            "r1": Data(source="1", extensions={"resource": "app/one.po", "data_type": "po"}),
            "r2": Data(source="2", extensions={"resource": "app/two.po"}),
        }
    ),
    "empty resource": _doc({"r": Data(source="1", extensions={"resource": ""})}),
    "xml space": _doc({"s": Data(source=" a ", target=" b ", extensions={"space": "preserve"})}),
    "targets by locale": _doc(
        {
            "t": Data(
                source="Yes",
                targets={"de": TargetData(text="Ja", status=S.APPROVED), "fr": TargetData(text="Oui")},
            ),
            "u": Data(source="No", target="Nein", targets={"de": TargetData(text="Nee")}),
        }
    ),
    "no units": _doc({}),
    "contexts": _doc(
        {
            "c": Data(
                source="a",
                status=S.NEW,
                previous_context=AdjacentContext(unit_id="p", source="before & <b>", target=None),
                next_context=AdjacentContext(unit_id="", source="after", target="danach"),
                extensions={"property.x": "1"},
            )
        }
    ),
    "properties": _doc({"p": Data(source="a", extensions={"property.x-domain": "ui & <b>", "property.empty": ""})}),
    "gettext facts": _doc({"g": Data(source="a", extensions={"po_msgctxt": "", "flags": "c-format", "references": ""})}),
    "gettext entry": _doc(
        {
            "e": Data(
                source="%d Größe",
                target="%d taille",
                status=S.DRAFT,
                comments=[Comment(context="t", extensions={"po_comment_kind": "translator"})],
                extensions={
                    "po_msgid": "%d Größe",
                    "po_msgctxt": "menu & <b>",
                    "po_entry_index": "4",
                    "flags": "fuzzy, c-format",
                    "references": "src/a.c:1, lib/b \"q\".py:2",
                    "po_previous": "msgid \"old\"",
                },
            ),
            "spaced": Data(source=" a ", extensions={"space": "preserve", "po_msgctxt": "", "references": "x.c:1"}),
        }
    ),
    "gettext facts read as properties": _doc(
        {
            "g": Data(
                source="a",
                status=S.TRANSLATED,
                extensions={
                    "property.x_po_msgid": "copy",
                    "po_msgid": "own",
                    "property.x_po_flags": "fuzzy",
                    "property.x_po_translator_comment": "t",
                    "property.Client Name": "C",
                    "po_entry_index": "3",
                },
            )
        }
    ),
    "locale spellings": _doc(
        {"a": Data(source="x", target="y", targets={"pt_br": TargetData(text="z")})},
        source_locale="en_US",
        target_locale="de_DE",
        target_locales=("de_DE",),
    ),
    "notes": _doc(
        {
            "n": Data(
                source="a",
                target="b",
                comments=[
                    Comment(context="note & <b> \"q\"\r"),
                    Comment(context=""),
                    Comment(context="c", extensions={"po_comment_kind": "translator"}),
                    Comment(context="", extensions={"po_comment_kind": "extracted"}),
                    Comment(context="x", timestamp="2024", extensions={"po_comment_kind": "extracted"}),
                ],
                extensions={"flags": "fuzzy"},
            ),
            "m": Data(source="b", comments=[Comment(context="only")], extensions={"space": "preserve"}),
        }
    ),
    "header extensions": _doc(
        {"a": Data(source="x")},
        extensions={"tool_name": "T&\"'", "tool_version": "9", "segmentation": "paragraph", "data_type": "html"},
        export_timestamp="20250101T000000Z",
    ),
}


def _code(key, kind, *, order=0, pair=None, name=None, text=None, **attributes):
    return TieData(
        id=key,
        type=TieType(kind),
        attributes={k.replace("_", "-"): v for k, v in attributes.items()},
        order=order,
        pair_id=pair,
        original_name=name,
        original_text=text,
    )


def _parts(*items):
    return [CodePart(ref=item[1:]) if item.startswith("@") else TextPart(value=item) for item in items]


def _coded(source, parts, codes, *, target=None, target_parts=None, target_codes=None, **fields):
    """A unit whose texts carry inline codes: parts name codes as "@key"."""
    tags = Tags(
        source_tag_map={code.id: code for code in codes},
        target_tag_map={code.id: code for code in (target_codes if target_codes is not None else codes)},
        source_parts=_parts(*parts),
        target_parts=_parts(*target_parts) if target_parts is not None else [],
    )
    return Data(source=source, target=target, tags=tags, **fields)


_B = [
    _code("c0", "b.open", order=0, pair="p0", name="g", id="1", ctype="bold"),
    _code("c1", "b.close", order=1, pair="p0", name="g", id="1", ctype="bold"),
]
_XLIFF_CODES = [
    _code("c0", "custom.standalone", order=0, name="ph", text="<br/>", id="1", ctype="lb"),
    _code("c1", "custom.open", order=1, pair="p0", name="bpt", text="<b class=\"x\">", id="2"),
    _code("c2", "custom.close", order=2, pair="p0", name="ept", text="</b>", id="2"),
    _code("c3", "custom.standalone", order=3, name="it", text="<i>", id="3", pos="open"),
    _code("c4", "custom.standalone", order=4, name="x", id="4", equiv_text="\t&"),
    _code("c5", "custom.open", order=5, pair="p1", name="bx", id="5", rid="r1"),
    _code("c6", "custom.close", order=6, pair="p1", name="ex", id="6", rid="r1"),
    _code("c7", "custom.standalone", order=7, name="ph", text="", id="7"),
]
_HTML_CODES = [
    _code("h0", "a.open", order=0, pair="q0", name="a", href="x?a=1&b='2'", **{"varno.kept": "no"}),
    _code("h1", "a.close", order=1, pair="q0", name="a"),
    _code("h2", "br.standalone", order=2, name="br"),
    _code("h3", "img.standalone", order=3, name="img", src="i.png"),
    _code("h4", "span.open", order=4, pair="q1"),
    _code("h5", "span.close", order=5, pair="q1"),
    _code("h6", "custom.standalone", order=6, name="w:tab"),
]
_TMX_CODES = [
    _code("t0", "custom.open", order=0, pair="p0", name="bpt", text="<b>", i="1", type="bold"),
    _code("t1", "custom.close", order=1, pair="p0", name="ept", text="</b>", i="1"),
    _code("t2", "custom.standalone", order=2, name="ph", text="{0}", x="1", type="index", assoc="p"),
    _code("t3", "custom.standalone", order=3, name="ph", text="%s", type="var"),
    _code("t4", "custom.standalone", order=4, name="it", text="<u>", pos="open", type="ulined"),
    _code("t5", "custom.standalone", order=5, name="ut", text="<x/>", type="x-mine"),
    _code("t6", "custom.open", order=6, pair="p1", name="hi", x="2", type="emphasis"),
    _code("t7", "custom.close", order=7, pair="p1", name="hi"),
    _code("t8", "custom.open", order=8, pair="p2", name="sub", type="fn", datatype="html"),
    _code("t9", "custom.close", order=9, pair="p2", name="sub"),
]
# Units with inline codes: the native writer must take them.
CODED = {
    "xliff groups nested": _doc(
        {
            "g": _coded(
                "Bold and more",
                ["@c0", "Bold", "@c2", " and ", "@c3", "@c1", " more"],
                _B
                + [
                    _code("c2", "i.open", order=2, pair="p1", name="g", id="2"),
                    _code("c3", "i.close", order=3, pair="p1", name="g", id="2"),
                ],
                target="Fett und mehr",
                target_parts=["@c0", "Fett", "@c1", " und ", "@c2", "@c3", " mehr"],
            )
        }
    ),
    "xliff groups crossing": _doc(
        {
            "g": _coded(
                "ab",
                ["@c0", "a", "@c2", "@c1", "b", "@c3"],
                _B
                + [
                    _code("c2", "i.open", order=2, pair="p1", name="g", id="2"),
                    _code("c3", "i.close", order=3, pair="p1", name="g", id="2"),
                ],
            )
        }
    ),
    "group without id": _doc(
        {"g": _coded("x", ["@c0", "x", "@c1"], [_code("c0", "b.open", pair="p0", name="g", ctype="bold"),
                                                   _code("c1", "b.close", order=1, pair="p0", name="g")])}
    ),
    "xliff elements": _doc(
        {
            "x": _coded(
                "a b c d e",
                ["a ", "@c0", " b ", "@c1", "c", "@c2", " d", "@c3", "@c4", " e", "@c5", "@c6", "@c7"],
                _XLIFF_CODES,
                target="a b c d e",
                target_parts=["a ", "@c0", " b ", "@c1", "c", "@c2", " d", "@c3", "@c4", " e", "@c5", "@c6"],
                status=S.APPROVED,
            )
        }
    ),
    "xliff element with a foreign attribute": _doc(
        {"x": _coded("a", ["a", "@c0"], [_code("c0", "custom.standalone", name="ph", text="<br>", id="1", bad="1")])}
    ),
    "html codes": _doc(
        {
            "h": _coded(
                "link & more <",
                ["@h0", "link", "@h1", " & ", "@h2", "@h3", "more", "@h4", " <", "@h5", "@h6", "@missing"],
                _HTML_CODES,
                target="Verweis",
                target_parts=["@h0", "Verweis", "@h1"],
            )
        }
    ),
    "tmx codes": _doc(
        {
            "t": _coded(
                "b p s i u h s",
                ["@t0", "b", "@t1", " p", "@t2", " s", "@t3", " i", "@t4", " u", "@t5", " ", "@t6", "h", "@t8",
                 "s", "@t9", "@t7", ""],
                _TMX_CODES,
                target="b p",
                target_parts=["@t0", "b", "@t1", " p", "@t2"],
            )
        }
    ),
    "tmx numbers renumbered": _doc(
        {
            "t": _coded(
                "ab",
                ["@t0", "a", "@t1", "@t2", "b", "@t3"],
                [
                    _code("t0", "custom.open", order=0, pair="p0", name="bpt", text="<b>", i="3"),
                    _code("t1", "custom.close", order=1, pair="p0", name="ept", text="</b>", i="3"),
                    _code("t2", "custom.open", order=2, pair="p1", name="bpt", text="<i>", i="3"),
                    _code("t3", "custom.close", order=3, pair="p1", name="ept", text="</i>"),
                ],
            )
        }
    ),
    "empty parts": _doc({"e": _coded("", [""], [], target="", target_parts=[])}),
    "target entries with codes": _doc(
        {
            "t": Data(
                source="Bold",
                tags=Tags(source_tag_map={c.id: c for c in _B}, source_parts=_parts("@c0", "Bold", "@c1")),
                targets={
                    "de": TargetData(text="Fett", status=S.REVIEWED,
                                     tags=TargetTags(tag_map={c.id: c for c in _B}, parts=_parts("@c0", "Fett", "@c1"))),
                    "fr": TargetData(text="Gras", tags=TargetTags(tag_map={c.id: c for c in _B},
                                                                  parts=_parts("@c0", "Gras", "@c1"))),
                },
            )
        }
    ),
}

# Documents the native writer now takes in both formats.
CODED.update(
    {
        "comment origins": _doc(
            {
                "n": Data(
                    source="a",
                    comments=[
                        Comment(context="c", origin=Origin(project="p", creator_id="me")),
                        Comment(context="d", origin=Origin(system="s & t", creator_id="you")),
                    ],
                )
            }
        ),
        "meta": _doc(
            {
                "m": Data(
                    source="a",
                    target="b",
                    meta=Meta(
                        created="20240101T000000Z",
                        updated="20240202T000000Z",
                        usage_count=3,
                        last_used="x",
                        max_length=9,
                        extensions={"change_id": "ed", "other": "o"},
                    ),
                    targets={"fr": TargetData(text="c", meta=Meta(created="1"), comments=[Comment(context="n")],
                                              extensions={"k": "v"})},
                ),
                "z": Data(source="z", meta=Meta(usage_count=0, created="")),
            }
        ),
        "plurals": _doc(
            {
                "p0": Data(source="one file", target="eine Datei", plural=Plural(variant="one", count=1)),
                "p1": Data(source="{n} files", target="{n} Dateien", plural=Plural(variant="other"),
                           targets={"de": TargetData(text="{n} Dateien", plural=Plural(variant="other"))}),
            }
        ),
        "header properties": _doc({"a": Data(source="x")}, extensions={"property.x-a": "1", "property.b": "2"}),
        "target among several locales": _doc(
            {"a": Data(source="x", target="y", targets={"fr": TargetData(text="f")})},
            target_locales=("de", "fr"),
        ),
    }
)

# Opening and closing codes whose partner a translation left out, or put
# before them, and codes read as isolated: both writers write each as their
# format's isolated code (`bx`/`ex` or `it`), the paired ones as pairs.
_PAIRED = {
    "g": _B,
    "xliff bpt": [_XLIFF_CODES[1], _XLIFF_CODES[2]],
    "tmx bpt": [_TMX_CODES[0], _TMX_CODES[1]],
    "html a": [_HTML_CODES[0], _HTML_CODES[1]],
    "nameless": [_HTML_CODES[4], _HTML_CODES[5]],
}


def _unpaired(parts_of):
    units = {}
    for family, codes in _PAIRED.items():
        opening, closing = ("@" + codes[0].id, "@" + codes[1].id)
        target_parts = parts_of(opening, closing)
        units[family] = _coded(
            "Click here now",
            ["Click ", opening, "here", closing, " now"],
            codes,
            target="".join(part for part in target_parts if not part.startswith("@")),
            target_parts=target_parts,
        )
    return units


CODED.update(
    {
        "pair end left out": _doc(_unpaired(lambda opening, closing: ["Klick ", opening, "hier jetzt"])),
        "pair start left out": _doc(_unpaired(lambda opening, closing: ["Klick hier", closing, " jetzt"])),
        "pair ends swapped": _doc(_unpaired(lambda opening, closing: [closing, "hier", opening, " Klick"])),
        "one pair of two unpaired": _doc(
            {
                "g": _coded(
                    "ab",
                    ["@c0", "a", "@c1", "@c2", "b", "@c3"],
                    _B
                    + [
                        _code("c2", "i.open", order=2, pair="p1", name="g", id="2"),
                        _code("c3", "i.close", order=3, pair="p1", name="g", id="2"),
                    ],
                    target="ab",
                    target_parts=["@c0", "a", "@c1", "b", "@c3"],
                )
            }
        ),
        "isolated as read": _doc(
            {
                "x": _coded(
                    "a b c d",
                    ["@c0", "a ", "@c1", "b ", "@c2", "c ", "@c3", "d"],
                    [
                        _code("c0", "custom.open", order=0, name="bx", id="5", rid="r1"),
                        _code("c1", "custom.close", order=1, name="it", text="</i>", id="3", pos="close"),
                        _code("c2", "custom.open", order=2, name="it", text="<u>", pos="begin", type="ulined"),
                        _code("c3", "b.open", order=3),
                    ],
                )
            }
        ),
        "usage counts beyond 64 bits": _doc(
            {
                "given": Data(source="a", meta=Meta(usage_count=2**70)),
                "read": Data(source="b", meta=Meta(extensions={"usage_count_raw": "9" * 25})),
                "small raw": Data(source="c", meta=Meta(extensions={"usage_count_raw": "12"})),
            }
        ),
    }
)

# Units read from TMX keep their props as they were read (spelling, repeats,
# domain and context key), and give back a changed or emptied slot.
_READ_PROPS = '[["x-Domain","Legal"],["x-Client Name","A"],["x-Client Name","B"],["x-context","menu"],["x-tag",""]]'
CODED.update(
    {
        "props as read": _doc(
            {
                "r": Data(
                    source="a",
                    target="b",
                    comments=[Comment(context="", context_key="menu")],
                    extensions={
                        "domain": "Legal",
                        "property.x_client_name": "B",
                        "property.x_tag": "",
                        "tmx_props": _READ_PROPS,
                        "property.later": "new & <x>",
                    },
                )
            }
        ),
        "props changed since": _doc(
            {
                "r": Data(
                    source="a",
                    comments=[Comment(context="n", context_key="verb")],
                    extensions={"property.x_client_name": "C", "property.x_tag": "t", "tmx_props": _READ_PROPS},
                ),
                "s": Data(source="b", extensions={"tmx_props": "not a record", "property.a b%": "1"}),
            }
        ),
    }
)

# Documents without a target locale: XLIFF writes a run of `file` elements
# per locale a unit is translated into.
CODED.update(
    {
        "several locales": _doc(
            {
                "a": Data(
                    source="x",
                    comments=[Comment(context="unit note")],
                    targets={
                        "de": TargetData(text="d", status=S.APPROVED),
                        "fr": TargetData(text="f", comments=[Comment(context="fr note")],
                                         extensions={"resource": "fr.txt", "k": "v"}),
                    },
                    extensions={"resource": "a.txt"},
                ),
                "b": Data(source="y", targets={"it": TargetData(text=None), "fr": TargetData(text="g")}),
                "c": _coded("Bold", ["@c0", "Bold", "@c1"], _B, targets={
                    "de": TargetData(text="Fett", tags=TargetTags(tag_map={c.id: c for c in _B},
                                                                  parts=_parts("@c0", "Fett", "@c1")))}),
            },
            target_locale=None,
            target_locales=("es", "de"),
        ),
        "one declared locale": _doc(
            {"a": Data(source="x", target="y"), "b": Data(source="z", targets={"de": TargetData(text="zz")})},
            target_locale=None,
            target_locales=("de", "de"),
        ),
        "locales named by units alone": _doc(
            {"a": Data(source="x", targets={"pt": TargetData(text="p")}), "b": Data(source="y")},
            target_locale=None,
            target_locales=(),
        ),
        "locales without translations": _doc(
            {"a": Data(source="x")}, target_locale=None, target_locales=("de", "fr")
        ),
        "no units in several locales": _doc({}, target_locale=None, target_locales=("de", "fr")),
    }
)

# Documents the native writer may decline in one format, but must not write otherwise.
RICH = {
    "no target locale": _doc({"a": Data(source="x", target="y")}, target_locale=None, target_locales=()),
    "own target of no locale": _doc(
        {"a": Data(source="x", target="y", targets={"de": TargetData(text="d")})},
        target_locale=None,
        target_locales=("de", "fr"),
    ),
    "tmx pairs crossing": _doc(
        {
            "t": _coded(
                "ab",
                ["@t6", "a", "@t8", "@t7", "b", "@t9"],
                _TMX_CODES,
            )
        }
    ),
    "attribute name XML cannot hold": _doc(
        {"x": _coded("a", ["a", "@c0"], [_code("c0", "custom.standalone", **{"a b": "1"})])}
    ),
    # TMX holds a highlight only whole: the exporter refuses it, naming the unit.
    "tmx highlight without its end": _doc(
        {"t": _coded("ab", ["@t6", "a", "@t7", "b"], _TMX_CODES, target="ab", target_parts=["@t6", "ab"])}
    ),
}
# Where the native writer declines: XLIFF writes several target locales as
# one `file` each from a split of the document.
# An attribute name XML cannot hold is declined in any code, even one the
# exporter writes without its attributes.
DECLINED = {
    ("xliff", "own target of no locale"),
    ("tmx", "own target of no locale"),
    ("tmx", "tmx pairs crossing"),
    ("xliff", "attribute name XML cannot hold"),
    ("tmx", "attribute name XML cannot hold"),
}

# The package's own writers: what the exporters write of what the native
# writer declines.
EXPORTERS = {"xliff": write_xliff, "tmx": write_tmx}


def _both(document, output_format, tmp_path: Path):
    expected_path = tmp_path / ("python." + output_format)
    EXPORTERS[output_format](document, expected_path)
    native_path = tmp_path / ("native." + output_format)
    count = native.export_base_interchange(document, str(native_path), output_format, [])
    written = native_path.read_bytes() if count is not None else None
    return expected_path.read_bytes(), count, written


@pytest.mark.parametrize("output_format", ["xliff", "tmx"])
@pytest.mark.parametrize("name", list(PLAIN))
def test_the_native_writer_writes_the_exporters_bytes(tmp_path, name, output_format):
    document = PLAIN[name]
    expected, count, written = _both(document, output_format, tmp_path)
    assert count == len(document.data)
    assert written.decode() == expected.decode()
    assert written == expected


@pytest.mark.parametrize("output_format", ["xliff", "tmx"])
@pytest.mark.parametrize("name", list(CODED))
def test_the_native_writer_writes_codes_as_the_exporters_do(tmp_path, name, output_format):
    document = CODED[name]
    expected, count, written = _both(document, output_format, tmp_path)
    assert count == len(document.data)
    assert written.decode() == expected.decode()
    assert written == expected


_XLIFF_UNITS = {
    "placeholders": '<trans-unit id="1"><source>Hello {name}, %s files &amp; %(n)d</source>'
    '<target state="translated">Hallo {name}, %s Dateien &amp; %(n)d</target><note from="dev">n</note></trans-unit>',
    "codes and placeholders": '<trans-unit id="2"><source><g id="1" ctype="bold">Bold {n}</g> <x id="2"/> &lt;&amp;'
    '</source><target><g id="1" ctype="bold">Fett {n}</g> <x id="2"/></target></trans-unit>',
    "native markup": '<trans-unit id="3"><source>a <ph id="1">&lt;br/&gt;</ph> b <bpt id="2">&lt;b&gt;</bpt>c'
    '<ept id="2">&lt;/b&gt;</ept> <it id="3" pos="open">&lt;i&gt;</it>%d</source></trans-unit>',
    "nested groups": '<trans-unit id="4"><source><g id="1">a <g id="2" ctype="italic">b {0}</g></g> <bx id="3"/>c'
    '<ex id="4"/></source><target><g id="1">A <g id="2" ctype="italic">B {0}</g></g></target></trans-unit>',
    "non-ascii": '<trans-unit id="5"><source>Größe 😀 {count} ファイル</source><target>Ärger {count}</target></trans-unit>',
}
_TMX_UNITS = {
    "placeholders": '<tu tuid="1"><prop type="x-domain">UI</prop><note>Kontext</note><tuv xml:lang="en"><seg>'
    "Hello {name}, %s</seg></tuv><tuv xml:lang=\"de\"><seg>Hallo {name}, %s</seg></tuv></tu>",
    "codes": '<tu tuid="2" creationdate="20240101T000000Z" usagecount="4"><tuv xml:lang="en"><seg>'
    '<bpt i="1" type="bold">&lt;b&gt;</bpt>Bold<ept i="1">&lt;/b&gt;</ept> <ph x="2" type="index">{0}</ph>'
    ' <hi type="x-em">x <it pos="begin">&lt;u&gt;</it></hi></seg></tuv><tuv xml:lang="de"><seg>'
    '<bpt i="1" type="bold">&lt;b&gt;</bpt>Fett<ept i="1">&lt;/b&gt;</ept> <ph x="2" type="index">{0}</ph></seg>'
    '</tuv><tuv xml:lang="fr"><seg><bpt i="1">&lt;b&gt;</bpt>Gras<ept i="1">&lt;/b&gt;</ept></seg></tuv></tu>',
    "non-ascii": '<tu tuid="3"><tuv xml:lang="en"><seg>Größe %d 😀</seg></tuv><tuv xml:lang="de"><seg>Ärger %d'
    "</seg></tuv></tu>",
}


def _parsed(tmp_path, input_format):
    import varno

    if input_format == "xliff":
        text = _xliff("".join(_XLIFF_UNITS.values()))
    else:
        text = _tmx("".join(_TMX_UNITS.values()))
    path = tmp_path / ("in." + input_format)
    path.write_text(text, encoding="utf-8")
    return varno.parse.file(str(path))


def _edit(document):
    """Translations set after reading: some keep their placeholders, none
    keeps the codes the parts still hold."""
    for unit in document.data.values():
        if unit.target is not None:
            unit.target = "Neu & <anders> " + unit.target[:3]
        for entry in unit.targets.values():
            if entry.text is not None:
                entry.text = entry.text + " neu"
    return document


@pytest.mark.parametrize("edited", [False, True], ids=["as read", "edited"])
@pytest.mark.parametrize("output_format", ["xliff", "tmx"])
@pytest.mark.parametrize("input_format", ["xliff", "tmx"])
def test_read_files_with_placeholders_and_codes_are_written_natively(tmp_path, input_format, output_format, edited):
    document = _parsed(tmp_path, input_format)
    if edited:
        document = _edit(document)
    expected, count, written = _both(document, output_format, tmp_path)
    assert count == len(document.data)
    assert written.decode() == expected.decode()
    public = tmp_path / "public.out"
    getattr(document.export, output_format)(public)
    assert public.read_bytes() == expected


@pytest.mark.parametrize("move", [False, True], ids=["end left out", "end moved first"])
@pytest.mark.parametrize("output_format", ["xliff", "tmx"])
@pytest.mark.parametrize("input_format", ["xliff", "tmx"])
def test_unpaired_codes_of_edited_files_are_written_alike(tmp_path, input_format, output_format, move):
    unedited, _, _ = _both(_parsed(tmp_path, input_format), output_format, tmp_path)
    document = unpair(_parsed(tmp_path, input_format), move)
    expected, count, written = _both(document, output_format, tmp_path)
    assert count == len(document.data)
    assert written.decode() == expected.decode()
    # The code left alone is written as an isolated code.
    forms = ("<it ",) if output_format == "tmx" else ("<it ", "<bx ", "<ex ")

    def isolated(text):
        return sum(text.decode().count(form) for form in forms)

    assert isolated(expected) > isolated(unedited)
    public = tmp_path / "public.out"
    getattr(document.export, output_format)(public)
    assert public.read_bytes() == expected


@pytest.mark.parametrize("output_format", ["xliff", "tmx"])
@pytest.mark.parametrize("name", list(RICH))
def test_the_native_writer_declines_what_it_would_write_otherwise(tmp_path, name, output_format):
    document = RICH[name]
    try:
        expected, count, written = _both(document, output_format, tmp_path)
    except ValueError:
        # The exporter refuses the document; the native writer may not write it either.
        assert native.export_base_interchange(document, str(tmp_path / "n"), output_format) is None
        return
    if count is not None:
        assert written.decode() == expected.decode()
    else:
        assert (output_format, name) in DECLINED


def _tmx(units, header_props=""):
    header = (
        '<header creationtool="t" creationtoolversion="1" segtype="sentence" o-tmf="x" adminlang="en"'
        ' srclang="en" datatype="plaintext"'
    )
    header += ">" + header_props + "</header>" if header_props else "/>"
    return '<?xml version="1.0" encoding="UTF-8"?><tmx version="1.4">' + header + "<body>" + units + "</body></tmx>"


def _tu(source, target, tuid=None, extra=""):
    tuid_attr = f' tuid="{tuid}"' if tuid is not None else ""
    return (
        f'<tu{tuid_attr}>{extra}<tuv xml:lang="en"><seg>{source}</seg></tuv>'
        f'<tuv xml:lang="de"><seg>{target}</seg></tuv></tu>'
    )


def _xliff(units, original="f.txt"):
    return (
        '<?xml version="1.0" encoding="UTF-8"?><xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">'
        f'<file original="{original}" datatype="html" source-language="en" target-language="de"><body>'
        + units
        + "</body></file></xliff>"
    )


CONVERSIONS = {
    "tmx ids": ("tmx", _tmx(_tu("a &amp; b", "c", "1") + _tu("x", "y") + _tu("q", "r", "1") + _tu("e", "", ""))),
    "tmx text": ("tmx", _tmx(_tu("&quot;q&quot; it&apos;s &#13;", "ü\tx"))),
    "tmx header properties": (
        "tmx",
        _tmx(_tu("a", "b", "1"), '<prop type="x-b">2</prop><prop type="Client Name">C</prop><prop type="e"></prop>'),
    ),
    "tmx unit status": ("tmx", _tmx(_tu("a", "b", "1", '<prop type="x-status">approved</prop>'))),
    "tmx props": (
        "tmx",
        _tmx(
            _tu("Open", "Öffnen", extra='<prop type="x-context">menu</prop>')
            + _tu("Open", "Öffne", extra='<prop type="x-context">verb</prop>')
            + _tu("x", "y", "r", '<prop type="x-Domain">L</prop><prop type="x-A b">1</prop><prop type="x-A b">2</prop>')
        ),
    ),
    "xliff en to en": (
        "xliff",
        _xliff('<trans-unit id="1"><source>Same</source><target>Same</target></trans-unit>').replace(
            'target-language="de"', 'target-language="en"'
        ),
    ),
    "xliff ids": (
        "xliff",
        _xliff(
            '<trans-unit id="a"><source>One "q"</source><target state="final">Eins</target></trans-unit>'
            '<trans-unit id="a"><source>Two</source></trans-unit>'
            '<trans-unit id="b"><source></source><target/></trans-unit>'
        ),
    ),
    "xliff space": (
        "xliff",
        _xliff('<trans-unit id="s" xml:space="preserve"><source> a </source><target> b </target></trans-unit>', "a&amp;b"),
    ),
}


@pytest.mark.parametrize("output_format", ["xliff", "tmx"])
@pytest.mark.parametrize("name", list(CONVERSIONS))
def test_a_native_conversion_writes_what_reading_and_exporting_writes(tmp_path, name, output_format):
    import varno

    input_format, text = CONVERSIONS[name]
    source = tmp_path / ("in." + input_format)
    source.write_text(text, encoding="utf-8")
    converted = tmp_path / ("native." + output_format)
    count = native.convert_interchange(str(source), str(converted), input_format, output_format, None, None, "full", False)
    if count is None:
        return
    exported = tmp_path / ("python." + output_format)
    EXPORTERS[output_format](varno.parse.file(str(source)), exported)
    assert converted.read_text(encoding="utf-8") == exported.read_text(encoding="utf-8")


@pytest.mark.parametrize("output_format", ["xliff", "tmx"])
@pytest.mark.parametrize("name", list(PLAIN) + list(CODED) + list(RICH))
def test_the_public_export_writes_the_exporters_bytes(tmp_path, name, output_format):
    document = {**PLAIN, **CODED, **RICH}[name]
    expected = tmp_path / "python.out"
    try:
        EXPORTERS[output_format](document, expected)
    except ValueError:
        return
    public = tmp_path / "public.out"
    getattr(document.export, output_format)(public)
    assert public.read_text(encoding="utf-8") == expected.read_text(encoding="utf-8")


def _office_stream(units, **fields):
    from varno.data.structure import StreamingStructure

    return StreamingStructure(
        source_locale="en",
        target_locale=fields.pop("target_locale", None),
        items=iter(list(units.items())),
        target_locales=fields.pop("target_locales", ()),
        extensions={"input_format": "docx"},
    )


OFFICE = {
    "paragraphs": {
        "p1": Data(source="Größe & <b> \"q\" it's", extensions={"data_type": "x-docx", "resource": "word/document.xml"}),
        "p2": Data(source="Tab\there\r\n", extensions={"data_type": "x-docx", "resource": "word/document.xml"}),
        "p3": Data(source="Header", extensions={"data_type": "x-docx", "resource": "word/header1.xml"}),
    },
    "no resource": {"p": Data(source="x", extensions={"data_type": "x-pptx"})},
    "no units": {},
}


@pytest.mark.parametrize("name", list(OFFICE))
def test_an_office_stream_is_written_natively_as_the_exporter_writes_it(tmp_path, name):
    expected = tmp_path / "python.xlf"
    write_xliff(_office_stream(OFFICE[name]), expected)
    written = tmp_path / "native.xlf"
    assert native.export_stream_interchange(_office_stream(OFFICE[name]), str(written), "xliff") == len(OFFICE[name])
    assert written.read_text(encoding="utf-8") == expected.read_text(encoding="utf-8")


@pytest.mark.parametrize("edited", [False, True], ids=["as read", "edited"])
@pytest.mark.parametrize("output_format", ["xliff", "tmx"])
@pytest.mark.parametrize("input_format", ["xliff", "tmx"])
def test_literal_placeholders_keep_the_codes_the_native_writer_writes(tmp_path, input_format, output_format, edited):
    # XLIFF and TMX hold every code, those with markup of their own too: the
    # package's writer keeps them when placeholders stay literal, and writes
    # what the native writer writes.
    document = _parsed(tmp_path, input_format)
    if edited:
        document = _edit(document)
    native_path = tmp_path / ("native." + output_format)
    assert native.export_base_interchange(document, str(native_path), output_format, []) == len(document.data)
    for name, write in {
        "exporter": lambda path: EXPORTERS[output_format](document, path, resolve_placeholders=False),
        "public": lambda path: getattr(document.export, output_format)(path, resolve_placeholders=False),
    }.items():
        literal = tmp_path / (name + "." + output_format)
        write(literal)
        assert literal.read_text(encoding="utf-8") == native_path.read_text(encoding="utf-8"), name


def _locale_case_document():
    # The units' own targets belong to "de-DE"; entries name the locale in other cases.
    return _doc(
        {
            "both": Data(source="Yes", target="Ja (alt)", targets={"de-de": TargetData(text="Ja")}),
            "entry only": Data(source="No", targets={"DE-de": TargetData(text="Nein")}),
            "empty entry": Data(source="Maybe", target="Vielleicht", targets={"de-de": TargetData(text=None)}),
        },
        target_locale="de-DE",
        target_locales=("de-DE",),
    )


@pytest.mark.parametrize("writer", ["python", "native"])
@pytest.mark.parametrize("output_format", ["xliff", "tmx"])
def test_an_entry_of_the_target_locale_in_another_case_is_the_units_target(tmp_path, output_format, writer):
    path = tmp_path / ("out." + output_format)
    if writer == "python":
        EXPORTERS[output_format](_locale_case_document(), path)
    else:
        assert native.export_base_interchange(_locale_case_document(), str(path), output_format, []) == 3
    root = etree.parse(str(path)).getroot()
    if output_format == "tmx":
        written = [
            [(tuv.get("{http://www.w3.org/XML/1998/namespace}lang"), tuv.findtext("seg")) for tuv in tu.iter("tuv")][1:]
            for tu in root.iter("tu")
        ]
        assert written == [[("de-de", "Ja")], [("DE-de", "Nein")], [("de-DE", "Vielleicht")]]
    else:
        ns = "{urn:oasis:names:tc:xliff:document:1.2}"
        assert [unit.findtext(ns + "target") for unit in root.iter(ns + "trans-unit")][:2] == ["Ja", "Nein"]
