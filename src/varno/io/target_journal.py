"""The targets one write replaced, so that a write of several files that is
cancelled or fails can put every one of them back.

Every commit of an output (`varno.io.atomic`) renames a finished file onto
its target. Inside a journaled write each such rename first keeps the
previous file under a hidden name beside the target (a hard link, or a copy
where links are not possible) and notes the target; `undo` then puts the
previous files back, latest first, and removes the targets that did not
exist before, each only while the target is the file the write put there
and without a gap in which another write's file could be lost
(`varno.io.renames`). Backups are removed whatever the outcome. A write of one file
needs no journal: its rename is already all or nothing.

The journal is kept on disk too (`varno.io.target_log`), one log per
directory, opened before the write names anything there and noted before
each hidden file is made and each target changes: a process killed between
two targets leaves a log, and the next write into that directory (journaled
or not) puts the killed write's targets back and removes its backups and
temporaries before it changes anything.

`journaled_targets()` opens such a write for the calling context (a write
already journaled by its caller joins the caller's journal, which decides);
the cancellable runner journals every asynchronous export it runs.
"""

from __future__ import annotations

import contextvars
import os
import stat
from pathlib import Path
from types import TracebackType

from varno.io.renames import put_back, remove_written
from varno.io.target_log import TargetLog, recover_directory
from varno.io.unnamed_files import link_beside, name_token, temporary_name

__all__ = ["TargetJournal", "journaled_targets", "replace_target"]


class TargetJournal:
    """The targets a write replaced, each with the backup of its previous
    file: None where there was none, "" where something other than a
    regular file stood there (which a rename onto it leaves as it was).

    From the first name it makes on disk to the entry that holds it, and in
    every loop that removes such names, this code runs nothing written in
    Python outside this package (no path objects, no tempfile, no context
    managers of the standard library): the interpreter runs a signal
    handler only there, and an exception raised by one between a name and
    its entry would leave the name behind.
    """

    # Each target with its backup, the identity of the file the write put
    # there and that of the backup (see `_made`).
    _entries: list[tuple[str, str | None, tuple[int, ...], tuple[int, ...]]]
    _logs: dict[str, TargetLog]

    def __init__(self) -> None:
        self._entries = []
        self._logs = {}

    def replace(self, temporary: str | Path, target: Path) -> None:
        """Rename `temporary` onto `target`, keeping what was there."""
        directory = os.fspath(target.parent)
        name = target.name
        target_path = os.fspath(target)
        replacement = os.fspath(temporary)
        log = self._log(directory)
        backup, made, kept = _keep(target_path, directory, name, replacement, log)
        try:
            os.replace(replacement, target_path)
        except BaseException:
            if backup:
                _remove_file(backup)
            raise
        self._entries.append((target_path, backup, made, kept))

    def name_unnamed(self, descriptor: int, target: Path, directory: int) -> Path:
        """Give the unnamed file a hidden name beside `target` (whose
        directory is open as `directory`), each name noted before it is made."""
        log = self._log(os.fspath(target.parent))
        status = os.fstat(descriptor)
        return link_beside(descriptor, target, directory, lambda name: log.note_made(name, status))

    def note_named(self, temporary: str, descriptor: int) -> None:
        """Note the hidden temporary file just made at `temporary` (open as
        `descriptor`), where the platform gives no unnamed files."""
        folder, _separator, name = temporary.rpartition("/")
        log = self._log(folder or ".")
        if log.lies_here(temporary):
            log.note_made(name, os.fstat(descriptor))

    def replaced(self) -> tuple[Path, ...]:
        return tuple(Path(target) for target, _backup, _made, _kept in self._entries)

    def undo(self, error: BaseException | None = None) -> None:
        """Put every replaced target back as it was, the latest first; a
        target that cannot be put back is noted on `error` (the write's own
        failure, which the caller raises) or raised."""
        failures: list[str] = []
        left: list[tuple[str, str | None, tuple[int, ...], tuple[int, ...]]] = []
        for entry in reversed(self._entries):
            try:
                _restore(*entry)
            except OSError as failure:
                failures.append(entry[0] + " could not be put back: " + str(failure))
                left.append(entry)
        # A backup put back, or found holding another write's file, is no
        # longer the write's to remove.
        self._entries = left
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
            for _target, backup, _made, _kept in entries:
                if backup:
                    _remove_file(backup)
        finally:
            for log in logs.values():
                log.close()

    def _log(self, directory: str) -> TargetLog:
        """The log of a target's directory, started at its first target."""
        log = self._logs.get(directory)
        if log is None:
            log = TargetLog.start(directory)
            self._logs[directory] = log
        return log


