"""The translation memory's schema as single SQL statements, for callers who
provision the database themselves, and the schema version they create.

The statements are the same texts that `TranslationMemory.setup` runs, cut
at every ";", followed by one statement that records the metadata. Each is
safe to run again: the DDL creates only what is missing, and the metadata
statement keeps the first "created_at" and records the layout the unit
table really has.
"""

from __future__ import annotations

from typing import Final

from varno.type_checks import checked_bool, expected_type_error
from varno.db.schema import CREATE_EXTENSIONS, CREATE_META_TABLE, CURRENT_VERSION, schema_for_partitioning

if not isinstance(CURRENT_VERSION, int):
    raise expected_type_error("int", CURRENT_VERSION)
DATABASE_SCHEMA_VERSION: Final[int] = CURRENT_VERSION

__all__ = ["DATABASE_SCHEMA_VERSION", "database_schema_statements"]

# The layout is read from the catalog, not from the argument: when the unit
# table already exists, the CREATE ... IF NOT EXISTS before this statement
# left it as it was.
_RECORDED_LAYOUT: Final = (
    "(SELECT CASE WHEN c.relkind = 'p' THEN 'true' ELSE 'false' END"
    " FROM pg_class c WHERE c.oid = 'translation_units'::regclass)"
)


def _metadata_statement(partitioned: bool) -> str:
    checked_bool(partitioned)
    version: object = DATABASE_SCHEMA_VERSION
    if not isinstance(version, int):
        raise expected_type_error("int", version)
    return (
        "\n    INSERT INTO _varno_meta (key, value) VALUES"
        f"\n        ('schema_version', '{version}'),"
        "\n        ('created_at', now()::text),"
        f"\n        ('partitioned', {_RECORDED_LAYOUT})"
        "\n    ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value"
        "\n    WHERE _varno_meta.key <> 'created_at';"
        "\n    "
    )


def _split_statements(sql: str) -> tuple[str, ...]:
    if not isinstance(sql, str):
        raise expected_type_error("str", sql)
    statements: list[str] = []
    for piece in sql.split(";"):
        stripped = piece.strip()
        if stripped:
            statements.append(stripped + ";")
    return tuple(statements)


def database_schema_statements(partitioned: bool = True, include_extensions: bool = True) -> tuple[str, ...]:
    checked_bool(partitioned)
    checked_bool(include_extensions)
    pieces: list[str] = []
    if include_extensions:
        pieces.append(CREATE_EXTENSIONS)
    pieces.append(CREATE_META_TABLE)
    pieces.append(schema_for_partitioning(partitioned))
    pieces.append(_metadata_statement(partitioned))
    statements: list[str] = []
    for piece in pieces:
        statements.extend(_split_statements(piece))
    return tuple(statements)

