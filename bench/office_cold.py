"""The first `varno.parse.docx` / `varno.parse.pptx` (and `varno.parse.file`)
of a DOCX and a PPTX in a fresh process,
against python-docx / python-pptx reading every paragraph's text in a
fresh process of the same run.

A DOCX of --paragraphs paragraphs (three runs of different formatting each,
a table and a header, as bench/office.py builds it) and a PPTX of --slides
slides. Each figure is the best of --runs fresh child processes, taken
--rounds times over so that a busy moment of a shared machine shows as a
round apart; the load average is printed with every round. Two times per
child:

- in the child: from before the first import of the library to the last
  text read, imports, worker start and handshake included (interpreter
  start excluded: it is the same for both);
- the whole process: from spawning the child to its exit, interpreter start
  and shutdown (for varno, ending the worker) included.

The floors beside them: interpreter start (`-c pass`), `import varno` in the
child, the worker started and greeted (HELLO, READY, end of input), and the
worker's extraction alone (HELLO and EXTRACT_REQUEST written to a fresh
`varno-office`, every frame read, both as UNIT frames and as UNIT_BATCH
frames). The in-process road (`VARNO_OFFICE_BACKEND=python`) is timed the
same way. Ratios are peer time over varno time, > 1 meaning varno is faster;
the goal is 3x for the DOCX.

    .venv/bin/python bench/office_cold.py [--runs 7] [--rounds 3] [--paragraphs 10000] [--slides 500]
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
import uuid
from pathlib import Path

from office import build_docx, build_pptx, frame

PEER_DOCX = """
import sys, time
start = time.perf_counter()
import docx
document = docx.Document(sys.argv[1])
paragraphs = list(document.paragraphs)
paragraphs += [p for t in document.tables for row in t.rows for cell in row.cells for p in cell.paragraphs]
texts = [paragraph.text for paragraph in paragraphs]
print(len(texts), time.perf_counter() - start)
"""

PEER_PPTX = """
import sys, time
start = time.perf_counter()
import pptx
presentation = pptx.Presentation(sys.argv[1])
texts = [p.text for slide in presentation.slides for shape in slide.shapes if shape.has_text_frame
         for p in shape.text_frame.paragraphs]
