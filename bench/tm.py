"""The translation memory on real text: load, fuzzy and exact lookups, recall
and streaming, beside plain PostgreSQL doing the same, in one run.

Starts a private cluster (initdb into a temporary directory, Unix socket
only, fsync off, removed at the end; with ``--cache-dir`` the cluster, the
corpus and the loaded memories are kept there and reused, so that the 1M
memory is built once). The memory is built from real translations
(`tm_corpus`: the catalogs that Django, Wagtail, django-allauth, Sphinx,
pretix and Weblate wheels ship, and the system's catalogs): English sources,
target languages taken from the most translated down until ``--rows`` rows
are reached. One source in a hundred is held out of the memory and queried.
A second, small-vocabulary memory (``--small-rows`` sentences generated from
a few hundred words, whose trigrams are all common) is searched the same way.

Figures, each beside its plain counterpart:
- load rows/s through `load`, against a COPY of the same serialized rows
  into a plain table of the same columns (no index, no generated column) and
  into the project's own table layout (a second database set up the same
  way); resident memory sampled during the load;
- fuzzy `match` latencies (limit 5, threshold 0.5) for ``--queries``
  queries: stored sources, one-word edits, held-out sources, unrelated
  sentences, a share of each holding placeholders; against a plain table
  of the same rows with a trigram GIN index queried with ``%`` (threshold
  0.5) and ordered by similarity;
- exact lookups (`match` on stored sources, default limit and limit 1)
  against an md5 B-tree lookup on the plain table;
- top-5 recall of both against three exhaustive rankings over every row of
  the queried locale pair: by trigram similarity of the source texts
  (>= 0.5, the plain query's own order), by normalized Levenshtein
  similarity (>= 0.8), and by the order that `match` is asked to give
  (exact match text first, then trigram similarity of the match texts,
  applicable translations before the others), which tells candidates the
  index missed from candidates that order puts elsewhere;
- `stream` rows/s against a psycopg server-side cursor over the same rows.

Goals: every query at the default limit and threshold p95 < 50 ms and
p99 < 100 ms, placeholder queries included, and no slower than plain on the
small-vocabulary memory; exact hits p95 < 5 ms at any limit; recall at least
plain's, and >= 0.95 at Levenshtein >= 0.8; load >= 0.5 x the plain COPY;
stream >= 0.5 x the cursor; RSS flat.

    .venv/bin/python bench/tm.py [--rows 1000000] [--queries 1000] [--cache-dir DIR]
"""

from __future__ import annotations

import argparse
import asyncio
import json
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
from varno.db.matching import query_match_texts, rows_to_match_results
from varno.db.models import MatchRow
from varno.db.operations import TranslationMemory, _BoundedMatchResults
from varno.db.queries import FETCH_UNITS_QUERY
from varno.db.serialization import iter_serialized_units

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
from throwaway_postgres import ClusterUnavailable, ThrowawayCluster  # noqa: E402
from tm_corpus import CORPUS_DIR, Pair, real_pairs  # noqa: E402

# Settings for a bulk load: no durability, large caches.
_BENCH_SETTINGS = (
    "-c synchronous_commit=off -c shared_buffers=2GB -c maintenance_work_mem=512MB -c work_mem=64MB "
    "-c max_wal_size=8GB -c max_connections=50"
)
_QUERY_LOCALE = "fr"
_PLACEHOLDER_RE = re.compile(r"%(\([A-Za-z_]\w*\))?[-+ #0]*\d*(\.\d+)?[sdifurxXc]|\{[\w.]*\}")
_LEVENSHTEIN_LIMIT = 255


def _start_cluster(cache_dir: Path | None) -> ThrowawayCluster:
    keep = cache_dir / "cluster" if cache_dir is not None else None
    try:
        return ThrowawayCluster(
            "bench", port_base=55000, settings=_BENCH_SETTINGS, prefix="varno-bench-pg-", keep_dir=keep
        )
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
        with_placeholder = [source for source in stored if _PLACEHOLDER_RE.search(source)] or stored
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


class SmallVocabulary(Memory):
    """Sentences of 4 to 14 words drawn from a few dozen common words: every
    trigram of a query is common, which is where a trigram search is slowest."""

    _WORDS = (
        "the a to of and in is it you that he was for on are with as his they be at one have this from or had by "
        "not word but what some we can out other were all there when up use your how said an each she which do "
        "their time if will way about many then them write would like so these her long make thing see him two"
    ).split()

    def __init__(self, rows: int, seed: int = 7) -> None:
        rng = random.Random(seed)
        sentences: set[str] = set()
        while len(sentences) < rows:
            sentences.add(" ".join(rng.choice(self._WORDS) for _ in range(rng.randint(4, 14))).capitalize())
        ordered = sorted(sentences)
        self.held_out = set(ordered[::100])
        self.languages = [_QUERY_LOCALE]
        self.units = [(text, "", {_QUERY_LOCALE: text[::-1]}) for text in ordered if text not in self.held_out]
        self.rows = len(self.units)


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


