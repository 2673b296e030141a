import json

import pytest

from varno.data.structure import (
    AdjacentContext,
    CodePart,
    Comment,
    Data,
    Meta,
    Origin,
    Plural,
    PluralCategory,
    Tags,
    TextPart,
    TranslationStatus,
)
from varno.data.tag_types import TieData, TieType
from varno.io.stream_json import (
    DEFAULT_JSON_CONTEXT,
    VarnoJsonContext,
    _encode_record,
    _normalize_context,
    _to_jsonable,
)

C = VarnoJsonContext


def test_enumeration_and_default():
    assert [member.value for member in C] == [
        "source", "target", "plural", "tags", "meta", "status", "comments",
        "previous_context", "next_context", "extensions",
    ]
    assert str(C.PREVIOUS_CONTEXT) == "previous_context"
    assert DEFAULT_JSON_CONTEXT == (C.SOURCE, C.TARGET)


@pytest.mark.parametrize(
    "context, expected",
    [
        (None, (C.SOURCE, C.TARGET)),
        ([], ()),
        ("", ()),
        (["status", C.META], (C.STATUS, C.META)),
        ((C.SOURCE, C.SOURCE, C.STATUS), (C.SOURCE, C.SOURCE, C.STATUS)),
        (iter(["target", "source"]), (C.TARGET, C.SOURCE)),
    ],
)
def test_normalize_context(context, expected):
    assert _normalize_context(context) == expected


@pytest.mark.parametrize(
    "context, error",
    [(["SOURCE"], ValueError), ("source", ValueError), ([1], TypeError), (5, TypeError)],
)
def test_normalize_context_errors(context, error):
    with pytest.raises(error):
        _normalize_context(context)


def test_default_line_layout_and_escaping():
    assert _encode_record("u1", Data(source="Hello"), DEFAULT_JSON_CONTEXT) == '{"id":"u1","source":"Hello","target":null}\n'
    line = _encode_record("ü\"1", Data(source="a\x01b\u2028\x7f", target="c\nd\te"), DEFAULT_JSON_CONTEXT)
    assert line == '{"id":"ü\\"1","source":"a\\u0001b\u2028\x7f","target":"c\\nd\\te"}\n'
    # The fast form gives the bytes of the general form.
    general = _encode_record("ü\"1", Data(source="a\x01b\u2028\x7f", target="c\nd\te"), (C.SOURCE, C.TARGET, C.SOURCE))
    assert general == line


@pytest.mark.parametrize(
    "selected, keys",
    [
        ((), ["id"]),
        ((C.TARGET, C.SOURCE), ["id", "target", "source"]),
        ((C.SOURCE, C.SOURCE, C.STATUS), ["id", "source", "status"]),
        ((C.STATUS, C.SOURCE), ["id", "status", "source"]),
    ],
)
def test_member_order_follows_selection(selected, keys):
    line = _encode_record("u", Data(source="s", status=TranslationStatus.NEW), selected)
    assert line.endswith("}\n") and "\n" not in line[:-1]
    assert list(json.loads(line)) == keys


def test_all_members_of_a_full_unit():
    unit = Data(
        source="s",
        target="t",
        plural=Plural(variant="one", count=1, category=PluralCategory.ONE),
        tags=Tags(
            source_tag_map={"b1": TieData(id="b1", type=TieType.B_OPEN, position=2)},
            source_parts=[TextPart(value="x"), CodePart(ref="b1")],
        ),
        meta=Meta(usage_count=3, extensions={"k": "v"}),
        status=TranslationStatus.REVIEWED,
        comments=[Comment(context="c", origin=Origin(system="sys"))],
        previous_context=AdjacentContext(unit_id="u0", source="p"),
        extensions={"input_format": "po"},
    )
    line = _encode_record("u", unit, tuple(C))
    assert json.loads(line) == {
        "id": "u",
        "source": "s",
        "target": "t",
        "plural": {"variant": "one", "count": 1, "category": "one", "extensions": {}},
        "tags": {
            "source_tag_map": {
                "b1": {
                    "id": "b1", "type": "b.open", "attributes": {}, "attribute_data": "", "position": 2,
                    "order": 0, "pair_id": None, "original_name": None, "original_text": None,
                }
            },
            "target_tag_map": {},
            "source_parts": [{"value": "x"}, {"ref": "b1"}],
            "target_parts": [],
        },
        "meta": {
            "usage_count": 3, "last_used": None, "first_used": None, "created": None, "updated": None,
            "max_length": None, "min_length": None, "extensions": {"k": "v"},
        },
        "status": "reviewed",
        "comments": [
            {
                "context": "c", "timestamp": None,
                "origin": {"system": "sys", "project": None, "creator_id": None, "extensions": {}},
                "context_key": None, "extensions": {},
            }
        ],
        "previous_context": {"unit_id": "u0", "source": "p", "target": None, "extensions": {}},
        "next_context": None,
        "extensions": {"input_format": "po"},
    }
    empty = json.loads(_encode_record("u", Data(source="s"), (C.COMMENTS, C.PLURAL, C.TAGS, C.NEXT_CONTEXT, C.META)))
    assert empty["comments"] == [] and empty["plural"] is None and empty["tags"] is None
    assert empty["next_context"] is None and isinstance(empty["meta"], dict)


def test_extension_values_without_json_form():
    unit = Data(source="s")
    unit.extensions.update(
        {
            "records": (Origin(system="a"),),
            "set": {1},
            "nested": {"list": [Origin(system="b")], 2: 3.5},
            "big": 1e16,
            "small": 1e-05,
        }
    )
    record = json.loads(_encode_record("u", unit, (C.EXTENSIONS,)))["extensions"]
    assert record["records"] == [str(Origin(system="a"))]
    assert record["set"] == "{1}"
    assert record["nested"] == {"list": [{"system": "b", "project": None, "creator_id": None, "extensions": {}}], "2": 3.5}
    line = _encode_record("u", unit, (C.EXTENSIONS,))
    assert '"big":1e+16' in line and '"small":1e-05' in line


def test_map_key_rules():
    assert _to_jsonable({1: "a", "1": "b"}) == {"1": "b"}
    assert list(_to_jsonable({True: 1, None: 2, "z": 3})) == ["True", "None", "z"]
    # Inside a record map keys go to the encoder, which refuses a tuple key.
    unit = Data(source="s", meta=Meta())
    unit.meta.extensions[("a", "b")] = "x"
    with pytest.raises(TypeError):
        _encode_record("u", unit, (C.META,))
