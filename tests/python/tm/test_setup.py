"""Schema setup, migration and placeholder reindexing against a real server."""

from __future__ import annotations

import logging

import psycopg
import pytest

from varno.database import connect
from varno.db.matching import canonical_match_text
from varno.db.schema import CREATE_EXTENSIONS, CURRENT_VERSION, schema_for_partitioning
from varno.db.operations import _bounded_reindex_keys, _canonicalize_reindex_batch

from .helpers import captured_log



_LEGACY_V1 = """
CREATE EXTENSION IF NOT EXISTS pg_trgm;
CREATE EXTENSION IF NOT EXISTS pgcrypto;
CREATE TABLE _varno_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO _varno_meta VALUES ('schema_version', '1');
CREATE TABLE translation_units (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    unit_key TEXT NOT NULL,
    source_text TEXT NOT NULL,
    target_text TEXT,
    source_locale TEXT NOT NULL,
    target_locale TEXT NOT NULL DEFAULT '',
    previous_source TEXT NOT NULL DEFAULT '',
    next_source TEXT NOT NULL DEFAULT ''
);
"""


def _meta(uri: str) -> dict[str, str]:
    with psycopg.connect(uri) as conn:
        return dict(conn.execute("SELECT key, value FROM _varno_meta").fetchall())


def _relkind(uri: str) -> str:
    with psycopg.connect(uri) as conn:
        row = conn.execute("SELECT relkind FROM pg_class WHERE relname = 'translation_units'").fetchone()
        return row[0]


def _legacy(uri: str, sources: list[str]) -> None:
    with psycopg.connect(uri) as conn:
        conn.execute(_LEGACY_V1)
        for index, source in enumerate(sources):
            conn.execute(
                "INSERT INTO translation_units (unit_key, source_text, source_locale) VALUES (%s, %s, 'en')",
                (f"k{index}", source),
            )


@pytest.mark.asyncio
async def test_setup_twice_is_a_no_op_the_second_time(database_uri: str) -> None:
    memory = await connect(database_uri)
    try:
        with captured_log() as log:
            await memory.setup()
        assert [m for m in log.messages(logging.INFO) if "schema" in m] == [
            "Setting up database schema (partitioned=True)",
            f"Creating varno database schema version {CURRENT_VERSION}",
            f"Database schema ready (version {CURRENT_VERSION})",
        ]
        first = _meta(database_uri)
        assert first["schema_version"] == str(CURRENT_VERSION) and first["partitioned"] == "true"
        assert _relkind(database_uri) == "p" and memory._partitioned is True
        with captured_log() as log:
            await memory.setup()
        assert not [m for m in log.messages() if "Creating varno" in m or "Migrating" in m]
        assert _meta(database_uri) == first
    finally:
        await memory.close()


@pytest.mark.asyncio
async def test_flat_layout_and_refusal_of_the_other(database_uri: str) -> None:
    memory = await connect(database_uri)
    try:
        await memory.setup(False)
        assert _relkind(database_uri) == "r" and memory._partitioned is False
        assert _meta(database_uri)["partitioned"] == "false"
        with pytest.raises(RuntimeError, match="already exists with different partitioning"):
            await memory.setup(True)
        assert memory._partitioned is False
        # A handle on which setup never ran reads the layout from the meta table.
        other = await connect(database_uri)
        try:
            assert other._partitioned is True
            async with other._pools.writer.connection() as conn:
                assert await other._layout_partitioned(conn) is False
            assert other._partitioned is False
        finally:
            await other.close()
        # A second client's setup that names no layout opens the stored one.
        second = await connect(database_uri)
        try:
            await second.setup()
            assert second._partitioned is False and _relkind(database_uri) == "r"
        finally:
            await second.close()
    finally:
        await memory.close()


