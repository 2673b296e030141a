"""Every speed goal of the package in one table, from the benches that time it.

Runs each bench below by its command line at sizes that keep the whole idle
run within about ten minutes, reads the comparisons it reports (with
`VARNO_BENCH_GOAL_ROWS` set, see `bench/_goal_rows.py`) and prints one row
per goal: varno's seconds, the peer's, the ratio as the goal states it and
whether it is met. A goal "≥ g" is peer time ÷ varno time (varno g times as
fast); a goal "≤ g" is varno time ÷ the other's (at most g times as slow).

- the edit road (read, edit a tenth of the translations, regenerate) against
  lxml parse, edit, write: plain and code-heavy XLIFF/TMX
  (`inline_codes.py --only edit`), the realistic files of `regen_edit.py`,
  and the ten largest real XLIFF files (`regen_real_files.py`);
- unedited `regen.po` against `export.po` of the same document
  (`regen_po_copy.py`);
- PO `parse.file` of a catalog with placeholders against rspolib (`po.py`;
  rspolib lives in a bench-only environment, `--peers-python`);
- `export.json_i18n` against `json.dump` of the same trees from plain dicts
  (`plain_writers.py`, plain texts and texts with placeholders);
- a fresh process reading a 50-entry PO file, and writing it back, against
  polib (`front_door.py --cold`);
- every later export of a catalog with placeholders after every ninth
  translation was upper-cased, against the same export before the edit
  (`edited_export.py`), of PO-, XLIFF- and TMX-read documents: an edited
  unit costs what an unedited one does;
- DOCX `parse.file` against python-docx (`office.py`);
- `parse.file` of plain TMX and XLIFF beside 15 busy processes against the
  tuned lxml loop beside the same processes (`busy_machine.py`, which starts
  them itself, so it runs after those of `--busy` have stopped);
- an export to XLIFF or TMX of a document read from another format against
  the same export of one read from that format (`cross_export.py`, which
  also prints every read format written to every format, with the memory
  the export holds over the read).

`--busy N` runs the same rows beside N busy processes (each a Python loop
that never sleeps, as in `bench/busy_machine.py`). A bench that fails is
shown as such, with the end of what it wrote, and the other rows still run.

    .venv/bin/python bench/goals.py [--busy 15] [--only edit,po,...] [--repeat R] [--peers-python PATH] [--show]
"""

from __future__ import annotations

import argparse
import contextlib
import os
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path

from _goal_rows import ENVIRONMENT, read_goal_rows

HERE = Path(__file__).resolve().parent
AT_LEAST = "≥"
AT_MOST = "≤"


@dataclass(frozen=True)
class Goal:
    row: str
    label: str  # the comparison's label in the bench's goal rows
    kind: str
    goal: float

    def ratio(self, varno: float, peer: float) -> float:
        return peer / varno if self.kind == AT_LEAST else varno / peer

    def met(self, ratio: float) -> bool:
        return ratio >= self.goal if self.kind == AT_LEAST else ratio <= self.goal


@dataclass(frozen=True)
class Bench:
    name: str  # what --only names
    script: str
    arguments: tuple[str, ...]
    goals: tuple[Goal, ...]
    clocks: str  # what each side's clock includes, printed under the bench's rows
    needs_peers: bool = False
    # Starts its own busy processes: run after those of --busy have stopped.
    makes_load: bool = False


