"""The bulk load of a document into a translation memory: one transaction
that copies new rows straight into their relation, merges batches that
meet stored rows through staging tables, and makes the indexes of the
pairs it wrote.
"""

from __future__ import annotations

import asyncio
import concurrent.futures
import time
from collections.abc import Coroutine, Iterator
from typing import Any, Final, TypeAlias

import psycopg
from psycopg import sql

from varno.type_checks import checked_bool, checked_str, expected_type_error
from varno.core.logger import logger
from varno.core.progress import DeferredBar
from varno.data.structure import BaseStructure, Data, StreamingStructure
from varno.db.batching import deduplicate_batch, deduplicate_batch as _deduplicate_batch, iter_load_batches, iter_load_batches as _iter_load_batches, json_column_text, unstorable_reason
from varno.db.argument_checks import checked_int
from varno.db.session import Connection, lost_connection
from varno.db.memory_core import MemoryCore
from varno.db.staging import DEFAULT_LOAD_BATCH_BYTES
from varno.db.models import LoadStats, SerializedUnit
from varno.db.queries import (
    DEDUPLICATE_STAGED_UNITS_QUERY,
    DELETE_MAPPED_COMMENTS_QUERY,
    DELETE_MAPPED_PARTS_QUERY,
    DELETE_MAPPED_TAGS_QUERY,
    INSERT_COMMENTS_QUERY,
    INSERT_PARTS_QUERY,
    INSERT_TAGS_QUERY,
    RECORD_WRITTEN_UNITS_QUERY,
    UPSERT_UNITS_QUERY,
    UPSERT_UNTRANSLATED_UNITS_QUERY,
)
from varno.db.schema import (
    CREATE_TEMP_COMMENTS,
    CREATE_TEMP_PARTS,
    CREATE_TEMP_TAGS,
    CREATE_TEMP_UNIT_MAP,
    CREATE_TEMP_UNITS,
    CREATE_TEMP_WRITTEN,
    FUZZY_BUCKETS,
    fuzzy_index_name_for_pair,
    near_index_name_for_pair,
    partition_name_for_locale,
)
from varno.db.serialization import iter_serialized_units
from varno.db.crowded_pairs import texts_crowded
from varno.db.memory_setup import (
    LOAD_LOCK,
    MISSING_RELATIONS,
    RELATION_EXISTS,
    create_missing_indexes,
    ensure_crowded_indexes,
    ensure_fuzzy_indexes,
    judge_crowded_pairs,
    fuzzy_index_relation,
    layout_partitioned,
    make_indexes_usable,
)



Structure: TypeAlias = BaseStructure | StreamingStructure
# Whether a pair has a stored row: a pair stored without fuzzy indexes (by
# another client) is left to the decision on its stored rows.
_PAIR_HAS_ROWS: Final = (
    "SELECT 1 FROM translation_units WHERE source_locale = %s AND target_locale = %s LIMIT 1"
)
# Creating a source locale's partition holds this lock (second key: the
# locale), so that two first loads of one locale do not race.
_PARTITION_LOCK: Final = "SELECT pg_advisory_xact_lock(8243146705301779002::bigint # hashtextextended(%s, 0))"
# The direct road: new rows straight into the partition (or the flat table)
# and the child tables, owned by their row ids.
_DIRECT_UNIT_COLUMNS: Final = (
    "id, unit_key, source_text, source_match_text, placeholder_signature, placeholder_index_version, target_text, "
    "source_locale, target_locale, status, previous_source, next_source, project, domain, usage_count, "
    "plural_variant, plural_count, plural_category, extensions, child_rows"
)


def _copy_units_into(relation: str) -> sql.Composed:
    return sql.SQL("COPY {} (" + _DIRECT_UNIT_COLUMNS + ") FROM STDIN").format(sql.Identifier(relation))


