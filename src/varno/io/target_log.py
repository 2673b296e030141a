"""The on-disk log of a write of several files, so that a process killed
between two targets leaves nothing that the next write cannot mend.

A journaled write (`varno.io.target_journal`) gives every directory it puts
targets into one hidden log, ".varno-targets." + a random secret +
".journal", which its process holds under an exclusive lock for as long as
the write runs. Every note of the log ends with the same secret. Every name the write makes there is noted before it exists, with the
identity of the file it will hold: each hidden temporary file, and before a
target changes, the target, the backup of its previous file (none when
there was no file) and the file about to take its place; the end of a write
that keeps its files notes "commit" before the backups go. The log is
removed last.

Any later write into the directory takes every log whose lock is free,
since its writer is gone, and ends that write as it would have ended: a
committed write loses its backups; any other write gets back every target
whose new file is still in place (a later write's file is left alone), and
then loses its backups and temporaries. Only then does the new write change
anything. A target is put back by exchanging it with its backup and looking
at what stood there only then, and a new target is moved aside before it
is looked at (`varno.io.renames`): a file that a write renames onto the
target meanwhile stays.

A log is input like any other file: only a regular file of this user, of
the mode a log is made with and of a log's size, is read at all; only a log
whose name carries a secret and whose every note ends with it is acted on
(a log some other program of the same user wrote changes nothing); and it
touches only hidden names of the shapes a write makes, each only while it
is the very file noted (never a directory, never a name elsewhere). Any
other log is left alone with a warning, and the write goes on.
"""

from __future__ import annotations

import os
import stat
from collections.abc import Callable

from varno.io.renames import put_back, remove_written
from varno.io.unnamed_files import name_token, temporary_name

__all__ = ["TargetLog", "recover_directory"]

