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

import fcntl
import os
import stat

from varno.io.unnamed_files import name_token

__all__ = ["TargetLog", "recover_directory"]

_PREFIX = ".varno-targets."
_SUFFIX = ".journal"
_CREATE_ATTEMPTS = 16
# One line per note: "T" and the target's name, the backup's name and the
# replacement's own hidden name ("-" for none; names as hexadecimal UTF-8,
# so that any name fits on a line), then the replacement's identity; or "C"
# for the commit.
_TARGET = "T"
_COMMIT = "C"
_NONE = "-"

# The descriptors of the logs this process holds: a child made by fork
# closes its copies, so that its lock does not outlive the writer.
_OPEN_LOGS: set[int] = set()


def _close_in_child() -> None:
    for descriptor in list(_OPEN_LOGS):
        try:
            os.close(descriptor)
        except OSError:
            pass
    _OPEN_LOGS.clear()


os.register_at_fork(after_in_child=_close_in_child)


class TargetLog:
    """The log of one journaled write in one directory, held locked.

    Like the journal it serves, it calls nothing written in Python outside
    this package once it has made a name on disk (see `TargetJournal`)."""

    _directory: str
    _path: str
    _descriptor: int
    _directory_identity: tuple[int, int]

    def __init__(self, directory: str, path: str, descriptor: int, directory_identity: tuple[int, int]) -> None:
        self._directory = directory
        self._path = path
        self._descriptor = descriptor
        self._directory_identity = directory_identity

    @classmethod
    def start(cls, directory: str) -> TargetLog:
        """Mend what writes killed in `directory` left, then open a log there."""
        recover_directory(directory)
        status = os.stat(directory)
        identity = (status.st_dev, status.st_ino)
        flags = os.O_CREAT | os.O_EXCL | os.O_RDWR | os.O_CLOEXEC
        for _ in range(_CREATE_ATTEMPTS):
            path = directory + "/" + _PREFIX + name_token() + _SUFFIX
            try:
                descriptor = os.open(path, flags, 0o600)
            except FileExistsError:
                continue
            try:
                fcntl.flock(descriptor, fcntl.LOCK_EX)
                # A recovery that found the new file before it was locked
                # took it for a dead writer's and removed it.
                alive = os.fstat(descriptor).st_nlink > 0
            except BaseException:
                os.close(descriptor)
                _remove(path)
                raise
            if alive:
                _OPEN_LOGS.add(descriptor)
                return cls(directory, path, descriptor, identity)
            os.close(descriptor)
        raise FileExistsError("could not open a write log in " + directory)

    def note(self, name: str, backup: str | None, replacement: str) -> None:
        """Note that the target `name` is about to become the file at
        `replacement`, its previous file kept as `backup` (a name in the
        same directory)."""
        status = os.lstat(replacement)
        folder, separator, hidden = replacement.rpartition("/")
        if not separator:
            folder = "."
        elif not folder:
            folder = "/"
        place = os.stat(folder)
        # The replacement's own name, when it lies here, goes if the write
        # is killed before the rename.
        temporary: str | None = hidden if (place.st_dev, place.st_ino) == self._directory_identity else None
        fields = [_TARGET, _hex(name), _hex(backup), _hex(temporary), *[str(part) for part in _identity(status)]]
        self._append(" ".join(fields))

    def commit(self) -> None:
        """Note that the write keeps what it wrote."""
        self._append(_COMMIT)

    def close(self) -> None:
        """Remove the log: the write has ended, one way or the other."""
        try:
            _remove(self._path)
        finally:
            _OPEN_LOGS.discard(self._descriptor)
            os.close(self._descriptor)

    def _append(self, line: str) -> None:
        data = (line + "\n").encode("ascii")
        written = 0
        while written < len(data):
            written += os.write(self._descriptor, data[written:])
        # The targets are synced as they change: the note of a change must
        # not be the part that a crash loses.
        os.fdatasync(self._descriptor)


def _hex(name: str | None) -> str:
    return _NONE if name is None else name.encode("utf-8", "surrogateescape").hex()


def _unhex(field: str) -> str | None:
    """The name a field holds; None for none or for a field that is no name."""
    if field == _NONE:
        return None
    try:
        name = bytes.fromhex(field).decode("utf-8", "surrogateescape")
    except ValueError:
        return None
    # A name of the log's own directory only: a log is never trusted to
    # reach elsewhere.
    if not name or name in (".", "..") or "/" in name or "\0" in name:
        return None
    return name


def _identity(status: os.stat_result) -> list[int]:
    """What tells the replacement from a later file at the target: a reused
    inode number alone would not."""
    return [status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns]


def recover_directory(directory: str) -> None:
    """End every write in `directory` whose process is gone, as described above."""
    try:
        names = [entry.name for entry in os.scandir(directory) if _is_log_name(entry.name)]
    except FileNotFoundError:
        return
    for name in names:
        _recover(directory, directory + "/" + name)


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
        try:
            _end_write(directory, _read_lines(descriptor))
        except OSError as failure:
            failure.add_note("while ending the interrupted write logged in " + path)
            raise
        _remove(path)
    finally:
        os.close(descriptor)


def _read_lines(descriptor: int) -> list[list[str]]:
    chunks: list[bytes] = []
    while True:
        chunk = os.read(descriptor, 65536)
        if not chunk:
            break
        chunks.append(chunk)
    text = b"".join(chunks).decode("ascii", "replace")
    # A last line without its end is a note its writer was killed in.
    return [line.split(" ") for line in text.split("\n")[:-1]]


def _end_write(directory: str, records: list[list[str]]) -> None:
    committed = any(record == [_COMMIT] for record in records)
    for record in reversed(records):
        if len(record) != 8 or record[0] != _TARGET:
            continue
        name = _unhex(record[1])
        try:
            identity: list[object] = [int(part) for part in record[4:]]
        except ValueError:
            continue
        if name is None:
            continue
        backup = _unhex(record[2])
        temporary = _unhex(record[3])
        target = directory + "/" + name
        kept = None if backup is None else directory + "/" + backup
        if temporary is not None and _is_file(directory + "/" + temporary, identity):
            # Killed before the rename: the finished file goes, the target stays.
            _remove(directory + "/" + temporary)
        elif not committed and _is_file(target, identity):
            if kept is not None:
                os.replace(kept, target)
                continue
            _remove_target(target)
        if kept is not None:
            _remove(kept)


def _is_file(path: str, identity: list[object]) -> bool:
    try:
        status = os.lstat(path)
    except FileNotFoundError:
        return False
    return _identity(status) == identity


def _remove(path: str) -> None:
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def _remove_target(target: str) -> None:
    # The write made this target: it goes again (a directory too, which a
    # write of several files may have renamed into place whole).
    status = os.lstat(target)
    if stat.S_ISDIR(status.st_mode):
        import shutil

        shutil.rmtree(target)
        return
    _remove(target)