_COPY_TAGS_INTO: Final = (
    "COPY unit_tags (unit_id, source_locale, tag_id, tag_type, position, tag_order, attribute_data, pair_id, "
    "original_name, original_text, attributes, is_source) FROM STDIN"
)
_COPY_PARTS_INTO: Final = (
    "COPY segment_parts (unit_id, source_locale, is_source, position, part_type, value) FROM STDIN"
)
_COPY_COMMENTS_INTO: Final = (
    "COPY unit_comments (unit_id, source_locale, context, timestamp, context_key, system, project, creator_id, "
    "extensions, position) FROM STDIN"
)
_COPY_WRITTEN: Final = "COPY tmp_varno_written (unit_id, source_locale) FROM STDIN"
# A load gathers the new entries of a fuzzy index in a pending list of up to
# this many kB before it sorts them into the index: at the server's default
# of 4 MB a large load merges them in many small steps, which cost nearly
# twice as much in all.
_SET_LOAD_SETTINGS: Final = "SELECT set_config('gin_pending_list_limit', '65536', true)"
_MERGE_PENDING_ENTRIES: Final = "SELECT gin_clean_pending_list(to_regclass(%s)) WHERE to_regclass(%s) IS NOT NULL"
_TRUNCATE_STAGING: Final = (
    "TRUNCATE tmp_varno_units, tmp_varno_tags, tmp_varno_parts, tmp_varno_comments, tmp_varno_unit_map"
)
_CREATE_PARTITION: Final = "CREATE TABLE IF NOT EXISTS {} PARTITION OF translation_units FOR VALUES IN ({})"
_UPSERT_PARTITION_META: Final = """
    INSERT INTO _varno_meta (key, value)
    VALUES (%s, %s)
    ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value
"""
_DEFAULT_HOLDS_LOCALE: Final = "SELECT EXISTS (SELECT 1 FROM tu_default WHERE source_locale = %s)"
# The server refuses a partition whose values the default partition holds.
# Those rows (and, through the cascade, their children) leave the default
# partition for the length of the statement that creates the new one and
# come back through the parent, which routes them into it.
_STORED_UNIT_COLUMNS: Final = (
    "id, unit_key, source_text, source_match_text, placeholder_signature, placeholder_index_version, target_text, "
    "source_locale, target_locale, status, previous_source, next_source, project, domain, usage_count, created_at, "
    "updated_at, plural_variant, plural_count, plural_category, extensions, child_rows"
)
_SET_ASIDE_DEFAULT_ROWS: Final = (
    "CREATE TEMP TABLE tmp_varno_moved_units ON COMMIT DROP AS SELECT "
    + _STORED_UNIT_COLUMNS
    + " FROM tu_default WHERE source_locale = {locale};"
    " CREATE TEMP TABLE tmp_varno_moved_tags ON COMMIT DROP AS SELECT * FROM unit_tags WHERE source_locale = {locale};"
    " CREATE TEMP TABLE tmp_varno_moved_parts ON COMMIT DROP AS"
    " SELECT * FROM segment_parts WHERE source_locale = {locale};"
    " CREATE TEMP TABLE tmp_varno_moved_comments ON COMMIT DROP AS"
    " SELECT * FROM unit_comments WHERE source_locale = {locale};"
    " DELETE FROM tu_default WHERE source_locale = {locale};"
)
_RESTORE_DEFAULT_ROWS: Final = (
    "INSERT INTO translation_units ("
    + _STORED_UNIT_COLUMNS
    + ") SELECT "
    + _STORED_UNIT_COLUMNS
    + " FROM tmp_varno_moved_units;"
    " INSERT INTO unit_tags SELECT * FROM tmp_varno_moved_tags;"
    " INSERT INTO segment_parts SELECT * FROM tmp_varno_moved_parts;"
    " INSERT INTO unit_comments SELECT * FROM tmp_varno_moved_comments;"
    " DROP TABLE tmp_varno_moved_units, tmp_varno_moved_tags, tmp_varno_moved_parts, tmp_varno_moved_comments;"
)
# The merge statements probe the memory's indexes once per staged unit; which
# index serves a probe best the planner reads from statistics that miss the
# load's own rows. The relations the load writes are analyzed after batches
# 1, 2, 4, 8, ...: a handful of sampled passes per load.
# SKIP_LOCKED: a concurrent load that analyzed a shared table first holds
# its lock to the end of its transaction; this load then goes on without.
_ANALYZE_RELATIONS: Final = "ANALYZE (SKIP_LOCKED) {}, unit_tags, segment_parts, unit_comments"
_ANALYZE_UNITS: Final = "ANALYZE {}"
_ANALYZE_CHILDREN: Final = "ANALYZE (SKIP_LOCKED) unit_tags, segment_parts, unit_comments"
# The rows the planner last counted in a relation (negative: never
# analyzed). A load that wrote less than `_ANALYZE_SHARE` of them leaves
# statistics that still describe the relation, and does not pay a sampled
# pass over a large relation for a handful of rows.
_PLANNED_ROWS: Final = "SELECT reltuples FROM pg_class WHERE oid = to_regclass(%s)"
_ANALYZE_SHARE: Final = 0.02
# A relation of fewer rows than this gets the fuzzy indexes of a pair that
# a load starts after the load's rows are in, not before.
_SMALL_RELATION_ROWS: Final = 200000
_ROWS_UP_TO: Final = "SELECT count(*) FROM (SELECT 1 FROM {} LIMIT %s) AS counted"
# Index builds at the end of a load sort their entries in this much memory.
_SET_BUILD_MEMORY: Final = "SELECT set_config('maintenance_work_mem', '256MB', true)"

