"""Many small PO catalogs read and written: `varno.parse.file` then
`document.export.po`, against polib's `pofile` then `save` with the same
durable write (the file synced, renamed over the target, the directory
synced), every run in a fresh child process, the peer in the same run.

Real PO files are not committed: give a directory that holds some, for
example the catalogs a Django wheel ships:

    .venv/bin/pip download --no-deps -d build/wheels django
    (cd build/wheels && unzip -q -o django-*.whl 'django/*.po')
    .venv/bin/python bench/po_catalogs.py build/wheels/django [--files 200] [--repeat 5]

or a generated set (bench/po_catalog_set.py, 30 entries a catalog).

Each child imports its modules, then reads and writes every catalog (the
first read and write of the process included) and prints the time; the
best of --repeat children of each kind, run interleaved, is printed. The
floors are timed the same way: the durable write of one byte per catalog
(the package's commit sequence and the peer's), the package's read alone,
its write alone (catalogs read before the clock starts) and the native
entry writer alone; and, once a process, the interpreter's start alone and
with `import varno` or `import polib`, which the times above leave out.
Goal: read and write at least 2 times polib with the same fsync and rename.
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def catalogs(root: Path, count: int) -> tuple[list[Path], dict[str, int]]:
    """The first `count` catalogs under `root` that export.po writes, and
    the refusals of those it refuses (left out of both sides, counted)."""
    import logging

    import varno

    logging.getLogger("varno").setLevel(logging.ERROR)
    kept: list[Path] = []
    refused: dict[str, int] = {}
    with tempfile.TemporaryDirectory() as directory:
        for path in sorted(root.rglob("*.po")):
            if len(kept) >= count:
                break
            try:
                varno.parse.file(str(path)).export.po(str(Path(directory) / "probe.po"))
            except ValueError as error:
                reason = str(error).split(":")[0]
                refused[reason] = refused.get(reason, 0) + 1
                continue
            kept.append(path)
    return kept, refused


def durable_replace(temporary: Path, target: Path) -> None:
    """The peer's durable commit: the file synced, renamed, the directory synced."""
    descriptor = os.open(temporary, os.O_RDONLY)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)
    os.replace(temporary, target)
    directory = os.open(target.parent, os.O_RDONLY)
    try:
        os.fsync(directory)
    finally:
        os.close(directory)


def run_varno(paths: list[Path], out: Path) -> float:
    import logging

    import varno

    logging.getLogger("varno").setLevel(logging.ERROR)
    start = time.perf_counter()
    for index, path in enumerate(paths):
        varno.parse.file(str(path)).export.po(str(out / f"{index}.po"))
    return time.perf_counter() - start


def run_polib_durable(paths: list[Path], out: Path) -> float:
    import polib

    start = time.perf_counter()
    for index, path in enumerate(paths):
        target = out / f"{index}.po"
        temporary = target.with_name(target.name + ".tmp")
        polib.pofile(str(path)).save(str(temporary))
        durable_replace(temporary, target)
    return time.perf_counter() - start


def run_polib(paths: list[Path], out: Path) -> float:
    import polib

    start = time.perf_counter()
    for index, path in enumerate(paths):
        polib.pofile(str(path)).save(str(out / f"{index}.po"))
    return time.perf_counter() - start


def run_one_byte(paths: list[Path], out: Path) -> float:
    from varno.io.atomic import write_atomically

    start = time.perf_counter()
    for index in range(len(paths)):
        write_atomically(out / f"{index}.po", [b"x"])
    return time.perf_counter() - start


def run_peer_one_byte(paths: list[Path], out: Path) -> float:
    start = time.perf_counter()
    for index in range(len(paths)):
        target = out / f"{index}.po"
        temporary = target.with_name(target.name + ".tmp")
        with open(temporary, "wb") as stream:
            stream.write(b"x")
        durable_replace(temporary, target)
    return time.perf_counter() - start


def run_varno_read(paths: list[Path], out: Path) -> float:
    import varno

    start = time.perf_counter()
    for path in paths:
        varno.parse.file(str(path))
    return time.perf_counter() - start


def run_varno_write(paths: list[Path], out: Path) -> float:
    import logging

    import varno

    logging.getLogger("varno").setLevel(logging.ERROR)
    documents = [varno.parse.file(str(path)) for path in paths]
    start = time.perf_counter()
    for index, document in enumerate(documents):
        document.export.po(str(out / f"{index}.po"))
    return time.perf_counter() - start


