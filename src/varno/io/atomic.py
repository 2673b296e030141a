"""Atomic output files, cooperative cancellation checks and the cancellable
runner that puts a synchronous export body on a worker thread.

Three forms of output: `atomic_output_path` hands a stream over a temporary
file beside the target; `atomic_output_file` hands the name of an empty
file, for writers that open their output by name; `write_atomically`
writes a sequence of byte chunks itself, with the fewest system calls.
Where the platform has unnamed files (`varno.io.unnamed_files`) the
temporary file has no name until the commit, so a killed process leaves
nothing behind; elsewhere it is hidden beside the target, or for
`atomic_output_file` in a directory made for that one output, so that no
other user can put anything in its place. The output gets the mode a new
file gets (0666 less the umask), or the permission bits of the file it
replaces. Each syncs the file, renames it onto the target only when the
block ends normally and uncancelled, and syncs the directory: no more than
a careful writer's write, fsync and rename, the target's directory opened
once for naming the file, the rename and the directory's sync, and the
directory made only when it is missing.
"""

from __future__ import annotations

import contextlib
import contextvars
import errno
import os
from collections.abc import Callable, Iterable
from pathlib import Path
from types import TracebackType
from typing import TYPE_CHECKING, IO, Any, TypeVar

if TYPE_CHECKING:
    import asyncio
    import shutil
    import tempfile
    import threading

from varno.type_checks import expected_type_error
from varno.io.target_journal import (
    TargetJournal,
    name_unnamed,
    note_named,
    open_log_beside,
    replace_target,
    use_journal,
)
from varno.io.unnamed_files import (
    new_named_file,
    open_beside,
    open_unnamed_beside,
    carry_mode,
    new_file_mode,
    proc_path,
    target_mode,
    temporary_name,
)

_T = TypeVar("_T")
_A = TypeVar("_A")

# Pool threads carry this name while they run an export body, so that thread
# listings show which threads work for the package.
_WORKER_THREAD_NAME = "varno-export"
# How often a runner whose task was cancelled looks whether the thread ended.
_THREAD_POLL_SECONDS = 0.005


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
    journal: TargetJournal
    # Whether the worker's thread began (or may no longer begin), and the
    # mark it sets when it ends: the task that awaits the thread can be
    # cancelled, by the end of the event loop, while the thread still writes.
    began: bool
    abandoned: bool
    ended: threading.Event

    def __init__(self) -> None:
        import threading
        self.event = threading.Event()
        self.lock = threading.Lock()
        self.committed = False
        self.stopped = False
        self.began = False
        self.abandoned = False
        self.ended = threading.Event()
        # Every target the worker replaced, put back when the run ends
        # cancelled or failed: a write of several files is one unit.
        self.journal = TargetJournal()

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
    commit_unless_cancelled(cancellation, lambda: replace_target(temporary, target))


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


# Open(2)'s flag for a directory; 0 where directories cannot be opened to sync.
_DIRECTORY_FLAG: int = getattr(os, "O_DIRECTORY", 0)
# The buffer of a binary stream: large writes go straight through, small
# ones are gathered into few system calls.
_STREAM_BUFFER = 65536
# `write_atomically` gathers chunks up to these bounds into one writev.
_GATHERED_BYTES = 1048576
_GATHERED_CHUNKS = 64
_HAS_WRITEV: bool = hasattr(os, "writev")
# Private directories beside the target hold one temporary file each.
_PRIVATE_DIRECTORY_PREFIX = "varno-"


def _remove(path: Path) -> None:
    with contextlib.suppress(FileNotFoundError):
        path.unlink()


def _commit_unnamed(descriptor: int, target: Path, cancellation: Any) -> None:
    """Name the synced unnamed file beside `target` (closing it), check the
    cancellation once more and rename it onto the target, then sync the
    directory, which is opened once for all three. On any failure before
    the rename the hidden name is removed again."""
    try:
        directory = _open_directory(target.parent)
    except BaseException:
        os.close(descriptor)
        raise
    try:
        named: Path | None = None
        try:
            try:
                named = name_unnamed(descriptor, target, directory)
            finally:
                os.close(descriptor)
            replace_unless_cancelled(cancellation, named, target)
        except BaseException:
            # Whatever came (a signal handler's exception too), the hidden
            # name goes; after the rename it is gone already.
            if named is not None:
                try:
                    os.unlink(named)
                except OSError:
                    pass
            raise
        # From here the file is the target and must never be removed.
        _sync_directory(directory)
    finally:
        os.close(directory)


