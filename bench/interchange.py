"""Reading speed and peak memory of the native XLIFF and TMX readers.

Generates a 200,000-unit XLIFF 1.2 file and a 200,000-unit TMX with two
languages, then reads each: with ``Reader.read_batch`` (full mode), with
``materialize_interchange``, with a plain ``lxml.etree.iterparse`` loop that
clears each element (the fastest a Python reader on lxml goes), and with
translate-toolkit's parsers when a Python that has them is available. Every
reader runs in a child process of its own, so the peak RSS printed is that
reader's alone. Goal: at least 3 times the lxml loop and 20 times
translate-toolkit, with RSS flat in the file size (compare --units runs).

Then writes the same number of units with ``export_xliff`` and
``export_tmx`` from a streaming document, with a plain ``etree.xmlfile``
loop writing the same elements, and with translate-toolkit's serialisers;
translate-toolkit also reads the files the exporters wrote, which must give
the same texts. Goal: the exporters at least 1.5 times the lxml loop and 10
times translate-toolkit, RSS flat in the unit count. Last, the parallel TMX
projection (``extract_tmx_parallel``) on 4 threads against the serial
projection of the same tagged file. Goal: at least 2.5 times.

    .venv/bin/python bench/interchange.py [--units N] [--ttk-python PATH] [--only read|write|project]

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


# Writers, each run in a child: they return the number of units written.

def bench_units(units: int):
    """The units every writer writes: id, source, target, in order."""
    for i in range(units):
        yield f"u{i}", f"Source text number {i} with a few words & more", f"Zieltext Nummer {i} mit ein paar Woertern"


def streaming_document(units: int):
    from varno.data.structure import Data, StreamingStructure, TranslationStatus

    items = (
        (unit_id, Data(source=source, target=target, status=TranslationStatus.TRANSLATED))
        for unit_id, source, target in bench_units(units)
    )
    return StreamingStructure(source_locale="en", target_locale="de", items=items)


def write_export_xliff(path: str, units: int) -> int:
    from varno.exporters.xliff import export_xliff

    export_xliff(streaming_document(units), path)
    return units


def write_export_tmx(path: str, units: int) -> int:
    from varno.exporters.tmx import export_tmx

    export_tmx(streaming_document(units), path)
    return units


def write_lxml_xliff(path: str, units: int) -> int:
    from lxml import etree

    ns = "{" + XLIFF_NS + "}"
    with open(path, "wb") as stream, etree.xmlfile(stream, encoding="UTF-8") as xf:
        xf.write_declaration()
        with xf.element(ns + "xliff", nsmap={None: XLIFF_NS}, version="1.2"):
            xf.write("\n  ")
            with xf.element(ns + "file", {"original": "varno", "datatype": "plaintext",
                                          "source-language": "en", "target-language": "de"}):
                xf.write("\n    ")
                xf.write(etree.Element("header"))
                xf.write("\n    ")
                with xf.element(ns + "body"):
                    for unit_id, source, target in bench_units(units):
                        xf.write("\n      ")
                        with xf.element(ns + "trans-unit", {"id": unit_id}):
                            xf.write("\n        ")
                            with xf.element(ns + "source"):
                                xf.write(source)
                            xf.write("\n        ")
                            with xf.element(ns + "target", {"state": "translated"}):
                                xf.write(target)
                            xf.write("\n      ")
                    xf.write("\n    ")
                xf.write("\n  ")
            xf.write("\n")
        stream.write(b"\n")
    return units


def write_lxml_tmx(path: str, units: int) -> int:
    from lxml import etree

    lang = "{http://www.w3.org/XML/1998/namespace}lang"
    with open(path, "wb") as stream, etree.xmlfile(stream, encoding="UTF-8") as xf:
        xf.write_declaration()
        with xf.element("tmx", {"version": "1.4"}):
            xf.write("\n  ")
            xf.write(etree.Element("header", {"creationtool": "varno", "creationtoolversion": "0.1",
                                              "segtype": "sentence", "o-tmf": "varno", "adminlang": "en",
                                              "srclang": "en", "datatype": "text"}))
            xf.write("\n  ")
            with xf.element("body"):
                for unit_id, source, target in bench_units(units):
                    xf.write("\n    ")
                    with xf.element("tu", {"tuid": unit_id}):
                        xf.write("\n      ")
                        with xf.element("prop", {"type": "x-status"}):
                            xf.write("translated")
                        for locale, text in (("en", source), ("de", target)):
                            # lxml's incremental writer cannot write xml:lang on an
                            # element it opens; a tuv is written as a small tree.
                            tuv = etree.Element("tuv", {lang: locale})
                            tuv.text = "\n        "
                            seg = etree.SubElement(tuv, "seg")
                            seg.text = text
                            seg.tail = "\n      "
                            xf.write("\n      ")
                            xf.write(tuv)
                        xf.write("\n    ")
                xf.write("\n  ")
            xf.write("\n")
        stream.write(b"\n")
    return units


def write_ttk_xliff(path: str, units: int) -> int:
    from translate.storage import xliff

    store = xliff.xlifffile(sourcelanguage="en", targetlanguage="de")
    for unit_id, source, target in bench_units(units):
        unit = store.addsourceunit(source)
        unit.target = target
        unit.setid(unit_id)
    store.savefile(path)
    return units


def write_ttk_tmx(path: str, units: int) -> int:
    from translate.storage import tmx

    store = tmx.tmxfile(sourcelanguage="en", targetlanguage="de")
    for _unit_id, source, target in bench_units(units):
        store.addtranslation(source, "en", target, "de")
    store.savefile(path)
    return units


def verify_ttk(path: str, fmt: str, units: int) -> int:
    """translate-toolkit reads an exporter's file back to the texts written."""
    if fmt == "xliff":
        from translate.storage import xliff

        with open(path, "rb") as stream:
            store = xliff.xlifffile(stream)
    else:
        from translate.storage import tmx

        with open(path, "rb") as stream:
            store = tmx.tmxfile(stream)
    read = [(str(unit.source), str(unit.target)) for unit in store.units]
    expected = [(source, target) for _unit_id, source, target in bench_units(units)]
    if read != expected:
        raise SystemExit(f"translate-toolkit read {len(read)} units that differ from the {len(expected)} written")
    return units


