"""Atomic output files, cooperative cancellation checks and the cancellable
runner that puts a synchronous export body on a worker thread.

Two forms of output: `atomic_output_path` hands a stream over a temporary
file beside the target; `atomic_output_file` hands the name of an empty
file, for writers that open their output by name. Where the platform has
unnamed files (`varno.io.unnamed_files`) the temporary file has no name
until the commit, so a killed process leaves nothing behind; elsewhere it
is hidden beside the target, or for `atomic_output_file` in a directory
made for that one output, so that no other user can put anything in its
place. The output gets the mode a new file gets (0666 less the umask), or
the permission bits of the file it replaces. Both sync the file, rename it
onto the target only when the block ends normally and uncancelled, and sync
the directory.
"""

from __future__ import annotations

import contextlib
import contextvars
import errno
import os
import threading
from collections.abc import Callable
from pathlib import Path
from types import TracebackType
from typing import TYPE_CHECKING, IO, Any, TypeVar

if TYPE_CHECKING:
    import asyncio
    import secrets
    import shutil
    import tempfile

from varno.type_checks import expected_type_error
from varno.io.unnamed_files import (
    carry_mode,
    link_beside,
    new_file_mode,
    open_unnamed,
    proc_path,
    target_mode,
    temporary_name,
)

_T = TypeVar("_T")
_A = TypeVar("_A")

# Pool threads carry this name while they run an export body, so that thread
# listings show which threads work for the package.
_WORKER_THREAD_NAME = "varno-export"


class AsyncExportCancelled(Exception):
    """The running export saw its cancellation event set."""


class _RunningExport:
    """One run of `run_cancellable_export`: its cancellation event, whether
    its worker has replaced a target yet, and whether it saw the event.

    The event is set, and a target replaced, under one lock: a target is
    never replaced once the event is set. A worker that replaced its target
    before the event came and then finished without seeing the event (its
    spools and other steps done too) has done its export, and the runner
    reports it done, so that a caller told "cancelled" always finds the old
    files.
    """

    event: threading.Event
    lock: threading.Lock
    committed: bool
    stopped: bool

    def __init__(self) -> None:
        self.event = threading.Event()
        self.lock = threading.Lock()
        self.committed = False
        self.stopped = False

    def cancel(self) -> None:
        with self.lock:
            self.event.set()

    def finished_unstopped(self) -> bool:
        """Whether the worker put output in place and never saw the event."""
        return self.committed and not self.stopped


# The run whose worker thread this is, if any: every commit made for it,
# also one whose writer takes no event (the native writers), honours its
# cancellation.
_RUNNING_EXPORT: contextvars.ContextVar[_RunningExport | None] = contextvars.ContextVar(
    "varno_running_export", default=None
)


def commit_unless_cancelled(cancellation: Any, commit: Callable[[], None]) -> None:
    """Run `commit`, the step that puts an export's output in place, unless
    the export is cancelled: by `cancellation`, or by the cancellable run
    this thread works for (which then learns that its output is in place)."""
    running = _RUNNING_EXPORT.get()
    if running is None:
        raise_if_cancelled(cancellation)
        commit()
        return
    with running.lock:
        raise_if_cancelled(cancellation)
        if running.event is not cancellation:
            raise_if_cancelled(running.event)
        commit()
        running.committed = True


def replace_unless_cancelled(cancellation: Any, temporary: str | Path, target: Path) -> None:
    """Rename `temporary` onto `target` unless the export is cancelled (the
    last check before the target changes)."""
    commit_unless_cancelled(cancellation, lambda: os.replace(temporary, target))


# What the system says when there is no room for the output (the disk, the
# quota, the file size limit): such an error is about the output.
_NO_ROOM = frozenset({errno.ENOSPC, errno.EDQUOT, errno.EFBIG})


def name_the_output(error: BaseException | None, target: Path | str) -> None:
    """Name `target` in an error the system gave without a file name when a
    write found no room for it, so that the caller knows what was not written."""
    if isinstance(error, OSError) and error.filename is None and error.errno in _NO_ROOM:
        error.filename = str(target)


def raise_if_cancelled(cancellation: Any) -> None:
    """Raise AsyncExportCancelled once the cancellation object is set."""
    if cancellation is None:
        return
    state: object = cancellation.is_set()
    if not isinstance(state, bool):
        raise expected_type_error("bool", state)
    if state:
        running = _RUNNING_EXPORT.get()
        if running is not None:
            running.stopped = True
        raise AsyncExportCancelled()


def _check_text_or_none(name: str, value: object) -> None:
    if value is not None and not isinstance(value, str):
        raise TypeError(f"{name} must be str or None, not {type(value).__name__}")


def temporary_prefix(target_name: str, suffix: str, reserve: int = 0) -> str:
    """The prefix for `tempfile` names beside `target_name` ending in `suffix`:
    room is left for the eight random characters `tempfile` adds, and for
    `reserve` more bytes that another writer adds to the name."""
    random_part = "X" * (8 + reserve)
    return temporary_name(target_name, random_part, suffix)[: -len(random_part) - len(suffix)]