def run_native_entries(paths: list[Path], out: Path) -> float:
    """The native entry writer over each catalog's units, plural forms
    handed back and skipped: no header, no plural entries, no file."""
    import varno
    import varno._interchange_native as native

    documents = [varno.parse.file(str(path)) for path in paths]
    start = time.perf_counter()
    for document in documents:
        items = list(document.data.items())
        keys = {""}
        at = 0
        locale = document.target_locale
        while at < len(items):
            written = native.write_po_entries(items, at, locale, None if locale is None else locale.lower(), 1, keys)
            at = written[1] + (1 if written[1] < len(items) else 0)
    return time.perf_counter() - start


RUNS = {
    "parse.file + export.po": run_varno,
    "polib pofile + save + fsync + rename": run_polib_durable,
    "polib pofile + save": run_polib,
    "floor: write_atomically of 1 byte": run_one_byte,
    "floor: peer's durable write of 1 byte": run_peer_one_byte,
    "floor: parse.file alone": run_varno_read,
    "floor: export.po alone (read before)": run_varno_write,
    "floor: native entry writer alone": run_native_entries,
}


def child(name: str, listing: str) -> None:
    import polib  # noqa: F401  (both sides' modules imported before the clock)

    import varno  # noqa: F401

    paths = [Path(line) for line in Path(listing).read_text(encoding="utf-8").splitlines()]
    with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_OUT")) as directory:
        out = Path(directory)
        for index in range(len(paths)):
            (out / f"{index}.po").write_bytes(b"old")
        seconds = RUNS[name](paths, out)
    print(len(paths), seconds)


def startup(statement: str) -> float:
    """The wall time of a fresh interpreter that runs `statement`."""
    start = time.perf_counter()
    subprocess.run([sys.executable, "-c", statement], check=True)
    return time.perf_counter() - start


STARTUPS = {
    "floor: interpreter start": "pass",
    "floor: interpreter start + import varno": "import varno",
    "floor: interpreter start + import polib": "import polib",
}


def measure(name: str, listing: Path) -> float:
    result = subprocess.run(
        [sys.executable, __file__, "--child", name, str(listing)], capture_output=True, text=True, check=True
    )
    return float(result.stdout.split()[-1])


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("root", type=Path, nargs="?")
    parser.add_argument("--files", type=int, default=200)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--child", nargs=2, metavar=("NAME", "LISTING"))
    args = parser.parse_args()
    if args.child:
        child(args.child[0], args.child[1])
        return
    paths, refused = catalogs(args.root, args.files)
    count = len(paths)
    best = {name: float("inf") for name in RUNS}
    started = {name: float("inf") for name in STARTUPS}
    with tempfile.TemporaryDirectory() as directory:
        listing = Path(directory) / "catalogs.txt"
        listing.write_text("".join(f"{path.resolve()}\n" for path in paths), encoding="utf-8")
        for _ in range(args.repeat):
            for name in RUNS:
                best[name] = min(best[name], measure(name, listing))
            for name, statement in STARTUPS.items():
                started[name] = min(started[name], startup(statement))
    print(f"{count} catalogs ({sum(1 for _ in paths)} kept; refused by export.po: {refused or 'none'}), "
          f"best of {args.repeat} fresh processes each")
    for name, seconds in best.items():
        print(f"  {name:40s} {seconds:7.3f} s  {seconds / count * 1000:7.3f} ms per catalog")
    for name, seconds in started.items():
        print(f"  {name:40s} {seconds * 1000:7.1f} ms (once per process, outside the times above)")
    varno_time = best["parse.file + export.po"]
    durable = best["polib pofile + save + fsync + rename"]
    print(f"ratio (polib durable / varno): {durable / varno_time:.2f}x (goal 2x)")
    print(f"ratio (polib without fsync / varno): {best['polib pofile + save'] / varno_time:.2f}x")
    commit = best["floor: write_atomically of 1 byte"] / best["floor: peer's durable write of 1 byte"]
    print(f"commit sequence / peer's write + fsync + rename (1 byte): {commit:.2f} (goal at most 1)")


if __name__ == "__main__":
    main()
