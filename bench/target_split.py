"""Throughput and peak Python memory of the streaming target split.

Streams a generated document whose units carry four target locales through
both strategies (requested locales, spooled in one pass; no request, spooled
through a source file) and reads every produced document back. Peak traced
memory should stay flat as the number of units grows (compare runs with
different counts): the split holds one unit, or one reader batch, at a time.

    .venv/bin/python bench/target_split.py [units]
"""

from __future__ import annotations

import sys
import time
import tracemalloc
from collections.abc import Iterator

from varno.data.structure import Data, StreamingStructure, TargetData, TranslationStatus
from varno.data.targets import StreamingTargetSplit

LOCALES = ("de", "fr", "it", "pt_BR")


def units(count: int) -> Iterator[tuple[str, Data]]:
    for index in range(count):
        targets = {
            locale: TargetData(f"{locale} text number {index}", TranslationStatus.TRANSLATED) for locale in LOCALES
        }
        yield f"unit-{index}", Data(f"Source text number {index} with some words", targets=targets)


def run(count: int, requested: tuple[str, ...]) -> tuple[float, float, int]:
    document = StreamingStructure("en", None, units(count), LOCALES)
    tracemalloc.start()
    started = time.perf_counter()
    read = 0
    with StreamingTargetSplit(document, requested) as documents:
        spooled = time.perf_counter() - started
        for produced in documents.values():
            for _ in produced.items:
                read += 1
    total = time.perf_counter() - started
    _, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    return spooled, total, peak if read == count * len(LOCALES) else -1


def main() -> None:
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 50_000
    for name, requested in (("direct", LOCALES), ("discovering", ())):
        spooled, total, peak = run(count, requested)
        print(
            f"{name:12} {count} units: spool {spooled:.2f} s ({count / spooled:,.0f} units/s), "
            f"spool and read back {total:.2f} s, peak traced memory {peak / 1024:,.0f} KiB"
        )


if __name__ == "__main__":
    main()