_PLAIN_COPY_TABLE = """
CREATE TABLE plain_copy (
    id UUID, unit_key TEXT, source_text TEXT, source_match_text TEXT, placeholder_signature TEXT,
    placeholder_index_version SMALLINT, target_text TEXT, source_locale TEXT, target_locale TEXT, status TEXT,
    previous_source TEXT, next_source TEXT, project TEXT, domain TEXT, usage_count INTEGER, plural_variant TEXT,
    plural_count INTEGER, plural_category TEXT, extensions JSONB
)
"""


def _timed_copy(uri: str, memory: Memory, copy_text: str) -> float:
    start = time.perf_counter()
    with psycopg.connect(uri) as conn:
        with conn.cursor() as cursor:
            with cursor.copy(copy_text) as copy:
                for record in iter_serialized_units(memory.document()):
                    copy.write_row(_copy_row(record.unit))
    return time.perf_counter() - start


async def copy_floors(uri: str, memory: Memory) -> tuple[float, float]:
    """Seconds a COPY of the same serialized rows takes into a plain table of
    the same columns, and into the project's table layout (set up by the
    project, partition made)."""
    with psycopg.connect(uri, autocommit=True) as conn:
        conn.execute(_PLAIN_COPY_TABLE)
    plain = _timed_copy(uri, memory, _COPY_FLOOR.replace("translation_units", "plain_copy"))
    handle = await connect(uri, pool_size=2, min_size=1)
    try:
        await handle.setup()
        empty = StreamingStructure(source_locale="en", target_locale="fr", items=iter(()))
        await handle.load(empty, progress=False)
    finally:
        await handle.close()
    return plain, _timed_copy(uri, memory, _COPY_FLOOR)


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
        exact_project: dict[int, list[float]] = {5: [], 1: []}
        exact_plain: list[float] = []
        for kind, text in queries:
            if kind != "stored":
                continue
            for limit, values in exact_project.items():
                start = time.perf_counter()
                found = await handle.match(source=text, source_locale="en", target_locale=_QUERY_LOCALE, limit=limit)
                values.append((time.perf_counter() - start) * 1000)
                assert found and found[0].kind == "exact", text
            start = time.perf_counter()
            conn.execute(_PLAIN_EXACT, {"q": text, "t": _QUERY_LOCALE}).fetchall()
            exact_plain.append((time.perf_counter() - start) * 1000)
        print(_latencies("stored source, limit 5, project", exact_project[5]))
        print(_latencies("stored source, limit 1, project", exact_project[1]))
        print(_latencies("exact, plain md5 B-tree        ", exact_plain))


_SIMILARITY_REFERENCE = """
SELECT unit_key, similarity(source_text, %(q)s) AS score
FROM translation_units
WHERE source_locale = 'en' AND target_locale = %(t)s
ORDER BY score DESC, unit_key LIMIT 5
"""


# The ranking that `match` is asked to give, over every row of the pair: rows
# of the query's match text and placeholder signature first (the exact
# stage, score 1), then the others by the trigram similarity of their match
# texts (>= 0.5); classified by the project's own classification, applicable
# results before the others, cut to five as a search cuts its results.
_PRESCRIBED_CANDIDATES = """
SELECT id::text, unit_key, source_text, target_text, status, previous_source, next_source,
    CASE WHEN exact THEN 1.0 ELSE similarity(source_match_text, %(m)s) END::float AS score,
    CASE WHEN exact THEN 'exact' ELSE 'fuzzy' END AS kind, source_match_text, placeholder_signature
FROM (
    SELECT tu.*, (tu.source_match_text = ANY(%(forms)s::text[])
                  AND (tu.source_match_text, tu.placeholder_signature) IN (SELECT * FROM unnest(%(forms)s::text[], %(signatures)s::text[]))) AS exact
    FROM translation_units tu
    WHERE tu.source_locale = 'en' AND tu.target_locale = %(t)s AND tu.target_text IS NOT NULL
) rows
WHERE exact OR (source_match_text <> %(m)s AND similarity(source_match_text, %(m)s) >= 0.5)
ORDER BY exact DESC, score DESC, usage_count DESC, updated_at DESC, id DESC
LIMIT 200
"""


