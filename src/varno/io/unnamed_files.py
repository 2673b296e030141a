"""Files that have no name until they are committed, and the modes outputs get.

A file opened with O_TMPFILE lives on a directory's file system but in no
directory: a process killed while writing it leaves nothing behind, and no
other user can open it. `proc_path` names it for code that opens its files
by name (the native writers, the XLSX library), and `link_beside` gives it
a hidden name beside its target just before the rename that commits it.
Where the platform or the file system has no such files, `open_unnamed`
answers None and the caller makes a named file instead. `SpoolFiles` hands
out such files for spools that are written and read back by name.

Modes: a new output gets 0666 less the umask, as open(2) gives it (or as a
directory's default ACL says); an output that replaces a file carries that
file's permission bits (`target_mode`, `carry_mode`).
"""

from __future__ import annotations

import contextlib
import errno
import os
import stat
from pathlib import Path
from typing import TYPE_CHECKING, Protocol
from collections.abc import Callable

if TYPE_CHECKING:
    import tempfile

# Unnamed temporary files need both the flag and /proc to give them a name.
_O_TMPFILE: int | None = getattr(os, "O_TMPFILE", None)
_PROC_FD = "/proc/self/fd/"
_PROC_STATUS = "/proc/self/status"
# Errors that mean "this file system (or kernel) has no unnamed files".
_NO_UNNAMED_FILES = (errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL, errno.ENOENT)
_LINK_ATTEMPTS = 128
# Hidden names tried for a named temporary file.
_NAME_ATTEMPTS = 128
# Longest file name most file systems take, in bytes.
_NAME_MAX = 255


class _FileModeSetter(Protocol):
    def __call__(self, descriptor: int, mode: int, /) -> None: ...


_FILE_MODE_SETTER: _FileModeSetter | None = getattr(os, "fchmod", None)


# Whether /proc names this process's descriptors, once looked at.
_proc_fd_present: bool | None = None


def _has_proc_fd() -> bool:
    global _proc_fd_present
    present = _proc_fd_present
    if present is None:
        present = _proc_fd_present = os.path.isdir(_PROC_FD)
    return present


def open_unnamed(directory: Path) -> int | None:
    """A read-write descriptor of a new unnamed file in `directory`, mode
    0666 less the umask; None where unnamed files are not available, or
    where `directory` does not exist (the caller may make it and ask again)."""
    flag = _O_TMPFILE
    if flag is None or not _has_proc_fd():
        return None
    try:
        return os.open(directory, flag | os.O_RDWR | os.O_CLOEXEC, 0o666)
    except OSError as error:
        if error.errno in _NO_UNNAMED_FILES:
            return None
        raise


def proc_path(descriptor: int) -> str:
    """The name under which this process can open the file again."""
    return _PROC_FD + str(descriptor)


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


# Random bytes of each hidden name: every name gets a fresh draw, so that
# one name seen in a shared directory tells nothing of the next.
_TOKEN_BYTES = 8


def name_token() -> str:
    """A fresh random part for a hidden name beside a target; a name taken
    already is tried again under another draw by its caller."""
    return os.urandom(_TOKEN_BYTES).hex()


def link_beside(
    descriptor: int, target: Path, directory: int, note: Callable[[str], None] | None = None
) -> Path:
    """Give the unnamed file a hidden name in the target's directory, open
    as `directory`, and return it; `note` is told each name before it is
    made (a write's log).

    With a directory descriptor `os.link` calls linkat and follows the /proc
    link to the file itself (plain link() would link the symbolic link).
    """
    source = proc_path(descriptor)
    for _ in range(_LINK_ATTEMPTS):
        name = temporary_name(target.name, name_token())
        # The path is made first: once the link exists nothing may run that
        # could raise (a signal handler too) before the caller holds it.
        path = target.parent / name
        if note is not None:
            note(name)
        try:
            os.link(source, name, dst_dir_fd=directory, follow_symlinks=True)
        except FileExistsError:
            continue
        return path
    raise FileExistsError(f"could not allocate a temporary output beside {target}")


def open_unnamed_beside(target: Path) -> int | None:
    """An unnamed file in the target's directory, which is made first when
    it is missing; None where unnamed files are not available."""
    parent = target.parent
    try:
        descriptor = open_unnamed(parent)
    except NotADirectoryError:
        descriptor = None
    if descriptor is None and not parent.is_dir():
        # Makes the directory, or raises what stands in its way.
        parent.mkdir(parents=True, exist_ok=True)
        descriptor = open_unnamed(parent)
    return descriptor


