"""Throughput and memory of the CSV, XLSX and JSON i18n exporters.

Writes 200,000 units with two targets (de, fr) through each exporter and,
in the same run, through the bare library loop that writes the same rows or
objects: `csv.writer`, an openpyxl write-only sheet, and `json.dump` of one
nested object per locale (JSON i18n to a directory of nested files, through
the exporter's spool) or of one flat object (one flat file for one locale,
written straight from the units). The ratio bare/exporter is the share of the bare
speed the exporter keeps (the exporters add argument checks, the export
projection, per-unit cancellation checks and atomic commits). Each case also
runs in a fresh process at a quarter of the size and at full size, to show
whether peak RSS stays flat as the document grows.

    .venv/bin/python bench/tabular_write.py [units]
"""

from __future__ import annotations

import csv
import json
import resource
import subprocess
import sys
import tempfile
import time
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any

import openpyxl

from varno.data.structure import Data, StreamingStructure, TargetData, TranslationStatus
from varno.exporters.csv import export_csv
from varno.exporters.json_i18n import export_json_i18n
from varno.exporters.xlsx import export_xlsx

LOCALES = ("de", "fr")


def units(count: int) -> Iterator[tuple[str, Data]]:
    for index in range(count):
        targets = {
            "de": TargetData(text=f"Zieltext Nummer {index} mit einigen Wörtern", status=TranslationStatus.TRANSLATED),
            "fr": TargetData(text=f"Texte cible numéro {index} avec des mots", status=TranslationStatus.TRANSLATED),
        }
        yield f"group{index // 100}.key{index}", Data(
            source=f"Source text number {index} with some words", targets=targets, status=TranslationStatus.TRANSLATED
        )


def document(count: int) -> StreamingStructure:
    return StreamingStructure("en", None, units(count), LOCALES)


def rows(count: int) -> Iterator[list[str]]:
    for unit_id, unit in units(count):
        yield [unit_id, unit.source, unit.targets["de"].text or "", unit.targets["fr"].text or "", "translated", ""]


HEADER = ["id", "en", "de", "fr", "status", "comment"]


def bare_csv(path: Path, count: int) -> None:
    with path.open("w", encoding="utf-8", newline="") as stream:
        writer = csv.writer(stream)
        writer.writerow(HEADER)
        for row in rows(count):
            writer.writerow(row)


def bare_xlsx(path: Path, count: int) -> None:
    book: Any = openpyxl.Workbook(write_only=True)
    sheet = book.create_sheet("Sheet1")
    sheet.append(HEADER)
    for row in rows(count):
        sheet.append(row)
    book.save(str(path))


def bare_json(path: Path, count: int) -> None:
    trees: dict[str, dict[str, Any]] = {locale: {} for locale in LOCALES}
    for unit_id, unit in units(count):
        group, key = unit_id.split(".")
        for locale in LOCALES:
            trees[locale].setdefault(group, {})[key] = unit.targets[locale].text
    path.mkdir(exist_ok=True)
    for locale in LOCALES:
        with (path / (locale + ".json")).open("w", encoding="utf-8") as stream:
            json.dump(trees[locale], stream, ensure_ascii=False, indent=2)


def bare_json_flat(path: Path, count: int) -> None:
    tree = {unit_id: unit.targets["de"].text for unit_id, unit in units(count)}
    with path.open("w", encoding="utf-8") as stream:
        json.dump(tree, stream, ensure_ascii=False, indent=2)


def exporter_json_flat(path: Path, count: int) -> None:
    export_json_i18n(StreamingStructure("en", "de", units(count), LOCALES), path, nested=False)


def exporter_csv(path: Path, count: int) -> None:
    export_csv(document(count), path, header_style="locale")


def exporter_xlsx(path: Path, count: int) -> None:
    export_xlsx(document(count), path, header_style="locale")


def exporter_json(path: Path, count: int) -> None:
    export_json_i18n(document(count), path)


CASES: dict[str, tuple[Callable[[Path, int], None], Callable[[Path, int], None], str]] = {
    "csv": (exporter_csv, bare_csv, "out.csv"),
    "xlsx": (exporter_xlsx, bare_xlsx, "out.xlsx"),
    "json_i18n": (exporter_json, bare_json, "out"),
    "json_flat": (exporter_json_flat, bare_json_flat, "out.json"),
}


def timed(function: Callable[[Path, int], None], directory: Path, name: str, count: int) -> float:
    started = time.perf_counter()
    function(directory / name, count)
    return time.perf_counter() - started


def child(case: str, which: str, count: int) -> None:
    """Run one case alone and print its peak RSS in MiB."""
    exporter, bare, name = CASES[case]
    with tempfile.TemporaryDirectory() as directory:
        (exporter if which == "exporter" else bare)(Path(directory) / name, count)
    print(_high_water_mib())


def _high_water_mib() -> float:
    # VmHWM belongs to this process image alone; ru_maxrss would carry the
    # parent's peak across fork and exec.
    for line in Path("/proc/self/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) / 1024
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def peak_rss(case: str, which: str, count: int) -> float:
    output = subprocess.run(
        [sys.executable, __file__, "--child", case, which, str(count)], check=True, capture_output=True, text=True
    ).stdout
    return float(output.split()[-1])


def main() -> None:
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 200_000
    print(f"{count} units, targets {', '.join(LOCALES)}")
    print(f"{'case':<10} {'exporter s':>10} {'bare s':>8} {'ratio':>6} {'units/s':>9}  peak RSS MiB (n/4 -> n)")
    for case, (exporter, bare, name) in CASES.items():
        with tempfile.TemporaryDirectory() as directory:
            path = Path(directory)
            bare_seconds = timed(bare, path, name, count)
            exporter_seconds = timed(exporter, path, name, count)
        ratio = bare_seconds / exporter_seconds
        quarter = peak_rss(case, "exporter", count // 4)
        full = peak_rss(case, "exporter", count)
        bare_full = peak_rss(case, "bare", count)
        print(
            f"{case:<10} {exporter_seconds:>10.2f} {bare_seconds:>8.2f} {ratio:>6.2f} {count / exporter_seconds:>9.0f}"
            f"  exporter {quarter:.0f} -> {full:.0f}, bare {bare_full:.0f}"
        )


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    else:
        main()
