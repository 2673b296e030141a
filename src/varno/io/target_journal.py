"""The targets one write replaced, so that a write of several files that is
cancelled or fails can put every one of them back.

Every commit of an output (`varno.io.atomic`) renames a finished file onto
its target. Inside a journaled write each such rename first keeps the
previous file under a hidden name beside the target (a hard link, or a copy
where links are not possible) and notes the target; `undo` then puts the
previous files back, latest first, and removes the targets that did not
exist before. Backups are removed whatever the outcome. A write of one file
needs no journal: its rename is already all or nothing.

The journal is kept on disk too (`varno.io.target_log`), one log per
directory, noted before each target changes: a process killed between two
targets leaves a log, and the next journaled write into that directory puts
the killed write's targets back and removes its backups before it starts.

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

from varno.io.target_log import TargetLog

__all__ = ["TargetJournal", "journaled_targets", "replace_target"]


class TargetJournal:
    """The targets a write replaced, each with the backup of its previous
    file: None where there was none, "" where something other than a
    regular file stood there (which a rename onto it leaves as it was)."""

    _entries: list[tuple[Path, str | None]]
    _logs: dict[str, TargetLog]

    def __init__(self) -> None:
        self._entries = []
        self._logs = {}

    def replace(self, temporary: str | Path, target: Path) -> None:
        """Rename `temporary` onto `target`, keeping what was there."""
        backup = _keep(target, temporary, self._log(target))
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
        self._end()
        if not failures:
            return
        if error is None:
            raise OSError("; ".join(failures))
        for failure_note in failures:
            error.add_note(failure_note)

    def discard(self) -> None:
        """Keep what was written: remove the backups that are still there."""
        for log in self._logs.values():
            log.commit()
        self._end()

    def _end(self) -> None:
        """Remove the backups that are still there, then the logs."""
        entries = self._entries
        logs = self._logs
        self._entries = []
        self._logs = {}
        try:
            for _target, backup in entries:
                if backup:
                    _remove_file(backup)
        finally:
            for log in logs.values():
                log.close()

    def _log(self, target: Path) -> TargetLog:
        """The log of the target's directory, started at its first target."""
        directory = os.fspath(target.parent)
        log = self._logs.get(directory)
        if log is None:
            log = TargetLog.start(directory)
            self._logs[directory] = log
        return log


def _keep(target: Path, replacement: str | Path, log: TargetLog) -> str | None:
    """A hidden copy of the regular file at `target`: None when nothing is
    there, "" when it is no regular file. The log notes the target (with
    the backup's name) before anything changes."""
    try:
        status = os.lstat(target)
    except FileNotFoundError:
        log.note(target.name, None, replacement)
        return None
    if not stat.S_ISREG(status.st_mode):
        return ""
    backup = _backup_name(target)
    log.note(target.name, os.path.basename(backup), replacement)
    try:
        os.link(target, backup)
    except OSError:
        import shutil

        try:
            shutil.copy2(target, backup)
        except BaseException:
            _remove_file(backup)
            raise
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
