"""Opening a translation memory: schema creation and migration under the
set-up lock, the placeholder reindex, and the match indexes a memory lacks.
"""

from __future__ import annotations

import asyncio
from collections.abc import Iterable
from typing import Any, Final

import psycopg
from psycopg import sql
from psycopg.rows import class_row

from varno.type_checks import checked_bool, expected_type_error
from varno.core.logger import logger
from varno.db.argument_checks import checked_int
from varno.db.session import Connection
from varno.db.matching import PLACEHOLDER_INDEX_VERSION, canonical_match_text
from varno.db.memory_core import MemoryCore
from varno.db.batching import json_column_text as json_text
from varno.db.crowded_pairs import ensure_near_indexes, judge_pairs, pair_records
from varno.db.models import PartFetchRow, TagFetchRow
from varno.db.queries import FETCH_PARTS_FOR_UNITS_QUERY, FETCH_TAGS_FOR_UNITS_QUERY
from varno.db.serialization import CODED_TEXTS_KEY, READER_TOKEN_MARK, plain_stored_texts
from varno.db.schema import (
    CREATE_EXTENSIONS,
    CREATE_META_TABLE,
    CREATE_PAIR_FUZZY_INDEX,
    CURRENT_VERSION,
    FUZZY_BUCKETS,
    MIGRATIONS,
    PLACEHOLDER_INDEXES,
    REQUIRED_EXTENSIONS,
    fuzzy_bucket_bounds,
    fuzzy_index_name_for_pair,
    near_index_name_for_pair,
    partition_name_for_locale,
    schema_for_partitioning,
)


_DEFAULT_REINDEX_BATCH_BYTES: Final = 16777216
DEFAULT_REINDEX_BATCH_BYTES = _DEFAULT_REINDEX_BATCH_BYTES
_MAX_REINDEX_SOURCE_BYTES: Final = 67108864
_SELECT_SCHEMA_VERSION: Final = "SELECT value FROM _varno_meta WHERE key = 'schema_version'"
_SELECT_PARTITIONED: Final = "SELECT value FROM _varno_meta WHERE key = 'partitioned'"
_META_TABLE_EXISTS: Final = "SELECT to_regclass('_varno_meta') IS NOT NULL"
# Whether the meta table exists, and how many of the named extensions are
# installed.
_SELECT_SETUP_STATE: Final = (
    "SELECT to_regclass('_varno_meta') IS NOT NULL, (SELECT count(*) FROM pg_extension WHERE extname = ANY(%s::text[]))"
)
# Which of the named relations do not exist.
MISSING_RELATIONS: Final = "SELECT name FROM unnest(%s::text[]) AS name WHERE to_regclass(name) IS NULL"
# The layout the unit table really has: 'p' is a partitioned table.
_TABLE_PARTITIONED: Final = "SELECT relkind = 'p' FROM pg_class WHERE oid = to_regclass('translation_units')"
# A first set-up keeps a "created_at" that is already there.
_INSERT_SCHEMA_META: Final = """
    INSERT INTO _varno_meta (key, value) VALUES
        ('schema_version', %s),
        ('created_at', now()::text),
        ('partitioned', %s)
    ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value
    WHERE _varno_meta.key <> 'created_at'
"""
_UPDATE_SCHEMA_VERSION: Final = """
    INSERT INTO _varno_meta (key, value)
    VALUES ('schema_version', %s)
    ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value
"""
# Keyset paging over the stale rows: a batch starts after the last key the
# previous batch handled, so rows that a batch skipped (a source the index
# cannot take) do not come back and stop every later batch. A row that a
# running load has locked is left to the next set-up, which does not wait
# for the load (the load, when it merges into the row, computes it anew).
_FETCH_PLACEHOLDER_REINDEX_BATCH: Final = """
SELECT id::text, source_locale, octet_length(source_text), unit_key
FROM translation_units
WHERE placeholder_index_version < 1
  AND (%s::text IS NULL OR (source_locale, id) > (%s::text, %s::uuid))
ORDER BY source_locale, id
LIMIT %s
FOR UPDATE SKIP LOCKED;
"""
_FETCH_PLACEHOLDER_REINDEX_SOURCES: Final = """
SELECT target.id::text, target.source_locale, target.source_text, target.placeholder_index_version,
       CASE WHEN target.placeholder_index_version < 0 OR strpos(target.source_text, '{VARNO_P') > 0
            THEN target.target_text END,
       CASE WHEN target.placeholder_index_version < 0 OR strpos(target.source_text, '{VARNO_P') > 0
            THEN to_jsonb(target) -> 'extensions' END
FROM unnest(
    %s::uuid[],
    %s::text[]
) WITH ORDINALITY AS requested(id, source_locale, position)
JOIN translation_units AS target
  ON target.id = requested.id
 AND target.source_locale = requested.source_locale
ORDER BY requested.position;
"""
_UPDATE_PLACEHOLDER_REINDEX_BATCH: Final = """
UPDATE translation_units AS target
SET
    source_match_text = incoming.source_match_text,
    placeholder_signature = incoming.placeholder_signature,
    placeholder_index_version = %s
FROM unnest(
    %s::uuid[],
    %s::text[],
    %s::text[],
    %s::text[]
) AS incoming(id, source_locale, source_match_text, placeholder_signature)
WHERE target.id = incoming.id
  AND target.source_locale = incoming.source_locale;
"""
# A row read again from its codes gets its texts and extensions too.
_UPDATE_REREAD_ROW: Final = """
UPDATE translation_units
SET
    source_text = %s,
    target_text = %s,
    extensions = %s::jsonb,
    source_match_text = %s,
    placeholder_signature = %s,
    placeholder_index_version = %s
WHERE id = %s AND source_locale = %s;
"""
_DELETE_REREAD_ROW: Final = "DELETE FROM translation_units WHERE id = %s AND source_locale = %s"
# Set-up statements hold this transaction-level advisory lock, so that
# concurrent set-ups run one after the other: CREATE EXTENSION and CREATE
# ... IF NOT EXISTS are not safe against a concurrent twin.
_SETUP_LOCK: Final = "SELECT pg_advisory_xact_lock(8243146705301779001)"
# Set-up never waits in the server for that lock: it asks again until the
# call's timeout has passed, so that no backend is left waiting for a holder
# that never lets go; what it then waits for (tables a load holds) is
# bounded by the time that is left.
_SETUP_LOCK_NAME: Final = "the memory's set-up lock (PostgreSQL advisory lock 8243146705301779001)"
_SETUP_LOCK_POLL_SECONDS: Final = 0.05
_SET_LOCK_TIMEOUT: Final = "SELECT set_config('lock_timeout', %s, true)"
_PARTITIONING_MISMATCH: Final = (
    "translation_units already exists with different partitioning. Use the existing setup or create a fresh database."
)


