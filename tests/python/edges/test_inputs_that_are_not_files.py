"""Every public door refuses a FIFO, a link to /dev/zero, a socket and a
directory at once, naming the path: a FIFO would block the door for ever
and /dev/zero would be read without end. A FIFO put in the place of a
regular file after it was checked is refused too (what a door reads is the
file it opened and checked, never the path looked at again). A missing or
unreadable input gives the error the system gives, with its number and the
path, at every door.

The doors run in a child process per kind of input, each on a thread of
its own, under a memory cap, so that a door which does read without end
fails its row instead of the machine. For the unreadable file, a child of
the superuser runs without the capabilities that let it read any file."""

from __future__ import annotations

import errno
import json
import os
import resource
import shutil
import socket
import subprocess
import sys
from pathlib import Path

import pytest

from doors import PO, all_doors

HERE = Path(__file__).parent
KINDS = ("fifo", "link to /dev/zero", "socket", "directory", "missing", "unreadable", "fifo after the check")
EXCHANGED = "exchanged with a fifo over and over"
EXPECTED = {
    "directory": ("IsADirectoryError", errno.EISDIR),
    "missing": ("FileNotFoundError", errno.ENOENT),
    "unreadable": ("PermissionError", errno.EACCES),
}
_SETPRIV = shutil.which("setpriv")
_READ_ANY_FILE = "-dac_override,-dac_read_search"


def _make(kind: str, directory: Path) -> Path:
    path = directory / "input.po"
    if kind in ("fifo", "fifo after the check"):
        os.mkfifo(path)
    elif kind == "link to /dev/zero":
        path.symlink_to("/dev/zero")
    elif kind == "socket":
        listener = socket.socket(socket.AF_UNIX)
        listener.bind(str(path))
        listener.close()
    elif kind == "unreadable":
        path.write_text(PO, encoding="utf-8")
        path.chmod(0)
    elif kind == EXCHANGED:
        path.write_text(PO, encoding="utf-8")
    elif kind == "directory":
        path.mkdir()
    return path


def _command(kind: str, path: Path, workdir: Path) -> list[str]:
    command = [sys.executable, str(HERE / "doors.py"), str(path), str(workdir)]
    if kind == "fifo after the check":
        command.append("--fifo-after-the-check")
    elif kind == EXCHANGED:
        command.append("--exchanged-with-a-fifo")
    if kind == "unreadable" and os.geteuid() == 0:
        if _SETPRIV is None:
            pytest.skip("the superuser reads any file, and setpriv is not there to drop that")
        command = [_SETPRIV, "--bounding-set", _READ_ANY_FILE, "--inh-caps", _READ_ANY_FILE, *command]
    return command


def _cap_memory() -> None:
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))


@pytest.fixture(scope="module")
def outcomes(tmp_path_factory) -> dict[str, tuple[str, dict]]:
    """Per kind, the path given and every door's outcome."""
    found = {}
    for kind in (*KINDS, EXCHANGED):
        directory = tmp_path_factory.mktemp("kind")
        path = _make(kind, directory)
        workdir = directory / "work"
        workdir.mkdir()
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
        done = subprocess.run(
            _command(kind, path, workdir),
            capture_output=True, text=True, env=env, timeout=1200, preexec_fn=_cap_memory, check=False,
        )
        assert done.returncode == 0, done.stderr[-3000:]
        found[kind] = (str(path), json.loads(done.stdout.strip().splitlines()[-1]))
    return found


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("door", sorted(all_doors()))
def test_door_refuses_at_once_naming_the_path(outcomes, kind, door):
    path, results = outcomes[kind]
    outcome = results[door]
    assert outcome not in ("blocked", "returned"), outcome
    name, number, filename, is_os_error, message = outcome
    expected_name, expected_number = EXPECTED.get(kind, ("OSError", errno.EINVAL))
    assert is_os_error and number == expected_number and filename == path, outcome
    assert name == expected_name, outcome


@pytest.mark.parametrize("door", sorted(all_doors()))
def test_no_door_waits_on_a_fifo_exchanged_for_its_file(outcomes, door):
    """The file and a FIFO trade places all the time: a door reads the file
    or refuses the FIFO, and never opens the FIFO it did not check."""
    path, results = outcomes[EXCHANGED]
    outcome = results[door]
    assert outcome != "blocked"
    if outcome != "returned" and outcome[3]:
        name, number, filename, is_os_error, message = outcome
        assert number == errno.EINVAL and filename == path, outcome


# The doors that find the format themselves, by the suffix or the content.
DETECTING = sorted(
    name for name in all_doors()
    if name.rsplit(".", 1)[-1] in ("file", "files", "to_dict", "parse", "to_jsonl", "write_jsonl", "import_file", "import_file_async")
)


@pytest.mark.parametrize("name", ["missing.tmx", "missing.xlf", "missing.unknown", "missing", "missing.json", "missing.csv",
                                  "missing.docx", "missing.varno"])
@pytest.mark.parametrize("door", DETECTING)
def test_a_missing_file_is_not_found_whatever_its_suffix(tmp_path, door, name):
    path = tmp_path / name
    workdir = tmp_path / "work"
    workdir.mkdir()
    with pytest.raises(FileNotFoundError) as raised:
        all_doors()[door](str(path), workdir)
    assert raised.value.errno == errno.ENOENT and raised.value.filename == str(path)
    assert raised.value.strerror == os.strerror(errno.ENOENT)
