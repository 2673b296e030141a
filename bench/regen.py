"""Speed and memory of XLIFF, TMX and PO regeneration, beside lxml and polib.

For each format a file of COUNT units (default 200,000) is generated and
regenerated with every target set, from a streaming document whose units
come in file order. In the same run the same file goes through the
comparison: lxml for XLIFF and TMX (parse the whole tree, write it back)
and polib for PO (load, save). Every timed run is a fresh child process,
which also reports its peak RSS; the streaming regenerations run at a
quarter and at the full size as well, so that a flat memory profile shows
as the same peak at both sizes.

    python bench/regen.py [COUNT]

Prints seconds, units per second, the speed ratio against the comparison
(comparison time / regeneration time; the goals are 2 for lxml and 3 for
polib) and peak RSS in MiB; each time is the best of five children.
"""

from __future__ import annotations

import json
import sys
import tempfile
import time
from pathlib import Path

from _timing import peak_rss_mib, run_json_child

COUNT = int(sys.argv[1]) if len(sys.argv) > 1 and not sys.argv[1].startswith("--") else 200_000
NS12 = "urn:oasis:names:tc:xliff:document:1.2"


def write_xliff(path: Path, count: int) -> None:
    with path.open("w", encoding="utf-8") as out:
        out.write(f'<?xml version="1.0" encoding="UTF-8"?>\n<xliff xmlns="{NS12}" version="1.2">\n')
        out.write('<file original="bench" source-language="en" target-language="de" datatype="plaintext"><body>\n')
        for index in range(count):
            out.write(
                f'<trans-unit id="u{index}">\n  <source>Source text number {index} for the bench</source>\n'
                f"  <target>Zieltext {index}</target>\n</trans-unit>\n"
            )
        out.write("</body></file>\n</xliff>\n")


def write_tmx(path: Path, count: int) -> None:
    with path.open("w", encoding="utf-8") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4">\n')
        out.write(
            '<header srclang="en" datatype="plaintext" segtype="sentence" adminlang="en" '
            'creationtool="bench" creationtoolversion="1" o-tmf="x"/>\n<body>\n'
        )
        for index in range(count):
            out.write(
                f'<tu tuid="u{index}">\n  <tuv xml:lang="en"><seg>Source text number {index}</seg></tuv>\n'
                f'  <tuv xml:lang="de"><seg>Zieltext {index}</seg></tuv>\n</tu>\n'
            )
        out.write("</body>\n</tmx>\n")


def write_po(path: Path, count: int) -> None:
    with path.open("w", encoding="utf-8") as out:
        out.write('msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n"Language: de\\n"\n\n')
        for index in range(count):
            out.write(f'#: src/file.c:{index}\nmsgid "u{index}"\nmsgstr "Zieltext {index}"\n\n')


WRITERS = {"xliff": write_xliff, "tmx": write_tmx, "po": write_po}
SUFFIXES = {"xliff": ".xlf", "tmx": ".tmx", "po": ".po"}


def streaming_document(count: int):
    from varno.data.structure import Data, StreamingStructure, TargetData

    def items():
        for index in range(count):
            yield "u" + str(index), Data(source="s", targets={"de": TargetData(text="NEU " + str(index))})

    return StreamingStructure(source_locale="en", target_locale="de", items=items())


def child(task: str, fmt: str, source: Path, output: Path, count: int) -> dict[str, float]:
    started = time.perf_counter()
    if task == "regen":
        import varno.exporters.regen as regen

        function = {"xliff": regen.regen_xliff, "tmx": regen.regen_tmx, "po": regen.regen_po}[fmt]
        function(streaming_document(count), source, output)
    elif fmt == "po":
        import polib

        polib.pofile(str(source)).save(str(output))
    else:
        from lxml import etree

        etree.parse(str(source)).write(str(output), encoding="UTF-8", xml_declaration=True)
    seconds = time.perf_counter() - started
    return {"seconds": seconds, "rss_mib": peak_rss_mib()}


REPEAT = 5


def run_child(task: str, fmt: str, source: Path, output: Path, count: int) -> dict[str, float]:
    """The fastest of REPEAT fresh children (with the largest peak RSS seen)."""
    runs = [run_json_child(__file__, task, fmt, str(source), str(output), str(count)) for _ in range(REPEAT)]
    best = min(runs, key=lambda run: run["seconds"])
    return {"seconds": best["seconds"], "rss_mib": max(run["rss_mib"] for run in runs)}


def check_output(fmt: str, output: Path, count: int) -> None:
    text = output.read_text(encoding="utf-8")
    missing = sum(1 for index in (0, count // 2, count - 1) if "NEU " + str(index) not in text)
    if missing:
        raise SystemExit(f"{fmt}: regenerated output lacks targets")


def main() -> None:
    with tempfile.TemporaryDirectory(prefix="varno-bench-regen-") as directory:
        root = Path(directory)
        print(f"{COUNT} units per file")
        for fmt, writer in WRITERS.items():
            sizes = {}
            for count in (COUNT // 4, COUNT):
                source = root / (f"{fmt}-{count}" + SUFFIXES[fmt])
                writer(source, count)
                output = root / ("out" + SUFFIXES[fmt])
                regen = run_child("regen", fmt, source, output, count)
                check_output(fmt, output, count)
                sizes[count] = regen
            source = root / (f"{fmt}-{COUNT}" + SUFFIXES[fmt])
            other = run_child("compare", fmt, source, root / ("cmp" + SUFFIXES[fmt]), COUNT)
            regen = sizes[COUNT]
            comparison = "polib" if fmt == "po" else "lxml"
            goal = 3 if fmt == "po" else 2
            ratio = other["seconds"] / regen["seconds"]
            print(
                f"{fmt:5s} regen {regen['seconds']:7.2f} s {COUNT / regen['seconds']:10.0f} units/s  "
                f"rss {sizes[COUNT // 4]['rss_mib']:6.1f} MiB at {COUNT // 4}, {regen['rss_mib']:6.1f} MiB at {COUNT} | "
                f"{comparison} {other['seconds']:7.2f} s rss {other['rss_mib']:6.1f} MiB | "
                f"speed ratio {ratio:5.2f} (goal {goal})"
            )
    # JSON i18n, CSV and XLSX beside json, csv and openpyxl.
    sys.path.insert(0, str(Path(__file__).parent))
    import regen_markup

    regen_markup.main(COUNT)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        task, fmt, source, output, count = sys.argv[2:7]
        print(json.dumps(child(task, fmt, Path(source), Path(output), int(count))))
    else:
        main()
