"""Reading speed and peak memory of the native XLIFF and TMX readers.

Generates two files of each kind, 200,000 units each: a plain one (ASCII
texts, nothing but source and target) and a realistic rich one (non-ASCII
texts, notes on 20% of the units, inline codes on 5%, TMX props on 12%).
Each is read with ``Reader.read_batch`` (full mode), with
``materialize_interchange`` (units with inline codes built by the element
road), with the package's extractor (default options, and without
placeholder projection as the extractors' floor),
with a tuned lxml loop (iterparse with a tag filter, children walked once,
``.text`` for childless elements, the parent cleared every 256 units) that
reads the same fields, once bare and once building the same ``Data`` units,
with the naive lxml loop of earlier runs (namespaced ``find``, ``itertext``,
a ``getprevious`` deletion loop per unit) as a second line, and with
translate-toolkit's parsers when a Python that has them is available. Every
reader runs in a fresh child process, interleaved with the others, and the
best of --repeat runs is printed with that child's peak RSS. Goals:
``Reader.read_batch`` at least 3 times the tuned lxml loop, plain and rich;
the extractors at least 1.5 times the tuned loop building ``Data``; RSS flat
in the file size (compare --units runs).

Then writes the same number of units with ``export_xliff`` and
``export_tmx`` from a streaming document, with a plain ``etree.xmlfile``
loop writing the same elements, and with translate-toolkit's serialisers;
translate-toolkit also reads the files the exporters wrote, which must give
the same texts. Goal: the exporters at least 1.5 times the lxml loop and 10
times translate-toolkit, RSS flat in the unit count. Last, the parallel TMX
projection (``extract_tmx_parallel``) on 4 threads against the serial
projection of the same tagged file. Goal: at least 2.5 times.

    .venv/bin/python bench/interchange.py [--units N] [--repeat N] [--ttk-python PATH] [--only read|write|project]

translate-toolkit is never a dependency of the package or its tests; give it
a bench-only environment, for example:

    python3.13 -m venv build/bench-ttk && build/bench-ttk/bin/pip install translate-toolkit
    .venv/bin/python bench/interchange.py --ttk-python build/bench-ttk/bin/python
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile
import time
from pathlib import Path

from _timing import measure_child

XLIFF_NS = "urn:oasis:names:tc:xliff:document:1.2"


# Realistic texts: accented Latin, Cyrillic and CJK, so that no reader is
# measured on ASCII alone.
RICH_SOURCES = ("Größe der Datei ändern", "Ошибка при сохранении", "ファイルを開けません", "Café menu — options")
RICH_TARGETS = ("Dateigröße ändern", "Erreur lors de l’enregistrement", "无法打开文件", "Menú del café")


def rich_shape(i: int) -> tuple[bool, bool, bool]:
    """Whether unit i has a note (20%), inline codes (5%), TMX props (12%)."""
    return i % 5 == 0, i % 20 == 7, i % 25 in (3, 11, 19)


def write_rich_xliff(path: Path, units: int) -> None:
    with path.open("w", encoding="utf-8") as out:
        out.write(f'<?xml version="1.0" encoding="UTF-8"?><xliff version="1.2" xmlns="{XLIFF_NS}">')
        out.write('<file original="bench" datatype="plaintext" source-language="en" target-language="de"><body>\n')
        for i in range(units):
            note, codes, _ = rich_shape(i)
            source = f"{RICH_SOURCES[i % 4]} {i}"
            target = f"{RICH_TARGETS[i % 4]} {i}"
            if codes:
                source = f'<g id="1" ctype="bold">{source}</g> <x id="2"/>'
                target = f'<g id="1" ctype="bold">{target}</g> <x id="2"/>'
            extra = f'<note from="developer" priority="2">Kontext für Einheit {i}</note>' if note else ""
            out.write(
                f'<trans-unit id="u{i}"><source>{source}</source>'
                f'<target state="translated">{target}</target>{extra}</trans-unit>\n'
            )
        out.write("</body></file></xliff>\n")


def write_rich_tmx(path: Path, units: int) -> None:
    with path.open("w", encoding="utf-8") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?><tmx version="1.4">')
        out.write('<header creationtool="bench" creationtoolversion="1" segtype="sentence" o-tmf="bench" '
                  'adminlang="en" srclang="en" datatype="plaintext"/><body>\n')
        for i in range(units):
            note, codes, props = rich_shape(i)
            source = f"{RICH_SOURCES[i % 4]} {i}"
            target = f"{RICH_TARGETS[i % 4]} {i}"
            if codes:
                source = f'<bpt i="1">&lt;b&gt;</bpt>{source}<ept i="1">&lt;/b&gt;</ept> <ph>{{0}}</ph>'
                target = f'<bpt i="1">&lt;b&gt;</bpt>{target}<ept i="1">&lt;/b&gt;</ept> <ph>{{0}}</ph>'
            extra = f"<note>Kontext für Einheit {i}</note>" if note else ""
            if props:
                extra += '<prop type="x-domain">UI</prop><prop type="x-project">Büro</prop>'
            out.write(
                f'<tu tuid="u{i}">{extra}<tuv xml:lang="en"><seg>{source}</seg></tuv>'
                f'<tuv xml:lang="de"><seg>{target}</seg></tuv></tu>\n'
            )
        out.write("</body></tmx>\n")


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


def _text_of(element) -> str:
    # Childless elements (nearly all) answer from .text; only the others are walked.
    if len(element) == 0:
        text = element.text
        return text if text is not None else ""
    return "".join(element.itertext())


def _tuned_lxml(path: str, fmt: str, build: bool) -> int:
    """The fastest lxml reading of the same fields: a tag-filtered iterparse,
    each unit's children walked once, the parent cleared every 256 units."""
    from lxml import etree

    if build:
        from varno.data.structure import Comment, Data, TargetData, TranslationStatus
    count = 0
    if fmt == "xliff":
        ns = "{" + XLIFF_NS + "}"
        source_tag, target_tag, note_tag = ns + "source", ns + "target", ns + "note"
        for _, element in etree.iterparse(path, events=("end",), tag=ns + "trans-unit",
                                          resolve_entities=False, no_network=True):
            unit_id = element.get("id")
            source = target = state = None
            notes = []
            for child in element:
                tag = child.tag
                if tag == source_tag:
                    source = _text_of(child)
                elif tag == target_tag:
                    target = _text_of(child)
                    state = child.get("state")
                elif tag == note_tag:
                    notes.append(_text_of(child).strip())
            if build:
                Data(source=source or "", targets={"de": TargetData(text=target, status=TranslationStatus.TRANSLATED)}
                     if target is not None else {}, status=TranslationStatus.TRANSLATED if state else
                     TranslationStatus.NEW, comments=[Comment(context=note) for note in notes],
                     extensions={"unit_id": unit_id or ""})
            count += 1
            if count % 256 == 0:
                element.getparent().clear()
    else:
        lang = "{http://www.w3.org/XML/1998/namespace}lang"
        for _, element in etree.iterparse(path, events=("end",), tag="tu", resolve_entities=False, no_network=True):
            unit_id = element.get("tuid")
            variants = []
            notes = []
            props = {}
            for child in element:
                tag = child.tag
                if tag == "tuv":
                    for seg in child:
                        if seg.tag == "seg":
                            variants.append((child.get(lang), _text_of(seg)))
                elif tag == "note":
                    notes.append(_text_of(child).strip())
                elif tag == "prop":
                    props["property." + (child.get("type") or "")] = child.text or ""
            if build:
                source = variants[0][1] if variants else ""
                targets = {locale: TargetData(text=text) for locale, text in variants[1:]}
                Data(source=source, targets=targets, comments=[Comment(context=note) for note in notes],
                     extensions={"unit_id": unit_id or "", **props})
            count += 1
            if count % 256 == 0:
                element.getparent().clear()
    return count