WRITERS = {
    "xliff": {"export_xliff": write_export_xliff, "lxml xmlfile loop": write_lxml_xliff,
              "translate-toolkit": write_ttk_xliff},
    "tmx": {"export_tmx": write_export_tmx, "lxml xmlfile loop": write_lxml_tmx,
            "translate-toolkit": write_ttk_tmx},
}


def write_tagged_tmx(path: Path, units: int) -> None:
    with path.open("w", encoding="utf-8") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?><tmx version="1.4">')
        out.write('<header creationtool="bench" creationtoolversion="1" segtype="sentence" o-tmf="bench" '
                  'adminlang="en" srclang="en" datatype="plaintext"/><body>\n')
        for i in range(units):
            out.write(
                f'<tu tuid="u{i}"><tuv xml:lang="en"><seg>Hello {{name}}, file {i} of %d is '
                f'<bpt i="1">&lt;b&gt;</bpt>ready<ept i="1">&lt;/b&gt;</ept> at %s<ph x="2">&lt;br/&gt;</ph></seg></tuv>'
                f'<tuv xml:lang="de"><seg>Hallo {{name}}, Datei {i} von %d ist '
                f'<bpt i="1">&lt;b&gt;</bpt>fertig<ept i="1">&lt;/b&gt;</ept> um %s<ph x="2">&lt;br/&gt;</ph></seg></tuv></tu>\n'
            )
        out.write("</body></tmx>\n")


