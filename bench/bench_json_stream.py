"""Throughput and peak memory of the streaming JSON document reader.

Writes a document of many units, then streams it: the metadata pass and the
items pass should run at a steady rate, and peak memory should stay near one
read chunk plus one unit, whatever the number of units.

    .venv/bin/python bench/bench_json_stream.py [units]
"""

from __future__ import annotations

import json
import sys
import tempfile
import time
import tracemalloc
from pathlib import Path

from varno.io.json_stream_reader import stream_varno_json
from varno.io.stream_json import DEFAULT_JSON_CONTEXT, VarnoJsonContext, _encode_record


def write_document(path: Path, units: int) -> None:
    with path.open("w", encoding="utf-8") as stream:
        stream.write('{"source_locale": "en", "target_locale": "de", "data": {')
        for index in range(units):
            if index:
                stream.write(",")
            unit = {
                "source": f"Source text number {index} with some words",
                "target": f"Zieltext Nummer {index} mit einigen Wörtern",
                "status": "translated",
                "comments": [{"context": "note"}],
                "extensions": {"input_format": "po"},
            }
            stream.write(json.dumps(f"unit-{index}") + ":" + json.dumps(unit, ensure_ascii=False))
        stream.write("}}")


def stream_and_encode(path: Path) -> tuple[float, float, int, int]:
    started = time.perf_counter()
    document = stream_varno_json(path)
    metadata_seconds = time.perf_counter() - started
    started = time.perf_counter()
    default_bytes = full_bytes = 0
    full = tuple(VarnoJsonContext)
    for unit_id, unit in document.items:
        default_bytes += len(_encode_record(unit_id, unit, DEFAULT_JSON_CONTEXT))
        full_bytes += len(_encode_record(unit_id, unit, full))
    return metadata_seconds, time.perf_counter() - started, default_bytes, full_bytes


def main() -> None:
    units = int(sys.argv[1]) if len(sys.argv) > 1 else 200_000
    with tempfile.TemporaryDirectory(prefix="varno-bench-") as directory:
        path = Path(directory) / "doc.json"
        write_document(path, units)
        size = path.stat().st_size
        metadata_seconds, items_seconds, default_bytes, full_bytes = stream_and_encode(path)
        # Tracing slows every allocation, so memory is measured on its own run.
        tracemalloc.start()
        stream_and_encode(path)
        _, peak = tracemalloc.get_traced_memory()
        tracemalloc.stop()
    mib = size / (1 << 20)
    print(f"{units} units, {mib:.1f} MiB")
    print(f"metadata pass: {metadata_seconds:.2f} s ({mib / metadata_seconds:.1f} MiB/s)")
    print(f"items pass with encoding: {items_seconds:.2f} s ({units / items_seconds:,.0f} units/s)")
    print(f"encoded: {default_bytes / (1 << 20):.1f} MiB default, {full_bytes / (1 << 20):.1f} MiB full")
    print(f"peak traced memory: {peak / (1 << 20):.2f} MiB")


if __name__ == "__main__":
    main()
