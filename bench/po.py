"""Reading and writing speed and peak memory of the native PO code.

Generates a PO file of 200,000 entries (a tenth with plurals, all with
comments, flags on some, references, a context on some) and reads it with
``PoReader.read_batch`` and with ``materialize_po``, with polib's ``pofile``
and, when a Python that has it is given, with translate-toolkit's
``pofile``; then writes it back with ``export_base_po``, with the package's
PO exporter ``export_po`` (from a materialized document for its
throughput, and fed lazily from ``PoReader`` batches for its memory) and
with polib's ``save``. Every run is a child process of its own, so the peak RSS
printed is that run's alone. Goals: reading at least 20 times polib and 50
times translate-toolkit, ``PoExtractor.extract`` with its default options
(placeholders projected) at least 2 times polib, writing at least 10 times polib (native) and at
least 0.8 times polib (``export_po``, which renders every entry through
polib, so polib's ``save`` is its floor), and peak RSS of batch reading and
of ``export_po`` flat in the file size (compare two --entries runs), while
polib holds the whole catalog.

    .venv/bin/python bench/po.py [--entries N] [--ttk-python PATH]

translate-toolkit is never a dependency of the package or its tests; give it
a bench-only environment, for example:

    python3.13 -m venv build/bench-ttk && build/bench-ttk/bin/pip install translate-toolkit
    .venv/bin/python bench/po.py --ttk-python build/bench-ttk/bin/python
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def write_po(path: Path, entries: int) -> None:
    with path.open("w", encoding="utf-8") as out:
        out.write('msgid ""\nmsgstr ""\n"Project-Id-Version: bench\\n"\n"Language: de\\n"\n'
                  '"Content-Type: text/plain; charset=UTF-8\\n"\n"Content-Transfer-Encoding: 8bit\\n"\n'
                  '"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n\n')
        for i in range(entries):
            out.write(f"# translator note {i}\n#. developer note {i}\n#: src/module{i % 97}.c:{i} src/other.c:{i + 1}\n")
            if i % 5 == 0:
                out.write("#, c-format\n")
            if i % 7 == 0:
                out.write(f'msgctxt "context {i % 13}"\n')
            if i % 10 == 0:
                out.write(f'msgid "%d file number {i}"\nmsgid_plural "%d files number {i}"\n'
                          f'msgstr[0] "%d Datei Nummer {i}"\nmsgstr[1] "%d Dateien Nummer {i}"\n\n')
            else:
                out.write(f'msgid "Source text number {i} with \\"a few\\" words"\n'
                          f'msgstr "Zieltext Nummer {i} mit \\"ein paar\\" W\\303\\266rtern"\n\n')


def read_native_batches(path: str, _: str) -> int:
    import varno._interchange_native as native

    reader = native.PoReader(path)
    count = 0
    while batch := reader.read_batch(1024):
        count += len(batch)
    return count


def read_materialize(path: str, _: str) -> int:
    import varno._interchange_native as native

    return len(native.materialize_po(path).data)


def read_extractor(path: str, _: str) -> int:
    from varno.parsers.po import PoExtractor

    return sum(1 for _ in PoExtractor(path).extract())


def read_extractor_python(path: str, _: str) -> int:
    # The package's own stream reader and the per-unit projection, as
    # `extract` ran before the native road took the work.
    from varno.parsers.po import PoExtractor
    from varno.parsers.projection import project_items
    from varno.types.content import TagSyntax, UnsupportedTagPolicy

    items = project_items(PoExtractor(path)._extract(), include_tags=False, tag_syntax=TagSyntax.NATIVE,
                          native_syntax=TagSyntax.HTML, unsupported_tags=UnsupportedTagPolicy.ERROR,
                          runtime_placeholders=True, inline_placeholders=True, placeholder_syntaxes=None)
    return sum(1 for _ in items)


def read_polib(path: str, _: str) -> int:
    import polib

    return len(polib.pofile(path))


def read_translate_toolkit(path: str, _: str) -> int:
    from translate.storage import po

    with open(path, "rb") as stream:
        store = po.pofile(stream)
    return sum(1 for unit in store.units if not unit.isheader())


def write_native(path: str, out: str) -> tuple[int, float]:
    import varno._interchange_native as native

    document = native.materialize_po(path)
    start = time.perf_counter()
    count = native.export_base_po(document, out)
    return count, time.perf_counter() - start


def write_export_po_memory(path: str, out: str) -> tuple[int, float]:
    import varno._interchange_native as native
    from varno.exporters.po import export_po

    document = native.materialize_po(path)
    start = time.perf_counter()
    export_po(document, out)
    return len(document.data), time.perf_counter() - start


def write_export_po(path: str, out: str) -> tuple[int, float]:
    import varno._interchange_native as native
    from varno.data.structure import StreamingStructure
    from varno.exporters.po import export_po

    reader = native.PoReader(path)
    read = [0]

    def items():
        try:
            while batch := reader.read_batch(1024):
                read[0] += len(batch)
                yield from batch
        finally:
            reader.close()

    document = StreamingStructure(
        source_locale=reader.source_locale,
        target_locale=reader.target_locale,
        items=items(),
        target_locales=tuple(reader.target_locales),
        format_version="1",
        export_origin=reader.export_origin,
        export_timestamp=reader.export_timestamp,
        source_language=reader.source_language,
        target_language=reader.target_language,
        target_languages=tuple(reader.target_languages),
        extensions=dict(reader.extensions),
    )
    start = time.perf_counter()
    export_po(document, out)
    return read[0], time.perf_counter() - start


def write_polib(path: str, out: str) -> tuple[int, float]:
    import polib

    catalog = polib.pofile(path)
    start = time.perf_counter()
    catalog.save(out)
    return len(catalog), time.perf_counter() - start


READERS = {
    "native PoReader.read_batch": read_native_batches,
    "materialize_po": read_materialize,
    "PoExtractor.extract": read_extractor,
    "PoExtractor (stream reader)": read_extractor_python,
    "polib pofile": read_polib,
    "translate-toolkit pofile": read_translate_toolkit,
}
WRITERS = {
    "native export_base_po": write_native,
    "export_po (in memory)": write_export_po_memory,
    "export_po (streamed)": write_export_po,
    "polib save": write_polib,
}

PREPARE = {
    "native PoReader.read_batch": ("varno._interchange_native", "varno.data.structure"),
    "materialize_po": ("varno._interchange_native", "varno.data.structure"),
    "PoExtractor.extract": ("varno.parsers.po", "varno._interchange_native", "varno.placeholders"),
    "PoExtractor (stream reader)": ("varno.parsers.po", "varno._interchange_native", "varno.placeholders"),
    "polib pofile": ("polib",),
    "translate-toolkit pofile": ("translate.storage.po",),
    "native export_base_po": ("varno._interchange_native", "varno.data.structure"),
    "export_po (in memory)": ("varno._interchange_native", "varno.exporters.po", "polib"),
    "export_po (streamed)": ("varno._interchange_native", "varno.exporters.po", "polib"),
    "polib save": ("polib",),
}


def child_main(name: str, path: str, out: str) -> None:
    import importlib

    for module in PREPARE[name]:
        importlib.import_module(module)
    cpu_start = time.process_time()
    if name in WRITERS:
        count, seconds = WRITERS[name](path, out)
    else:
        start = time.perf_counter()
        count = READERS[name](path, out)
        seconds = time.perf_counter() - start
    # Processor time as well: on a shared machine wall time swings with the
    # load, processor time much less (the readers run on one thread).
    print(f"{count} {seconds:.6f} {time.process_time() - cpu_start:.6f}")


def measure(python: str, name: str, path: Path, out: Path) -> tuple[int, float, float, int] | None:
    process = subprocess.Popen([python, __file__, "--child", name, str(path), str(out)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    _, status, usage = os.wait4(process.pid, 0)
    output = process.stdout.read() if process.stdout else ""
    errors = process.stderr.read() if process.stderr else ""
    if os.waitstatus_to_exitcode(status) != 0:
        print(f"  {name:28s} failed: {errors.strip().splitlines()[-1] if errors.strip() else status}")
        return None
    count, seconds, cpu = output.split()
    return int(count), float(seconds), float(cpu), usage.ru_maxrss  # KiB on Linux


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--entries", type=int, default=200_000)
    parser.add_argument("--ttk-python", default=os.environ.get("VARNO_BENCH_TTK_PYTHON"))
    parser.add_argument("--child", nargs=3, metavar=("RUNNER", "PATH", "OUT"))
    args = parser.parse_args()
    if args.child:
        child_main(*args.child)
        return
    with tempfile.TemporaryDirectory() as directory:
        path = Path(directory) / "bench.po"
        out = Path(directory) / "out.po"
        write_po(path, args.entries)
        print(f"po: {args.entries} entries, {path.stat().st_size / 1e6:.1f} MB")
        rates: dict[str, float] = {}
        cpu_rates: dict[str, float] = {}
        for name in [*READERS, *WRITERS]:
            python = sys.executable
            if name == "translate-toolkit pofile":
                if not args.ttk_python:
                    print(f"  {name:28s} skipped (no --ttk-python)")
                    continue
                python = args.ttk_python
            result = measure(python, name, path, out)
            if result is None:
                continue
            count, seconds, cpu, rss_kib = result
            rates[name] = args.entries / seconds
            cpu_rates[name] = args.entries / cpu
            unit = "units" if name == "native PoReader.read_batch" else "items"
            # A writer's processor time includes reading its input, so only
            # the readers' is shown.
            cpu_note = "" if name in WRITERS else f"({args.entries / cpu:10,.0f}/s of processor time) "
            print(f"  {name:28s} {count:8d} {unit} {args.entries / seconds:12,.0f} entries/s "
                  f"{cpu_note}peak RSS {rss_kib / 1024:8.1f} MiB")
        for native, other in (("native PoReader.read_batch", "polib pofile"),
                              ("native PoReader.read_batch", "translate-toolkit pofile"),
                              ("materialize_po", "polib pofile"),
                              ("PoExtractor.extract", "polib pofile"),
                              ("PoExtractor (stream reader)", "polib pofile"),
                              ("native export_base_po", "polib save"),
                              ("export_po (in memory)", "polib save"),
                              ("export_po (streamed)", "polib save")):
            if native in rates and other in rates:
                cpu_note = "" if native in WRITERS else f" (processor time {cpu_rates[native] / cpu_rates[other]:.1f}x)"
                print(f"  {native} / {other}: {rates[native] / rates[other]:.1f}x{cpu_note}")


if __name__ == "__main__":
    main()