class _ReindexKeys:
    """The keys one reindex batch takes, and the stale rows it skips."""

    def __init__(self) -> None:
        self.ids: list[str] = []
        self.locales: list[str] = []
        # (id, source locale, unit key, why) of each skipped row.
        self.skipped: list[tuple[str, str, str, str]] = []
        # The key of the last row the batch looked at, taken or skipped.
        self.last: tuple[str, str] | None = None


def bounded_reindex_keys(rows: list[tuple[Any, ...]], max_batch_bytes: int) -> _ReindexKeys:
    """The leading keys of `rows` that fit the byte budget.

    The first key fitting the index is always taken; a source over
    `_MAX_REINDEX_SOURCE_BYTES` is skipped (and reported), never read.
    """
    if not isinstance(rows, list):
        raise expected_type_error("list", rows)
    keys = _ReindexKeys()
    total = 0
    for row in rows:
        if not isinstance(row, tuple):
            raise expected_type_error("tuple", row)
        row_id = str(row[0])
        locale = str(row[1])
        size_value: object = row[2]
        size = size_value if isinstance(size_value, int) else int(str(size_value), 10)
        unit_key = str(row[3]) if len(row) > 3 else ""
        if size > _MAX_REINDEX_SOURCE_BYTES:
            keys.skipped.append(
                (row_id, locale, unit_key, f"{size} bytes; the placeholder index limit is {_MAX_REINDEX_SOURCE_BYTES}")
            )
            keys.last = (row_id, locale)
            continue
        if keys.ids and total + size > max_batch_bytes:
            break
        keys.ids.append(row_id)
        keys.locales.append(locale)
        total += size
        keys.last = (row_id, locale)
    return keys
_bounded_reindex_keys = bounded_reindex_keys


def canonicalize_reindex_batch(
    rows: list[tuple[str, str, str]],
) -> tuple[list[str], list[str], list[str], list[str], list[tuple[str, str, str]]]:
    """Match texts and signatures of the fetched sources, and the rows whose
    source the placeholder engine refuses (id, locale, the engine's text)."""
    if not isinstance(rows, list):
        raise expected_type_error("list", rows)
    ids: list[str] = []
    locales: list[str] = []
    match_texts: list[str] = []
    signatures: list[str] = []
    refused: list[tuple[str, str, str]] = []
    for row in rows:
        if not (isinstance(row, tuple) and len(row) == 3 and all(isinstance(field, str) for field in row)):
            raise expected_type_error("tuple[str, str, str]", row)
        try:
            canonical = canonical_match_text(row[2])
        except ValueError as error:
            refused.append((row[0], row[1], str(error)))
            continue
        ids.append(row[0])
        locales.append(row[1])
        match_texts.append(canonical.text)
        signatures.append(canonical.signature)
    return ids, locales, match_texts, signatures, refused
