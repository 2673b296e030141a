"""Private directories for the named temporary files of one write.

Most temporary files of the package have no name (`varno.io.unnamed_files`,
`varno.io.sqlite_spool`). Where a file must have one (the Office worker is
told the package it writes by name), it lies in a directory made for that
one write beside the output: ".<output name>.varno-<random>", owner-only.
The write holds an exclusive lock on the directory while it lasts; a
process killed meanwhile loses its lock, and the next write of the same
output removes every such directory whose lock it can take. Directories of
writes still running keep their locks and stay.

A directory is made under a name no sweep looks at, locked, and only then
given its swept name, so that a sweep never takes a directory whose owner
has not locked it yet.
"""

from __future__ import annotations

import contextlib
import errno
import fcntl
import os
import secrets
import shutil
import stat
from pathlib import Path
from types import TracebackType

from varno.io.unnamed_files import temporary_name

_LIVE = "varno-"
_NEW = "varnonew-"
# Random characters of a directory's name.
_TOKEN_BYTES = 8
_ATTEMPTS = 128


def _name(stem: str, mark: str, token: str) -> str:
    return temporary_name(stem, mark + token, "")


def _live_prefix(stem: str) -> str:
    """What every live name of a private directory for `stem` begins with."""
    token = "0" * (2 * _TOKEN_BYTES)
    return _name(stem, _LIVE, token)[: -len(token)]


class PrivateDirectory:
    """One write's private directory, locked until `close` removes it."""

    path: Path
    _descriptor: int

    def __init__(self, parent: Path, stem: str) -> None:
        parent.mkdir(parents=True, exist_ok=True)
        _sweep(parent, stem)
        self._descriptor = -1
        for _ in range(_ATTEMPTS):
            token = secrets.token_hex(_TOKEN_BYTES)
            fresh = parent / _name(stem, _NEW, token)
            try:
                os.mkdir(fresh, 0o700)
            except FileExistsError:
                continue
            try:
                self._descriptor = _locked(fresh, blocking=True)
                self.path = parent / _name(stem, _LIVE, token)
                os.rename(fresh, self.path)
            except BaseException:
                if self._descriptor >= 0:
                    os.close(self._descriptor)
                shutil.rmtree(fresh, ignore_errors=True)
                raise
            return
        raise FileExistsError(f"could not make a private directory in {parent}")

    def close(self) -> None:
        descriptor = self._descriptor
        if descriptor < 0:
            return
        self._descriptor = -1
        try:
            shutil.rmtree(self.path, ignore_errors=True)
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


def private_directory(parent: Path, stem: str) -> PrivateDirectory:
    """A new private directory in `parent` for a write named after `stem`,
    once the directories that killed writes of `stem` left there are gone."""
    return PrivateDirectory(parent, stem)


def _locked(path: Path, *, blocking: bool) -> int:
    """A descriptor of the directory holding its exclusive lock; without
    `blocking`, `BlockingIOError` when another process holds it."""
    descriptor = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
    try:
        fcntl.flock(descriptor, fcntl.LOCK_EX if blocking else fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BaseException:
        os.close(descriptor)
        raise
    return descriptor


def _sweep(parent: Path, stem: str) -> None:
    """Remove the private directories of `stem` whose writes have ended."""
    prefix = _live_prefix(stem)
    try:
        names = os.listdir(parent)
    except OSError:
        return
    for name in names:
        if name.startswith(prefix):
            with contextlib.suppress(OSError):
                _remove_if_ended(parent / name)


def _remove_if_ended(path: Path) -> None:
    """Remove a private directory unless its write still holds its lock."""
    if not stat.S_ISDIR(os.lstat(path).st_mode):
        return
    try:
        descriptor = _locked(path, blocking=False)
    except OSError as error:
        if error.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
            return
        raise
    try:
        shutil.rmtree(path, ignore_errors=True)
    finally:
        os.close(descriptor)
