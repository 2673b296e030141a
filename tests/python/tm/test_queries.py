"""The merge, match and read-back texts on a real server: a staged batch is
merged, read back into an equal unit and found by the match pages.

The load driver stages rows itself; here the staging is done by hand with
COPY so that the texts can be checked on their own."""

from __future__ import annotations

import psycopg
from psycopg import sql
import pytest
from psycopg.rows import class_row
from psycopg.types.json import Jsonb

from varno.data.structure import BaseStructure, Comment, Data, Tags, TextPart, CodePart, TranslationStatus
from varno.data.tag_types import TieData, TieType
from varno.database import connect_sync
from varno.db import queries, schema
from varno.db.matching import canonical_match_text
from varno.db.models import CommentFetchRow, PartFetchRow, SerializedUnit, TagFetchRow, UnitFetchRow, UnitWithChildren
from varno.db.serialization import deserialize_unit, iter_serialized_units

_MERGE = [
    queries.UPSERT_UNTRANSLATED_UNITS_QUERY,
    queries.UPSERT_UNITS_QUERY,
    queries.MAP_LOADED_UNITS_QUERY,
    queries.DELETE_MAPPED_TAGS_QUERY,
    queries.DELETE_MAPPED_PARTS_QUERY,
    queries.DELETE_MAPPED_COMMENTS_QUERY,
    queries.INSERT_TAGS_QUERY,
    queries.INSERT_PARTS_QUERY,
    queries.INSERT_COMMENTS_QUERY,
]

_UNIT_COLUMNS = (
    "load_id", "id", "unit_key", "source_text", "source_match_text", "placeholder_signature",
    "placeholder_index_version", "target_text", "source_locale", "target_locale", "status", "previous_source",
    "next_source", "project", "domain", "usage_count", "plural_variant", "plural_count", "plural_category",
    "extensions", "child_rows",
)


def _stage_and_merge(conn: psycopg.Connection, records: list[SerializedUnit]) -> int:
    with conn.transaction():
        for text in (schema.CREATE_TEMP_UNITS, schema.CREATE_TEMP_TAGS, schema.CREATE_TEMP_PARTS,
                     schema.CREATE_TEMP_COMMENTS, schema.CREATE_TEMP_UNIT_MAP):
            conn.execute(text)
        with conn.cursor() as cursor:
            with cursor.copy(f"COPY tmp_varno_units ({', '.join(_UNIT_COLUMNS)}) FROM STDIN") as copy:
                for record in records:
                    row = record.unit
                    copy.write_row([Jsonb(row.extensions) if c == "extensions" else getattr(row, c) for c in _UNIT_COLUMNS])
            with cursor.copy("COPY tmp_varno_tags FROM STDIN") as copy:
                for record in records:
                    for t in record.tags:
                        copy.write_row([t.load_id, t.source_locale, t.tag_id, t.tag_type, t.position, t.tag_order,
                                        t.attribute_data, t.pair_id, t.original_name, t.original_text,
                                        Jsonb(t.attributes), t.is_source])
            with cursor.copy("COPY tmp_varno_parts FROM STDIN") as copy:
                for record in records:
                    for p in record.parts:
                        copy.write_row([p.load_id, p.source_locale, p.is_source, p.position, p.part_type, p.value])
            with cursor.copy("COPY tmp_varno_comments FROM STDIN") as copy:
                for record in records:
                    for position, c in enumerate(record.comments):
                        copy.write_row([c.load_id, c.source_locale, c.context, c.timestamp, c.context_key, c.system,
                                        c.project, c.creator_id, Jsonb(c.extensions), position])
            for statement in _MERGE:
                cursor.execute(statement)
            cursor.execute(queries.COUNT_MAPPED_UNITS_QUERY)
            row = cursor.fetchone()
            assert row is not None
            return int(row[0])


def _read_back(conn: psycopg.Connection, unit_key: str) -> tuple[str, Data]:
    with conn.cursor(row_factory=class_row(UnitFetchRow)) as cursor:
        cursor.execute(queries.FETCH_UNIT_BY_KEY_QUERY, (unit_key, "", "", "fr", "fr"))
        unit = cursor.fetchone()
    assert unit is not None
    with conn.cursor(row_factory=class_row(TagFetchRow)) as cursor:
        tags = cursor.execute(queries.FETCH_TAGS_FOR_UNITS_QUERY, ([unit.id],)).fetchall()
    with conn.cursor(row_factory=class_row(PartFetchRow)) as cursor:
        parts = cursor.execute(queries.FETCH_PARTS_FOR_UNITS_QUERY, ([unit.id],)).fetchall()
    with conn.cursor(row_factory=class_row(CommentFetchRow)) as cursor:
        comments = cursor.execute(queries.FETCH_COMMENTS_FOR_UNITS_QUERY, ([unit.id],)).fetchall()
    return deserialize_unit(UnitWithChildren(unit=unit, tags=tags, parts=parts, comments=comments))