def _row_total(document: Structure) -> int | None:
    """The rows a load of `document` writes (one per unit and target
    locale), when it can be told beforehand."""
    if not isinstance(document, BaseStructure):
        return None
    total = 0
    for unit in document.data.values():
        total += len(unit.targets) if isinstance(unit, Data) and unit.targets else 1
    return total


PreparedBatch: TypeAlias = tuple[list[SerializedUnit], list[SerializedUnit]]


def _next_prepared_batch(batches: Iterator[list[SerializedUnit]]) -> PreparedBatch | None:
    """The next batch and its deduplicated units, or None at the end."""
    batch = next(batches, None)
    if batch is None:
        return None
    return batch, deduplicate_batch(batch)


class _PrefetchedBatches:
    """The batches of a load, each built on a worker thread of its own while
    the load writes the one before: asking for a batch starts building the
    next. `settle` waits for the worker, without the event loop: the rows a
    load reads must not be closed while the worker still reads them."""

    def __init__(self, batches: Iterator[list[SerializedUnit]]) -> None:
        self._batches = batches
        self._executor = concurrent.futures.ThreadPoolExecutor(max_workers=1, thread_name_prefix="varno-tm-load")
        self._upcoming: concurrent.futures.Future[PreparedBatch | None] | None = None

    def _start(self) -> concurrent.futures.Future[PreparedBatch | None]:
        return self._executor.submit(_next_prepared_batch, self._batches)

    async def next(self) -> PreparedBatch | None:
        upcoming = self._upcoming if self._upcoming is not None else self._start()
        self._upcoming = None
        # Waited for, not awaited into: its failure is raised below, from the
        # worker's own future, once the worker holds nothing of it any more.
        waited = asyncio.wrap_future(upcoming)
        await asyncio.wait([waited])
        if not waited.cancelled():
            waited.exception()
        prepared = upcoming.result()
        if prepared is not None:
            self._upcoming = self._start()
        return prepared

    def settle(self) -> None:
        self._upcoming = None
        self._executor.shutdown(wait=True, cancel_futures=True)


