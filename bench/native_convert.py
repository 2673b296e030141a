"""Converts 1,000,000 Data records (targets, comments, tags) to native
records and back, and prints records per second each way and the peak RSS.

Needs the compiled package installed (make install) and the test-only
extension of the C++ test build (make cpp-test):

    .venv/bin/python bench/native_convert.py [--records N] [--batch N]
"""

from __future__ import annotations

import argparse
import importlib.util
import os
import resource
import time
from pathlib import Path

from varno.data.structure import (
    CodePart,
    Comment,
    Data,
    Meta,
    Origin,
    Tags,
    TargetData,
    TextPart,
    TranslationStatus,
)
from varno.data.tag_types import TieData, TieType

ROOT = Path(__file__).resolve().parents[1]


def load_testing_module():
    directory = Path(os.environ.get("VARNO_TESTING_EXT_DIR", ROOT / "build" / "cmake-test" / "python-testing"))
    path = next(directory.glob("_interchange_testing*.so"))
    spec = importlib.util.spec_from_file_location("_interchange_testing", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def make_record(i: int) -> Data:
    tags = Tags(
        {"1": TieData("1", TieType.B_OPEN), "2": TieData("2", TieType.B_CLOSE)},
        {},
        [TextPart(f"Hello "), CodePart("1"), TextPart(f"world {i}"), CodePart("2")],
        [],
    )
    return Data(
        f"Hello world {i}",
        None,
        {
            "de": TargetData(f"Hallo Welt {i}", TranslationStatus.TRANSLATED),
            "fr": TargetData(f"Bonjour le monde {i}", TranslationStatus.DRAFT),
        },
        None,
        tags,
        Meta(),
        TranslationStatus.TRANSLATED,
        [Comment(f"note {i}", None, Origin("tool"))],
        None,
        None,
        {"file": "main.po"},
    )


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--records", type=int, default=1_000_000)
    parser.add_argument("--batch", type=int, default=10_000)
    args = parser.parse_args()
    testing = load_testing_module()
    pool = [make_record(i) for i in range(args.batch)]
    rounds = max(1, args.records // args.batch)
    to_native = to_python = 0.0
    for _ in range(rounds):
        start = time.perf_counter()
        capsule = testing.units_from_python(pool)
        middle = time.perf_counter()
        back = testing.units_to_python(capsule)
        end = time.perf_counter()
        to_native += middle - start
        to_python += end - middle
        del back, capsule
    total = rounds * args.batch
    peak_mib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"records: {total}")
    print(f"Python -> native: {total / to_native:,.0f} records/s")
    print(f"native -> Python: {total / to_python:,.0f} records/s")
    print(f"peak RSS: {peak_mib:.1f} MiB")


if __name__ == "__main__":
    main()
