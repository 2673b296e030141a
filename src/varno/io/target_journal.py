"""The targets one write replaced, so that a write of several files that is
cancelled or fails can put every one of them back.

Every commit of an output (`varno.io.atomic`) renames a finished file onto
its target. Inside a journaled write each such rename first keeps the
previous file under a hidden name beside the target (a hard link, or a copy
where links are not possible) and notes the target; `undo` then puts the
previous files back, latest first, and removes the targets that did not
exist before. Backups are removed whatever the outcome. A write of one file
needs no journal: its rename is already all or nothing.

`journaled_targets()` opens such a write for the calling context (a write
already journaled by its caller joins the caller's journal, which decides);
the cancellable runner journals every asynchronous export it runs.
"""

from __future__ import annotations

import contextlib
import contextvars
import os
import stat
from pathlib import Path
from types import TracebackType

__all__ = ["TargetJournal", "journaled_targets", "replace_target"]


class TargetJournal:
    """The targets a write replaced, each with the backup of its previous
    file: None where there was none, "" where something other than a
    regular file stood there (which a rename onto it leaves as it was)."""

    _entries: list[tuple[Path, str | None]]

    def __init__(self) -> None:
        self._entries = []

    def replace(self, temporary: str | Path, target: Path) -> None:
        """Rename `temporary` onto `target`, keeping what was there."""
        backup = _keep(target)
        try:
            os.replace(temporary, target)
        except BaseException:
            if backup:
                _remove_file(backup)
            raise
        self._entries.append((target, backup))

    def replaced(self) -> tuple[Path, ...]:
        return tuple(target for target, _backup in self._entries)

    def undo(self, error: BaseException | None = None) -> None:
        """Put every replaced target back as it was, the latest first; a
        target that cannot be put back is noted on `error` (the write's own
        failure, which the caller raises) or raised."""
        failures: list[str] = []
        for target, backup in reversed(self._entries):
            try:
                _restore(target, backup)
            except OSError as failure:
                failures.append(f"{target} could not be put back: {failure}")
        self.discard()
        if not failures:
            return
        if error is None:
            raise OSError("; ".join(failures))
        for failure_note in failures:
            error.add_note(failure_note)

    def discard(self) -> None:
        """Keep what was written: remove the backups that are still there."""
        for _target, backup in self._entries:
            if backup:
                _remove_file(backup)
        self._entries = []


def _keep(target: Path) -> str | None:
    """A hidden copy of the regular file at `target`: None when nothing is
    there, "" when it is no regular file."""
    try:
        status = os.lstat(target)
    except FileNotFoundError:
        return None
    if not stat.S_ISREG(status.st_mode):
        return ""
    backup = _backup_name(target)
    try:
        os.link(target, backup)
    except OSError:
        import shutil

        shutil.copy2(target, backup)
    return backup


def _backup_name(target: Path) -> str:
    """A fresh hidden name beside `target`; the placeholder file is removed
    so that a link can take the name."""
    import tempfile

    descriptor, name = tempfile.mkstemp(dir=target.parent, prefix="." + target.name + ".", suffix=".bak")
    os.close(descriptor)
    os.unlink(name)
    return name


def _restore(target: Path, backup: str | None) -> None:
    if backup == "":
        return
    if backup is not None:
        os.replace(backup, target)
        return
    # The write made this target: it goes again (a directory too, which a
    # write of several files may have renamed into place whole).
    if target.is_dir() and not target.is_symlink():
        import shutil

        shutil.rmtree(target)
        return
    with contextlib.suppress(FileNotFoundError):
        target.unlink()


def _remove_file(path: str) -> None:
    with contextlib.suppress(FileNotFoundError):
        os.unlink(path)


# The journal of the write this context runs, if any.
_CURRENT: contextvars.ContextVar[TargetJournal | None] = contextvars.ContextVar("varno_target_journal", default=None)


def replace_target(temporary: str | Path, target: Path) -> None:
    """Rename `temporary` onto `target`, in the current write's journal if it has one."""
    journal = _CURRENT.get()
    if journal is None:
        os.replace(temporary, target)
    else:
        journal.replace(temporary, target)


def use_journal(journal: TargetJournal) -> None:
    """Journal the writes of the calling context (a worker's own context) in `journal`."""
    _CURRENT.set(journal)


class _JournaledTargets:
    """A write of several files: every target it replaced is put back when
    the block ends with an exception (a cancellation too)."""

    _journal: TargetJournal | None
    _token: contextvars.Token[TargetJournal | None] | None

    def __init__(self) -> None:
        self._journal = None
        self._token = None

    def __enter__(self) -> None:
        if _CURRENT.get() is not None:
            # The caller journals this write and decides what to keep.
            return
        journal = TargetJournal()
        self._journal = journal
        self._token = _CURRENT.set(journal)

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        journal = self._journal
        token = self._token
        if journal is None or token is None:
            return
        _CURRENT.reset(token)
        if exc_value is None:
            journal.discard()
        else:
            journal.undo(exc_value)


def journaled_targets() -> _JournaledTargets:
    """A block whose replaced targets are all put back if it fails."""
    return _JournaledTargets()
