"""Reading speed and peak memory of the native XLIFF and TMX readers.

Generates a 200,000-unit XLIFF 1.2 file and a 200,000-unit TMX with two
languages, then reads each: with ``Reader.read_batch`` (full mode), with
``materialize_interchange``, with a plain ``lxml.etree.iterparse`` loop that
clears each element (the fastest a Python reader on lxml goes), and with
translate-toolkit's parsers when a Python that has them is available. Every
reader runs in a child process of its own, so the peak RSS printed is that
reader's alone. Goal: at least 3 times the lxml loop and 20 times
translate-toolkit, with RSS flat in the file size (compare --units runs).

    .venv/bin/python bench/interchange.py [--units N] [--ttk-python PATH]

translate-toolkit is never a dependency of the package or its tests; give it
a bench-only environment, for example:

    python3.13 -m venv build/bench-ttk && build/bench-ttk/bin/pip install translate-toolkit
    .venv/bin/python bench/interchange.py --ttk-python build/bench-ttk/bin/python
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

XLIFF_NS = "urn:oasis:names:tc:xliff:document:1.2"


def write_xliff(path: Path, units: int) -> None:
    with path.open("w", encoding="utf-8") as out:
        out.write(f'<?xml version="1.0" encoding="UTF-8"?><xliff version="1.2" xmlns="{XLIFF_NS}">')
        out.write('<file original="bench" datatype="plaintext" source-language="en" target-language="de"><body>\n')
        for i in range(units):
            out.write(
                f'<trans-unit id="u{i}"><source>Source text number {i} with a few words &amp; more</source>'
                f'<target state="translated">Zieltext Nummer {i} mit ein paar Woertern</target></trans-unit>\n'
            )
        out.write("</body></file></xliff>\n")


def write_tmx(path: Path, units: int) -> None:
    with path.open("w", encoding="utf-8") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?><tmx version="1.4">')
        out.write('<header creationtool="bench" creationtoolversion="1" segtype="sentence" o-tmf="bench" '
                  'adminlang="en" srclang="en" datatype="plaintext"/><body>\n')
        for i in range(units):
            out.write(
                f'<tu tuid="u{i}"><tuv xml:lang="en"><seg>Source text number {i} with a few words</seg></tuv>'
                f'<tuv xml:lang="de"><seg>Zieltext Nummer {i} mit ein paar Woertern</seg></tuv></tu>\n'
            )
        out.write("</body></tmx>\n")


# Readers, each run in a child: they return the number of units seen.

def run_native_reader(path: str, fmt: str) -> int:
    import varno._interchange_native as native

    reader = native.Reader(path, fmt)
    count = 0
    while batch := reader.read_batch(1024):
        count += len(batch)
    return count


def run_materialize(path: str, fmt: str) -> int:
    import varno._interchange_native as native

    document = native.materialize_interchange(path, fmt)
    assert document is not None, "materialize_interchange declined"
    return len(document.data)


def run_lxml(path: str, fmt: str) -> int:
    from lxml import etree

    count = 0
    if fmt == "xliff":
        tag = f"{{{XLIFF_NS}}}trans-unit"
        for _, element in etree.iterparse(path, events=("end",), tag=tag, resolve_entities=False, no_network=True):
            unit_id = element.get("id")
            source = "".join(element.find(f"{{{XLIFF_NS}}}source").itertext())
            target_element = element.find(f"{{{XLIFF_NS}}}target")
            target = "".join(target_element.itertext()) if target_element is not None else None
            state = target_element.get("state") if target_element is not None else None
            count += 1 if (unit_id, source, target, state) else 0
            element.clear()
            while element.getprevious() is not None:
                del element.getparent()[0]
    else:
        lang = "{http://www.w3.org/XML/1998/namespace}lang"
        for _, element in etree.iterparse(path, events=("end",), tag="tu", resolve_entities=False, no_network=True):
            unit_id = element.get("tuid")
            variants = [(tuv.get(lang), "".join(tuv.find("seg").itertext())) for tuv in element.iter("tuv")]
            count += 1 if (unit_id, variants) else 0
            element.clear()
            while element.getprevious() is not None:
                del element.getparent()[0]
    return count


def run_translate_toolkit(path: str, fmt: str) -> int:
    if fmt == "xliff":
        from translate.storage import xliff

        with open(path, "rb") as stream:
            store = xliff.xlifffile(stream)
    else:
        from translate.storage import tmx

        with open(path, "rb") as stream:
            store = tmx.tmxfile(stream)
    count = 0
    for unit in store.units:
        count += 1 if (unit.getid(), unit.source, unit.target) else 0
    return count


RUNNERS = {
    "native Reader.read_batch": run_native_reader,
    "materialize_interchange": run_materialize,
    "lxml iterparse + clear": run_lxml,
    "translate-toolkit": run_translate_toolkit,
}


# Imports done before the clock starts, so that start-up is not timed.
PREPARE = {
    "native Reader.read_batch": ("varno._interchange_native", "varno.data.structure"),
    "materialize_interchange": ("varno._interchange_native", "varno.data.structure"),
    "lxml iterparse + clear": ("lxml.etree",),
    "translate-toolkit": ("translate.storage.xliff", "translate.storage.tmx"),
}


def child_main(name: str, path: str, fmt: str) -> None:
    import importlib

    for module in PREPARE[name]:
        importlib.import_module(module)
    start = time.perf_counter()
    count = RUNNERS[name](path, fmt)
    print(f"{count} {time.perf_counter() - start:.6f}")


def measure(python: str, name: str, path: Path, fmt: str) -> tuple[int, float, int] | None:
    command = [python, __file__, "--child", name, str(path), fmt]
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    _, status, usage = os.wait4(process.pid, 0)
    output = process.stdout.read() if process.stdout else ""
    errors = process.stderr.read() if process.stderr else ""
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        print(f"  {name:28s} failed: {errors.strip().splitlines()[-1] if errors.strip() else process.returncode}")
        return None
    count, seconds = output.split()
    return int(count), float(seconds), usage.ru_maxrss  # KiB on Linux


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--units", type=int, default=200_000)
    parser.add_argument("--ttk-python", default=os.environ.get("VARNO_BENCH_TTK_PYTHON"))
    parser.add_argument("--child", nargs=3, metavar=("RUNNER", "PATH", "FORMAT"))
    args = parser.parse_args()
    if args.child:
        child_main(*args.child)
        return
    with tempfile.TemporaryDirectory() as directory:
        files = {"xliff": Path(directory) / "bench.xlf", "tmx": Path(directory) / "bench.tmx"}
        write_xliff(files["xliff"], args.units)
        write_tmx(files["tmx"], args.units)
        for fmt, path in files.items():
            size_mb = path.stat().st_size / 1e6
            print(f"{fmt}: {args.units} units, {size_mb:.1f} MB")
            rates: dict[str, float] = {}
            for name in RUNNERS:
                python = sys.executable
                if name == "translate-toolkit":
                    if not args.ttk_python:
                        print(f"  {name:28s} skipped (no --ttk-python)")
                        continue
                    python = args.ttk_python
                result = measure(python, name, path, fmt)
                if result is None:
                    continue
                count, seconds, rss_kib = result
                rates[name] = count / seconds
                print(f"  {name:28s} {count / seconds:12,.0f} units/s {size_mb / seconds:8.1f} MB/s "
                      f"peak RSS {rss_kib / 1024:8.1f} MiB")
            for ours, label in (("native Reader.read_batch", "Reader.read_batch"),
                                ("materialize_interchange", "materialize_interchange")):
                for other in ("lxml iterparse + clear", "translate-toolkit"):
                    if ours in rates and other in rates:
                        print(f"  {label} / {other}: {rates[ours] / rates[other]:.1f}x")


if __name__ == "__main__":
    main()
