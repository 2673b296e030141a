"""Bulk load and fuzzy matching of the translation memory on a throwaway
PostgreSQL cluster.

Starts a private cluster (initdb into a temporary directory, Unix socket
only, fsync off, removed at the end), sets up a partitioned memory and loads
``--units`` serialized units: sentences built from a fixed vocabulary, each
source unit with two target locales (fr, de), so half as many source units
as rows. The same rows, serialized the same way, are then written by a plain
COPY into an unindexed table in the same database: the physical floor of a
load. Resident memory is sampled while the load runs. Then ``--queries``
fuzzy queries (stored sentences with one word changed) run one after
another through ``match``; their latencies are reported as p50, p95, p99.

Goals: load at least 0.3 times the plain COPY rate; fuzzy p95 under 50 ms at
1,000,000 rows; memory flat during the load.

    .venv/bin/python bench/tm.py [--units 1000000] [--queries 1000] [--batch-size 5000]
"""

from __future__ import annotations

import argparse
import asyncio
import itertools
import os
import sys
import random
import signal
import statistics
import threading
import time
from collections.abc import Iterator
from pathlib import Path

import psycopg
from psycopg.types.json import Jsonb

from varno.data.structure import BaseStructure, Data, StreamingStructure, TargetData
from varno.database import connect
from varno.db.serialization import iter_serialized_units

# The most frequent words are English ones; the long tail is made of
# pronounceable generated words. Word ranks follow Zipf's law (exponent 1),
# as in natural text, so that trigram frequencies, which decide what a
# trigram index costs, look like those of a real memory.
_COMMON = (
    "the of and to a in is you that it for on with as this are be your can not or by from at have will all "
    "an if more was which file one settings user please new select click data use page error name may has "
    "when been there their other any some into its only also after time should them these first two then "
    "must open save delete update version account password server message folder window button menu project "
    "report invoice order payment customer option warning request download upload print share send confirm "
    "cancel retry again now before while because until where default current previous next cannot could"
).split()
_ONSETS = ("b", "c", "d", "f", "g", "h", "j", "k", "l", "m", "n", "p", "r", "s", "t", "v", "w", "z", "br", "cl",
           "dr", "fl", "gr", "pl", "pr", "sh", "st", "th", "tr", "ch")
_VOWELS = ("a", "e", "i", "o", "u", "ai", "ea", "ou", "io")
_CODAS = ("", "", "n", "r", "s", "t", "l", "m", "nd", "st", "ck", "ng")


def _vocabulary(size: int = 30_000, seed: int = 3) -> list[str]:
    rng = random.Random(seed)
    words = list(_COMMON)
    seen = set(words)
    while len(words) < size:
        word = "".join(rng.choice(_ONSETS) + rng.choice(_VOWELS) + rng.choice(_CODAS) for _ in range(rng.randint(1, 3)))
        if word not in seen:
            seen.add(word)
            words.append(word)
    return words


_WORDS = _vocabulary()
_WEIGHTS = list(itertools.accumulate(1.0 / rank for rank in range(1, len(_WORDS) + 1)))


def _sentence(rng: random.Random) -> str:
    words = rng.choices(_WORDS, cum_weights=_WEIGHTS, k=rng.randint(6, 16))
    return " ".join(words).capitalize() + rng.choice((".", "?", "!", ":"))


def _units(count: int, seed: int = 7) -> Iterator[tuple[str, Data]]:
    rng = random.Random(seed)
    for index in range(count):
        source = _sentence(rng)
        yield (
            f"msg.{index}",
            Data(source=source, targets={"fr": TargetData(text=f"FR {source}"), "de": TargetData(text=f"DE {source}")}),
        )


sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
from throwaway_postgres import ClusterUnavailable, ThrowawayCluster  # noqa: E402

# Settings for a bulk load: no durability, large caches.
_BENCH_SETTINGS = (
    "-c synchronous_commit=off -c shared_buffers=1GB -c maintenance_work_mem=512MB -c work_mem=64MB -c max_wal_size=8GB"
)


def _start_cluster() -> ThrowawayCluster:
    try:
        return ThrowawayCluster("bench", port_base=55000, settings=_BENCH_SETTINGS, prefix="varno-bench-pg-")
    except ClusterUnavailable as reason:
        raise SystemExit(str(reason)) from None


def _rss_mib() -> float:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20


class RssSampler:
    def __init__(self) -> None:
        self.samples: list[float] = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self) -> None:
        while not self._stop.wait(0.25):
            self.samples.append(_rss_mib())

    def __enter__(self) -> RssSampler:
        self._thread.start()
        return self

    def __exit__(self, *exc: object) -> None:
        self._stop.set()
        self._thread.join()


