"""Child-process timing shared by the benches.

Every figure comes from a fresh child process, so imports, caches and the
allocator's state of one run do not leak into the next. A child prints its
result on its last line of standard output; these helpers start it, wait
for it and read that line with the child's peak RSS.
"""

from __future__ import annotations

import json
import os
import resource
import subprocess
import sys
import tempfile
from typing import Any


def peak_rss_mib() -> float:
    """This process's peak resident set so far, in MiB (Linux reports KiB)."""
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def run_json_child(script: str, *arguments: str) -> dict[str, Any]:
    """Run `script --child ARGUMENTS` and return the JSON object it prints last."""
    result = subprocess.run([sys.executable, script, "--child", *arguments],
                            capture_output=True, text=True, check=True)
    return json.loads(result.stdout.strip().splitlines()[-1])


def measure_child(command: list[str], label: str) -> tuple[int, float, int] | None:
    """Run a child that prints "COUNT SECONDS"; return them with its peak RSS in KiB.

    The child writes into temporary files rather than pipes, so a chatty
    child cannot fill a pipe while it is waited for. A failed child is
    reported on one line under `label` and gives None, so one broken runner
    does not end a whole comparison.
    """
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        process = subprocess.Popen(command, stdout=out, stderr=err, text=True)
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        output, errors = out.read(), err.read()
    if process.returncode != 0 or not output.strip():
        last = errors.strip().splitlines()[-1] if errors.strip() else process.returncode
        print(f"  {label:28s} failed: {last}")
        return None
    count, seconds = output.split()[-2:]
    return int(count), float(seconds), usage.ru_maxrss
