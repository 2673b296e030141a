"""Units to translation-memory rows and back, without a database: rows are
read back as the database would hand them (JSON payloads through a JSON
round trip, ids as text)."""

from __future__ import annotations

import dataclasses
import json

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
    StreamingStructure,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from varno.data.tag_types import TieData, TieType
from varno.db.matching import PLACEHOLDER_INDEX_VERSION, canonical_match_text
from varno.db.models import (
    CommentFetchRow,
    PartFetchRow,
    SerializedUnit,
    TagFetchRow,
    UnitFetchRow,
    UnitWithChildren,
)
from varno.db.serialization import (
    META_KEY,
    PLURAL_PRESENT_KEY,
    _data_for_target,
    _json_str,
    deserialize_unit,
    iter_serialized_units,
    serialize_unit,
)


def _json(value: object) -> dict:
    return json.loads(json.dumps(value))


def fetched(serialized: SerializedUnit) -> UnitWithChildren:
    """The rows of one serialized unit as the read-back queries return them."""
    row = serialized.unit
    unit = UnitFetchRow(
        id=row.id,
        unit_key=row.unit_key,
        source_text=row.source_text,
        target_text=row.target_text,
        source_locale=row.source_locale,
        target_locale=row.target_locale,
        status=row.status,
        previous_source=row.previous_source,
        next_source=row.next_source,
        usage_count=row.usage_count,
        plural_variant=row.plural_variant,
        plural_count=row.plural_count,
        plural_category=row.plural_category,
        extensions=_json(row.extensions),
        project=row.project,
        domain=row.domain,
    )
    tags = sorted(serialized.tags, key=lambda tag: (not tag.is_source, tag.tag_order, tag.tag_id))
    parts = sorted(serialized.parts, key=lambda part: (not part.is_source, part.position))
    return UnitWithChildren(
        unit=unit,
        tags=[
            TagFetchRow(
                row.id, t.source_locale, t.tag_id, t.tag_type, t.position, t.tag_order, t.attribute_data,
                t.pair_id, t.original_name, t.original_text, _json(t.attributes), t.is_source,
            )
            for t in tags
        ],
        parts=[PartFetchRow(row.id, p.source_locale, p.is_source, p.position, p.part_type, p.value) for p in parts],
        comments=[
            CommentFetchRow(
                row.id, c.source_locale, c.context, c.timestamp, c.context_key, c.system, c.project,
                c.creator_id, _json(c.extensions),
            )
            for c in serialized.comments
        ],
    )


def rich_unit() -> Data:
    source_tags = {
        "1": TieData(id="1", type=TieType.B_OPEN, attributes={"class": "x"}, position=0, order=0, pair_id="2",
                     original_name="b", original_text="<b>"),
        "2": TieData(id="2", type=TieType.B_CLOSE, position=5, order=1, pair_id="1", original_text=""),
        "ph": TieData(id="ph", type=TieType.PLACEHOLDER_STANDALONE, attribute_data="%s", position=9, order=2),
    }
    return Data(
        source="Hello <b>%s</b>",
        target="unused",
        tags=Tags(source_tag_map=source_tags, source_parts=[TextPart("Hello "), CodePart("1"), CodePart("ph")]),
        plural=Plural(variant="one", count=1, category=PluralCategory.ONE, extensions={"form": "0"}),
        meta=Meta(usage_count=3, created="2024-01-01", max_length=40, extensions={"k": "v"}),
        status=TranslationStatus.TRANSLATED,
        comments=[Comment("note", timestamp="t1", origin=Origin(system="po", project="P"), context_key="ck",
                          extensions={"a": "b"})],
        previous_context=AdjacentContext(unit_id="u0", source="Before", target="Avant", extensions={"e": "1"}),
        next_context=AdjacentContext(source="After"),
        extensions={"project": "P", "note": "free"},
        targets={
            "fr": TargetData(
                text="Bonjour <b>%s</b>",
                status=TranslationStatus.REVIEWED,
                tags=TargetTags(
                    tag_map={"1": TieData(id="1", type=TieType.B_OPEN, original_text="")},
                    parts=[TextPart("Bonjour "), CodePart("1")],
                ),
                meta=Meta(max_length=50),
                comments=[Comment("fr note")],
                extensions={"note": "target wins"},
            ),
            "de": TargetData(text="Hallo %s"),
        },
    )


