"""The schema as single statements, partition names, and what the statements
do when a provisioning script runs them (twice) on a real server."""

from __future__ import annotations

import hashlib

import psycopg
import pytest

from varno.database.schema import DATABASE_SCHEMA_VERSION, _split_statements, database_schema_statements
from varno.db.schema import partition_name_for_locale


@pytest.mark.parametrize(
    ("partitioned", "extensions", "count"),
    [(True, True, 17), (False, True, 16), (True, False, 15), (False, False, 14)],
)
def test_statement_counts(partitioned: bool, extensions: bool, count: int) -> None:
    statements = database_schema_statements(partitioned, extensions)
    assert len(statements) == count
    for statement in statements:
        assert statement.count(";") == 1 and statement.endswith(";")
        assert statement == statement.strip()
    assert statements[-1].startswith("INSERT INTO _varno_meta")
    if extensions:
        assert statements[:2] == ("CREATE EXTENSION IF NOT EXISTS pg_trgm;", "CREATE EXTENSION IF NOT EXISTS pgcrypto;")
    assert database_schema_statements(partitioned, extensions) == statements


@pytest.mark.parametrize(
    ("sql", "expected"),
    [(" ; ;\n", ()), ("a ; b", ("a;", "b;")), ("  x  ", ("x;",)), ("'a;b'", ("'a;", "b';"))],
)
def test_split_statements(sql: str, expected: tuple[str, ...]) -> None:
    assert _split_statements(sql) == expected


def _digest(locale: str) -> str:
    return hashlib.md5(locale.encode()).hexdigest()[:8]


@pytest.mark.parametrize(
    ("locale", "stem"),
    [
        ("", "empty"),
        ("--___", "empty"),
        ("en-US", "en_us"),
        ("EN-us", "en_us"),
        ("en_us", "en_us"),
        ("en--US", "en_us"),
        ("zh-Hant-TW", "zh_hant_tw"),
        ("de-ÄT", "de_t"),
        ("\u212a", "k"),
        ("a" * 35 + "-b", "a" * 35 + "_"),
    ],
)
def test_partition_names(locale: str, stem: str) -> None:
    assert partition_name_for_locale(locale) == f"tu_{stem}_{_digest(locale)}"


def _meta(conn: psycopg.Connection) -> dict[str, str]:
    return dict(conn.execute("SELECT key, value FROM _varno_meta").fetchall())


def _run(conn: psycopg.Connection, statements: tuple[str, ...]) -> None:
    with conn.transaction():
        for statement in statements:
            conn.execute(statement)


def test_flat_statements_record_false(database_uri: str) -> None:
    with psycopg.connect(database_uri) as conn:
        _run(conn, database_schema_statements(partitioned=False))
        assert _meta(conn)["partitioned"] == "false"


def test_statements_run_twice_keep_created_at_and_record_the_real_layout(database_uri: str) -> None:
    with psycopg.connect(database_uri) as conn:
        _run(conn, database_schema_statements(partitioned=True))
        first = _meta(conn)
        assert first["schema_version"] == str(DATABASE_SCHEMA_VERSION) and first["partitioned"] == "true"
        # The flat layout's statements leave the partitioned table as it is;
        # the record must still say partitioned, and the creation time stays.
        _run(conn, database_schema_statements(partitioned=False))
        second = _meta(conn)
        assert second == first


def test_long_translation_fits_the_dedup_key(database_uri: str) -> None:
    long_text = "".join(chr(0x4E00 + (i * 7919) % 20000) for i in range(10000))
    with psycopg.connect(database_uri) as conn:
        _run(conn, database_schema_statements())
        insert = (
            "INSERT INTO translation_units (unit_key, source_text, source_match_text, placeholder_signature,"
            " target_text, source_locale, target_locale) VALUES ('k', 's', 's', '', %s, 'en', 'zh')"
            " ON CONFLICT ON CONSTRAINT uq_translation_units_dedup DO UPDATE SET usage_count ="
            " translation_units.usage_count + 1"
        )
        conn.execute(insert, (long_text,))
        conn.execute(insert, (long_text,))
        conn.execute(insert, (long_text + "!",))
        rows = conn.execute("SELECT target_text, usage_count FROM translation_units ORDER BY usage_count DESC").fetchall()
        assert rows == [(long_text, 1), (long_text + "!", 0)]