@pytest.mark.asyncio
async def test_creation_refuses_to_record_a_layout_the_table_does_not_have(database_uri: str) -> None:
    with psycopg.connect(database_uri) as conn:
        conn.execute(CREATE_EXTENSIONS)
        conn.execute(schema_for_partitioning(True))
    memory = await connect(database_uri)
    try:
        with pytest.raises(RuntimeError, match="different partitioning"):
            await memory.setup(False)
        with psycopg.connect(database_uri) as conn:
            assert conn.execute("SELECT to_regclass('_varno_meta')").fetchone() == (None,)
    finally:
        await memory.close()


@pytest.mark.asyncio
async def test_migration_from_version_one_reindexes_and_builds_indexes(database_uri: str) -> None:
    sources = ["Hello %s", "Bye  WORLD"]
    _legacy(database_uri, sources)
    memory = await connect(database_uri)
    try:
        with captured_log() as log:
            await memory.setup()
        info = log.messages(logging.INFO)
        assert "Migrating varno database schema to version 2" in info
        assert "Migrating varno database schema to version 3" in info
        assert "Migrating varno database schema to version 4" in info
        assert "Migrating varno database schema to version 5" in info
        assert "Migrating varno database schema to version 6" in info
        assert "Reindexed 2 translation-memory placeholder sources" in info
        assert _meta(database_uri)["schema_version"] == str(CURRENT_VERSION)
        with psycopg.connect(database_uri) as conn:
            rows = conn.execute(
                "SELECT source_text, source_match_text, placeholder_signature, placeholder_index_version"
                " FROM translation_units ORDER BY unit_key"
            ).fetchall()
            indexes = {r[0] for r in conn.execute("SELECT indexname FROM pg_indexes").fetchall()}
        for source, match_text, signature, version in rows:
            expected = canonical_match_text(source)
            assert (match_text, signature, version) == (expected.text, expected.signature, 1)
        assert {"idx_tu_match_exact", "idx_tu_match_ice"} <= indexes
        assert not {"idx_tu_match_source_trgm", "idx_tu_match_fuzzy_trgm"} & indexes
        with pytest.raises(RuntimeError, match="different partitioning"):
            await memory.setup(False)
    finally:
        await memory.close()


@pytest.mark.asyncio
@pytest.mark.parametrize(
    ("stored", "error", "message"),
    [
        (str(CURRENT_VERSION + 1), RuntimeError, "Database schema is newer than this varno version"),
        ("0", RuntimeError, "No database migration is available for version 1"),
        ("two", ValueError, "invalid literal"),
    ],
)
async def test_refused_versions_commit_nothing(database_uri: str, stored: str, error: type, message: str) -> None:
    with psycopg.connect(database_uri) as conn:
        conn.execute("CREATE TABLE _varno_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)")
        conn.execute("INSERT INTO _varno_meta VALUES ('schema_version', %s)", (stored,))
    memory = await connect(database_uri)
    try:
        with pytest.raises(error, match=message):
            await memory.setup()
        with psycopg.connect(database_uri) as conn:
            assert conn.execute("SELECT extname FROM pg_extension WHERE extname = 'pg_trgm'").fetchone() is None
    finally:
        await memory.close()


@pytest.mark.asyncio
async def test_setup_type_check() -> None:
    from varno.db.operations import TranslationMemory

    with pytest.raises(TypeError):
        TranslationMemory(object(), True)  # type: ignore[arg-type]


