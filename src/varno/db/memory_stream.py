"""Streaming a locale pair out of a translation memory: a server-side
cursor on a connection the stream holds until it ends, its units read in
batches with their child rows.
"""

from __future__ import annotations

import json
from collections import deque
from collections.abc import Coroutine
from typing import Any, Final, Protocol, TypeVar

import psycopg
from psycopg.rows import args_row
from psycopg.types.json import set_json_loads

from varno.type_checks import checked_bool, checked_str, expected_type_error
from varno.data.structure import Data
from varno.db.memory_core import MemoryCore
from varno.db.models import UnitFetchRow
from varno.db.queries import FETCH_UNITS_QUERY
from varno.db.serialization import deserialize_unit
from varno.db.argument_checks import checked_int
from varno.db.unit_reads import children_for_units


_STREAM_CURSOR_NAME: Final = "varno_stream"
_T_co = TypeVar("_T_co", covariant=True)


def _unit_extensions(data: str | bytes) -> Any:
    """The extensions of a unit row: most rows store the empty object,
    which needs no parser (it dominated a stream's time)."""
    if data == b"{}" or data == "{}":
        return {}
    return json.loads(data)


class AsyncContext(Protocol[_T_co]):
    async def __aenter__(self) -> _T_co: ...

    async def __aexit__(self, exc_type: Any, exc_value: Any, traceback: Any) -> Any: ...
_AsyncContext = AsyncContext


class UnitCursor(Protocol):
    async def execute(self, query: str, params: tuple[str, str]) -> object: ...

    async def fetchmany(self, size: int) -> list[UnitFetchRow]: ...
_UnitCursor = UnitCursor


class UnitConnection(Protocol):
    def cursor(self, *, name: str, row_factory: Any) -> AsyncContext[UnitCursor]: ...
_UnitConnection = UnitConnection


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

    _memory: MemoryCore
    _source_locale: str
    _target_locale: str
    _include_tags: bool
    _batch_size: int
    _connection_context: AsyncContext[Any] | None
    _connection: Any
    _cursor_context: AsyncContext[Any] | None
    _cursor: Any
    _pending: deque[tuple[str, Data]]
    _closed: bool

    def __init__(
        self,
        memory: MemoryCore,
        *,
        source_locale: str,
        target_locale: str,
        include_tags: bool,
        batch_size: int,
    ) -> None:
        if not isinstance(memory, MemoryCore):
            raise expected_type_error("varno.db.operations.TranslationMemory", memory)
        self._memory = memory
        self._source_locale = checked_str(source_locale)
        self._target_locale = checked_str(target_locale)
        self._include_tags = checked_bool(include_tags)
        self._batch_size = checked_int(batch_size)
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
                children = await children_for_units(self._memory, rows, self._include_tags, self._connection)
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

    def aclose(self) -> Coroutine[Any, Any, None]:
        # A plain method that returns its coroutine: a compiled `async def`
        # shows no parameters to `inspect.signature`.
        return self._aclose()

    async def _aclose(self) -> None:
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
        connection_context: AsyncContext[Any] = _PooledConnection(self._memory._pools.reader)
        self._connection_context = connection_context
        connection = await connection_context.__aenter__()
        self._connection = connection
        # The fetch columns stand in the record's field order: rows are built
        # by position, without a mapping per row.
        cursor_context: AsyncContext[Any] = connection.cursor(
            name=_STREAM_CURSOR_NAME, row_factory=args_row(UnitFetchRow)
        )
        self._cursor_context = cursor_context
        cursor = await cursor_context.__aenter__()
        self._cursor = cursor
        set_json_loads(_unit_extensions, cursor)
        await cursor.execute(FETCH_UNITS_QUERY, (self._source_locale, self._target_locale))


def open_stream(
    memory: MemoryCore, *, source_locale: str, target_locale: str, include_tags: bool, batch_size: int
) -> TranslationMemoryStream:
    """A stream of the pair's units; its arguments are checked here, when
    the handle's `stream` is called."""
    checked_str(source_locale)
    checked_str(target_locale)
    checked_bool(include_tags)
    checked_int(batch_size)
    if batch_size < 1:
        raise ValueError("batch_size must be at least 1")
    return TranslationMemoryStream(
        memory,
        source_locale=source_locale,
        target_locale=target_locale,
        include_tags=include_tags,
        batch_size=batch_size,
    )
