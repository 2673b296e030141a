"""Conversions through the public doors against the plain-tool pipelines a
user would write instead, every run in a fresh child process, the peer in
the same run:

- PO -> CSV: `varno.parse.file` + `document.export.csv` against polib's
  `pofile` and `csv.writer` writing the same columns (id, source, target,
  status, comment);
- PO -> JSON i18n: `document.export.json_i18n` against polib and
  `json.dump(indent=2, ensure_ascii=False)` of the same flat tree;
- XLIFF -> CSV: against an lxml `iterparse` loop over the trans-units and
  `csv.writer`.

The PO file is the realistic catalog of bench/po.py (msgcat's wrapping,
references, comments, flags, contexts and plurals), the XLIFF file the one
of bench/front_door.py (notes, inline codes on 5%, placeholders on 80%).
Each child imports its modules, then reads and writes once; the best of
--repeat children of each kind, run interleaved, is printed, with the
package's read alone and write alone (the document read before the clock)
as floors. The package's writers sync the file and its directory (its
durable commit); the peers write plainly, as the plain tools do. Goal:
each conversion at least 2 times its plain pipeline.

    .venv/bin/python bench/conversions.py [--units 50000] [--repeat 5]
"""

from __future__ import annotations

import argparse
import importlib.util
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
XLIFF_NS = "{urn:oasis:names:tc:xliff:document:1.2}"


def _sibling(name: str):
    spec = importlib.util.spec_from_file_location(f"bench_{name}", HERE / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


# --- the package ------------------------------------------------------------------


def varno_convert(source: str, out: str, writer: str) -> float:
    import logging

    import varno

    logging.getLogger("varno").setLevel(logging.ERROR)
    start = time.perf_counter()
    document = varno.parse.file(source)
    getattr(document.export, writer)(out)
    return time.perf_counter() - start


def varno_read(source: str, out: str, writer: str) -> float:
    import varno

    start = time.perf_counter()
    varno.parse.file(source)
    return time.perf_counter() - start


def varno_write(source: str, out: str, writer: str) -> float:
    import logging

    import varno

    logging.getLogger("varno").setLevel(logging.ERROR)
    document = varno.parse.file(source)
    start = time.perf_counter()
    getattr(document.export, writer)(out)
    return time.perf_counter() - start


# --- the plain tools -------------------------------------------------------------


def _po_rows(catalog):
    """The CSV rows of a polib catalog: one per entry and plural form."""
    for entry in catalog:
        if entry.obsolete:
            continue
        key = entry.msgid if entry.msgctxt is None else entry.msgctxt + "\x04" + entry.msgid
        status = "draft" if "fuzzy" in entry.flags else ("translated" if entry.translated() else "new")
        comment = entry.comment
        if entry.msgid_plural:
            for index, text in sorted(entry.msgstr_plural.items()):
                source = entry.msgid if index == 0 else entry.msgid_plural
                yield [key if index == 0 else f"{key}[{index}]", source, text, status, comment]
        else:
            yield [key, entry.msgid, entry.msgstr, status, comment]


def polib_csv(source: str, out: str, writer: str) -> float:
    import csv

    import polib

    start = time.perf_counter()
    catalog = polib.pofile(source)
    with open(out, "w", encoding="utf-8", newline="") as stream:
        rows = csv.writer(stream)
        rows.writerow(["id", "source", "target", "status", "comment"])
        rows.writerows(_po_rows(catalog))
    return time.perf_counter() - start


def polib_json(source: str, out: str, writer: str) -> float:
    import json

    import polib

    start = time.perf_counter()
    catalog = polib.pofile(source)
    tree = {row[0]: row[2] for row in _po_rows(catalog)}
    with open(out, "w", encoding="utf-8") as stream:
        json.dump(tree, stream, indent=2, ensure_ascii=False)
    return time.perf_counter() - start


def lxml_csv(source: str, out: str, writer: str) -> float:
    import csv

    from lxml import etree

    start = time.perf_counter()
    with open(out, "w", encoding="utf-8", newline="") as stream:
        rows = csv.writer(stream)
        rows.writerow(["id", "source", "target", "status", "comment"])
        for _, unit in etree.iterparse(source, tag=XLIFF_NS + "trans-unit"):
            source_element = unit.find(XLIFF_NS + "source")
            target_element = unit.find(XLIFF_NS + "target")
            note = unit.find(XLIFF_NS + "note")
            rows.writerow([
                unit.get("id"),
                "".join(source_element.itertext()) if source_element is not None else "",
                "".join(target_element.itertext()) if target_element is not None else "",
                target_element.get("state", "") if target_element is not None else "",
                note.text or "" if note is not None else "",
            ])
            unit.clear()
            while unit.getprevious() is not None:
                del unit.getparent()[0]
    return time.perf_counter() - start


CASES = {
    "PO -> CSV": ("po", "csv", polib_csv, "polib + csv.writer"),
    "PO -> JSON i18n": ("po", "json_i18n", polib_json, "polib + json.dump"),
    "XLIFF -> CSV": ("xliff", "csv", lxml_csv, "lxml iterparse + csv.writer"),
}
RUNS = {"convert": varno_convert, "read alone": varno_read, "write alone": varno_write}
SUFFIX = {"csv": ".csv", "json_i18n": ".json"}


def child(case: str, run: str, source: str) -> None:
    import csv  # noqa: F401  (every side's modules imported before the clock)
    import json  # noqa: F401

    import polib  # noqa: F401
    from lxml import etree  # noqa: F401

    import varno  # noqa: F401

    _, writer, peer, _ = CASES[case]
    function = peer if run == "peer" else RUNS[run]
    with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_OUT")) as directory:
        out = str(Path(directory) / ("out" + SUFFIX[writer]))
        print(function(source, out, writer))


def measure(case: str, run: str, source: Path) -> float:
    result = subprocess.run(
        [sys.executable, __file__, "--child", case, run, str(source)], capture_output=True, text=True, check=True
    )
    return float(result.stdout.split()[-1])


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--units", type=int, default=50000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--cases", default=",".join(CASES))
    parser.add_argument("--child", nargs=3, metavar=("CASE", "RUN", "SOURCE"))
    args = parser.parse_args()
    if args.child:
        child(*args.child)
        return
    cases = [case for case in args.cases.split(",") if case]
    with tempfile.TemporaryDirectory() as directory:
        sources = {"po": Path(directory) / "catalog.po", "xliff": Path(directory) / "units.xlf"}
        _sibling("po").write_realistic_po(sources["po"], args.units)
        _sibling("front_door").write_xliff(sources["xliff"], args.units)
        for case in cases:
            kind = CASES[case][0]
            runs = ["convert", "peer", "read alone", "write alone"]
            best = {run: float("inf") for run in runs}
            for _ in range(args.repeat):
                for run in runs:
                    best[run] = min(best[run], measure(case, run, sources[kind]))
            peer_name = CASES[case][3]
            print(f"{case} ({args.units} units, best of {args.repeat} fresh processes)")
            print(f"  varno parse.file + export  {best['convert']:7.3f} s")
            print(f"  {peer_name:26s} {best['peer']:7.3f} s")
            print(f"  floor: parse.file alone    {best['read alone']:7.3f} s")
            print(f"  floor: export alone        {best['write alone']:7.3f} s")
            print(f"  ratio (peer / varno): {best['peer'] / best['convert']:.2f}x (goal 2x)")


if __name__ == "__main__":
    main()
