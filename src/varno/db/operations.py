"""The translation-memory handle: `TranslationMemory`, what it owns, schema
setup and migration, placeholder reindexing and closing.

The handle owns its pool pair and holds no connection: every operation
borrows one for its own duration, so operations of one handle may run
concurrently on its event loop. A handle made by `connect_sync` also owns
the event loop its pools live on, and every `*_sync` method runs there; a
handle made by `connect` lives on the caller's loop and is used through its
coroutines. Errors of the server and the driver pass through unchanged;
set-up refusals raise RuntimeError with fixed messages.
"""

from __future__ import annotations

import asyncio
from collections.abc import Coroutine
from typing import Any, Final, TypeAlias, TypeVar

from varno.compat import checked_bool, expected_type_error
from varno.core.logger import logger
from varno.data.structure import BaseStructure, StreamingStructure
from varno.db.connection import Connection, EventLoopThread, WriterReaderPool
from varno.db.matching import PLACEHOLDER_INDEX_VERSION, canonical_match_text
from varno.db.schema import (
    CREATE_EXTENSIONS,
    CREATE_META_TABLE,
    CREATE_PLACEHOLDER_INDEXES,
    CURRENT_VERSION,
    MIGRATIONS,
    schema_for_partitioning,
)

Structure: TypeAlias = BaseStructure | StreamingStructure

_T = TypeVar("_T")

_DEFAULT_REINDEX_BATCH_BYTES: Final = 16777216
_MAX_REINDEX_SOURCE_BYTES: Final = 67108864
_DEFAULT_LOAD_BATCH_BYTES: Final = 16777216

_SELECT_SCHEMA_VERSION: Final = "SELECT value FROM _varno_meta WHERE key = 'schema_version'"
_SELECT_PARTITIONED: Final = "SELECT value FROM _varno_meta WHERE key = 'partitioned'"
_META_TABLE_EXISTS: Final = "SELECT to_regclass('_varno_meta') IS NOT NULL"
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
# cannot take) do not come back and stop every later batch.
_FETCH_PLACEHOLDER_REINDEX_BATCH: Final = """
SELECT id::text, source_locale, octet_length(source_text), unit_key
FROM translation_units
WHERE placeholder_index_version < 1
  AND (%s::text IS NULL OR (source_locale, id) > (%s::text, %s::uuid))
ORDER BY source_locale, id
LIMIT %s
FOR UPDATE;
"""