def test_two_targets_round_trip_to_equal_units() -> None:
    unit = rich_unit()
    document = BaseStructure(source_locale="en", target_locale="fr", data={"u1": unit})
    records = list(iter_serialized_units(document, domain="ui"))
    assert [r.unit.target_locale for r in records] == ["fr", "de"]
    assert len({r.unit.load_id for r in records} | {r.unit.id for r in records}) == 4
    for record in records:
        key, data = deserialize_unit(fetched(record))
        expected = _data_for_target(unit, unit.targets[record.unit.target_locale])
        expected.extensions["domain"] = "ui"
        assert key == "u1"
        assert data == expected
    fr = records[0]
    assert fr.unit.status == "reviewed"
    assert fr.unit.project == "P" and fr.unit.domain == "ui"
    assert fr.unit.placeholder_index_version == PLACEHOLDER_INDEX_VERSION
    assert (fr.unit.source_match_text, fr.unit.placeholder_signature) == tuple(
        vars_of(canonical_match_text(unit.source))
    )
    # The target without status of its own takes the unit's.
    assert records[1].unit.status == "translated"


def vars_of(record: object) -> tuple[str, str]:
    return record.text, record.signature  # type: ignore[attr-defined]


def test_unit_without_targets_uses_document_locale() -> None:
    plain = Data(source="Only source")
    document = StreamingStructure(source_locale="en", target_locale=None, items=iter([("k", plain)]))
    (record,) = iter_serialized_units(document)
    assert record.unit.target_locale == "" and record.unit.target_text is None
    assert record.unit.extensions == {} and record.tags == [] and record.parts == []
    assert deserialize_unit(fetched(record)) == ("k", plain)


def test_closing_the_sequence_closes_a_streaming_source() -> None:
    closed: list[bool] = []

    def items():
        try:
            yield "a", Data(source="one")
            yield "b", Data(source="two")
        finally:
            closed.append(True)

    records = iter_serialized_units(StreamingStructure("en", "fr", items()))
    next(records)
    records.close()
    assert closed == [True]


@pytest.mark.parametrize(
    ("extensions", "plural"),
    [
        ({PLURAL_PRESENT_KEY: "true"}, None),
        ({META_KEY: "{}", "_varno_user:x": "y", "_varno_custom": "z"}, None),
        ({PLURAL_PRESENT_KEY: "true"}, Plural(variant="")),
    ],
)
def test_own_extensions_named_like_reserved_keys_round_trip(extensions: dict, plural: Plural | None) -> None:
    unit = Data(source="s", extensions=dict(extensions), plural=plural, meta=Meta(usage_count=2))
    record = serialize_unit("k", unit, "en", "fr")
    _, data = deserialize_unit(fetched(record))
    assert data.extensions == extensions
    assert data.plural == plural
    assert data.meta == Meta(usage_count=2)


@pytest.mark.parametrize(
    ("value", "text"),
    [(None, ""), ("x", "x"), (5, "5"), (1.5, "1.5"), (True, "true"), (False, "false"),
     (["a", 1, None], '["a",1,null]'), ({"k": True}, '{"k":true}')],
)
def test_json_values_read_as_text(value: object, text: str) -> None:
    assert _json_str(value) == text  # type: ignore[arg-type]


def test_lenient_reading() -> None:
    row = UnitFetchRow(
        id="i", unit_key="k", source_text="s", target_text="", source_locale="en", target_locale="fr",
        status="Translated", previous_source="", next_source="", usage_count=0, plural_variant="",
        plural_count=None, plural_category="plenty",
        extensions={META_KEY: {"max_length": "12", "min_length": 12.0}, PLURAL_PRESENT_KEY: 1,
                    "_varno_previous_context": {"unit_id": "p"}},
    )
    _, data = deserialize_unit(UnitWithChildren(row, [], [PartFetchRow("i", "en", True, 0, "odd", "v")], []))
    assert data.status == TranslationStatus.UNKNOWN
    assert data.target == ""
    assert data.plural == Plural(variant="", category=None)
    assert data.meta == Meta(max_length=12)
    assert data.previous_context == AdjacentContext(unit_id="p")
    assert data.tags == Tags(source_parts=[TextPart("v")])
    bad = dataclasses.replace(row, extensions={META_KEY: {"usage_count": "x"}})
    with pytest.raises(ValueError):
        deserialize_unit(UnitWithChildren(bad, [], [], []))


def test_project_falls_back_to_comments() -> None:
    comments = [Comment("a"), Comment("b", origin=Origin(project="")), Comment("c", origin=Origin(project="Q"))]
    assert serialize_unit("k", Data(source="s", comments=comments), "en", "fr").unit.project == ""
    comments = [Comment("a", origin=Origin(project="Q"))]
    assert serialize_unit("k", Data(source="s", comments=comments), "en", "fr").unit.project == "Q"
    assert serialize_unit("k", Data(source="s", comments=comments), "en", "fr", project="Z").unit.project == "Z"
