"""A write log found in a directory is input like any other file: a log
planted there (hostile notes, a FIFO, a link, a huge file, a directory, a
stranger's file, a log whose writer still holds it) changes nothing the
write did not make, never stops nor stalls the write, and an untrusted one
is left alone with a warning naming it.

Every write into the directory reads the logs there: a write of one file
per locale (journaled), a one-file write and an asynchronous one-file write.
"""

from __future__ import annotations

import asyncio
import fcntl
import logging
import os
import pwd
import stat
import sys
import tempfile
import threading
import time
from collections.abc import Callable
from pathlib import Path

import pytest

import varno
from varno.data.structure import BaseStructure

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "edges"))
from originals import translated_units  # noqa: E402

# Planted logs carry a secret in their name and notes as the package's own
# do, so that each of the notes' checks is what stops them.
PLANTED_SECRET = "5ec2e75ec2e75ec2e75ec2e75ec2e75e"
LOG = ".varno-targets." + PLANTED_SECRET + ".journal"
LOCALES = ("de", "fr")


def _per_locale(out: Path) -> list[str]:
    varno.export.po(BaseStructure("en", None, translated_units(None, LOCALES), LOCALES), str(out))
    return ["de.po", "fr.po"]


def _one_file(out: Path) -> list[str]:
    varno.export.po(BaseStructure("en", "de", translated_units(None, ("de",)), ("de",)), str(out / "de.po"))
    return ["de.po"]


def _one_file_async(out: Path) -> list[str]:
    document = BaseStructure("en", "de", translated_units(None, ("de",)), ("de",))
    asyncio.run(varno.export.async_.po(document, str(out / "de.po")))
    return ["de.po"]


def _regen_async(out: Path) -> list[str]:
    original = out.parent / "in.po"
    document = varno.parse.file(str(original))
    asyncio.run(varno.parse.write.regen.po_async(document, str(original), str(out / "de.po")))
    return ["de.po"]


WRITES: dict[str, Callable[[Path], list[str]]] = {
    "per-locale": _per_locale,
    "one-file": _one_file,
    "one-file-async": _one_file_async,
    "regen-async": _regen_async,
}


def _hex(name: str) -> str:
    return name.encode().hex()


def _identity(path: Path) -> str:
    status = os.lstat(path)
    return f"{status.st_dev} {status.st_ino} {status.st_size} {status.st_mtime_ns}"


NONE4 = "- - - -"


def _notes(*lines: str) -> Callable[[Path, Path], None]:
    """A planted log of these notes, made as a real one is (0600, this user);
    "{keep}", "{evil}", "{sub}", "{de}" stand for those files' identities."""

    def plant(out: Path, log: Path) -> None:
        names = {"keep": "keep.txt", "evil": "evil.txt", "sub": "sub", "de": "de.po", "hidden": ".keep.txt.x.bak"}
        values = {key: _identity(out / name) for key, name in names.items()}
        values.update({key + "_inode": " ".join(value.split()[:2]) for key, value in values.items()})
        text = "".join(line.format(**values) + " " + PLANTED_SECRET + "\n" for line in ("L", *lines))
        descriptor = os.open(log, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o600)
        os.write(descriptor, text.encode())
        os.close(descriptor)
        os.chmod(log, 0o600)

    return plant


def _fifo(out: Path, log: Path) -> None:
    os.mkfifo(log, 0o600)


def _link_to_fifo(out: Path, log: Path) -> None:
    os.mkfifo(out.parent / "fifo", 0o600)
    os.symlink(out.parent / "fifo", log)


def _link_to_zero(out: Path, log: Path) -> None:
    os.symlink("/dev/zero", log)


def _sparse(out: Path, log: Path) -> None:
    with open(log, "wb") as stream:
        stream.truncate(2 * 1024**3)
    os.chmod(log, 0o600)


def _directory(out: Path, log: Path) -> None:
    log.mkdir()
    (log / "inside.txt").write_bytes(b"inside")


def _strangers(out: Path, log: Path) -> None:
    if os.geteuid() != 0:
        pytest.skip("a file of another user needs root to make")
    _notes(f"T {_hex('keep.txt')} - - {{keep}} {NONE4}")(out, log)
    os.chown(log, _nobody_uid(), -1)


def _wide_mode(out: Path, log: Path) -> None:
    _notes(f"T {_hex('keep.txt')} - - {{keep}} {NONE4}")(out, log)
    os.chmod(log, 0o644)