_FETCH_PLACEHOLDER_REINDEX_SOURCES: Final = """
SELECT target.id::text, target.source_locale, target.source_text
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


def _bounded_reindex_keys(rows: list[tuple[Any, ...]], max_batch_bytes: int) -> _ReindexKeys:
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


def _canonicalize_reindex_batch(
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


def _checked_int(value: object) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise expected_type_error("int", value)
    return value


class TranslationMemory:
    """The handle of one opened translation memory."""

    _pools: WriterReaderPool
    _pipeline: bool
    _partitioned: bool
    # Whether `_partitioned` was read from the database (or set by setup)
    # rather than assumed.
    _layout_known: bool
    _event_loop: EventLoopThread | None

    def __init__(self, pools: WriterReaderPool, pipeline: bool) -> None:
        if not isinstance(pools, WriterReaderPool):
            raise expected_type_error("varno.db.connection.WriterReaderPool", pools)
        self._pools = pools
        self._pipeline = checked_bool(pipeline)
        self._partitioned = True
        self._layout_known = False
        self._event_loop = None

    def _attach_event_loop(self, event_loop: EventLoopThread) -> None:
        self._event_loop = event_loop

    def _run_sync(self, coroutine: Coroutine[Any, Any, _T], name: str) -> _T:
        event_loop = self._event_loop
        if event_loop is None:
            coroutine.close()
            raise RuntimeError(
                f"{name}() needs a translation memory opened with connect_sync(); "
                "a memory opened with connect() is used through its coroutines"
            )
        try:
            asyncio.get_running_loop()
        except RuntimeError:
            return event_loop.run(coroutine)
        coroutine.close()
        raise RuntimeError(f"{name}() cannot be called from a running event loop; await the coroutine instead")

    async def __aenter__(self) -> TranslationMemory:
        return self

    async def __aexit__(self, exc_type: object, exc: object, traceback: object) -> None:
        await self.close()

    # ------------------------------------------------------------ setup

    async def setup(self, partitioned: bool = True) -> None:
        checked_bool(partitioned)
        logger.info("Setting up database schema (partitioned=%s)", partitioned)
        async with self._pools.writer.connection() as conn:
            async with conn.cursor() as cursor:
                logger.debug("Creating database extensions")
                await cursor.execute(CREATE_EXTENSIONS)
                logger.debug("Checking varno schema metadata")
                await cursor.execute(CREATE_META_TABLE)
                await cursor.execute(_SELECT_SCHEMA_VERSION)
                version_row = await cursor.fetchone()
                if version_row is None:
                    logger.info("Creating varno database schema version %d", CURRENT_VERSION)
                    await cursor.execute(schema_for_partitioning(partitioned))
                    # A unit table left by an earlier attempt keeps its layout
                    # (IF NOT EXISTS); recording another one would mislead every
                    # later load.
                    await cursor.execute(_TABLE_PARTITIONED)
                    layout_row = await cursor.fetchone()
                    if layout_row is not None and bool(layout_row[0]) != partitioned:
                        raise RuntimeError(_PARTITIONING_MISMATCH)
                    await cursor.execute(
                        _INSERT_SCHEMA_META, (str(CURRENT_VERSION), "true" if partitioned else "false")
                    )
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
        self._partitioned = partitioned
        self._layout_known = True
        await self.reindex_placeholders()
        async with self._pools.writer.connection() as conn:
            async with conn.cursor() as cursor:
                await cursor.execute(CREATE_PLACEHOLDER_INDEXES)
        logger.info("Database schema ready (version %d)", CURRENT_VERSION)

    def setup_sync(self, partitioned: bool = True) -> None:
        checked_bool(partitioned)
        self._run_sync(self.setup(partitioned), "setup_sync")

    async def _layout_partitioned(self, conn: Connection) -> bool:
        """Whether `translation_units` is partitioned, as the meta table
        records it; read once per handle when setup did not run on it."""
        if self._layout_known:
            return self._partitioned
        async with conn.cursor() as cursor:
            await cursor.execute(_META_TABLE_EXISTS)
            exists_row = await cursor.fetchone()
            stored = True
            if exists_row is not None and bool(exists_row[0]):
                await cursor.execute(_SELECT_PARTITIONED)
                row = await cursor.fetchone()
                stored = row is None or str(row[0]) == "true"
        self._partitioned = stored
        self._layout_known = True
        return stored

    # ------------------------------------------------------------ reindex

    async def reindex_placeholders(
        self, *, batch_size: int = 1000, max_batch_bytes: int = _DEFAULT_REINDEX_BATCH_BYTES
    ) -> int:
        _checked_int(batch_size)
        _checked_int(max_batch_bytes)
        if batch_size < 1:
            raise ValueError("batch_size must be at least 1")
        if max_batch_bytes < 1:
            raise ValueError("max_batch_bytes must be at least 1")
        updated = 0
        after: tuple[str, str] | None = None
        exhausted = False
        while not exhausted:
            count, after, exhausted = await self._reindex_batch(after, batch_size, max_batch_bytes)
            updated += count
        if updated:
            logger.info("Reindexed %d translation-memory placeholder sources", updated)
        return updated

    async def _reindex_batch(
        self, after: tuple[str, str] | None, batch_size: int, max_batch_bytes: int
    ) -> tuple[int, tuple[str, str] | None, bool]:
        """One locked batch: (rows reindexed, key to start the next batch
        after, whether no stale row was left)."""
        after_id = after[0] if after is not None else None
        after_locale = after[1] if after is not None else None
        async with self._pools.writer.connection() as conn:
            async with conn.transaction():
                async with conn.cursor() as cursor:
                    await cursor.execute(
                        _FETCH_PLACEHOLDER_REINDEX_BATCH, (after_locale, after_locale, after_id, batch_size)
                    )
                    raw_keys: list[tuple[Any, ...]] = await cursor.fetchall()
                    if not raw_keys:
                        return 0, after, True
                    keys = _bounded_reindex_keys(raw_keys, max_batch_bytes)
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
                    rows = [(str(row[0]), str(row[1]), str(row[2])) for row in fetched]
                    if len(rows) != len(keys.ids):
                        raise RuntimeError("placeholder reindex source rows changed while locked")
                    ids, locales, match_texts, signatures, refused = await asyncio.to_thread(
                        _canonicalize_reindex_batch, rows
                    )
                    if refused:
                        unit_keys = {str(row[0]): str(row[3]) for row in raw_keys}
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
                    return len(ids), keys.last, False

    def reindex_placeholders_sync(
        self, *, batch_size: int = 1000, max_batch_bytes: int = _DEFAULT_REINDEX_BATCH_BYTES
    ) -> int:
        return self._run_sync(
            self.reindex_placeholders(batch_size=batch_size, max_batch_bytes=max_batch_bytes),
            "reindex_placeholders_sync",
        )

    # ------------------------------------------------------------ close

    async def close(self) -> None:
        logger.info("Closing database connection pools")
        await self._pools.close()

    def close_sync(self) -> None:
        event_loop = self._event_loop
        if event_loop is not None and not event_loop.running:
            # Already closed by close_sync: the pools and the loop are gone.
            return
        self._run_sync(self.close(), "close_sync")
        if event_loop is not None:
            event_loop.stop()