@pytest.mark.asyncio
async def test_reindex_skips_sources_it_cannot_index_and_setup_completes(database_uri: str) -> None:
    _legacy(database_uri, ["first %d"])
    with psycopg.connect(database_uri) as conn:
        conn.execute(
            "INSERT INTO translation_units (unit_key, source_text, source_locale)"
            " VALUES ('huge', repeat('a', 67108865), 'de'), ('many', repeat('%s ', 5000), 'de'),"
            " ('edge', repeat('b', 100), 'fr')"
        )
    memory = await connect(database_uri)
    try:
        with captured_log() as log:
            await memory.setup()
        warnings = log.messages(logging.WARNING)
        assert len(warnings) == 2
        assert any("'huge'" in w and "67108865 bytes; the placeholder index limit is 67108864" in w for w in warnings)
        assert any("'many'" in w and "placeholder occurrence limit" in w for w in warnings)
        with psycopg.connect(database_uri) as conn:
            stale = conn.execute(
                "SELECT unit_key FROM translation_units WHERE placeholder_index_version < 1 ORDER BY unit_key"
            ).fetchall()
            indexes = {r[0] for r in conn.execute("SELECT indexname FROM pg_indexes").fetchall()}
        assert stale == [("huge",), ("many",)]
        assert "idx_tu_match_exact" in indexes
        # Setup stays usable: the next run skips the same rows again and ends.
        await memory.setup()
        assert await memory.reindex_placeholders() == 0
    finally:
        await memory.close()


@pytest.mark.asyncio
async def test_reindex_batches(database_uri: str) -> None:
    _legacy(database_uri, [f"text {i}" for i in range(250)])
    memory = await connect(database_uri)
    try:
        with psycopg.connect(database_uri) as conn:
            conn.execute("INSERT INTO _varno_meta VALUES ('schema_version', '1') ON CONFLICT DO NOTHING")
        # Migrate without the reindex of setup: run the migration text by hand.
        from varno.db.schema import MIGRATION_V2

        with psycopg.connect(database_uri) as conn:
            conn.execute(MIGRATION_V2)
        with captured_log() as log:
            assert await memory.reindex_placeholders(batch_size=100) == 250
        assert log.messages(logging.INFO) == ["Reindexed 250 translation-memory placeholder sources"]
        assert await memory.reindex_placeholders(batch_size=1) == 0
        for kwargs, message in [
            ({"batch_size": 0, "max_batch_bytes": 0}, "batch_size must be at least 1"),
            ({"max_batch_bytes": 0}, "max_batch_bytes must be at least 1"),
        ]:
            with pytest.raises(ValueError, match=message):
                await memory.reindex_placeholders(**kwargs)
    finally:
        await memory.close()


@pytest.mark.parametrize(
    ("sizes", "budget", "taken"),
    [
        ([], 20, 0),
        ([10, 10, 10], 20, 2),
        ([30, 1], 20, 1),
        ([5, 30], 20, 1),
        ([67108864], 1, 1),
    ],
)
def test_bounded_reindex_keys(sizes: list[int], budget: int, taken: int) -> None:
    rows = [(f"id{i}", "en", size, f"k{i}") for i, size in enumerate(sizes)]
    keys = _bounded_reindex_keys(rows, budget)
    assert keys.ids == [f"id{i}" for i in range(taken)]
    assert keys.skipped == []


def test_bounded_reindex_keys_skips_oversized_sources_and_moves_on() -> None:
    rows = [("a", "en", 67108865, "big"), ("b", "en", "12", "small")]
    keys = _bounded_reindex_keys(rows, 5)
    assert keys.ids == ["b"] and keys.last == ("b", "en")
    assert [s[:3] for s in keys.skipped] == [("a", "en", "big")]


def test_canonicalize_reindex_batch() -> None:
    assert _canonicalize_reindex_batch([]) == ([], [], [], [], [])
    ids, locales, texts, signatures, refused = _canonicalize_reindex_batch(
        [("1", "en", "Hi %s"), ("2", "EN", "hi  %s"), ("3", "en", "%s " * 5000)]
    )
    assert ids == ["1", "2"] and locales == ["en", "EN"]
    assert texts[0] == texts[1] and signatures[0] == signatures[1]
    assert [r[0] for r in refused] == ["3"]
    for bad in [[("1", "en")], [("1", "en", "x", "y")], [(1, "en", "x")]]:
        with pytest.raises(TypeError):
            _canonicalize_reindex_batch(bad)  # type: ignore[arg-type]


