"""Extractions on threads against the same runs one after another.

Writes a PO file whose unit ids outgrow the in-memory id index (so that it
spills to its SQLite database), an XLIFF 1.2 file and a TMX file of the same
units (with placeholders), and extracts each 16 times, first serially, then
on 8 threads; then `stream_tmx_parallel` reads the TMX file with 4 workers
against 1. The PO roads read 16 catalogs of their own (the plain shape, and
for `po parse.file (realistic)` bench/po.py's msgcat-wrapped catalog with
placeholders); each serial and each threaded pass runs in a fresh process,
--rounds times, and every round's ratio is printed with the load average. Goals: 16 extractions on 8 threads at least 2 times as fast as
serially, and `stream_tmx_parallel` on 4 workers at least 2 times one worker
(the ratios printed are serial time / threaded time).

    .venv/bin/python bench/threads.py [--entries N] [--runs 16] [--threads 8] [--rounds 3]
        [--roads 'po parse.file,po parse.file (realistic)'] [--no-tmx]
"""

from __future__ import annotations

import argparse
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path


def write_po(path: Path, entries: int) -> None:
    with path.open("w", encoding="utf-8") as out:
        out.write('msgid ""\nmsgstr ""\n"Language: de\\n"\n"Content-Type: text/plain; charset=UTF-8\\n"\n\n')
        for i in range(entries):
            out.write(f'msgid "Source text number {i}"\nmsgstr "Zieltext {i}"\n\n')


def extract(path: str) -> int:
    from varno.po.reader import PoExtractor

    return sum(1 for _ in PoExtractor(path).extract())


def extract_stream(path: str) -> int:
    # The package's own reader, whose id index spills to SQLite past 4,096 ids.
    from varno.po.reader import PoExtractor

    return sum(1 for _ in PoExtractor(path)._extract())


def write_xliff(path: Path, entries: int) -> None:
    with path.open("w", encoding="utf-8") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" '
                  'version="1.2">\n<file original="bench" datatype="plaintext" source-language="en" '
                  'target-language="de">\n<body>\n')
        for i in range(entries):
            out.write(f'<trans-unit id="u{i}"><source>Source text number {i} for %s and {{name}}</source>'
                      f'<target state="translated">Zieltext Nummer {i} für %s und {{name}}</target></trans-unit>\n')
        out.write("</body>\n</file>\n</xliff>\n")


def write_tmx(path: Path, entries: int) -> None:
    with path.open("w", encoding="utf-8") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4"><header creationtool="bench" '
                  'creationtoolversion="1" segtype="sentence" o-tmf="bench" adminlang="en" srclang="en" '
                  'datatype="plaintext"/><body>\n')
        for i in range(entries):
            out.write(f'<tu tuid="u{i}"><tuv xml:lang="en"><seg>Source text number {i} for %s and {{name}} '
                      f'with a longer tail of words to project</seg></tuv><tuv xml:lang="de"><seg>Zieltext '
                      f'Nummer {i} für %s und {{name}} mit einem längeren Schwanz</seg></tuv></tu>\n')
        out.write("</body></tmx>\n")


def extract_xliff(path: str) -> int:
    from varno.xliff.reader.extraction import XliffExtractor

    return sum(1 for _ in XliffExtractor(path).extract())


def parse_xliff(path: str) -> int:
    import varno

    return len(varno.parse.file(path).data)


def tmx_parallel(path: str, workers: int) -> int:
    import varno
    from varno.tmx.reader.parallel import TmxParallelOptions

    options = TmxParallelOptions(workers=workers)
    return sum(1 for _ in varno.stream.tmx_parallel(path, "en", "de", options=options).items)


def parse_file(path: str) -> int:
    import varno

    return len(varno.parse.file(path).data)


ROADS = {"extract": extract, "stream reader": extract_stream, "po parse.file": parse_file,
         "po parse.file (realistic)": parse_file}
XLIFF_ROADS = {"xliff extract": extract_xliff, "xliff parse.file": parse_xliff}
ALL_ROADS = {**ROADS, **XLIFF_ROADS}


def write_realistic_po(path: Path, entries: int) -> None:
    # bench/po.py's msgcat-wrapped catalog: references, comments, flags,
    # contexts, plurals, and placeholders in a third of the texts.
    import importlib.util

    spec = importlib.util.spec_from_file_location("bench_po", Path(__file__).with_name("po.py"))
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    module.write_realistic_po(path, entries)


