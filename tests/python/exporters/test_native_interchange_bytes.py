"""The native XLIFF/TMX writer and the package's exporters give the same bytes.

Every document the native writer takes is written by both and compared byte
for byte; a document it cannot write identically it must decline.
"""

from pathlib import Path

import pytest

import varno._interchange_native as native
from varno.data.structure import (
    AdjacentContext,
    BaseStructure,
    Comment,
    Data,
    Meta,
    Origin,
    TargetData,
    TranslationStatus,
)
from varno.exporters.tmx import export_tmx
from varno.exporters.xliff import export_xliff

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

# Documents the native writer may decline, but must not write otherwise.
RICH = {
    "comment origins": _doc(
        {"n": Data(source="a", comments=[Comment(context="c", origin=Origin(project="p", creator_id="me"))])}
    ),
    "meta": _doc({"m": Data(source="a", meta=Meta(created="20240101T000000Z", usage_count=3))}),
    "header properties": _doc({"a": Data(source="x")}, extensions={"property.x-a": "1", "property.b": "2"}),
    "several locales": _doc(
        {"a": Data(source="x", targets={"de": TargetData(text="d"), "fr": TargetData(text="f")})},
        target_locale=None,
        target_locales=("de", "fr"),
    ),
    "one declared locale": _doc({"a": Data(source="x", target="y")}, target_locale=None, target_locales=("de",)),
    "no target locale": _doc({"a": Data(source="x")}, target_locale=None, target_locales=()),
}

EXPORTERS = {"xliff": export_xliff, "tmx": export_tmx}


def _both(document, output_format, tmp_path: Path):
    expected_path = tmp_path / ("python." + output_format)
    EXPORTERS[output_format](document, expected_path)
    native_path = tmp_path / ("native." + output_format)
    count = native.export_base_interchange(document, str(native_path), output_format)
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
@pytest.mark.parametrize("name", list(PLAIN) + list(RICH))
def test_the_public_export_writes_the_exporters_bytes(tmp_path, name, output_format):
    document = {**PLAIN, **RICH}[name]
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
    export_xliff(_office_stream(OFFICE[name]), expected)
    written = tmp_path / "native.xlf"
    assert native.export_stream_interchange(_office_stream(OFFICE[name]), str(written), "xliff") == len(OFFICE[name])
    assert written.read_text(encoding="utf-8") == expected.read_text(encoding="utf-8")