def benches(repeat: int) -> tuple[Bench, ...]:
    times = str(repeat)
    return (
        Bench("edit", "inline_codes.py", ("--only", "edit", "--units", "20000", "--repeat", times), (
            Goal("edit road, plain XLIFF / lxml", "xliff-plain edit road", AT_LEAST, 1),
            Goal("edit road, plain TMX / lxml", "tmx-plain edit road", AT_LEAST, 1),
            Goal("edit road, coded XLIFF / lxml", "xliff-coded edit road", AT_LEAST, 1),
            Goal("edit road, filter XLIFF / lxml", "xliff-filter edit road", AT_LEAST, 1),
            Goal("edit road, coded TMX / lxml", "tmx-coded edit road", AT_LEAST, 1),
        ), "varno: parse.file, edit a tenth, regen; lxml: parse, the same edits, write"),
        Bench("edit", "regen_edit.py", ("--units", "20000", "--repeat", times), (
            Goal("edit road, realistic XLIFF / lxml", "xliff edit road", AT_LEAST, 1),
            Goal("edit road, realistic TMX / lxml", "tmx edit road", AT_LEAST, 1),
        ), "varno: parse.file, edit a tenth, regen; lxml: parse, the same edits, write"),
        Bench("real", "regen_real_files.py", ("--rounds", "5", "--repeat", times), (
            Goal("edit road, real XLIFF files / lxml", "real files edit road", AT_LEAST, 1),
        ), "varno: parse.file, edit, regen of each file; lxml: parse, the same edits, write"),
        Bench("regen-po", "regen_po_copy.py", ("--entries", "20000", "--repeat", times), (
            Goal("regen.po unedited / export.po", "regen.po unedited / export.po", AT_MOST, 1.2),
        ), "both: the write alone of a document read before the clock (regen.po / export.po)"),
        # Both sides charged alike, printed both ways: parsed only (varno's
        # units and rspolib's fields are built on access), and every field
        # of every entry read.
        Bench("po", "po.py", ("--only", "read", "--file", "realistic", "--readers",
                              "varno.parse.file,rspolib pofile (parse only),parse.file + every field read,"
                              "rspolib pofile", "--entries", "50000", "--repeat", times), (
            Goal("PO parse.file / rspolib, parsed only",
                 "realistic, msgcat-wrapped: varno.parse.file / rspolib pofile (parse only)", AT_LEAST, 1),
            Goal("PO parse.file / rspolib, every field read",
                 "realistic, msgcat-wrapped: parse.file + every field read / rspolib pofile", AT_LEAST, 1),
        ), "varno: parse.file (and every field read); rspolib: pofile (and every field read)", needs_peers=True),
        Bench("json", "plain_writers.py", ("--cases", "json_i18n", "--units", "50000", "--repeat", times), (
            Goal("export.json_i18n / json.dump", "json_i18n (plain)", AT_LEAST, 0.5),
        ), "varno: export.json_i18n of a document built before; json.dump of the same trees from plain dicts"),
        Bench("json", "plain_writers.py", ("--cases", "json_i18n", "--units", "50000", "--repeat", times,
                                           "--placeholders"), (
            Goal("export.json_i18n, placeholders / json.dump", "json_i18n (with placeholders)", AT_LEAST, 0.5),
        ), "varno: export.json_i18n of a document built before; json.dump of the same trees from plain dicts"),
        Bench("json", "plain_writers.py", ("--cases", "json_i18n", "--units", "50000", "--repeat", times,
                                           "--source", "json"), (
            Goal("export.json_i18n, read from JSON / json.dump", "json_i18n (plain, read from JSON)", AT_LEAST, 0.5),
        ), "varno: export.json_i18n of a document read before; json.dump of the same trees from plain dicts"),
        Bench("json", "plain_writers.py", ("--cases", "json_i18n", "--units", "50000", "--repeat", times,
                                           "--source", "json", "--placeholders"), (
            Goal("export.json_i18n, read from JSON, placeholders / json.dump",
                 "json_i18n (with placeholders, read from JSON)", AT_LEAST, 0.5),
        ), "varno: export.json_i18n of a document read before; json.dump of the same trees from plain dicts"),
        Bench("cold", "front_door.py", ("--units", "0", "--cold", "--repeat", str(max(repeat, 10))), (
            Goal("cold start, parse.file / polib", "cold varno.parse.file / polib", AT_MOST, 2),
            Goal("cold start, parse.file + export.po / polib + save", "cold parse.file, export.po / polib, save",
                 AT_MOST, 2),
            # export.po commits durably (file and directory synced); polib's
            # save with the same commit is the like-for-like peer.
            Goal("cold start, parse.file + export.po / polib + durable save",
                 "cold parse.file, export.po / polib, durable save", AT_MOST, 2),
        ), "both: a fresh process, start to exit (imports, read, and the write where named)"),
        Bench("edited", "edited_export.py", ("--units", "20000", "--kinds", "printf,both",
                                             "--formats", "po,xliff,tmx,json_i18n,csv", "--repeat", times), tuple(
            Goal(f"edited / unedited export, {kind} {fmt}", f"edited {kind} {fmt}", AT_MOST, 1.2)
            for kind in ("printf", "both") for fmt in ("po", "xliff", "tmx", "json_i18n", "csv")
        ), "both: the export alone of a PO-read document, every ninth translation edited / none"),
        Bench("edited", "edited_export.py", ("--units", "20000", "--kinds", "both", "--read-from", "xliff,tmx",
                                             "--formats", "xliff,tmx", "--repeat", times), tuple(
            Goal(f"edited / unedited export, {source}-read {fmt}", f"edited {source}-read both {fmt}", AT_MOST, 1.2)
            for source in ("xliff", "tmx") for fmt in ("xliff", "tmx")
        ), "both: the export alone of an XLIFF- or TMX-read document, every ninth translation edited / none"),
        Bench("docx", "office.py", ("--formats", "docx", "--paragraphs", "5000", "--runs", times), (
            Goal("DOCX parse.file / python-docx", "docx default parse.file", AT_LEAST, 5),
        ), "varno: parse.file in a fresh child, worker started inside; python-docx: open and every paragraph's text"),
        Bench("busy", "busy_machine.py", ("--units", "100000", "--repeat", times, "--busy", "15", "--skip-idle",
                                          "--formats", "tmx-plain,xliff-plain"), (
            Goal("TMX parse.file beside 15 busy processes / lxml loop", "tmx-plain busy parse.file / lxml loop",
                 AT_LEAST, 1),
            Goal("XLIFF parse.file beside 15 busy processes / lxml loop", "xliff-plain busy parse.file / lxml loop",
                 AT_LEAST, 1),
        ), "both: the read alone in a fresh process (imports before the clock), beside 15 busy processes the "
           "bench starts itself; lxml: the tuned loop building the same units", makes_load=True),
        Bench("cross", "cross_export.py", ("--units", "200000", "--formats", "xliff,tmx", "--repeat", times), tuple(
            Goal(f"export.{fmt} of a {kind}-read document / {fmt}-read", f"{kind}-read export.{fmt} / {fmt}-read",
                 AT_MOST, 1)
            for kind, fmt in (("po", "xliff"), ("po", "tmx"))
        ), "both: the export alone of a document read before the clock; memory over the read in the bench's report"),
    )


