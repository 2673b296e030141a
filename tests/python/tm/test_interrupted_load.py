"""A load into the translation memory interrupted by an exception from a
signal handler: the exception reaches the caller as itself, the process
goes on, and the next load finds the memory usable (the edge tests' shot
runner, in a child process, with this test's database)."""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path

RUNNER = Path(__file__).resolve().parents[1] / "edges" / "signal_shots.py"


def test_a_signal_raised_exception_in_a_load_reaches_the_caller(tmp_path, database_uri):
    env = dict(os.environ, VARNO_SHOTS_DATABASE=database_uri)
    child = subprocess.run(
        [sys.executable, str(RUNNER), "tm.load", str(tmp_path), "5"],
        capture_output=True,
        text=True,
        timeout=120,
        env=env,
    )
    assert child.returncode == 0, (child.returncode, child.stderr[-3000:])
    outcomes = json.loads(child.stdout.splitlines()[-1])
    assert outcomes["raised"] > 0, outcomes
