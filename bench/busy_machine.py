"""`varno.parse.file` on an idle machine and beside busy processes.

Writes a plain XLIFF 1.2 and a plain TMX file (200,000 units by default) and
reads each in fresh processes: `varno.parse.file` as it runs, the same read
pinned to one core, and the tuned lxml loop of bench/inline_codes.py; first
on the machine as it is, then beside as many busy processes as it has cores
(each a Python loop that never sleeps). For every read it prints the wall
time and the CPU time the process used (all its threads). Goals:
`parse.file` at least 1.5 times the lxml loop idle and at least 1 time it
beside the busy processes; never slower than its own one-core read; its CPU
no more than 1.3 times the one-core read's.

The reads of each file are interleaved round by round (parse.file, one
core, lxml), so a change in the machine's own load reaches all three alike.

    .venv/bin/python bench/busy_machine.py [--units N] [--repeat 3] [--busy N] [--formats xliff-plain,tmx-plain] [--skip-idle]
"""

from __future__ import annotations

import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time
from contextlib import contextmanager
from pathlib import Path
from typing import Iterator

sys.path.insert(0, str(Path(__file__).resolve().parent))

import inline_codes  # noqa: E402
from _goal_rows import goal_row  # noqa: E402


def _child(reader: str, path: str, fmt: str) -> None:
    import varno  # noqa: F401  imports before the clock starts, as in the other benches
    import lxml.etree  # noqa: F401

    started = time.perf_counter()
    count = inline_codes.READERS[reader](path, fmt)
    print(f"{count} {time.perf_counter() - started:.6f}")


def _run(reader: str, path: str, fmt: str, pinned: bool) -> tuple[float, float]:
    """Wall seconds of the read (measured inside the child) and the CPU
    seconds of the whole child process."""
    command = [sys.executable, __file__, "--child", reader, path, fmt]
    if pinned:
        command = ["taskset", "-c", str(min(os.sched_getaffinity(0))), *command]
    with tempfile.TemporaryFile("w+") as out:
        process = subprocess.Popen(command, stdout=out, stderr=subprocess.DEVNULL, text=True)
        _, status, usage = os.wait4(process.pid, 0)
        out.seek(0)
        lines = out.read().split()
    if os.waitstatus_to_exitcode(status) != 0 or len(lines) < 2:
        raise RuntimeError(f"{reader} on {path} failed")
    return float(lines[-1]), usage.ru_utime + usage.ru_stime


def _best_of_each(path: str, fmt: str, repeat: int) -> dict[str, tuple[float, float]]:
    """The best run of each read, the reads interleaved round by round, so
    that a change in the machine's load (other users' work) reaches all
    three alike."""
    kinds = {"parse.file": ("parse.file", False), "one core": ("parse.file", True),
             "lxml": ("lxml loop (peer)", False)}
    runs: dict[str, list[tuple[float, float]]] = {kind: [] for kind in kinds}
    for _ in range(repeat):
        for kind, (reader, pinned) in kinds.items():
            runs[kind].append(_run(reader, path, fmt, pinned))
    return {kind: min(each) for kind, each in runs.items()}


@contextmanager
def _busy(count: int) -> Iterator[None]:
    spinners = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(count)]
    try:
        time.sleep(0.5)
        yield
    finally:
        for spinner in spinners:
            spinner.kill()
        for spinner in spinners:
            spinner.wait()


def _report(name: str, path: str, fmt: str, repeat: int, label: str, busy: int) -> None:
    best = _best_of_each(path, fmt, repeat)
    wall, cpu = best["parse.file"]
    one_wall, one_cpu = best["one core"]
    peer_wall, _ = best["lxml"]
    goal = 1.5 if label == "idle" else 1.0
    ratio = peer_wall / wall
    goal_row(f"{name} {'idle' if busy == 0 else 'busy'} parse.file / lxml loop", wall, peer_wall)
    print(f"{name} ({label}, load {os.getloadavg()[0]:.1f}): parse.file {wall:.3f} s wall {cpu:.3f} s CPU; "
          f"one core {one_wall:.3f} s / {one_cpu:.3f} s CPU; lxml loop {peer_wall:.3f} s")
    print(f"  lxml / parse.file {ratio:.2f}x (goal {goal:g}x: {'met' if ratio >= goal else 'not met'}); "
          f"wall / one-core wall {wall / one_wall:.2f} (goal <= 1); CPU / one-core CPU {cpu / one_cpu:.2f} "
          f"(goal <= 1.3)")


def main() -> None:
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        _child(*sys.argv[2:5])
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--units", type=int, default=200_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--busy", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--formats", default="xliff-plain,tmx-plain", help="comma-separated: xliff-plain, tmx-plain")
    parser.add_argument("--skip-idle", action="store_true", help="only the reads beside the busy processes")
    arguments = parser.parse_args()
    chosen = arguments.formats.split(",")
    with tempfile.TemporaryDirectory() as directory:
        files = {
            "xliff-plain": (Path(directory) / "plain.xlf", "xliff", inline_codes.write_xliff_plain),
            "tmx-plain": (Path(directory) / "plain.tmx", "tmx", inline_codes.write_tmx_plain),
        }
        files = {name: entry for name, entry in files.items() if name in chosen}
        for path, _, write in files.values():
            write(path, arguments.units)
        if not arguments.skip_idle:
            for name, (path, fmt, _) in files.items():
                _report(name, str(path), fmt, arguments.repeat, "idle", 0)
        with _busy(arguments.busy):
            for name, (path, fmt, _) in files.items():
                _report(name, str(path), fmt, arguments.repeat, f"beside {arguments.busy} busy processes",
                        arguments.busy)
    print(f"peak RSS of the driver {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024:.0f} MiB")


if __name__ == "__main__":
    main()
