"""An exception raised by a signal handler in the middle of a long road
reaches the caller as itself: the interpreter never aborts, an output that
was being written keeps its old bytes, and nothing is left beside it.

Each road runs in a child process (`signal_shots.py`) under a timer that
fires at points spread over the road's length; in the compiled build such
an exception once ended the process ("fatal: out of memory") when it came
while compiled arithmetic had left the small-integer range.
"""

from __future__ import annotations

import json
import subprocess
import sys
from pathlib import Path

import pytest

from signal_shots import ROADS

SHOTS = 10
RUNNER = Path(__file__).with_name("signal_shots.py")


def run_shots(
    road: str, workdir: Path, shots: int = SHOTS, interrupt: bool = False, late: bool = False
) -> dict[str, int]:
    flags = (["interrupt"] if interrupt else []) + (["late"] if late else [])
    child = subprocess.run(
        [sys.executable, str(RUNNER), road, str(workdir), str(shots), *flags],
        capture_output=True,
        text=True,
        # Far past what a loaded machine needs: a child that hangs is a fault.
        timeout=900,
    )
    assert child.returncode == 0, (road, child.returncode, child.stderr[-3000:])
    outcomes: dict[str, int] = json.loads(child.stdout.splitlines()[-1])
    assert sum(outcomes.values()) >= shots // 2, outcomes
    return outcomes


# The asynchronous doors are left out: the event loop and the thread pool
# of the standard library are not written to take an exception at any
# point (an ordinary one raised in a loop callback is logged and dropped, so
# that the awaiting task may never wake; Ctrl-C inside a lock's `with` can
# leave the lock taken). What the package's runner does when the loop ends
# under such an exception is tested in io/test_runner_at_loop_end.py.
# The long HTML page has its own test, whose shots land around its end.
HTML_ROADS = ("regen.html", "export.html(source)")
ROADS_SHOT = sorted(name for name in ROADS if not name.startswith("tm.") and name not in HTML_ROADS)


@pytest.mark.parametrize("road", ROADS_SHOT)
def test_a_signal_raised_exception_reaches_the_caller(tmp_path, road):
    outcomes = run_shots(road, tmp_path)
    # Some shots came while the road ran (and left the old output).
    assert outcomes["raised"] > 0, outcomes


@pytest.mark.parametrize("road", ["parse.file(po)", "regen.po", "export.po", "stream.file(xliff)"])
def test_an_interrupt_reaches_the_caller(tmp_path, road):
    # Ctrl-C: a KeyboardInterrupt, which no `except Exception` may swallow.
    outcomes = run_shots(road, tmp_path, interrupt=True)
    assert outcomes["raised"] > 0, outcomes


@pytest.mark.parametrize(("road", "interrupt"), [("regen.html", True), ("export.html(source)", False)])
def test_a_shot_late_in_a_long_html_page_reaches_the_caller(tmp_path, road, interrupt):
    # Late in the page the parser holds the last events until it is closed,
    # and closes its target on the way out of the shot.
    outcomes = run_shots(road, tmp_path, shots=12, interrupt=interrupt, late=True)
    assert outcomes["raised"] + outcomes["raised after the output was in place"] > 0, outcomes