def start_load(
    memory: MemoryCore,
    document: Structure,
    *,
    batch_size: int = 5000,
    max_batch_bytes: int = DEFAULT_LOAD_BATCH_BYTES,
    project: str = "",
    domain: str = "",
    progress: bool = True,
) -> Coroutine[Any, Any, LoadStats]:
    if type(document) is not BaseStructure and type(document) is not StreamingStructure:
        raise expected_type_error(
            "union[varno.data.structure.BaseStructure, varno.data.structure.StreamingStructure]", document
        )
    checked_int(batch_size)
    checked_int(max_batch_bytes)
    checked_str(project)
    checked_str(domain)
    checked_bool(progress)
    return _load(memory, document, batch_size, max_batch_bytes, project, domain, progress)


async def _load(
    memory: MemoryCore,
    document: Structure,
    batch_size: int,
    max_batch_bytes: int,
    project: str,
    domain: str,
    progress: bool,
) -> LoadStats:
    if batch_size < 1:
        raise ValueError("batch_size must be at least 1")
    if max_batch_bytes < 1:
        raise ValueError("max_batch_bytes must be at least 1")
    start = time.perf_counter()
    source_locale = document.source_locale
    units_read = 0
    units_written = 0
    total = _row_total(document)
    target = document.target_locale
    declared = [target] if isinstance(target, str) and target else list(document.target_locales)
    # Refused before anything logs them: a log line cannot encode what
    # PostgreSQL text cannot hold either.
    for locale in (source_locale, *declared):
        reason = unstorable_reason(locale)
        if reason is not None:
            raise ValueError(
                f"translation-memory document locale {locale!r} holds {reason}; PostgreSQL text cannot store it"
            )
    logger.info("Loading data (source_locale=%s, target_locale=%s)", source_locale, ",".join(declared))
    rows = iter_serialized_units(document, project=project, domain=domain)
    # The next batch is read and serialized on a worker thread while the
    # server takes the current one: the server waits on neither.
    batches = _PrefetchedBatches(iter_load_batches(rows, batch_size=batch_size, max_batch_bytes=max_batch_bytes))
    try:
        # The bar counts rows as they are written: reading and batching
        # them is the quick part of a load.
        bar: DeferredBar | None = DeferredBar("Loading TM", total) if progress else None
        try:
            # The partition of a new source locale is created and committed
            # before the load: its DDL locks the whole unit table, which
            # must not last as long as the load.
            async with memory._pools.writer.connection() as conn:
                async with conn.transaction():
                    await _ensure_partition(memory, conn, source_locale)
            first = await batches.next()
            async with memory._pools.writer.connection() as conn:
                async with conn.transaction():
                    # The fuzzy indexes of the pairs the load starts are
                    # made and committed before it, as the partition is.
                    await _index_new_pairs(memory, conn, source_locale, declared, first[1] if first else [])
            async with memory._pools.writer.connection() as conn:
                async with conn.transaction():
                    units_read, units_written = await _write_batches(
                        memory, conn, source_locale, declared, first, batches, bar
                    )
        except psycopg.OperationalError as error:
            # A server that went away is the memory's connection error,
            # as one that refused the connection is.
            lost = lost_connection(error, "load")
            if lost is None:
                raise
            raise lost from error
        finally:
            if bar is not None:
                bar.close()
    finally:
        batches.settle()
        close = getattr(rows, "close", None)
        if callable(close):
            close()
    # The placeholder indexes a set-up left to make while a load ran.
    await create_missing_indexes(memory, with_fuzzy=False)
    # The indexes the load built over rows that older snapshots still see.
    await make_indexes_usable(memory, [source_locale])
    stats = LoadStats(units_read=units_read, units_written=units_written, seconds=time.perf_counter() - start)
    logger.info("Loaded %d units (%d written) in %.2fs", stats.units_read, stats.units_written, stats.seconds)
    return stats


