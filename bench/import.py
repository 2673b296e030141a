"""What the import front end costs over the reader road it calls.

Writes the 200,000-unit PO, XLIFF and TMX files of bench/po.py and
bench/interchange.py and reads each with ``varno.importers.import_file``
(progress bar off-screen), with the bare road it takes (the native PO
reader's batches, or the XLIFF/TMX extractor, projected and collected into a
dict), with polib (PO) or the lxml iterparse loop (XLIFF/TMX), and, when a
Python that has it is given, with translate-toolkit. Every run is a child
process of its own, so the peak RSS printed is that run's alone. Goal: the
front end at most 10% over its bare road.

    .venv/bin/python bench/import.py [--units N] [--ttk-python PATH]
"""

from __future__ import annotations

import argparse
import importlib.util
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent


def _sibling(name: str):
    spec = importlib.util.spec_from_file_location(f"bench_{name}", HERE / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def run_import_file(path: str, fmt: str) -> int:
    import varno.importers as importers

    return len(importers.import_file(path).data)


def run_bare_road(path: str, fmt: str) -> int:
    from varno.parsers.projection import project_items
    from varno.types.content import TagSyntax, UnsupportedTagPolicy

    options = dict(include_tags=False, tag_syntax=TagSyntax.NATIVE, unsupported_tags=UnsupportedTagPolicy.ERROR)
    collected: dict = {}
    if fmt == "po":
        import varno._interchange_native as native

        reader = native.PoReader(path)
        while batch := reader.read_batch(2048):
            collected.update(project_items(batch, native_syntax=TagSyntax.HTML, **options))
        reader.close()
    elif fmt == "xliff":
        from varno.xliff.reader.extraction import XliffExtractor

        collected.update(XliffExtractor(path).extract(**options))
    else:
        from varno.tmx.reader.extraction import TmxExtractor

        collected.update(TmxExtractor(path).extract(**options))
    return len(collected)


def run_peer(path: str, fmt: str) -> int:
    if fmt == "po":
        import polib

        return len(polib.pofile(path))
    return _sibling("interchange").run_lxml(path, fmt)


def run_translate_toolkit(path: str, fmt: str) -> int:
    if fmt == "po":
        from translate.storage import pypo

        with open(path, "rb") as stream:
            return len(pypo.pofile(stream).units)
    return _sibling("interchange").run_translate_toolkit(path, fmt)


RUNNERS = {
    "import_file": run_import_file,
    "bare reader road": run_bare_road,
    "polib / lxml loop": run_peer,
    "translate-toolkit": run_translate_toolkit,
}

PREPARE = {
    "import_file": ("varno.importers", "varno._interchange_native", "tqdm"),
    "bare reader road": ("varno.xliff.reader.extraction", "varno.tmx.reader.extraction", "varno._interchange_native"),
    "polib / lxml loop": ("polib", "lxml.etree"),
    "translate-toolkit": ("translate.storage.pypo", "translate.storage.xliff", "translate.storage.tmx"),
}


def child_main(name: str, path: str, fmt: str) -> None:
    for module in PREPARE[name]:
        try:
            importlib.import_module(module)
        except ImportError:
            pass
    # The bar goes to a null device: drawing it is not what is measured.
    sys.stderr = open(os.devnull, "w")
    start = time.perf_counter()
    count = RUNNERS[name](path, fmt)
    print(f"{count} {time.perf_counter() - start:.6f}")


def measure(python: str, name: str, path: Path, fmt: str) -> tuple[int, float, int] | None:
    process = subprocess.Popen(
        [python, __file__, "--child", name, str(path), fmt], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True
    )
    _, status, usage = os.wait4(process.pid, 0)
    output = process.stdout.read() if process.stdout else ""
    if os.waitstatus_to_exitcode(status) != 0 or not output.strip():
        errors = process.stderr.read() if process.stderr else ""
        print(f"  {name:20s} failed: {errors.strip().splitlines()[-1] if errors.strip() else status}")
        return None
    count, seconds = output.split()
    return int(count), float(seconds), usage.ru_maxrss


def main() -> None:
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child_main(*sys.argv[2:5])
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--units", type=int, default=200_000)
    parser.add_argument("--runs", type=int, default=3, help="best of this many runs per reader")
    parser.add_argument("--ttk-python", default=None)
    args = parser.parse_args()
    po_bench = _sibling("po")
    interchange_bench = _sibling("interchange")
    with tempfile.TemporaryDirectory(prefix="varno-bench-import-") as directory:
        files = {
            "po": Path(directory) / "bench.po",
            "xliff": Path(directory) / "bench.xlf",
            "tmx": Path(directory) / "bench.tmx",
        }
        po_bench.write_po(files["po"], args.units)
        interchange_bench.write_xliff(files["xliff"], args.units)
        interchange_bench.write_tmx(files["tmx"], args.units)
        for fmt, path in files.items():
            print(f"{fmt}: {args.units} units, {path.stat().st_size / 1e6:.1f} MB")
            results: dict[str, float] = {}
            for name in RUNNERS:
                python = args.ttk_python if name == "translate-toolkit" else sys.executable
                if python is None:
                    continue
                best: tuple[int, float, int] | None = None
                for _ in range(args.runs):
                    result = measure(python, name, path, fmt)
                    if result is not None and (best is None or result[1] < best[1]):
                        best = result
                if best is None:
                    continue
                count, seconds, rss = best
                results[name] = seconds
                print(f"  {name:20s} {count:8d} units {seconds:7.3f} s {count / seconds:10.0f} units/s  peak {rss / 1024:7.1f} MiB")
            if "import_file" in results and "bare reader road" in results:
                overhead = results["import_file"] / results["bare reader road"] - 1
                print(f"  front-end overhead over its road: {overhead * 100:+.1f}% (goal at most +10%)")
            for peer in ("polib / lxml loop", "translate-toolkit"):
                if "import_file" in results and peer in results:
                    print(f"  import_file vs {peer}: {results[peer] / results['import_file']:.2f}x")


if __name__ == "__main__":
    main()
