"""`varno.parse.file`, the front door, against the plain tools on realistic files.

Writes realistic files (XLIFF 1.2 with `resname` on every unit, notes on 20%,
inline codes on 5%, placeholders in 80%, non-ASCII text; TMX of the same
shape with properties on 12%, and once more with `creationdate` on every
`tu` (tmx-dated); PO wrapped by msgcat; a nested JSON i18n
file; a two-column CSV) and reads each, every run in a fresh child process,
best of --repeat, with:

- `varno.parse.file` (default options);
- `varno.parse.file` with placeholder projection off: the floor of the road
  without the records of its placeholders;
- `varno.parse.xliff` / `varno.parse.tmx` / `varno.parse.po` without a
  progress bar (the same whole-file build as with one);
- the format's extractor with default options and the bare native reader
  (`Reader.read_batch` / `PoReader.read_batch`; for JSON i18n and CSV the
  native reader's units with placeholders projected, not kept), where there
  is one;
- the peer: the tuned lxml loop building the same units, polib,
  `json.load` with a walk over the leaves, `csv.reader` into a list.

Prints units per second, peak RSS per unit, and the goals: parse.file at
least 1.5x the tuned lxml loop on XLIFF/TMX, 3x polib on PO, 0.5x json and
csv; peak RSS at most 1 KB per unit; the extractors within 1.5x of
read_batch. `--scale` also reads PO and XLIFF at 50,000 and 1,000,000
units (`--scale-units`) and prints the cost per unit of each; `--cold` times a whole fresh
process that reads a small PO file (import included) against polib's, and
`--imports` adds the table of what that process imports and the time of each; the cold runs
also write the catalog back (`document.export.po` against polib's save, bare and durable).

    .venv/bin/python bench/front_door.py [--units N] [--repeat R] [--scale] [--cold [--imports]]
"""

from __future__ import annotations

import argparse
import importlib.util
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from _goal_rows import goal_row
from _timing import measure_child

HERE = Path(__file__).resolve().parent
XLIFF_NS = "urn:oasis:names:tc:xliff:document:1.2"
SOURCES = ("Größe der Datei %s ändern", "Ошибка при сохранении {0}", "ファイルを開けません", "Café menu — %d options")
TARGETS = ("Dateigröße %s ändern", "Erreur lors de l’enregistrement {0}", "无法打开文件", "Menú del café — %d opciones")


