"""Renames that Python's `os` module does not offer, and the two steps a
write's undo takes with them, so that a file another write puts at a target
meanwhile is never lost.

`exchange` swaps two names in one step and `rename_no_replace` renames only
onto a free name (Linux's renameat2(2), reached through the C library);
each answers False where the platform or the file system has no such
rename, and the caller then takes the plain road.

`put_back` puts a backup at a target in place of the file a write put
there: the two are exchanged, and the file that stood at the target is
looked at only then, so that a file a later write renamed onto the target
between a check and the rename is never replaced. A later file found so is
exchanged back at once. `remove_written` removes the file a write put at a
target the same way: moved aside first, looked at, then removed or put back.
"""

from __future__ import annotations

import contextlib
import errno
import os
import stat
from collections.abc import Callable
from typing import Any, Final

__all__ = ["exchange", "put_back", "remove_written", "rename_no_replace"]

_RENAME_NOREPLACE: Final = 1
_RENAME_EXCHANGE: Final = 2
_AT_FDCWD: Final = -100
# Errors that mean "no such rename here" (an old kernel, a file system
# without it): the caller takes the plain road.
_UNSUPPORTED: Final = frozenset({errno.ENOSYS, errno.EINVAL, errno.EOPNOTSUPP, errno.ENOTSUP})

# The C library's renameat2, once looked up; False where there is none.
_FUNCTION: list[Any] = []


def _renameat2() -> Any:
    if not _FUNCTION:
        _FUNCTION.append(_look_up())
    return _FUNCTION[0]


def _look_up() -> Any:
    if not os.uname().sysname == "Linux":
        return False
    try:
        import ctypes

        library = ctypes.CDLL(None, use_errno=True)
        function = library.renameat2
    except (OSError, AttributeError, ImportError):
        return False
    function.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_uint]
    function.restype = ctypes.c_int
    return function


def _rename(source: str, destination: str, flags: int) -> bool:
    function = _renameat2()
    if function is False:
        return False
    import ctypes

    result: object = function(_AT_FDCWD, os.fsencode(source), _AT_FDCWD, os.fsencode(destination), flags)
    if result == 0:
        return True
    code = ctypes.get_errno()
    if code in _UNSUPPORTED:
        return False
    raise OSError(code, os.strerror(code), source, None, destination)


def exchange(first: str, second: str) -> bool:
    """Swap the files at two names in one step; False where it cannot be done here."""
    return _rename(first, second, _RENAME_EXCHANGE)


def rename_no_replace(source: str, destination: str) -> bool:
    """Rename `source` to `destination` unless something is there
    (`FileExistsError`); False where it cannot be done here."""
    return _rename(source, destination, _RENAME_NOREPLACE)


Check = Callable[[os.stat_result], bool]


def _status(path: str) -> os.stat_result | None:
    try:
        return os.lstat(path)
    except FileNotFoundError:
        return None


def put_back(backup: str, target: str, written: Check, kept: Check) -> bool:
    """Put the file at `backup` at `target` while `target` holds the file
    a write put there (`written`); True when it was put back. When it was
    not, the name `backup` is removed while it holds the kept file (`kept`),
    and left as it is otherwise."""
    try:
        swapped = exchange(backup, target)
    except FileNotFoundError:
        swapped = False
        if _status(target) is None:
            _remove_if(backup, kept)
            return False
        raise
    if not swapped:
        # The plain road: look, then rename.
        status = _status(target)
        if status is not None and stat.S_ISREG(status.st_mode) and written(status):
            os.replace(backup, target)
            return True
        _remove_if(backup, kept)
        return False
    displaced = _status(backup)
    if displaced is not None and stat.S_ISREG(displaced.st_mode) and written(displaced):
        _remove(backup)
        return True
    # A later write's file stood at the target: it goes back there.
    exchange(backup, target)
    _remove_if(backup, kept)
    return False


def remove_written(target: str, aside: str, written: Check) -> None:
    """Remove the file (or directory) at `target` while it is the one a
    write put there, moving it to the free name `aside` first and looking
    at it there; a later file is put back."""
    try:
        moved = rename_no_replace(target, aside)
    except FileNotFoundError:
        return
    if not moved:
        status = _status(target)
        if status is not None and written(status):
            _remove_any(target, status)
        return
    status = _status(aside)
    if status is None:
        return
    if written(status):
        _remove_any(aside, status)
        return
    try:
        if rename_no_replace(aside, target):
            return
    except FileExistsError:
        # A still later file took the target meanwhile: this one it would
        # have replaced anyway.
        _remove_any(aside, status)
        return
    os.rename(aside, target)


def _remove_if(path: str, check: Check) -> None:
    status = _status(path)
    if status is not None and stat.S_ISREG(status.st_mode) and check(status):
        _remove(path)


def _remove_any(path: str, status: os.stat_result) -> None:
    if stat.S_ISDIR(status.st_mode):
        import shutil

        shutil.rmtree(path)
        return
    _remove(path)


def _remove(path: str) -> None:
    with contextlib.suppress(FileNotFoundError):
        os.unlink(path)
