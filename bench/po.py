"""Reading and writing speed and peak memory of the native PO code.

Generates two PO files of 200,000 entries: one where every entry has two
comments (a tenth with plurals, flags on some, references, a context on
some), and a realistic one wrapped by msgcat (references on most entries,
comments on a third, flags, contexts and plurals on a few, long and
non-ASCII texts). Each is read with ``PoReader.read_batch`` (at its default
batch size, and at 1024 units a batch as the package's extractor reads) and with
``materialize_po``, with polib's ``pofile`` and, when a Python that has
them is given, with rspolib, Babel's ``read_po`` and translate-toolkit's
``pofile`` (the peers read every field of every entry); then the first file
is written back with the package's PO exporter ``export_po`` (from a materialized document for its
throughput, from ``varno.parse.file``'s document through ``document.export.po``
as a user writes it, and fed lazily from ``PoReader`` batches for its
memory) and with polib's ``save``. Every run is a child process of its own, so the peak RSS
printed is that reader's alone; the readers run interleaved, --repeat
rounds, and the best of each is printed. Goals: reading at least 8 times
polib and 2 times rspolib on the realistic file (20 times polib on the
first), 50 times translate-toolkit, ``PoExtractor.extract`` with its default options
(placeholders projected) at least 2 times polib, ``varno.parse.file``
(placeholders projected) at least 1 time rspolib, its floor the row with
the projection off, writing at
least 0.8 times polib (``export_po``, which writes every entry as polib
does and spools the units on disk first), and peak RSS of batch reading and
of ``export_po`` flat in the file size (compare two --entries runs), while
polib holds the whole catalog.

`--export-memory` prints only the peak RSS `document.export.po` adds over the
document it writes (the first file), beside polib's read and save.

    .venv/bin/python bench/po.py [--entries N] [--repeat N] [--only read|write] [--export-memory]
        [--peers-python PATH] [--ttk-python PATH]

rspolib, Babel and translate-toolkit are never dependencies of the package
or its tests; give them bench-only environments, for example:

    python3.13 -m venv build/bench-peers && build/bench-peers/bin/pip install rspolib babel
    python3.13 -m venv build/bench-ttk && build/bench-ttk/bin/pip install translate-toolkit
    .venv/bin/python bench/po.py --peers-python build/bench-peers/bin/python \\
        --ttk-python build/bench-ttk/bin/python
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from _goal_rows import goal_row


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


# Realistic texts: varied lengths (some past the 79-column wrap), non-ASCII
# targets, printf and brace placeholders.
REAL_SOURCES = (
    "Save",
    "Open recent file",
    "Could not open the file %s: the disk may be full or the file may be locked by another program.",
    "Are you sure you want to delete {count} items? This cannot be undone, and any shared links to them will stop working.",
    "Settings",
    "The connection to the server was lost. Changes you make now are kept and sent when the connection returns.",
)
REAL_TARGETS = (
    "Speichern",
    "Zuletzt geöffnete Datei öffnen",
    "Die Datei %s konnte nicht geöffnet werden: Der Datenträger ist möglicherweise voll oder die Datei ist von einem anderen Programm gesperrt.",
    "Möchten Sie {count} Elemente wirklich löschen? Dies kann nicht rückgängig gemacht werden, und geteilte Links funktionieren nicht mehr.",
    "Einstellungen",
    "Die Verbindung zum Server wurde unterbrochen. Änderungen werden gespeichert und gesendet, sobald die Verbindung zurück ist.",
)


def write_realistic_po(path: Path, entries: int) -> None:
    """A catalog shaped like a real one, wrapped by msgcat as gettext's tools
    leave it: references on 90% of entries, extracted comments on 30%,
    translator comments on 10%, flags on 15% (fuzzy on 4%), a context on 5%,
    plurals on 5%."""
    raw = path.with_suffix(".raw.po")
    with raw.open("w", encoding="utf-8") as out:
        out.write('msgid ""\nmsgstr ""\n"Project-Id-Version: bench\\n"\n"Language: de\\n"\n'
                  '"Content-Type: text/plain; charset=UTF-8\\n"\n"Content-Transfer-Encoding: 8bit\\n"\n'
                  '"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n\n')
        for i in range(entries):
            if i % 10 == 3:
                out.write(f"# Reviewed by the German team, entry {i}\n")
            if i % 10 in (1, 4, 8):
                out.write(f"#. TRANSLATORS: shown in the toolbar of dialog {i % 41}\n")
            if i % 10 != 9:
                refs = " ".join(f"src/ui/panel{(i + k) % 89}.c:{i * 3 + k}" for k in range(1 + i % 3))
                out.write(f"#: {refs}\n")
            if i % 25 == 2:
                out.write("#, fuzzy, c-format\n")
            elif i % 20 in (5, 15):
                out.write("#, c-format\n")
            if i % 20 == 11:
                out.write(f'msgctxt "menu {i % 13}"\n')
            source = REAL_SOURCES[i % len(REAL_SOURCES)].replace('"', '\\"')
            target = REAL_TARGETS[i % len(REAL_TARGETS)].replace('"', '\\"')
            if i % 20 == 7:
                out.write(f'msgid "%d file in folder {i}"\nmsgid_plural "%d files in folder {i}"\n'
                          f'msgstr[0] "%d Datei im Ordner {i}"\nmsgstr[1] "%d Dateien im Ordner {i}"\n\n')
            else:
                out.write(f'msgid "{source} ({i})"\nmsgstr "{target} ({i})"\n\n')
    subprocess.run(["msgcat", "--use-first", "-o", str(path), str(raw)], check=True)
    raw.unlink()


def read_native_batches(path: str, _: str) -> int:
    # The call as a new user makes it, with the default batch size.
    import varno._interchange_native as native

    reader = native.PoReader(path)
    count = 0
    while batch := reader.read_batch():
        count += len(batch)
    return count


def read_native_large_batches(path: str, _: str) -> int:
    # Larger batches, as the package's own PO extractor reads them: the
    # records of a whole batch no longer fit the processor's caches.
    import varno._interchange_native as native

    reader = native.PoReader(path)
    count = 0
    while batch := reader.read_batch(1024):
        count += len(batch)
    return count


def read_materialize(path: str, _: str) -> int:
    import varno._interchange_native as native

    return len(native.materialize_po(path).data)


def read_parse_file(path: str, _: str) -> int:
    # The front door with its default options (placeholders projected).
    import varno

    return len(varno.parse.file(path).data)


def read_parse_file_every_field(path: str, _: str) -> int:
    # The front door, then every field a PO entry gives read from each unit,
    # as the rspolib row reads every field of every entry: both sides pay
    # for what they build on access.
    import varno

    document = varno.parse.file(path)
    for unit in document.data.values():
        (unit.source, unit.target, unit.plural, unit.status, unit.extensions, [c.context for c in unit.comments],
         dict(unit.targets))
    return len(document.data)


def read_rspolib_parse_only(path: str, _: str) -> int:
    # The catalog parsed, no field read: the peer of `varno.parse.file`
    # alone, whose units are built on access too.
    import rspolib

    return len(rspolib.pofile(path))


def read_parse_file_unprojected(path: str, _: str) -> int:
    # The front door with the projection off: the floor of the row above.
    import varno

    return len(varno.parse.file(path, runtime_placeholders=False, inline_placeholders=False).data)


def read_extractor(path: str, _: str) -> int:
    from varno.po.reader import PoExtractor

    return sum(1 for _ in PoExtractor(path).extract())


def read_extractor_python(path: str, _: str) -> int:
    # The package's own stream reader and the per-unit projection, as
    # `extract` ran before the native road took the work.
    from varno.po.reader import PoExtractor
    from varno.parsers.projection import project_items
    from varno.types.content import TagSyntax, UnsupportedTagPolicy

    items = project_items(PoExtractor(path)._extract(), include_tags=False, tag_syntax=TagSyntax.NATIVE,
                          native_syntax=TagSyntax.HTML, unsupported_tags=UnsupportedTagPolicy.ERROR,
                          runtime_placeholders=True, inline_placeholders=True, placeholder_syntaxes=None)
    return sum(1 for _ in items)


def read_polib(path: str, _: str) -> int:
    import polib

    catalog = polib.pofile(path)
    for entry in catalog:
        (entry.msgctxt, entry.msgid, entry.msgid_plural, entry.msgstr, entry.msgstr_plural, entry.comment,
         entry.tcomment, entry.occurrences, entry.flags)
    return len(catalog)


def read_rspolib(path: str, _: str) -> int:
    # Every field read: rspolib builds the Python strings on access.
    import rspolib

    catalog = rspolib.pofile(path)
    count = 0
    for entry in catalog:
        (entry.msgctxt, entry.msgid, entry.msgid_plural, entry.msgstr, entry.get_msgstr_plural(), entry.comment,
         entry.tcomment, entry.get_occurrences(), entry.get_flags())
        count += 1
    return count


def read_babel(path: str, _: str) -> int:
    from babel.messages.pofile import read_po

    with open(path, "rb") as stream:
        catalog = read_po(stream)
    count = 0
    for message in catalog:
        if not message.id:
            continue
        (message.context, message.id, message.string, message.locations, message.flags, message.auto_comments,
         message.user_comments)
        count += 1
    return count


def read_translate_toolkit(path: str, _: str) -> int:
    from translate.storage import po

    with open(path, "rb") as stream:
        store = po.pofile(stream)
    return sum(1 for unit in store.units if not unit.isheader())


def write_export_po_memory(path: str, out: str) -> tuple[int, float]:
    import varno._interchange_native as native
    from varno.po.writer import export_po

    document = native.materialize_po(path)
    start = time.perf_counter()
    export_po(document, out)
    return len(document.data), time.perf_counter() - start


def write_document_export_po(path: str, out: str) -> tuple[int, float]:
    """The public doors: `varno.parse.file` (placeholders projected, outside
    the clock), then `document.export.po`."""
    import varno

    document = varno.parse.file(path)
    start = time.perf_counter()
    document.export.po(out)
    return len(document.data), time.perf_counter() - start


def write_export_po(path: str, out: str) -> tuple[int, float]:
    import varno._interchange_native as native
    from varno.data.structure import StreamingStructure
    from varno.po.writer import export_po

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
    "native read_batch(1024)": read_native_large_batches,
    "materialize_po": read_materialize,
    "varno.parse.file": read_parse_file,
    "parse.file + every field read": read_parse_file_every_field,
    "parse.file (unprojected)": read_parse_file_unprojected,
    "PoExtractor.extract": read_extractor,
    "PoExtractor (stream reader)": read_extractor_python,
    "polib pofile": read_polib,
    "rspolib pofile": read_rspolib,
    "rspolib pofile (parse only)": read_rspolib_parse_only,
    "Babel read_po": read_babel,
    "translate-toolkit pofile": read_translate_toolkit,
}
WRITERS = {
    "export_po (in memory)": write_export_po_memory,
    "parse.file, export.po": write_document_export_po,
    "export_po (streamed)": write_export_po,
    "polib save": write_polib,
}

# What the native readers import on first use (the records' modules, the
# plural categories of the header's rule), imported before the clock starts
# as every peer's own modules are.
NATIVE_MODULES = ("varno._interchange_native", "varno.data.structure", "varno.data.tag_types",
                  "varno.messages.gettext_categories")

PREPARE = {
    "native PoReader.read_batch": NATIVE_MODULES,
    "native read_batch(1024)": NATIVE_MODULES,
    "materialize_po": NATIVE_MODULES,
    # The modules the first read of a PO file loads (its reader, the
    # placeholder projection, the plural categories), as the peers' own
    # modules are imported before their clocks start.
    "varno.parse.file": ("varno", "varno.parse", "varno.formats", "varno.format_detection", "varno.importers.po",
                         "varno.importers.dispatch",
                         "varno.parsers.projection", *NATIVE_MODULES),
    "parse.file + every field read": ("varno", "varno.parse", "varno.formats", "varno.format_detection",
                                     "varno.importers.po", "varno.importers.dispatch", "varno.parsers.projection",
                                     *NATIVE_MODULES),
    "parse.file (unprojected)": ("varno", "varno.parse", "varno.formats", "varno.format_detection",
                                "varno.importers.po", "varno.importers.dispatch", "varno.parsers.projection",
                                *NATIVE_MODULES),
    "PoExtractor.extract": ("varno.po.reader", "varno._interchange_native", "varno.placeholders"),
    "PoExtractor (stream reader)": ("varno.po.reader", "varno._interchange_native", "varno.placeholders"),
    "polib pofile": ("polib",),
    "rspolib pofile": ("rspolib",),
    "rspolib pofile (parse only)": ("rspolib",),
    "Babel read_po": ("babel.messages.pofile",),
    "translate-toolkit pofile": ("translate.storage.po",),
    "export_po (in memory)": ("varno._interchange_native", "varno.po.writer", "polib"),
    "parse.file, export.po": ("varno", "varno.po.writer", "polib"),
    "export_po (streamed)": ("varno._interchange_native", "varno.po.writer", "polib"),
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


PEER_READERS = ("rspolib pofile", "rspolib pofile (parse only)", "Babel read_po")
RATIOS = (("native PoReader.read_batch", "rspolib pofile"),
          ("native PoReader.read_batch", "polib pofile"),
          ("native PoReader.read_batch", "Babel read_po"),
          ("native PoReader.read_batch", "translate-toolkit pofile"),
          ("native read_batch(1024)", "rspolib pofile"),
          ("native read_batch(1024)", "polib pofile"),
          ("materialize_po", "polib pofile"),
          ("varno.parse.file", "rspolib pofile"),
          # Each side charged alike: parsed only, and every field read.
          ("varno.parse.file", "rspolib pofile (parse only)"),
          ("parse.file + every field read", "rspolib pofile"),
          ("varno.parse.file", "polib pofile"),
          ("parse.file (unprojected)", "rspolib pofile"),
          ("varno.parse.file", "parse.file (unprojected)"),
          ("PoExtractor.extract", "polib pofile"),
          ("PoExtractor (stream reader)", "polib pofile"),
          ("export_po (in memory)", "polib save"),
          ("parse.file, export.po", "polib save"),
          ("export_po (streamed)", "polib save"))


def python_for(name: str, args: argparse.Namespace) -> str | None:
    if name == "translate-toolkit pofile":
        return args.ttk_python
    if name in PEER_READERS:
        return args.peers_python
    return sys.executable


def bench_file(label: str, path: Path, out: Path, names: list[str], args: argparse.Namespace) -> None:
    """Runs every name in a fresh child, interleaved over --repeat rounds, and
    prints each one's best wall and processor rates with its peak RSS (the
    highest of its runs)."""
    print(f"po ({label}): {args.entries} entries, {path.stat().st_size / 1e6:.1f} MB, best of {args.repeat}")
    best: dict[str, tuple[int, float, float, int]] = {}
    runnable = []
    for name in names:
        if python_for(name, args) is None:
            flag = "--ttk-python" if name == "translate-toolkit pofile" else "--peers-python"
            print(f"  {name:28s} skipped (no {flag})")
        else:
            runnable.append(name)
    failed: set[str] = set()
    for _ in range(args.repeat):
        for name in runnable:
            if name in failed:
                continue
            result = measure(python_for(name, args) or sys.executable, name, path, out)
            if result is None:
                failed.add(name)
                continue
            count, seconds, cpu, rss = result
            if name in best:
                _, best_seconds, best_cpu, best_rss = best[name]
                result = (count, min(seconds, best_seconds), min(cpu, best_cpu), max(rss, best_rss))
            best[name] = result
    rates: dict[str, float] = {}
    cpu_rates: dict[str, float] = {}
    for name in runnable:
        if name not in best:
            continue
        count, seconds, cpu, rss_kib = best[name]
        rates[name] = args.entries / seconds
        cpu_rates[name] = args.entries / cpu
        unit = "units" if name.startswith("native") and name in READERS else "items"
        # A writer's processor time includes reading its input, so only
        # the readers' is shown.
        cpu_note = "" if name in WRITERS else f"({args.entries / cpu:10,.0f}/s of processor time) "
        print(f"  {name:28s} {count:8d} {unit} {args.entries / seconds:12,.0f} entries/s "
              f"{cpu_note}peak RSS {rss_kib / 1024:8.1f} MiB")
    for native, other in RATIOS:
        if native in rates and other in rates:
            cpu_note = "" if native in WRITERS else f" (processor time {cpu_rates[native] / cpu_rates[other]:.1f}x)"
            print(f"  {native} / {other}: {rates[native] / rates[other]:.1f}x{cpu_note}")
            goal_row(f"{label}: {native} / {other}", args.entries / rates[native], args.entries / rates[other])


def _rss_mib(field: str) -> float:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    return 0.0


def export_memory_child(path: str, out: str, runner: str) -> None:
    """One child of --export-memory: the document as `varno.parse.file` holds
    it, then its peak RSS again (the peak reset once read) while
    `document.export.po` writes it; or polib reading and saving it."""
    if runner == "polib":
        import polib

        catalog = polib.pofile(path)
        catalog.save(out)
        print(len(catalog), 0.0, _rss_mib("VmHWM"), 0.0)
        return
    import varno

    document = varno.parse.file(path)
    held = _rss_mib("VmRSS")
    read_peak = _rss_mib("VmHWM")
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")  # the peak starts again from the document
    start = time.perf_counter()
    document.export.po(out)
    seconds = time.perf_counter() - start
    print(len(document.data), seconds, max(read_peak, _rss_mib("VmHWM")), _rss_mib("VmHWM") - held)


def bench_export_memory(path: Path, out: Path, repeat: int) -> None:
    """Peak RSS of `document.export.po` over the document it writes, and the
    whole process's peak per unit, beside polib reading and saving the file."""
    print(f"export.po memory: {path.stat().st_size / 1e6:.0f} MB file, best of {repeat}")
    for runner in ("varno", "polib"):
        best: tuple[int, float, float, float] | None = None
        for _ in range(repeat):
            result = subprocess.run([sys.executable, __file__, "--export-memory-child", runner, str(path), str(out)],
                                    capture_output=True, text=True, check=True)
            count, seconds, peak, added = result.stdout.split()
            row = (int(count), float(seconds), float(peak), float(added))
            best = row if best is None or row[2] < best[2] else best
        assert best is not None
        count, seconds, peak, added = best
        if runner == "polib":
            print(f"  polib pofile + save       peak RSS {peak:7.0f} MiB  {peak * 1048576 / count:6.0f} B/unit")
        else:
            print(f"  parse.file + export.po    peak RSS {peak:7.0f} MiB  {peak * 1048576 / count:6.0f} B/unit "
                  f"(goal 1024 B: {'met' if peak * 1048576 / count <= 1024 else 'NOT met'}); export.po adds "
                  f"{added:.0f} MiB over the document, {seconds:.2f} s")


