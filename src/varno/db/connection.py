"""The way into the translation memory: writer and reader connection pools,
their health and version checks, and `connect` / `connect_sync`.

`connect` validates its arguments, opens the writer pool and, with a reader
URI, a reader pool, proves each reaches its server and, in pipeline mode,
that the server is PostgreSQL 14 or later. Any failure after a pool exists
closes the pools before it propagates, cancellation included.

Before a pool opens, one connection is made directly, so that a wrong
password, an unknown database or an address the driver cannot read fails at
once with the server's or the driver's own reason, instead of after the
pool's whole timeout. Pools check each connection when it is handed out, so
a connection the server dropped (a restart) is replaced before a statement
runs on it.

Connection strings are logged only through `_sanitize_uri`, which masks
every secret parameter, and failure reasons pass through `_redacted`. A password factory is called for every new
connection a pool opens, so rotating credentials stay fresh.

`connect_sync` gives the handle an event loop of its own on one thread: the
pools live there and every blocking method of the handle runs there, until
`close_sync` stops it.
"""

from __future__ import annotations

from collections.abc import Callable, Coroutine
from typing import TYPE_CHECKING, Any, Final, TypeAlias

from psycopg import AsyncConnection
from psycopg.conninfo import conninfo_to_dict, make_conninfo
from psycopg_pool import AsyncConnectionPool

from varno.type_checks import expected_type_error
from varno.core.event_loop import refuse_running_loop
from varno.core.logger import logger
from varno.db.session import (
    MASK,
    Connection as Connection,
    EventLoopThread as EventLoopThread,
    WriterReaderPool as WriterReaderPool,
    redacted,
    lost_connection as lost_connection,
)

if TYPE_CHECKING:
    from varno.db.operations import TranslationMemory

PasswordFactory: TypeAlias = Callable[[], str]

_WRITER_POOL_NAME: Final = "varno-writer"
_READER_POOL_NAME: Final = "varno-reader"
_POOL_ROLES: Final = {_WRITER_POOL_NAME: "writer", _READER_POOL_NAME: "reader"}
_MIN_PIPELINE_VERSION: Final = 14
# Parameters whose values are secrets and never appear in a log line.
_SECRET_PARAMETERS: Final = frozenset({"password", "sslpassword"})
_HEALTH_CHECK_QUERY: Final = "SELECT 1"
_HEALTH_CHECK_FAILED: Final = (
    "Database health check failed for '{name}'. Verify the connection URI, credentials, network "
    "access, and that the database server is running. Original error: {error}"
)
_SERVER_VERSION_QUERY: Final = "SHOW server_version_num"


class _ConnectionInfoSource:
    """The connection string of one pool, rebuilt for each new connection
    so that a password factory is asked again every time."""

    def __init__(self, uri: str, password_factory: PasswordFactory, ssl: bool, first: str) -> None:
        self._uri = uri
        self._password_factory = password_factory
        self._ssl = ssl
        self._first: str | None = first

    def __call__(self) -> str:
        first = self._first
        if first is not None:
            self._first = None
            return first
        return _connection_info(self._uri, self._password_factory, self._ssl)


class _FixedPassword:
    def __init__(self, password: str) -> None:
        self._password = password

    def __call__(self) -> str:
        return self._password


def _resolve_password_factory(password: str | None, password_factory: object) -> PasswordFactory | None:
    if password is not None and password_factory is not None:
        raise ValueError("Pass either password or password_factory, not both")
    if password is not None:
        return _FixedPassword(password)
    if password_factory is None:
        return None
    factory: PasswordFactory = password_factory  # type: ignore[assignment]
    return factory


def _connection_info(uri: str, password_factory: PasswordFactory | None, ssl: bool) -> str:
    conninfo = uri
    if password_factory is not None:
        password: object = password_factory()
        if not isinstance(password, str):
            raise expected_type_error("str", password)
        conninfo = make_conninfo(conninfo, password=password)
    # Whether the caller named an SSL mode is read from the parsed string:
    # the text "sslmode=" inside another value (a password, an application
    # name) must not switch TLS off.
    if ssl and "sslmode" not in conninfo_to_dict(conninfo):
        conninfo = make_conninfo(conninfo, sslmode="require")
    return conninfo


