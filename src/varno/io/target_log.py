"""The on-disk log of a write of several files, so that a process killed
between two targets leaves nothing that the next write cannot mend.

A journaled write (`varno.io.target_journal`) gives every directory it puts
targets into one hidden log, ".varno-targets." + a random part + ".journal",
which its process holds under an exclusive lock for as long as the write
runs. Before a target changes, the log notes the target's name, the name of
the backup of its previous file (none when there was no file) and the
identity of the file about to take its place; the end of a write that keeps
its files notes "commit" before the backups go. The log is removed last.

The next journaled write into the directory takes every log whose lock is
free, since its writer is gone, and ends that write as it would have ended:
a committed write loses its backups; any other write gets back every target
whose new file is still in place (a later write's file is left alone), and
then loses its backups. Only then does the new write change anything.
"""

from __future__ import annotations

import contextlib
import fcntl
import os
import stat

# json is loaded by the first log written: a read never needs it.

__all__ = ["TargetLog", "recover_directory"]

_PREFIX = ".varno-targets."
_SUFFIX = ".journal"
_COMMIT = "commit"
_TARGET = "target"
_CREATE_ATTEMPTS = 8

# The descriptors of the logs this process holds: a child made by fork
# closes its copies, so that its lock does not outlive the writer.
_OPEN_LOGS: set[int] = set()


def _close_in_child() -> None:
    for descriptor in list(_OPEN_LOGS):
        with contextlib.suppress(OSError):
            os.close(descriptor)
    _OPEN_LOGS.clear()


os.register_at_fork(after_in_child=_close_in_child)


class TargetLog:
    """The log of one journaled write in one directory, held locked."""

    _directory: str
    _path: str
    _descriptor: int

    def __init__(self, directory: str, path: str, descriptor: int) -> None:
        self._directory = directory
        self._path = path
        self._descriptor = descriptor

    @classmethod
    def start(cls, directory: str) -> TargetLog:
        """Mend what writes killed in `directory` left, then open a log there."""
        recover_directory(directory)
        import tempfile

        for _ in range(_CREATE_ATTEMPTS):
            descriptor, path = tempfile.mkstemp(dir=directory, prefix=_PREFIX, suffix=_SUFFIX)
            try:
                fcntl.flock(descriptor, fcntl.LOCK_EX)
                # A recovery that found the new file before it was locked
                # took it for a dead writer's and removed it.
                alive = os.fstat(descriptor).st_nlink > 0
            except BaseException:
                os.close(descriptor)
                raise
            if alive:
                _OPEN_LOGS.add(descriptor)
                return cls(directory, path, descriptor)
            os.close(descriptor)
        raise FileExistsError(f"could not open a write log in {directory}")

    def note(self, name: str, backup: str | None, replacement: str | os.PathLike[str]) -> None:
        """Note that the target `name` is about to become `replacement`,
        its previous file kept as `backup` (a name in the same directory)."""
        status = os.lstat(replacement)
        folder, hidden = os.path.split(os.fspath(replacement))
        # The replacement's own hidden name, when it has one here, goes if
        # the write is killed before the rename.
        temporary = hidden if os.path.samefile(folder or ".", self._directory) else None
        self._append([_TARGET, name, backup, temporary, *_identity(status)])

    def commit(self) -> None:
        """Note that the write keeps what it wrote."""
        self._append([_COMMIT])

    def close(self) -> None:
        """Remove the log: the write has ended, one way or the other."""
        try:
            with contextlib.suppress(FileNotFoundError):
                os.unlink(self._path)
        finally:
            _OPEN_LOGS.discard(self._descriptor)
            os.close(self._descriptor)

    def _append(self, record: list[object]) -> None:
        import json

        line = (json.dumps(record, ensure_ascii=False) + "\n").encode("utf-8", "surrogateescape")
        written = 0
        while written < len(line):
            written += os.write(self._descriptor, line[written:])
        # The targets are synced as they change: the note of a change must
        # not be the part that a crash loses.
        os.fdatasync(self._descriptor)


def recover_directory(directory: str) -> None:
    """End every write in `directory` whose process is gone, as described above."""
    try:
        names = [entry.name for entry in os.scandir(directory) if _is_log_name(entry.name)]
    except FileNotFoundError:
        return
    for name in names:
        _recover(directory, os.path.join(directory, name))


def _is_log_name(name: str) -> bool:
    return name.startswith(_PREFIX) and name.endswith(_SUFFIX)


def _recover(directory: str, path: str) -> None:
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
    except FileNotFoundError:
        return
    try:
        try:
            fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return  # its writer is still at work
        if os.fstat(descriptor).st_nlink == 0:
            return  # ended and removed since the directory was read
        records = _read_records(descriptor)
        try:
            _end_write(directory, records)
        except OSError as failure:
            failure.add_note(f"while ending the interrupted write logged in {path}")
            raise
        with contextlib.suppress(FileNotFoundError):
            os.unlink(path)
    finally:
        os.close(descriptor)


def _read_records(descriptor: int) -> list[list[object]]:
    import json

    chunks: list[bytes] = []
    while True:
        chunk = os.read(descriptor, 65536)
        if not chunk:
            break
        chunks.append(chunk)
    records: list[list[object]] = []
    for line in b"".join(chunks).split(b"\n"):
        try:
            record: object = json.loads(line.decode("utf-8", "surrogateescape"))
        except ValueError:
            continue  # the last line of a writer killed while noting it
        if isinstance(record, list) and record:
            records.append(record)
    return records


def _identity(status: os.stat_result) -> list[int]:
    """What tells the replacement from a later file at the target: a reused
    inode number alone would not."""
    return [status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns]


def _end_write(directory: str, records: list[list[object]]) -> None:
    committed = any(record[0] == _COMMIT for record in records)
    for record in reversed(records):
        if record[0] != _TARGET or len(record) != 8:
            continue
        name, backup, temporary, identity = record[1], record[2], record[3], record[4:]
        if not isinstance(name, str) or not _plain_name(name) or not all(isinstance(part, int) for part in identity):
            continue
        if not _optional_name(backup) or not _optional_name(temporary):
            continue
        target = os.path.join(directory, name)
        kept = None if backup is None else os.path.join(directory, str(backup))
        if temporary is not None and _is_file(os.path.join(directory, str(temporary)), identity):
            # Killed before the rename: the finished file goes, the target stays.
            os.unlink(os.path.join(directory, str(temporary)))
        elif not committed and _is_file(target, identity):
            if kept is not None:
                os.replace(kept, target)
                continue
            _remove_target(target)
        if kept is not None:
            with contextlib.suppress(FileNotFoundError):
                os.unlink(kept)


def _plain_name(name: str) -> bool:
    """A name of the log's own directory (a log is never trusted to reach elsewhere)."""
    return bool(name) and name not in (".", "..") and "/" not in name and "\0" not in name


def _optional_name(value: object) -> bool:
    return value is None or (isinstance(value, str) and _plain_name(value))


def _is_file(path: str, identity: list[object]) -> bool:
    try:
        status = os.lstat(path)
    except FileNotFoundError:
        return False
    return _identity(status) == identity


def _remove_target(target: str) -> None:
    # The write made this target: it goes again (a directory too, which a
    # write of several files may have renamed into place whole).
    status = os.lstat(target)
    if stat.S_ISDIR(status.st_mode):
        import shutil

        shutil.rmtree(target)
        return
    with contextlib.suppress(FileNotFoundError):
        os.unlink(target)
