"""Throughput and peak memory of the CSV and XLSX extractors.

Writes a table of many rows as CSV and as an XLSX workbook, then reads each
through its extractor's single-target pass without keeping the units: the
rate should be steady and peak memory should stay near one record (plus, for
XLSX, what the workbook reader holds), whatever the number of rows.

    .venv/bin/python bench/tabular_read.py [rows]
"""

from __future__ import annotations

import csv
import sys
import tempfile
import time
import tracemalloc
from pathlib import Path
from typing import Any

import openpyxl

from varno.parsers.csv.extraction import CsvExtractor
from varno.parsers.xlsx.extraction import XlsxExtractor

HEADER = ["id", "en", "de", "status", "comment", "notes"]


def row(index: int) -> list[str]:
    return [
        f"unit-{index}",
        f"Source text number {index} with some words",
        f"Zieltext Nummer {index} mit einigen Wörtern",
        "translated",
        "a comment" if index % 3 == 0 else "",
        f"note {index}",
    ]


def write_csv(path: Path, rows: int) -> None:
    with path.open("w", encoding="utf-8", newline="") as stream:
        writer = csv.writer(stream)
        writer.writerow(HEADER)
        for index in range(rows):
            writer.writerow(row(index))


def write_xlsx(path: Path, rows: int) -> None:
    book: Any = openpyxl.Workbook(write_only=True)
    sheet = book.create_sheet("Sheet1")
    sheet.append(HEADER)
    for index in range(rows):
        sheet.append(row(index))
    book.save(str(path))


def measure(extractor: CsvExtractor | XlsxExtractor) -> tuple[float, float, int]:
    # Timed and traced in separate passes: tracing slows allocation-heavy
    # reading several times over.
    started = time.perf_counter()
    count = 0
    for _ in extractor._extract():
        count += 1
    elapsed = time.perf_counter() - started
    tracemalloc.start()
    for _ in extractor._extract():
        pass
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    return elapsed, peak / 1048576, count


def main() -> None:
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 200000
    with tempfile.TemporaryDirectory() as directory:
        csv_path = Path(directory) / "table.csv"
        xlsx_path = Path(directory) / "table.xlsx"
        write_csv(csv_path, rows)
        write_xlsx(xlsx_path, rows)
        for label, extractor in (("csv", CsvExtractor(str(csv_path))), ("xlsx", XlsxExtractor(str(xlsx_path)))):
            elapsed, peak, count = measure(extractor)
            print(f"{label}: {count} rows in {elapsed:.2f} s, {count / elapsed:,.0f} rows/s, peak {peak:.1f} MiB")


if __name__ == "__main__":
    main()
