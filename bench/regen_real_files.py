"""The edit road on real XLIFF 1.2 files of CAT tools and document filters
(the sample in `../shared/data/real-files/interchange/`, read in place):
read each file, change every tenth translation, write it back into a copy,
beside lxml doing the same.

The files are the ten largest XLIFF 1.2 files of the sample that varno
reads and regenerates without a refusal; each child process goes through
all of them --rounds times (they are small). varno reads with
`varno.parse.file`, appends " (neu)" to the translation of every tenth unit
that has one and writes with `document.regen.xliff`; lxml parses the tree,
appends the same text to the target of every tenth `trans-unit` that has one
and writes the tree. Fresh child processes, best of --repeat; varno is also
timed with the native check of unchanged coded targets off (every coded
unit decided on the Python step), and with each look at a file before its
reader (detection, the checks, the header) opening it again rather than
sharing one reading, and with lxml's parser judging well-formedness (and
the version) rather than the splicer's native check.

    python bench/regen_real_files.py [--rounds N] [--repeat R]

Prints seconds and the ratio lxml time / varno time (goal at least 1), and
the same against lxml writing as durably as regeneration does.
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from _goal_rows import goal_row

HERE = Path(__file__).resolve().parent
SAMPLE = HERE.parent / ".." / "shared" / "data" / "real-files" / "interchange"
XLIFF_NS = "urn:oasis:names:tc:xliff:document:1.2"
EDIT = " (neu)"
EVERY = 10
COUNT = 10


def _edit_varno(document) -> None:
    for index, unit in enumerate(document.data.values()):
        if index % EVERY:
            continue
        if unit.targets:
            for entry in unit.targets.values():
                if entry.text is not None:
                    entry.text = entry.text + EDIT
        elif unit.target is not None:
            unit.target = unit.target + EDIT


def _append(element, text: str) -> None:
    children = list(element)
    if children:
        children[-1].tail = (children[-1].tail or "") + text
    else:
        element.text = (element.text or "") + text


def run_varno(paths: list[str], output: str, rounds: int) -> None:
    import varno

    for _ in range(rounds):
        for path in paths:
            document = varno.parse.file(path)
            _edit_varno(document)
            document.regen.xliff(path, output)


def run_varno_unchecked(paths: list[str], output: str, rounds: int) -> None:
    from varno.exporters.regen import unchanged_codes

    unchanged_codes.ENABLED = False
    run_varno(paths, output, rounds)


def run_varno_opened(paths: list[str], output: str, rounds: int) -> None:
    from varno.io import input_files

    input_files.HOLD_SMALL_INPUTS = False
    run_varno(paths, output, rounds)


def run_varno_judged(paths: list[str], output: str, rounds: int) -> None:
    from varno.exporters.regen import well_formedness

    well_formedness.NATIVE_CHECK = False
    run_varno(paths, output, rounds)


def run_lxml(paths: list[str], output: str, rounds: int) -> None:
    from lxml import etree

    for _ in range(rounds):
        for path in paths:
            tree = etree.parse(path)
            units = [unit for unit in tree.iter(f"{{{XLIFF_NS}}}trans-unit")]
            for unit in units[::EVERY]:
                target = unit.find(f"{{{XLIFF_NS}}}target")
                if target is not None:
                    _append(target, EDIT)
            tree.write(output, encoding="UTF-8", xml_declaration=True)


def run_lxml_durable(paths: list[str], output: str, rounds: int) -> None:
    """lxml with the write regeneration makes: a temporary file synced,
    renamed over the target, the directory synced."""
    from lxml import etree

    folder = os.path.dirname(output) or "."
    for _ in range(rounds):
        for path in paths:
            tree = etree.parse(path)
            units = [unit for unit in tree.iter(f"{{{XLIFF_NS}}}trans-unit")]
            for unit in units[::EVERY]:
                target = unit.find(f"{{{XLIFF_NS}}}target")
                if target is not None:
                    _append(target, EDIT)
            handle, temporary = tempfile.mkstemp(dir=folder)
            with os.fdopen(handle, "wb") as stream:
                tree.write(stream, encoding="UTF-8", xml_declaration=True)
                stream.flush()
                os.fsync(stream.fileno())
            os.replace(temporary, output)
            directory = os.open(folder, os.O_RDONLY)
            try:
                os.fsync(directory)
            finally:
                os.close(directory)


RUNNERS = {"varno": run_varno, "varno unchecked": run_varno_unchecked, "varno opened": run_varno_opened,
           "varno judged": run_varno_judged,
           "lxml": run_lxml,
           "lxml durable": run_lxml_durable}


def _usable(path: Path) -> bool:
    """An XLIFF 1.2 file that varno reads and regenerates without a refusal,
    and that lxml parses."""
    import varno

    head = path.read_bytes()[:4096]
    if b'version="1.2"' not in head and b"version='1.2'" not in head:
        return False
    try:
        document = varno.parse.file(str(path))
        with tempfile.TemporaryDirectory() as name:
            _edit_varno(document)
            document.regen.xliff(str(path), str(Path(name) / ("out" + path.suffix)))
            run_lxml([str(path)], str(Path(name) / ("lxml" + path.suffix)), 1)
    except Exception:
        return False
    return True


def chosen_files() -> list[Path]:
    candidates = sorted(
        (path for path in SAMPLE.rglob("*") if path.suffix in (".xlf", ".xliff") and path.is_file()),
        key=lambda path: -path.stat().st_size,
    )
    chosen: list[Path] = []
    for path in candidates:
        if _usable(path):
            chosen.append(path)
        if len(chosen) == COUNT:
            break
    return chosen


def child_main(name: str, output: str, rounds: str, *paths: str) -> None:
    import importlib

    for module in ("varno", "varno.parse", "lxml.etree"):
        importlib.import_module(module)
    started = time.perf_counter()
    RUNNERS[name](list(paths), output, int(rounds))
    print(json.dumps({"seconds": time.perf_counter() - started}))


def best_of(name: str, paths: list[Path], output: Path, rounds: int, repeat: int) -> float:
    best = float("inf")
    for _ in range(repeat):
        result = subprocess.run(
            [sys.executable, __file__, "--child", name, str(output), str(rounds), *map(str, paths)],
            capture_output=True, text=True, check=True,
        )
        best = min(best, json.loads(result.stdout.strip().splitlines()[-1])["seconds"])
    return best


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    if not SAMPLE.is_dir():
        raise SystemExit(f"the real-file sample is not at {SAMPLE}")
    paths = chosen_files()
    print(f"load average {os.getloadavg()[0]:.1f}; {len(paths)} files "
          f"({sum(path.stat().st_size for path in paths) // 1024} KiB), {args.rounds} rounds, best of {args.repeat}:")
    for path in paths:
        print(f"  {path.parent.name}/{path.name}")
    with tempfile.TemporaryDirectory(prefix="varno-bench-real-") as name:
        output = Path(name) / "out.xlf"
        times = {runner: best_of(runner, paths, output, args.rounds, args.repeat) for runner in RUNNERS}
    ratio = times["lxml"] / times["varno"]
    goal_row("real files edit road", times["varno"], times["lxml"])
    print(f"read → edit 10% → regen: varno {times['varno']:.3f} s, lxml parse/edit/write {times['lxml']:.3f} s, "
          f"ratio {ratio:.2f} (goal 1: {'met' if ratio >= 1 else 'NOT met'}); without the unchanged-codes check "
          f"{times['varno unchecked']:.3f} s, ratio {times['lxml'] / times['varno unchecked']:.2f}; with each look "
          f"opening the file {times['varno opened']:.3f} s; with lxml judging well-formedness "
          f"{times['varno judged']:.3f} s, ratio {times['lxml'] / times['varno judged']:.2f}; lxml with the same "
          f"durable write {times['lxml durable']:.3f} s, ratio {times['lxml durable'] / times['varno']:.2f}")
    print(f"load average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child_main(*sys.argv[2:])
    else:
        main()
