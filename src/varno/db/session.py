"""What a translation-memory session runs on: the writer/reader pool pair,
the event-loop thread of a blocking handle, and the memory's own error for
a connection the server or the network lost (its reason with every
password masked)."""

from __future__ import annotations

import asyncio
import re
import threading
from collections.abc import Coroutine
from dataclasses import dataclass
from typing import Any, Final, TypeAlias, TypeVar

import psycopg
from psycopg import AsyncConnection
from psycopg_pool import AsyncConnectionPool

from varno.core.logger import logger


Connection: TypeAlias = AsyncConnection[tuple[Any, ...]]
_T = TypeVar("_T")
MASK: Final = "***"
# A password written into a URI's user part or as a key=value parameter.
_URI_PASSWORD_RE: Final = re.compile(r"(://[^:/@\s]*:)[^@\s]*@")
_PARAMETER_PASSWORD_RE: Final = re.compile(r"((?:ssl)?password\s*=\s*)('(?:[^'\\]|\\.)*'|\S+)", re.IGNORECASE)


@dataclass(slots=True)
class WriterReaderPool:
    writer: AsyncConnectionPool[Any]
    reader: AsyncConnectionPool[Any]

    async def close(self) -> None:
        logger.debug("Closing database connection pools")
        await self.writer.close()
        if self.reader is not self.writer:
            await self.reader.close()


class EventLoopThread:
    """One event loop running on a thread of its own.

    Coroutines submitted from any other thread run on that loop, one task
    each, so the pools they use stay bound to a single live loop. `stop`
    ends the loop and joins the thread; afterwards nothing can be run.
    """

    def __init__(self) -> None:
        self._loop = asyncio.new_event_loop()
        self._ready = threading.Event()
        self._stopped = False
        self._thread = threading.Thread(target=self._serve, name="varno-tm-loop", daemon=True)
        self._thread.start()
        self._ready.wait()

    def _serve(self) -> None:
        asyncio.set_event_loop(self._loop)
        self._loop.call_soon(self._ready.set)
        try:
            self._loop.run_forever()
        finally:
            self._loop.run_until_complete(self._loop.shutdown_asyncgens())
            self._loop.close()

    @property
    def running(self) -> bool:
        return not self._stopped

    def run(self, coroutine: Coroutine[Any, Any, _T]) -> _T:
        if self._stopped:
            coroutine.close()
            raise RuntimeError("the translation memory is closed")
        if threading.current_thread() is self._thread:
            coroutine.close()
            raise RuntimeError("a blocking translation-memory method cannot run on the memory's own event loop")
        return asyncio.run_coroutine_threadsafe(coroutine, self._loop).result()

    def stop(self) -> None:
        if self._stopped:
            return
        self._stopped = True
        self._loop.call_soon_threadsafe(self._loop.stop)
        if threading.current_thread() is not self._thread:
            self._thread.join()


def redacted(message: str, secrets: tuple[str, ...]) -> str:
    """`message` with every password it might quote masked: the given
    secrets and any password written in connection-string form."""
    text = _URI_PASSWORD_RE.sub(r"\1" + MASK + "@", message)
    text = _PARAMETER_PASSWORD_RE.sub(r"\1" + MASK, text)
    for secret in secrets:
        if secret:
            text = text.replace(secret, MASK)
    return text


# Error states of a session the server ended (an administrator's or a
# crash's shutdown, a server that cannot take connections now) and of a
# connection that broke ("08…"); a connection that was lost has none.
_SESSION_ENDED_STATES: Final = frozenset(("57P01", "57P02", "57P03"))
_CONNECTION_LOST: Final = (
    "Translation memory lost its database connection during {operation}. Check that the database server "
    "is running and reachable. Original error: {error}"
)


def lost_connection(error: BaseException, operation: str) -> ConnectionError | None:
    """The memory's own connection error for a driver error that means the
    server or the connection went away during ``operation`` (a postmaster
    killed mid-load, say); None for any other error, which stands as it is."""
    if not isinstance(error, psycopg.OperationalError):
        return None
    state = getattr(error, "sqlstate", None)
    if state is not None and not state.startswith("08") and state not in _SESSION_ENDED_STATES:
        return None
    reason = str(error).strip() or type(error).__name__
    return ConnectionError(_CONNECTION_LOST.format(operation=operation, error=redacted(reason, ())))
