"""How every door opens a path a caller gave it.

Opening a FIFO for reading waits for a writer, a device such as /dev/zero
reads without end, and a socket is no document either. So an input is
opened without waiting (`O_NONBLOCK`), and the opened file itself is
checked (`fstat` of the descriptor): anything but a regular file is refused
with `OSError` EINVAL ("not a regular file") or `IsADirectoryError`, both
naming the path, and what is read is the descriptor that was checked, so a
FIFO renamed into the place of a checked file is never read. Symbolic links
are followed, so a link to a device is refused as the device. A missing or
unreadable path gives the system's own `FileNotFoundError` or
`PermissionError`, with its number and the path. The native readers open
their inputs the same way.
"""

from __future__ import annotations

import contextlib
import errno
import os
import stat
from collections.abc import Iterator
from os import PathLike
from pathlib import Path
from typing import IO, TYPE_CHECKING, Any, Literal, overload

if TYPE_CHECKING:
    import zipfile


def _refuse_unless_regular(mode: int, name: str | bytes) -> None:
    if stat.S_ISREG(mode):
        return
    if stat.S_ISDIR(mode):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), name)
    raise OSError(errno.EINVAL, "not a regular file", name)


def _open_checked(name: str | bytes, flags: int) -> int:
    """A descriptor of `name` opened with `flags` and checked; blocking again."""
    try:
        descriptor = os.open(name, flags | os.O_NONBLOCK | os.O_NOCTTY)
    except OSError as error:
        if error.errno == errno.ENXIO:
            # A socket cannot be opened at all: it is refused as what it is.
            raise OSError(errno.EINVAL, "not a regular file", name) from None
        raise
    try:
        _refuse_unless_regular(os.fstat(descriptor).st_mode, name)
        os.set_blocking(descriptor, True)
    except BaseException:
        os.close(descriptor)
        raise
    return descriptor


_InputPath = str | bytes | PathLike[str] | PathLike[bytes]


@overload
def open_input(path: _InputPath, mode: Literal["rb"] = "rb") -> IO[bytes]: ...


@overload
def open_input(
    path: _InputPath,
    mode: Literal["r"],
    *,
    encoding: str | None = None,
    errors: str | None = None,
    newline: str | None = None,
) -> IO[str]: ...


def open_input(
    path: _InputPath,
    mode: str = "rb",
    *,
    encoding: str | None = None,
    errors: str | None = None,
    newline: str | None = None,
) -> IO[Any]:
    """`path` opened for reading in `mode` ("rb" or "r"), refused unless it
    is a regular file; the stream's `name` is the path as given."""
    if mode not in ("rb", "r"):
        raise ValueError(f"an input is opened for reading, not with mode {mode!r}")
    name = os.fspath(path)
    return open(name, mode, encoding=encoding, errors=errors, newline=newline, opener=_open_checked)


class NamelessReader:
    """An input stream's `read` without its name: lxml takes a named
    stream's name for the document's URL and refuses one that is not UTF-8,
    where the bytes are all it needs."""

    _stream: IO[bytes]

    def __init__(self, stream: IO[bytes]) -> None:
        self._stream = stream

    def read(self, size: int = -1) -> bytes:
        return self._stream.read(size)


@contextlib.contextmanager
def open_input_zip(path: _InputPath) -> Iterator[zipfile.ZipFile]:
    """The ZIP archive at `path`, read from a descriptor opened as
    `open_input` opens one; both closed at the end of the block."""
    import zipfile

    with open_input(path, "rb") as stream, zipfile.ZipFile(stream, "r") as archive:
        yield archive


def require_readable_file(path: _InputPath) -> None:
    """Raise unless `path` opens for reading as a regular file (see the
    module): the system's own error for a missing or unreadable one."""
    os.close(_open_checked(os.fspath(path), os.O_RDONLY | os.O_CLOEXEC))


def require_regular_file(path: _InputPath) -> None:
    """The early check of a door, before its other arguments are checked:
    refuse at once what exists and is not a regular file. A path that cannot
    be opened at all is left to the reader, whose own open gives the
    system's error with the path."""
    try:
        require_readable_file(path)
    except (FileNotFoundError, PermissionError, NotADirectoryError):
        return


def input_path(value: str | PathLike[str]) -> Path:
    """`value` as a path to read, checked as `require_regular_file` checks it
    (its reader opens it with `open_input`)."""
    path = Path(value)
    require_regular_file(path)
    return path
