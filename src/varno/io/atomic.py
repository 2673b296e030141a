"""Atomic output files, cooperative cancellation checks and the cancellable
runner that puts a synchronous export body on a worker thread."""

from __future__ import annotations

import asyncio
import contextlib
import os
import tempfile
import threading
from collections.abc import Callable
from pathlib import Path
from types import TracebackType
from typing import IO, Any, TypeVar

_T = TypeVar("_T")
_A = TypeVar("_A")

# Pool threads carry this name while they run an export body, so that thread
# listings show which threads work for the package.
_WORKER_THREAD_NAME = "varno-export"


class AsyncExportCancelled(Exception):
    """The running export saw its cancellation event set."""


def raise_if_cancelled(cancellation: Any) -> None:
    """Raise AsyncExportCancelled once the cancellation object is set."""
    if cancellation is None:
        return
    state = cancellation.is_set()
    if not isinstance(state, bool):
        raise TypeError(f"cancellation is_set() must return bool, not {type(state).__name__}")
    if state:
        raise AsyncExportCancelled()


def _check_text_or_none(name: str, value: object) -> None:
    if value is not None and not isinstance(value, str):
        raise TypeError(f"{name} must be str or None, not {type(value).__name__}")


class _AtomicOutput:
    """Writes through a hidden temporary file beside the target.

    The target is replaced in one rename only when the block ends normally
    and uncancelled, so a reader sees the old or the new file, never a mix.
    """

    _path: Path
    _mode: str
    _cancellation: Any
    _encoding: str | None
    _newline: str | None
    _stream: IO[Any] | None
    _temporary_path: str

    def __init__(
        self, path: Path, mode: str, cancellation: Any, encoding: str | None, newline: str | None
    ) -> None:
        if not isinstance(path, Path):
            raise TypeError(f"path must be pathlib.Path, not {type(path).__name__}")
        if not isinstance(mode, str):
            raise TypeError(f"mode must be str, not {type(mode).__name__}")
        _check_text_or_none("encoding", encoding)
        _check_text_or_none("newline", newline)
        self._path = path
        self._mode = mode
        self._cancellation = cancellation
        self._encoding = encoding
        self._newline = newline
        self._stream = None
        self._temporary_path = ""

    def __enter__(self) -> IO[Any]:
        parent = self._path.parent
        parent.mkdir(parents=True, exist_ok=True)
        stream: IO[Any] = tempfile.NamedTemporaryFile(
            mode=self._mode,
            dir=parent,
            prefix="." + self._path.name + ".",
            suffix=".tmp",
            delete=False,
            encoding=self._encoding,
            newline=self._newline,
        )
        name = stream.name
        if not isinstance(name, str):
            stream.close()
            os.unlink(name)
            raise TypeError(f"temporary file name must be str, not {type(name).__name__}")
        self._stream = stream
        self._temporary_path = name
        return stream

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        stream = self._stream
        temporary = self._temporary_path
        try:
            if stream is not None and exc_type is None and temporary:
                self._commit(stream, temporary)
        finally:
            self._clean_up(stream)

    def _commit(self, stream: IO[Any], temporary: str) -> None:
        raise_if_cancelled(self._cancellation)
        stream.flush()
        os.fsync(stream.fileno())
        stream.close()
        raise_if_cancelled(self._cancellation)
        os.replace(temporary, self._path)
        # From here the file is the target and must never be removed.
        self._temporary_path = ""
        _fsync_directory(self._path.parent)

    def _clean_up(self, stream: IO[Any] | None) -> None:
        if stream is not None and not stream.closed:
            with contextlib.suppress(OSError, ValueError):
                stream.close()
        leftover = self._temporary_path
        if leftover:
            with contextlib.suppress(FileNotFoundError):
                Path(leftover).unlink()
        self._stream = None
        self._temporary_path = ""


def atomic_output_path(
    path: Path,
    mode: str = "wb",
    *,
    cancellation: Any = None,
    encoding: str | None = None,
    newline: str | None = None,
) -> _AtomicOutput:
    """A context manager that commits the written file onto ``path``."""
    return _AtomicOutput(path, mode, cancellation, encoding, newline)


def _fsync_directory(path: Path) -> None:
    """Make a rename in the directory durable."""
    flag: int | None = getattr(os, "O_DIRECTORY", None)
    if flag is None:
        return
    descriptor = os.open(path, flag)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def _run_named(name: str, function: Callable[[_A], _T], argument: _A) -> _T:
    """Run a package body on a pool thread under the package's thread name,
    restoring the pool's own name afterwards."""
    thread = threading.current_thread()
    previous = thread.name
    thread.name = name
    try:
        return function(argument)
    finally:
        thread.name = previous


async def run_cancellable_export(worker_fn: Callable[[threading.Event], _T]) -> _T:
    """Await a synchronous body on a worker thread; on cancellation, set its
    event and resume only after the worker has finished."""
    cancellation = threading.Event()
    worker: asyncio.Task[_T] = asyncio.create_task(asyncio.to_thread(_run_named, _WORKER_THREAD_NAME, worker_fn, cancellation))
    try:
        return await asyncio.shield(worker)
    except asyncio.CancelledError:
        # The shield kept the worker running; leave the handler so that the
        # waiting below happens outside it.
        pass
    except GeneratorExit:
        # A coroutine closed while suspended can await nothing more; the
        # event at least stops the export at its next check, so the target
        # is not replaced behind the caller's back.
        cancellation.set()
        raise
    cancellation.set()
    await _quiesce_cancelled_worker(worker)
    raise asyncio.CancelledError()


async def _quiesce_cancelled_worker(worker: asyncio.Task[Any]) -> None:
    """Wait until the worker is done, absorbing further cancellations."""
    while not worker.done():
        try:
            await asyncio.shield(worker)
        except asyncio.CancelledError:
            continue
        except BaseException:
            return None
    if not worker.cancelled():
        with contextlib.suppress(BaseException):
            worker.result()
    return None
