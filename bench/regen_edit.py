"""The edit road of XLIFF and TMX: read a file, change a tenth of its
translations, write them back into a copy of it, beside lxml doing the same.

The files are the realistic ones of `bench/front_door.py` (placeholders in
80% of units, notes on 20%, inline codes on 5%, props on 12% of the TMX
units, non-ASCII text). varno reads with `varno.parse.file`, appends " (neu)"
to the target of every tenth unit and writes with `document.regen.xliff` /
`document.regen.tmx`; the peer parses the whole tree with lxml, indexes the
units by id, appends the same text to the same targets and writes the tree.
Both outputs are checked to hold the edits. Every run is a fresh child
process, best of --repeat; the whole road (read, edit, write) is what is
compared, and varno's read and regeneration are reported on their own too.

    .venv/bin/python bench/regen_edit.py [--units N] [--repeat R] [--formats xliff,tmx]

Prints seconds and the ratio peer time / varno time (goal at least 1), and
the same road with the native check of unchanged targets off (every unit
with tags decided on the Python step), and with lxml's parser judging
well-formedness rather than the splicer's native check, and looking at every
unit rather than copying the records nobody touched, for comparison.
"""

from __future__ import annotations

import argparse
import importlib.util
import json
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from _goal_rows import goal_row

HERE = Path(__file__).resolve().parent
XLIFF_NS = "urn:oasis:names:tc:xliff:document:1.2"
XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"
EDIT = " (neu)"
EVERY = 10