_canonicalize_reindex_batch = canonicalize_reindex_batch


# Loads of one source locale hold this lock (second key: the locale) from
# their first write to their commit.
LOAD_LOCK: Final = "SELECT pg_advisory_xact_lock(8243146705301779003::bigint # hashtextextended(%s, 0))"
# The same locks, taken only when free: opening a memory never waits for a
# load. An index that needs one a load holds is made once the load is over.
_TRY_SETUP_LOCK: Final = "SELECT pg_try_advisory_xact_lock(8243146705301779001)"
_TRY_LOAD_LOCK: Final = "SELECT pg_try_advisory_xact_lock(8243146705301779003::bigint # hashtextextended(%s, 0))"
# How long building a missing index may wait for its table's lock (a load
# of a locale not stored yet holds no lock the free ones tell of).
_SET_INDEX_LOCK_TIMEOUT: Final = "SELECT set_config('lock_timeout', '200ms', true)"
RELATION_EXISTS: Final = "SELECT to_regclass(%s) IS NOT NULL"
# The stored locale pairs, one probe of the locale index per pair (a loose
# scan) rather than a pass over every row.
_SELECT_LOCALE_PAIRS: Final = """
WITH RECURSIVE pairs AS (
    (SELECT source_locale, target_locale FROM translation_units ORDER BY source_locale, target_locale LIMIT 1)
    UNION ALL
    SELECT following.source_locale, following.target_locale
    FROM pairs
    CROSS JOIN LATERAL (
        SELECT tu.source_locale, tu.target_locale
        FROM translation_units tu
        WHERE (tu.source_locale, tu.target_locale) > (pairs.source_locale, pairs.target_locale)
        ORDER BY tu.source_locale, tu.target_locale
        LIMIT 1
    ) following
)
SELECT source_locale, target_locale FROM pairs
"""


async def set_up(memory: MemoryCore, partitioned: bool | None = None) -> None:
    """Creates or migrates the memory's schema and opens it. With no
    layout named, a stored memory keeps its own and a new one is
    partitioned; a layout named that differs from the stored one is
    refused."""
    if partitioned is not None:
        checked_bool(partitioned)
    async with memory._pools.writer.connection() as conn:
        async with conn.cursor() as cursor:
            if partitioned is None:
                partitioned = await _stored_layout(cursor)
            logger.info("Setting up database schema (partitioned=%s)", partitioned)
            # Opening a memory is every client's first call, and loads may
            # be running: a memory at the current version whose extensions
            # are there is only read, since the DDL below, even where it
            # creates nothing, would queue behind a load's table locks.
            migrated = not await _schema_current(cursor, partitioned)
            if migrated:
                timeout = float(memory._pools.writer.timeout)
                try:
                    await _create_or_migrate(cursor, partitioned, timeout)
                except psycopg.errors.LockNotAvailable as error:
                    raise TimeoutError(
                        f"setup waited past its timeout of {timeout:g} s for a table lock held by another "
                        f"session: {str(error).strip()}"
                    ) from error
    memory._partitioned = partitioned
    memory._layout_known = True
    await reindex_placeholders(memory)
    # Pairs written before the fuzzy indexes were per pair, or by another
    # client, get theirs here, and the memory the indexes a migration or
    # an administrator dropped, unless a load holds what they need.
    # A migrated memory's crowded pairs get their nearest-first index
    # here rather than at their next load, as do the pairs it had no
    # fuzzy indexes for.
    await create_missing_indexes(memory, with_fuzzy=True, with_near=migrated)
    await make_indexes_usable(memory, await _stored_source_locales(memory))
    logger.info("Database schema ready (version %d)", CURRENT_VERSION)


async def _stored_source_locales(memory: MemoryCore) -> list[str]:
    async with memory._pools.writer.connection() as conn:
        async with conn.cursor() as cursor:
            await cursor.execute(_SELECT_LOCALE_PAIRS)
            return sorted({str(row[0]) for row in await cursor.fetchall()})


async def _stored_layout(cursor: Any) -> bool:
    """Whether the stored memory is partitioned, as its meta table (a
    memory that records no layout is partitioned) or, before one was
    written, its unit table says; True for none."""
    await cursor.execute(_META_TABLE_EXISTS)
    exists_row = await cursor.fetchone()
    if exists_row is not None and bool(exists_row[0]):
        await cursor.execute(_SELECT_PARTITIONED)
        row = await cursor.fetchone()
        return row is None or str(row[0]) == "true"
    await cursor.execute(_TABLE_PARTITIONED)
    table_row = await cursor.fetchone()
    return table_row is None or bool(table_row[0])


