"""The CSV, XLSX and JSON i18n writers through the public doors against the
library a user would write the same file with, in fresh processes.

Each child reads the same CSV file of N units (targets de and fr) with
`varno.parse.file`, then times one write only: `document.export.csv`,
`document.export.xlsx` or `document.export.json_i18n` (a directory of one
nested file per locale), or the peer doing the same work from the same
document: the same rows through `csv.writer` and an openpyxl write-only
sheet, the same nested trees through `json.dump(indent=2, ensure_ascii=False)`.
A peer starts from plain data: its rows (lists of strings) or its nested
dicts are built from the document before the clock starts, so it is timed
for writing only, as varno is. Best of --repeat children each; ratio =
peer time / varno time (goal rows: CSV >= 1, XLSX >= 1, JSON i18n >= 0.5).

With `--source json` the document is read from a JSON i18n file instead
(one nested file of the same source texts, as a project's own strings
file): `export.json_i18n` then writes that file's tree back, and the peer
dumps the same tree of source texts.

    .venv/bin/python bench/plain_writers.py [--units N] [--repeat 5] [--cases csv,xlsx,json_i18n] [--placeholders]
        [--source csv|json]
"""

from __future__ import annotations

import argparse
import csv
import json
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Any

from _goal_rows import goal_row

HEADER = ["id", "en", "de", "fr", "status", "comment"]


def make_file(path: Path, count: int, placeholders: bool = False) -> None:
    # With placeholders the reader keeps each unit's codes as a compact
    # record, as it does for most real units; the writers read them from it.
    mark = (" %s and {name}", " %s und {name}", " %s et {name}") if placeholders else ("", "", "")
    with path.open("w", encoding="utf-8", newline="") as stream:
        writer = csv.writer(stream)
        writer.writerow(HEADER)
        for index in range(count):
            group = index // 50
            writer.writerow([
                f"section{group % 17}.page{group}.field{index}",
                f"Source text number {index} with some words, and more{mark[0]}",
                f"Zieltext Nummer {index} mit einigen Wörtern{mark[1]}",
                f"Texte cible numéro {index} avec des mots{mark[2]}",
                "translated",
                "",
            ])


def make_json_file(path: Path, count: int, placeholders: bool = False) -> None:
    """The source texts of `make_file` as one nested JSON i18n file."""
    mark = " %s and {name}" if placeholders else ""
    tree: dict[str, Any] = {}
    for index in range(count):
        group = index // 50
        page = tree.setdefault(f"section{group % 17}", {}).setdefault(f"page{group}", {})
        page[f"field{index}"] = f"Source text number {index} with some words, and more{mark}"
    path.write_text(json.dumps(tree, ensure_ascii=False, indent=2), encoding="utf-8")


def source_tree(document: Any) -> dict[str, dict[str, Any]]:
    """The nested dict of a JSON-read document's texts, as a peer dumps it."""
    tree: dict[str, Any] = {}
    for unit_id, unit in document.data.items():
        *branches, leaf = unit_id.split(".")
        node = tree
        for name in branches:
            node = node.setdefault(name, {})
        node[leaf] = (unit.target if unit.target is not None else unit.source).replace("{VARNO_P1}", "%s").replace(
            "{VARNO_P2}", "{name}")
    return {"json": tree}


def peer_json_tree(trees: dict[str, dict[str, Any]], out: Path) -> None:
    with (out / "out.json").open("w", encoding="utf-8") as stream:
        json.dump(trees["json"], stream, ensure_ascii=False, indent=2)
        stream.write("\n")


def varno_json_file(document: Any, out: Path) -> None:
    document.export.json_i18n(str(out / "out.json"))


def plain_rows(document: Any) -> list[list[str]]:
    """The rows a peer writes, as plain lists of strings."""
    rows = [HEADER]
    for unit_id, unit in document.data.items():
        de = unit.targets["de"].text if "de" in unit.targets else None
        fr = unit.targets["fr"].text if "fr" in unit.targets else None
        status = "" if unit.status.value == "unknown" else unit.status.value
        comment = "; ".join(c.context for c in unit.comments if c.context)
        rows.append([unit_id, unit.source, de or "", fr or "", status, comment])
    return rows


def plain_trees(document: Any) -> dict[str, dict[str, Any]]:
    """The nested dicts a peer dumps, one per locale."""
    trees: dict[str, dict[str, Any]] = {"de": {}, "fr": {}}
    for unit_id, unit in document.data.items():
        *branches, leaf = unit_id.split(".")
        for locale, tree in trees.items():
            entry = unit.targets.get(locale)
            node = tree
            for name in branches:
                node = node.setdefault(name, {})
            node[leaf] = entry.text if entry is not None and entry.text is not None else ""
    return trees