print(len(texts), time.perf_counter() - start)
"""

VARNO_READ = """
import sys, time
start = time.perf_counter()
import varno
document = varno.parse.{door}(sys.argv[1])
print(len(document.data), time.perf_counter() - start)
"""

IMPORT_VARNO = """
import sys, time
start = time.perf_counter()
import varno
print(0, time.perf_counter() - start)
"""

PASS = "print(0, 0.0)"


def run_child(code: str, path: Path, environment: dict[str, str]) -> tuple[int, float, float]:
    """Units, in-child seconds and whole-process seconds of one fresh child."""
    start = time.perf_counter()
    result = subprocess.run([sys.executable, "-c", code, str(path)], capture_output=True, text=True,
                            env=environment, check=False)
    wall = time.perf_counter() - start
    if result.returncode != 0:
        raise SystemExit(f"child failed: {result.stderr.strip().splitlines()[-1:]}")
    count, seconds = result.stdout.split()[-2:]
    return int(count), float(seconds), wall


def best_child(code: str, path: Path, runs: int, environment: dict[str, str]) -> tuple[int, float, float]:
    figures = [run_child(code, path, environment) for _ in range(runs)]
    return figures[0][0], min(f[1] for f in figures), min(f[2] for f in figures)


def run_worker(worker: Path, stream: bytes) -> float:
    """Wall seconds of one worker fed `stream` on its input, its output read to the end."""
    start = time.perf_counter()
    result = subprocess.run([str(worker)], input=stream, capture_output=True, check=False)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        raise SystemExit(f"worker failed: {result.stderr.decode(errors='replace').strip()}")
    return elapsed


def worker_floors(worker: Path, path: Path, fmt: str, runs: int) -> tuple[float, float, float]:
    """Start + handshake; extraction as UNIT frames; extraction as UNIT_BATCH frames."""
    hello = frame(1, {"required": {}}, uuid.uuid4().bytes)
    required = {"format": fmt, "source_path": str(path), "options": {}}
    units = frame(3, {"required": required}, uuid.uuid4().bytes)
    batches = frame(3, {"required": required, "optional": {"unit_batches": True}}, uuid.uuid4().bytes)
    start = min(run_worker(worker, hello) for _ in range(runs))
    unit_frames = min(run_worker(worker, hello + units) for _ in range(runs))
    batch_frames = min(run_worker(worker, hello + batches) for _ in range(runs))
    return start, unit_frames, batch_frames


def environment_for(road: str) -> dict[str, str]:
    environment = dict(os.environ)
    environment.pop("VARNO_OFFICE_BACKEND", None)
    if road == "python":
        environment["VARNO_OFFICE_BACKEND"] = "python"
    return environment


def load() -> str:
    one, five, _ = os.getloadavg()
    return f"load {one:.1f} (5 min {five:.1f}) on {os.cpu_count()} CPUs"


def report_round(round_number: int, paths: dict[str, Path], worker: Path, runs: int) -> dict[str, float]:
    print(f"round {round_number}: {load()}")
    default = environment_for("worker")
    _, _, interpreter = best_child(PASS, paths["docx"], runs, default)
    _, import_varno, _ = best_child(IMPORT_VARNO, paths["docx"], runs, default)
    print(f"  floors: interpreter start {interpreter * 1000:.1f} ms (whole process), "
          f"import varno {import_varno * 1000:.1f} ms (in the child)")
    ratios = {}
    for fmt, peer_code, peer in (("docx", PEER_DOCX, "python-docx"), ("pptx", PEER_PPTX, "python-pptx")):
        path = paths[fmt]
        start, unit_frames, batch_frames = worker_floors(worker, path, fmt, runs)
        count, peer_child, peer_wall = best_child(peer_code, path, runs, default)
        door = VARNO_READ.format(door=fmt)
        units, varno_child, varno_wall = best_child(door, path, runs, default)
        _, file_child, file_wall = best_child(VARNO_READ.format(door="file"), path, runs, default)
        _, python_child, python_wall = best_child(door, path, runs, environment_for("python"))
        print(f"  {fmt}: {units} units ({peer}: {count} paragraphs)")
        print(f"    worker alone: start + handshake {start * 1000:.1f} ms, extraction "
              f"{unit_frames * 1000:.1f} ms as UNIT frames, {batch_frames * 1000:.1f} ms as UNIT_BATCH frames")
        print(f"    {peer:12s} {peer_child * 1000:7.1f} ms in the child, {peer_wall * 1000:7.1f} ms whole process")
        rows = ((f"parse.{fmt}", varno_child, varno_wall), ("parse.file", file_child, file_wall),
                ("in process", python_child, python_wall))
        for label, child, wall in rows:
            print(f"    {label:12s} {child * 1000:7.1f} ms in the child, {wall * 1000:7.1f} ms whole process: "
                  f"{peer_child / child:.2f}x / {peer_wall / wall:.2f}x")
        ratios[fmt] = peer_child / varno_child
    print(f"  after the round: {load()}")
    return ratios


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--paragraphs", type=int, default=10_000)
    parser.add_argument("--slides", type=int, default=500)
    parser.add_argument("--worker", type=Path, default=None)
    args = parser.parse_args()
    worker = args.worker or os.environ.get("VARNO_OFFICE_WORKER")
    if worker is None:
        import varno_office_runtime

        worker = varno_office_runtime.executable_path()
    with tempfile.TemporaryDirectory(prefix="varno-bench-office-cold-") as name:
        paths = {"docx": Path(name) / "first.docx", "pptx": Path(name) / "first.pptx"}
        build_docx(paths["docx"], args.paragraphs)
        build_pptx(paths["pptx"], args.slides)
        print(f"best of {args.runs} fresh processes per figure, {args.rounds} rounds; ratio = peer / varno "
              "(in the child / whole process)")
        rounds = [report_round(number + 1, paths, Path(worker), args.runs) for number in range(args.rounds)]
    for fmt in ("docx", "pptx"):
        figures = sorted(r[fmt] for r in rounds)
        goal = " (goal 3x)" if fmt == "docx" else ""
        print(f"{fmt} first parse.{fmt}, in the child: {figures[0]:.2f}x to {figures[-1]:.2f}x over the rounds{goal}")
    print(json.dumps({"rounds": rounds}))


if __name__ == "__main__":
    main()