def _prescribed_ranking(conn: psycopg.Connection[Any], text: str) -> set[str]:
    forms = query_match_texts(text)
    rows = conn.execute(_PRESCRIBED_CANDIDATES, {
        "m": forms[0].text, "t": _QUERY_LOCALE,
        "forms": [form.text for form in forms], "signatures": [form.signature for form in forms],
    }).fetchall()
    retained = _BoundedMatchResults(5)
    retained.add(rows_to_match_results([MatchRow(*row) for row in rows], text, "", "", False, False, (), {}))
    return {result.unit_id for result in retained.finish()}


async def recall(uri: str, handle: TranslationMemory, queries: list[tuple[str, str]], count: int) -> None:
    """Top-5 recall against three exhaustive rankings of the pair's rows: of
    the best five by trigram similarity of the source texts (>= 0.5, the
    plain query's own ranking), of the best five by Levenshtein similarity
    (>= 0.8), and of the five that the order asked of `match` gives over
    every row; the share that `match`, the plain query and that order taken
    over every row found of each."""
    chosen = [text for kind, text in queries if kind in ("edit", "held") and len(text) <= _LEVENSHTEIN_LIMIT][:count]
    references = {"similarity >= 0.5": (_SIMILARITY_REFERENCE, 0.5), "Levenshtein >= 0.8": (_REFERENCE, 0.8)}
    sides = ("project", "plain %", "match's order over every row")
    found = {name: dict.fromkeys(sides, 0) for name in (*references, "match's order")}
    relevant = dict.fromkeys(found, 0)
    with psycopg.connect(uri, autocommit=True) as conn:
        conn.execute("CREATE EXTENSION IF NOT EXISTS fuzzystrmatch")
        conn.execute("SET pg_trgm.similarity_threshold = 0.5")
        pair_rows = conn.execute(
            "SELECT count(*) FROM translation_units WHERE source_locale = 'en' AND target_locale = %s",
            (_QUERY_LOCALE,),
        ).fetchone()
        for text in chosen:
            results = await handle.match(source=text, source_locale="en", target_locale=_QUERY_LOCALE)
            prescribed = _prescribed_ranking(conn, text)
            answers = {
                "project": {result.unit_id for result in results},
                "plain %": {row[0] for row in conn.execute(_PLAIN_FUZZY, {"q": text, "t": _QUERY_LOCALE})},
                "match's order over every row": prescribed,
            }
            wanted = {"match's order": prescribed}
            for name, (query, floor) in references.items():
                rows = conn.execute(query, {"q": text, "t": _QUERY_LOCALE})
                wanted[name] = {key for key, score in rows if score >= floor}
            for name, reference in wanted.items():
                relevant[name] += len(reference)
                for side, answer in answers.items():
                    found[name][side] += len(reference & answer)
    for name, counts in found.items():
        if relevant[name]:
            shares = ", ".join(f"{side} {hits / relevant[name]:.3f}" for side, hits in counts.items())
            print(f"top-5 recall vs exhaustive {name} over {pair_rows[0] if pair_rows else 0} rows of en-"
                  f"{_QUERY_LOCALE}, {len(chosen)} queries, {relevant[name]} relevant rows: {shares}")


async def _stream_rate(handle: TranslationMemory) -> tuple[int, float]:
    start = time.perf_counter()
    count = 0
    async with handle.stream(source_locale="en", target_locale=_QUERY_LOCALE) as stream:
        async for _ in stream:
            count += 1
    return count, count / (time.perf_counter() - start)


def _cursor_rate(uri: str) -> float:
    start = time.perf_counter()
    count = 0
    with psycopg.connect(uri) as conn:
        with conn.cursor(name="bench_stream") as cursor:
            cursor.execute(FETCH_UNITS_QUERY, ("en", _QUERY_LOCALE))
            while rows := cursor.fetchmany(1000):
                count += len(rows)
    return count / (time.perf_counter() - start)


async def streaming(uri: str, handle: TranslationMemory, rounds: int = 3) -> None:
    """`stream` against the cursor, in turns, each side's best round: the
    first side to run would otherwise also pay for reading the rows into
    the server's cache, and a busy machine slows either side at random."""
    count = 0
    project: list[float] = []
    plain: list[float] = []
    for _ in range(rounds):
        count, rate = await _stream_rate(handle)
        project.append(rate)
        plain.append(_cursor_rate(uri))
    print(f"stream: {count} units at {max(project):,.0f} units/s; server-side cursor {max(plain):,.0f} rows/s; "
          f"ratio {max(project) / max(plain):.2f} (goal >= 0.5); rounds {', '.join(f'{p / c:.2f}' for p, c in zip(project, plain))}")