async def _write_batches(
    memory: MemoryCore,
    conn: Connection,
    source_locale: str,
    declared: list[str],
    first: PreparedBatch | None,
    batches: _PrefetchedBatches,
    bar: DeferredBar | None,
) -> tuple[int, int]:
    """Writes the rows batch by batch, `first` then the rest, inside the
    load's transaction and returns (rows read, rows written)."""
    relation = await _lock_load_target(memory, conn, source_locale)
    await _create_temp_tables(memory, conn)
    async with conn.cursor() as cursor:
        await cursor.execute(_SET_LOAD_SETTINGS)
    units_read = 0
    units_written = 0
    merging = False
    merges = 0
    target_locales: set[str] = set()
    # Translated rows sent per target locale: how much the load changes
    # each pair, which decides whether the pair is judged again.
    sent: dict[str, int] = {}
    prepared: PreparedBatch | None = first
    while prepared is not None:
        batch, kept = prepared
        units_read += len(batch)
        for item in batch:
            target_locales.add(item.unit.target_locale)
        for item in kept:
            if item.unit.target_text is not None:
                sent[item.unit.target_locale] = sent.get(item.unit.target_locale, 0) + 1
        logger.debug("Flushing batch of %d units", len(kept))
        written: object = None
        if not merging:
            written = await _insert_new_batch(memory, conn, relation, kept)
        if written is None:
            # A batch that meets stored rows is merged, and so is the rest
            # of the load, which most likely loads the same rows again.
            merging = True
            written = await _flush_batch(memory, conn, kept)
            merges += 1
            if merges & (merges - 1) == 0:
                await _analyze_loaded(memory, conn, source_locale)
        if not isinstance(written, int):
            raise expected_type_error("int", written)
        units_written += written
        if bar is not None:
            bar.update(len(batch))
        prepared = await batches.next()
    pairs = [(source_locale, locale) for locale in sorted(target_locales | set(declared))]
    async with conn.cursor() as cursor:
        await cursor.execute(_SET_BUILD_MEMORY)
    # Crowded pairs first: they get no fuzzy indexes.
    await judge_crowded_pairs(memory, conn, pairs, {(source_locale, locale): count for locale, count in sent.items()})
    await ensure_fuzzy_indexes(memory, conn, pairs)
    await _merge_pending_fuzzy_entries(memory, conn, pairs)
    if units_written:
        # Last: the lock it takes is held to the commit just after.
        await _analyze_written(memory, conn, source_locale, units_written)
    return units_read, units_written


async def _index_new_pairs(
    memory: MemoryCore, conn: Connection, source_locale: str, declared: list[str], first: list[SerializedUnit]
) -> None:
    """Makes the fuzzy indexes of the pairs the load starts (the document
    names them, or its first batch holds them) while they are empty, on a
    large relation, where building one later reads the whole partition. A new pair whose first
    rows share most of their trigrams gets none, since it is searched
    nearest first; the load makes that index when it ends."""
    texts: dict[str, list[str]] = {locale: [] for locale in declared}
    for item in first:
        unit = item.unit
        matched = texts.setdefault(unit.target_locale, [])
        if unit.target_text is not None:
            matched.append(unit.source_match_text)
    locales = sorted(texts)
    fuzzy_names = [fuzzy_index_name_for_pair(source_locale, locale, 0) for locale in locales]
    near_names = [near_index_name_for_pair(source_locale, locale) for locale in locales]
    # A new pair of a small relation gets them once its rows are in (the
    # load ends with them): one sorted build per index costs a fraction of
    # the entries a load would add to the index row by row, and a small
    # relation is read quickly for each.
    deferred = await _relation_small(memory, conn, source_locale)
    async with conn.cursor() as cursor:
        await cursor.execute(MISSING_RELATIONS, (fuzzy_names + near_names,))
        missing = {str(row[0]) for row in await cursor.fetchall()}
        ordinary: list[tuple[str, str]] = []
        for locale, fuzzy_name, near_name in zip(locales, fuzzy_names, near_names):
            if fuzzy_name not in missing or near_name not in missing:
                continue
            if await _pair_stored(cursor, source_locale, locale):
                ordinary.append((source_locale, locale))
            elif not deferred and not await texts_crowded(cursor, texts[locale]):
                ordinary.append((source_locale, locale))
    await ensure_fuzzy_indexes(memory, conn, ordinary)