def _front_door():
    spec = importlib.util.spec_from_file_location("bench_front_door", HERE / "front_door.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def _edited_ids(count: int) -> list[str]:
    return [f"u{index}" for index in range(0, count, EVERY)]


def run_varno(source: str, output: str, fmt: str, count: int) -> dict[str, float]:
    import varno

    started = time.perf_counter()
    document = varno.parse.file(source)
    read = time.perf_counter()
    for unit_id in _edited_ids(count):
        unit = document.data[unit_id]
        if unit.targets:
            for entry in unit.targets.values():
                entry.text = entry.text + EDIT
        else:
            unit.target = unit.target + EDIT
    edited = time.perf_counter()
    writer = document.regen.xliff if fmt == "xliff" else document.regen.tmx
    writer(source, output)
    done = time.perf_counter()
    return {"seconds": done - started, "read": read - started, "edit": edited - read, "regen": done - edited}


def run_varno_unchecked(source: str, output: str, fmt: str, count: int) -> dict[str, float]:
    # The same road with the native check of unchanged targets off: every
    # unit with tags is decided on the Python step, as before the check.
    from varno.exporters.regen import unchanged_codes

    unchanged_codes.ENABLED = False
    return run_varno(source, output, fmt, count)


def run_varno_every_unit(source: str, output: str, fmt: str, count: int) -> dict[str, float]:
    # The same road looking at every unit, as before a regeneration from the
    # file read copied the records nobody touched.
    from varno.exporters.regen import native_splice

    native_splice.SELECTING = False
    return run_varno(source, output, fmt, count)


def run_varno_judged(source: str, output: str, fmt: str, count: int) -> dict[str, float]:
    # The same road with lxml's parser judging every byte's well-formedness
    # (and the XLIFF version), as before the splicer's native check.
    from varno.exporters.regen import well_formedness

    well_formedness.NATIVE_CHECK = False
    return run_varno(source, output, fmt, count)


def _append(element, text: str) -> None:
    children = list(element)
    if children:
        children[-1].tail = (children[-1].tail or "") + text
    else:
        element.text = (element.text or "") + text


def run_lxml(source: str, output: str, fmt: str, count: int) -> dict[str, float]:
    from lxml import etree

    started = time.perf_counter()
    tree = etree.parse(source)
    if fmt == "xliff":
        units = {unit.get("id"): unit for unit in tree.iter(f"{{{XLIFF_NS}}}trans-unit")}
        for unit_id in _edited_ids(count):
            _append(units[unit_id].find(f"{{{XLIFF_NS}}}target"), EDIT)
    else:
        units = {unit.get("tuid"): unit for unit in tree.iter("tu")}
        for unit_id in _edited_ids(count):
            for variant in units[unit_id].iterfind("tuv"):
                if variant.get(XML_LANG) == "de":
                    _append(variant.find("seg"), EDIT)
    tree.write(output, encoding="UTF-8", xml_declaration=True)
    return {"seconds": time.perf_counter() - started}


RUNNERS = {"varno": run_varno, "varno-unchecked": run_varno_unchecked, "varno-judged": run_varno_judged,
           "varno-every-unit": run_varno_every_unit, "lxml": run_lxml}


def child_main(name: str, source: str, output: str, fmt: str, count: str) -> None:
    import importlib

    for module in ("varno", "varno.parse", "lxml.etree"):
        importlib.import_module(module)
    print(json.dumps(RUNNERS[name](source, output, fmt, int(count))))


def measure(name: str, source: Path, output: Path, fmt: str, count: int) -> dict[str, float]:
    result = subprocess.run(
        [sys.executable, __file__, "--child", name, str(source), str(output), fmt, str(count)],
        capture_output=True, text=True, check=True,
    )
    return json.loads(result.stdout.strip().splitlines()[-1])


def check_output(output: Path, count: int) -> None:
    text = output.read_text(encoding="utf-8")
    if text.count(EDIT) != len(_edited_ids(count)):
        raise SystemExit(f"{output.name}: {text.count(EDIT)} edits written, {len(_edited_ids(count))} made")


def best_of(name: str, source: Path, output: Path, fmt: str, count: int, repeat: int) -> dict[str, float]:
    best: dict[str, float] | None = None
    for _ in range(repeat):
        result = measure(name, source, output, fmt, count)
        check_output(output, count)
        if best is None or result["seconds"] < best["seconds"]:
            best = result
    assert best is not None
    return best


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--units", type=int, default=200_000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--formats", default="xliff,tmx")
    args = parser.parse_args()
    front_door = _front_door()
    with tempfile.TemporaryDirectory(prefix="varno-bench-regen-edit-") as name:
        directory = Path(name)
        for fmt in args.formats.split(","):
            source = directory / f"bench{front_door.SUFFIX[fmt]}"
            front_door.WRITERS[fmt](source, args.units)
            output = directory / f"out{front_door.SUFFIX[fmt]}"
            mine = best_of("varno", source, output, fmt, args.units, args.repeat)
            unchecked = best_of("varno-unchecked", source, output, fmt, args.units, args.repeat)
            judged = best_of("varno-judged", source, output, fmt, args.units, args.repeat)
            every = best_of("varno-every-unit", source, output, fmt, args.units, args.repeat)
            peer = best_of("lxml", source, output, fmt, args.units, args.repeat)
            ratio = peer["seconds"] / mine["seconds"]
            goal_row(f"{fmt} edit road", mine["seconds"], peer["seconds"])
            print(
                f"{fmt:5s} read → edit {100 // EVERY}% → regen, {args.units} units (best of {args.repeat}): "
                f"varno {mine['seconds']:6.2f} s (read {mine['read']:5.2f}, edit {mine['edit']:5.2f}, "
                f"regen {mine['regen']:5.2f}) | lxml parse, set by id, write {peer['seconds']:6.2f} s | "
                f"ratio {ratio:5.2f} (goal 1: {'met' if ratio >= 1 else 'NOT met'}) | without the unchanged check "
                f"{unchecked['seconds']:6.2f} s (regen {unchecked['regen']:5.2f}), ratio "
                f"{peer['seconds'] / unchecked['seconds']:5.2f} | lxml judging well-formedness "
                f"{judged['seconds']:6.2f} s (regen {judged['regen']:5.2f}), ratio {peer['seconds'] / judged['seconds']:5.2f}"
                f" | looking at every unit {every['seconds']:6.2f} s (regen {every['regen']:5.2f}), ratio "
                f"{peer['seconds'] / every['seconds']:5.2f}"
            )


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child_main(*sys.argv[2:7])
    else:
        main()