def _sibling(name: str):
    spec = importlib.util.spec_from_file_location(f"bench_{name}", HERE / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def _texts(i: int) -> tuple[str, str]:
    # Three of four texts hold a placeholder, the fourth too in every
    # fifth unit: 80% in all.
    source, target = SOURCES[i % 4], TARGETS[i % 4]
    if i % 4 == 2 and i % 5 == 0:
        source, target = source + " %s", target + " %s"
    return f"{source} {i}", f"{target} {i}"


def write_xliff(path: Path, units: int) -> None:
    with path.open("w", encoding="utf-8") as out:
        out.write(f'<?xml version="1.0" encoding="UTF-8"?><xliff version="1.2" xmlns="{XLIFF_NS}">')
        out.write('<file original="bench" datatype="plaintext" source-language="en" target-language="de"><body>\n')
        for i in range(units):
            source, target = _texts(i)
            if i % 20 == 7:
                source = f'<g id="1" ctype="bold">{source}</g> <x id="2"/>'
                target = f'<g id="1" ctype="bold">{target}</g> <x id="2"/>'
            note = f'<note from="developer" priority="2">Kontext für Einheit {i}</note>' if i % 5 == 0 else ""
            out.write(
                f'<trans-unit id="u{i}" resname="key.{i}"><source>{source}</source>'
                f'<target state="translated">{target}</target>{note}</trans-unit>\n'
            )
        out.write("</body></file></xliff>\n")


def write_tmx(path: Path, units: int, dated: bool = False) -> None:
    with path.open("w", encoding="utf-8") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?><tmx version="1.4">')
        out.write('<header creationtool="bench" creationtoolversion="1" segtype="sentence" o-tmf="bench" '
                  'adminlang="en" srclang="en" datatype="plaintext"/><body>\n')
        for i in range(units):
            source, target = _texts(i)
            if i % 20 == 7:
                source = f'<bpt i="1">&lt;b&gt;</bpt>{source}<ept i="1">&lt;/b&gt;</ept> <ph>{{0}}</ph>'
                target = f'<bpt i="1">&lt;b&gt;</bpt>{target}<ept i="1">&lt;/b&gt;</ept> <ph>{{0}}</ph>'
            extra = f"<note>Kontext für Einheit {i}</note>" if i % 5 == 0 else ""
            if i % 25 in (3, 11, 19):
                extra += '<prop type="x-domain">UI</prop><prop type="x-project">Büro</prop>'
            dates = f' creationdate="2024{i % 12 + 1:02d}01T120000Z"' if dated else ""
            out.write(f'<tu tuid="u{i}"{dates}>{extra}<tuv xml:lang="en"><seg>{source}</seg></tuv>'
                      f'<tuv xml:lang="de"><seg>{target}</seg></tuv></tu>\n')
        out.write("</body></tmx>\n")


def write_json(path: Path, units: int) -> None:
    tree: dict = {}
    for i in range(units):
        section = tree.setdefault(f"section{i % 97}", {})
        group = section.setdefault(f"group{i % 13}", {})
        group[f"key{i}"] = _texts(i)[0]
    path.write_text(json.dumps(tree, ensure_ascii=False, indent=2), encoding="utf-8")


def write_csv(path: Path, units: int) -> None:
    import csv

    with path.open("w", encoding="utf-8", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(["source", "target"])
        for i in range(units):
            writer.writerow(_texts(i))


def write_po(path: Path, units: int) -> None:
    _sibling("po").write_realistic_po(path, units)


def write_dated_tmx(path: Path, units: int) -> None:
    write_tmx(path, units, dated=True)


WRITERS = {"xliff": write_xliff, "tmx": write_tmx, "tmx-dated": write_dated_tmx, "po": write_po, "json": write_json,
           "csv": write_csv}
SUFFIX = {"xliff": ".xlf", "tmx": ".tmx", "tmx-dated": ".tmx", "po": ".po", "json": ".json", "csv": ".csv"}
# A variant of a format's file, read as that format: TMX with `creationdate` on every `tu`.
READ_AS = {"tmx-dated": "tmx"}


# --- runners, each in a child process; each returns the number of units ----

def run_parse_file(path: str, fmt: str) -> int:
    import varno

    return len(varno.parse.file(path).data)


def run_parse_unprojected(path: str, fmt: str) -> int:
    import varno

    # The floor of the road without placeholder projection, which makes the
    # per-placeholder records that the peers never build.
    return len(varno.parse.file(path, runtime_placeholders=False, inline_placeholders=False).data)


def run_parse_no_bar(path: str, fmt: str) -> int:
    import varno

    read = {"xliff": varno.parse.xliff, "tmx": varno.parse.tmx, "po": varno.parse.po}[fmt]
    return len(read(path, progress=False).data)


def run_extractor(path: str, fmt: str) -> int:
    if fmt == "po":
        from varno.po.reader import PoExtractor

        items = PoExtractor(path).extract()
    elif fmt == "xliff":
        from varno.xliff.reader import XliffExtractor

        items = XliffExtractor(path).extract()
    else:
        from varno.tmx.reader.extraction import TmxExtractor

        items = TmxExtractor(path).extract()
    return sum(1 for _ in items)


def run_read_batch(path: str, fmt: str) -> int:
    import varno._interchange_native as native

    if fmt == "json":
        # The native JSON i18n reader alone, projecting as parse.file does:
        # the units made, not kept in a document.
        reader = native.JsonI18nUnits(path, None, [], (), None, True, True)
    elif fmt == "csv":
        import csv

        reader = native.CsvUnits(path, csv.field_size_limit())
        reader.first_record()
        # The bench's two columns, "source" and "target", as the layout reads them.
        reader.start(0, -1, -1, -1, [("", 1)], [], None, "csv", False, True, True)
    else:
        reader = native.PoReader(path) if fmt == "po" else native.Reader(path, fmt)
    count = 0
    while batch := reader.read_batch(1024):
        count += len(batch)
    return count


def run_peer(path: str, fmt: str) -> int:
    if fmt == "po":
        return _sibling("po").read_polib(path, "")
    if fmt in ("xliff", "tmx"):
        return _sibling("interchange").run_lxml_tuned_data(path, fmt)
    if fmt == "json":
        with open(path, encoding="utf-8") as stream:
            tree = json.load(stream)
        count = 0
        pending = [tree]
        while pending:
            node = pending.pop()
            for value in node.values():
                if isinstance(value, dict):
                    pending.append(value)
                else:
                    count += 1
        return count
    import csv

    with open(path, encoding="utf-8", newline="") as stream:
        return len(list(csv.reader(stream))) - 1


RUNNERS = {
    "parse.file": run_parse_file,
    "parse, no bar": run_parse_no_bar,
    "parse, no projection": run_parse_unprojected,
    "extractor": run_extractor,
    "read_batch": run_read_batch,
    "peer": run_peer,
}
PEER_NAMES = {"po": "polib", "xliff": "tuned lxml loop", "tmx": "tuned lxml loop", "tmx-dated": "tuned lxml loop",
              "json": "json.load + walk", "csv": "csv.reader"}
GOALS = {"po": 3.0, "xliff": 1.5, "tmx": 1.5, "tmx-dated": 1.5, "json": 0.5, "csv": 0.5}
PREPARE = {
    "parse.file": ("varno", "varno.parse"),
    "parse, no bar": ("varno", "varno.parse"),
    "parse, no projection": ("varno", "varno.parse"),
    "extractor": ("varno.po.reader", "varno.xliff.reader", "varno.tmx.reader.extraction"),
    "read_batch": ("varno._interchange_native",),
    "peer": ("polib", "lxml.etree", "varno.data.structure", "csv"),
}


def child_main(name: str, path: str, fmt: str) -> None:
    import importlib

    for module in PREPARE[name]:
        importlib.import_module(module)
    sys.stderr = open(os.devnull, "w")  # a progress bar is not what is measured
    start = time.perf_counter()
    count = RUNNERS[name](path, READ_AS.get(fmt, fmt))
    print(f"{count} {time.perf_counter() - start:.6f}")


def measure(name: str, path: Path, fmt: str) -> tuple[int, float, int] | None:
    return measure_child([sys.executable, __file__, "--child", name, str(path), fmt], name)


def best_of(name: str, path: Path, fmt: str, repeat: int) -> tuple[int, float, int] | None:
    best = None
    for _ in range(repeat):
        result = measure(name, path, fmt)
        if result is not None and (best is None or result[1] < best[1]):
            best = result
    return best


def bench_formats(directory: Path, units: int, repeat: int, formats: list[str]) -> None:
    for fmt in formats:
        path = directory / f"bench{SUFFIX[fmt]}"
        WRITERS[fmt](path, units)
        read_as = READ_AS.get(fmt, fmt)
        print(f"{fmt}: {units} units, {path.stat().st_size / 1e6:.1f} MB (best of {repeat})")
        results = {}
        for name in RUNNERS:
            if name == "extractor" and read_as in ("json", "csv"):
                continue
            if name == "parse, no bar" and read_as not in ("xliff", "tmx", "po"):
                continue
            best = best_of(name, path, fmt, repeat)
            if best is None:
                continue
            count, seconds, rss_kib = best
            results[name] = best
            label = PEER_NAMES[fmt] if name == "peer" else name
            print(f"  {label:20s} {count / seconds:12,.0f} units/s  {seconds:7.3f} s  "
                  f"peak RSS {rss_kib / 1024:7.1f} MiB  {rss_kib * 1024 / count:7.0f} B/unit")
        if "parse.file" in results and "peer" in results:
            ratio = results["peer"][1] / results["parse.file"][1]
            verdict = "met" if ratio >= GOALS[fmt] else "NOT met"
            print(f"  parse.file / {PEER_NAMES[fmt]}: {ratio:.2f}x (goal {GOALS[fmt]:g}x: {verdict})")
            per_unit = results["parse.file"][2] * 1024 / results["parse.file"][0]
            print(f"  parse.file peak RSS per unit: {per_unit:.0f} B (goal 1024 B: "
                  f"{'met' if per_unit <= 1024 else 'NOT met'})")
        if "read_batch" in results and read_as in ("json", "csv"):
            share = results["read_batch"][1] / results["parse.file"][1] if "parse.file" in results else 0
            print(f"  native read alone (units made, not kept): {share:.0%} of parse.file's time")
        if "extractor" in results and "read_batch" in results:
            ratio = results["extractor"][1] / results["read_batch"][1]
            print(f"  extractor / read_batch time: {ratio:.2f}x (goal at most 1.5x: {'met' if ratio <= 1.5 else 'NOT met'})")


def bench_scale(directory: Path, repeat: int, sizes: list[int]) -> None:
    for fmt in ("po", "xliff"):
        costs = []
        for units in sizes:
            path = directory / f"scale{units}{SUFFIX[fmt]}"
            WRITERS[fmt](path, units)
            best = best_of("parse.file", path, fmt, repeat)
            path.unlink()
            if best is None:
                continue
            count, seconds, rss_kib = best
            costs.append(seconds / count)
            print(f"{fmt} {units:>9,} units: parse.file {seconds / count * 1e6:6.2f} µs/unit, "
                  f"peak RSS {rss_kib * 1024 / count:6.0f} B/unit")
        if len(costs) == 2:
            print(f"  cost per unit {sizes[1]:,} / {sizes[0]:,}: {costs[1] / costs[0]:.2f}x (goal: flat)")


COLD_VARNO = "import sys, varno; document = varno.parse.file(sys.argv[1]); next(iter(document.data))"
COLD_POLIB = "import sys, polib; catalog = polib.pofile(sys.argv[1]); catalog[0]"
# Read and written back: the package's write is durable (synced, renamed over
# the target, its directory synced), so polib's save is timed bare and with
# the same commit.
COLD_VARNO_WRITE = COLD_VARNO + "; document.export.po(sys.argv[1] + '.out.po')"
COLD_POLIB_WRITE = COLD_POLIB + "; catalog.save(sys.argv[1] + '.polib.po')"
COLD_POLIB_DURABLE = COLD_POLIB + (
    "; import os; out = sys.argv[1] + '.polib.po'; catalog.save(out + '.tmp'); d = os.open(out + '.tmp', os.O_RDONLY)"
    "; os.fsync(d); os.close(d); os.replace(out + '.tmp', out); d = os.open(os.path.dirname(out), os.O_RDONLY)"
    "; os.fsync(d); os.close(d)"
)
# The floors: the interpreter alone, and the package import with no read.
COLD_FLOORS = (("interpreter start", "pass"), ("import varno", "import varno"))
COLD_RATIOS = (
    ("varno.parse.file", "polib"),
    ("parse.file, export.po", "polib, save"),
    ("parse.file, export.po", "polib, durable save"),
)


def bench_cold(directory: Path, repeat: int) -> None:
    """Whole fresh processes, the runs of each kind interleaved so that a
    change in the machine's load reaches all of them alike; wall time and the
    processor time of each child (less swayed by the load), best of each."""
    path = directory / "small.po"
    write_po(path, 50)
    runs = (
        *COLD_FLOORS,
        ("varno.parse.file", COLD_VARNO),
        ("polib", COLD_POLIB),
        ("parse.file, export.po", COLD_VARNO_WRITE),
        ("polib, save", COLD_POLIB_WRITE),
        ("polib, durable save", COLD_POLIB_DURABLE),
    )
    times: dict[str, float] = {}
    cpu: dict[str, float] = {}
    for _ in range(repeat):
        for label, code in runs:
            start = time.perf_counter()
            child = subprocess.Popen([sys.executable, "-c", code, str(path)], stderr=subprocess.DEVNULL)
            _, status, usage = os.wait4(child.pid, 0)
            elapsed = time.perf_counter() - start
            if os.waitstatus_to_exitcode(status) != 0:
                raise SystemExit(f"cold start run {label!r} failed")
            times[label] = min(times.get(label, elapsed), elapsed)
            spent = usage.ru_utime + usage.ru_stime
            cpu[label] = min(cpu.get(label, spent), spent)
    for label, _code in runs:
        print(f"cold start, 50-entry PO file: {label:22s} {times[label] * 1000:7.1f} ms wall  "
              f"{cpu[label] * 1000:7.1f} ms CPU (whole process)")
    for ours, peer in COLD_RATIOS:
        ratio = times[ours] / times[peer]
        goal_row(f"cold {ours} / {peer}", times[ours], times[peer])
        print(f"  {ours} / {peer}: {ratio:.2f}x wall, {cpu[ours] / cpu[peer]:.2f}x CPU "
              f"(goal at most 2x: {'met' if ratio <= 2 else 'NOT met'})")
    print(f"  load average {os.getloadavg()[0]:.1f}")


def bench_imports(directory: Path, top: int) -> None:
    """What a fresh `varno.parse.file` of a small PO file, written back, imports: the
    interpreter's own import timing, the slowest modules by their own time and
    the first-level imports with all they pulled in."""
    path = directory / "small.po"
    if not path.exists():
        write_po(path, 50)
    probe = COLD_VARNO_WRITE + "; import sys; print(len(sys.modules), len([m for m in sys.modules if m.startswith('varno')]))"
    result = subprocess.run(
        [sys.executable, "-X", "importtime", "-c", probe, str(path)], check=True, capture_output=True, text=True
    )
    rows = []
    for line in result.stderr.splitlines():
        if not line.startswith("import time:") or "self [us]" in line:
            continue
        own, cumulative, name = line[len("import time:"):].split("|")
        depth = (len(name) - len(name.lstrip(" ")) - 1) // 2
        rows.append((int(own), int(cumulative), depth, name.strip()))
    modules, ours = result.stdout.split()
    print(f"imports of a fresh parse.file and export.po of a 50-entry PO file: {modules} modules, {ours} of varno")
    print("  slowest by own time (ms own / with what it imported):")
    for own, cumulative, _depth, name in sorted(rows, reverse=True)[:top]:
        print(f"    {own / 1000:6.1f} {cumulative / 1000:6.1f}  {name}")
    print("  first-level imports (ms with what they imported):")
    for _own, cumulative, depth, name in rows:
        if depth == 0 and cumulative >= 500:
            print(f"    {cumulative / 1000:6.1f}  {name}")
    print("  (a compiled build shows its modules inside the first that imported them)")


def main() -> None:
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child_main(*sys.argv[2:5])
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--units", type=int, default=200_000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--formats", default="xliff,tmx,tmx-dated,po,json,csv")
    parser.add_argument("--scale", action="store_true")
    parser.add_argument("--scale-units", default="50000,1000000", help="the two sizes --scale compares")
    parser.add_argument("--cold", action="store_true")
    parser.add_argument("--imports", action="store_true", help="with --cold: the import table of the cold read")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="varno-bench-front-door-") as name:
        directory = Path(name)
        if args.units:
            bench_formats(directory, args.units, args.repeat, args.formats.split(","))
        if args.scale:
            bench_scale(directory, min(args.repeat, 3), [int(size) for size in args.scale_units.split(",")])
        if args.cold:
            bench_cold(directory, args.repeat)
            if args.imports:
                bench_imports(directory, 25)


if __name__ == "__main__":
    main()