def project_tmx(path: str, workers: str) -> int:
    from varno.parsers.tmx.parallel import TmxParallelOptions, extract_tmx_parallel
    from varno.types.content import TagSyntax

    options = TmxParallelOptions(workers=int(workers))
    count = 0
    for _item in extract_tmx_parallel(path, options=options, include_tags=True, tag_syntax=TagSyntax.XLIFF_12):
        count += 1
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


WRITE_PREPARE = ("varno.exporters.tmx", "varno.exporters.xliff", "varno.data.structure", "lxml.etree")


def child_main(name: str, path: str, fmt: str) -> None:
    import importlib

    if name.startswith("write:"):
        # fmt carries "format:units" for a writer.
        fmt, units = fmt.split(":")
        writer = name.split(":", 1)[1]
        for module in ("translate.storage.xliff", "translate.storage.tmx") if writer == "translate-toolkit" \
                else WRITE_PREPARE:
            importlib.import_module(module)
        start = time.perf_counter()
        count = WRITERS[fmt][writer](path, int(units))
    elif name == "verify:ttk":
        fmt, units = fmt.split(":")
        start = time.perf_counter()
        count = verify_ttk(path, fmt, int(units))
    elif name == "project":
        importlib.import_module("varno.parsers.tmx.parallel")
        start = time.perf_counter()
        count = project_tmx(path, fmt)
    else:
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
    parser.add_argument("--only", choices=("read", "write", "project"))
    parser.add_argument("--project-units", type=int, default=None)
    args = parser.parse_args()
    if args.child:
        child_main(*args.child)
        return
    if args.only in (None, "read"):
        bench_read(args)
    if args.only in (None, "write"):
        bench_write(args)
    if args.only in (None, "project"):
        bench_project(args)


def bench_write(args: argparse.Namespace) -> None:
    with tempfile.TemporaryDirectory() as directory:
        for fmt, writers in WRITERS.items():
            print(f"write {fmt}: {args.units} units")
            rates: dict[str, float] = {}
            for name in writers:
                python = sys.executable
                if name == "translate-toolkit":
                    if not args.ttk_python:
                        print(f"  {name:28s} skipped (no --ttk-python)")
                        continue
                    python = args.ttk_python
                path = Path(directory) / f"{name.replace(' ', '_')}.{fmt}"
                result = measure(python, "write:" + name, path, f"{fmt}:{args.units}")
                if result is None:
                    continue
                count, seconds, rss_kib = result
                rates[name] = count / seconds
                size_mb = path.stat().st_size / 1e6
                print(f"  {name:28s} {count / seconds:12,.0f} units/s {size_mb / seconds:8.1f} MB/s "
                      f"peak RSS {rss_kib / 1024:8.1f} MiB")
                if name.startswith("export_") and args.ttk_python:
                    checked = measure(args.ttk_python, "verify:ttk", path, f"{fmt}:{args.units}")
                    print(f"  {'':28s} translate-toolkit reads it back: {'same texts' if checked else 'FAILED'}")
            ours = "export_" + fmt
            for other in ("lxml xmlfile loop", "translate-toolkit"):
                if ours in rates and other in rates:
                    print(f"  {ours} / {other}: {rates[ours] / rates[other]:.2f}x")


def bench_project(args: argparse.Namespace) -> None:
    units = args.project_units if args.project_units else args.units
    with tempfile.TemporaryDirectory() as directory:
        path = Path(directory) / "tagged.tmx"
        write_tagged_tmx(path, units)
        print(f"project tmx: {units} tagged units (include_tags, XLIFF 1.2 syntax)")
        rates: dict[str, float] = {}
        for workers in ("1", "4"):
            result = measure(sys.executable, "project", path, workers)
            if result is None:
                continue
            count, seconds, rss_kib = result
            rates[workers] = count / seconds
            print(f"  workers={workers:2s} {count / seconds:12,.0f} units/s peak RSS {rss_kib / 1024:8.1f} MiB")
        if "1" in rates and "4" in rates:
            print(f"  4 workers / serial: {rates['4'] / rates['1']:.2f}x")


def bench_read(args: argparse.Namespace) -> None:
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