def new_named_file(target: Path, directory: Path) -> tuple[int, Path]:
    """A new, empty file in `directory` with a hidden name after `target`,
    mode 0666 less the umask: its descriptor and its path."""
    flags = os.O_CREAT | os.O_EXCL | os.O_RDWR | os.O_CLOEXEC
    for _ in range(_NAME_ATTEMPTS):
        candidate = directory / temporary_name(target.name, name_token())
        try:
            return os.open(candidate, flags, 0o666), candidate
        except FileExistsError:
            continue
    raise FileExistsError(f"could not allocate a temporary output beside {target}")


def open_beside(target: Path) -> tuple[int, Path | None]:
    """A read-write descriptor of the new file that will replace `target`,
    carrying the mode the output will have, and its hidden name: None for
    an unnamed file, which the platform gives where it can, else a hidden
    name beside the target. The target's directory is made when missing."""
    replaced = target_mode(target)
    descriptor = open_unnamed_beside(target)
    named: Path | None = None
    if descriptor is None:
        parent = target.parent
        parent.mkdir(parents=True, exist_ok=True)
        descriptor, named = new_named_file(target, parent)
    try:
        # A new file is 0666 less the umask; one that replaces a file keeps
        # that file's bits.
        carry_mode(descriptor, replaced)
    except BaseException:
        with contextlib.suppress(OSError):
            os.close(descriptor)
        if named is not None:
            with contextlib.suppress(FileNotFoundError):
                os.unlink(named)
        raise
    return descriptor, named


def target_mode(path: Path) -> int | None:
    """The permission bits of the file `path` replaces (symlinks followed);
    None when there is none, or on Windows, where modes are not carried."""
    if os.name == "nt":
        return None
    try:
        return stat.S_IMODE(os.stat(path).st_mode)
    except FileNotFoundError:
        return None


def new_file_mode() -> int:
    """The mode open(2) gives a new file made with 0666: 0666 less the umask.

    The umask is read from /proc, which leaves it alone; only where /proc
    does not show it is it set and put back, which another thread creating
    a file at that moment could notice.
    """
    try:
        with open(_PROC_STATUS, "rb") as status:
            for line in status:
                if line.startswith(b"Umask:"):
                    return 0o666 & ~int(line[6:].strip(), 8)
    except OSError:
        pass
    mask = os.umask(0o077)
    os.umask(mask)
    return 0o666 & ~mask


def carry_mode(descriptor: int, mode: int | None) -> None:
    """Give the open file the mode of the file it will replace, if any."""
    if mode is None:
        return
    setter = _FILE_MODE_SETTER
    if setter is None:
        raise OSError("descriptor mode preservation is unavailable on this platform")
    setter(descriptor, mode)


class SpoolFiles:
    """Temporary files that one process writes and reads back by name.

    Each is an unnamed file in the temporary directory, named by its /proc
    path while its descriptor is held, so that a process killed at any
    moment leaves nothing behind. Where the platform has no unnamed files
    they lie in a private temporary directory. `close` frees them all."""

    _prefix: str
    _descriptors: list[int]
    _directory: tempfile.TemporaryDirectory[str] | None

    def __init__(self, prefix: str) -> None:
        self._prefix = prefix
        self._descriptors = []
        self._directory = None

    def new(self, name: str) -> Path:
        """The path of a new empty spool file; `name` is used where it must have one."""
        import tempfile

        if self._directory is None:
            descriptor = open_unnamed(Path(tempfile.gettempdir()))
            if descriptor is not None:
                self._descriptors.append(descriptor)
                return Path(proc_path(descriptor))
            self._directory = tempfile.TemporaryDirectory(prefix=self._prefix)
        path = Path(self._directory.name) / name
        path.touch(0o600, exist_ok=False)
        return path

    def close(self) -> None:
        """Free every spool file; repeatable."""
        descriptors = self._descriptors
        self._descriptors = []
        directory = self._directory
        self._directory = None
        try:
            for descriptor in descriptors:
                os.close(descriptor)
        finally:
            if directory is not None:
                directory.cleanup()
