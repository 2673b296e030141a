"""`document.export.po` against polib's `save` on many small real catalogs.

Real PO files are not committed: give a directory that holds some, for
example the catalogs a Django wheel ships:

    .venv/bin/pip download --no-deps -d build/wheels django
    (cd build/wheels && unzip -q -o django-*.whl 'django/*.po')
    .venv/bin/python bench/po_catalogs.py build/wheels/django [--files 500] [--repeat 5]

or a generated set (bench/po_catalog_set.py). polib is timed twice: its
plain `save`, and `save` with the durable write export.po makes (the file
synced, renamed over the target, the directory synced).

Every catalog is read once by each side (the package's reader, polib's
`pofile`), outside the timing; then each side writes all of them, and the
best of --repeat rounds is printed. Goal: `export.po` at least 2 times
polib's `save`.
"""

from __future__ import annotations

import argparse
import tempfile
import time
from pathlib import Path


def catalogs(root: Path, count: int) -> list[Path]:
    found = sorted(root.rglob("*.po"))
    return found[:count]


def best(rounds: int, body) -> float:
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        body()
        times.append(time.perf_counter() - start)
    return min(times)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("root", type=Path)
    parser.add_argument("--files", type=int, default=500)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    import logging

    import polib

    import varno

    logging.getLogger("varno").setLevel(logging.ERROR)
    paths = catalogs(args.root, args.files)
    documents = []
    kept = []
    refused: dict[str, int] = {}
    with tempfile.TemporaryDirectory() as directory:
        out = Path(directory)
        # A catalog the exporter refuses is left out of both sides, and counted.
        for path in paths:
            document = varno.parse.file(str(path))
            try:
                document.export.po(str(out / "probe.po"))
            except ValueError as error:
                reason = str(error).split(":")[0]
                refused[reason] = refused.get(reason, 0) + 1
                continue
            documents.append(document)
            kept.append(path)
        paths = kept
        polib_files = [polib.pofile(str(path)) for path in paths]
        entries = sum(len(catalog) for catalog in polib_files)
        outputs = [out / f"{index}.po" for index in range(len(paths))]

        def write_varno() -> None:
            for document, target in zip(documents, outputs):
                document.export.po(str(target))

        def write_polib() -> None:
            for catalog, target in zip(polib_files, outputs):
                catalog.save(str(target))

        def write_polib_durably() -> None:
            # The same durable write export.po makes: the file synced, renamed
            # over the target, the directory synced.
            for catalog, target in zip(polib_files, outputs):
                durable_save(catalog, target)

        varno_time = best(args.repeat, write_varno)
        polib_time = best(args.repeat, write_polib)
        durable_time = best(args.repeat, write_polib_durably)
    calls = max(len(paths), 1)
    print(f"{len(paths)} catalogs, {entries} entries; refused by export.po: {refused or 'none'}")
    print(f"export.po                      {varno_time:8.3f} s  {varno_time / calls * 1000:.3f} ms per call")
    print(f"polib save                     {polib_time:8.3f} s  {polib_time / calls * 1000:.3f} ms per call")
    print(f"polib save + fsync + rename    {durable_time:8.3f} s  {durable_time / calls * 1000:.3f} ms per call")
    print(f"ratio (polib / export.po): {polib_time / varno_time:.2f}x")
    print(f"ratio (polib durable / export.po): {durable_time / varno_time:.2f}x (goal 2x)")


def durable_save(catalog, target: Path) -> None:
    import os

    temporary = target.with_name(target.name + ".tmp")
    catalog.save(str(temporary))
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


if __name__ == "__main__":
    main()
