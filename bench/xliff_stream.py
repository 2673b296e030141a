"""A streamed XLIFF read against the whole read, through the public doors.

Writes three XLIFF 1.2 files of UNITS units: a plain one (source and
target only), a rich one (notes, inline codes on some units) and one split
into two `file` elements of different target languages, then times on each, best of --repeat, in this
process:

- `varno.parse.file` (the whole document);
- `varno.stream.file` opened and closed at once (what a stream costs
  before its first unit);
- `varno.stream.file` with every unit taken.

The ratio of the taken stream to the whole read is the goal (at most
1.2); the opened-only line shows how much of it the stream spends before
its first unit, learning the target languages of every `file`.

With --memory, each file is also read in a fresh process on both roads
(every streamed unit dropped as it comes), printing the peak resident
memory over the process's own after importing varno: a stream's stays
bounded whatever the file's size, the whole read's grows with it.

    .venv/bin/python bench/xliff_stream.py [--units N] [--repeat R] [--memory]
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile
import time
from collections.abc import Callable
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from interchange import XLIFF_NS, write_rich_xliff, write_xliff  # noqa: E402

import varno  # noqa: E402


def write_two_languages(path: Path, units: int) -> None:
    """Half the units in a `file` of target German, half in one of French."""
    half = units // 2
    with path.open("w", encoding="utf-8") as out:
        out.write(f'<?xml version="1.0" encoding="UTF-8"?><xliff version="1.2" xmlns="{XLIFF_NS}">\n')
        for number, language in enumerate(("de", "fr")):
            out.write(
                f'<file original="part{number}" datatype="plaintext" source-language="en"'
                f' target-language="{language}"><body>\n'
            )
            for i in range(number * half, (number + 1) * half):
                codes = i % 20 == 7
                source = f"Open <g id=\"1\">file</g> {i}" if codes else f"Source text number {i}"
                target = f"Ouvrir <g id=\"1\">{language}</g> {i}" if codes else f"Text {language} {i}"
                out.write(f'<trans-unit id="u{i}"><source>{source}</source><target>{target}</target></trans-unit>\n')
            out.write("</body></file>\n")
        out.write("</xliff>\n")


def best(run: Callable[[], object], repeat: int) -> float:
    fastest = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        fastest = min(fastest, time.perf_counter() - start)
    return fastest


def opened(path: str) -> None:
    varno.stream.file(path).items.close()


def taken(path: str) -> int:
    return sum(1 for _ in varno.stream.file(path).items)


# Run in a fresh process: the peak resident memory (KiB) of one road over
# that of the process once varno is imported and its native module loaded.
_PEAK = """
import resource, sys
import varno, varno._interchange_native

def peak():
    # The peak of this program's own memory: VmHWM starts afresh at exec,
    # where ru_maxrss carries on the parent's peak.
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss

before = peak()
if sys.argv[2] == "stream":
    for _ in varno.stream.file(sys.argv[1]).items:
        pass
else:
    document = varno.parse.file(sys.argv[1])
print(peak() - before)
"""


def peak_over_import(path: str, road: str) -> float:
    """The MiB a road's read adds to the peak memory of a fresh process."""
    done = subprocess.run(
        [sys.executable, "-c", _PEAK, path, road], check=True, capture_output=True, text=True, env=os.environ
    )
    return int(done.stdout.strip()) / 1024


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--units", type=int, default=200_000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--memory", action="store_true", help="also the peak memory of each road, in fresh processes")
    args = parser.parse_args()
    print(f"varno from {os.path.dirname(varno.__file__)}; load {os.getloadavg()[0]:.1f}")
    with tempfile.TemporaryDirectory() as folder:
        files = {name: Path(folder, f"{name.replace(' ', '-')}.xlf") for name in ("plain", "rich", "two languages")}
        write_xliff(files["plain"], args.units)
        write_rich_xliff(files["rich"], args.units)
        write_two_languages(files["two languages"], args.units)
        for label, file in files.items():
            path = str(file)
            whole = best(lambda: len(varno.parse.file(path).data), args.repeat)
            open_only = best(lambda: opened(path), args.repeat)
            stream = best(lambda: taken(path), args.repeat)
            print(
                f"{label:14} {args.units} units: parse.file {whole:.3f} s; stream.file opened {open_only:.3f} s,"
                f" every unit taken {stream:.3f} s = {stream / whole:.2f}x the whole read"
                f" ({(stream - open_only) / whole:.2f}x after opening)"
            )
            if args.memory:
                print(
                    f"{'':14} peak memory over the import: parse.file +{peak_over_import(path, 'whole'):.0f} MiB,"
                    f" stream.file every unit taken +{peak_over_import(path, 'stream'):.0f} MiB"
                    f" (file {file.stat().st_size / 1048576:.0f} MiB)"
                )


if __name__ == "__main__":
    main()