@pytest.fixture
def memory_uri(database_uri: str) -> str:
    memory = connect_sync(database_uri)
    try:
        memory.setup_sync()
    finally:
        memory.close_sync()
    return database_uri


def test_long_translation_merges_and_reads_back(memory_uri: str) -> None:
    long_target = "Übersetzung " + "".join(chr(0x4E00 + (i * 7919) % 20000) for i in range(10000))
    unit = Data(
        source="Hello %s",
        target=long_target,
        status=TranslationStatus.TRANSLATED,
        tags=Tags(
            source_tag_map={"ph": TieData(id="ph", type=TieType.PLACEHOLDER_STANDALONE, attribute_data="%s")},
            source_parts=[TextPart("Hello "), CodePart("ph")],
        ),
        comments=[Comment("first")],
        extensions={"flag": "x"},
    )
    document = BaseStructure(source_locale="en", target_locale="fr", data={"greeting": unit})
    with psycopg.connect(memory_uri) as conn:
        assert _stage_and_merge(conn, list(iter_serialized_units(document))) == 1
        assert _read_back(conn, "greeting") == ("greeting", unit)
        # The same unit again lands on the same row.
        assert _stage_and_merge(conn, list(iter_serialized_units(document))) == 1
        rows = conn.execute("SELECT usage_count FROM translation_units").fetchall()
        assert rows == [(1,)]
        # Loading again counts as one more use.
        unit.meta.usage_count = 1
        assert _read_back(conn, "greeting") == ("greeting", unit)


def test_match_pages_find_exact_and_fuzzy_candidates(memory_uri: str) -> None:
    data = {
        "a": Data(source="Save the file %s", target="Enregistrer le fichier %s"),
        "b": Data(source="Save the files %s", target="Enregistrer les fichiers %s"),
    }
    document = BaseStructure(source_locale="en", target_locale="fr", data=data)
    with psycopg.connect(memory_uri) as conn:
        assert _stage_and_merge(conn, list(iter_serialized_units(document))) == 2
        query = canonical_match_text("save THE file %s")
        head = (query.text, query.text, query.signature, "en", "fr")
        exact = conn.execute(queries.MATCH_QUERY, (*head, "", "", False, None, None, None, 21)).fetchall()
        assert [row[1] for row in exact] == ["a"] and exact[0][10] == "exact"
        ice = conn.execute(queries.ICE_MATCH_QUERY, (*head, "", "", None, None, None, 21)).fetchall()
        assert [row[1] for row in ice] == ["a"]
        params = {
            "match_text": query.text, "signature": query.signature, "threshold": 0.3, "after_score": None, "after_usage_count": None, "after_updated_at": None,
            "after_id": None, "page_size": 21, "min_count": 1, "max_count": 1000,
        }
        statement = sql.SQL(queries.FUZZY_MATCH_QUERY).format(
            source_locale=sql.Literal("en"), target_locale=sql.Literal("fr"), lower=sql.Literal(1),
            upper=sql.Literal(1000),
        )
        with conn.transaction():
            conn.execute("SELECT set_config('pg_trgm.similarity_threshold', '0.3', true)")
            fuzzy = conn.execute(statement, params).fetchall()
        assert [row[1] for row in fuzzy] == ["b"] and 0.3 <= fuzzy[0][9] < 1.0
        signatures = conn.execute(queries.FETCH_TAG_SIGNATURES_QUERY, ([exact[0][0]], "en")).fetchall()
        assert signatures == []


def test_untranslated_twin_is_refreshed_not_duplicated(memory_uri: str) -> None:
    unit = Data(source="Untranslated")
    document = BaseStructure(source_locale="en", target_locale="fr", data={"u": unit})
    with psycopg.connect(memory_uri) as conn:
        _stage_and_merge(conn, list(iter_serialized_units(document)))
        _stage_and_merge(conn, list(iter_serialized_units(document)))
        assert conn.execute("SELECT count(*), max(usage_count) FROM translation_units").fetchone() == (1, 1)
