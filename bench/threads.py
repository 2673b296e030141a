"""Extractions on threads against the same runs one after another.

Writes a PO file whose unit ids outgrow the in-memory id index (so that it
spills to its SQLite database), an XLIFF 1.2 file and a TMX file of the same
units (with placeholders), and extracts each 16 times, first serially, then
on 8 threads; then `stream_tmx_parallel` reads the TMX file with 4 workers
against 1. Goals: 16 extractions on 8 threads at least 2 times as fast as
serially, and `stream_tmx_parallel` on 4 workers at least 2 times one worker
(the ratios printed are serial time / threaded time).

    .venv/bin/python bench/threads.py [--entries N] [--runs 16] [--threads 8]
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
    from varno.parsers.po import PoExtractor

    return sum(1 for _ in PoExtractor(path).extract())


def extract_stream(path: str) -> int:
    # The package's own reader, whose id index spills to SQLite past 4,096 ids.
    from varno.parsers.po import PoExtractor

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
    from varno.parsers.xliff.extraction import XliffExtractor

    return sum(1 for _ in XliffExtractor(path).extract())


def parse_xliff(path: str) -> int:
    import varno

    return len(varno.parse.file(path).data)


def tmx_parallel(path: str, workers: int) -> int:
    import varno
    from varno.parsers.tmx.parallel import TmxParallelOptions

    options = TmxParallelOptions(workers=workers)
    return sum(1 for _ in varno.stream.tmx_parallel(path, "en", "de", options=options).items)


ROADS = {"extract": extract, "stream reader": extract_stream}
XLIFF_ROADS = {"xliff extract": extract_xliff, "xliff parse.file": parse_xliff}


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--entries", type=int, default=20000)
    parser.add_argument("--runs", type=int, default=16)
    parser.add_argument("--threads", type=int, default=8)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as directory:
        path = Path(directory) / "bench.po"
        write_po(path, args.entries)
        xliff = Path(directory) / "bench.xlf"
        write_xliff(xliff, args.entries)
        tmx = Path(directory) / "bench.tmx"
        write_tmx(tmx, args.entries * 5)
        roads = [(name, road, path) for name, road in ROADS.items()]
        roads += [(name, road, xliff) for name, road in XLIFF_ROADS.items()]
        for name, road, source in roads:
            road(str(source))  # warm imports
            start = time.perf_counter()
            for _ in range(args.runs):
                road(str(source))
            serial = time.perf_counter() - start
            start = time.perf_counter()
            with ThreadPoolExecutor(args.threads) as pool:
                counts = list(pool.map(road, [str(source)] * args.runs))
            threaded = time.perf_counter() - start
            assert len(set(counts)) == 1
            print(f"{name}: {args.runs} extractions of {args.entries} entries: serial {serial:.2f} s, "
                  f"{args.threads} threads {threaded:.2f} s (speed-up {serial / threaded:.2f}; goal >= 2)")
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
