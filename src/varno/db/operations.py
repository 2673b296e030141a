"""The translation-memory handle: `TranslationMemory`, what it owns, schema
setup and migration, placeholder reindexing, the bulk load, matching,
read-back, streaming and closing.

The handle owns its pool pair and holds no connection: every operation
borrows one for its own duration, so operations of one handle may run
concurrently on its event loop. A handle made by `connect_sync` also owns
the event loop its pools live on, and every `*_sync` method runs there; a
handle made by `connect` lives on the caller's loop and is used through its
coroutines. Argument types are checked when a method is called, value
ranges when its coroutine first runs. Errors of the server and the driver
pass through unchanged; set-up refusals raise RuntimeError with fixed
messages. A load is one transaction: it commits whole or leaves nothing.
"""

from __future__ import annotations

import asyncio
from collections import deque
from collections.abc import Coroutine, Iterable
from typing import Any, Final, Protocol, TypeVar

import psycopg
from psycopg.rows import args_row, class_row

from varno.type_checks import checked_bool, checked_str, expected_type_error
from varno.core.logger import logger
from varno.data.locales import base_language
from varno.data.structure import BaseStructure, Data, Tags
from varno.db.batching import (
    _deduplicate_batch as _deduplicate_batch,
    _integer_bytes as _integer_bytes,
    _iter_load_batches as _iter_load_batches,
    _json_bytes as _json_bytes,
    _part_row_bytes as _part_row_bytes,
    _serialized_unit_bytes as _serialized_unit_bytes,
    _text_bytes as _text_bytes,
    _unit_row_bytes as _unit_row_bytes,
)
from varno.db.connection import Connection, EventLoopThread, WriterReaderPool
from varno.db.matching import TagSignature
from varno.db.models import CommentFetchRow, LoadStats, PartFetchRow, TagFetchRow, UnitFetchRow, UnitWithChildren
from varno.db.queries import (
    FETCH_COMMENTS_FOR_UNITS_QUERY,
    FETCH_PARTS_FOR_UNITS_QUERY,
    FETCH_TAGS_FOR_UNITS_QUERY,
    FETCH_UNIT_BY_KEY_QUERY,
    FETCH_UNITS_BY_SOURCE_QUERY,
    FETCH_UNITS_BY_SOURCE_TARGETS_QUERY,
    FETCH_UNITS_QUERY,
)
from varno.db.readback import (
    _allocate_multilingual_key as _allocate_multilingual_key,
    _multilingual_data as _multilingual_data,
    _newest_per_locale,
    _source_tags as _source_tags,
    _target_tags as _target_tags,
)
from varno.db.schema import CHILD_COMMENTS, CHILD_PARTS, CHILD_TAGS
from varno.db.serialization import deserialize_unit
from varno.types.match import MatchResult
from varno.db.memory_setup import (
    _DEFAULT_REINDEX_BATCH_BYTES,
    _bounded_reindex_keys as _bounded_reindex_keys,
    _canonicalize_reindex_batch as _canonicalize_reindex_batch,
    _checked_int,
    layout_partitioned,
    reindex_placeholders,
    set_up,
)
from varno.db.loading import _DEFAULT_LOAD_BATCH_BYTES, Structure, start_load
from varno.db.fuzzy_stage import (
    _MAX_FUZZY_PAGES as _MAX_FUZZY_PAGES,
    _BoundedMatchResults as _BoundedMatchResults,
    _MatchCandidateRow as _MatchCandidateRow,
    _candidate_match_limit as _candidate_match_limit,
)
from varno.db.lookup import _match_page_size as _match_page_size, start_match, start_match_batch


_T = TypeVar("_T")


# ---------------------------------------------------------------- load texts


_STREAM_CURSOR_NAME: Final = "varno_stream"


# ---------------------------------------------------------------- match results


# ---------------------------------------------------------------- stream protocols

_T_co = TypeVar("_T_co", covariant=True)