# Tries at a backup name (each one random) before giving up.
_BACKUP_ATTEMPTS = 16


def _made(status: os.stat_result) -> tuple[int, ...]:
    """What tells the file a write put at a target from a later one (a reused
    inode number alone would not); a directory's own times change with what
    it holds, so it is told by its inode."""
    if stat.S_ISDIR(status.st_mode):
        return (status.st_dev, status.st_ino, stat.S_IFDIR)
    return (status.st_dev, status.st_ino, stat.S_IFMT(status.st_mode), status.st_size, status.st_mtime_ns)


def _keep(
    target: str, directory: str, name: str, replacement: str, log: TargetLog
) -> tuple[str | None, tuple[int, ...], tuple[int, ...]]:
    """A hidden copy of the regular file at `target`: None when nothing is
    there, "" when it is no regular file; the identity of the replacement,
    and that of the copy. The log notes the target (with the backup's name)
    before anything changes."""
    try:
        status = os.lstat(target)
    except FileNotFoundError:
        return None, _made(log.note(name, None, replacement)), ()
    if not stat.S_ISREG(status.st_mode):
        return "", (), ()
    for _ in range(_BACKUP_ATTEMPTS):
        backup_name = temporary_name(name, name_token(), ".bak")
        backup = directory + "/" + backup_name
        made = _made(log.note(name, backup_name, replacement, status))
        try:
            os.link(target, backup)
        except FileExistsError:
            continue
        except OSError:
            _copy(target, backup)
            # A copy is a file of its own: noted again, so that the next
            # write still knows it for the backup.
            copied = os.lstat(backup)
            log.note(name, backup_name, replacement, copied)
            return backup, made, _made(copied)
        return backup, made, _made(status)
    raise FileExistsError("could not allocate a backup name beside " + target)


def _copy(target: str, backup: str) -> None:
    """A copy where the file system makes no links."""
    import shutil

    try:
        shutil.copy2(target, backup)
    except BaseException:
        _remove_file(backup)
        raise


def _restore(target: str, backup: str | None, made: tuple[int, ...], kept: tuple[int, ...]) -> None:
    """Put the target back while it is the file the write put there: its
    backup returns, or, where the write made it, it goes again (a directory
    too, which a write of several files may have renamed into place whole).
    A file another write put there since stays."""
    if backup == "":
        return

    def written(status: os.stat_result) -> bool:
        return _made(status) == made

    if backup is not None:

        def is_kept(status: os.stat_result) -> bool:
            return _made(status) == kept

        put_back(backup, target, written, is_kept)
        return
    folder, _separator, name = target.rpartition("/")
    remove_written(target, folder + "/" + temporary_name(name, name_token()), written)


def _remove_file(path: str) -> None:
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


# The journal of the write this context runs, if any.
_CURRENT: contextvars.ContextVar[TargetJournal | None] = contextvars.ContextVar("varno_target_journal", default=None)


def replace_target(temporary: str | Path, target: Path) -> None:
    """Rename `temporary` onto `target`, in the current write's journal if it has one."""
    journal = _CURRENT.get()
    if journal is None:
        # Any write into a directory ends what killed writes left there.
        recover_directory(os.fspath(target.parent))
        os.replace(temporary, target)
    else:
        journal.replace(temporary, target)


def name_unnamed(descriptor: int, target: Path, directory: int) -> Path:
    """Give the unnamed file a hidden name beside `target`, noted first in
    the current write's log if it has one."""
    journal = _CURRENT.get()
    if journal is None:
        return link_beside(descriptor, target, directory)
    return journal.name_unnamed(descriptor, target, directory)


def open_log_beside(target: Path) -> None:
    """Open the current write's log in the directory of `target` (made
    already) before a named temporary file is made there."""
    journal = _CURRENT.get()
    if journal is not None:
        journal._log(os.fspath(target.parent))


def note_named(temporary: str, descriptor: int) -> None:
    """Note a named temporary file in the current write's log, if any."""
    journal = _CURRENT.get()
    if journal is not None:
        journal.note_named(temporary, descriptor)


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