async def _schema_current(cursor: Any, partitioned: bool) -> bool:
    """Whether the memory is at the current version, in the layout asked
    for, with its extensions: then set-up has nothing to create."""
    await cursor.execute(_SELECT_SETUP_STATE, (list(REQUIRED_EXTENSIONS),))
    state_row = await cursor.fetchone()
    if state_row is None or not bool(state_row[0]) or int(state_row[1]) != len(REQUIRED_EXTENSIONS):
        return False
    await cursor.execute(_SELECT_SCHEMA_VERSION)
    version_row = await cursor.fetchone()
    if version_row is None or str(version_row[0]) != str(CURRENT_VERSION):
        return False
    await cursor.execute(_SELECT_PARTITIONED)
    partitioned_row = await cursor.fetchone()
    return (partitioned_row is None or str(partitioned_row[0]) == "true") == partitioned


async def _take_setup_lock(cursor: Any, timeout: float) -> None:
    """Takes the set-up lock within `timeout` seconds, then bounds the
    transaction's lock waits by the time that is left; `TimeoutError`
    naming the lock when another session holds it all that time."""
    loop = asyncio.get_running_loop()
    deadline = loop.time() + timeout
    while True:
        await cursor.execute(_TRY_SETUP_LOCK)
        row = await cursor.fetchone()
        if row is not None and bool(row[0]):
            break
        left = deadline - loop.time()
        if left <= 0:
            raise TimeoutError(
                f"setup waited past its timeout of {timeout:g} s for {_SETUP_LOCK_NAME}, "
                "which another session holds"
            )
        await asyncio.sleep(min(_SETUP_LOCK_POLL_SECONDS, left))
    left_ms = max(1, int((deadline - loop.time()) * 1000))
    await cursor.execute(_SET_LOCK_TIMEOUT, (f"{left_ms}ms",))


async def _create_or_migrate(cursor: Any, partitioned: bool, timeout: float) -> None:
    """Creates the schema, or migrates it to the current version, under
    the set-up lock."""
    await _take_setup_lock(cursor, timeout)
    logger.debug("Creating database extensions")
    await cursor.execute(CREATE_EXTENSIONS)
    logger.debug("Checking varno schema metadata")
    await cursor.execute(CREATE_META_TABLE)
    await cursor.execute(_SELECT_SCHEMA_VERSION)
    version_row = await cursor.fetchone()
    if version_row is None:
        logger.info("Creating varno database schema version %d", CURRENT_VERSION)
        await cursor.execute(schema_for_partitioning(partitioned))
        # A unit table left by an earlier attempt keeps its layout (IF
        # NOT EXISTS); recording another one would mislead every later load.
        await cursor.execute(_TABLE_PARTITIONED)
        layout_row = await cursor.fetchone()
        if layout_row is not None and bool(layout_row[0]) != partitioned:
            raise RuntimeError(_PARTITIONING_MISMATCH)
        await cursor.execute(_INSERT_SCHEMA_META, (str(CURRENT_VERSION), "true" if partitioned else "false"))
        version = CURRENT_VERSION
    else:
        version = int(str(version_row[0]), 10)
        if version > CURRENT_VERSION:
            raise RuntimeError(
                "Database schema is newer than this varno version. "
                "Upgrade varno before using this translation memory."
            )
        await cursor.execute(_SELECT_PARTITIONED)
        partitioned_row = await cursor.fetchone()
        stored = partitioned_row is None or str(partitioned_row[0]) == "true"
        if stored != partitioned:
            raise RuntimeError(_PARTITIONING_MISMATCH)
    for target_version in range(version + 1, CURRENT_VERSION + 1):
        migration = MIGRATIONS.get(target_version)
        if migration is None:
            raise RuntimeError(f"No database migration is available for version {target_version}")
        logger.info("Migrating varno database schema to version %d", target_version)
        await cursor.execute(migration)
        await cursor.execute(_UPDATE_SCHEMA_VERSION, (str(target_version),))


