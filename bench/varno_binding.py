"""The package side of the `.varno` format against the bare native classes.

Writes N units of a streaming document with the exporter body
(`varno.exporters.varno._export_varno`: type checks, private temporary file,
fsync, replace) and reads them back with `VarnoExtractor.extract`; then does
the same with `VarnoWriter.write` and `VarnoReader.read_batch` directly. Prints
units/s each way, the binding's overhead against the bare classes, and the
resident memory growth while exporting a generated stream, which stays flat:
the exporter holds one unit at a time.

Needs the compiled package installed (make install):

    .venv/bin/python bench/varno_binding.py [--units N] [--dir PATH]
"""

from __future__ import annotations

import argparse
import os
import tempfile
import time
from collections.abc import Iterator
from pathlib import Path

import varno._interchange_native as native
from varno.data.structure import Data, StreamingStructure, TargetData, TranslationStatus
from varno.exporters.varno import _export_varno
from varno.parsers.varno import VarnoExtractor

PAGE = os.sysconf("SC_PAGE_SIZE")


def rss_mb() -> float:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE / 1e6


def units(count: int) -> Iterator[tuple[str, Data]]:
    for index in range(count):
        yield f"unit-{index}", Data(
            f"Source text number {index}, long enough to look like a sentence.",
            targets={"de": TargetData(f"Zieltext Nummer {index}.", TranslationStatus.TRANSLATED)},
        )


def document(count: int) -> StreamingStructure:
    return StreamingStructure("en", "de", units(count), ("de",))


def bare_write(path: Path, count: int) -> None:
    writer = native.VarnoWriter(str(path), "en", "de", ["de"], "0.1", "", "", None, None, [], {})
    for unit_id, data in units(count):
        writer.write(unit_id, data)
    writer.close()


def bare_read(path: Path) -> int:
    reader = native.VarnoReader(str(path))
    total = 0
    while batch := reader.read_batch(256):
        total += len(batch)
    reader.close()
    return total


def timed(label: str, count: int, action) -> float:
    start = time.perf_counter()
    action()
    seconds = time.perf_counter() - start
    print(f"{label:<28} {count / seconds:>12,.0f} units/s")
    return seconds


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--units", type=int, default=300_000)
    parser.add_argument("--dir", default=None)
    options = parser.parse_args()
    count = options.units
    with tempfile.TemporaryDirectory(prefix="varno-bench-", dir=options.dir) as directory:
        path = Path(directory) / "bench.varno"
        before = rss_mb()
        package_write = timed("exporter write", count, lambda: _export_varno(document(count), path, None))
        growth = rss_mb() - before
        package_read = timed("extractor read", count, lambda: sum(1 for _ in VarnoExtractor(str(path)).extract()))
        bare = Path(directory) / "bare.varno"
        native_write = timed("VarnoWriter.write", count, lambda: bare_write(bare, count))
        native_read = timed("VarnoReader.read_batch", count, lambda: bare_read(bare))
        print(f"overhead: write x{package_write / native_write:.2f}, read x{package_read / native_read:.2f}")
        print(f"resident memory growth while exporting {count:,} streamed units: {growth:.1f} MB")


if __name__ == "__main__":
    main()