PLANTED: dict[str, Callable[[Path, Path], None]] = {
    # The old form: a "backup" naming a file the write never made.
    "backup is keep.txt": _notes(f"T {_hex('de.po')} {_hex('keep.txt')} - 0 0 0 0"),
    "backup is keep.txt, with identities": _notes(f"T {_hex('de.po')} {_hex('keep.txt')} - {{de}} {{keep}}"),
    "target keep.txt, backup evil.txt": _notes(f"T {_hex('keep.txt')} {_hex('evil.txt')} - {{keep}} {{evil}}"),
    "target keep.txt, hidden backup of another file": _notes(
        f"T {_hex('keep.txt')} {_hex('.keep.txt.x.bak')} - {{keep}} {{keep}}"
    ),
    "target is a directory": _notes(f"T {_hex('sub')} - - {{sub}} {NONE4}"),
    "temporary is keep.txt": _notes(f"T {_hex('de.po')} - {_hex('keep.txt')} {{keep}} {NONE4}"),
    "made temporary is keep.txt": _notes(f"M {_hex('keep.txt')} {{keep_inode}}"),
    "names outside the directory": _notes(
        f"T {_hex('../outside.txt')} - - 0 0 0 0 {NONE4}",
        f"T {_hex('/tmp/outside.txt')} - - 0 0 0 0 {NONE4}",
        f"T {_hex('sub/inner.txt')} - - 0 0 0 0 {NONE4}",
    ),
    "garbage": _notes("T zz yy", "\x01\x02 junk", "C"),
    "a FIFO": _fifo,
    "a link to a FIFO": _link_to_fifo,
    "a link to the zero device": _link_to_zero,
    "a 2 GiB sparse file": _sparse,
    "a directory": _directory,
    "a stranger's log": _strangers,
    "a log of another mode": _wide_mode,
}


def _nobody_uid() -> int:
    try:
        return pwd.getpwnam("nobody").pw_uid
    except KeyError:
        return 65534


def _lay_out(out: Path) -> None:
    out.mkdir()
    # The original a regeneration reads, beside the directory.
    (out.parent / "in.po").write_text(
        'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n"Language: de\\n"\n\n'
        'msgid "Hello"\nmsgstr "Hallo"\n',
        encoding="utf-8",
    )
    (out / "keep.txt").write_bytes(b"keep")
    (out / "evil.txt").write_bytes(b"evil")
    (out / ".keep.txt.x.bak").write_bytes(b"someone's hidden file")
    (out / "de.po").write_bytes(b"old de")
    (out / "sub").mkdir()
    (out / "sub" / "inner.txt").write_bytes(b"inner")


def _snapshot(root: Path, skip: set[str]) -> dict[str, tuple[int, bytes]]:
    """Every name under `root` but those of `out` in `skip` (and what they
    hold), with its type and bytes."""
    skipped = {os.path.join("out", name) for name in skip}
    found: dict[str, tuple[int, bytes]] = {}
    for folder, directories, files in os.walk(root):
        for name in directories + files:
            path = os.path.join(folder, name)
            key = os.path.relpath(path, root)
            if any(key == place or key.startswith(place + os.sep) for place in skipped):
                continue
            status = os.lstat(path)
            body = Path(path).read_bytes() if stat.S_ISREG(status.st_mode) else b""
            found[key] = (stat.S_IFMT(status.st_mode), body)
    return found


def _timed(write: Callable[[Path], list[str]], out: Path) -> tuple[float, list[str]]:
    """Run the write on a thread, so that a write that hangs fails the test."""
    outcome: list[object] = []

    def run() -> None:
        started = time.monotonic()
        try:
            outcome.append(write(out))
        except BaseException as error:  # noqa: BLE001 - handed to the test
            outcome.append(error)
        outcome.append(time.monotonic() - started)

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    thread.join(10)
    assert not thread.is_alive(), "the write hangs on the planted log"
    if isinstance(outcome[0], BaseException):
        raise outcome[0]
    targets = outcome[0]
    assert isinstance(targets, list)
    elapsed = outcome[1]
    assert isinstance(elapsed, float)
    return elapsed, targets


@pytest.mark.parametrize("write", list(WRITES))
@pytest.mark.parametrize("planted", list(PLANTED))
def test_a_planted_log_changes_nothing_and_stops_nothing(tmp_path, caplog, planted, write):
    out = tmp_path / "out"
    _lay_out(out)
    log = out / LOG
    PLANTED[planted](out, log)
    skip = {LOG, "de.po", "fr.po"}
    before = _snapshot(tmp_path, skip)
    caplog.set_level(logging.WARNING)
    elapsed, targets = _timed(WRITES[write], out)
    assert elapsed < 1.0
    assert _snapshot(tmp_path, skip) == before
    for target in targets:
        assert b"Hallo" in (out / target).read_bytes()
    # Only the write's own hidden files could have gone: none is left.
    assert sorted(name for name in os.listdir(out) if name.startswith(".") and name != LOG) == [".keep.txt.x.bak"]
    if os.path.lexists(log) and planted not in ("a directory",):
        # A log that was not ended was left alone, and the warning names it.
        messages = [record.getMessage() for record in caplog.records]
        assert any(message.startswith(str(log) + ": ") for message in messages), messages


