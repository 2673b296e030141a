"""Units with inline codes on every road: read, edit, regenerate, export and
read on threads, against lxml doing the same in the same run.

Files written here (every unit of the coded ones holds several codes):

- xliff-coded: XLIFF 1.2, each source and target with three nested `g`, a
  `bpt`/`ept` pair, an `x` and a `ph` (six codes), non-ASCII text;
- xliff-filter: XLIFF 1.2 as document filters write it: `g` with `ctype`,
  `x` tabs and breaks, `bx`/`ex` runs, protected `mrk`, a fifth of the
  units plain, two thirds with a translation;
- tmx-coded: TMX 1.4, each segment with a `bpt`/`ept` pair, a `ph`, a `hi`
  around text, an `it` and a `ut` (five codes);
- xliff-plain, tmx-plain: the same units without codes, for the cost of a
  coded unit against a plain one and the plain edit road.

Every figure is the best of --repeat fresh child processes:

- `varno.parse.file` against the tuned lxml loop that returns the same data
  (ids, texts and each code's element and attributes), with the floors:
  the native `Reader.read_batch` alone and lxml's `etree.parse` alone;
  peak RSS per unit of parse.file;
- read → edit every tenth translation → `document.regen.xliff` / `.tmx`
  against lxml parse, set by id, write (and varno with the native check of
  unchanged coded targets off, every coded unit on the Python step);
- `document.export.xliff` / `.tmx` after one edited unit against the same
  export unedited (the export alone is timed);
- 8 threads reading 16 coded XLIFF files with parse.file, and streaming
  them with stream.xliff, against one thread;
  `varno.stream.tmx_parallel` with 4 workers against 1, with its floors (the
  native reader alone: reading, and reading with the projection on 1 and 4
  workers; `--only tmx_parallel` runs this part alone).

    .venv/bin/python bench/inline_codes.py [--units N] [--repeat R] [--only parse,edit,export,threads,tmx_parallel]
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import tempfile
import time
from pathlib import Path

from _goal_rows import goal_row

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from _timing import measure_child  # noqa: E402

XLIFF_NS = "urn:oasis:names:tc:xliff:document:1.2"
XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"
EDIT = " (neu)"
EVERY = 10
WORDS = ("Größe", "ändern", "Datei", "speichern", "später", "öffnen", "Café", "Menü")


def _words(i: int, n: int) -> str:
    return " ".join(WORDS[(i + k) % len(WORDS)] for k in range(n))


# --- files --------------------------------------------------------------------


def _coded_xliff_text(i: int, lang: str) -> str:
    w = _words(i, 3) if lang == "en" else _words(i + 3, 3)
    return (
        f'{w} <g id="1" ctype="bold">{_words(i, 1)}</g> und <g id="2">deine <g id="3" ctype="italic">{{0}}</g> '
        f'Datei</g>, <bpt id="4">&lt;b&gt;</bpt>jetzt<ept id="4">&lt;/b&gt;</ept><x id="5" ctype="lb"/> '
        f'oder <ph id="6">&lt;br/&gt;</ph> {i}.'
    )


def _plain_xliff_text(i: int, lang: str) -> str:
    w = _words(i, 3) if lang == "en" else _words(i + 3, 3)
    return f"{w} {_words(i, 1)} und deine {{0}} Datei, jetzt oder {i}."


def _filter_text(i: int, lang: str) -> tuple[str, bool]:
    w = _words(i, 4) if lang == "en" else _words(i + 2, 4)
    kind = i % 5
    if kind == 0:
        return f"{w} {i}.", False
    if kind == 1:
        return f'<g id="1" ctype="x-bold">{w}</g><x id="2" ctype="x-tab"/>{i}', True
    if kind == 2:
        return f'{w} <bx id="1" rid="1" ctype="x-font"/>{_words(i, 2)}<ex id="2" rid="1"/> {i}', True
    if kind == 3:
        return (f'<g id="1" ctype="x-style"><g id="2" ctype="italic">{w}</g></g> '
                f'<mrk mtype="protected" mid="m1">ACME {i}</mrk><x id="3" ctype="lb"/>'), True
    return f'{w}<x id="1" ctype="x-tab"/><g id="2" ctype="underlined">{i}</g>', True


def _write_xliff(path: Path, units: int, text) -> None:
    with path.open("w", encoding="utf-8") as out:
        out.write(f'<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="1.2" xmlns="{XLIFF_NS}">\n'
                  '<file original="doc.docx" datatype="x-docx" source-language="en" target-language="de"><body>\n')
        for i in range(units):
            source = text(i, "en")
            target = text(i, "de")
            out.write(f'<trans-unit id="u{i}"><source>{source}</source>'
                      f'<target state="translated">{target}</target></trans-unit>\n')
        out.write("</body></file></xliff>\n")


def write_xliff_coded(path: Path, units: int) -> None:
    _write_xliff(path, units, _coded_xliff_text)


def write_xliff_plain(path: Path, units: int) -> None:
    _write_xliff(path, units, _plain_xliff_text)


def write_xliff_filter(path: Path, units: int) -> None:
    with path.open("w", encoding="utf-8") as out:
        out.write(f'<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="1.2" xmlns="{XLIFF_NS}">\n'
                  '<file original="report.docx" datatype="x-docx" source-language="en-US" target-language="de-DE">'
                  '<body>\n')
        for i in range(units):
            source, _ = _filter_text(i, "en")
            out.write(f'<trans-unit id="u{i}" xml:space="preserve"><source>{source}</source>')
            if i % 3 != 2:
                target, _ = _filter_text(i, "de")
                out.write(f'<target state="translated">{target}</target>')
            else:
                out.write('<target state="new"></target>')
            out.write("</trans-unit>\n")
        out.write("</body></file></xliff>\n")


def _coded_tmx_text(i: int, lang: str) -> str:
    w = _words(i, 3) if lang == "en" else _words(i + 3, 3)
    return (f'{w} <bpt i="1" x="1">&lt;b&gt;</bpt>{_words(i, 1)}<ept i="1">&lt;/b&gt;</ept> und '
            f'<ph x="2">{{0}}</ph> <hi type="bold">Datei</hi> <it pos="begin" x="3">&lt;i&gt;</it>jetzt '
            f'<ut>&lt;u/&gt;</ut>{i}.')


def _plain_tmx_text(i: int, lang: str) -> str:
    w = _words(i, 3) if lang == "en" else _words(i + 3, 3)
    return f"{w} {_words(i, 1)} und {{0}} Datei jetzt {i}."


def _write_tmx(path: Path, units: int, text) -> None:
    with path.open("w", encoding="utf-8") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4"><header creationtool="bench" '
                  'creationtoolversion="1" segtype="sentence" o-tmf="bench" adminlang="en" srclang="en" '
                  'datatype="plaintext"/><body>\n')
        for i in range(units):
            out.write(f'<tu tuid="u{i}"><tuv xml:lang="en"><seg>{text(i, "en")}</seg></tuv>'
                      f'<tuv xml:lang="de"><seg>{text(i, "de")}</seg></tuv></tu>\n')
        out.write("</body></tmx>\n")


def write_tmx_coded(path: Path, units: int) -> None:
    _write_tmx(path, units, _coded_tmx_text)


def write_tmx_plain(path: Path, units: int) -> None:
    _write_tmx(path, units, _plain_tmx_text)


FILES = {
    "xliff-coded": (".xlf", "xliff", write_xliff_coded),
    "xliff-filter": (".xlf", "xliff", write_xliff_filter),
    "xliff-plain": (".xlf", "xliff", write_xliff_plain),
    "tmx-coded": (".tmx", "tmx", write_tmx_coded),
    "tmx-plain": (".tmx", "tmx", write_tmx_plain),
}


# --- readers (children print "COUNT SECONDS") ----------------------------------


def read_parse_file(path: str, fmt: str) -> int:
    import varno

    return len(varno.parse.file(path).data)


def read_batch(path: str, fmt: str) -> int:
    import varno._interchange_native as native

    reader = native.Reader(path, fmt)
    count = 0
    while batch := reader.read_batch(1024):
        count += len(batch)
    return count


def read_lxml_parse(path: str, fmt: str) -> int:
    from lxml import etree

    tree = etree.parse(path)
    tag = f"{{{XLIFF_NS}}}trans-unit" if fmt == "xliff" else "tu"
    return sum(1 for _ in tree.iter(tag))


def _codes_and_text(element) -> tuple[str, list[tuple[str, dict[str, str]]]]:
    if len(element) == 0:
        text = element.text
        return (text if text is not None else ""), []
    codes = [(child.tag, dict(child.attrib)) for child in element.iterdescendants()]
    return "".join(element.itertext()), codes


def read_lxml_loop(path: str, fmt: str) -> int:
    """The tuned lxml loop: a tag-filtered iterparse, each unit's children
    walked once, each code's element and attributes taken, a record built."""
    from lxml import etree

    from varno.data.structure import Data, TargetData, TranslationStatus

    count = 0
    kept = []
    if fmt == "xliff":
        ns = "{" + XLIFF_NS + "}"
        source_tag, target_tag = ns + "source", ns + "target"
        for _, element in etree.iterparse(path, events=("end",), tag=ns + "trans-unit",
                                          resolve_entities=False, no_network=True):
            unit_id = element.get("id")
            source = target = state = None
            source_codes = target_codes = []
            for child in element:
                if child.tag == source_tag:
                    source, source_codes = _codes_and_text(child)
                elif child.tag == target_tag:
                    target, target_codes = _codes_and_text(child)
                    state = child.get("state")
            kept.append((Data(source=source or "", targets={"de": TargetData(
                text=target, status=TranslationStatus.TRANSLATED if state else TranslationStatus.NEW)}
                if target is not None else {}, extensions={"unit_id": unit_id or ""}), source_codes, target_codes))
            count += 1
            if count % 256 == 0:
                element.getparent().clear()
    else:
        for _, element in etree.iterparse(path, events=("end",), tag="tu", resolve_entities=False, no_network=True):
            unit_id = element.get("tuid")
            variants = []
            for child in element:
                if child.tag == "tuv":
                    for seg in child:
                        if seg.tag == "seg":
                            variants.append((child.get(XML_LANG), *_codes_and_text(seg)))
            source = variants[0][1] if variants else ""
            kept.append((Data(source=source, targets={lang: TargetData(text=text) for lang, text, _ in variants[1:]},
                              extensions={"unit_id": unit_id or ""}), [codes for _, _, codes in variants]))
            count += 1
            if count % 256 == 0:
                element.getparent().clear()
    return len(kept)