def child_main(road: str, mode: str, threads: int, paths: list[str]) -> None:
    """Times one road over `paths` in this fresh process: serially or on a
    pool of `threads`, after one untimed call that makes the first imports."""
    run = ALL_ROADS[road]
    run(paths[0])
    start = time.perf_counter()
    if mode == "serial":
        counts = [run(path) for path in paths]
    else:
        with ThreadPoolExecutor(threads) as pool:
            counts = list(pool.map(run, paths))
    seconds = time.perf_counter() - start
    assert len(set(counts)) == 1, counts
    print(f"{counts[0]} {seconds:.6f}")


def measure(road: str, mode: str, threads: int, paths: list[str]) -> float:
    import subprocess
    import sys

    result = subprocess.run([sys.executable, __file__, "--child", road, mode, str(threads), *paths],
                            capture_output=True, text=True, check=True)
    return float(result.stdout.split()[-1])


def main() -> None:
    import os

    parser = argparse.ArgumentParser()
    parser.add_argument("--entries", type=int, default=20000)
    parser.add_argument("--runs", type=int, default=16)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--rounds", type=int, default=3, help="fresh serial and threaded children per road")
    parser.add_argument("--roads", help="comma-separated roads to time (default: all), e.g. 'po parse.file'")
    parser.add_argument("--no-tmx", action="store_true", help="skip stream_tmx_parallel")
    parser.add_argument("--child", nargs="+")
    args = parser.parse_args()
    if args.child:
        road, mode, threads, *paths = args.child
        child_main(road, mode, int(threads), paths)
        return
    wanted = list(ALL_ROADS) if not args.roads else [name.strip() for name in args.roads.split(",")]
    unknown = set(wanted) - set(ALL_ROADS)
    if unknown:
        parser.error(f"unknown roads: {', '.join(sorted(unknown))}")
    with tempfile.TemporaryDirectory() as directory:
        root = Path(directory)
        # One catalog for each extraction, so that no two runs share a file.
        catalogs = [root / f"bench{i}.po" for i in range(args.runs)]
        realistic = [root / f"realistic{i}.po" for i in range(args.runs)]
        xliff = root / "bench.xlf"
        tmx = root / "bench.tmx"
        for path in catalogs:
            write_po(path, args.entries)
        if "po parse.file (realistic)" in wanted:
            write_realistic_po(realistic[0], args.entries)
            for path in realistic[1:]:
                path.write_bytes(realistic[0].read_bytes())
        write_xliff(xliff, args.entries)
        inputs = {name: [str(path) for path in catalogs] for name in ROADS}
        inputs["po parse.file (realistic)"] = [str(path) for path in realistic]
        inputs.update({name: [str(xliff)] * args.runs for name in XLIFF_ROADS})
        print(f"{args.runs} extractions of {args.entries} entries, serial vs {args.threads} threads, "
              f"{args.rounds} rounds of fresh processes; load average at start {os.getloadavg()[0]:.1f} "
              f"on {os.cpu_count()} processors")
        for name in wanted:
            rounds = []
            for _ in range(args.rounds):
                serial = measure(name, "serial", args.threads, inputs[name])
                threaded = measure(name, "threads", args.threads, inputs[name])
                rounds.append((serial, threaded, os.getloadavg()[0]))
            best_serial = min(serial for serial, _, _ in rounds)
            best_threaded = min(threaded for _, threaded, _ in rounds)
            each = ", ".join(f"{serial / threaded:.2f} (load {load:.0f})" for serial, threaded, load in rounds)
            print(f"{name}: serial {best_serial:.2f} s, {args.threads} threads {best_threaded:.2f} s "
                  f"(best of each: speed-up {best_serial / best_threaded:.2f}; goal >= 2); rounds: {each}")
        if args.no_tmx:
            return
        write_tmx(tmx, args.entries * 5)
        tmx_parallel(str(tmx), 1)
        times = {}
        for workers in (1, 4):
            start = time.perf_counter()
            count = tmx_parallel(str(tmx), workers)
            times[workers] = time.perf_counter() - start
        print(f"stream_tmx_parallel: {count} units: 1 worker {times[1]:.2f} s, 4 workers {times[4]:.2f} s "
              f"(speed-up {times[1] / times[4]:.2f}; goal >= 2)")


if __name__ == "__main__":
    main()