async def create_missing_indexes(memory: MemoryCore, *, with_fuzzy: bool, with_near: bool = False) -> None:
    """Creates the placeholder match indexes that are missing and, with
    `with_fuzzy`, the fuzzy indexes of every stored pair and the
    nearest-first index of each crowded pair that lacks one (judging
    every pair without a record of its judgement, and every pair with
    `with_near`), without
    waiting for a load: building a placeholder index locks the whole
    unit table and a fuzzy one its source locale's rows, which a running
    load holds to its end. Then nothing is made; the lookups answer
    without the index until the next set-up or the end of a load."""
    names = [name for name, _ in PLACEHOLDER_INDEXES]
    async with memory._pools.writer.connection() as conn:
        async with conn.cursor() as cursor:
            await cursor.execute(MISSING_RELATIONS, (names,))
            missing = {str(row[0]) for row in await cursor.fetchall()}
            if not missing and not with_fuzzy:
                return
            await cursor.execute(_SELECT_LOCALE_PAIRS)
            pairs = [(str(row[0]), str(row[1])) for row in await cursor.fetchall()]
            # Pairs without a fuzzy index are judged again whatever their
            # record says, unless they have their nearest-first one; pairs
            # without a record (an earlier release's) are judged anyway.
            forced = pairs if with_near else await _pairs_without_fuzzy_indexes(cursor, pairs)
            if with_fuzzy:
                recorded = await pair_records(cursor, pairs)
                forced = [pair for pair in forced if pair not in recorded or not await _has_near_index(cursor, pair)]
        await conn.commit()
        try:
            async with conn.transaction():
                if not await _try_index_locks(conn, sorted({pair[0] for pair in pairs})):
                    logger.info("A load is running: the memory's missing indexes are made after it")
                    return
                async with conn.cursor() as cursor:
                    for name, text in PLACEHOLDER_INDEXES:
                        if name in missing:
                            logger.debug("Creating index %s", name)
                            await cursor.execute(text)
                if with_fuzzy:
                    # Crowded pairs first: they get no fuzzy indexes.
                    await judge_crowded_pairs(memory, conn, pairs, {}, also=forced)
                    await ensure_fuzzy_indexes(memory, conn, pairs)
        except psycopg.errors.LockNotAvailable:
            logger.info("A load is running: the memory's missing indexes are made after it")


async def _pairs_without_fuzzy_indexes(cursor: Any, pairs: list[tuple[str, str]]) -> list[tuple[str, str]]:
    names = [fuzzy_index_name_for_pair(source_locale, target_locale, 0) for source_locale, target_locale in pairs]
    await cursor.execute(MISSING_RELATIONS, (names,))
    missing = {str(row[0]) for row in await cursor.fetchall()}
    return [pair for pair, name in zip(pairs, names) if name in missing]


async def _has_near_index(cursor: Any, pair: tuple[str, str]) -> bool:
    await cursor.execute(RELATION_EXISTS, (near_index_name_for_pair(*pair),))
    row = await cursor.fetchone()
    return row is not None and bool(row[0])


async def judge_crowded_pairs(
    memory: MemoryCore,
    conn: Connection,
    pairs: list[tuple[str, str]],
    written: dict[tuple[str, str], int],
    *,
    also: Iterable[tuple[str, str]] = (),
) -> None:
    """Judges again each of `pairs` that is due (see `judge_pairs`) and
    each of `also`, on the relation of its source locale; the caller
    holds the pairs' load locks."""
    chosen = sorted(set(pairs) | set(also))
    if not chosen:
        return
    partitioned = await layout_partitioned(memory, conn)
    relations: dict[str, str] = {}
    async with conn.cursor() as cursor:
        for source_locale in sorted({pair[0] for pair in chosen}):
            relations[source_locale] = await fuzzy_index_relation(cursor, source_locale, partitioned)
    await judge_pairs(conn, pairs, relations, written, also=also)


async def ensure_crowded_indexes(memory: MemoryCore, conn: Connection, pairs: list[tuple[str, str]]) -> None:
    """Makes the nearest-first index of each of `pairs` that is crowded and
    lacks one; the caller holds the pairs' load locks."""
    partitioned = await layout_partitioned(memory, conn)
    relations: dict[str, str] = {}
    async with conn.cursor() as cursor:
        for source_locale in sorted({pair[0] for pair in pairs}):
            relations[source_locale] = await fuzzy_index_relation(cursor, source_locale, partitioned)
    await ensure_near_indexes(conn, pairs, relations)


async def _try_index_locks(conn: Connection, source_locales: list[str]) -> bool:
    """Takes the set-up lock and the load locks of every stored source
    locale if all are free (in one order, as a load takes its own), and
    bounds the wait for the tables' locks."""
    async with conn.cursor() as cursor:
        await cursor.execute(_SET_INDEX_LOCK_TIMEOUT)
        await cursor.execute(_TRY_SETUP_LOCK)
        row = await cursor.fetchone()
        if row is None or not bool(row[0]):
            return False
        for source_locale in source_locales:
            await cursor.execute(_TRY_LOAD_LOCK, (source_locale,))
            row = await cursor.fetchone()
            if row is None or not bool(row[0]):
                return False
    return True


async def layout_partitioned(memory: MemoryCore, conn: Connection) -> bool:
    """Whether `translation_units` is partitioned, as the meta table
    records it; read once per handle when setup did not run on it."""
    if memory._layout_known:
        return memory._partitioned
    async with conn.cursor() as cursor:
        await cursor.execute(_META_TABLE_EXISTS)
        exists_row = await cursor.fetchone()
        stored = True
        if exists_row is not None and bool(exists_row[0]):
            await cursor.execute(_SELECT_PARTITIONED)
            row = await cursor.fetchone()
            stored = row is None or str(row[0]) == "true"
    memory._partitioned = stored
    memory._layout_known = True
    return stored