@pytest.mark.asyncio
async def test_concurrent_setups_on_a_fresh_database(database_uri: str) -> None:
    import asyncio

    handles = [await connect(database_uri, pool_size=1, min_size=1) for _ in range(4)]
    try:
        await asyncio.gather(*(handle.setup() for handle in handles))
    finally:
        for handle in handles:
            await handle.close()
    assert _meta(database_uri)["schema_version"] == str(CURRENT_VERSION)


@pytest.mark.asyncio
@pytest.mark.parametrize("legacy", [False, True], ids=["current", "version-one"])
async def test_a_directly_written_row_that_keeps_a_token_is_reindexed(database_uri: str, legacy: bool) -> None:
    """A client's own insert of a text holding a reader's token, beside a
    plain one, is reindexed by set-up into a row the memory keeps, whether
    the memory is current or one whose units have no extensions."""
    sources = ["{VARNO_P1} widgets", "plain widgets"]
    if legacy:
        _legacy(database_uri, sources)
    else:
        memory = await connect(database_uri)
        try:
            await memory.setup()
        finally:
            await memory.close()
        with psycopg.connect(database_uri) as conn:
            for index, source in enumerate(sources):
                # Marked for the reindex, as the column's default marks them
                # in a memory migrated from an early version.
                conn.execute("INSERT INTO translation_units (unit_key, source_text, source_match_text,"
                             " placeholder_signature, placeholder_index_version, source_locale, target_text)"
                             " VALUES (%s, %s, '', '', 0, 'en', %s)",
                             (f"k{index}", source, source.replace("widgets", "Widgets")))
    memory = await connect(database_uri)
    try:
        await memory.setup()
        with psycopg.connect(database_uri) as conn:
            versions = conn.execute(
                "SELECT unit_key, placeholder_index_version FROM translation_units ORDER BY unit_key").fetchall()
        assert versions == [("k0", 1), ("k1", 1)]
        if not legacy:
            back = await memory.to_document(source_locale="en", target_locale="")
            assert {key: unit.source for key, unit in back.data.items()} == {"k0": sources[0], "k1": sources[1]}
    finally:
        await memory.close()


_OTHER_ROLE = "varno_lock_holder"


@pytest.fixture
def lock_holder(pg_cluster, database_uri: str):
    """A session of another role holding the memory's set-up lock key."""
    with psycopg.connect(pg_cluster.uri(), autocommit=True) as admin:
        admin.execute(f"DROP ROLE IF EXISTS {_OTHER_ROLE}")
        admin.execute(f"CREATE ROLE {_OTHER_ROLE} LOGIN")
    try:
        database = psycopg.conninfo.conninfo_to_dict(database_uri)["dbname"]
        with psycopg.connect(pg_cluster.uri(str(database), user=_OTHER_ROLE), autocommit=True) as holder:
            holder.execute("SELECT pg_advisory_lock(8243146705301779001)")
            yield holder
    finally:
        with psycopg.connect(pg_cluster.uri(), autocommit=True) as admin:
            admin.execute(f"DROP ROLE IF EXISTS {_OTHER_ROLE}")


@pytest.mark.asyncio
async def test_setup_under_another_role_s_held_lock_answers_within_its_timeout(database_uri: str, lock_holder) -> None:
    import time

    memory = await connect(database_uri, timeout=2)
    try:
        started = time.monotonic()
        with pytest.raises(TimeoutError, match=r"set-up lock \(PostgreSQL advisory lock 8243146705301779001\)"):
            await memory.setup()
        assert time.monotonic() - started < 4
        waiting = lock_holder.execute(
            "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND datname = current_database()"
        ).fetchone()
        assert waiting == (0,)
        lock_holder.execute("SELECT pg_advisory_unlock(8243146705301779001)")
        await memory.setup()
    finally:
        await memory.close()
    assert _meta(database_uri)["schema_version"] == str(CURRENT_VERSION)
