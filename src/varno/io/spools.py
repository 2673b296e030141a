"""Private directories for the named temporary files of one write.

Most temporary files of the package have no name (`varno.io.unnamed_files`,
`varno.io.sqlite_spool`). Where a file must have one (the Office worker is
told the package it writes by name), it lies in a directory made for that
one write beside the output: ".<output name>.varno-<random>", owner-only;
the packages of a per-locale export are staged the same way in
".<output directory>.office-targets-<random>". The write holds an exclusive
lock on the directory while it lasts; a process killed meanwhile loses its
lock, and the next write of the same output removes such a directory once
it has taken its lock and proved that this package made it.

The proof: the directory is a real directory (no link is followed), owned
by the effective user, of mode 0700, and holds a marker file, written when
the directory was made, whose random secret hashes to the random part of
the directory's name. A user's own folder of a look-alike name, or one that
a second user renamed into such a name, fails the proof and stays. The
directory is emptied through the descriptor its checks were made on, so a
directory swapped in under its name after the checks is never entered.

A directory is made under a name no sweep takes while it is unlocked,
locked, marked, and only then given its swept name; a sweep takes one of
the first names too once its lock is free and its marker proves it.
"""

from __future__ import annotations

import contextlib
import errno
import fcntl
import hashlib
import os
import secrets
import stat
from pathlib import Path
from types import TracebackType
from typing import Final

from varno.io.unnamed_files import temporary_name

__all__ = ["PrivateDirectory", "STAGING_MARK", "private_directory"]

_LIVE: Final = "varno-"
_NEW: Final = "varnonew-"
# The mark of the staging directory of a per-locale export.
STAGING_MARK: Final = "office-targets-"
_MODE: Final = 0o700
# Random bytes of a directory's secret, and hexadecimal digits of its hash
# that the directory's name carries.
_SECRET_BYTES: Final = 16
_NAME_DIGITS: Final = 32
_ATTEMPTS: Final = 128
# The marker inside each directory: its name never clashes with a package
# (hidden) nor with a locale's file (which never begins with a dot).
MARKER: Final = ".varno-made"
_MARKER_HEAD: Final = b"varno private directory "
_MARKER_BYTES: Final = len(_MARKER_HEAD) + 2 * _SECRET_BYTES + 1
_MARKER_MODE: Final = 0o600
_DIRECTORY_FLAGS: Final = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC
_FILE_FLAGS: Final = os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC | os.O_NONBLOCK


def _name_token(secret: bytes) -> str:
    """The random part of a directory's name: the hash of its secret."""
    return hashlib.sha256(secret).hexdigest()[:_NAME_DIGITS]


def _name(stem: str, mark: str, token: str) -> str:
    return temporary_name(stem, mark + token, "")


def _prefix(stem: str, mark: str) -> str:
    """What every name of a private directory of `stem` and `mark` begins with."""
    token = "0" * _NAME_DIGITS
    return _name(stem, mark, token)[: -len(token)]


class PrivateDirectory:
    """One write's private directory, locked until `close` removes it."""

    path: Path
    _descriptor: int

    def __init__(self, parent: Path, stem: str, mark: str = _LIVE) -> None:
        parent.mkdir(parents=True, exist_ok=True)
        _sweep(parent, stem, mark)
        self._descriptor = -1
        for _ in range(_ATTEMPTS):
            secret = secrets.token_bytes(_SECRET_BYTES)
            token = _name_token(secret)
            fresh = parent / _name(stem, _NEW + mark, token)
            try:
                os.mkdir(fresh, _MODE)
            except FileExistsError:
                continue
            try:
                self._descriptor = _locked(fresh, blocking=True)
                # The umask must not change the mode the sweep asks for.
                os.fchmod(self._descriptor, _MODE)
                _write_marker(self._descriptor, secret)
                self.path = parent / _name(stem, mark, token)
                os.rename(fresh, self.path)
            except BaseException:
                if self._descriptor >= 0:
                    with contextlib.suppress(OSError):
                        _empty(self._descriptor)
                    os.close(self._descriptor)
                    self._descriptor = -1
                with contextlib.suppress(OSError):
                    os.rmdir(fresh)
                raise
            return
        raise FileExistsError(f"could not make a private directory in {parent}")

    def unmark(self) -> None:
        """Remove the marker, for a directory about to become an output itself."""
        if self._descriptor >= 0:
            with contextlib.suppress(FileNotFoundError):
                os.unlink(MARKER, dir_fd=self._descriptor)

    def release(self) -> None:
        """Let go of the directory without removing it (it was renamed into place)."""
        descriptor = self._descriptor
        self._descriptor = -1
        if descriptor >= 0:
            os.close(descriptor)

    def close(self) -> None:
        descriptor = self._descriptor
        if descriptor < 0:
            return
        self._descriptor = -1
        try:
            _remove_checked(self.path, descriptor)
        finally:
            os.close(descriptor)

    def __enter__(self) -> PrivateDirectory:
        return self

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        self.close()