async def reindex_placeholders(
    memory: MemoryCore, *, batch_size: int = 1000, max_batch_bytes: int = _DEFAULT_REINDEX_BATCH_BYTES
) -> int:
    checked_int(batch_size)
    checked_int(max_batch_bytes)
    if batch_size < 1:
        raise ValueError("batch_size must be at least 1")
    if max_batch_bytes < 1:
        raise ValueError("max_batch_bytes must be at least 1")
    updated = 0
    after: tuple[str, str] | None = None
    exhausted = False
    while not exhausted:
        count, after, exhausted = await _reindex_batch(memory, after, batch_size, max_batch_bytes)
        updated += count
    if updated:
        logger.info("Reindexed %d translation-memory placeholder sources", updated)
    return updated


async def _reindex_batch(
    memory: MemoryCore, after: tuple[str, str] | None, batch_size: int, max_batch_bytes: int
) -> tuple[int, tuple[str, str] | None, bool]:
    """One locked batch: (rows reindexed, key to start the next batch
    after, whether no stale row was left)."""
    after_id = after[0] if after is not None else None
    after_locale = after[1] if after is not None else None
    async with memory._pools.writer.connection() as conn:
        async with conn.transaction():
            async with conn.cursor() as cursor:
                await cursor.execute(
                    _FETCH_PLACEHOLDER_REINDEX_BATCH, (after_locale, after_locale, after_id, batch_size)
                )
                raw_keys: list[tuple[Any, ...]] = await cursor.fetchall()
                if not raw_keys:
                    return 0, after, True
                keys = bounded_reindex_keys(raw_keys, max_batch_bytes)
                for row_id, locale, unit_key, why in keys.skipped:
                    logger.warning(
                        "Skipping placeholder reindex of translation-memory unit %r (id %s, source locale %r): %s",
                        unit_key,
                        row_id,
                        locale,
                        why,
                    )
                if not keys.ids:
                    return 0, keys.last, False
                await cursor.execute(_FETCH_PLACEHOLDER_REINDEX_SOURCES, (keys.ids, keys.locales))
                fetched = await cursor.fetchall()
                if len(fetched) != len(keys.ids):
                    raise RuntimeError("placeholder reindex source rows changed while locked")
                reread = [row for row in fetched if int(row[3]) < 0 or _token_text_unmarked(row)]
                rows = [(str(row[0]), str(row[1]), str(row[2])) for row in fetched if not any(
                    row is taken for taken in reread)]
                unit_keys = {str(row[0]): str(row[3]) for row in raw_keys}
                reread_count = await _reread_coded_rows(conn, reread, unit_keys) if reread else 0
                if not rows:
                    return reread_count, keys.last, False
                ids, locales, match_texts, signatures, refused = await asyncio.to_thread(
                    canonicalize_reindex_batch, rows
                )
                if refused:
                    for row_id, locale, why in refused:
                        logger.warning(
                            "Skipping placeholder reindex of translation-memory unit %r (id %s, source locale %r): %s",
                            unit_keys.get(row_id, ""),
                            row_id,
                            locale,
                            why,
                        )
                await cursor.execute(
                    _UPDATE_PLACEHOLDER_REINDEX_BATCH,
                    (PLACEHOLDER_INDEX_VERSION, ids, locales, match_texts, signatures),
                )
                return len(ids) + reread_count, keys.last, False


def _token_text_unmarked(row: tuple[Any, ...]) -> bool:
    """Whether a fetched row (id, locale, source, version, translation,
    extensions) holds a reader's token in its source without the mark the
    memory asks of such a row (a client wrote it directly): it is stored
    again as a load stores it, its spelling kept aside."""
    extensions = row[5]
    return READER_TOKEN_MARK in str(row[2]) and isinstance(extensions, dict) and CODED_TEXTS_KEY not in extensions