async def _relation_small(memory: MemoryCore, conn: Connection, source_locale: str) -> bool:
    """Whether the relation a source locale's rows go to holds fewer than
    `_SMALL_RELATION_ROWS` rows, by the planner's count or, for one never
    counted, by a bounded count."""
    partitioned = await layout_partitioned(memory, conn)
    relation = partition_name_for_locale(source_locale) if partitioned else "translation_units"
    async with conn.cursor() as cursor:
        return await _rows_below(cursor, relation, _SMALL_RELATION_ROWS)


async def _rows_below(cursor: Any, relation: str, bound: int) -> bool:
    await cursor.execute(_PLANNED_ROWS, (relation,))
    planned_row = await cursor.fetchone()
    if planned_row is None:
        return True
    planned = float(planned_row[0])
    if planned >= 0:
        return planned < bound
    await cursor.execute(sql.SQL(_ROWS_UP_TO).format(sql.Identifier(relation)), (bound,))
    counted = await cursor.fetchone()
    return counted is None or int(counted[0]) < bound


async def _pair_stored(cursor: Any, source_locale: str, target_locale: str) -> bool:
    await cursor.execute(_PAIR_HAS_ROWS, (source_locale, target_locale))
    return await cursor.fetchone() is not None


async def _ensure_near_indexes(memory: MemoryCore, conn: Connection, pairs: list[tuple[str, str]]) -> None:
    """Makes the nearest-first index of each pair that the load made
    crowded (what its rows share) and that lacks one; the load holds the
    pair's lock."""
    await ensure_crowded_indexes(memory, conn, pairs)


async def _merge_pending_fuzzy_entries(memory: MemoryCore, conn: Connection, pairs: list[tuple[str, str]]) -> None:
    """Moves the entries a load left in the pending lists of the pairs'
    fuzzy indexes into the indexes proper, which a search reads faster
    than a pending list. Only the owner of an index may; for anyone
    else, vacuum does it later."""
    async with conn.cursor() as cursor:
        for source_locale, target_locale in sorted(set(pairs)):
            for bucket in range(len(FUZZY_BUCKETS)):
                name = fuzzy_index_name_for_pair(source_locale, target_locale, bucket)
                try:
                    async with conn.transaction():
                        await cursor.execute(_MERGE_PENDING_ENTRIES, (name, name))
                except psycopg.errors.InsufficientPrivilege:
                    return


async def _lock_load_target(memory: MemoryCore, conn: Connection, source_locale: str) -> str:
    """Takes the load lock of the source locale and returns the relation
    its rows go to: its partition, or the flat table.

    Loads of one source locale run one after another. Each holds the row
    locks of what it wrote until it commits, so two loads of overlapping
    units in different orders would wait for each other; and neither
    would see the untranslated rows the other is writing.
    """
    async with conn.cursor() as cursor:
        await cursor.execute(LOAD_LOCK, (source_locale,))
    if await layout_partitioned(memory, conn):
        return partition_name_for_locale(source_locale)
    return "translation_units"


async def _insert_new_batch(memory: MemoryCore, conn: Connection, relation: str, batch: list[SerializedUnit]) -> int | None:
    """Copies the batch straight into `relation` and its child tables, or,
    when a unit meets a stored row (or another of the batch) on a unique
    key, undoes that and returns None for the batch to be merged."""
    try:
        async with conn.transaction():
            async with conn.cursor() as cursor:
                await _copy_rows(memory, cursor, batch, _copy_units_into(relation), _COPY_TAGS_INTO,
                                      _COPY_PARTS_INTO, _COPY_COMMENTS_INTO, direct=True)
                async with cursor.copy(_COPY_WRITTEN) as copy:
                    for item in batch:
                        await copy.write_row((item.unit.id, item.unit.source_locale))
    except psycopg.errors.UniqueViolation:
        return None
    return len(batch)