_NAME_ATTEMPTS = 128
# Private directories beside the target hold one temporary file each.
_PRIVATE_DIRECTORY_PREFIX = "varno-"


def _remove(path: Path) -> None:
    with contextlib.suppress(FileNotFoundError):
        path.unlink()


def _new_named_file(target: Path, directory: Path) -> tuple[int, Path]:
    """A new, empty file in `directory` with a hidden name after `target`,
    mode 0666 less the umask: its descriptor and its path."""
    import secrets
    flags = os.O_CREAT | os.O_EXCL | os.O_RDWR | os.O_CLOEXEC
    for _ in range(_NAME_ATTEMPTS):
        candidate = directory / temporary_name(target.name, secrets.token_hex(8))
        try:
            return os.open(candidate, flags, 0o666), candidate
        except FileExistsError:
            continue
    raise FileExistsError(f"could not allocate a temporary output beside {target}")


class _AtomicOutput:
    """Writes through a hidden temporary file beside the target.

    The target is replaced in one rename only when the block ends normally
    and uncancelled, so a reader sees the old or the new file, never a mix.
    Where the platform allows it the temporary file has no name until the
    commit (so a killed process leaves nothing behind); the stream's name is
    then a /proc path that writers may open by name like any other. The
    file gets the mode the output will have before anything is written: a
    replaced file's permission bits, else 0666 less the umask.
    """

    _path: Path
    _mode: str
    _cancellation: Any
    _encoding: str | None
    _newline: str | None
    _stream: IO[Any] | None
    _temporary_path: str
    _anonymous: int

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
        self._anonymous = -1

    def __enter__(self) -> IO[Any]:
        parent = self._path.parent
        parent.mkdir(parents=True, exist_ok=True)
        replaced = target_mode(self._path)
        if self._open_anonymous(parent, replaced):
            stream = self._stream
            assert stream is not None
            return stream
        return self._open_named(parent, replaced)

    def _open_anonymous(self, parent: Path, replaced: int | None) -> bool:
        """Open an unnamed file in `parent`; False where the platform has none."""
        descriptor = open_unnamed(parent)
        if descriptor is None:
            return False
        self._anonymous = descriptor
        self._temporary_path = proc_path(descriptor)
        try:
            # Opened by name before the mode is carried over, so that a
            # read-only target's bits do not lock the writer out.
            self._stream = open(self._temporary_path, self._mode, encoding=self._encoding, newline=self._newline)
            carry_mode(descriptor, replaced)
        except BaseException:
            self._clean_up(self._stream)
            raise
        return True

    def _open_named(self, parent: Path, replaced: int | None) -> IO[Any]:
        import tempfile
        stream = tempfile.NamedTemporaryFile(
            mode=self._mode,
            dir=parent,
            prefix=temporary_prefix(self._path.name, ".tmp"),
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
        try:
            # Made owner-only; before anything is written it gets the mode
            # the output will have.
            carry_mode(stream.fileno(), new_file_mode() if replaced is None else replaced)
        except BaseException:
            self._clean_up(stream)
            raise
        return stream

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        stream = self._stream
        temporary = self._temporary_path
        name_the_output(exc_value, self._path)
        try:
            if stream is not None and exc_type is None and temporary:
                self._commit(stream, temporary)
        except OSError as error:
            name_the_output(error, self._path)
            raise
        finally:
            self._clean_up(stream)

    def _commit(self, stream: IO[Any], temporary: str) -> None:
        raise_if_cancelled(self._cancellation)
        stream.flush()
        os.fsync(stream.fileno())
        stream.close()
        if self._anonymous >= 0:
            temporary = str(link_beside(self._anonymous, self._path))
            # The named file is now what must go if the rename fails.
            self._release_anonymous()
            self._temporary_path = temporary
        replace_unless_cancelled(self._cancellation, temporary, self._path)
        # From here the file is the target and must never be removed.
        self._temporary_path = ""
        fsync_directory(self._path.parent)

    def _release_anonymous(self) -> None:
        descriptor = self._anonymous
        if descriptor >= 0:
            self._anonymous = -1
            os.close(descriptor)

    def _clean_up(self, stream: IO[Any] | None) -> None:
        if stream is not None and not stream.closed:
            with contextlib.suppress(OSError, ValueError):
                stream.close()
        if self._anonymous >= 0:
            # Never named: closing it is all the removal it needs.
            with contextlib.suppress(OSError):
                self._release_anonymous()
            self._anonymous = -1
            self._temporary_path = ""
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


def _fsync_file(path: Path) -> None:
    with open(path, "r+b") as stream:
        os.fsync(stream.fileno())


class _AtomicOutputFile:
    """Yields the name of the temporary file, then commits or discards it.

    Where the platform allows it the file has no name until the commit and
    is handed out as its /proc path; elsewhere it lies in a directory made
    for this one output beside the target. Either way no other user can
    open it or put anything in its place, and it carries the mode the
    output will have before the writer opens it.
    """

    _path: Path
    _cancellation: Any
    _directory: Path | None
    _temporary: Path | None
    _anonymous: int

    def __init__(self, path: Path, cancellation: Any) -> None:
        if not isinstance(path, Path):
            raise TypeError(f"path must be pathlib.Path, not {type(path).__name__}")
        self._path = path
        self._cancellation = cancellation
        self._directory = None
        self._temporary = None
        self._anonymous = -1

    def __enter__(self) -> Path:
        parent = self._path.parent
        parent.mkdir(parents=True, exist_ok=True)
        replaced = target_mode(self._path)
        descriptor = open_unnamed(parent)
        if descriptor is not None:
            self._anonymous = descriptor
            self._temporary = Path(proc_path(descriptor))
        else:
            descriptor = self._new_private_file()
        try:
            carry_mode(descriptor, replaced)
        except BaseException:
            if self._anonymous < 0:
                os.close(descriptor)
            self._discard()
            raise
        if self._anonymous < 0:
            os.close(descriptor)
        temporary = self._temporary
        assert temporary is not None
        return temporary

    def _new_private_file(self) -> int:
        import tempfile
        directory = Path(tempfile.mkdtemp(prefix=_PRIVATE_DIRECTORY_PREFIX, dir=self._path.parent))
        self._directory = directory
        try:
            descriptor, temporary = _new_named_file(self._path, directory)
        except BaseException:
            self._discard()
            raise
        self._temporary = temporary
        return descriptor

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        name_the_output(exc_value, self._path)
        try:
            if exc_type is None:
                self._commit()
        except OSError as error:
            name_the_output(error, self._path)
            raise
        finally:
            self._discard()

    def _commit(self) -> None:
        temporary = self._temporary
        assert temporary is not None
        raise_if_cancelled(self._cancellation)
        if self._anonymous >= 0:
            os.fsync(self._anonymous)
        else:
            _fsync_file(temporary)
        if self._anonymous >= 0:
            temporary = link_beside(self._anonymous, self._path)
            self._release_anonymous()
            self._temporary = temporary
        replace_unless_cancelled(self._cancellation, temporary, self._path)
        # From here the file is the target and must never be removed.
        self._temporary = None
        self._discard()
        fsync_directory(self._path.parent)

    def _release_anonymous(self) -> None:
        descriptor = self._anonymous
        if descriptor >= 0:
            self._anonymous = -1
            os.close(descriptor)

    def _discard(self) -> None:
        import shutil
        if self._anonymous >= 0:
            # Never named: closing it is all the removal it needs.
            with contextlib.suppress(OSError):
                self._release_anonymous()
            self._temporary = None
        temporary = self._temporary
        if temporary is not None:
            self._temporary = None
            _remove(temporary)
        directory = self._directory
        if directory is not None:
            self._directory = None
            # Only the package writes into this directory; whatever a failed
            # writer may have left there goes with it.
            shutil.rmtree(directory, ignore_errors=True)


def commit_finished_file(temporary: Path, target: Path, cancellation: Any = None) -> None:
    """Put the finished file ``temporary`` (beside ``target``) in place of
    ``target``: made durable first, renamed unless the export is cancelled,
    and the rename made durable, so that a crash leaves the old file or the
    whole new one. For a writer that finishes its file by other means (a
    package assembled in a private directory). The file is opened for
    reading only: it may already carry the target's mode, read-only too."""
    with open(temporary, "rb") as stream:
        os.fsync(stream.fileno())
    replace_unless_cancelled(cancellation, temporary, target)
    fsync_directory(target.parent)


def atomic_output_file(path: Path, *, cancellation: Any = None) -> _AtomicOutputFile:
    """A context manager that yields the name of a new empty file for a
    writer that opens its output by name, and commits it onto ``path``."""
    return _AtomicOutputFile(path, cancellation)


def fsync_directory(path: Path) -> None:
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


def _run_export(running: _RunningExport, worker_fn: Callable[[threading.Event], _T]) -> _T:
    """The body on its pool thread, in a context of its own that names the run."""
    _RUNNING_EXPORT.set(running)
    return _run_named(_WORKER_THREAD_NAME, worker_fn, running.event)


async def run_cancellable_export(
    worker_fn: Callable[[threading.Event], _T], *, undoes_commits: bool = False
) -> _T:
    """Await a synchronous body on a worker thread; on cancellation, set its
    event and resume only after the worker has finished.

    A worker that had already replaced its target when the cancellation
    came and then finished without seeing it is reported done (its value
    returned, the cancellation withdrawn): the caller never hears
    "cancelled" of an export whose output is in place. A caller that puts back what its
    worker replaced (`undoes_commits`) is always told "cancelled"."""
    import asyncio
    running = _RunningExport()
    worker: asyncio.Task[_T] = asyncio.create_task(asyncio.to_thread(_run_export, running, worker_fn))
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
        running.cancel()
        raise
    running.cancel()
    await _quiesce_cancelled_worker(worker)
    if running.finished_unstopped() and not undoes_commits and not worker.cancelled() and worker.exception() is None:
        current = asyncio.current_task()
        if current is not None:
            current.uncancel()
        return worker.result()
    raise asyncio.CancelledError()


async def _quiesce_cancelled_worker(worker: asyncio.Task[Any]) -> None:
    """Wait until the worker is done, absorbing further cancellations."""
    import asyncio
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
