"""A child process that writes "!" on a pipe where it pauses, and is killed
there with SIGKILL."""

from __future__ import annotations

import os
import select
import signal
import subprocess
import sys
from collections.abc import Callable


def kill_when_paused(script: str, arguments: Callable[[int], list[str]], label: object, wait: float) -> None:
    """Run `script` with the arguments `arguments` gives for the pipe's
    writing end, wait up to `wait` seconds for its "!", and kill it."""
    read_end, write_end = os.pipe()
    try:
        child = subprocess.Popen(
            [sys.executable, "-c", script, *arguments(write_end)],
            pass_fds=(write_end,),
            stderr=subprocess.PIPE,
        )
        os.close(write_end)
        ready, _, _ = select.select([read_end], [], [], wait)
        said = os.read(read_end, 16) if ready else b""
        child.kill()
        _, errors = child.communicate(timeout=30)
        assert said == b"!", (label, said, errors.decode())
        assert child.returncode == -signal.SIGKILL
    finally:
        os.close(read_end)