_PREFIX = ".varno-targets."
_SUFFIX = ".journal"
_CREATE_ATTEMPTS = 16
# Random bytes of a log's secret, written in hexadecimal.
_SECRET_BYTES = 16
_LOG_MODE = 0o600
# A log holds a line of some hundred bytes per target: far more than any
# write makes is refused unread.
_MAX_LOG_BYTES = 4 * 1024 * 1024
# One line per note, names as hexadecimal UTF-8 (so that any name fits on a
# line) and "-" for none:
# "T", the target, the backup of its previous file, the replacement's hidden
#   name, the replacement's identity, the backup's identity;
# "M", a hidden temporary about to be made and its file's device and inode;
# "C" for the commit;
# "L", the first note, that the log was opened.
# Each note ends with the log's secret.
_TARGET = "T"
_MADE = "M"
_COMMIT = "C"
_OPENED = "L"
_NONE = "-"
_IDENTITY_FIELDS = 4
_TARGET_FIELDS = 4 + 2 * _IDENTITY_FIELDS
_MADE_FIELDS = 4
# The endings of the hidden names a write makes beside a target.
_BACKUP_END = ".bak"
_TEMPORARY_END = ".tmp"
_OPEN_FLAGS = os.O_RDONLY | os.O_CLOEXEC | os.O_NOFOLLOW | os.O_NONBLOCK | getattr(os, "O_NOCTTY", 0)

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
    _secret: str

    def __init__(
        self, directory: str, path: str, descriptor: int, directory_identity: tuple[int, int], secret: str
    ) -> None:
        self._directory = directory
        self._path = path
        self._descriptor = descriptor
        self._directory_identity = directory_identity
        self._secret = secret

    @classmethod
    def start(cls, directory: str) -> TargetLog:
        """Mend what writes killed in `directory` left, then open a log there."""
        recover_directory(directory)
        status = os.stat(directory)
        identity = (status.st_dev, status.st_ino)
        flags = os.O_CREAT | os.O_EXCL | os.O_RDWR | os.O_CLOEXEC | os.O_NOFOLLOW
        for _ in range(_CREATE_ATTEMPTS):
            # What secrets.token_hex draws, without loading the secrets
            # module (and its hashing modules) on every write.
            secret = os.urandom(_SECRET_BYTES).hex()
            path = directory + "/" + _PREFIX + secret + _SUFFIX
            try:
                descriptor = os.open(path, flags, _LOG_MODE)
            except FileExistsError:
                continue
            try:
                # The mode is what tells a log from a file of the same name;
                # a tight umask must not change it.
                os.fchmod(descriptor, _LOG_MODE)
                _lock(descriptor, blocking=True)
                # A recovery that found the new file before it was locked
                # took it for a dead writer's and removed it.
                alive = os.fstat(descriptor).st_nlink > 0
            except BaseException:
                os.close(descriptor)
                _remove(path)
                raise
            if alive:
                _OPEN_LOGS.add(descriptor)
                log = cls(directory, path, descriptor, identity, secret)
                try:
                    # Unsynced: a log that a crash leaves empty names nothing.
                    log._append(_OPENED, sync=False)
                except BaseException:
                    log.close()
                    raise
                return log
            os.close(descriptor)
        raise FileExistsError("could not open a write log in " + directory)

    def lies_here(self, path: str) -> bool:
        """Whether `path` names a file of this log's directory."""
        folder, separator, _name = path.rpartition("/")
        if not separator:
            folder = "."
        elif not folder:
            folder = "/"
        place = os.stat(folder)
        return (place.st_dev, place.st_ino) == self._directory_identity

    def note_made(self, name: str, status: os.stat_result) -> None:
        """Note the hidden temporary `name` (in this directory) about to be
        made for the file of `status`."""
        self._append(" ".join([_MADE, _hex(name), str(status.st_dev), str(status.st_ino)]))

    def note(
        self, name: str, backup: str | None, replacement: str, kept: os.stat_result | None = None
    ) -> os.stat_result:
        """Note that the target `name` is about to become the file at
        `replacement`, its previous file (of status `kept`) kept as `backup`
        (a name in the same directory); the replacement's status is returned."""
        status = os.lstat(replacement)
        hidden = replacement.rpartition("/")[2]
        # The replacement's own name, when it lies here, goes if the write
        # is killed before the rename.
        temporary: str | None = hidden if self.lies_here(replacement) else None
        backup_identity = [_NONE] * _IDENTITY_FIELDS if kept is None else [str(part) for part in _identity(kept)]
        fields = [
            _TARGET,
            _hex(name),
            _hex(backup),
            _hex(temporary),
            *[str(part) for part in _identity(status)],
            *backup_identity,
        ]
        self._append(" ".join(fields))
        return status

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

    def _append(self, line: str, *, sync: bool = True) -> None:
        data = (line + " " + self._secret + "\n").encode("ascii")
        written = 0
        while written < len(data):
            written += os.write(self._descriptor, data[written:])
        # The targets are synced as they change: the note of a change must
        # not be the part that a crash loses.
        if sync:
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


class _NotAName(ValueError):
    """A field of a note that names nothing a write makes."""


def _hidden(field: str, ending: str) -> str | None:
    """The hidden name of `ending` that a field holds (None for none)."""
    if field == _NONE:
        return None
    name = _unhex(field)
    if name is None or not name.startswith(".") or not name.endswith(ending) or _is_log_name(name):
        raise _NotAName(field)
    return name


def _identity(status: os.stat_result) -> list[int]:
    """What tells the replacement from a later file at the target: a reused
    inode number alone would not."""
    return [status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns]


def recover_directory(directory: str) -> None:
    """End every write in `directory` whose process is gone, as described above."""
    try:
        names = [entry.name for entry in os.scandir(directory) if _is_log_name(entry.name)]
    except (FileNotFoundError, NotADirectoryError):
        return
    for name in names:
        _recover(directory, directory + "/" + name)


def _is_log_name(name: str) -> bool:
    return name.startswith(_PREFIX) and name.endswith(_SUFFIX)


