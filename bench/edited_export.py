"""What an edited translation costs every later export.

A catalog of six-word messages drawn from a small vocabulary (plain words, or
words with `%s`, `{name}` or both) is read once per child; the child times
each format's export of the document as read, then upper-cases every ninth
translation (tokens kept, as a translator's edit keeps them) and times the
same export again. The edit itself is outside both clocks, so the ratio is
what the edited units add to the export: the goal is that an edited unit
costs what an unedited one does (edited ÷ unedited ≤ 1.2). With `--read-from
xliff,tmx` the catalog is first exported as that format (outside every
clock) and the children read that file instead, so the documents edited
are XLIFF- and TMX-read ones with the same placeholders.

    .venv/bin/python bench/edited_export.py [--units 20000] [--kinds plain,printf,brace,both]
        [--formats po,xliff,tmx,json_i18n,csv,xlsx] [--read-from po,xliff,tmx] [--repeat 3]
"""

from __future__ import annotations

import argparse
import json
import random
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from _goal_rows import goal_row

VOCABULARY = {
    "plain": ("file open save close value edit".split(), ""),
    "printf": ("file open save %s close value edit".split(), "#, c-format\n"),
    "brace": ("file open save {name} close value edit".split(), "#, python-brace-format\n"),
    "both": ("file open save %s {name} close value edit".split(), "#, python-format\n"),
}
FORMATS = ("po", "xliff", "tmx", "json_i18n", "csv", "xlsx")
SUFFIXES = {"po": "po", "xliff": "xlf", "tmx": "tmx"}
EVERY = 9


def write_catalog(path: Path, units: int, kind: str) -> None:
    words, flag = VOCABULARY[kind]
    pick = random.Random(7).choice
    entries = ['msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n"Language: de\\n"\n']
    for number in range(units):
        message = " ".join(pick(words) for _ in range(6)) + f" {number}"
        entries.append(f'{flag}msgid "{message}"\nmsgstr "{message} de"\n')
    path.write_text("\n".join(entries), encoding="utf-8")


def read_source(catalog: Path, read_from: str) -> Path:
    """The file the children read: the catalog, or its export as `read_from`."""
    if read_from == "po":
        return catalog
    import logging

    import varno

    logging.disable(logging.WARNING)
    source = catalog.with_suffix("." + SUFFIXES[read_from])
    getattr(varno.parse.file(str(catalog)).export, read_from)(str(source))
    return source


def child(catalog: str, output_format: str, folder: str) -> None:
    import logging

    import varno

    logging.disable(logging.WARNING)
    document = varno.parse.file(catalog)
    write = getattr(document.export, output_format)
    # The first export loads the writer's modules: outside both clocks.
    write(f"{folder}/warm.{output_format}")
    started = time.perf_counter()
    write(f"{folder}/unedited.{output_format}")
    unedited = time.perf_counter() - started
    edited_units = 0
    for number, unit in enumerate(document.data.values()):
        if number % EVERY == 0 and unit.target:
            unit.target = unit.target.upper()
            edited_units += 1
    started = time.perf_counter()
    write(f"{folder}/edited.{output_format}")
    edited = time.perf_counter() - started
    print(json.dumps({"unedited": unedited, "edited": edited, "edits": edited_units}))


def measure(catalog: Path, output_format: str, repeat: int) -> tuple[float, float, int]:
    best_unedited = best_edited = float("inf")
    edits = 0
    for _ in range(repeat):
        with tempfile.TemporaryDirectory() as folder:
            result = subprocess.run(
                [sys.executable, __file__, "--child", str(catalog), output_format, folder],
                capture_output=True, text=True, check=True,
            )
        figures = json.loads(result.stdout.strip().splitlines()[-1])
        best_unedited = min(best_unedited, figures["unedited"])
        best_edited = min(best_edited, figures["edited"])
        edits = figures["edits"]
    return best_unedited, best_edited, edits


def main() -> None:
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(*sys.argv[2:5])
        return
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--units", type=int, default=20000)
    parser.add_argument("--kinds", default=",".join(VOCABULARY))
    parser.add_argument("--formats", default=",".join(FORMATS))
    parser.add_argument("--read-from", default="po", help="the formats the edited documents are read from")
    parser.add_argument("--repeat", type=int, default=3)
    options = parser.parse_args()
    print(f"every {EVERY}th of {options.units} translations upper-cased (tokens kept); best of {options.repeat}")
    print(f"{'catalog':8} {'read':6} {'format':10} {'unedited s':>10} {'edited s':>9} {'ratio':>6} {'µs/edit':>8}")
    with tempfile.TemporaryDirectory() as folder:
        for kind in options.kinds.split(","):
            catalog = Path(folder) / f"{kind}.po"
            write_catalog(catalog, options.units, kind)
            for read_from in options.read_from.split(","):
                source = read_source(catalog, read_from)
                for output_format in options.formats.split(","):
                    unedited, edited, edits = measure(source, output_format, options.repeat)
                    per_edit = (edited - unedited) / max(edits, 1) * 1e6
                    print(f"{kind:8} {read_from:6} {output_format:10} {unedited:10.3f} {edited:9.3f} "
                          f"{edited / unedited:6.2f} {per_edit:8.0f}", flush=True)
                    # PO-read rows keep the labels they always had.
                    prefix = "edited" if read_from == "po" else f"edited {read_from}-read"
                    goal_row(f"{prefix} {kind} {output_format}", edited, unedited)


if __name__ == "__main__":
    main()
