"""Flat dictionary rows: fields, language filter, legacy and per-locale
targets, statuses, domains and projects, raw markup, and rows of files."""

import sys
import types

import pytest

from varno.data.dict_projection import (
    _attribute_name,
    _render_native_code,
    _render_native_fragment,
    _xml_namespaces,
    iter_file_rows,
    iter_structure_rows,
    normalize_fields,
    normalize_string_mode,
)
from varno.data.interchange_types import DEFAULT_DICT_FIELDS, DictField, StringMode
from varno.data.structure import (
    BaseStructure,
    CodePart,
    Comment,
    Data,
    Origin,
    StreamingStructure,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from varno.data.tag_types import TieData, TieType
from varno.types.content import TagIntegrityError

T = TranslationStatus
ALL = tuple(DictField)


def rows(document, fields=ALL, strings=StringMode.SANITIZED, **kwargs):
    if isinstance(document, BaseStructure):
        document = StreamingStructure(document.source_locale, document.target_locale, document.data.items(),
                                      document.target_locales, source_language=document.source_language,
                                      extensions=document.extensions)
    return list(iter_structure_rows(document, fields=fields, strings=strings, **kwargs))


def test_field_and_mode_normalisation():
    assert normalize_fields(["unit_id", DictField.SOURCE]) == (DictField.UNIT_ID, DictField.SOURCE)
    assert normalize_fields([]) == ()
    with pytest.raises(ValueError, match="duplicate dictionary field: source"):
        normalize_fields(["source", DictField.SOURCE])
    with pytest.raises(ValueError):
        normalize_fields(["SOURCE"])
    with pytest.raises(TypeError):
        normalize_fields([1])
    assert normalize_string_mode("raw") is StringMode.RAW
    with pytest.raises(ValueError):
        normalize_string_mode("Raw")
    with pytest.raises(TypeError):
        iter_structure_rows(BaseStructure("en", None, {}), fields=ALL, strings=StringMode.RAW)
    with pytest.raises(TypeError):
        iter_structure_rows(StreamingStructure("en", None, []), fields=list(ALL), strings=StringMode.RAW)


def test_default_fields_and_empty_field_list():
    document = BaseStructure("en-US", "de", {"a": Data(source="s", target="t"), "b": Data(source="u")})
    result = rows(document, fields=DEFAULT_DICT_FIELDS)
    assert [list(row) for row in result] == [["source_language", "target_language", "source", "target", "domain"]] * 2
    assert result[0] == {"source_language": "en", "target_language": "de", "source": "s", "target": "t", "domain": ""}
    assert rows(document, fields=()) == [{}, {}]


def test_rows_per_target_and_language_filter():
    unit = Data(
        source="s",
        target="legacy",
        status=T.NEW,
        targets={
            "de": TargetData(text="D", status=T.UNKNOWN),
            "DE": TargetData(text="D2", status=T.REVIEWED),
            "fr-FR": TargetData(text="F", status=T.APPROVED),
        },
    )
    document = BaseStructure("en", "de", {"u": unit, "bare": Data(source="only")})
    locales = [(row["target_locale"], row["target"], row["status"]) for row in rows(document)]
    assert locales == [("de", "legacy", "new"), ("DE", "D2", "reviewed"), ("fr-FR", "F", "approved"), ("", "", "unknown")]
    french = rows(document, target_language="fr")
    assert [(row["unit_id"], row["target_locale"], row["target_language"]) for row in french] == [("u", "fr-FR", "fr")]
    assert rows(document, target_language="fr-ca") == []
    legacy_only = BaseStructure("en", None, {"u": Data(source="s", target="")})
    assert [(r["target_locale"], r["target"], r["target_language"]) for r in rows(legacy_only, target_language="pt_BR")] == [
        ("pt_BR", "", "pt")
    ]


def test_source_language_domain_project_and_resource():
    comments = [Comment(context="c", origin=None), Comment(context="d", origin=Origin(project="from-comment"))]
    unit = Data(
        source="s",
        targets={"de": TargetData(text="t", extensions={"project": "target-project"})},
        comments=comments,
        extensions={"domain": "", "property.domain": "ignored", "resource": "res.po"},
    )
    document = BaseStructure("de-AT", None, {"u": unit, "v": Data(source="x", comments=comments)})
    first, second = rows(document)
    assert (first["source_language"], first["domain"], first["project"], first["resource"]) == ("de", "", "target-project", "res.po")
    assert second["project"] == "from-comment"
    assert rows(document, source_language="EN_us", domain="explicit")[0]["source_language"] == "en"
    assert rows(document, domain="explicit")[0]["domain"] == "explicit"
    declared = BaseStructure("de-AT", None, {"u": unit}, source_language="Deutsch")
    assert rows(declared)[0]["source_language"] == "Deutsch"


def test_closing_the_rows_closes_the_items():
    closed = []

    def items():
        try:
            yield "a", Data(source="1")
            yield "b", Data(source="2")
        finally:
            closed.append(True)

    generator = iter_structure_rows(StreamingStructure("en", None, items()), fields=ALL, strings=StringMode.SANITIZED)
    next(generator)
    generator.close()
    assert closed == [True]


def code(ref, kind, name, text=None, attributes=None, data=""):
    return TieData(ref, TieType(kind), attributes or {}, data, original_name=name, original_text=text)


NS = "varno:xml-namespaces\nns=http://example.com/ns\nx=urn:oasis:names:tc:xliff:document:2.0"


@pytest.mark.parametrize(
    ("fmt", "tie", "expected"),
    [
        ("xliff", code("1", "custom.open", "g", attributes={"id": "1"}), '<g id="1">'),
        ("xliff", code("1", "custom.close", "g"), "</g>"),
        ("xliff", code("2", "custom.standalone", "x"), "<x/>"),
        ("xliff", code("3", "custom.standalone", "ph", "<b>"), "<ph>&lt;b&gt;</ph>"),
        ("xliff", code("4", "custom.open", "ns:ph", data=NS), "<ns:ph>"),
        ("xliff", code("4", "custom.open", "x:ph", "t", data=NS), "<x:ph>t</x:ph>"),
        ("xliff", code("4", "custom.open", "y:ph", data=NS), "<y:ph/>"),
        ("tmx", code("5", "custom.open", "hi"), "<hi>"),
        ("tmx", code("6", "custom.open", "bpt", "{b}"), "<bpt>{b}</bpt>"),
        ("tmx", code("7", "custom.open", "g"), "<g/>"),
        ("html", code("8", "b.open", "b", attributes={"class": "q\"'"}), '<b class="q&quot;&#x27;">'),
        ("html", code("8", "b.close", "b", attributes={"class": "x"}), "</b>"),
        ("html", code("9", "br.standalone", "br"), "<br/>"),
        ("", code("10", "custom.open", "mrk"), "<mrk>"),
        ("", code("11", "custom.open", "span"), "<span/>"),
        ("", code("12", "custom.standalone", None, ""), ""),
        ("", code("13", "custom.standalone", "ph", attributes={"varno.placeholder.token": "{0}"}), "<ph/>"),
    ],
)
def test_native_code_markup(fmt, tie, expected):
    assert _render_native_code(tie, fmt) == expected


def test_attribute_names_and_namespace_declarations():
    namespaces = _xml_namespaces(NS)
    assert namespaces == {"ns": "http://example.com/ns", "x": "urn:oasis:names:tc:xliff:document:2.0"}
    assert _attribute_name("{http://www.w3.org/XML/1998/namespace}lang", namespaces) == "xml:lang"
    assert _attribute_name("{http://example.com/ns}a", namespaces) == "ns:a"
    assert _attribute_name("{http://nowhere}a", namespaces) == "a"
    assert _xml_namespaces("ns=http://example.com") == {}
    assert _xml_namespaces("varno:xml-namespaces\nbad\n=x\np=") == {}


def test_fragment_rendering_and_its_errors():
    tag_map = {"1": code("1", "b.open", "b"), "2": code("2", "b.close", "b")}
    parts = [TextPart("a<&\""), CodePart("1"), TextPart("bold"), CodePart("2")]
    assert _render_native_fragment('a<&"bold', parts, tag_map, "html") == 'a&lt;&amp;"<b>bold</b>'
    for text, bad_parts, message in [
        ("", [], "raw strings require current inline-code parts"),
        ("older", parts, "raw strings require current inline-code parts"),
        ("a", [TextPart("a"), CodePart("9")], "raw string contains dangling inline code '9'"),
    ]:
        with pytest.raises(TagIntegrityError, match=message):
            _render_native_fragment(text, bad_parts, tag_map, "html")
    with pytest.raises(TagIntegrityError, match="inline code 'z' has no native tag name"):
        _render_native_code(code("z", "custom.open", None), "html")


def test_raw_rows_render_source_and_target_markup():
    tag_map = {"1": code("1", "b.open", "b"), "2": code("2", "b.close", "b")}
    tags = Tags(tag_map, {}, [TextPart("x "), CodePart("1"), TextPart("y"), CodePart("2")], [])
    target_tags = TargetTags(dict(tag_map), [CodePart("1"), TextPart("Y"), CodePart("2")])
    unit = Data(source="x y", tags=tags, targets={"de": TargetData(text="Y", tags=target_tags)})
    document = BaseStructure("en", None, {"u": unit, "plain": Data(source="a<b")}, extensions={"input_format": "html"})
    raw = rows(document, fields=(DictField.SOURCE, DictField.TARGET), strings=StringMode.RAW)
    assert raw == [{"source": "x <b>y</b>", "target": "<b>Y</b>"}, {"source": "a<b", "target": ""}]
    assert rows(document, fields=(DictField.TARGET,), strings=StringMode.RAW)[0] == {"target": "<b>Y</b>"}


def test_file_rows_open_at_the_first_row_and_pass_locales(tmp_path):
    path = tmp_path / "table.csv"
    # The file is opened at the first request for a row: it may appear
    # after the call.
    generator = iter_file_rows(path, "", "de", "", ALL, StringMode.SANITIZED)
    path.write_text("id,source,de,fr\na,s,D,F\nb,t,E,G\n")
    first = next(generator)
    assert (first["unit_id"], first["target"], first["target_language"]) == ("a", "D", "de")
    assert [(row["unit_id"], row["target"]) for row in generator] == [("b", "E")]
    unknown = tmp_path / "nothing.bin"
    unknown.write_bytes(b"\x00\x01")
    lazy = iter_file_rows(unknown, "", "", "", ALL, StringMode.SANITIZED)
    with pytest.raises(ValueError, match="Could not detect input format"):
        next(lazy)
    with pytest.raises(TypeError):
        iter_file_rows(path, None, "", "", ALL, StringMode.SANITIZED)
    with pytest.raises(TypeError):
        iter_file_rows(path, "", "", "", ALL, StringMode.SANITIZED, runtime_placeholders=1)


def test_to_dict_of_documents():
    document = BaseStructure("en", "de", {"a": Data(source="s", target="t")})
    assert document.to_dict(fields=["unit_id", "target"]) == [{"unit_id": "a", "target": "t"}]
    streaming = StreamingStructure("en", "de", iter([("a", Data(source="s", target="t"))]))
    assert list(streaming.to_dict("", "fr")) == []