class _AsyncContext(Protocol[_T_co]):
    async def __aenter__(self) -> _T_co: ...

    async def __aexit__(self, exc_type: Any, exc_value: Any, traceback: Any) -> Any: ...


class _UnitCursor(Protocol):
    async def execute(self, query: str, params: tuple[str, str]) -> object: ...

    async def fetchmany(self, size: int) -> list[UnitFetchRow]: ...


class _UnitConnection(Protocol):
    def cursor(self, *, name: str, row_factory: Any) -> _AsyncContext[_UnitCursor]: ...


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

    async def setup(self, partitioned: bool | None = None) -> None:
        """Creates or migrates the memory's schema and opens it. With no
        layout named, a stored memory keeps its own and a new one is
        partitioned; a layout named that differs from the stored one is
        refused."""
        await set_up(self, partitioned)

    def setup_sync(self, partitioned: bool | None = None) -> None:
        if partitioned is not None:
            checked_bool(partitioned)
        self._run_sync(self.setup(partitioned), "setup_sync")

    async def _layout_partitioned(self, conn: Connection) -> bool:
        return await layout_partitioned(self, conn)

    # ------------------------------------------------------------ reindex

    async def reindex_placeholders(
        self, *, batch_size: int = 1000, max_batch_bytes: int = _DEFAULT_REINDEX_BATCH_BYTES
    ) -> int:
        return await reindex_placeholders(self, batch_size=batch_size, max_batch_bytes=max_batch_bytes)

    def reindex_placeholders_sync(
        self, *, batch_size: int = 1000, max_batch_bytes: int = _DEFAULT_REINDEX_BATCH_BYTES
    ) -> int:
        return self._run_sync(
            self.reindex_placeholders(batch_size=batch_size, max_batch_bytes=max_batch_bytes),
            "reindex_placeholders_sync",
        )

    # ------------------------------------------------------------ load

    def load(
        self,
        document: Structure,
        *,
        batch_size: int = 5000,
        max_batch_bytes: int = _DEFAULT_LOAD_BATCH_BYTES,
        project: str = "",
        domain: str = "",
        progress: bool = True,
    ) -> Coroutine[Any, Any, LoadStats]:
        return start_load(
            self, document, batch_size=batch_size, max_batch_bytes=max_batch_bytes, project=project, domain=domain,
            progress=progress,
        )

    def load_sync(
        self,
        document: Structure,
        *,
        batch_size: int = 5000,
        max_batch_bytes: int = _DEFAULT_LOAD_BATCH_BYTES,
        project: str = "",
        domain: str = "",
        progress: bool = True,
    ) -> LoadStats:
        coroutine = self.load(
            document,
            batch_size=batch_size,
            max_batch_bytes=max_batch_bytes,
            project=project,
            domain=domain,
            progress=progress,
        )
        return self._run_sync(coroutine, "load_sync")

    # ------------------------------------------------------------ match

    def match(
        self,
        *,
        source: str,
        source_locale: str,
        target_locale: str,
        previous_source: str = "",
        next_source: str = "",
        limit: int = 5,
        threshold: float = 0.5,
        source_tags: Tags | None = None,
        tag_signature: TagSignature | None = None,
        require_tags: bool = False,
    ) -> Coroutine[Any, Any, list[MatchResult]]:
        return start_match(
            self, source=source, source_locale=source_locale, target_locale=target_locale,
            previous_source=previous_source, next_source=next_source, limit=limit, threshold=threshold,
            source_tags=source_tags, tag_signature=tag_signature, require_tags=require_tags,
        )

    def match_sync(
        self,
        *,
        source: str,
        source_locale: str,
        target_locale: str,
        previous_source: str = "",
        next_source: str = "",
        limit: int = 5,
        threshold: float = 0.5,
        source_tags: Tags | None = None,
        tag_signature: TagSignature | None = None,
        require_tags: bool = False,
    ) -> list[MatchResult]:
        coroutine = self.match(
            source=source,
            source_locale=source_locale,
            target_locale=target_locale,
            previous_source=previous_source,
            next_source=next_source,
            limit=limit,
            threshold=threshold,
            source_tags=source_tags,
            tag_signature=tag_signature,
            require_tags=require_tags,
        )
        return self._run_sync(coroutine, "match_sync")

    # ------------------------------------------------------------ batch match

    def match_batch(
        self, inputs: Iterable[dict[str, Any]], *, limit: int = 5, threshold: float = 0.5, progress: bool = True
    ) -> Coroutine[Any, Any, list[list[MatchResult]]]:
        return start_match_batch(self, inputs, limit=limit, threshold=threshold, progress=progress)

    def match_batch_sync(
        self, inputs: Iterable[dict[str, Any]], *, limit: int = 5, threshold: float = 0.5, progress: bool = True
    ) -> list[list[MatchResult]]:
        return self._run_sync(
            self.match_batch(inputs, limit=limit, threshold=threshold, progress=progress), "match_batch_sync"
        )

    # ------------------------------------------------------------ read-back

    def unit(
        self, unit_key: str, *, source_locale: str = "", target_locale: str = "", include_tags: bool = True
    ) -> Coroutine[Any, Any, Data]:
        checked_str(unit_key)
        checked_str(source_locale)
        checked_str(target_locale)
        checked_bool(include_tags)
        return self._unit(unit_key, source_locale, target_locale, include_tags)

    def unit_sync(
        self, unit_key: str, *, source_locale: str = "", target_locale: str = "", include_tags: bool = True
    ) -> Data:
        coroutine = self.unit(
            unit_key, source_locale=source_locale, target_locale=target_locale, include_tags=include_tags
        )
        return self._run_sync(coroutine, "unit_sync")

    async def _unit(self, unit_key: str, source_locale: str, target_locale: str, include_tags: bool) -> Data:
        async with self._pools.reader.connection() as conn:
            async with conn.cursor(row_factory=class_row(UnitFetchRow)) as cursor:
                await cursor.execute(
                    FETCH_UNIT_BY_KEY_QUERY, (unit_key, source_locale, source_locale, target_locale, target_locale)
                )
                row = await cursor.fetchone()
        if row is None:
            raise KeyError(unit_key)
        children = await self._children_for_units([row], include_tags)
        return deserialize_unit(children[0])[1]

    async def _children_for_units(
        self, units: list[UnitFetchRow], include_tags: bool, connection: Connection | None = None
    ) -> list[UnitWithChildren]:
        if not isinstance(units, list):
            raise expected_type_error("list", units)
        checked_bool(include_tags)
        if not units:
            return []
        if connection is not None:
            return await self._children_for_units_on_connection(units, include_tags, connection)
        async with self._pools.reader.connection() as acquired_connection:
            return await self._children_for_units_on_connection(units, include_tags, acquired_connection)

    async def _children_for_units_on_connection(
        self, units: list[UnitFetchRow], include_tags: bool, connection: Connection
    ) -> list[UnitWithChildren]:
        if not isinstance(units, list):
            raise expected_type_error("list", units)
        checked_bool(include_tags)
        for unit in units:
            if not isinstance(unit, UnitFetchRow):
                raise expected_type_error("varno.db.models.UnitFetchRow", unit)
        # Ids are canonical UUID texts (no quote, comma or brace), sent as one
        # array literal: the driver's per-element array dumping costs more
        # than the lookups themselves. Each child table is asked only for the
        # units that have rows in it.
        tag_ids: list[str] = []
        part_ids: list[str] = []
        comment_ids: list[str] = []
        for unit in units:
            if include_tags and unit.child_rows & CHILD_TAGS:
                tag_ids.append(unit.id)
            if include_tags and unit.child_rows & CHILD_PARTS:
                part_ids.append(unit.id)
            if unit.child_rows & CHILD_COMMENTS:
                comment_ids.append(unit.id)
        tags: list[TagFetchRow] = []
        parts: list[PartFetchRow] = []
        comments: list[CommentFetchRow] = []
        if not (tag_ids or part_ids or comment_ids):
            pass
        elif self._pipeline:
            # The lookups go out together and come back in one round trip: a
            # stream pays it once per batch instead of three times.
            async with connection.pipeline():
                tags, parts, comments = await self._fetch_children(connection, tag_ids, part_ids, comment_ids)
        else:
            tags, parts, comments = await self._fetch_children(connection, tag_ids, part_ids, comment_ids)
        # Only units with child rows get an entry.
        tags_by_unit: dict[str, list[TagFetchRow]] = {}
        parts_by_unit: dict[str, list[PartFetchRow]] = {}
        comments_by_unit: dict[str, list[CommentFetchRow]] = {}
        for tag in tags:
            tags_by_unit.setdefault(tag.unit_id, []).append(tag)
        for part in parts:
            parts_by_unit.setdefault(part.unit_id, []).append(part)
        for comment in comments:
            comments_by_unit.setdefault(comment.unit_id, []).append(comment)
        return [
            UnitWithChildren(
                unit=unit,
                tags=tags_by_unit.get(unit.id, []),
                parts=parts_by_unit.get(unit.id, []),
                comments=comments_by_unit.get(unit.id, []),
            )
            for unit in units
        ]

    @staticmethod
    async def _fetch_children(
        connection: Connection, tag_ids: list[str], part_ids: list[str], comment_ids: list[str]
    ) -> tuple[list[TagFetchRow], list[PartFetchRow], list[CommentFetchRow]]:
        """The tag, part and comment rows of the units named in each list;
        all statements are sent before any result is read, so that in
        pipeline mode they share one round trip."""
        tag_cursor = connection.cursor(row_factory=class_row(TagFetchRow))
        part_cursor = connection.cursor(row_factory=class_row(PartFetchRow))
        comment_cursor = connection.cursor(row_factory=class_row(CommentFetchRow))
        try:
            if tag_ids:
                await tag_cursor.execute(FETCH_TAGS_FOR_UNITS_QUERY, ("{" + ",".join(tag_ids) + "}",))
            if part_ids:
                await part_cursor.execute(FETCH_PARTS_FOR_UNITS_QUERY, ("{" + ",".join(part_ids) + "}",))
            if comment_ids:
                await comment_cursor.execute(FETCH_COMMENTS_FOR_UNITS_QUERY, ("{" + ",".join(comment_ids) + "}",))
            tags: list[TagFetchRow] = await tag_cursor.fetchall() if tag_ids else []
            parts: list[PartFetchRow] = await part_cursor.fetchall() if part_ids else []
            comments: list[CommentFetchRow] = await comment_cursor.fetchall() if comment_ids else []
        finally:
            await tag_cursor.close()
            await part_cursor.close()
            await comment_cursor.close()
        return tags, parts, comments

    def to_document(
        self, *, source_locale: str, target_locale: str, include_tags: bool = True
    ) -> Coroutine[Any, Any, BaseStructure]:
        checked_str(source_locale)
        checked_str(target_locale)
        checked_bool(include_tags)
        return self._to_document(source_locale, target_locale, include_tags)

    def to_document_sync(self, *, source_locale: str, target_locale: str, include_tags: bool = True) -> BaseStructure:
        coroutine = self.to_document(source_locale=source_locale, target_locale=target_locale, include_tags=include_tags)
        return self._run_sync(coroutine, "to_document_sync")

    async def _to_document(self, source_locale: str, target_locale: str, include_tags: bool) -> BaseStructure:
        async with self._pools.reader.connection() as conn:
            async with conn.cursor(row_factory=class_row(UnitFetchRow)) as cursor:
                await cursor.execute(FETCH_UNITS_QUERY, (source_locale, target_locale))
                rows = await cursor.fetchall()
        children = await self._children_for_units(rows, include_tags)
        data: dict[str, Data] = {}
        for child in children:
            unit_key, unit = deserialize_unit(child)
            data[unit_key] = unit
        return BaseStructure(source_locale=source_locale, target_locale=target_locale or None, data=data)

    def to_multilingual_document(
        self, *, source_locale: str, target_locales: Iterable[str] = (), include_tags: bool = True
    ) -> Coroutine[Any, Any, BaseStructure]:
        checked_str(source_locale)
        checked_bool(include_tags)
        return self._to_multilingual_document(source_locale, target_locales, include_tags)

    def to_multilingual_document_sync(
        self, *, source_locale: str, target_locales: Iterable[str] = (), include_tags: bool = True
    ) -> BaseStructure:
        coroutine = self.to_multilingual_document(
            source_locale=source_locale, target_locales=target_locales, include_tags=include_tags
        )
        return self._run_sync(coroutine, "to_multilingual_document_sync")

    async def _to_multilingual_document(
        self, source_locale: str, target_locales: Iterable[str], include_tags: bool
    ) -> BaseStructure:
        requested = tuple(target_locales)
        async with self._pools.reader.connection() as conn:
            async with conn.cursor(row_factory=class_row(UnitFetchRow)) as cursor:
                if requested:
                    await cursor.execute(FETCH_UNITS_BY_SOURCE_TARGETS_QUERY, (source_locale, list(requested)))
                else:
                    await cursor.execute(FETCH_UNITS_BY_SOURCE_QUERY, (source_locale,))
                rows = await cursor.fetchall()
        children = await self._children_for_units(rows, include_tags)
        grouped: dict[tuple[str, str, str, str], list[UnitWithChildren]] = {}
        for child in children:
            row = child.unit
            identity = (row.unit_key, row.source_text, row.previous_source, row.next_source)
            grouped.setdefault(identity, []).append(child)
        data: dict[str, Data] = {}
        locales: list[str] = []
        reserved_keys = {row.unit_key for row in rows}
        used_keys: set[str] = set()
        next_suffix: dict[str, int] = {}
        for identity, identity_children in grouped.items():
            output_key = _allocate_multilingual_key(identity[0], reserved_keys, used_keys, next_suffix)
            data[output_key] = _multilingual_data(_newest_per_locale(identity_children), locales)
        return BaseStructure(
            source_locale=source_locale,
            target_locale=None,
            data=data,
            target_locales=tuple(locales),
            target_languages=tuple([base_language(locale) for locale in locales]),
        )

    def stream(
        self, *, source_locale: str, target_locale: str, include_tags: bool = True, batch_size: int = 1000
    ) -> TranslationMemoryStream:
        checked_str(source_locale)
        checked_str(target_locale)
        checked_bool(include_tags)
        _checked_int(batch_size)
        if batch_size < 1:
            raise ValueError("batch_size must be at least 1")
        return TranslationMemoryStream(
            self,
            source_locale=source_locale,
            target_locale=target_locale,
            include_tags=include_tags,
            batch_size=batch_size,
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


class _PooledConnection:
    """Lends one connection of `pool` for as long as the context is open.

    A stream leaves it when it closes, which may be long after it entered it
    and from another await; the connection goes back to the pool on every
    path, its read-only transaction rolled back (a connection that broke is
    dropped by the pool).
    """

    def __init__(self, pool: Any) -> None:
        self._pool = pool
        self._connection: Any = None

    async def __aenter__(self) -> Any:
        connection = await self._pool.getconn()
        self._connection = connection
        return connection

    async def __aexit__(self, exc_type: Any, exc_value: Any, traceback: Any) -> None:
        connection = self._connection
        if connection is None:
            return
        self._connection = None
        try:
            if not connection.closed:
                await connection.rollback()
        except psycopg.Error:
            pass
        await self._pool.putconn(connection)


class TranslationMemoryStream:
    """The units of one locale pair, read through a server-side cursor in
    batches and handed out one at a time as (unit key, `Data`) pairs.

    The stream holds one reader connection from its first item until it is
    exhausted or closed. A failure while a batch is read or rebuilt closes
    the stream before it propagates: the connection goes back to the pool
    and nothing of the broken batch is handed out later.
    """

    _memory: TranslationMemory
    _source_locale: str
    _target_locale: str
    _include_tags: bool
    _batch_size: int
    _connection_context: _AsyncContext[Any] | None
    _connection: Any
    _cursor_context: _AsyncContext[Any] | None
    _cursor: Any
    _pending: deque[tuple[str, Data]]
    _closed: bool

    def __init__(
        self,
        memory: TranslationMemory,
        *,
        source_locale: str,
        target_locale: str,
        include_tags: bool,
        batch_size: int,
    ) -> None:
        if not isinstance(memory, TranslationMemory):
            raise expected_type_error("varno.db.operations.TranslationMemory", memory)
        self._memory = memory
        self._source_locale = checked_str(source_locale)
        self._target_locale = checked_str(target_locale)
        self._include_tags = checked_bool(include_tags)
        self._batch_size = _checked_int(batch_size)
        self._connection_context = None
        self._connection = None
        self._cursor_context = None
        self._cursor = None
        self._pending = deque()
        self._closed = False

    def __aiter__(self) -> TranslationMemoryStream:
        return self

    async def __aenter__(self) -> TranslationMemoryStream:
        return self

    async def __aexit__(self, exc_type: object, exc_value: object, traceback: object) -> None:
        await self.aclose()

    async def __anext__(self) -> tuple[str, Data]:
        while True:
            if self._closed:
                raise StopAsyncIteration
            if self._pending:
                return self._pending.popleft()
            failure: BaseException | None = None
            try:
                await self._initialize()
            except BaseException as error:
                failure = error
            if failure is not None:
                await self._close_after_failure()
                raise failure
            cursor = self._cursor
            if cursor is None or self._connection is None:
                raise StopAsyncIteration
            rows: list[UnitFetchRow] = []
            try:
                if self._batch_size >= 1:
                    rows = await cursor.fetchmany(self._batch_size)
            except BaseException as error:
                failure = error
            if failure is not None:
                await self._close_after_failure()
                raise failure
            if not rows:
                await self.aclose()
                continue
            rebuilt: list[tuple[str, Data]] = []
            try:
                children = await self._memory._children_for_units(rows, self._include_tags, self._connection)
                # Rebuilt whole before any unit of the batch is handed out.
                rebuilt = [deserialize_unit(child) for child in children]
            except BaseException as error:
                failure = error
            if failure is not None:
                await self._close_after_failure()
                raise failure
            self._pending.clear()
            self._pending.extend(rebuilt)

    async def _close_after_failure(self) -> None:
        """Closes the stream on the way out of a failure, which stays the
        error the caller sees."""
        try:
            await self.aclose()
        except Exception:
            pass

    async def aclose(self) -> None:
        if self._closed:
            return
        self._closed = True
        cursor_context = self._cursor_context
        connection_context = self._connection_context
        self._cursor_context = None
        self._connection_context = None
        self._connection = None
        self._cursor = None
        # The connection goes back to the pool even when closing the cursor
        # fails; that failure is raised afterwards.
        failure: BaseException | None = None
        if cursor_context is not None:
            try:
                await cursor_context.__aexit__(None, None, None)
            except BaseException as error:
                failure = error
        if connection_context is not None:
            await connection_context.__aexit__(None, None, None)
        if failure is not None:
            raise failure

    async def _initialize(self) -> None:
        if self._cursor is not None:
            return
        connection_context: _AsyncContext[Any] = _PooledConnection(self._memory._pools.reader)
        self._connection_context = connection_context
        connection = await connection_context.__aenter__()
        self._connection = connection
        # The fetch columns stand in the record's field order: rows are built
        # by position, without a mapping per row.
        cursor_context: _AsyncContext[Any] = connection.cursor(
            name=_STREAM_CURSOR_NAME, row_factory=args_row(UnitFetchRow)
        )
        self._cursor_context = cursor_context
        cursor = await cursor_context.__aenter__()
        self._cursor = cursor
        await cursor.execute(FETCH_UNITS_QUERY, (self._source_locale, self._target_locale))
