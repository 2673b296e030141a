"""Writes 1,000,000 units (two targets, a comment, tags on a tenth of them)
with VarnoWriter and reads them back with VarnoReader.read_batch; then does
the same as JSON Lines with the standard library (json.dumps / json.loads
plus building the Data objects) as the baseline. Prints units/s and MB/s
each way, the ratios to the baseline, and the resident memory while reading.

With --big-gb N it also writes a document of at least N GB and reads it in
batches, printing the resident memory as the reading goes on: it stays flat
because the reader holds one line and one batch at a time.

Needs the compiled package installed (make install):

    .venv/bin/python bench/varno_format.py [--units N] [--batch N] [--big-gb N] [--dir PATH]
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import tempfile
import time

import varno._interchange_native as native
from varno.data.structure import (
    CodePart,
    Comment,
    Data,
    Tags,
    TargetData,
    TextPart,
    TranslationStatus,
)
from varno.data.tag_types import TieData, TieType

PAGE = os.sysconf("SC_PAGE_SIZE")


def rss_mb() -> float:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE / 1e6


def peak_rss_mb() -> float:
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1e3


def make_unit(i: int) -> Data:
    tags = None
    if i % 10 == 0:
        tags = Tags(
            {"1": TieData("1", TieType.B_OPEN), "2": TieData("2", TieType.B_CLOSE)},
            {},
            [TextPart("Hello "), CodePart("1"), TextPart(f"world {i}"), CodePart("2")],
            [],
        )
    return Data(
        source=f"Hello world, this is source text number {i}.",
        targets={
            "de": TargetData(text=f"Hallo Welt, dies ist Quelltext Nummer {i}.", status=TranslationStatus.TRANSLATED),
            "fr": TargetData(text=f"Bonjour le monde, texte source numéro {i}.", status=TranslationStatus.DRAFT),
        },
        comments=[Comment(context=f"Shown on screen {i % 97}")],
        tags=tags,
    )


# ---------------------------------------------------------------- JSON Lines baseline


def tie_to_json(tie: TieData) -> dict:
    return {"id": tie.id, "type": tie.type.value}


def part_to_json(part) -> dict:
    return {"text": part.value} if isinstance(part, TextPart) else {"code": part.ref}


def unit_to_json(unit_id: str, data: Data) -> dict:
    record: dict = {
        "id": unit_id,
        "source": data.source,
        "targets": {loc: {"text": t.text, "status": t.status.value} for loc, t in data.targets.items()},
        "comments": [{"context": c.context} for c in data.comments],
    }
    if data.tags is not None:
        record["tags"] = {
            "source_tag_map": {k: tie_to_json(v) for k, v in data.tags.source_tag_map.items()},
            "source_parts": [part_to_json(p) for p in data.tags.source_parts],
        }
    return record


def unit_from_json(record: dict) -> tuple[str, Data]:
    tags = None
    if "tags" in record:
        t = record["tags"]
        tags = Tags(
            {k: TieData(v["id"], TieType(v["type"])) for k, v in t["source_tag_map"].items()},
            {},
            [TextPart(p["text"]) if "text" in p else CodePart(p["code"]) for p in t["source_parts"]],
            [],
        )
    data = Data(
        source=record["source"],
        targets={
            loc: TargetData(text=t["text"], status=TranslationStatus(t["status"]))
            for loc, t in record["targets"].items()
        },
        comments=[Comment(context=c["context"]) for c in record["comments"]],
        tags=tags,
    )
    return record["id"], data


# ---------------------------------------------------------------- runs


def header_args() -> dict:
    return dict(
        source_locale="en", target_locale=None, target_locales=["de", "fr"], format_version="0.1",
        export_origin="bench", export_timestamp="", source_language=None, target_language=None,
        target_languages=[], extensions={},
    )


def write_varno(path: str, units: int, batch: int) -> float:
    # Units are built in batches outside the timed part, as a caller would
    # hand over units it already holds.
    writer = native.VarnoWriter(path, **header_args())
    elapsed = 0.0
    for start in range(0, units, batch):
        chunk = [(f"unit-{i}", make_unit(i)) for i in range(start, min(units, start + batch))]
        t0 = time.perf_counter()
        for unit_id, data in chunk:
            writer.write(unit_id, data)
        elapsed += time.perf_counter() - t0
    t0 = time.perf_counter()
    writer.close()
    return elapsed + time.perf_counter() - t0


def read_varno(path: str, batch: int) -> tuple[float, int, list[float]]:
    t0 = time.perf_counter()
    reader = native.VarnoReader(path)
    count = 0
    samples = []
    while True:
        units = reader.read_batch(batch)
        if not units:
            break
        count += len(units)
        if len(samples) < 10_000 and (count // batch) % 50 == 0:
            samples.append(rss_mb())
    reader.close()
    return time.perf_counter() - t0, count, samples


def write_jsonl(path: str, units: int, batch: int) -> float:
    elapsed = 0.0
    with open(path, "w", encoding="utf-8") as out:
        for start in range(0, units, batch):
            chunk = [(f"unit-{i}", make_unit(i)) for i in range(start, min(units, start + batch))]
            t0 = time.perf_counter()
            out.writelines(json.dumps(unit_to_json(unit_id, data), ensure_ascii=False) + "\n" for unit_id, data in chunk)
            elapsed += time.perf_counter() - t0
    return elapsed


def read_jsonl(path: str, batch: int) -> tuple[float, int]:
    t0 = time.perf_counter()
    count = 0
    with open(path, encoding="utf-8") as source:
        pending = []
        for line in source:
            pending.append(unit_from_json(json.loads(line)))
            if len(pending) == batch:
                count += len(pending)
                pending = []
        count += len(pending)
    return time.perf_counter() - t0, count


def big_file(directory: str, gigabytes: float, batch: int) -> None:
    path = os.path.join(directory, "big.varno")
    target = int(gigabytes * 1e9)
    writer = native.VarnoWriter(path, **header_args())
    template = [make_unit(i) for i in range(batch)]
    i = 0
    t0 = time.perf_counter()
    while True:
        for data in template:
            writer.write(f"big-{i}", data)
            i += 1
        if i % (batch * 64) == 0 and os.path.getsize(path) >= target:
            break
    writer.close()
    size = os.path.getsize(path)
    print(f"big file: {i:,} units, {size / 1e9:.2f} GB written in {time.perf_counter() - t0:.1f} s")
    reader = native.VarnoReader(path)
    read = 0
    marks = [0.1, 0.25, 0.5, 0.75, 1.0]
    t0 = time.perf_counter()
    start_rss = None
    while True:
        units = reader.read_batch(batch)
        if not units:
            break
        read += len(units)
        if start_rss is None:
            start_rss = rss_mb()
            print(f"  after first batch: RSS {start_rss:.1f} MB")
        if marks and read >= marks[0] * i:
            print(f"  {marks.pop(0) * 100:5.1f}% read: RSS {rss_mb():.1f} MB")
    elapsed = time.perf_counter() - t0
    print(f"  read {read:,} units in {elapsed:.1f} s ({size / 1e6 / elapsed:.1f} MB/s)")
    os.remove(path)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--units", type=int, default=1_000_000)
    parser.add_argument("--batch", type=int, default=1024)
    parser.add_argument("--big-gb", type=float, default=0.0)
    parser.add_argument("--dir", default=None)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(dir=args.dir) as directory:
        varno_path = os.path.join(directory, "bench.varno")
        jsonl_path = os.path.join(directory, "bench.jsonl")

        w_varno = write_varno(varno_path, args.units, args.batch)
        varno_mb = os.path.getsize(varno_path) / 1e6
        rss_before_read = rss_mb()
        r_varno, n_varno, samples = read_varno(varno_path, args.batch)
        assert n_varno == args.units
        w_json = write_jsonl(jsonl_path, args.units, args.batch)
        json_mb = os.path.getsize(jsonl_path) / 1e6
        r_json, n_json = read_jsonl(jsonl_path, args.batch)
        assert n_json == args.units

        n = args.units
        print(f"{n:,} units, batch {args.batch}")
        print(f"varno write: {n / w_varno:12,.0f} units/s {varno_mb / w_varno:8.1f} MB/s ({varno_mb:.0f} MB)")
        print(f"varno read:  {n / r_varno:12,.0f} units/s {varno_mb / r_varno:8.1f} MB/s")
        print(f"jsonl write: {n / w_json:12,.0f} units/s {json_mb / w_json:8.1f} MB/s ({json_mb:.0f} MB)")
        print(f"jsonl read:  {n / r_json:12,.0f} units/s {json_mb / r_json:8.1f} MB/s")
        print(f"write speed-up {w_json / w_varno:.2f}x (goal 3x), read speed-up {r_json / r_varno:.2f}x (goal 4x)")
        if samples:
            print(f"RSS while reading: before {rss_before_read:.1f} MB, min {min(samples):.1f} MB, "
                  f"max {max(samples):.1f} MB over {len(samples)} samples")
        print(f"peak RSS {peak_rss_mb():.1f} MB")

        if args.big_gb > 0:
            big_file(directory, args.big_gb, args.batch)


if __name__ == "__main__":
    main()
