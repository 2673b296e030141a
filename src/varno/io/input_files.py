"""The one check every door makes before it opens a path a caller gave.

Opening a FIFO for reading waits for a writer, a device such as /dev/zero
reads without end, and a socket is no document either: anything that exists
and is not a regular file is refused by its metadata alone, before it is
opened, with `OSError` EINVAL ("not a regular file") or `IsADirectoryError`,
both naming the path. Symbolic links are followed, so a link to a device is
refused as the device. A missing path is left to the reader, whose own
`FileNotFoundError` names it.
"""

from __future__ import annotations

import errno
import os
import stat
from os import PathLike
from pathlib import Path


def require_regular_file(path: str | PathLike[str]) -> None:
    """Raise unless `path` is missing or a regular file (symlinks followed)."""
    name = os.fspath(path)
    try:
        mode = os.stat(name).st_mode
    except (FileNotFoundError, NotADirectoryError):
        return
    if stat.S_ISREG(mode):
        return
    if stat.S_ISDIR(mode):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), name)
    raise OSError(errno.EINVAL, "not a regular file", name)


def input_path(value: str | PathLike[str]) -> Path:
    """`value` as a path to read, checked as `require_regular_file` checks it."""
    path = Path(value)
    require_regular_file(path)
    return path