def run_lxml_tuned(path: str, fmt: str) -> int:
    return _tuned_lxml(path, fmt, False)


def run_lxml_tuned_data(path: str, fmt: str) -> int:
    return _tuned_lxml(path, fmt, True)


def _run_extractor(path: str, fmt: str, **options: bool) -> int:
    if fmt == "xliff":
        from varno.xliff.reader import XliffExtractor

        items = XliffExtractor(path).extract(**options)
    else:
        from varno.tmx.reader.extraction import TmxExtractor

        items = TmxExtractor(path).extract(**options)
    count = 0
    for _item in items:
        count += 1
    return count


def run_extractor(path: str, fmt: str) -> int:
    return _run_extractor(path, fmt)


def run_extractor_unprojected(path: str, fmt: str) -> int:
    # The floor of the extractors: the same units without placeholder projection.
    return _run_extractor(path, fmt, runtime_placeholders=False, inline_placeholders=False)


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
    from varno.xliff.writer import export_xliff

    export_xliff(streaming_document(units), path)
    return units


def write_export_tmx(path: str, units: int) -> int:
    from varno.tmx.writer import export_tmx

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
    from varno.tmx.reader.parallel import TmxParallelOptions, extract_tmx_parallel
    from varno.types.content import TagSyntax

    options = TmxParallelOptions(workers=int(workers))
    count = 0
    for _item in extract_tmx_parallel(path, options=options, include_tags=True, tag_syntax=TagSyntax.XLIFF_12):
        count += 1
    return count


