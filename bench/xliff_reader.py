"""Throughput and peak memory of the XLIFF extractor.

Writes an XLIFF 1.2 file in which every fourth unit carries inline codes and a
note (a unit the native reader hands over as XML), then reads it with the
extractor: plain units should cost little more than the native read, and
peak memory should not grow with the number of units.

    .venv/bin/python bench/xliff_reader.py [units]
"""

from __future__ import annotations

import sys
import tempfile
import time
import tracemalloc
from pathlib import Path
from typing import Any

from varno.parsers.interchange import iter_native_records, open_native_reader
from varno.xliff.reader import XliffExtractor

NS = "urn:oasis:names:tc:xliff:document:1.2"


def write_document(path: Path, units: int) -> None:
    with path.open("w", encoding="utf-8") as stream:
        stream.write(f'<xliff version="1.2" xmlns="{NS}"><file original="app" source-language="en" '
                     'target-language="de" datatype="plaintext"><body>\n')
        for index in range(units):
            if index % 4 == 0:
                stream.write(
                    f'<trans-unit id="u{index}"><source>Say <g id="1" ctype="bold">hello {index}</g> now'
                    f'<x id="2"/></source><target state="translated">Sag <g id="1">hallo</g> jetzt'
                    f'<x id="2"/></target><note>note {index}</note></trans-unit>\n'
                )
            else:
                stream.write(
                    f'<trans-unit id="u{index}"><source>Source text number {index}</source>'
                    f'<target state="final">Zieltext Nummer {index}</target></trans-unit>\n'
                )
        stream.write("</body></file></xliff>\n")


def timed(label: str, units: int, run: Any) -> None:
    best = float("inf")
    for _ in range(3):
        started = time.perf_counter()
        count = run()
        best = min(best, time.perf_counter() - started)
        assert count == units, count
    print(f"{label:<28} {best:7.3f} s  {units / best:10.0f} units/s")


def native_only(path: str) -> int:
    return sum(1 for _ in iter_native_records(open_native_reader(path, "xliff")))


def raw_pass(path: str) -> int:
    items = XliffExtractor(path).extract(runtime_placeholders=False, inline_placeholders=False)
    return sum(1 for _ in items)


def projected_pass(path: str) -> int:
    return sum(1 for _ in XliffExtractor(path).extract())


def peak_memory(path: str) -> int:
    tracemalloc.start()
    try:
        raw_pass(path)
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


def main() -> None:
    units = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    with tempfile.TemporaryDirectory(prefix="varno-bench-") as directory:
        path = Path(directory) / "doc.xlf"
        write_document(path, units)
        name = str(path)
        print(f"{units} units, {path.stat().st_size / 1e6:.1f} MB")
        timed("native records only", units, lambda: native_only(name))
        timed("extractor, no projection", units, lambda: raw_pass(name))
        timed("extractor, default options", units, lambda: projected_pass(name))
        small = Path(directory) / "small.xlf"
        write_document(small, units // 10)
        print(f"peak traced memory: {peak_memory(str(small)) / 1e6:.2f} MB for {units // 10} units, "
              f"{peak_memory(name) / 1e6:.2f} MB for {units}")


if __name__ == "__main__":
    main()