async def _reread_coded_rows(conn: Connection, rows: list[tuple[Any, ...]], unit_keys: dict[str, str]) -> int:
    """Stores each fetched row (id, locale, source, version, translation,
    extensions) that holds its texts as a reader spelled them as a load
    stores it now: the plain readings its codes give and their match
    text. A row that then meets a stored row on the deduplication key is
    the unit a load would have merged into that row, and goes. Returns
    the rows stored again."""
    ids = [str(row[0]) for row in rows]
    tags_by_unit: dict[str, list[TagFetchRow]] = {}
    parts_by_unit: dict[str, list[PartFetchRow]] = {}
    async with conn.cursor(row_factory=class_row(TagFetchRow)) as tag_cursor:
        await tag_cursor.execute(FETCH_TAGS_FOR_UNITS_QUERY, (ids,))
        for tag in await tag_cursor.fetchall():
            tags_by_unit.setdefault(tag.unit_id, []).append(tag)
    async with conn.cursor(row_factory=class_row(PartFetchRow)) as part_cursor:
        await part_cursor.execute(FETCH_PARTS_FOR_UNITS_QUERY, (ids,))
        for part in await part_cursor.fetchall():
            parts_by_unit.setdefault(part.unit_id, []).append(part)
    stored = 0
    async with conn.cursor() as cursor:
        for row in rows:
            row_id, locale = str(row[0]), str(row[1])
            target = None if row[4] is None else str(row[4])
            extensions = row[5] if isinstance(row[5], dict) else {}
            source, translation, updated = plain_stored_texts(
                str(row[2]), target, extensions, tags_by_unit.get(row_id, []), parts_by_unit.get(row_id, [])
            )
            try:
                canonical = canonical_match_text(source)
            except ValueError as error:
                logger.warning(
                    "Skipping placeholder reindex of translation-memory unit %r (id %s, source locale %r): %s",
                    unit_keys.get(row_id, ""), row_id, locale, error,
                )
                continue
            try:
                async with conn.transaction():
                    await cursor.execute(
                        _UPDATE_REREAD_ROW,
                        (source, translation, json_text(updated), canonical.text, canonical.signature,
                         PLACEHOLDER_INDEX_VERSION, row_id, locale),
                    )
            except psycopg.errors.UniqueViolation:
                logger.warning(
                    "Translation-memory unit %r (id %s, source locale %r) read as %r is a stored row's unit;"
                    " the stored row keeps it", unit_keys.get(row_id, ""), row_id, locale, source,
                )
                await cursor.execute(_DELETE_REREAD_ROW, (row_id, locale))
                continue
            stored += 1
    return stored


async def ensure_fuzzy_indexes(memory: MemoryCore, conn: Connection, pairs: Iterable[tuple[str, str]]) -> None:
    """Makes the fuzzy indexes of each locale pair that it lacks, one per
    trigram-count bucket; a crowded pair, which is searched through its
    nearest-first index only, gets none."""
    chosen = sorted(set(pairs))
    if not chosen:
        return
    async with conn.cursor() as cursor:
        near_names = [near_index_name_for_pair(*pair) for pair in chosen]
        await cursor.execute(MISSING_RELATIONS, (near_names,))
        without_near = {str(row[0]) for row in await cursor.fetchall()}
    wanted = [
        (source_locale, target_locale, bucket)
        for (source_locale, target_locale), near_name in zip(chosen, near_names)
        if near_name in without_near
        for bucket in range(len(FUZZY_BUCKETS))
    ]
    if not wanted:
        return
    async with conn.cursor() as cursor:
        names = [fuzzy_index_name_for_pair(*item) for item in wanted]
        await cursor.execute(MISSING_RELATIONS, (names,))
        missing = {str(row[0]) for row in await cursor.fetchall()}
    if not missing:
        return
    partitioned = await layout_partitioned(memory, conn)
    relations: dict[str, str] = {}
    async with conn.cursor() as cursor:
        for (source_locale, target_locale, bucket), name in zip(wanted, names):
            if name not in missing:
                continue
            relation = relations.get(source_locale)
            if relation is None:
                relation = await fuzzy_index_relation(cursor, source_locale, partitioned)
                relations[source_locale] = relation
                # The lock of the pair's loads: a load and a set-up never
                # make one index at the same time.
                await cursor.execute(LOAD_LOCK, (source_locale,))
            lower, upper = fuzzy_bucket_bounds(bucket)
            logger.debug("Creating fuzzy index %s for %s to %s", name, source_locale, target_locale)
            await cursor.execute(
                sql.SQL(CREATE_PAIR_FUZZY_INDEX).format(
                    name=sql.Identifier(name),
                    relation=sql.Identifier(relation),
                    source_locale=sql.Literal(source_locale),
                    target_locale=sql.Literal(target_locale),
                    lower=sql.Literal(lower),
                    upper=sql.Literal(upper),
                )
            )


async def fuzzy_index_relation(cursor: Any, source_locale: str, partitioned: bool) -> str:
    """The relation a source locale's fuzzy indexes are made on: its
    partition, else the default one, else (a memory made before
    partitions) the table itself."""
    candidates = (partition_name_for_locale(source_locale), "tu_default") if partitioned else ()
    for candidate in candidates:
        await cursor.execute(RELATION_EXISTS, (candidate,))
        candidate_row = await cursor.fetchone()
        if candidate_row is not None and bool(candidate_row[0]):
            return candidate
    return "translation_units"


