"""A memory that the previous release wrote (version 6) stored an unflagged
source with named Python placeholders under detection, and any such source
without the mark of its named placeholders: opening it migrates those rows
once, and its answers are then the ones a new load gives."""

from __future__ import annotations

import psycopg
import pytest

from varno.data.structure import BaseStructure, Data, TargetData
from varno.database import connect
from varno.db.matching import _normalize_canonical_text, canonical_match_text
from varno.db.schema import CURRENT_VERSION
from varno.placeholders import canonicalize

_UNITS = {
    "named": ("Delete %(count)d items from %(name)s", "%(count)d Elemente aus %(name)s löschen", None),
    "flagged": ("Rename %(old)s to %(new)s", "%(old)s in %(new)s umbenennen", "python-format"),
    "positional": ("Delete %d items from %s", "%d Elemente aus %s löschen", None),
    "plain": ("Save the document", "Dokument speichern", None),
}


def _unit(source: str, target: str, flags: str | None) -> Data:
    unit = Data(source=source, targets={"de": TargetData(text=target)})
    if flags:
        unit.extensions["flags"] = flags
    return unit


def _as_version_6(uri: str) -> None:
    """Rewrites the rows as the previous release computed them: the flag
    alone chose the reading, and signatures had no mark of named ones."""
    with psycopg.connect(uri) as conn:
        for source, _, flags in _UNITS.values():
            old = canonicalize(source, None, (flags,) if flags else None)
            conn.execute(
                "UPDATE translation_units SET source_match_text = %s, placeholder_signature = %s"
                " WHERE source_text = %s",
                (_normalize_canonical_text(old.text), old.signature, source),
            )
        conn.execute("UPDATE _varno_meta SET value = '6' WHERE key = 'schema_version'")


def _rows(uri: str) -> list[tuple[object, ...]]:
    with psycopg.connect(uri) as conn:
        return conn.execute(
            "SELECT source_text, source_match_text, placeholder_signature, placeholder_index_version, target_text"
            " FROM translation_units ORDER BY unit_key"
        ).fetchall()


@pytest.mark.asyncio
async def test_a_version_6_memory_is_read_under_one_reading_after_opening(database_uri: str) -> None:
    writer = await connect(database_uri, pool_size=2, min_size=1)
    try:
        await writer.setup()
        units = {key: _unit(*fields) for key, fields in _UNITS.items()}
        await writer.load(BaseStructure("en", None, units, ("de",)), progress=False)
    finally:
        await writer.close()
    _as_version_6(database_uri)
    before = _rows(database_uri)
    memory = await connect(database_uri, pool_size=2, min_size=1)
    try:
        await memory.setup()
        with psycopg.connect(database_uri) as conn:
            meta = dict(conn.execute("SELECT key, value FROM _varno_meta").fetchall())
        assert meta["schema_version"] == str(CURRENT_VERSION)
        after = _rows(database_uri)
        # Every row is kept, with its translation, and every match text is
        # the one a new load computes.
        assert [(row[0], row[4]) for row in after] == [(row[0], row[4]) for row in before]
        for source, match_text, signature, version, _ in after:
            expected = canonical_match_text(str(source))
            assert (match_text, signature, version) == (expected.text, expected.signature, 1)
        results = await memory.match(source="Delete %(count)d item from %(name)s", source_locale="en",
                                     target_locale="de")
        assert [(r.unit_id, r.can_apply) for r in results][:2] == [("named", True), ("positional", False)]
        exact = await memory.match(source="Rename %(a)s to %(b)s", source_locale="en", target_locale="de")
        assert [(r.kind, r.translation) for r in exact] == [("exact", "%(a)s in %(b)s umbenennen")]
        await memory.setup()
    finally:
        await memory.close()