def _warn(path: str, cause: str) -> None:
    from varno.core.lazy_logger import package_logger

    package_logger().warning("%s: write log left alone: %s", path, cause)


def _lock(descriptor: int, *, blocking: bool) -> None:
    """Take the log's exclusive lock. `fcntl` loads here: most writes
    find no log and take none, so a fresh process that writes one file
    does not load it."""
    import fcntl

    fcntl.flock(descriptor, fcntl.LOCK_EX if blocking else fcntl.LOCK_EX | fcntl.LOCK_NB)


def _secret_of(name: str) -> str:
    """The secret a log's name carries; "" when it carries none."""
    secret = name[len(_PREFIX) : -len(_SUFFIX)]
    if len(secret) != 2 * _SECRET_BYTES or secret.strip("0123456789abcdef"):
        return ""
    return secret


def _recover(directory: str, path: str) -> None:
    secret = _secret_of(path.rpartition("/")[2])
    if not secret:
        _warn(path, "not a log this package wrote (no secret in its name)")
        return
    descriptor = _open_log(path)
    if descriptor is None:
        return
    try:
        try:
            _lock(descriptor, blocking=False)
        except BlockingIOError:
            return  # its writer is still at work
        if os.fstat(descriptor).st_nlink == 0:
            return  # ended and removed since the directory was read
        lines = _read_lines(descriptor)
        if lines is None:
            _warn(path, "longer than a write log")
            return
        if not lines:
            return  # opened just now, or by a writer killed at once: it names nothing
        records = _own_notes(lines, secret)
        if records is None:
            _warn(path, "not a log this package wrote (a note without its secret)")
            return
        try:
            _end_write(directory, records)
        except OSError as failure:
            _warn(path, "the interrupted write it logs could not be ended: " + str(failure))
            return
        _remove(path)
    except OSError as failure:
        _warn(path, "unreadable: " + str(failure))
    finally:
        os.close(descriptor)


def _open_log(path: str) -> int | None:
    """The descriptor of the log at `path` if it can be trusted as one this
    user's writes made; None (with a warning) for anything else. A log is
    never followed through a link nor waited on (a FIFO, a device)."""
    try:
        seen = os.lstat(path)
    except FileNotFoundError:
        return None
    except OSError as failure:
        _warn(path, "unreadable: " + str(failure))
        return None
    cause = _untrusted(seen)
    if cause:
        _warn(path, cause)
        return None
    try:
        descriptor = os.open(path, _OPEN_FLAGS)
    except FileNotFoundError:
        return None
    except OSError as failure:
        _warn(path, "unreadable: " + str(failure))
        return None
    try:
        status = os.fstat(descriptor)
    except OSError as failure:
        os.close(descriptor)
        _warn(path, "unreadable: " + str(failure))
        return None
    cause = _untrusted(status)
    if not cause and (status.st_dev, status.st_ino) != (seen.st_dev, seen.st_ino):
        cause = "replaced while it was opened"
    if cause:
        os.close(descriptor)
        _warn(path, cause)
        return None
    return descriptor


def _untrusted(status: os.stat_result) -> str:
    """Why a file of `status` is no log of this user's writes ("" when it is one)."""
    if not stat.S_ISREG(status.st_mode):
        return "not a regular file"
    if status.st_uid != os.geteuid():
        return "owned by another user"
    if stat.S_IMODE(status.st_mode) != _LOG_MODE:
        return "mode %o, not %o" % (stat.S_IMODE(status.st_mode), _LOG_MODE)
    if status.st_size > _MAX_LOG_BYTES:
        return "longer than a write log"
    return ""


def _read_lines(descriptor: int) -> list[list[str]] | None:
    """The notes of the log, read up to its bound; None past the bound."""
    chunks: list[bytes] = []
    total = 0
    while total <= _MAX_LOG_BYTES:
        chunk = os.read(descriptor, min(65536, _MAX_LOG_BYTES + 1 - total))
        if not chunk:
            break
        chunks.append(chunk)
        total += len(chunk)
    if total > _MAX_LOG_BYTES:
        return None
    text = b"".join(chunks).decode("ascii", "replace")
    # A last line without its end is a note its writer was killed in.
    return [line.split(" ") for line in text.split("\n")[:-1]]


