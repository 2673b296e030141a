"""Atomic output files, cooperative cancellation checks and the cancellable
runner that puts a synchronous export body on a worker thread.

Two forms of output: `atomic_output_path` hands a stream over a hidden
temporary file beside the target (owner-only mode); `atomic_output_file`
hands the name of an empty file, for writers that open their output by
name, in a directory made for that one output beside the target, so that
no other user can put anything in its place; it carries a replaced file's
permission bits over. Both sync the file, rename it onto the target only
when the block ends normally and uncancelled, and sync the directory.
"""

from __future__ import annotations

import contextlib
import errno
import os
import stat
import threading
from collections.abc import Callable
from pathlib import Path
from types import TracebackType
from typing import TYPE_CHECKING, IO, Any, Protocol, TypeVar

if TYPE_CHECKING:
    import asyncio
    import secrets
    import shutil
    import tempfile

from varno.type_checks import expected_type_error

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
    state: object = cancellation.is_set()
    if not isinstance(state, bool):
        raise expected_type_error("bool", state)
    if state:
        raise AsyncExportCancelled()


def _check_text_or_none(name: str, value: object) -> None:
    if value is not None and not isinstance(value, str):
        raise TypeError(f"{name} must be str or None, not {type(value).__name__}")


# Longest file name most file systems take, in bytes.
_NAME_MAX = 255
# Unnamed temporary files need both the flag and /proc to give them a name.
_O_TMPFILE: int | None = getattr(os, "O_TMPFILE", None)
_PROC_FD = "/proc/self/fd/"


def temporary_name(target_name: str, token: str, suffix: str = ".tmp") -> str:
    """A hidden name beside `target_name` that the file system accepts.

    The target's own name is kept as far as it fits, so any valid target
    name gives a valid temporary name; it is cut by characters, never in
    the middle of one.
    """
    tail = "." + token + suffix
    room = _NAME_MAX - 1 - len(os.fsencode(tail))
    kept = target_name
    while kept and len(os.fsencode(kept)) > room:
        kept = kept[:-1]
    return "." + kept + tail


def temporary_prefix(target_name: str, suffix: str, reserve: int = 0) -> str:
    """The prefix for `tempfile` names beside `target_name` ending in `suffix`:
    room is left for the eight random characters `tempfile` adds, and for
    `reserve` more bytes that another writer adds to the name."""
    random_part = "X" * (8 + reserve)
    return temporary_name(target_name, random_part, suffix)[: -len(random_part) - len(suffix)]


