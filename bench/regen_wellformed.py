"""The whole-file steps of XLIFF/TMX regeneration on their own: judging the
input's well-formedness, and deciding an XLIFF file's version.

Well-formedness: the file of `bench/front_door.py` (XLIFF and TMX, --units
units) fed in the pieces the native splice reads (4 KiB, then 1 MiB) to
lxml's parser with a target that keeps nothing, as the regeneration judged
it before; beside the native splicer taking the same pieces with its own
check, and without it (what the check adds to the splice's feed).

Version: the ten largest XLIFF files of the real-file sample and the
benchmark file, each decided by lxml's iterparse up to the root (as before)
and by the native check of the root's start tag.

    .venv/bin/python bench/regen_wellformed.py [--units N] [--repeat R]

Prints milliseconds (best of --repeat) and the ratio lxml / native.
"""

from __future__ import annotations

import argparse
import importlib.util
import io
import os
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
HEAD = 4096
PIECE = 1 << 20


def _module(name: str):
    spec = importlib.util.spec_from_file_location("bench_" + name, HERE / (name + ".py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def _pieces(data: bytes) -> list[bytes]:
    pieces = [data[:HEAD]]
    pieces.extend(data[at : at + PIECE] for at in range(HEAD, len(data), PIECE))
    return pieces


def judge_lxml(pieces: list[bytes]) -> None:
    from varno.exporters.regen.xml_splice import new_validator

    parser = new_validator()
    for piece in pieces:
        parser.feed(piece)
    parser.close()


def feed_native(pieces: list[bytes], fmt: str, check: bool) -> None:
    import varno._interchange_native as native

    splicer = native.XmlSplicer(fmt, 250_000, 1 << 26)
    if not check:
        splicer.stop_check()
    for piece in pieces:
        splicer.feed(piece)
        if check and not splicer.well_formed:
            raise SystemExit("the native check does not hold for the benchmark file")
        splicer.scan(False)
        splicer.emit([])
    if check and not splicer.finish_check():
        raise SystemExit("the native check does not hold at the end of the benchmark file")


def version_lxml(data: bytes) -> object:
    from lxml import etree

    for _event, root in etree.iterparse(io.BytesIO(data), events=("start",), no_network=True,
                                        resolve_entities=False, load_dtd=False, huge_tree=False):
        return root.get("version")
    return None


def version_native(data: bytes) -> object:
    from varno.exporters.regen.well_formedness import root_version

    read, version = root_version(io.BytesIO(data))
    if not read:
        raise SystemExit("the native check did not read the root")
    return version


def best(repeat: int, run) -> float:
    times = []
    for _ in range(repeat):
        started = time.perf_counter()
        run()
        times.append(time.perf_counter() - started)
    return min(times) * 1000


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--units", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    front_door = _module("front_door")
    print(f"load average {os.getloadavg()[0]:.1f}")
    with tempfile.TemporaryDirectory(prefix="varno-bench-wellformed-") as name:
        for fmt, splice_format in (("xliff", "xliff12"), ("tmx", "tmx")):
            source = Path(name) / f"bench{front_door.SUFFIX[fmt]}"
            front_door.WRITERS[fmt](source, args.units)
            data = source.read_bytes()
            pieces = _pieces(data)
            lxml_ms = best(args.repeat, lambda: judge_lxml(pieces))
            checked = best(args.repeat, lambda: feed_native(pieces, splice_format, True))
            unchecked = best(args.repeat, lambda: feed_native(pieces, splice_format, False))
            size = len(data) / (1 << 20)
            print(f"{fmt:5s} well-formedness of {size:.1f} MiB ({args.units} units): lxml parser {lxml_ms:7.1f} ms | "
                  f"native check {checked - unchecked:6.1f} ms (splice feed and scan with it {checked:6.1f}, "
                  f"without {unchecked:6.1f}) | ratio {lxml_ms / max(checked - unchecked, 1e-6):5.1f}")
        real = _module("regen_real_files")
        files = [path.read_bytes() for path in real.chosen_files()] if real.SAMPLE.is_dir() else []
        files.append((Path(name) / "bench.xlf").read_bytes())
        rounds = 200
        lxml_us = best(args.repeat, lambda: [version_lxml(data) for data in files for _ in range(rounds)])
        native_us = best(args.repeat, lambda: [version_native(data) for data in files for _ in range(rounds)])
        per = 1000 / (rounds * len(files))
        print(f"xliff version of {len(files)} files: lxml iterparse {lxml_us * per:6.1f} µs a file | native "
              f"{native_us * per:6.1f} µs a file | ratio {lxml_us / native_us:5.1f}")


if __name__ == "__main__":
    main()
