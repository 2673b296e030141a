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

A door that looks at its input several times before its reader takes it
(the regular-file check, format detection, the root check, the header read)
holds it for the call (`input_held`): the first look opens the file, checks
it and reads a small one whole, and every later look of the call at the
same path reads those bytes (`open_held_input`) rather than opening it
again. A file larger than that is opened by each look as before; so is
every path while `HOLD_SMALL_INPUTS` is off.
"""

from __future__ import annotations

import contextlib
import errno
import io
import os
import stat
from collections.abc import Iterator
from contextvars import ContextVar
from os import PathLike
from typing import IO, TYPE_CHECKING, Any, Literal, overload

if TYPE_CHECKING:
    import zipfile
    from pathlib import Path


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
    held = _held_for(path)
    if held is not None:
        held.check(path)
        return
    os.close(_open_checked(os.fspath(path), os.O_RDONLY | os.O_CLOEXEC))


# Tests turn holding off to hold every look to its own opening.
HOLD_SMALL_INPUTS = True
# A file of at most this many bytes is read whole by the first look of a door.
_HELD_BYTES = 1 << 16


class _HeldInput:
    """The input of one door call: its path, and once checked, its bytes
    when the file is small."""

    raw: str
    key: str
    checked: bool
    data: bytes | None

    def __init__(self, raw: str) -> None:
        self.raw = raw
        self.key = path_text(raw)
        self.checked = False
        self.data = None

    def check(self, path: _InputPath) -> None:
        """The check of `require_readable_file`, made once: the file opened
        under the name the look gives (its errors name that), and a small
        one read whole."""
        if self.checked:
            return
        with open(os.fspath(path), "rb", opener=_open_checked) as stream:
            self.checked = True
            try:
                data = stream.read(_HELD_BYTES + 1)
            except OSError:
                # The looks read it themselves, and meet the error there.
                return
        if len(data) <= _HELD_BYTES:
            self.data = data


_HELD: ContextVar[_HeldInput | None] = ContextVar("varno_held_input", default=None)


def _held_for(path: _InputPath) -> _HeldInput | None:
    held = _HELD.get()
    if held is None:
        return None
    name = os.fspath(path)
    if not isinstance(name, str):
        return None
    if name == held.raw or name == held.key or path_text(name) == held.key:
        return held
    return None


@contextlib.contextmanager
def input_held(path: object) -> Iterator[None]:
    """Within the block, the looks at `path` share one opening (see the
    module); a block inside one for the same path shares its holding."""
    if not HOLD_SMALL_INPUTS or not isinstance(path, (str, PathLike)):
        yield
        return
    name = os.fspath(path)
    if not isinstance(name, str) or _held_for(name) is not None:
        yield
        return
    token = _HELD.set(_HeldInput(name))
    try:
        yield
    finally:
        _HELD.reset(token)


def open_held_input(path: _InputPath) -> IO[bytes]:
    """`path` opened as `open_input(path, "rb")` opens it, or the bytes the
    door holds for it, with the same `name`."""
    held = _held_for(path)
    if held is not None:
        held.check(path)
        if held.data is not None:
            stream: Any = io.BytesIO(held.data)
            stream.name = os.fspath(path)
            return stream  # type: ignore[no-any-return]
    return open_input(path, "rb")


def require_regular_file(path: _InputPath) -> None:
    """The early check of a door, before its other arguments are checked:
    refuse at once what exists and is not a regular file. A path that cannot
    be opened at all is left to the reader, whose own open gives the
    system's error with the path."""
    try:
        require_readable_file(path)
    except (FileNotFoundError, PermissionError, NotADirectoryError):
        return


def path_text(value: str | PathLike[str]) -> str:
    """`value` as a POSIX path object prints it (repeated and trailing
    slashes and "." parts dropped, "" as "."), made without loading pathlib,
    which costs a fresh process more than reading a small file does. A path
    that names bytes is refused as pathlib refuses it."""
    # Typed loosely so that a path naming bytes reaches the check below.
    given: Any = value
    name: object = os.fspath(given)
    if not isinstance(name, str):
        raise TypeError(
            "argument should be a str or an os.PathLike object where __fspath__ returns a str, "
            f"not {type(name).__name__!r}"
        )
    root = ""
    if name.startswith("/"):
        # POSIX keeps exactly two leading slashes; one, or three and more, are one root.
        root = "//" if name.startswith("//") and not name.startswith("///") else "/"
    parts = [part for part in name.split("/") if part and part != "."]
    return (root + "/".join(parts)) or "."


def input_path(value: str | PathLike[str]) -> Path:
    """`value` as a path to read, checked as `require_regular_file` checks it
    (its reader opens it with `open_input`)."""
    from pathlib import Path

    path = Path(value)
    require_regular_file(path)
    return path
