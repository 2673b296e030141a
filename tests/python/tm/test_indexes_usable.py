"""Every index a load builds serves lookups at once, whatever transaction
is open elsewhere: a crowded pair loaded after rows of its partition were
updated, while a client keeps a transaction open, is still read nearest
first through its index."""

from __future__ import annotations

import logging
from collections.abc import Callable, Iterator

import psycopg
import pytest
from psycopg import sql

from varno.data.structure import BaseStructure, Data, TargetData
from varno.database import connect
from varno.db.matching import canonical_match_text
from varno.db.queries import NEAR_MATCH_QUERY
from varno.db.schema import near_index_name_for_pair

from .helpers import captured_log


@pytest.fixture(params=["another database", "the same database"])
def open_transaction(request: pytest.FixtureRequest, new_database: Callable[[], str]) -> Iterator[Callable[[str], None]]:
    """Opens, on demand, a transaction that holds an id and stays open
    until the test ends: in a database of its own, or in the memory's."""
    held: list[psycopg.Connection] = []

    def open_on(memory_uri: str) -> None:
        uri = new_database() if request.param == "another database" else memory_uri
        conn = psycopg.connect(uri)
        conn.execute("SELECT txid_current()")
        held.append(conn)

    yield open_on
    for conn in held:
        conn.rollback()
        conn.close()


def _units(count: int, *, translated: bool) -> dict[str, Data]:
    return {
        f"n{index}": Data(f"Source text number {index} with some words",
                          targets={"fr": TargetData(f"Texte source numéro {index}" if translated else None)})
        for index in range(count)
    }


def _near_plan(uri: str) -> str:
    form = canonical_match_text("Source text number 123 with some wordz")
    statement = sql.SQL("EXPLAIN " + NEAR_MATCH_QUERY).format(
        source_locale=sql.Literal("en"), target_locale=sql.Literal("fr"), row_bound=sql.Literal(40))
    with psycopg.connect(uri) as conn:
        rows = conn.execute(statement, {"match_text": form.text, "signature": form.signature,
                                        "after_distance": None, "after_ids": []}).fetchall()
    return "\n".join(str(row[0]) for row in rows)


@pytest.mark.asyncio
async def test_a_crowded_pair_index_built_after_updates_serves_at_once(
    database_uri: str, open_transaction: Callable[[str], None]
) -> None:
    memory = await connect(database_uri, pool_size=2, min_size=1)
    try:
        await memory.setup()
        open_transaction(database_uri)
        # Untranslated units sent again, which updates their rows, and a
        # client that updates a few rows on their own page.
        for _ in range(2):
            await memory.load(BaseStructure("en", None, _units(700, translated=False), ("de",)), progress=False)
        with psycopg.connect(database_uri) as conn:
            for _ in range(3):
                with conn.transaction():
                    conn.execute("UPDATE translation_units SET usage_count = usage_count + 1"
                                 " WHERE unit_key IN ('n1', 'n2')")
        await memory.load(BaseStructure("en", None, _units(700, translated=True), ("fr",)), progress=False)
        name = near_index_name_for_pair("en", "fr")
        with psycopg.connect(database_uri) as conn:
            flags = conn.execute("SELECT indisvalid, indcheckxmin FROM pg_index WHERE indexrelid = to_regclass(%s)",
                                 (name,)).fetchall()
        assert flags == [(True, False)]
        assert name in _near_plan(database_uri)
        results = await memory.match(source="Source text number 123 with some wordz", source_locale="en",
                                     target_locale="fr", limit=1)
        assert [r.unit_id for r in results] == ["n123"]
    finally:
        await memory.close()


@pytest.mark.asyncio
async def test_a_rebuild_that_waits_too_long_keeps_the_index_and_the_rows(database_uri: str) -> None:
    """A snapshot held in the memory's own database makes the rebuild wait:
    the load still returns with its rows, the index stays as built (it
    serves once the snapshot ends) and no half-built copy is left."""
    memory = await connect(database_uri, pool_size=2, min_size=1)
    holder = psycopg.connect(database_uri)
    try:
        await memory.setup()
        await memory.load(BaseStructure("en", None, _units(700, translated=False), ("de",)), progress=False)
        holder.execute("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ")
        holder.execute("SELECT count(*) FROM _varno_meta")
        with psycopg.connect(database_uri) as conn:
            for _ in range(3):
                with conn.transaction():
                    conn.execute("UPDATE translation_units SET usage_count = usage_count + 1"
                                 " WHERE unit_key IN ('n1', 'n2')")
        with captured_log() as log:
            stats = await memory.load(BaseStructure("en", None, _units(700, translated=True), ("fr",)),
                                      progress=False)
        assert stats.units_written == 700
        assert any("rebuild failed" in message for message in log.messages(logging.WARNING))
        with psycopg.connect(database_uri) as conn:
            indexes = conn.execute("SELECT c.relname, i.indisvalid FROM pg_index i JOIN pg_class c"
                                   " ON c.oid = i.indexrelid WHERE c.relname LIKE 'idx_tu_near_%'").fetchall()
        assert indexes == [(near_index_name_for_pair("en", "fr"), True)]
        holder.rollback()
        results = await memory.match(source="Source text number 123 with some wordz", source_locale="en",
                                     target_locale="fr", limit=1)
        assert [r.unit_id for r in results] == ["n123"]
    finally:
        holder.close()
        await memory.close()
