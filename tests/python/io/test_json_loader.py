import json
import re

import pytest

from varno.data.structure import (
    AdjacentContext,
    BaseStructure,
    CodePart,
    Comment,
    Data,
    Meta,
    Origin,
    Plural,
    PluralCategory,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from varno.data.tag_types import TieData, TieType
import varno.io
from varno.io import load_varno_json, load_varno_json_bytes


def load(document) -> BaseStructure:
    return load_varno_json_bytes(json.dumps(document).encode())


def unit(**members):
    return load({"source_locale": "en", "data": {"u": {"source": "s", **members}}}).data["u"]


def test_namespace():
    assert varno.io.__all__ == ["load_varno_json", "load_varno_json_bytes"]


def test_minimal_document_defaults():
    assert load({"source_locale": "en"}) == BaseStructure(
        source_locale="en",
        target_locale=None,
        data={},
        target_locales=(),
        format_version="0.1",
        export_origin="",
        export_timestamp="",
        source_language=None,
        target_language=None,
        target_languages=(),
        extensions={},
    )
    assert unit() == Data(source="s")


FULL = {
    "source_locale": "en",
    "target_locale": "de",
    "target_locales": ["de", "fr"],
    "format_version": "9.9",
    "export_origin": "tool",
    "export_timestamp": "2026-01-01T00:00:00Z",
    "source_language": "en",
    "target_language": "de",
    "target_languages": ["de"],
    "extensions": {"n": 1, "b": True, "z": None},
    "data": {
        "u1": {
            "source": "Hello <b>x</b>",
            "target": "Hallo",
            "targets": {
                "fr": {
                    "text": "Bonjour",
                    "status": "draft",
                    "tags": {"tag_map": {"t": {"id": "t", "type": "br.standalone"}}, "parts": [{"ref": "t"}]},
                    "plural": {"variant": "v", "count": "2", "category": "few"},
                    "meta": {"created": "c"},
                    "comments": [{"context": "note"}],
                    "extensions": {"k": "v"},
                }
            },
            "plural": {"variant": "one", "count": 1, "category": "one", "extensions": {"e": 2}},
            "tags": {
                "source_tag_map": {
                    "b1": {
                        "id": "b1",
                        "type": "b.open",
                        "attributes": {"class": "x"},
                        "attribute_data": "class=x",
                        "position": 6,
                        "order": 1,
                        "pair_id": "b2",
                        "original_name": "b",
                        "original_text": "<b>",
                    }
                },
                "target_tag_map": [],
                "source_parts": [{"value": "Hello "}, {"ref": "b1"}],
                "target_parts": None,
            },
            "meta": {
                "usage_count": True,
                "last_used": "l",
                "first_used": "f",
                "created": "c",
                "updated": "u",
                "max_length": " 7 ",
                "min_length": 0,
                "extensions": {"m": "n"},
            },
            "status": "approved",
            "comments": [
                {
                    "context": "c1",
                    "timestamp": "t",
                    "origin": {"system": "s", "project": "p", "creator_id": 5, "extensions": {}},
                    "context_key": "k",
                    "extensions": {},
                }
            ],
            "previous_context": {"unit_id": "u0", "source": "a", "target": None},
            "next_context": None,
            "extensions": {"input_format": "json"},
            "kind": "ignored",
        }
    },
}


def test_full_document():
    document = load(FULL)
    assert document.target_locales == ("de", "fr") and document.format_version == "9.9"
    assert document.extensions == {"n": "1", "b": "True", "z": "None"}
    assert document.data["u1"] == Data(
        source="Hello <b>x</b>",
        target="Hallo",
        targets={
            "fr": TargetData(
                text="Bonjour",
                status=TranslationStatus.DRAFT,
                tags=TargetTags(tag_map={"t": TieData(id="t", type=TieType.BR)}, parts=[CodePart(ref="t")]),
                plural=Plural(variant="v", count=2, category=PluralCategory.FEW),
                meta=Meta(created="c"),
                comments=[Comment(context="note")],
                extensions={"k": "v"},
            )
        },
        plural=Plural(variant="one", count=1, category=PluralCategory.ONE, extensions={"e": "2"}),
        tags=Tags(
            source_tag_map={
                "b1": TieData(
                    id="b1",
                    type=TieType.B_OPEN,
                    attributes={"class": "x"},
                    attribute_data="class=x",
                    position=6,
                    order=1,
                    pair_id="b2",
                    original_name="b",
                    original_text="<b>",
                )
            },
            source_parts=[TextPart(value="Hello "), CodePart(ref="b1")],
        ),
        meta=Meta(
            usage_count=1,
            last_used="l",
            first_used="f",
            created="c",
            updated="u",
            max_length=7,
            min_length=0,
            extensions={"m": "n"},
        ),
        status=TranslationStatus.APPROVED,
        comments=[
            Comment(
                context="c1",
                timestamp="t",
                origin=Origin(system="s", project="p", creator_id="5"),
                context_key="k",
            )
        ],
        previous_context=AdjacentContext(unit_id="u0", source="a"),
        extensions={"input_format": "json"},
    )


@pytest.mark.parametrize(
    "document, expected",
    [
        ({"source_locale": "en", "format_version": None}, ("format_version", "None")),
        ({"source_locale": "en", "export_origin": 1.5}, ("export_origin", "1.5")),
        ({"source_locale": "en", "target_locales": [1, None]}, ("target_locales", ("1", "None"))),
        ({"source_locale": "en", "target_locales": None}, ("target_locales", ())),
        ({"source_locale": "en", "target_locale": 3}, ("target_locale", "3")),
    ],
)
def test_metadata_conversions(document, expected):
    name, value = expected
    assert getattr(load(document), name) == value


@pytest.mark.parametrize(
    "members, attribute, expected",
    [
        ({"plural": None}, "plural", None),
        ({"targets": None}, "targets", {}),
        ({"tags": None}, "tags", None),
        ({"source": 7}, "source", "7"),
        ({"plural": {"variant": "v", "count": "3"}}, "plural", Plural(variant="v", count=3)),
        ({"plural": {"variant": "v", "count": " 7 "}}, "plural", Plural(variant="v", count=7)),
        ({"plural": {"variant": "v", "count": True}}, "plural", Plural(variant="v", count=1)),
        ({"plural": {"variant": "v", "count": 10**30}}, "plural", Plural(variant="v", count=10**30)),
        ({"tags": {"source_tag_map": {"t": {"id": "t", "type": "custom.open", "position": None}}}},
         "tags", Tags(source_tag_map={"t": TieData(id="t", type=TieType.CUSTOM_OPEN)})),
        ({"tags": {"source_tag_map": False, "target_tag_map": 0, "source_parts": "", "target_parts": {}}},
         "tags", Tags()),
        ({"tags": {"source_parts": [{"ref": "t1"}, {"value": "a"}, {}, {"ref": None}, {"type": "x", "id": "y"}]}},
         "tags", Tags(source_parts=[CodePart("t1"), TextPart("a"), TextPart(""), CodePart("None"), TextPart("")])),
        ({"comments": [{"context": None}]}, "comments", [Comment(context="None")]),
        ({"comments": [{}]}, "comments", [Comment(context="")]),
    ],
)
def test_unit_conversions(members, attribute, expected):
    assert getattr(unit(**members), attribute) == expected


def test_duplicate_unit_id_keeps_first_position_and_last_value():
    text = '{"source_locale": "en", "data": {"u1": {"source": "a"}, "u2": {"source": "b"}, "u1": {"source": "c"}}}'
    document = load_varno_json_bytes(text.encode())
    assert list(document.data) == ["u1", "u2"] and document.data["u1"].source == "c"


@pytest.mark.parametrize(
    "document, error, message",
    [
        ([], ValueError, "JSON document: the document: expected a JSON object, not an array"),
        ({"data": []}, ValueError, "JSON document: member 'data' at character offset 9: expected a JSON object, not an array"),
        ({"data": None}, ValueError, "JSON document: member 'data' at character offset 9: expected a JSON object, not null"),
        (
            {"source_locale": "en", "data": {"u": "text"}}, ValueError,
            "JSON document: unit 'u' at character offset 38: expected a JSON object, not a string",
        ),
        ({}, ValueError, "JSON document: the document has no source_locale"),
        ({"source_locale": 5}, ValueError, "JSON document: source_locale must be a string, not a number"),
        (
            {"source_locale": "en", "target_locales": "de"}, ValueError,
            "JSON document: member 'target_locales' at character offset 42: expected a JSON array, not a string",
        ),
        (
            {"source_locale": "en", "extensions": []}, ValueError,
            "JSON document: member 'extensions' at character offset 38: expected a JSON object, not an array",
        ),
        (
            {"source_locale": "en", "data": {"u": {}}}, ValueError,
            "JSON document: unit 'u' at character offset 38: the member 'source' is missing",
        ),
    ],
)
def test_document_errors(document, error, message):
    with pytest.raises(error) as caught:
        load(document)
    assert caught.value.args == (message,)


@pytest.mark.parametrize(
    "members, error, message",
    [
        ({"status": "Draft"}, ValueError, None),
        ({"status": None}, ValueError, None),
        ({"meta": None}, ValueError, "expected a JSON object, not null"),
        ({"comments": None}, ValueError, "expected a JSON array, not null"),
        ({"comments": [1]}, ValueError, "expected a JSON object, not a number"),
        ({"plural": {}}, ValueError, "the member \'variant\' is missing"),
        ({"plural": {"variant": "v", "category": "ONE"}}, ValueError, None),
        ({"plural": {"variant": "v", "count": 2.0}}, ValueError, "Expected int-compatible value, got float"),
        ({"plural": {"variant": "v", "count": [1]}}, ValueError, "Expected int-compatible value, got list"),
        ({"plural": {"variant": "v", "count": "abc"}}, ValueError, None),
        ({"plural": {"variant": "v", "count": "1.5"}}, ValueError, None),
        # The host's integer parser refuses huge digit strings instead of
        # spending quadratic time on them.
        ({"plural": {"variant": "v", "count": "9" * 100_000}}, ValueError, None),
        ({"plural": "one"}, ValueError, "expected a JSON object, not a string"),
        ({"tags": {"source_tag_map": [1]}}, ValueError, "expected a JSON object, not an array"),
        ({"tags": {"source_tag_map": {"t": 1}}}, ValueError, "expected a JSON object, not a number"),
        ({"tags": {"source_tag_map": {"t": {"type": "b.open"}}}}, ValueError, "the member \'id\' is missing"),
        ({"tags": {"source_tag_map": {"t": {"id": "t"}}}}, ValueError, "the member \'type\' is missing"),
        ({"tags": {"source_tag_map": {"t": {"id": "t", "type": None}}}}, ValueError, None),
        ({"tags": {"source_parts": {"a": 1}}}, ValueError, "expected a JSON array, not an object"),
        ({"tags": {"source_parts": ["a"]}}, ValueError, "expected a JSON object, not a string"),
        ({"targets": []}, ValueError, "expected a JSON object, not an array"),
        ({"targets": {"de": None}}, ValueError, "expected a JSON object, not null"),
        ({"previous_context": 1}, ValueError, "expected a JSON object, not a number"),
        ({"comments": [{"origin": []}]}, ValueError, "expected a JSON object, not an array"),
    ],
)
def test_unit_errors(members, error, message):
    # Each names the unit's place and the member whose value it refuses.
    with pytest.raises(error) as caught:
        unit(**members)
    (member,) = members
    if message is not None:
        assert caught.value.args == (f"JSON document: unit 'u' at character offset 38: member {member!r}: {message}",)


@pytest.mark.parametrize(
    "document, member",
    [
        ({"source_locale": "en", "data": {"u": {"source": None}}}, "source"),
        ({"source_locale": "en", "data": {"u": {"source": "s", "plural": {"variant": None}}}}, "variant"),
        ({"source_locale": "en", "data": {"u": {"source": "s", "tags": {"source_tag_map": {"t": {"id": None, "type": "br.standalone"}}}}}}, "id"),
    ],
)
def test_null_in_required_text_is_refused(document, member):
    # Loading it as the text "None" would pass a missing value off as content.
    with pytest.raises(ValueError, match=f"Required JSON member '{member}' is null"):
        load(document)


def test_file_and_bytes_loaders(workdir):
    path = workdir / "doc.json"
    text = json.dumps({"source_locale": "en", "data": {"u": {"source": "Grüße"}}}, ensure_ascii=False)
    path.write_text(text, encoding="utf-8")
    assert load_varno_json(path).data["u"].source == "Grüße"
    assert load_varno_json(filepath=str(path)).source_locale == "en"
    bom = b"\xef\xbb\xbf" + text.encode()
    path.write_bytes(bom)
    with pytest.raises(json.JSONDecodeError):
        load_varno_json(path)
    assert load_varno_json_bytes(data=bom).data["u"].source == "Grüße"
    with pytest.raises(UnicodeDecodeError):
        load_varno_json_bytes(b'{"source_locale": "\xff"}')
    with pytest.raises(FileNotFoundError):
        load_varno_json(workdir / "missing.json")
    for wrong in (bytearray(b"{}"), memoryview(b"{}"), "{}"):
        with pytest.raises(TypeError):
            load_varno_json_bytes(wrong)


def test_deep_nesting_is_malformed_input(tmp_path):
    from varno.io.json import load_varno_json, load_varno_json_bytes

    deep = "[" * 100_000 + "]" * 100_000
    data = ('{"source_locale": "en", "data": {"u": {"source": "x", "extensions": {"k": ' + deep + "}}}}").encode()
    path = tmp_path / "deep.json"
    path.write_bytes(data)
    with pytest.raises(ValueError, match=f"^{re.escape(str(path))}: JSON document nests too deeply$"):
        load_varno_json(path)
    with pytest.raises(ValueError, match="^JSON document nests too deeply$"):
        load_varno_json_bytes(data)