def peer_csv(rows: list[list[str]], out: Path) -> None:
    with (out / "out.csv").open("w", encoding="utf-8", newline="") as stream:
        csv.writer(stream).writerows(rows)


def peer_xlsx(rows: list[list[str]], out: Path) -> None:
    import openpyxl

    book: Any = openpyxl.Workbook(write_only=True)
    sheet = book.create_sheet("Sheet1")
    for row in rows:
        sheet.append(row)
    book.save(str(out / "out.xlsx"))


def peer_json_i18n(trees: dict[str, dict[str, Any]], out: Path) -> None:
    (out / "json").mkdir()
    for locale, tree in trees.items():
        with (out / "json" / f"{locale}.json").open("w", encoding="utf-8") as stream:
            json.dump(tree, stream, ensure_ascii=False, indent=2)
            stream.write("\n")


def varno_csv(document: Any, out: Path) -> None:
    document.export.csv(str(out / "out.csv"), header_style="locale")


def varno_xlsx(document: Any, out: Path) -> None:
    document.export.xlsx(str(out / "out.xlsx"), header_style="locale")


def varno_json_i18n(document: Any, out: Path) -> None:
    document.export.json_i18n(str(out / "json"))


# What each peer is handed, built before its clock starts.
PLAIN_DATA = {"csv": plain_rows, "xlsx": plain_rows, "json_i18n": plain_trees, "json_i18n-file": source_tree}

RUNNERS = {
    ("csv", "peer"): peer_csv, ("csv", "varno"): varno_csv,
    ("xlsx", "peer"): peer_xlsx, ("xlsx", "varno"): varno_xlsx,
    ("json_i18n", "peer"): peer_json_i18n, ("json_i18n", "varno"): varno_json_i18n,
    ("json_i18n-file", "peer"): peer_json_tree, ("json_i18n-file", "varno"): varno_json_file,
}


class _PythonRows:
    """The native module with a row writer that takes no unit: every row goes
    the per-unit way (export projection, row plan, csv module) that the
    tables took before the native row writer, for the figure before it."""

    def __init__(self, real: Any) -> None:
        self._real = real

    def __getattr__(self, name: str) -> Any:
        return getattr(self._real, name)

    def write_table_rows(self, items: Any, start: int, *rest: Any) -> tuple[bytes, int]:
        return b"", start


def child(case: str, which: str, source: str) -> None:
    import importlib

    import varno

    if which == "per-unit":
        name = "varno._interchange_native"
        sys.modules[name] = _PythonRows(importlib.import_module(name))  # type: ignore[assignment]
        which = "varno"

    document = varno.parse.file(source)
    given = PLAIN_DATA[case](document) if which == "peer" else document
    with tempfile.TemporaryDirectory() as name:
        started = time.perf_counter()
        RUNNERS[(case, which)](given, Path(name))
        print(time.perf_counter() - started)


def best(case: str, which: str, source: Path, repeat: int) -> float:
    times = []
    for _ in range(repeat):
        output = subprocess.run([sys.executable, __file__, "--child", case, which, str(source)],
                                check=True, capture_output=True, text=True).stdout
        times.append(float(output.split()[-1]))
    return min(times)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--units", type=int, default=200_000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--cases", default="csv,xlsx,json_i18n")
    parser.add_argument("--per-unit", action="store_true", help="also time the per-unit rows of CSV and XLSX")
    parser.add_argument("--placeholders", action="store_true", help="texts with placeholders (compact tag records)")
    parser.add_argument("--source", choices=("csv", "json"), default="csv", help="the file the document is read from")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as name:
        from_json = args.source == "json"
        source = Path(name) / ("units.json" if from_json else "units.csv")
        (make_json_file if from_json else make_file)(source, args.units, args.placeholders)
        shape = ("with placeholders" if args.placeholders else "plain") + (", read from JSON" if from_json else "")
        print(f"{args.units} units ({shape}) read from {args.source.upper()}, best of {args.repeat} fresh processes")
        print(f"{'case':<10} {'varno s':>8} {'peer s':>8} {'ratio':>6}")
        for case in args.cases.split(","):
            run = case + "-file" if from_json and case == "json_i18n" else case
            ours = best(run, "varno", source, args.repeat)
            peer = best(run, "peer", source, args.repeat)
            print(f"{case:<10} {ours:>8.3f} {peer:>8.3f} {peer / ours:>6.2f}")
            goal_row(f"{case} ({shape})", ours, peer)
            if args.per_unit and case in ("csv", "xlsx"):
                old = best(case, "per-unit", source, args.repeat)
                print(f"{case + ' 1by1':<10} {old:>8.3f} {peer:>8.3f} {peer / old:>6.2f}")


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        main()
