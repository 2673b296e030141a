"""Every export of a document read from PO, XLIFF and TMX: time and memory over the read.

For each input (a msgcat-wrapped PO catalog shaped like a real one, and the
realistic XLIFF and TMX files of `interchange_export.py`: placeholders in
most units, inline codes, notes, props) a fresh child reads the file with
`varno.parse.file` (outside the clock), warms the writer on a small document
of the same format, then times one `document.export.<format>` of the whole
document. Memory is the peak resident set during the export less the
resident set once the read was done (the kernel's peak is reset before the
export), so it is what the export holds on top of the document.

    python bench/cross_export.py [--units 200000] [--inputs po,xliff,tmx]
        [--formats po,xliff,tmx,json_i18n,csv,xlsx,varno] [--repeat 1]
"""

from __future__ import annotations

import argparse
import json
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from _goal_rows import goal_row

INPUTS = ("po", "xliff", "tmx")
FORMATS = ("po", "xliff", "tmx", "json_i18n", "csv", "xlsx", "varno")
SUFFIX = {"po": "po", "xliff": "xlf", "tmx": "tmx", "json_i18n": "json", "csv": "csv", "xlsx": "xlsx",
          "varno": "varno"}


def write_input(kind: str, path: Path, units: int) -> None:
    if kind == "po":
        from po import write_realistic_po

        write_realistic_po(path, units)
        return
    from interchange_export import realistic_records, realistic_tmx_file, realistic_xliff_file

    records = realistic_records(units)
    (realistic_xliff_file if kind == "xliff" else realistic_tmx_file)(path, records)


def _status_kib(field: str) -> int:
    for line in Path("/proc/self/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise RuntimeError(field)


def child(source: str, output_format: str, folder: str) -> None:
    import logging

    import varno

    logging.disable(logging.WARNING)
    document = varno.parse.file(source)
    small = varno.parse.file(source.replace(".", ".small.", 1))
    # The writer's modules load on the first export: outside the clock.
    getattr(small.export, output_format)(f"{folder}/warm.{SUFFIX[output_format]}")
    Path("/proc/self/clear_refs").write_text("5")  # the peak resident set starts again here
    before = _status_kib("VmRSS")
    started = time.perf_counter()
    getattr(document.export, output_format)(f"{folder}/out.{SUFFIX[output_format]}")
    seconds = time.perf_counter() - started
    over = (_status_kib("VmHWM") - before) / 1024
    print(json.dumps({"seconds": seconds, "mib": over, "units": len(document.data)}))


def measure(source: Path, output_format: str, repeat: int) -> tuple[float, float, int]:
    best, memory, units = float("inf"), 0.0, 0
    for _ in range(repeat):
        with tempfile.TemporaryDirectory() as folder:
            result = subprocess.run([sys.executable, __file__, "--child", str(source), output_format, folder],
                                    capture_output=True, text=True)
        if result.returncode != 0:
            raise RuntimeError(f"{source.name} -> {output_format}: {result.stderr.strip().splitlines()[-1:]}")
        figures = json.loads(result.stdout.strip().splitlines()[-1])
        if figures["seconds"] < best:
            best, memory, units = figures["seconds"], figures["mib"], figures["units"]
    return best, memory, units


def main() -> None:
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(*sys.argv[2:5])
        return
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--units", type=int, default=200000)
    parser.add_argument("--inputs", default=",".join(INPUTS))
    parser.add_argument("--formats", default=",".join(FORMATS))
    parser.add_argument("--repeat", type=int, default=1)
    options = parser.parse_args()
    print(f"{options.units} units; export time (best of {options.repeat}, the read outside the clock) and "
          "peak resident set over the read's")
    print(f"{'read from':10} {'export':10} {'units':>7} {'s':>8} {'MiB over read':>14}")
    seconds: dict[tuple[str, str], float] = {}
    with tempfile.TemporaryDirectory() as folder:
        for kind in options.inputs.split(","):
            source = Path(folder) / f"input.{SUFFIX[kind]}"
            write_input(kind, source, options.units)
            write_input(kind, Path(folder) / f"input.small.{SUFFIX[kind]}", 200)
            for output_format in options.formats.split(","):
                best, memory, units = measure(source, output_format, options.repeat)
                seconds[kind, output_format] = best
                print(f"{kind:10} {output_format:10} {units:7} {best:8.3f} {memory:14.1f}", flush=True)
    # A document read from another format exported as XLIFF or TMX, against
    # the same export of the document read from that format itself.
    for (kind, output_format), best in seconds.items():
        own = seconds.get((output_format, output_format))
        if kind != output_format and own is not None:
            goal_row(f"{kind}-read export.{output_format} / {output_format}-read", best, own)

if __name__ == "__main__":
    main()