async def _analyze_loaded(memory: MemoryCore, conn: Connection, source_locale: str) -> None:
    """Refreshes the planner's statistics of the relation a load writes."""
    partitioned = await layout_partitioned(memory, conn)
    name = partition_name_for_locale(source_locale) if partitioned else "translation_units"
    async with conn.cursor() as cursor:
        await cursor.execute(sql.SQL(_ANALYZE_RELATIONS).format(sql.Identifier(name)))


async def _analyze_written(memory: MemoryCore, conn: Connection, source_locale: str, written: int) -> None:
    """Gives the planner the statistics of the `written` rows a load wrote
    before the load commits: until autovacuum comes, a lookup planned without them
    takes a scan of the pair for the cheap plan and is a hundred times
    slower than the thousandth. The unit relation is waited for (a sampled
    pass, bounded whatever its size); the shared child tables, which a
    concurrent load may be analyzing, are skipped then."""
    partitioned = await layout_partitioned(memory, conn)
    name = partition_name_for_locale(source_locale) if partitioned else "translation_units"
    async with conn.cursor() as cursor:
        await cursor.execute(_PLANNED_ROWS, (name,))
        planned_row = await cursor.fetchone()
        planned = float(planned_row[0]) if planned_row is not None else -1.0
        if planned >= 0 and written < _ANALYZE_SHARE * planned:
            return
        await cursor.execute(sql.SQL(_ANALYZE_UNITS).format(sql.Identifier(name)))
        await cursor.execute(_ANALYZE_CHILDREN)


async def _ensure_partition(memory: MemoryCore, conn: Connection, source_locale: str) -> None:
    checked_str(source_locale)
    if not await layout_partitioned(memory, conn):
        return
    name = partition_name_for_locale(source_locale)
    logger.debug("Ensuring partition %s for source_locale=%s", name, source_locale)
    async with conn.cursor() as cursor:
        await cursor.execute(RELATION_EXISTS, (name,))
        exists_row = await cursor.fetchone()
        if exists_row is not None and bool(exists_row[0]):
            return
        await cursor.execute(_PARTITION_LOCK, (source_locale,))
        await cursor.execute(RELATION_EXISTS, (name,))
        exists_row = await cursor.fetchone()
        moved = False
        if exists_row is None or not bool(exists_row[0]):
            await cursor.execute(_DEFAULT_HOLDS_LOCALE, (source_locale,))
            held_row = await cursor.fetchone()
            if held_row is not None and bool(held_row[0]):
                logger.info("Moving rows of source_locale=%s out of the default partition", source_locale)
                await cursor.execute(sql.SQL(_SET_ASIDE_DEFAULT_ROWS).format(locale=sql.Literal(source_locale)))
                moved = True
        await cursor.execute(
            sql.SQL(_CREATE_PARTITION).format(sql.Identifier(name), sql.Literal(source_locale))
        )
        if moved:
            await cursor.execute(_RESTORE_DEFAULT_ROWS)
        await cursor.execute(_UPSERT_PARTITION_META, ("partition:" + source_locale, name))


async def _create_temp_tables(memory: MemoryCore, conn: Connection) -> None:
    async with conn.cursor() as cursor:
        for text in (
            CREATE_TEMP_UNITS,
            CREATE_TEMP_TAGS,
            CREATE_TEMP_PARTS,
            CREATE_TEMP_COMMENTS,
            CREATE_TEMP_UNIT_MAP,
            CREATE_TEMP_WRITTEN,
        ):
            await cursor.execute(text)