# ---------------------------------------------------------------- run


def _database_names(conn: psycopg.Connection[Any]) -> set[str]:
    return {str(row[0]) for row in conn.execute("SELECT datname FROM pg_database")}


async def build(cluster: ThrowawayCluster, name: str, memory: Memory, args: argparse.Namespace, cache: Path | None) -> str:
    """The memory's database, loaded (and its load measured) unless a kept
    cluster has it already; prints the load figures either way."""
    uri = cluster.uri(name)
    figures = cache / f"{name}.json" if cache is not None else None
    with psycopg.connect(cluster.uri(), autocommit=True) as conn:
        have = _database_names(conn)
        if name in have and figures is not None and figures.exists():
            print(json.loads(figures.read_text())["report"], "(kept from the run that built it)")
            return uri
        for stale in (name, name + "_floor"):
            if stale in have:
                conn.execute(f'DROP DATABASE "{stale}" WITH (FORCE)')
        conn.execute(f'CREATE DATABASE "{name}"')
        conn.execute(f'CREATE DATABASE "{name}_floor"')
    handle = await connect(uri, pool_size=4, min_size=1)
    try:
        await handle.setup()
        with RssSampler() as rss:
            stats = await handle.load(memory.document(), batch_size=args.batch_size, progress=not args.quiet)
    finally:
        await handle.close()
    plain_seconds, layout_seconds = await copy_floors(cluster.uri(name + "_floor"), memory)
    rate = stats.units_read / stats.seconds
    lines = [
        f"load: {stats.units_read} rows, {stats.units_written} written in {stats.seconds:.1f}s = {rate:,.0f} rows/s; "
        f"plain COPY {plain_seconds:.1f}s, ratio {plain_seconds / stats.seconds:.2f} (goal >= 0.5); "
        f"COPY into the project's layout {layout_seconds:.1f}s, ratio {layout_seconds / stats.seconds:.2f}"
    ]
    if rss.samples:
        half = len(rss.samples) // 2
        first, second = rss.samples[: max(half, 1)], rss.samples[half:] or rss.samples
        lines.append(f"RSS during load: first half max {max(first):.0f} MiB, second half max {max(second):.0f} MiB")
    report = "\n".join(lines)
    print(report)
    with psycopg.connect(cluster.uri(), autocommit=True) as conn:
        conn.execute(f'DROP DATABASE "{name}_floor" WITH (FORCE)')
    with psycopg.connect(uri, autocommit=True) as conn:
        conn.execute("VACUUM ANALYZE")
        for statement in _PLAIN_TABLE.strip().split(";\n"):
            if statement.strip():
                conn.execute(statement)
    if figures is not None:
        figures.write_text(json.dumps({"report": report}))
    return uri


async def run(args: argparse.Namespace) -> None:
    started = time.perf_counter()
    cache: Path | None = args.cache_dir.resolve() if args.cache_dir is not None else None
    memory = Memory(real_pairs(cache / "corpus" if cache is not None else CORPUS_DIR), args.rows)
    print(f"memory: {memory.rows} rows, {len(memory.units)} English sources, {len(memory.languages)} target "
          f"languages ({', '.join(memory.languages)}); corpus read in {time.perf_counter() - started:.0f}s")
    cluster = _start_cluster(cache)
    try:
        uri = await build(cluster, f"tm_real_{args.rows}", memory, args, cache)
        handle = await connect(uri, pool_size=4, min_size=1)
        try:
            queries = memory.queries(args.queries)
            await lookups(uri, handle, queries)
            await recall(uri, handle, queries, args.recall_queries)
            await streaming(uri, handle)
        finally:
            await handle.close()
        small = SmallVocabulary(args.small_rows)
        print(f"small-vocabulary memory: {small.rows} rows")
        small_uri = await build(cluster, f"tm_small_{args.small_rows}", small, args, cache)
        handle = await connect(small_uri, pool_size=4, min_size=1)
        try:
            await lookups(small_uri, handle, small.queries(args.small_queries))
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
    parser.add_argument("--small-rows", type=int, default=20_000, help="sentences of the small-vocabulary memory")
    parser.add_argument("--small-queries", type=int, default=400)
    parser.add_argument(
        "--cache-dir", type=Path, default=None,
        help="keep the cluster, the corpus and the loaded memories here and reuse them in later runs",
    )
    asyncio.run(run(parser.parse_args()))


if __name__ == "__main__":
    main()