def private_directory(parent: Path, stem: str, mark: str = _LIVE) -> PrivateDirectory:
    """A new private directory in `parent` for a write named after `stem`,
    once the directories that killed writes of `stem` left there are gone."""
    return PrivateDirectory(parent, stem, mark)


def _write_marker(directory: int, secret: bytes) -> None:
    flags = os.O_CREAT | os.O_EXCL | os.O_WRONLY | os.O_NOFOLLOW | os.O_CLOEXEC
    descriptor = os.open(MARKER, flags, _MARKER_MODE, dir_fd=directory)
    try:
        os.fchmod(descriptor, _MARKER_MODE)
        data = _MARKER_HEAD + secret.hex().encode("ascii") + b"\n"
        written = 0
        while written < len(data):
            written += os.write(descriptor, data[written:])
    finally:
        os.close(descriptor)


def _locked(path: Path, *, blocking: bool) -> int:
    """A descriptor of the directory holding its exclusive lock; without
    `blocking`, `BlockingIOError` when another process holds it."""
    descriptor = os.open(path, _DIRECTORY_FLAGS)
    try:
        fcntl.flock(descriptor, fcntl.LOCK_EX if blocking else fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BaseException:
        os.close(descriptor)
        raise
    return descriptor


def _sweep(parent: Path, stem: str, mark: str) -> None:
    """Remove the private directories of `stem` whose writes have ended."""
    prefixes = (_prefix(stem, mark), _prefix(stem, _NEW + mark))
    try:
        names = os.listdir(parent)
    except OSError:
        return
    for name in names:
        for prefix in prefixes:
            token = name[len(prefix) :] if name.startswith(prefix) else ""
            if len(token) == _NAME_DIGITS:
                with contextlib.suppress(OSError):
                    _remove_if_ended(parent / name, token)
                break


def _owned_private(status: os.stat_result) -> bool:
    return (
        stat.S_ISDIR(status.st_mode)
        and status.st_uid == os.geteuid()
        and stat.S_IMODE(status.st_mode) == _MODE
    )


def _remove_if_ended(path: Path, token: str) -> None:
    """Remove a private directory this package made, unless its write still
    holds its lock."""
    seen = os.lstat(path)
    if not _owned_private(seen):
        return
    try:
        descriptor = _locked(path, blocking=False)
    except OSError as error:
        if error.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
            return
        raise
    try:
        status = os.fstat(descriptor)
        if (status.st_dev, status.st_ino) != (seen.st_dev, seen.st_ino) or not _owned_private(status):
            return
        if _marker_token(descriptor) != token:
            return
        _remove_checked(path, descriptor)
    finally:
        os.close(descriptor)


def _marker_token(directory: int) -> str:
    """The name token the directory's marker proves; "" for no proof."""
    try:
        descriptor = os.open(MARKER, _FILE_FLAGS, dir_fd=directory)
    except OSError:
        return ""
    try:
        status = os.fstat(descriptor)
        if (
            not stat.S_ISREG(status.st_mode)
            or status.st_uid != os.geteuid()
            or stat.S_IMODE(status.st_mode) != _MARKER_MODE
            or status.st_size != _MARKER_BYTES
        ):
            return ""
        data = os.read(descriptor, _MARKER_BYTES + 1)
    finally:
        os.close(descriptor)
    if len(data) != _MARKER_BYTES or not data.startswith(_MARKER_HEAD) or not data.endswith(b"\n"):
        return ""
    try:
        secret = bytes.fromhex(data[len(_MARKER_HEAD) : -1].decode("ascii"))
    except ValueError:
        return ""
    return _name_token(secret)


def _remove_checked(path: Path, descriptor: int) -> None:
    """Empty the directory open as `descriptor` through it, then remove its
    name while that name is still this directory."""
    if not _names(path, descriptor):
        # Renamed away (into place as an output, say): not this write's to remove.
        return
    with contextlib.suppress(OSError):
        _empty(descriptor)
    if _names(path, descriptor):
        with contextlib.suppress(OSError):
            os.rmdir(path)


def _names(path: Path, descriptor: int) -> bool:
    """Whether `path` still names the directory open as `descriptor`."""
    try:
        status = os.fstat(descriptor)
        seen = os.lstat(path)
    except OSError:
        return False
    return (seen.st_dev, seen.st_ino) == (status.st_dev, status.st_ino)


def _empty(directory: int) -> None:
    """Remove everything in the open directory, following no link."""
    with os.scandir(directory) as entries:
        names = [entry.name for entry in entries]
    for name in names:
        status = os.lstat(name, dir_fd=directory)
        if not stat.S_ISDIR(status.st_mode):
            with contextlib.suppress(FileNotFoundError):
                os.unlink(name, dir_fd=directory)
            continue
        inner = os.open(name, _DIRECTORY_FLAGS, dir_fd=directory)
        try:
            _empty(inner)
        finally:
            os.close(inner)
        os.rmdir(name, dir_fd=directory)