def _sanitize_uri(uri: str) -> str:
    try:
        params = conninfo_to_dict(uri)
        for key in _SECRET_PARAMETERS:
            if key in params:
                params[key] = MASK
        return make_conninfo("", **params)
    except Exception:
        return "<invalid connection info>"


def _secrets_of(uri: str, conninfo: str | None) -> tuple[str, ...]:
    found: list[str] = []
    for text in (uri, conninfo):
        if text is None:
            continue
        try:
            params = conninfo_to_dict(text)
        except Exception:
            continue
        for key in _SECRET_PARAMETERS:
            value = params.get(key)
            if isinstance(value, str) and value:
                found.append(value)
    return tuple(found)


def _probe_failure(uri: str, conninfo: str | None, name: str, error: Exception) -> ConnectionError:
    reason = str(error).strip() or type(error).__name__
    shown = redacted(reason, _secrets_of(uri, conninfo))
    return ConnectionError(_HEALTH_CHECK_FAILED.format(name=name, error=shown))


async def _probe(uri: str, password_factory: PasswordFactory | None, ssl: bool, name: str, timeout: float) -> str:
    """The connection string of a pool, proven by one direct connection.

    A failure raises ConnectionError at once with the driver's reason, every
    password masked."""
    conninfo: str | None = None
    try:
        conninfo = _connection_info(uri, password_factory, ssl)
        if "connect_timeout" not in conninfo_to_dict(conninfo):
            conninfo = make_conninfo(conninfo, connect_timeout=str(max(1, int(timeout))))
    except TypeError:
        raise
    except Exception as error:
        raise _probe_failure(uri, conninfo, name, error)
    connection: Connection | None = None
    try:
        connection = await AsyncConnection.connect(conninfo)
    except Exception as error:
        raise _probe_failure(uri, conninfo, name, error)
    await connection.close()
    if password_factory is not None:
        return _connection_info(uri, password_factory, ssl)
    return conninfo


async def _create_pool(
    uri: str,
    *,
    pool_size: int,
    min_size: int,
    password_factory: PasswordFactory | None,
    ssl: bool,
    name: str,
    timeout: float,
) -> AsyncConnectionPool[Any]:
    conninfo = await _probe(uri, password_factory, ssl, _POOL_ROLES.get(name, name), timeout)
    source: str | Callable[[], str] = conninfo
    if password_factory is not None:
        source = _ConnectionInfoSource(uri, password_factory, ssl, conninfo)
    pool: AsyncConnectionPool[Any] = AsyncConnectionPool(
        source,
        min_size=min_size,
        max_size=pool_size,
        open=False,
        name=name,
        timeout=timeout,
        check=AsyncConnectionPool.check_connection,
    )
    failure: BaseException | None = None
    try:
        await pool.open()
    except BaseException as error:
        failure = error
    if failure is not None:
        # A failed or cancelled open must not leave the pool's workers
        # running. Nothing is awaited inside an except block: the compiled
        # build can lose track of the handled exception across an await.
        await pool.close()
        if isinstance(failure, Exception):
            raise ConnectionError(
                f"Failed to open connection pool '{name}'. Check that the database is reachable and "
                f"credentials are valid. Original error: {failure}"
            )
        raise failure
    return pool


async def _health_check(pool: AsyncConnectionPool[Any], name: str) -> None:
    try:
        async with pool.connection() as conn:
            async with conn.cursor() as cursor:
                await cursor.execute(_HEALTH_CHECK_QUERY)
    except Exception as error:
        raise ConnectionError(_HEALTH_CHECK_FAILED.format(name=name, error=error))


async def _pg_major_version(pool: AsyncConnectionPool[Any]) -> int:
    async with pool.connection() as conn:
        async with conn.cursor() as cursor:
            await cursor.execute(_SERVER_VERSION_QUERY)
            row: object = await cursor.fetchone()
    if row is None:
        raise RuntimeError("Could not determine PostgreSQL server version")
    if not isinstance(row, tuple):
        raise expected_type_error("tuple", row)
    return int(str(row[0]), 10) // 10000


