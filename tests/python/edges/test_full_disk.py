"""A write that finds no room on the disk raises the system's error, with its
number, its text and the target, and leaves nothing in the target's
directory: every writer, the Office packages through the worker and in
process alike.

Each write runs in a child process with a mount namespace of its own, in
which a small tmpfs holds the target's directory (an unprivileged user gets
such a namespace as its own superuser)."""

from __future__ import annotations

import errno
import json
import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from writers import WRITERS, target_name

ROOM = 8192

CHILD = textwrap.dedent(
    """
    import json, os, random, sys
    sys.path.insert(0, sys.argv[1])
    from pathlib import Path
    from writers import WRITERS

    writer, workdir, target = sys.argv[2], Path(sys.argv[3]), Path(sys.argv[4])
    # Letters that no compression packs into the room there is.
    letters = random.Random(7)
    text = "".join(letters.choice("abcdefghijklmnopqrstuvwxyz ") for _ in range(30000))
    if writer.endswith("[in process]"):
        os.environ["VARNO_OFFICE_BACKEND"] = "python"
        writer = writer[: -len("[in process]")]
    try:
        WRITERS[writer](workdir, target, text)
        outcome = ["written"]
    except OSError as error:
        outcome = [type(error).__name__, error.errno, error.strerror, error.filename]
    print(json.dumps(outcome + [sorted(os.listdir(target.parent))]))
    """
)

# Mounts the tmpfs on the directory given, then runs the rest of the command.
MOUNT_THEN_RUN = 'mount -t tmpfs -o size="$1" tmpfs "$2" && shift 2 && exec "$@"'


def _namespace_command() -> list[str]:
    unshare = shutil.which("unshare")
    if unshare is None:
        pytest.skip("unshare is needed for a mount namespace with a small tmpfs")
    command = [unshare, "--mount"] if os.geteuid() == 0 else [unshare, "--user", "--map-root-user", "--mount"]
    probe = subprocess.run([*command, "sh", "-c", MOUNT_THEN_RUN, "sh", str(ROOM), "/tmp", "true"],
                           capture_output=True, check=False)
    if probe.returncode != 0:
        pytest.skip("no mount namespace for a small tmpfs here: " + probe.stderr.decode(errors="replace"))
    return command


OFFICE = sorted(name for name in WRITERS if name.endswith(("docx(source)", "pptx(source)")))
CASES = sorted(WRITERS) + [name + "[in process]" for name in OFFICE]


@pytest.mark.parametrize("writer", CASES)
def test_a_write_that_finds_no_room_names_the_error_and_the_target(tmp_path, writer):
    namespace = _namespace_command()
    workdir = tmp_path / "work"
    full = tmp_path / "full"
    workdir.mkdir()
    full.mkdir()
    target = full / target_name(writer.removesuffix("[in process]"))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run(
        [*namespace, "sh", "-c", MOUNT_THEN_RUN, "sh", str(ROOM), str(full),
         sys.executable, "-c", CHILD, str(Path(__file__).parent), writer, str(workdir), str(target)],
        capture_output=True, text=True, env=env, check=False, timeout=600,
    )
    assert done.returncode == 0, done.stderr[-3000:]
    outcome = json.loads(done.stdout.strip().splitlines()[-1])
    assert outcome == ["OSError", errno.ENOSPC, os.strerror(errno.ENOSPC), str(target), []], done.stderr[-2000:]
    # Nothing the failed write held is left to fail again when collected
    # (a ZIP archive trying to write its end into a closed file).
    assert "Exception ignored" not in done.stderr, done.stderr[-2000:]