RUNNERS = {
    "native Reader.read_batch": run_native_reader,
    "materialize_interchange": run_materialize,
    "extractor (default options)": run_extractor,
    "extractor (no projection)": run_extractor_unprojected,
    "lxml tuned loop": run_lxml_tuned,
    "lxml tuned loop + Data": run_lxml_tuned_data,
    "lxml naive loop": run_lxml,
    "translate-toolkit": run_translate_toolkit,
}


# Imports done before the clock starts, so that start-up is not timed.
PREPARE = {
    "native Reader.read_batch": ("varno._interchange_native", "varno.data.structure"),
    "materialize_interchange": ("varno._interchange_native", "varno.data.structure"),
    "extractor (default options)": ("varno.xliff.reader", "varno.tmx.reader.extraction", "lxml.etree"),
    "extractor (no projection)": ("varno.xliff.reader", "varno.tmx.reader.extraction", "lxml.etree"),
    "lxml tuned loop": ("lxml.etree",),
    "lxml tuned loop + Data": ("lxml.etree", "varno.data.structure"),
    "lxml naive loop": ("lxml.etree",),
    "translate-toolkit": ("translate.storage.xliff", "translate.storage.tmx"),
}

# The ratios printed, ours over the reference, with the goal where there is one.
READ_RATIOS = (
    ("native Reader.read_batch", "lxml tuned loop", 3.0),
    ("materialize_interchange", "lxml tuned loop + Data", None),
    ("extractor (default options)", "lxml tuned loop + Data", 1.5),
    ("extractor (no projection)", "lxml tuned loop + Data", None),
    ("native Reader.read_batch", "lxml naive loop", None),
    ("native Reader.read_batch", "translate-toolkit", 20.0),
)


WRITE_PREPARE = ("varno.tmx.writer", "varno.xliff.writer", "varno.data.structure", "lxml.etree")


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
        importlib.import_module("varno.tmx.reader.parallel")
        start = time.perf_counter()
        count = project_tmx(path, fmt)
    else:
        for module in PREPARE[name]:
            importlib.import_module(module)
        start = time.perf_counter()
        count = RUNNERS[name](path, fmt)
    print(f"{count} {time.perf_counter() - start:.6f}")


def measure(python: str, name: str, path: Path, fmt: str) -> tuple[int, float, int] | None:
    return measure_child([python, __file__, "--child", name, str(path), fmt], name)  # RSS in KiB on Linux


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--units", type=int, default=200_000)
    parser.add_argument("--repeat", type=int, default=3)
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
        base = Path(directory)
        files = {
            ("xliff", "plain"): (base / "plain.xlf", write_xliff),
            ("xliff", "rich"): (base / "rich.xlf", write_rich_xliff),
            ("tmx", "plain"): (base / "plain.tmx", write_tmx),
            ("tmx", "rich"): (base / "rich.tmx", write_rich_tmx),
        }
        for (fmt, kind), (path, writer) in files.items():
            writer(path, args.units)
            size_mb = path.stat().st_size / 1e6
            print(f"{fmt} {kind}: {args.units} units, {size_mb:.1f} MB (best of {args.repeat})")
            best: dict[str, tuple[float, int]] = {}
            failed: set[str] = set()
            # Interleaved: one run of every reader, then the next round, so
            # that a slow moment of the machine does not fall on one reader.
            for _round in range(args.repeat):
                for name in RUNNERS:
                    python = sys.executable
                    if name in failed:
                        continue
                    if name == "translate-toolkit":
                        if not args.ttk_python:
                            continue
                        python = args.ttk_python
                    result = measure(python, name, path, fmt)
                    if result is None:
                        failed.add(name)
                        continue
                    count, seconds, rss_kib = result
                    rate = count / seconds
                    if name not in best or rate > best[name][0]:
                        best[name] = (rate, rss_kib)
            for name in RUNNERS:
                if name not in best:
                    print(f"  {name:30s} skipped" + (" (no --ttk-python)" if name == "translate-toolkit" else ""))
                    continue
                rate, rss_kib = best[name]
                print(f"  {name:30s} {rate:12,.0f} units/s {size_mb * rate / args.units:8.1f} MB/s "
                      f"peak RSS {rss_kib / 1024:8.1f} MiB")
            for ours, other, goal in READ_RATIOS:
                if ours in best and other in best:
                    ratio = best[ours][0] / best[other][0]
                    verdict = "" if goal is None else f"  (goal {goal:g}x: {'met' if ratio >= goal else 'NOT met'})"
                    print(f"  {ours} / {other}: {ratio:.2f}x{verdict}")


if __name__ == "__main__":
    main()