def connect(
    uri: str,
    *,
    reader_uri: str | None = None,
    pool_size: int = 4,
    min_size: int = 2,
    password: str | None = None,
    password_factory: object = None,
    ssl: bool = False,
    pipeline: bool = True,
    timeout: float = 30.0,
) -> Coroutine[Any, Any, TranslationMemory]:
    # A plain function that returns its coroutine: a compiled `async def`
    # shows no parameters to `inspect.signature`.
    return _connect(uri, reader_uri, pool_size, min_size, password, password_factory, ssl, pipeline, timeout)


async def _connect(
    uri: str,
    reader_uri: str | None,
    pool_size: int,
    min_size: int,
    password: str | None,
    password_factory: object,
    ssl: bool,
    pipeline: bool,
    timeout: float,
) -> TranslationMemory:
    timeout = float(timeout)
    if pool_size < 1:
        raise ValueError("pool_size must be at least 1")
    if min_size < 0:
        raise ValueError("min_size cannot be negative")
    if timeout <= 0:
        raise ValueError("timeout must be greater than 0")
    factory = _resolve_password_factory(password, password_factory)
    effective_min = min(min_size, pool_size)
    logger.info(
        "Connecting to database at %s (pool_size=%d, min_size=%d, ssl=%s)",
        _sanitize_uri(uri),
        pool_size,
        effective_min,
        ssl,
    )
    writer = await _create_pool(
        uri,
        pool_size=pool_size,
        min_size=effective_min,
        password_factory=factory,
        ssl=ssl,
        name=_WRITER_POOL_NAME,
        timeout=timeout,
    )
    reader = writer
    failure: BaseException | None = None
    try:
        if reader_uri is not None:
            logger.info("Connecting reader pool at %s", _sanitize_uri(reader_uri))
            reader = await _create_pool(
                reader_uri,
                pool_size=pool_size,
                min_size=effective_min,
                password_factory=factory,
                ssl=ssl,
                name=_READER_POOL_NAME,
                timeout=timeout,
            )
        await _health_check(writer, "writer")
        if reader is not writer:
            await _health_check(reader, "reader")
        if pipeline:
            version = await _pg_major_version(writer)
            if reader is not writer:
                version = min(version, await _pg_major_version(reader))
            if version < _MIN_PIPELINE_VERSION:
                raise RuntimeError(
                    f"PostgreSQL {version} detected. Pipeline mode requires PostgreSQL 14+. "
                    "Pass pipeline=False to connect without pipeline support."
                )
            logger.info("PostgreSQL %d detected; pipeline mode enabled.", version)
        else:
            logger.info("Database pipeline mode disabled.")
        logger.info("Database connection established successfully.")
        from varno.db.operations import TranslationMemory

        memory = TranslationMemory(WriterReaderPool(writer=writer, reader=reader), pipeline)
    except BaseException as error:
        failure = error
    if failure is not None:
        logger.error("Database connection failed for %s", _sanitize_uri(uri), exc_info=failure)
        await writer.close()
        if reader is not writer:
            await reader.close()
        raise failure
    return memory


def connect_sync(
    uri: str,
    *,
    reader_uri: str | None = None,
    pool_size: int = 4,
    min_size: int = 2,
    password: str | None = None,
    password_factory: object = None,
    ssl: bool = False,
    pipeline: bool = True,
    timeout: float = 30.0,
) -> TranslationMemory:
    refuse_running_loop("connect_sync() cannot be called from a running event loop; await the coroutine instead")
    coroutine = connect(
        uri,
        reader_uri=reader_uri,
        pool_size=pool_size,
        min_size=min_size,
        password=password,
        password_factory=password_factory,
        ssl=ssl,
        pipeline=pipeline,
        timeout=timeout,
    )
    runner = EventLoopThread()
    try:
        memory = runner.run(coroutine)
    except BaseException as error:
        runner.stop()
        raise error
    memory._attach_event_loop(runner)
    return memory
