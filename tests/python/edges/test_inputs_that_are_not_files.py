"""Every public door refuses a FIFO, a link to /dev/zero, a socket and a
directory at once, naming the path, before it opens it: a FIFO would block
the door for ever and /dev/zero would be read without end.

The doors run in a child process per kind of input, each on a thread of
its own, under a memory cap, so that a door which does read without end
fails its row instead of the machine."""

from __future__ import annotations

import errno
import json
import os
import resource
import socket
import subprocess
import sys
from pathlib import Path

import pytest

from doors import all_doors

HERE = Path(__file__).parent
KINDS = ("fifo", "link to /dev/zero", "socket", "directory")


def _make(kind: str, directory: Path) -> Path:
    path = directory / "input.po"
    if kind == "fifo":
        os.mkfifo(path)
    elif kind == "link to /dev/zero":
        path.symlink_to("/dev/zero")
    elif kind == "socket":
        listener = socket.socket(socket.AF_UNIX)
        listener.bind(str(path))
        listener.close()
    else:
        path.mkdir()
    return path


def _cap_memory() -> None:
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))


@pytest.fixture(scope="module")
def outcomes(tmp_path_factory) -> dict[str, tuple[str, dict]]:
    """Per kind, the path given and every door's outcome."""
    found = {}
    for kind in KINDS:
        directory = tmp_path_factory.mktemp("kind")
        path = _make(kind, directory)
        workdir = directory / "work"
        workdir.mkdir()
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
        done = subprocess.run(
            [sys.executable, str(HERE / "doors.py"), str(path), str(workdir)],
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
    expected = errno.EISDIR if kind == "directory" else errno.EINVAL
    assert is_os_error and number == expected and filename == path, outcome
    if kind == "directory":
        assert name == "IsADirectoryError", outcome