READERS = {
    "parse.file": read_parse_file,
    "read_batch (floor)": read_batch,
    "lxml loop (peer)": read_lxml_loop,
    "lxml parse (floor)": read_lxml_parse,
}


# --- the edit road -------------------------------------------------------------


def _edited_ids(count: int) -> list[str]:
    return [f"u{index}" for index in range(0, count, EVERY)]


def _edit_unit(unit) -> None:
    entries = [entry for entry in unit.targets.values() if entry.text is not None]
    if entries:
        for entry in entries:
            entry.text = entry.text + EDIT
    elif unit.target is not None:
        unit.target = unit.target + EDIT


def _regen_edit():
    import importlib.util

    spec = importlib.util.spec_from_file_location("bench_regen_edit", HERE / "regen_edit.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def edit_varno(source: str, output: str, fmt: str, count: int) -> int:
    # The edit road of bench/regen_edit.py: parse.file, " (neu)" on every
    # tenth translation, document.regen.xliff / .tmx.
    _regen_edit().run_varno(source, output, fmt, count)
    return count


def edit_varno_unchecked(source: str, output: str, fmt: str, count: int) -> int:
    # The same road with the native check of unchanged coded targets off:
    # every unit with codes is decided on the Python step, as before it.
    from varno.exporters.regen import unchanged_codes

    unchanged_codes.ENABLED = False
    return edit_varno(source, output, fmt, count)


def edit_lxml(source: str, output: str, fmt: str, count: int) -> int:
    # lxml parse, the same edits by id, write.
    _regen_edit().run_lxml(source, output, fmt, count)
    return count


EDITORS = {"varno": edit_varno, "varno unchecked": edit_varno_unchecked, "lxml": edit_lxml}


# --- export with one edited unit -----------------------------------------------


def export_after(source: str, output: str, fmt: str, edited: int) -> tuple[int, float]:
    """The export alone, after `edited` units were edited (0 or 1)."""
    import varno

    document = varno.parse.file(source)
    for unit_id in _edited_ids(len(document.data))[:edited]:
        _edit_unit(document.data[unit_id])
    writer = document.export.xliff if fmt == "xliff" else document.export.tmx
    start = time.perf_counter()
    writer(output)
    return len(document.data), time.perf_counter() - start


# --- threads ------------------------------------------------------------------


def threads_parse(paths: list[str], threads: int, road: str = "parse") -> int:
    from concurrent.futures import ThreadPoolExecutor

    import varno

    def one(path: str) -> int:
        if road == "stream":
            return sum(1 for _ in varno.stream.xliff(path).items)
        return len(varno.parse.file(path).data)

    if threads == 1:
        return sum(one(path) for path in paths)
    with ThreadPoolExecutor(threads) as pool:
        return sum(pool.map(one, paths))


def tmx_parallel(path: str, workers: int) -> int:
    import varno
    from varno.tmx.reader.parallel import TmxParallelOptions

    options = TmxParallelOptions(workers=workers)
    return sum(1 for _ in varno.stream.tmx_parallel(path, "en", "de", options=options).items)


def tmx_parallel_floor(path: str, workers: int) -> int:
    """The native reader alone, as `stream.tmx_parallel` drives it: batches
    of 5000 units projected on `workers` threads (0: read without projecting)."""
    import varno._interchange_native as native

    reader = native.Reader(path, "tmx", "en", "de", "full")
    if workers:
        reader.project_placeholders(True, True, None, workers=workers)
    count = 0
    while batch := reader.read_batch(5000):
        count += len(batch)
    return count


# --- children -----------------------------------------------------------------


def child_main(kind: str, *arguments: str) -> None:
    import importlib

    for module in ("varno", "varno.parse", "varno._interchange_native", "lxml.etree", "varno.data.structure"):
        importlib.import_module(module)
    sys.stderr = open(os.devnull, "w")
    if kind == "export":
        count, seconds = export_after(arguments[0], arguments[1], arguments[2], int(arguments[3]))
        print(f"{count} {seconds:.6f}")
        return
    start = time.perf_counter()
    if kind == "read":
        count = READERS[arguments[0]](arguments[1], arguments[2])
    elif kind == "edit":
        count = EDITORS[arguments[0]](arguments[1], arguments[2], arguments[3], int(arguments[4]))
    elif kind == "threads":
        count = threads_parse(json.loads(arguments[1]), int(arguments[0]), arguments[2])
    elif kind == "parallel-floor":
        count = tmx_parallel_floor(arguments[1], int(arguments[0]))
    else:
        count = tmx_parallel(arguments[1], int(arguments[0]))
    print(f"{count} {time.perf_counter() - start:.6f}")


def best(arguments: list[str], repeat: int, label: str) -> tuple[int, float, int] | None:
    found = None
    for _ in range(repeat):
        result = measure_child([sys.executable, __file__, "--child", *arguments], label)
        if result is not None and (found is None or result[1] < found[1]):
            found = result
    return found


def _best_seconds(runs: dict[int, tuple[list[str], str]], repeat: int) -> dict[int, float]:
    """The best time of each run (child arguments, label) that finished."""
    times = {}
    for key, (arguments, label) in runs.items():
        found = best(arguments, repeat, label)
        if found is not None:
            times[key] = found[1]
    return times


def _verdict(met: bool) -> str:
    return "met" if met else "NOT met"


def bench_parse(paths: dict[str, Path], repeat: int) -> None:
    results = {}
    for name in ("xliff-coded", "xliff-filter", "xliff-plain", "tmx-coded", "tmx-plain"):
        fmt = FILES[name][1]
        print(f"{name}: {paths[name].stat().st_size / 1e6:.1f} MB")
        for reader in READERS:
            found = best(["read", reader, str(paths[name]), fmt], repeat, reader)
            if found is None:
                continue
            count, seconds, rss = found
            results[name, reader] = found
            print(f"  {reader:20s} {seconds:7.3f} s  {count / seconds:10,.0f} units/s  "
                  f"peak RSS {rss / 1024:7.1f} MiB  {rss * 1024 / count:6.0f} B/unit")
        mine, peer = results.get((name, "parse.file")), results.get((name, "lxml loop (peer)"))
        if mine and peer and "plain" not in name:
            ratio = peer[1] / mine[1]
            per_unit = mine[2] * 1024 / mine[0]
            print(f"  parse.file / lxml loop {ratio:.2f}x (goal 1.5x: {_verdict(ratio >= 1.5)}); "
                  f"peak RSS {per_unit:.0f} B/unit (goal 1024: {_verdict(per_unit <= 1024)})")
    for coded, plain in (("xliff-coded", "xliff-plain"), ("tmx-coded", "tmx-plain")):
        a, b = results.get((coded, "parse.file")), results.get((plain, "parse.file"))
        if a and b:
            ratio = (a[1] / a[0]) / (b[1] / b[0])
            print(f"{coded}: a coded unit costs {ratio:.2f}x a plain one (goal at most 2x: {_verdict(ratio <= 2)})")


def bench_edit(paths: dict[str, Path], directory: Path, units: int, repeat: int) -> None:
    for name in ("xliff-coded", "xliff-filter", "xliff-plain", "tmx-coded", "tmx-plain"):
        suffix, fmt, _ = FILES[name]
        output = directory / f"out-{name}{suffix}"
        times = {}
        for editor in EDITORS:
            found = best(["edit", editor, str(paths[name]), str(output), fmt, str(units)], repeat, editor)
            text = output.read_text(encoding="utf-8")
            if text.count(EDIT) != len(_edited_ids(units)):
                raise SystemExit(f"{name}/{editor}: {text.count(EDIT)} edits written, {len(_edited_ids(units))} made")
            if found is not None:
                times[editor] = found[1]
        if len(times) == len(EDITORS):
            goal = 1.5 if "plain" in name else 1.0
            ratio = times["lxml"] / times["varno"]
            unchecked = times["lxml"] / times["varno unchecked"]
            goal_row(f"{name} edit road", times["varno"], times["lxml"])
            print(f"{name}: read → edit 10% → regen: varno {times['varno']:.3f} s, lxml parse/edit/write "
                  f"{times['lxml']:.3f} s, ratio {ratio:.2f} (goal {goal:g}: {_verdict(ratio >= goal)}); "
                  f"without the unchanged-codes check {times['varno unchecked']:.3f} s, ratio {unchecked:.2f}")


def bench_export(paths: dict[str, Path], directory: Path, repeat: int) -> None:
    for name in ("xliff-coded", "xliff-filter", "xliff-plain", "tmx-coded", "tmx-plain"):
        suffix, fmt, _ = FILES[name]
        output = directory / f"export-{name}{suffix}"
        times = _best_seconds({edited: (["export", str(paths[name]), str(output), fmt, str(edited)],
                                        f"export {edited}") for edited in (0, 1)}, repeat)
        if len(times) == 2:
            ratio = times[1] / times[0]
            print(f"{name}: export unedited {times[0]:.3f} s, one unit edited {times[1]:.3f} s, "
                  f"{ratio:.2f}x (goal at most 1.2x: {_verdict(ratio <= 1.2)})")


def bench_threads(directory: Path, units: int, repeat: int) -> None:
    files = []
    for index in range(16):
        path = directory / f"thread-{index}.xlf"
        write_xliff_coded(path, units)
        files.append(str(path))
    listed = json.dumps(files)
    for road, name in (("parse", "parse.file"), ("stream", "stream.xliff")):
        times = _best_seconds({threads: (["threads", str(threads), listed, road], f"{threads} threads")
                               for threads in (1, 8)}, repeat)
        if len(times) == 2:
            ratio = times[1] / times[8]
            print(f"16 coded XLIFF files of {units} units with {name}: 1 thread {times[1]:.2f} s, "
                  f"8 threads {times[8]:.2f} s, speed-up {ratio:.2f} (goal 2: {_verdict(ratio >= 2)})")


def bench_tmx_parallel(path: Path, repeat: int) -> None:
    times = _best_seconds({workers: (["parallel", str(workers), str(path)], f"{workers} workers")
                           for workers in (1, 4)}, repeat)
    if len(times) == 2:
        ratio = times[1] / times[4]
        print(f"stream.tmx_parallel on tmx-coded: 1 worker {times[1]:.2f} s, 4 workers {times[4]:.2f} s, "
              f"speed-up {ratio:.2f} (goal 2: {_verdict(ratio >= 2)})")
    floors = []
    for workers, label in ((0, "read alone"), (1, "read and project, 1 worker"), (4, "read and project, 4 workers")):
        found = best(["parallel-floor", str(workers), str(path)], repeat, label)
        if found is not None:
            floors.append(f"{label} {found[1]:.2f} s")
    if floors:
        print("  floors (native read_batch alone): " + ", ".join(floors))


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--units", type=int, default=100_000)
    parser.add_argument("--thread-units", type=int, default=10_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--only", default="parse,edit,export,threads")
    args = parser.parse_args()
    only = set(args.only.split(","))
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores; {args.units} units, "
          f"best of {args.repeat} fresh processes")
    with tempfile.TemporaryDirectory(prefix="varno-bench-codes-") as name:
        directory = Path(name)
        paths = {}
        for key, (suffix, _, write) in FILES.items():
            paths[key] = directory / f"{key}{suffix}"
            write(paths[key], args.units)
        if "parse" in only:
            bench_parse(paths, args.repeat)
        if "edit" in only:
            bench_edit(paths, directory, args.units, args.repeat)
        if "export" in only:
            bench_export(paths, directory, args.repeat)
        if "threads" in only:
            bench_threads(directory, args.thread_units, args.repeat)
        if "threads" in only or "tmx_parallel" in only:
            bench_tmx_parallel(paths["tmx-coded"], args.repeat)
    print(f"load average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child_main(*sys.argv[2:])
    else:
        main()