@dataclass
class Outcome:
    rows: dict[str, tuple[float, float]]
    seconds: float
    failure: str = ""


def run_bench(bench: Bench, peers_python: str | None, show: bool) -> Outcome:
    arguments = list(bench.arguments)
    if bench.needs_peers:
        if peers_python is None:
            return Outcome({}, 0.0, "no --peers-python (a Python with rspolib)")
        arguments += ["--peers-python", peers_python]
    command = [sys.executable, str(HERE / bench.script), *arguments]
    environment = {**os.environ, ENVIRONMENT: "1"}
    print(f"running {bench.script} {' '.join(arguments)}", file=sys.stderr, flush=True)
    started = time.perf_counter()
    result = subprocess.run(command, capture_output=True, text=True, env=environment, cwd=HERE.parent)
    seconds = time.perf_counter() - started
    if show:
        print(result.stdout, end="", file=sys.stderr)
    rows = read_goal_rows(result.stdout)
    if result.returncode != 0:
        tail = (result.stderr.strip() or result.stdout.strip()).splitlines()[-3:]
        return Outcome(rows, seconds, f"exit {result.returncode}: " + " / ".join(tail))
    return Outcome(rows, seconds)


def default_peers_python() -> str | None:
    given = os.environ.get("VARNO_BENCH_PEERS_PYTHON")
    if given:
        return given
    local = HERE.parent / "build" / "bench-peers" / "bin" / "python"
    return str(local) if local.exists() else None


def print_table(title: str, results: list[tuple[Bench, Outcome]]) -> None:
    print(title)
    print(f"  {'row':<56} {'varno s':>9} {'peer s':>9} {'ratio':>7} {'goal':>6}  met")
    for bench, outcome in results:
        for goal in bench.goals:
            figures = outcome.rows.get(goal.label)
            if figures is None:
                why = outcome.failure or f"{bench.script} reported no row {goal.label!r}"
                print(f"  {goal.row:<56} {'-':>9} {'-':>9} {'-':>7} {goal.kind + format(goal.goal, 'g'):>6}  "
                      f"no figure ({why})")
                continue
            varno, peer = figures
            ratio = goal.ratio(varno, peer)
            print(f"  {goal.row:<56} {varno:>9.3f} {peer:>9.3f} {ratio:>7.2f} "
                  f"{goal.kind + format(goal.goal, 'g'):>6}  {'yes' if goal.met(ratio) else 'NO'}")
        print(f"    clocks: {bench.clocks}")
    spent = sum(outcome.seconds for _, outcome in results)
    print(f"  ({spent:.0f} s of benches; load average {os.getloadavg()[0]:.1f})")


@contextlib.contextmanager
def busy(count: int):
    if count <= 0:
        yield
        return
    import busy_machine

    with busy_machine._busy(count):
        yield


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--busy", type=int, default=0, help="run the rows beside this many busy processes")
    parser.add_argument("--repeat", type=int, default=3, help="fresh processes per figure, the best taken")
    parser.add_argument("--only", help="comma-separated groups: edit, real, regen-po, po, json, cold, edited, docx, "
                                       "busy, cross")
    parser.add_argument("--peers-python", default=default_peers_python(), help="a Python that has rspolib")
    parser.add_argument("--show", action="store_true", help="print each bench's own report on standard error")
    args = parser.parse_args()
    chosen = [bench for bench in benches(args.repeat)
              if not args.only or bench.name in args.only.split(",")]
    if not chosen:
        parser.error(f"--only {args.only!r} names no group")
    with busy(args.busy):
        ran = {bench: run_bench(bench, args.peers_python, args.show) for bench in chosen if not bench.makes_load}
    # A bench that makes its own load runs once those above have stopped.
    ran.update((bench, run_bench(bench, args.peers_python, args.show)) for bench in chosen if bench.makes_load)
    results = [(bench, ran[bench]) for bench in chosen]
    label = f"beside {args.busy} busy processes" if args.busy > 0 else "idle"
    print_table(f"goals ({label}; {sys.executable}, best of {args.repeat})", results)


if __name__ == "__main__":
    main()