async def _copy_rows(
    memory: MemoryCore,
    cursor: Any,
    batch: list[SerializedUnit],
    units_copy: str | sql.Composed,
    tags_copy: str,
    parts_copy: str,
    comments_copy: str,
    *,
    direct: bool,
) -> None:
    """COPYs the batch's unit, tag, part and comment rows. Staged rows
    are tied to their unit by its load id, direct ones by its row id."""
    async with cursor.copy(units_copy) as copy:
        for item in batch:
            if not isinstance(item, SerializedUnit):
                raise expected_type_error("varno.db.models.SerializedUnit", item)
            unit = item.unit
            fields = (
                unit.id,
                unit.unit_key,
                unit.source_text,
                unit.source_match_text,
                unit.placeholder_signature,
                unit.placeholder_index_version,
                unit.target_text,
                unit.source_locale,
                unit.target_locale,
                unit.status,
                unit.previous_source,
                unit.next_source,
                unit.project,
                unit.domain,
                unit.usage_count,
                unit.plural_variant,
                unit.plural_count,
                unit.plural_category,
                json_column_text(unit.extensions),
                unit.child_rows,
            )
            await copy.write_row(fields if direct else (unit.load_id, *fields))
    has_tags = False
    has_parts = False
    has_comments = False
    for item in batch:
        has_tags = has_tags or bool(item.tags)
        has_parts = has_parts or bool(item.parts)
        has_comments = has_comments or bool(item.comments)
    if has_tags:
        async with cursor.copy(tags_copy) as copy:
            for item in batch:
                owner = item.unit.id if direct else item.unit.load_id
                for tag in item.tags:
                    await copy.write_row(
                        (
                            owner,
                            tag.source_locale,
                            tag.tag_id,
                            tag.tag_type,
                            tag.position,
                            tag.tag_order,
                            tag.attribute_data,
                            tag.pair_id,
                            tag.original_name,
                            tag.original_text,
                            json_column_text(tag.attributes),
                            tag.is_source,
                        )
                    )
    if has_parts:
        async with cursor.copy(parts_copy) as copy:
            for item in batch:
                owner = item.unit.id if direct else item.unit.load_id
                for part in item.parts:
                    await copy.write_row(
                        (owner, part.source_locale, part.is_source, part.position, part.part_type, part.value)
                    )
    if has_comments:
        async with cursor.copy(comments_copy) as copy:
            for item in batch:
                owner = item.unit.id if direct else item.unit.load_id
                for position, comment in enumerate(item.comments):
                    await copy.write_row(
                        (
                            owner,
                            comment.source_locale,
                            comment.context,
                            comment.timestamp,
                            comment.context_key,
                            comment.system,
                            comment.project,
                            comment.creator_id,
                            json_column_text(comment.extensions),
                            position,
                        )
                    )


async def _flush_batch(memory: MemoryCore, conn: Connection, batch: list[SerializedUnit]) -> int:
    async with conn.cursor() as cursor:
        await cursor.execute(_TRUNCATE_STAGING)
        # The staging statements as the handle gives them at each flush (its
        # module's names, which a caller may put others in the place of).
        units, tags, parts, comments = memory._staging_statements()
        await _copy_rows(memory, cursor, batch, units, tags, parts, comments, direct=False)
        for statement in (
            DEDUPLICATE_STAGED_UNITS_QUERY,
            UPSERT_UNTRANSLATED_UNITS_QUERY,
            UPSERT_UNITS_QUERY,
            DELETE_MAPPED_TAGS_QUERY,
            DELETE_MAPPED_PARTS_QUERY,
            DELETE_MAPPED_COMMENTS_QUERY,
            INSERT_TAGS_QUERY,
            INSERT_PARTS_QUERY,
            INSERT_COMMENTS_QUERY,
            RECORD_WRITTEN_UNITS_QUERY,
        ):
            await cursor.execute(statement)
        written: int = cursor.rowcount
    return max(written, 0)