_PLAIN_TABLE = """
CREATE TABLE plain_copy (
    load_id UUID, id UUID, unit_key TEXT, source_text TEXT, source_match_text TEXT, placeholder_signature TEXT,
    placeholder_index_version SMALLINT, target_text TEXT, source_locale TEXT, target_locale TEXT, status TEXT,
    previous_source TEXT, next_source TEXT, project TEXT, domain TEXT, usage_count INTEGER, plural_variant TEXT,
    plural_count INTEGER, plural_category TEXT, extensions JSONB
)
"""


def plain_copy(uri: str, sources: int) -> float:
    document = StreamingStructure(source_locale="en", target_locale=None, items=_units(sources))
    start = time.perf_counter()
    with psycopg.connect(uri) as conn:
        conn.execute(_PLAIN_TABLE)
        with conn.cursor() as cursor:
            with cursor.copy("COPY plain_copy FROM STDIN") as copy:
                for record in iter_serialized_units(document):
                    u = record.unit
                    copy.write_row((u.load_id, u.id, u.unit_key, u.source_text, u.source_match_text,
                                    u.placeholder_signature, u.placeholder_index_version, u.target_text,
                                    u.source_locale, u.target_locale, u.status, u.previous_source, u.next_source,
                                    u.project, u.domain, u.usage_count, u.plural_variant, u.plural_count,
                                    u.plural_category, Jsonb(u.extensions)))
    return time.perf_counter() - start


def _queries(sources: int, count: int) -> list[str]:
    rng = random.Random(99)
    stored = [data.source for _, data in _units(sources)]
    queries = []
    for _ in range(count):
        words = rng.choice(stored).rstrip(".?!:").split()
        words[rng.randrange(len(words))] = rng.choices(_WORDS, cum_weights=_WEIGHTS)[0]
        queries.append(" ".join(words) + ".")
    return queries


def _percentile(values: list[float], fraction: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


async def run(args: argparse.Namespace) -> None:
    cluster = _start_cluster()
    try:
        with psycopg.connect(cluster.uri(), autocommit=True) as conn:
            conn.execute("CREATE DATABASE tm")
        uri = cluster.uri("tm")
        sources = args.units // 2
        memory = await connect(uri, pool_size=4, min_size=1)
        try:
            await memory.setup()
            document = StreamingStructure(source_locale="en", target_locale=None, items=_units(sources),
                                          target_locales=("fr", "de"))
            with RssSampler() as rss:
                stats = await memory.load(document, batch_size=args.batch_size, progress=not args.quiet)
            floor_seconds = plain_copy(uri, sources)
            load_rate = stats.units_read / stats.seconds
            floor_rate = stats.units_read / floor_seconds
            print(f"load: {stats.units_read} rows ({sources} units x 2 targets), {stats.units_written} written "
                  f"in {stats.seconds:.1f}s = {load_rate:,.0f} rows/s")
            print(f"plain COPY floor: {floor_seconds:.1f}s = {floor_rate:,.0f} rows/s; "
                  f"load/floor = {load_rate / floor_rate:.2f} (goal >= 0.30)")
            if rss.samples:
                half = len(rss.samples) // 2
                first, second = rss.samples[: max(half, 1)], rss.samples[half:] or rss.samples
                print(f"RSS during load: first half max {max(first):.0f} MiB, second half max {max(second):.0f} MiB,"
                      f" overall {min(rss.samples):.0f}-{max(rss.samples):.0f} MiB")
            # What autovacuum does to a memory at rest: the trigram indexes'
            # pending lists merged, the statistics fresh.
            with psycopg.connect(uri, autocommit=True) as conn:
                conn.execute("VACUUM ANALYZE")
            queries = _queries(min(sources, 200_000), args.queries)
            for query in queries[:20]:
                await memory.match(source=query, source_locale="en", target_locale="fr")
            latencies: list[float] = []
            found = 0
            for query in queries:
                start = time.perf_counter()
                results = await memory.match(source=query, source_locale="en", target_locale="fr")
                latencies.append((time.perf_counter() - start) * 1000)
                found += bool(results)
            print(f"fuzzy match, {len(queries)} queries at {stats.units_read} rows: "
                  f"p50 {_percentile(latencies, 0.50):.1f} ms, p95 {_percentile(latencies, 0.95):.1f} ms, "
                  f"p99 {_percentile(latencies, 0.99):.1f} ms, mean {statistics.fmean(latencies):.1f} ms; "
                  f"{found} queries found a match (goal p95 < 50 ms)")
        finally:
            await memory.close()
    finally:
        cluster.stop()


def _stop_on_term(signum: int, frame: object) -> None:
    raise SystemExit(128 + signum)


def main() -> None:
    # A terminated run still stops and removes its cluster.
    signal.signal(signal.SIGTERM, _stop_on_term)
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--units", type=int, default=1_000_000, help="rows to load (two target locales per unit)")
    parser.add_argument("--queries", type=int, default=1000)
    parser.add_argument("--batch-size", type=int, default=5000)
    parser.add_argument("--quiet", action="store_true", help="no progress bar")
    asyncio.run(run(parser.parse_args()))


if __name__ == "__main__":
    main()