def _commit_named(temporary: str, target: Path, cancellation: Any) -> None:
    """Rename the synced, closed temporary file onto `target` unless the
    export is cancelled, and sync the directory."""
    replace_unless_cancelled(cancellation, temporary, target)
    fsync_directory(target.parent)


def _open_directory(path: Path) -> int:
    return os.open(path, os.O_RDONLY | _DIRECTORY_FLAG | os.O_CLOEXEC)


def _sync_directory(directory: int) -> None:
    """Make a rename in the open directory durable, where directories can be synced."""
    if _DIRECTORY_FLAG:
        os.fsync(directory)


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
        replaced = target_mode(self._path)
        if self._open_anonymous(replaced):
            stream = self._stream
            assert stream is not None
            return stream
        parent = self._path.parent
        parent.mkdir(parents=True, exist_ok=True)
        return self._open_named(parent, replaced)

    def _open_anonymous(self, replaced: int | None) -> bool:
        """Open an unnamed file beside the target; False where the platform has none."""
        descriptor = open_unnamed_beside(self._path)
        if descriptor is None:
            return False
        self._anonymous = descriptor
        self._temporary_path = proc_path(descriptor)
        try:
            # Opened by name before the mode is carried over, so that a
            # read-only target's bits do not lock the writer out.
            self._stream = open(
                self._temporary_path,
                self._mode,
                _STREAM_BUFFER if "b" in self._mode else -1,
                encoding=self._encoding,
                newline=self._newline,
            )
            carry_mode(descriptor, replaced)
        except BaseException:
            self._clean_up(self._stream)
            raise
        return True

    def _open_named(self, parent: Path, replaced: int | None) -> IO[Any]:
        import tempfile
        # A write's log notes its temporary file: it is open before the file exists.
        open_log_beside(self._path)
        stream = tempfile.NamedTemporaryFile(
            mode=self._mode,
            dir=parent,
            prefix=temporary_prefix(self._path.name, ".tmp"),
            suffix=".tmp",
            delete=False,
            encoding=self._encoding,
            newline=self._newline,
        )
        self._stream = stream
        try:
            name = stream.name
            if not isinstance(name, str):
                stream.close()
                os.unlink(name)
                raise TypeError(f"temporary file name must be str, not {type(name).__name__}")
            self._temporary_path = name
            note_named(name, stream.fileno())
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
        descriptor = self._anonymous
        if descriptor >= 0:
            # The commit closes the descriptor and removes the hidden name
            # if it does not rename it; from the rename on, the file is the
            # target and must never be removed.
            self._anonymous = -1
            self._temporary_path = ""
            _commit_unnamed(descriptor, self._path, self._cancellation)
            return
        _commit_named(temporary, self._path, self._cancellation)
        self._temporary_path = ""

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
        replaced = target_mode(self._path)
        descriptor = open_unnamed_beside(self._path)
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
        self._path.parent.mkdir(parents=True, exist_ok=True)
        directory = Path(tempfile.mkdtemp(prefix=_PRIVATE_DIRECTORY_PREFIX, dir=self._path.parent))
        self._directory = directory
        try:
            descriptor, temporary = new_named_file(self._path, directory)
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
        descriptor = self._anonymous
        if descriptor >= 0:
            # Closed and, unless renamed, unnamed again by the commit; from
            # the rename on, the file is the target.
            self._anonymous = -1
            self._temporary = None
            _commit_unnamed(descriptor, self._path, self._cancellation)
            return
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
    if not _DIRECTORY_FLAG:
        return
    descriptor = _open_directory(path)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


