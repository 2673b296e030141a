"""Speed and memory of JSON i18n, CSV and XLSX regeneration, beside the
plain tools reading and writing the same file.

For each format a file of COUNT units (default 200,000) is generated and
regenerated with every target changed, from a streaming document whose
units, made before the clock starts, come in file order. The comparison reads and writes the same file
with the format's plain tool: `json.load` + `json.dump` (4-space indent,
as the file is written), `csv.reader` + `csv.writer`, and openpyxl in
read-only mode into a write-only workbook. Every timed run is a fresh child
process, which also reports its peak RSS; the regeneration runs at a
quarter and at the full size as well, to show how memory grows.

    python bench/regen_markup.py [COUNT]

Imports are made before the clock starts, on both sides. Prints seconds,
the time ratio (regeneration time / comparison time; the
goal is at most 1.5) and peak RSS in MiB. `bench/regen.py` runs it after
the XML and PO formats.
"""

from __future__ import annotations

import csv
import json
import sys
import tempfile
import time
from pathlib import Path

from _timing import peak_rss_mib, run_json_child

SECTION = 100


def write_json(path: Path, count: int) -> None:
    tree = {
        f"section{section}": {f"key{key}": f"Source text {section}-{key} for the bench" for key in range(SECTION)}
        for section in range(count // SECTION)
    }
    path.write_text(json.dumps(tree, indent=4, ensure_ascii=False) + "\n", encoding="utf-8")


def write_csv(path: Path, count: int) -> None:
    with path.open("w", encoding="utf-8", newline="") as stream:
        writer = csv.writer(stream, lineterminator="\n")
        writer.writerow(["id", "en", "de"])
        for index in range(count):
            writer.writerow([f"u{index}", f"Source text number {index}, for the bench", f"Zieltext {index}"])


def write_xlsx(path: Path, count: int) -> None:
    import openpyxl

    workbook = openpyxl.Workbook(write_only=True)
    sheet = workbook.create_sheet("Strings")
    sheet.append(["id", "en", "de"])
    for index in range(count):
        sheet.append([f"u{index}", f"Source text number {index} for the bench", f"Zieltext {index}"])
    workbook.save(path)


WRITERS = {"json": write_json, "csv": write_csv, "xlsx": write_xlsx}
SUFFIXES = {"json": ".json", "csv": ".csv", "xlsx": ".xlsx"}
PEERS = {"json": "json load+dump", "csv": "csv read+write", "xlsx": "openpyxl r/o+w/o"}


def unit_ids(fmt: str, count: int):
    if fmt == "json":
        for section in range(count // SECTION):
            for key in range(SECTION):
                yield f"section{section}.key{key}"
    else:
        for index in range(count):
            yield f"u{index}"


def streaming_document(fmt: str, count: int):
    """A streaming document over units made beforehand: the user's document
    exists before regeneration starts, so making it is not timed."""
    from varno.data.structure import Data, StreamingStructure

    units = [(unit_id, Data(source="s", target="NEU " + str(number))) for number, unit_id in enumerate(unit_ids(fmt, count))]
    return StreamingStructure(source_locale="en", target_locale="de", items=iter(units))


def compare(fmt: str, source: Path, output: Path) -> None:
    if fmt == "json":
        with source.open(encoding="utf-8") as stream:
            tree = json.load(stream)
        with output.open("w", encoding="utf-8") as stream:
            json.dump(tree, stream, indent=4, ensure_ascii=False)
            stream.write("\n")
    elif fmt == "csv":
        with source.open(encoding="utf-8", newline="") as stream, output.open("w", encoding="utf-8", newline="") as out:
            writer = csv.writer(out, lineterminator="\n")
            for row in csv.reader(stream):
                writer.writerow(row)
    else:
        import openpyxl

        reader = openpyxl.load_workbook(source, read_only=True)
        workbook = openpyxl.Workbook(write_only=True)
        sheet = workbook.create_sheet("Strings")
        for row in reader.active.iter_rows(values_only=True):
            sheet.append(list(row))
        workbook.save(output)
        reader.close()


def child(task: str, fmt: str, source: Path, output: Path, count: int) -> dict[str, float]:
    # Imports are not timed, for neither side.
    import openpyxl  # noqa: F401
    import varno.exporters.regen as regen

    function = {"json": regen.regen_json_i18n, "csv": regen.regen_csv, "xlsx": regen.regen_xlsx}[fmt]
    document = streaming_document(fmt, count)
    started = time.perf_counter()
    if task == "regen":
        function(document, source, output)
    else:
        compare(fmt, source, output)
    seconds = time.perf_counter() - started
    return {"seconds": seconds, "rss_mib": peak_rss_mib()}


def run_child(task: str, fmt: str, source: Path, output: Path, count: int) -> dict[str, float]:
    return run_json_child(__file__, task, fmt, str(source), str(output), str(count))


def check_output(fmt: str, output: Path, count: int) -> None:
    if fmt == "xlsx":
        import zipfile

        with zipfile.ZipFile(output) as archive:
            text = archive.read("xl/worksheets/sheet1.xml").decode("utf-8")
    else:
        text = output.read_text(encoding="utf-8")
    if any("NEU " + str(index) not in text for index in (0, count // 2, count - 1)):
        raise SystemExit(f"{fmt}: regenerated output lacks targets")


def best(task: str, fmt: str, source: Path, output: Path, count: int, runs: int) -> dict[str, float]:
    results = [run_child(task, fmt, source, output, count) for _ in range(runs)]
    return min(results, key=lambda result: result["seconds"])


def main(count: int, runs: int = 3) -> None:
    with tempfile.TemporaryDirectory(prefix="varno-bench-regen-markup-") as directory:
        root = Path(directory)
        print(f"{count} units per file, best of {runs}")
        for fmt, writer in WRITERS.items():
            sizes = {}
            for size in (count // 4, count):
                source = root / (f"{fmt}-{size}" + SUFFIXES[fmt])
                writer(source, size)
                output = root / ("out" + SUFFIXES[fmt])
                sizes[size] = best("regen", fmt, source, output, size, runs if size == count else 1)
                check_output(fmt, output, size)
            source = root / (f"{fmt}-{count}" + SUFFIXES[fmt])
            other = best("compare", fmt, source, root / ("cmp" + SUFFIXES[fmt]), count, runs)
            regen = sizes[count]
            print(
                f"{fmt:5s} regen {regen['seconds']:7.2f} s rss {sizes[count // 4]['rss_mib']:6.1f} MiB at {count // 4}, "
                f"{regen['rss_mib']:6.1f} MiB at {count} | {PEERS[fmt]} {other['seconds']:7.2f} s "
                f"rss {other['rss_mib']:6.1f} MiB | time ratio {regen['seconds'] / other['seconds']:5.2f} (goal <= 1.5)"
            )


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        task, fmt, source, output, count = sys.argv[2:7]
        print(json.dumps(child(task, fmt, Path(source), Path(output), int(count))))
    else:
        main(int(sys.argv[1]) if len(sys.argv) > 1 else 200_000)
