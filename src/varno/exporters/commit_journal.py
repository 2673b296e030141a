"""Undo of the files that a cancelled asynchronous export replaced.

The cancellable runner reports a cancellation once its worker has stopped,
also when the worker had already committed its output before it could see
the event. An exporter notes each target in a journal before it replaces
it (keeping a hard link to the previous file, or a copy where links are not
possible), so that a cancelled export can put every target back as it was:
the caller who is told "cancelled" then finds nothing changed. Backups are
hidden files beside their targets and are removed whatever the outcome.
"""

from __future__ import annotations

import asyncio
import contextlib
import os
import shutil
import tempfile
import threading
from collections.abc import Callable
from pathlib import Path

from varno.io.atomic import run_cancellable_export

__all__ = ["CommitJournal", "run_journaled_export"]


class CommitJournal:
    """The targets of one export: each with its backup, or none when it did not exist."""

    _entries: list[tuple[Path, str | None, bool]]

    def __init__(self) -> None:
        self._entries = []

    def keep(self, path: Path) -> int:
        """Remember `path` before it is replaced; returns the entry to mark committed."""
        backup: str | None = None
        if path.is_file():
            backup = _backup_name(path)
            try:
                os.link(path, backup)
            except OSError:
                shutil.copy2(path, backup)
        self._entries.append((path, backup, False))
        return len(self._entries) - 1

    def committed(self, entry: int) -> None:
        path, backup, _ = self._entries[entry]
        self._entries[entry] = (path, backup, True)

    def undo(self) -> None:
        """Put every committed target back as it was, the latest first."""
        for path, backup, done in reversed(self._entries):
            if not done:
                continue
            if backup is not None:
                os.replace(backup, path)
            else:
                with contextlib.suppress(FileNotFoundError):
                    path.unlink()
        self.discard()

    def discard(self) -> None:
        """Remove the backups that are still there."""
        for _, backup, _ in self._entries:
            if backup is not None:
                with contextlib.suppress(FileNotFoundError):
                    os.unlink(backup)
        self._entries = []


def _backup_name(path: Path) -> str:
    """A fresh hidden name beside `path`; the placeholder file is removed so a link can take it."""
    descriptor, name = tempfile.mkstemp(dir=path.parent, prefix="." + path.name + ".", suffix=".bak")
    os.close(descriptor)
    os.unlink(name)
    return name


class _JournaledBody:
    def __init__(self, body: Callable[[threading.Event, CommitJournal], None], journal: CommitJournal) -> None:
        self._body = body
        self._journal = journal

    def __call__(self, cancellation: threading.Event) -> None:
        self._body(cancellation, self._journal)


async def run_journaled_export(body: Callable[[threading.Event, CommitJournal], None]) -> None:
    """Run `body` through the cancellable runner; when the export ends
    cancelled, undo whatever it had committed before it stopped."""
    journal = CommitJournal()
    try:
        await run_cancellable_export(_JournaledBody(body, journal), undoes_commits=True)
    except asyncio.CancelledError:
        journal.undo()
        raise
    finally:
        journal.discard()