class _AtomicWrite:
    """The state of one `write_atomically`: the temporary file's descriptor
    and, where it has a name (no unnamed files), that name."""

    _path: Path
    _cancellation: Any
    _descriptor: int
    _named: str
    _unnamed: bool
    _pending: list[bytes]
    _pending_bytes: int

    def __init__(self, path: Path, cancellation: Any) -> None:
        self._path = path
        self._cancellation = cancellation
        self._descriptor = -1
        self._named = ""
        self._unnamed = False
        self._pending = []
        self._pending_bytes = 0

    def open(self) -> None:
        descriptor, named = open_beside(self._path)
        self._descriptor = descriptor
        self._unnamed = named is None
        if named is not None:
            self._named = str(named)
            note_named(self._named, descriptor)

    def write(self, chunk: bytes) -> None:
        """Gather the chunk; the gathered chunks go out in one system call
        once there are enough of them."""
        if not chunk:
            return
        self._pending.append(chunk)
        self._pending_bytes += len(chunk)
        if self._pending_bytes >= _GATHERED_BYTES or len(self._pending) >= _GATHERED_CHUNKS:
            self._flush()

    def _flush(self) -> None:
        pending = self._pending
        total = self._pending_bytes
        self._pending = []
        self._pending_bytes = 0
        if not pending:
            return
        written = os.writev(self._descriptor, pending) if _HAS_WRITEV else 0
        if written == total:
            return
        # A short write (a signal, a full disk): the rest one piece at a time.
        view = memoryview(b"".join(pending))[written:]
        while view:
            view = view[os.write(self._descriptor, view) :]

    def commit(self) -> None:
        self._flush()
        raise_if_cancelled(self._cancellation)
        descriptor = self._descriptor
        os.fsync(descriptor)
        self._descriptor = -1
        if self._unnamed:
            _commit_unnamed(descriptor, self._path, self._cancellation)
            return
        os.close(descriptor)
        _commit_named(self._named, self._path, self._cancellation)
        # From the rename on, the file is the target.
        self._named = ""

    def discard(self) -> None:
        descriptor = self._descriptor
        if descriptor >= 0:
            self._descriptor = -1
            with contextlib.suppress(OSError):
                os.close(descriptor)
        named = self._named
        if named:
            self._named = ""
            with contextlib.suppress(FileNotFoundError):
                os.unlink(named)


def write_atomically(path: Path, chunks: Iterable[bytes], *, cancellation: Any = None) -> None:
    """Write every chunk, in order, to a temporary file beside ``path`` and
    commit it onto ``path``; an error raised while the chunks are made or
    written, or a cancellation before the rename, leaves the target as it
    was and nothing behind."""
    if not isinstance(path, Path):
        raise TypeError(f"path must be pathlib.Path, not {type(path).__name__}")
    output = _AtomicWrite(path, cancellation)
    try:
        output.open()
        for chunk in chunks:
            if not isinstance(chunk, bytes):
                raise expected_type_error("bytes", chunk)
            output.write(chunk)
        output.commit()
    except OSError as error:
        name_the_output(error, path)
        raise
    finally:
        output.discard()


def run_named(name: str, function: Callable[[_A], _T], argument: _A) -> _T:
    """Run a package body on a pool thread under the package's thread name,
    restoring the pool's own name afterwards."""
    import threading
    thread = threading.current_thread()
    previous = thread.name
    thread.name = name
    try:
        return function(argument)
    finally:
        thread.name = previous


def _run_export(running: _RunningExport, worker_fn: Callable[[threading.Event], _T]) -> _T:
    """The body on its pool thread, in a context of its own that names the run."""
    with running.lock:
        if running.abandoned:
            raise AsyncExportCancelled()
        running.began = True
    try:
        _RUNNING_EXPORT.set(running)
        use_journal(running.journal)
        return run_named(_WORKER_THREAD_NAME, worker_fn, running.event)
    finally:
        running.ended.set()


async def _thread_ended(running: _RunningExport) -> BaseException | None:
    """Wait until the worker's thread has ended (or can no longer begin),
    whatever else comes meanwhile: only then may its targets be put back.
    The first exception that came while waiting (Ctrl-C, say) is returned,
    for the caller to raise once the targets are back."""
    import asyncio
    with running.lock:
        if not running.began:
            running.abandoned = True
            return None
    came: BaseException | None = None
    while not running.ended.is_set():
        try:
            await asyncio.sleep(_THREAD_POLL_SECONDS)
        except (Exception, asyncio.CancelledError, KeyboardInterrupt) as error:
            if came is None:
                came = error
    return came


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
        result = await asyncio.shield(worker)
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
    except BaseException as error:
        # A failed export, or an exception raised while it ran (by a signal
        # handler, say), leaves every target it had replaced as it was,
        # once the worker has stopped.
        running.cancel()
        await _thread_ended(running)
        running.journal.undo(error)
        # Named: a compiled coroutine forgets the exception being handled
        # across an await, so a bare raise would find none.
        raise error
    else:
        running.journal.discard()
        return result
    running.cancel()
    await _quiesce_cancelled_worker(worker)
    came = await _thread_ended(running)
    if came is not None and not isinstance(came, asyncio.CancelledError):
        running.journal.undo(came)
        raise came
    if running.finished_unstopped() and not undoes_commits and not worker.cancelled() and worker.exception() is None:
        running.journal.discard()
        current = asyncio.current_task()
        if current is not None:
            current.uncancel()
        return worker.result()
    # Told "cancelled", the caller finds every target as it was.
    running.journal.undo()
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
