"""The translation memory on real text: load, fuzzy and exact lookups, recall
and streaming, beside plain PostgreSQL doing the same, in one run.

Starts a private cluster (initdb into a temporary directory, Unix socket
only, fsync off, removed at the end). The memory is built from real
translations (`tm_corpus`: the catalogs that Django, Wagtail,
django-allauth, Sphinx, pretix and Weblate wheels ship, and the system's
catalogs): English sources, target languages taken from the most
translated down until ``--rows`` rows are reached. One source in a hundred
is held out of the memory and queried.

Figures, each beside its plain counterpart:
- load rows/s through `load`, against a COPY of the same serialized rows
  into the same table layout (a second database set up the same way);
  resident memory sampled during the load;
- fuzzy `match` latencies (limit 5, threshold 0.5) for ``--queries``
  queries: stored sources, one-word edits, held-out sources, unrelated
  sentences, a share of each holding placeholders; against a plain table
  of the same rows with a trigram GIN index queried with ``%`` (threshold
  0.5) and ordered by similarity;
- exact lookups (`match` with limit 1 on stored sources) against an md5
  B-tree lookup on the plain table;
- top-5 recall of both against an exhaustive ranking by normalized
  Levenshtein similarity (>= 0.8) over every row of the queried locale pair;
- `stream` rows/s against a psycopg server-side cursor over the same rows.

Goals: fuzzy p95 < 50 ms and p99 < 100 ms; exact p95 < 5 ms; recall >= 0.95;
load >= 0.7 x COPY; stream >= 0.5 x the cursor; RSS flat.

    .venv/bin/python bench/tm.py [--rows 1000000] [--queries 1000]
"""

from __future__ import annotations

import argparse
import asyncio
import os
import random
import re
import signal
import statistics
import sys
import threading
import time
from collections.abc import Iterator
from typing import Any
from pathlib import Path

import psycopg
from psycopg.types.json import Jsonb

from varno.data.structure import Data, StreamingStructure, TargetData
from varno.database import connect
from varno.db.operations import TranslationMemory
from varno.db.queries import FETCH_UNITS_QUERY
from varno.db.serialization import iter_serialized_units

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
from throwaway_postgres import ClusterUnavailable, ThrowawayCluster  # noqa: E402
from tm_corpus import Pair, real_pairs  # noqa: E402

# Settings for a bulk load: no durability, large caches.
_BENCH_SETTINGS = (
    "-c synchronous_commit=off -c shared_buffers=2GB -c maintenance_work_mem=512MB -c work_mem=64MB "
    "-c max_wal_size=8GB -c max_connections=50"
)
_QUERY_LOCALE = "fr"
_PLACEHOLDER_RE = re.compile(r"%(\([A-Za-z_]\w*\))?[-+ #0]*\d*(\.\d+)?[sdifurxXc]|\{[\w.]*\}")
_LEVENSHTEIN_LIMIT = 255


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


# ---------------------------------------------------------------- corpus


