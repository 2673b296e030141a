"""The figures a bench compares, in a form `bench/goals.py` reads.

A bench that times varno against a peer calls `goal_row` with the label of
the comparison and both times in seconds. Nothing is printed unless the
runner asked for it (`VARNO_BENCH_GOAL_ROWS` set in the environment), so the
bench's own report reads as before; when asked, each comparison is one line
`goal-row {json}` on standard output, which the runner picks out by label.
"""

from __future__ import annotations

import json
import os

ENVIRONMENT = "VARNO_BENCH_GOAL_ROWS"
PREFIX = "goal-row "


def goal_row(label: str, varno_seconds: float, peer_seconds: float) -> None:
    if os.environ.get(ENVIRONMENT):
        print(PREFIX + json.dumps({"label": label, "varno": varno_seconds, "peer": peer_seconds}), flush=True)


def read_goal_rows(output: str) -> dict[str, tuple[float, float]]:
    """(varno seconds, peer seconds) by label, from a bench's standard output."""
    rows = {}
    for line in output.splitlines():
        if line.startswith(PREFIX):
            row = json.loads(line[len(PREFIX):])
            rows[row["label"]] = (float(row["varno"]), float(row["peer"]))
    return rows
