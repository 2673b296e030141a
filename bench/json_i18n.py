"""Reading speed and peak memory of the JSON i18n reader.

Generates a nested JSON i18n source of N string leaves (groups of 50 under
objects three levels deep, some repeated names, arrays and numbers beside
them) and a target file of the same shape, and reads them with
``JsonI18nExtractor`` in three ways: the source alone, source plus target
file, and one multilingual file holding both languages as locale roots.
Every run is a child process of its own, so the peak RSS printed is that
run's alone. A first run times the bare leaf stream (`iter_string_leaves`)
against ``json.load`` of the same file plus a walk of its string leaves, in
the same process; the goal is a ratio of at least 0.5 (the stream at least
half as fast as loading the whole document). Memory is meant to stay flat in the file size: compare two
--leaves runs.

    .venv/bin/python bench/json_i18n.py [--leaves N]
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import TextIO


def write_tree(out: TextIO, leaves: int, prefix: str) -> None:
    out.write("{")
    groups = (leaves + 49) // 50
    for group in range(groups):
        if group:
            out.write(", ")
        out.write(f'"section{group % 17}": {{"page{group}": {{"form": {{')
        count = min(50, leaves - group * 50)
        for item in range(count):
            if item:
                out.write(", ")
            name = "label" if item % 10 == 0 else f"field{item}"
            text = json.dumps(f"{prefix} text number {group * 50 + item} with <b>markup</b> and {{name}}")
            out.write(f'"{name}": {text}')
        out.write(', "order": [1, 2, 3], "weight": 1.5e3}}}')
    out.write("}")


def generate(directory: Path, leaves: int) -> tuple[Path, Path, Path]:
    source = directory / "en.json"
    target = directory / "de.json"
    multi = directory / "messages.json"
    with source.open("w", encoding="utf-8") as out:
        write_tree(out, leaves, "Source")
    with target.open("w", encoding="utf-8") as out:
        write_tree(out, leaves, "Ziel")
    with multi.open("w", encoding="utf-8") as out:
        out.write('{"en": ')
        write_tree(out, leaves, "Source")
        out.write(', "de": ')
        write_tree(out, leaves, "Ziel")
        out.write("}")
    return source, target, multi


def _walk(value: object) -> int:
    count = 0
    if isinstance(value, dict):
        for member in value.values():
            if isinstance(member, str):
                count += 1
            elif isinstance(member, dict):
                count += _walk(member)
    return count


def leaf_stream(source: str) -> None:
    from varno.parsers.json_i18n.streaming import iter_string_leaves

    start = time.perf_counter()
    with open(source, encoding="utf-8") as handle:
        loaded = json.load(handle)
    walked = _walk(loaded)
    baseline = time.perf_counter() - start
    del loaded
    start = time.perf_counter()
    streamed = sum(1 for _leaf in iter_string_leaves(source))
    elapsed = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"json.load + walk {baseline:8.2f} s ({walked} leaves; repeated names collapse)")
    print(f"leaf stream      {elapsed:8.2f} s ({streamed} leaves)  ratio {baseline / elapsed:5.2f} (goal >= 0.5)"
          f"  peak RSS {peak:7.1f} MiB (json.load included)")


def child(mode: str, source: str, target: str) -> None:
    from varno.parsers.json_i18n import JsonI18nExtractor

    if mode == "leaves":
        leaf_stream(source)
        return

    if mode == "source":
        extractor = JsonI18nExtractor(source)
    elif mode == "target":
        extractor = JsonI18nExtractor(source, target_filepath=target)
    else:
        extractor = JsonI18nExtractor(source)
    start = time.perf_counter()
    count = 0
    translated = 0
    for _unit_id, data in extractor.extract(runtime_placeholders=False, inline_placeholders=False):
        count += 1
        if data.target or any(entry.text for entry in data.targets.values()):
            translated += 1
    elapsed = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"{mode:<12} {count:>9} units {translated:>9} with text {elapsed:8.2f} s "
          f"{count / elapsed:>10.0f} units/s  peak RSS {peak:7.1f} MiB")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--leaves", type=int, default=200000)
    parser.add_argument("--child", nargs=3, metavar=("MODE", "SOURCE", "TARGET"))
    args = parser.parse_args()
    if args.child:
        child(*args.child)
        return
    with tempfile.TemporaryDirectory() as name:
        source, target, multi = generate(Path(name), args.leaves)
        size = source.stat().st_size / 1048576
        print(f"{args.leaves} leaves, source file {size:.1f} MiB")
        for mode, path in (("leaves", source), ("source", source), ("target", source), ("multilingual", multi)):
            subprocess.run(
                [sys.executable, __file__, "--child", mode, str(path), str(target)],
                check=True,
                env=dict(os.environ),
            )


if __name__ == "__main__":
    main()
