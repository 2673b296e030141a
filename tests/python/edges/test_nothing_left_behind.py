"""A writer killed with SIGKILL leaves nothing behind: no temporary file
beside its target and no spool in the temporary directory. The only thing
that may stay is the private directory of an Office package, and the next
write of the same output removes it.

Each writer runs in a child process whose commit is made to wait at its
first step (the sync of the written file): it is killed there, when its
temporary files and spools are all in place. (Between the moment an
unnamed file is given its hidden name and its rename onto the target, a
matter of two system calls, a kill would leave that name.)"""

from __future__ import annotations

import errno
import os
import signal
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from writers import FILE_WRITERS, WRITERS, target_name

CHILD = textwrap.dedent(
    """
    import os, sys, time
    sys.path.insert(0, sys.argv[1])
    from pathlib import Path
    from writers import FILE_WRITERS, WRITERS

    def wait_for_the_kill(*arguments, **keywords):
        print("committing", flush=True)
        time.sleep(3600)

    os.fsync = wait_for_the_kill
    if sys.argv[2] in WRITERS:
        WRITERS[sys.argv[2]](Path(sys.argv[3]), Path(sys.argv[3]) / sys.argv[4], "Hallo")
    else:
        FILE_WRITERS[sys.argv[2]][0](Path(sys.argv[3]), Path(sys.argv[3]) / sys.argv[4])
    print("finished without committing", flush=True)
    """
)


def _kill_at_the_commit(writer: str, workdir: Path, temporary: Path, target: str) -> None:
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p), TMPDIR=str(temporary))
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD, str(Path(__file__).parent), writer, str(workdir), target],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
    )
    try:
        assert child.stdout is not None
        line = child.stdout.readline().strip()
        assert line == "committing", line + child.stderr.read() if child.stderr else line
        child.send_signal(signal.SIGKILL)
    finally:
        child.kill()
        child.wait()
        for stream in (child.stdout, child.stderr):
            if stream is not None:
                stream.close()


def _leftovers(workdir: Path) -> list[str]:
    """What is there beside the originals the writer was given."""
    return sorted(name for name in os.listdir(workdir) if not name.startswith("original"))


@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_a_writer_killed_at_its_commit_leaves_nothing_behind(tmp_path, writer):
    workdir = tmp_path / "work"
    temporary = tmp_path / "tmp"
    workdir.mkdir()
    temporary.mkdir()
    _kill_at_the_commit(writer, workdir, temporary, target_name(writer))
    assert os.listdir(temporary) == []
    left = _leftovers(workdir)
    if left:
        # An Office package's private directory, and nothing else.
        assert "docx" in writer or "pptx" in writer, left
        assert len(left) == 1 and ".varno-" in left[0], left
        WRITERS[writer](workdir, workdir / target_name(writer), "Hallo")
        assert _leftovers(workdir) == [target_name(writer)]
    else:
        assert not (workdir / target_name(writer)).exists()


@pytest.mark.parametrize("writer", sorted(FILE_WRITERS))
def test_a_conversion_killed_at_its_commit_leaves_nothing_behind(tmp_path, writer):
    """Conversions spool the documents they split by target: the spools have
    no names, so the temporary directory stays empty."""
    workdir = tmp_path / "work"
    temporary = tmp_path / "tmp"
    workdir.mkdir()
    temporary.mkdir()
    target = FILE_WRITERS[writer][1]
    _kill_at_the_commit(writer, workdir, temporary, target)
    assert os.listdir(temporary) == []
    assert [name for name in _leftovers(workdir) if not name.startswith("input")] == []


OFFICE_WRITERS = sorted(name for name in WRITERS if "docx" in name or "pptx" in name)


@pytest.mark.parametrize("length, refused", [(255, False), (300, True)], ids=["255-bytes", "too-long"])
@pytest.mark.parametrize("writer", OFFICE_WRITERS)
def test_an_office_target_name_the_system_refuses_leaves_nothing(tmp_path, writer, length, refused):
    suffix = ".docx" if "docx" in writer else ".pptx"
    target = tmp_path / ("n" * (length - len(suffix)) + suffix)
    if refused:
        with pytest.raises(OSError) as raised:
            WRITERS[writer](tmp_path, target, "Hallo")
        assert raised.value.errno == errno.ENAMETOOLONG
        assert _leftovers(tmp_path) == []
    else:
        WRITERS[writer](tmp_path, target, "Hallo")
        assert _leftovers(tmp_path) == [target.name]
