"""PoExtractor runs on threads against the same runs one after another.

Writes a PO file whose unit ids outgrow the in-memory id index (so that it
spills to its SQLite database) and extracts it 16 times, first serially,
then on 8 threads. Goal: the threaded run takes no longer than the serial
one (threads must not slow extraction down).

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


ROADS = {"extract": extract, "stream reader": extract_stream}


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--entries", type=int, default=20000)
    parser.add_argument("--runs", type=int, default=16)
    parser.add_argument("--threads", type=int, default=8)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as directory:
        path = Path(directory) / "bench.po"
        write_po(path, args.entries)
        for name, road in ROADS.items():
            road(str(path))  # warm imports
            start = time.perf_counter()
            for _ in range(args.runs):
                road(str(path))
            serial = time.perf_counter() - start
            start = time.perf_counter()
            with ThreadPoolExecutor(args.threads) as pool:
                counts = list(pool.map(road, [str(path)] * args.runs))
            threaded = time.perf_counter() - start
            assert len(set(counts)) == 1
            print(f"{name}: {args.runs} extractions of {args.entries} entries: serial {serial:.2f} s, "
                  f"{args.threads} threads {threaded:.2f} s (ratio {threaded / serial:.2f}; goal <= 1.00)")


if __name__ == "__main__":
    main()
