"""The one check every reader makes before it opens its input.

Opening a FIFO for reading waits for a writer, and a device or socket is no
document either: anything that exists and is not a regular file is refused
by its metadata alone, before it is opened. A missing path is left to the
reader, whose own `FileNotFoundError` names it.
"""

from __future__ import annotations

import errno
import os
import stat


def require_regular_file(path: str) -> None:
    """Raise unless `path` is missing or a regular file (symlinks followed)."""
    try:
        mode = os.stat(path).st_mode
    except (FileNotFoundError, NotADirectoryError):
        return
    if stat.S_ISREG(mode):
        return
    if stat.S_ISDIR(mode):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
    raise OSError(errno.EINVAL, "not a regular file", path)