class Memory:
    """The rows of the benchmark memory and the queries held out of it."""

    def __init__(self, pairs: list[Pair], rows: int, seed: int = 5) -> None:
        counts: dict[str, int] = {}
        for _, language, _, _ in pairs:
            counts[language] = counts.get(language, 0) + 1
        ordered = sorted(counts, key=lambda language: (-counts[language], language))
        if _QUERY_LOCALE in ordered:
            ordered.remove(_QUERY_LOCALE)
            ordered.insert(0, _QUERY_LOCALE)
        sources = sorted({source for source, _, _, _ in pairs})
        rng = random.Random(seed)
        self.held_out = set(rng.sample(sources, len(sources) // 100))
        self.languages: list[str] = []
        total = 0
        for language in ordered:
            if total >= rows:
                break
            self.languages.append(language)
            total += counts[language]
        chosen = set(self.languages)
        # One source per letter case: the memory keeps "Delete" and "delete"
        # with one translation as one row, which the COPY floor must not meet.
        first_case: dict[str, str] = {}
        grouped: dict[str, tuple[str, dict[str, str]]] = {}
        for source, language, target, flags in pairs:
            if first_case.setdefault(source.lower(), source) != source:
                continue
            if language in chosen and source not in self.held_out:
                entry = grouped.setdefault(source, (flags, {}))
                entry[1][language] = target
        self.units = [(source, flags, targets) for source, (flags, targets) in grouped.items()]
        self.rows = sum(len(targets) for _, _, targets in self.units)

    def document(self) -> StreamingStructure:
        return StreamingStructure(
            source_locale="en", target_locale=None, items=self._items(), target_locales=tuple(self.languages)
        )

    def _items(self) -> Iterator[tuple[str, Data]]:
        for index, (source, flags, targets) in enumerate(self.units):
            data = Data(source=source, targets={language: TargetData(text=text) for language, text in targets.items()})
            if flags:
                data.extensions["flags"] = flags
            yield f"m{index}", data

    def queries(self, count: int, seed: int = 11) -> list[tuple[str, str]]:
        rng = random.Random(seed)
        stored = sorted(source for source, _, targets in self.units if _QUERY_LOCALE in targets and len(source) < 300)
        with_placeholder = [source for source in stored if _PLACEHOLDER_RE.search(source)]
        held = sorted(source for source in self.held_out if len(source) < 300)
        held_placeholder = [source for source in held if _PLACEHOLDER_RE.search(source)] or held
        words = sorted({word for source in stored for word in source.split() if word.isalpha()})
        kinds: list[tuple[str, str]] = []
        for index in range(count):
            placeholder = index % 8 >= 5
            kind = ("stored", "edit", "held", "unrelated")[index % 4]
            if kind == "stored":
                text = rng.choice(with_placeholder if placeholder else stored)
            elif kind == "edit":
                parts = rng.choice(with_placeholder if placeholder else stored).split()
                parts[rng.randrange(len(parts))] = rng.choice(words)
                text = " ".join(parts)
            elif kind == "held":
                text = rng.choice(held_placeholder if placeholder else held)
            else:
                text = " ".join(rng.sample(words, rng.randint(3, 10))).capitalize()
                if placeholder:
                    text += " %s"
            kinds.append((kind, text))
        return kinds


# ---------------------------------------------------------------- load


def _copy_row(unit: Any) -> tuple[Any, ...]:
    return (
        unit.id, unit.unit_key, unit.source_text, unit.source_match_text, unit.placeholder_signature,
        unit.placeholder_index_version, unit.target_text, unit.source_locale, unit.target_locale, unit.status,
        unit.previous_source, unit.next_source, unit.project, unit.domain, unit.usage_count, unit.plural_variant,
        unit.plural_count, unit.plural_category, Jsonb(unit.extensions),
    )


_COPY_FLOOR = (
    "COPY translation_units (id, unit_key, source_text, source_match_text, placeholder_signature, "
    "placeholder_index_version, target_text, source_locale, target_locale, status, previous_source, next_source, "
    "project, domain, usage_count, plural_variant, plural_count, plural_category, extensions) FROM STDIN"
)


async def copy_floor(uri: str, memory: Memory) -> float:
    """Seconds a plain COPY of the same serialized rows into the same table
    layout (set up by the project, partition made) takes."""
    handle = await connect(uri, pool_size=2, min_size=1)
    try:
        await handle.setup()
        empty = StreamingStructure(source_locale="en", target_locale="fr", items=iter(()))
        await handle.load(empty, progress=False)
    finally:
        await handle.close()
    start = time.perf_counter()
    with psycopg.connect(uri) as conn:
        with conn.cursor() as cursor:
            with cursor.copy(_COPY_FLOOR) as copy:
                for record in iter_serialized_units(memory.document()):
                    copy.write_row(_copy_row(record.unit))
    return time.perf_counter() - start


# ---------------------------------------------------------------- queries

_PLAIN_TABLE = """
CREATE TABLE plain_tm AS
SELECT unit_key, source_text, target_locale, target_text FROM translation_units;
CREATE INDEX plain_tm_trgm ON plain_tm USING GIN (source_text gin_trgm_ops);
CREATE INDEX plain_tm_md5 ON plain_tm (md5(source_text), target_locale);
VACUUM ANALYZE plain_tm;
"""
_PLAIN_FUZZY = """
SELECT unit_key, similarity(source_text, %(q)s) AS score FROM plain_tm
WHERE source_text %% %(q)s AND target_locale = %(t)s
ORDER BY score DESC LIMIT 5
"""
_PLAIN_EXACT = "SELECT unit_key, target_text FROM plain_tm WHERE md5(source_text) = md5(%(q)s) AND target_locale = %(t)s"
_REFERENCE = """
SELECT unit_key, 1.0 - levenshtein(lower(source_text), lower(%(q)s))::float
    / greatest(length(source_text), length(%(q)s)) AS score
FROM translation_units
WHERE source_locale = 'en' AND target_locale = %(t)s AND length(source_text) <= 255
ORDER BY score DESC, unit_key LIMIT 5
"""


def _percentile(values: list[float], fraction: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def _latencies(label: str, values: list[float]) -> str:
    if not values:
        return f"{label}: none"
    return (f"{label}: p50 {_percentile(values, 0.50):.1f} / p95 {_percentile(values, 0.95):.1f} / "
            f"p99 {_percentile(values, 0.99):.1f} ms (n={len(values)}, mean {statistics.fmean(values):.1f})")


async def lookups(uri: str, handle: TranslationMemory, queries: list[tuple[str, str]]) -> None:
    with psycopg.connect(uri, autocommit=True) as conn:
        conn.execute("SET pg_trgm.similarity_threshold = 0.5")
        for kind, text in queries[:20]:
            await handle.match(source=text, source_locale="en", target_locale=_QUERY_LOCALE)
            conn.execute(_PLAIN_FUZZY, {"q": text, "t": _QUERY_LOCALE}).fetchall()
        project: dict[str, list[float]] = {}
        plain: dict[str, list[float]] = {}
        for kind, text in queries:
            group = "placeholder" if _PLACEHOLDER_RE.search(text) else "plain-text"
            start = time.perf_counter()
            await handle.match(source=text, source_locale="en", target_locale=_QUERY_LOCALE)
            project.setdefault(group, []).append((time.perf_counter() - start) * 1000)
            project.setdefault(kind, []).append(project[group][-1])
            start = time.perf_counter()
            conn.execute(_PLAIN_FUZZY, {"q": text, "t": _QUERY_LOCALE}).fetchall()
            plain.setdefault(group, []).append((time.perf_counter() - start) * 1000)
            plain.setdefault(kind, []).append(plain[group][-1])
        every = project.get("placeholder", []) + project.get("plain-text", [])
        every_plain = plain.get("placeholder", []) + plain.get("plain-text", [])
        print(_latencies("fuzzy match, project   ", every), "(goal p95 < 50, p99 < 100)")
        print(_latencies("fuzzy match, plain %   ", every_plain))
        for group in ("placeholder", "plain-text", "stored", "edit", "held", "unrelated"):
            print("  " + _latencies(f"{group:11} project", project.get(group, [])))
            print("  " + _latencies(f"{group:11} plain  ", plain.get(group, [])))
        exact_project: list[float] = []
        exact_plain: list[float] = []
        for kind, text in queries:
            if kind != "stored":
                continue
            start = time.perf_counter()
            found = await handle.match(source=text, source_locale="en", target_locale=_QUERY_LOCALE, limit=1)
            exact_project.append((time.perf_counter() - start) * 1000)
            assert found and found[0].kind == "exact", text
            start = time.perf_counter()
            conn.execute(_PLAIN_EXACT, {"q": text, "t": _QUERY_LOCALE}).fetchall()
            exact_plain.append((time.perf_counter() - start) * 1000)
        print(_latencies("exact match (limit 1), project", exact_project), "(goal p95 < 5)")
        print(_latencies("exact match, plain md5 B-tree ", exact_plain))


async def recall(uri: str, handle: TranslationMemory, queries: list[tuple[str, str]], count: int) -> None:
    """Top-5 recall against the exhaustive Levenshtein ranking: of the rows
    at least 0.8 similar among the best five, the share each side found."""
    chosen = [text for kind, text in queries if kind in ("edit", "held") and len(text) <= _LEVENSHTEIN_LIMIT][:count]
    found = {"project": 0, "plain": 0}
    relevant = 0
    with psycopg.connect(uri, autocommit=True) as conn:
        conn.execute("CREATE EXTENSION IF NOT EXISTS fuzzystrmatch")
        conn.execute("SET pg_trgm.similarity_threshold = 0.5")
        pair_rows = conn.execute(
            "SELECT count(*) FROM translation_units WHERE source_locale = 'en' AND target_locale = %s",
            (_QUERY_LOCALE,),
        ).fetchone()
        for text in chosen:
            reference = {key for key, score in conn.execute(_REFERENCE, {"q": text, "t": _QUERY_LOCALE}) if score >= 0.8}
            if not reference:
                continue
            relevant += len(reference)
            results = await handle.match(source=text, source_locale="en", target_locale=_QUERY_LOCALE)
            found["project"] += len(reference & {result.unit_id for result in results})
            plain = {row[0] for row in conn.execute(_PLAIN_FUZZY, {"q": text, "t": _QUERY_LOCALE})}
            found["plain"] += len(reference & plain)
    if relevant:
        print(f"top-5 recall vs exhaustive Levenshtein >= 0.8 over {pair_rows[0] if pair_rows else 0} rows of en-"
              f"{_QUERY_LOCALE}, {len(chosen)} queries, {relevant} relevant rows: project "
              f"{found['project'] / relevant:.3f}, plain % {found['plain'] / relevant:.3f} (goal >= 0.95)")


async def streaming(uri: str, handle: TranslationMemory) -> None:
    start = time.perf_counter()
    count = 0
    async with handle.stream(source_locale="en", target_locale=_QUERY_LOCALE) as stream:
        async for _ in stream:
            count += 1
    project = count / (time.perf_counter() - start)
    start = time.perf_counter()
    plain_count = 0
    with psycopg.connect(uri) as conn:
        with conn.cursor(name="bench_stream") as cursor:
            cursor.execute(FETCH_UNITS_QUERY, ("en", _QUERY_LOCALE))
            while rows := cursor.fetchmany(1000):
                plain_count += len(rows)
    plain = plain_count / (time.perf_counter() - start)
    print(f"stream: {count} units at {project:,.0f} units/s; server-side cursor {plain:,.0f} rows/s; "
          f"ratio {project / plain:.2f} (goal >= 0.5)")


# ---------------------------------------------------------------- run


async def run(args: argparse.Namespace) -> None:
    started = time.perf_counter()
    memory = Memory(real_pairs(), args.rows)
    print(f"memory: {memory.rows} rows, {len(memory.units)} English sources, {len(memory.languages)} target "
          f"languages ({', '.join(memory.languages)}); corpus read in {time.perf_counter() - started:.0f}s")
    cluster = _start_cluster()
    try:
        with psycopg.connect(cluster.uri(), autocommit=True) as conn:
            conn.execute("CREATE DATABASE tm")
            conn.execute("CREATE DATABASE tm_floor")
        uri = cluster.uri("tm")
        handle = await connect(uri, pool_size=4, min_size=1)
        try:
            await handle.setup()
            with RssSampler() as rss:
                stats = await handle.load(memory.document(), batch_size=args.batch_size, progress=not args.quiet)
            floor_seconds = await copy_floor(cluster.uri("tm_floor"), memory)
            load_rate = stats.units_read / stats.seconds
            floor_rate = stats.units_read / floor_seconds
            print(f"load: {stats.units_read} rows, {stats.units_written} written in {stats.seconds:.1f}s = "
                  f"{load_rate:,.0f} rows/s; COPY into the same layout {floor_seconds:.1f}s = {floor_rate:,.0f} "
                  f"rows/s; ratio {load_rate / floor_rate:.2f} (goal >= 0.7)")
            if rss.samples:
                half = len(rss.samples) // 2
                first, second = rss.samples[: max(half, 1)], rss.samples[half:] or rss.samples
                print(f"RSS during load: first half max {max(first):.0f} MiB, second half max {max(second):.0f} MiB")
            with psycopg.connect(uri, autocommit=True) as conn:
                conn.execute("VACUUM ANALYZE")
                for statement in _PLAIN_TABLE.strip().split(";\n"):
                    if statement.strip():
                        conn.execute(statement)
            queries = memory.queries(args.queries)
            await lookups(uri, handle, queries)
            await recall(uri, handle, queries, args.recall_queries)
            await streaming(uri, handle)
        finally:
            await handle.close()
    finally:
        cluster.stop()


def _stop_on_term(signum: int, frame: object) -> None:
    raise SystemExit(128 + signum)


def main() -> None:
    # A terminated run still stops and removes its cluster.
    signal.signal(signal.SIGTERM, _stop_on_term)
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rows", type=int, default=1_000_000, help="rows of the memory (sources x target languages)")
    parser.add_argument("--queries", type=int, default=1000)
    parser.add_argument("--recall-queries", type=int, default=200)
    parser.add_argument("--batch-size", type=int, default=5000)
    parser.add_argument("--quiet", action="store_true", help="no progress bar")
    asyncio.run(run(parser.parse_args()))


if __name__ == "__main__":
    main()