class _AtomicOutput:
    """Writes through a hidden temporary file beside the target.

    The target is replaced in one rename only when the block ends normally
    and uncancelled, so a reader sees the old or the new file, never a mix.
    Where the platform allows it the temporary file has no name until the
    commit (so a killed process leaves nothing behind); the stream's name is
    then a /proc path that writers may open by name like any other.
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
        import tempfile
        parent = self._path.parent
        parent.mkdir(parents=True, exist_ok=True)
        if self._open_anonymous(parent):
            stream = self._stream
            assert stream is not None
            return stream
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
        return stream

    def _open_anonymous(self, parent: Path) -> bool:
        """Open an unnamed file in `parent`; False where the platform has none."""
        flag = _O_TMPFILE
        if flag is None or not os.path.isdir(_PROC_FD):
            return False
        try:
            descriptor = os.open(parent, flag | os.O_RDWR | os.O_CLOEXEC, 0o600)
        except OSError as error:
            if error.errno in (errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL, errno.ENOENT):
                return False
            raise
        name = _PROC_FD + str(descriptor)
        try:
            self._stream = open(name, self._mode, encoding=self._encoding, newline=self._newline)
        except BaseException:
            os.close(descriptor)
            raise
        self._anonymous = descriptor
        self._temporary_path = name
        return True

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
        if self._anonymous >= 0:
            temporary = self._name_anonymous(temporary)
        os.replace(temporary, self._path)
        # From here the file is the target and must never be removed.
        self._temporary_path = ""
        _fsync_directory(self._path.parent)

    def _name_anonymous(self, proc_path: str) -> str:
        """Give the unnamed file a hidden name beside the target, for the rename."""
        import secrets
        parent = self._path.parent
        # With a directory descriptor os.link calls linkat and can follow the
        # /proc link to the file; plain link() would link the symlink itself.
        directory = os.open(parent, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        try:
            for _ in range(_NAME_ATTEMPTS):
                name = temporary_name(self._path.name, secrets.token_hex(8))
                try:
                    os.link(proc_path, name, dst_dir_fd=directory, follow_symlinks=True)
                except FileExistsError:
                    continue
                # The named file is now what must go if the rename fails.
                self._release_anonymous()
                self._temporary_path = str(parent / name)
                return self._temporary_path
        finally:
            os.close(directory)
        raise FileExistsError(f"could not allocate a temporary output beside {self._path}")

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


class _FileModeSetter(Protocol):
    def __call__(self, descriptor: int, mode: int, /) -> None: ...


_FILE_MODE_SETTER: _FileModeSetter | None = getattr(os, "fchmod", None)
_NAME_ATTEMPTS = 128
# Private directories beside the target hold one temporary file each.
_PRIVATE_DIRECTORY_PREFIX = "varno-"


def _remove(path: Path) -> None:
    with contextlib.suppress(FileNotFoundError):
        path.unlink()


def _preserved_mode(path: Path) -> int | None:
    if os.name == "nt":
        return None
    try:
        return stat.S_IMODE(os.stat(path).st_mode)
    except FileNotFoundError:
        return None


def _create_temporary_path(path: Path, directory: Path) -> Path:
    """A new, empty, closed file in `directory` carrying the target's permission bits."""
    import secrets
    mode = _preserved_mode(path)
    flags = os.O_CREAT | os.O_EXCL | os.O_RDWR
    for _ in range(_NAME_ATTEMPTS):
        candidate = directory / temporary_name(path.name, secrets.token_hex(8))
        try:
            descriptor = os.open(candidate, flags, 0o666)
        except FileExistsError:
            continue
        try:
            if mode is not None:
                setter = _FILE_MODE_SETTER
                if setter is None:
                    raise OSError("descriptor mode preservation is unavailable on this platform")
                setter(descriptor, mode)
        except BaseException:
            os.close(descriptor)
            _remove(candidate)
            raise
        os.close(descriptor)
        return candidate
    raise FileExistsError(f"could not allocate a temporary output beside {path}")


def _fsync_file(path: Path) -> None:
    with open(path, "r+b") as stream:
        os.fsync(stream.fileno())


class _AtomicOutputFile:
    """Yields the name of the temporary file, then commits or discards it."""

    _path: Path
    _cancellation: Any
    _directory: Path | None
    _temporary: Path | None

    def __init__(self, path: Path, cancellation: Any) -> None:
        if not isinstance(path, Path):
            raise TypeError(f"path must be pathlib.Path, not {type(path).__name__}")
        self._path = path
        self._cancellation = cancellation
        self._directory = None
        self._temporary = None

    def __enter__(self) -> Path:
        import tempfile
        parent = self._path.parent
        parent.mkdir(parents=True, exist_ok=True)
        directory = Path(tempfile.mkdtemp(prefix=_PRIVATE_DIRECTORY_PREFIX, dir=parent))
        self._directory = directory
        try:
            temporary = _create_temporary_path(self._path, directory)
        except BaseException:
            self._discard()
            raise
        self._temporary = temporary
        return temporary

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        try:
            if exc_type is None:
                self._commit()
        finally:
            self._discard()

    def _commit(self) -> None:
        temporary = self._temporary
        assert temporary is not None
        raise_if_cancelled(self._cancellation)
        _fsync_file(temporary)
        raise_if_cancelled(self._cancellation)
        os.replace(temporary, self._path)
        # From here the file is the target and must never be removed.
        self._temporary = None
        self._discard()
        _fsync_directory(self._path.parent)

    def _discard(self) -> None:
        import shutil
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


def atomic_output_file(path: Path, *, cancellation: Any = None) -> _AtomicOutputFile:
    """A context manager that yields the name of a new empty file for a
    writer that opens its output by name, and commits it onto ``path``."""
    return _AtomicOutputFile(path, cancellation)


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
    import asyncio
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