@pytest.mark.parametrize("write", list(WRITES))
def test_a_log_whose_writer_holds_it_is_left_alone(tmp_path, write):
    out = tmp_path / "out"
    _lay_out(out)
    log = out / LOG
    _notes(f"T {_hex('keep.txt')} - - {{keep}} {NONE4}")(out, log)
    holder = os.open(log, os.O_RDONLY)
    try:
        fcntl.flock(holder, fcntl.LOCK_EX)
        before = _snapshot(tmp_path, {"de.po", "fr.po"})
        elapsed, _targets = _timed(WRITES[write], out)
        assert elapsed < 1.0
        assert _snapshot(tmp_path, {"de.po", "fr.po"}) == before
    finally:
        os.close(holder)


SECRET = "0123456789abcdef" * 2
WRONG = "fedcba9876543210" * 2

# How the log's secret appears: in its name, and at the end of each note.
SECRETS = {
    "the package's own": (SECRET, SECRET, True),
    "notes of another secret": (SECRET, WRONG, False),
    "notes without a secret": (SECRET, None, False),
    "no secret in the name": ("planted", SECRET, False),
}


@pytest.mark.parametrize("secrets", list(SECRETS))
def test_only_a_dead_log_the_package_wrote_is_ended_by_any_write(tmp_path, caplog, secrets):
    """A killed write's log, its backup and temporary, all as the writer
    noted them, are ended by the next one-file write into the directory; a
    log of this user's and mode with the same notes but not the package's
    secret changes nothing."""
    in_name, in_notes, ours = SECRETS[secrets]
    out = tmp_path / "out"
    _lay_out(out)
    (out / ".de.po.k1.bak").write_bytes(b"old de")
    (out / ".de.po.k2.tmp").write_bytes(b"new de, never renamed")
    log = out / (".varno-targets." + in_name + ".journal")
    status = os.lstat(out / ".de.po.k2.tmp")
    backup = os.lstat(out / ".de.po.k1.bak")
    end = "" if in_notes is None else " " + in_notes
    text = (
        f"L{end}\n"
        f"M {_hex('.de.po.k2.tmp')} {status.st_dev} {status.st_ino}{end}\n"
        f"T {_hex('de.po')} {_hex('.de.po.k1.bak')} {_hex('.de.po.k2.tmp')} {_identity(out / '.de.po.k2.tmp')} "
        f"{backup.st_dev} {backup.st_ino} {backup.st_size} {backup.st_mtime_ns}{end}\n"
    )
    descriptor = os.open(log, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o600)
    os.write(descriptor, text.encode())
    os.close(descriptor)
    caplog.set_level(logging.WARNING)
    varno.export.po(BaseStructure("en", "de", translated_units(None, ("de",)), ("de",)), str(out / "other.po"))
    assert log.exists() is not ours
    assert (out / ".de.po.k1.bak").exists() is not ours
    assert (out / ".de.po.k2.tmp").exists() is not ours
    assert (out / "de.po").read_bytes() == b"old de"
    if not ours:
        messages = [record.getMessage() for record in caplog.records]
        assert any(message.startswith(str(log) + ": ") for message in messages), messages


def _drop_to(uid: int, gid: int) -> None:
    os.setgroups([])
    os.setgid(gid)
    os.setuid(uid)


def test_another_user_s_log_cannot_make_a_write_remove_a_file(tmp_path):
    """In a shared sticky directory a user's own write never acts on
    another user's log (here: root's log naming nobody's file)."""
    if os.geteuid() != 0:
        pytest.skip("needs to drop privileges to a second user")
    try:
        nobody = pwd.getpwnam("nobody")
    except KeyError:
        pytest.skip("no unprivileged user to drop to")
    shared = Path(tempfile.mkdtemp(prefix="varno-shared-", dir="/tmp"))
    try:
        os.chmod(shared, 0o1777)
        keep = shared / "keep.txt"
        keep.write_bytes(b"nobody's")
        os.chown(keep, nobody.pw_uid, nobody.pw_gid)
        log = shared / LOG
        text = f"L {PLANTED_SECRET}\nT {_hex('keep.txt')} - - {_identity(keep)} {NONE4} {PLANTED_SECRET}\n"
        descriptor = os.open(log, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o600)
        os.write(descriptor, text.encode())
        os.close(descriptor)
        read_end, write_end = os.pipe()
        child = os.fork()
        if child == 0:  # pragma: no cover - the child reports through its status
            code = 1
            try:
                os.close(read_end)
                _drop_to(nobody.pw_uid, nobody.pw_gid)
                document = BaseStructure("en", None, translated_units(None, LOCALES), LOCALES)
                varno.export.po(document, str(shared))
                code = 0
            except BaseException as error:  # noqa: BLE001
                os.write(write_end, repr(error).encode())
            finally:
                os._exit(code)
        os.close(write_end)
        _pid, status = os.waitpid(child, 0)
        with os.fdopen(read_end, "rb") as stream:
            message = stream.read().decode()
        assert os.waitstatus_to_exitcode(status) == 0, message
        assert keep.read_bytes() == b"nobody's"
        assert log.exists()
        assert (shared / "de.po").stat().st_uid == nobody.pw_uid
    finally:
        import shutil

        shutil.rmtree(shared, ignore_errors=True)
