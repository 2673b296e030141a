"""The set-up of the system packages waits for a package manager that holds
apt's or dpkg's lock (a second set-up on the same machine) instead of
failing, and fails at once for any other fault. The package tools are
stand-ins on PATH that record how they were called."""

from __future__ import annotations

import os
import subprocess
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parents[3] / "tools" / "install-system-deps"
LOCKED = "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)"

# apt-get: the first LOCKS calls of each subcommand fail on the lock (or
# with OTHER when it is set), the rest succeed; every call is recorded.
_APT_GET = """#!/bin/sh
echo "$*" >> "$RECORD"
sub=""
for word in "$@"; do case "$word" in update|install) sub=$word;; esac; done
count=$(grep -c " $sub" "$RECORD" || true)
if [ -n "$OTHER" ]; then echo "$OTHER" >&2; exit 100; fi
if [ "$count" -le "$LOCKS" ]; then echo "$LOCKED" >&2; exit 100; fi
exit 0
"""


def _tools(directory: Path) -> Path:
    bin_dir = directory / "bin"
    bin_dir.mkdir()
    stand_ins = {
        "apt-get": _APT_GET,
        "dpkg-query": "#!/bin/sh\nexit 1\n",  # every package missing
        "id": "#!/bin/sh\necho 0\n",
        "sleep": "#!/bin/sh\nexit 0\n",
    }
    for name, text in stand_ins.items():
        path = bin_dir / name
        path.write_text(text)
        path.chmod(0o755)
    return bin_dir


def _run(
    tmp_path: Path, locks: int, other: str = "", timeout: str = "600", packages: tuple[str, ...] = ()
) -> tuple[subprocess.CompletedProcess[str], list[str]]:
    record = tmp_path / "calls"
    record.touch()
    env = dict(
        os.environ, PATH=f"{_tools(tmp_path)}:/usr/bin:/bin", RECORD=str(record), LOCKS=str(locks), OTHER=other,
        LOCKED=LOCKED, VARNO_APT_LOCK_TIMEOUT=timeout,
    )
    done = subprocess.run(["sh", str(SCRIPT), *packages], capture_output=True, text=True, env=env, timeout=60, check=False)
    return done, record.read_text().splitlines()


@pytest.mark.parametrize(
    "locks, other, timeout, succeeds, calls",
    [
        (0, "", "600", True, 2),
        # Another set-up holds the lock for a while: both set-ups succeed.
        (2, "", "600", True, 6),
        # A lock held past the time allowed fails, saying why.
        (100, "", "10", False, 3),
        # Any other failure is not waited out.
        (0, "E: Unable to locate package cmake", "600", False, 1),
    ],
)
def test_the_set_up_waits_for_a_held_package_lock(tmp_path, locks, other, timeout, succeeds, calls):
    done, recorded = _run(tmp_path, locks, other, timeout)
    assert (done.returncode == 0) == succeeds, done.stderr
    assert len(recorded) == calls, recorded
    assert all(line.startswith(f"-o DPkg::Lock::Timeout={timeout} ") for line in recorded), recorded
    if not succeeds:
        assert (other or LOCKED) in done.stderr


def test_named_packages_are_installed_alone_with_the_same_lock_wait(tmp_path):
    done, recorded = _run(tmp_path, 1, packages=("clang", "libclang-rt-14-dev"))
    assert done.returncode == 0, done.stderr
    installs = [line for line in recorded if " install " in line]
    assert installs and all(line.endswith(" clang libclang-rt-14-dev") for line in installs), recorded
    assert len(recorded) == 4, recorded  # one locked try of each subcommand, then each succeeds


def test_every_makefile_target_installs_through_the_helper():
    makefile = (SCRIPT.parents[1] / "Makefile").read_text()
    recipes = [line for line in makefile.splitlines() if line.startswith("\t")]
    assert not [line for line in recipes if "apt-get" in line], "a target calls apt-get itself"
    for target in ("system-deps", "check-office", "fuzz"):
        body = makefile.split(f"\n{target}:", 1)[1].split("\n\n", 1)[0]
        assert "tools/install-system-deps" in body, target