def main() -> None:
    if len(sys.argv) == 5 and sys.argv[1] == "--export-memory-child":
        export_memory_child(sys.argv[3], sys.argv[4], sys.argv[2])
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--entries", type=int, default=200_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--ttk-python", default=os.environ.get("VARNO_BENCH_TTK_PYTHON"))
    parser.add_argument("--peers-python", default=os.environ.get("VARNO_BENCH_PEERS_PYTHON"))
    parser.add_argument("--only", choices=("read", "write"))
    parser.add_argument("--file", choices=("plain", "realistic"), help="read only this file")
    parser.add_argument("--readers", help="comma-separated names of the readers to run (default: all)")
    parser.add_argument("--child", nargs=3, metavar=("RUNNER", "PATH", "OUT"))
    parser.add_argument("--export-memory", action="store_true",
                        help="only the peak RSS export.po adds over its document (--entries of the first file)")
    args = parser.parse_args()
    if args.child:
        child_main(*args.child)
        return
    with tempfile.TemporaryDirectory() as directory:
        plain = Path(directory) / "bench.po"
        realistic = Path(directory) / "realistic.po"
        out = Path(directory) / "out.po"
        write_po(plain, args.entries)
        if args.export_memory:
            bench_export_memory(plain, out, args.repeat)
            return
        write_realistic_po(realistic, args.entries)
        readers = list(READERS)
        if args.readers:
            wanted = {name.strip() for name in args.readers.split(",")}
            unknown = wanted - set(READERS)
            if unknown:
                parser.error(f"unknown readers: {', '.join(sorted(unknown))}")
            readers = [name for name in READERS if name in wanted]
        if args.only != "write":
            if args.file != "realistic":
                bench_file("every entry commented", plain, out, readers, args)
            if args.file != "plain":
                bench_file("realistic, msgcat-wrapped", realistic, out, readers, args)
        if args.only != "read":
            bench_file("writing, every entry commented", plain, out, list(WRITERS), args)


if __name__ == "__main__":
    main()
