"""Unedited and edited PO regeneration beside `export.po` and polib.

A realistic catalog of ENTRIES entries (default 50,000; the one of
`bench/po.py`: references, comments, flags, contexts, plurals, long and
non-ASCII texts) is read with `varno.parse.file`; then, each in a fresh
child process, best of --repeat:

- `export.po` of the document as read (the time of the write alone);
- `regen.po` of the document as read into a copy of the catalog (the time
  of the regeneration alone; the output equals the catalog byte for byte);
- the same through the line-by-line road alone, which every entry took
  before plain entries were copied;
- the edit road: read, change every tenth translation, `regen.po`, beside
  polib loading the catalog, changing the same entries and saving it.

Goals: unedited `regen.po` at most 1.2 times `export.po`; the edit road well
ahead of polib's (polib time / varno time).

    .venv/bin/python bench/regen_po_copy.py [--entries N] [--repeat R]
"""

from __future__ import annotations

import argparse
import importlib.util
import json
import sys
import tempfile
import time
from pathlib import Path

from _goal_rows import goal_row
from _timing import run_json_child

HERE = Path(__file__).resolve().parent
EDIT = " (neu)"
EVERY = 10


def _write_catalog(path: Path, entries: int) -> None:
    spec = importlib.util.spec_from_file_location("bench_po", HERE / "po.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    module.write_realistic_po(path, entries)


def child(task: str, source: str, output: str) -> dict[str, float]:
    started = time.perf_counter()
    if task == "polib-edit":
        import polib

        catalog = polib.pofile(source)
        for number, entry in enumerate(catalog):
            if number % EVERY == 0 and entry.msgstr:
                entry.msgstr += EDIT
        catalog.save(output)
        return {"seconds": time.perf_counter() - started}
    import varno

    document = varno.parse.file(source)
    read = time.perf_counter()
    if task == "edit":
        for number, unit in enumerate(document.data.values()):
            if number % EVERY == 0 and unit.target:
                unit.target = unit.target + EDIT
        document.regen.po(source, output)
    elif task == "regen":
        document.regen.po(source, output)
    elif task == "regen-lines":
        from varno.po.regen import _regen_po_by_lines

        _regen_po_by_lines(
            document, source, output, target_locale=None, resolve_placeholders=True, cancellation=None
        )
    else:
        document.export.po(output)
    done = time.perf_counter()
    return {"seconds": done - started, "write": done - read}


def best(task: str, source: Path, output: Path, repeat: int) -> dict[str, float]:
    runs = [run_json_child(__file__, task, str(source), str(output)) for _ in range(repeat)]
    return min(runs, key=lambda run: run.get("write", run["seconds"]))


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--entries", type=int, default=50_000)
    parser.add_argument("--repeat", type=int, default=5)
    options = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="varno-bench-regen-po-") as directory:
        source = Path(directory) / "catalog.po"
        _write_catalog(source, options.entries)
        output = Path(directory) / "out.po"
        export = best("export", source, output, options.repeat)
        regen = best("regen", source, output, options.repeat)
        same = output.read_bytes() == source.read_bytes()
        lines = best("regen-lines", source, output, options.repeat)
        edit = best("edit", source, output, options.repeat)
        peer = best("polib-edit", source, output, options.repeat)
    goal_row("regen.po unedited / export.po", regen["write"], export["write"])
    print(f"{options.entries} entries, best of {options.repeat}")
    print(f"export.po (write)          {export['write']:7.3f} s")
    print(f"regen.po unedited (write)  {regen['write']:7.3f} s   {regen['write'] / export['write']:.2f}x export.po"
          f" (goal <= 1.2)   output equals the catalog: {same}")
    print(f"line-by-line road (write)  {lines['write']:7.3f} s   {lines['write'] / export['write']:.2f}x export.po"
          " (the road every entry took before)")
    print(f"edit road (read+edit+regen){edit['seconds']:7.3f} s   polib {peer['seconds']:.3f} s:"
          f" {peer['seconds'] / edit['seconds']:.2f}x polib")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        print(json.dumps(child(*sys.argv[2:5])))
    else:
        main()