def _own_notes(lines: list[list[str]], secret: str) -> list[list[str]] | None:
    """The notes of a log, each without the secret it ends with; None when
    one of them lacks it, or when the log does not begin as a log does."""
    notes: list[list[str]] = []
    for line in lines:
        if len(line) < 2 or line[-1] != secret:
            return None
        notes.append(line[:-1])
    if notes[0] != [_OPENED]:
        return None
    return notes


def _end_write(directory: str, records: list[list[str]]) -> None:
    committed = any(record == [_COMMIT] for record in records)
    for record in reversed(records):
        try:
            if record[0] == _TARGET and len(record) == _TARGET_FIELDS:
                _end_target(directory, record, committed)
            elif record[0] == _MADE and len(record) == _MADE_FIELDS:
                _end_made(directory, record)
        except (_NotAName, ValueError):
            # A note this package did not write: nothing it names is touched.
            continue


def _numbers(fields: list[str]) -> list[int] | None:
    """An identity noted as numbers; None for "no file"."""
    if all(field == _NONE for field in fields):
        return None
    return [int(field) for field in fields]


def _end_made(directory: str, record: list[str]) -> None:
    name = _hidden(record[1], _TEMPORARY_END)
    if name is None:
        return
    made = [int(record[2]), int(record[3])]
    path = directory + "/" + name
    status = _regular_status(path)
    if status is not None and [status.st_dev, status.st_ino] == made:
        _remove(path)


def _end_target(directory: str, record: list[str], committed: bool) -> None:
    name = _unhex(record[1])
    if name is None:
        raise _NotAName(record[1])
    backup = _hidden(record[2], _BACKUP_END)
    try:
        temporary = _hidden(record[3], _TEMPORARY_END)
    except _NotAName:
        # A replacement the writer named itself: its name is not touched.
        temporary = None
    identity = _numbers(record[4 : 4 + _IDENTITY_FIELDS])
    kept_identity = _numbers(record[4 + _IDENTITY_FIELDS :])
    if identity is None or (backup is None) != (kept_identity is None):
        raise _NotAName(record[1])
    target = directory + "/" + name
    kept = None if backup is None else directory + "/" + backup
    if kept is not None and _is_file(kept, identity):
        # Killed in the exchange that put the backup back: the write's own
        # file holds the backup's name.
        _remove(kept)
        return
    backup_here = kept is not None and _is_file(kept, kept_identity)
    if temporary is not None and _is_file(directory + "/" + temporary, identity):
        # Killed before the rename: the finished file goes, the target stays.
        _remove(directory + "/" + temporary)
    elif not committed and _is_file(target, identity):
        if kept is None:
            # The write made this target: it goes again, while it is that file.
            aside = directory + "/" + temporary_name(name, name_token())
            remove_written(target, aside, _same_file(identity))
        elif backup_here:
            put_back(kept, target, _same_file(identity), _same_file(kept_identity))
            return
    if kept is not None and backup_here:
        _remove(kept)


def _same_file(identity: list[int] | None) -> Callable[[os.stat_result], bool]:
    def same(status: os.stat_result) -> bool:
        return identity is not None and stat.S_ISREG(status.st_mode) and _identity(status) == identity

    return same


def _regular_status(path: str) -> os.stat_result | None:
    try:
        status = os.lstat(path)
    except FileNotFoundError:
        return None
    return status if stat.S_ISREG(status.st_mode) else None


def _is_file(path: str, identity: list[int] | None) -> bool:
    """Whether `path` is still the very regular file noted (never a
    directory nor a link, whatever a note says)."""
    status = _regular_status(path)
    return status is not None and identity is not None and _identity(status) == identity


def _remove(path: str) -> None:
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