# The indexes of the memory's pairs on a relation that no snapshot may use
# while a transaction older than the index is open anywhere on the server:
# an index built over rows whose older versions some snapshot may still
# see, on a chain of updates that never changed an indexed column.
_INDEXES_AWAITING_XMIN: Final = """
SELECT c.relname FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid
WHERE i.indrelid = to_regclass(%s) AND i.indcheckxmin AND i.indisvalid
  AND c.relname ~ '^idx_tu_(near|fuzzy)_[0-9a-f]{16}'
ORDER BY c.relname
"""
# What a rebuild cut short leaves: the invalid copy of the index.
_REBUILD_LEFTOVERS: Final = """
SELECT c.relname FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid
WHERE i.indrelid = to_regclass(%s) AND NOT i.indisvalid AND c.relname ~ '^idx_tu_(near|fuzzy)_[0-9a-f]{16}.*_ccnew'
"""
_REBUILD_CONCURRENTLY: Final = "REINDEX INDEX CONCURRENTLY {}"
_DROP_CONCURRENTLY: Final = "DROP INDEX CONCURRENTLY IF EXISTS {}"
# The session form of a load's lock, taken only when free; a rebuild waits
# at most this long for a lock or an older snapshot.
_TRY_SESSION_LOAD_LOCK: Final = "SELECT pg_try_advisory_lock(8243146705301779003::bigint # hashtextextended(%s, 0))"
_SESSION_LOAD_UNLOCK: Final = "SELECT pg_advisory_unlock(8243146705301779003::bigint # hashtextextended(%s, 0))"
_SET_REBUILD_LOCK_TIMEOUT: Final = "SELECT set_config('lock_timeout', '5s', false)"
_RESET_LOCK_TIMEOUT: Final = "RESET lock_timeout"


async def make_indexes_usable(memory: MemoryCore, source_locales: Iterable[str]) -> None:
    """Rebuilds, without blocking lookups or loads, each index of the
    source locales' pairs that lookups cannot use while an older
    transaction runs anywhere on the server (another memory's load, a
    report, an idle client): a concurrent build never waits for those
    snapshots to end. A rebuild that cannot take its locks in time, or a
    locale whose load is running, keeps the index as it is: it serves
    once the older transactions end."""
    chosen = sorted(set(source_locales))
    if not chosen:
        return
    async with memory._pools.writer.connection() as conn:
        partitioned = await layout_partitioned(memory, conn)
        waiting: dict[str, tuple[str, list[str]]] = {}
        async with conn.cursor() as cursor:
            for source_locale in chosen:
                relation = await fuzzy_index_relation(cursor, source_locale, partitioned)
                await cursor.execute(_INDEXES_AWAITING_XMIN, (relation,))
                names = [str(row[0]) for row in await cursor.fetchall()]
                if names:
                    waiting[source_locale] = (relation, names)
        await conn.commit()
        if not waiting:
            return
        await conn.set_autocommit(True)
        try:
            for source_locale, (relation, names) in waiting.items():
                await _rebuild_indexes(conn, source_locale, relation, names)
        finally:
            if not conn.closed:
                await conn.set_autocommit(False)


async def _rebuild_indexes(conn: Connection, source_locale: str, relation: str, names: list[str]) -> None:
    async with conn.cursor() as cursor:
        await cursor.execute(_TRY_SESSION_LOAD_LOCK, (source_locale,))
        row = await cursor.fetchone()
        if row is None or not bool(row[0]):
            logger.info("A load of %r is running: indexes %s serve once older transactions end", source_locale,
                        ", ".join(names))
            return
        try:
            await cursor.execute(_SET_REBUILD_LOCK_TIMEOUT)
            for name in names:
                logger.info("Rebuilding index %s, which lookups could not use while older transactions run", name)
                try:
                    await cursor.execute(sql.SQL(_REBUILD_CONCURRENTLY).format(sql.Identifier(name)))
                except psycopg.DatabaseError as error:
                    # The rows are in whatever becomes of the rebuild.
                    logger.warning("Index %s serves once older transactions end: its rebuild failed (%s)",
                                   name, str(error).strip())
                    if conn.closed:
                        return
                    await cursor.execute(_RESET_LOCK_TIMEOUT)
                    await cursor.execute(_REBUILD_LEFTOVERS, (relation,))
                    for leftover in [str(found[0]) for found in await cursor.fetchall()]:
                        await cursor.execute(sql.SQL(_DROP_CONCURRENTLY).format(sql.Identifier(leftover)))
                    await cursor.execute(_SET_REBUILD_LOCK_TIMEOUT)
        finally:
            if not conn.closed:
                await cursor.execute(_RESET_LOCK_TIMEOUT)
                await cursor.execute(_SESSION_LOAD_UNLOCK, (source_locale,))
