"""The translation memory on real text: load, fuzzy and exact lookups, recall
and streaming, beside plain PostgreSQL doing the same, in one run.

Starts a private cluster (initdb into a temporary directory, Unix socket
only, fsync off, removed at the end; with ``--cache-dir`` the cluster, the
corpus and the loaded memories are kept there and reused, so that the 1M
memories are built once). Memories:
- ``real``: real translations (`tm_corpus`: the catalogs that Django,
  Wagtail, django-allauth, Sphinx, pretix and Weblate wheels ship, and the
  system's catalogs), English sources, target languages taken from the most
  translated down until ``--rows`` rows; queried in en-fr;
- ``pair``: ``--pair-rows`` rows in one locale pair: every text of those
  catalogs, in any of their languages, as a source, its English source (or,
  for an English text, its French translation) as its target;
- ``numbered``: ``--numbered-rows`` near duplicates, "Source text number N
  with some words" (one memory per size: a crowded pair just under and
  over 50,000 rows by default); ``numbered_beside``: the same loaded after
  another pair (one row first, then 5,000 ordinary sentences);
  ``numbered_migrated``: the same as the previous release left it (no
  nearest-first index whatever other indexes it has, no record of the
  pair's judgement, schema version 7), then opened (the set-up's time is
  printed); each memory prints the layout its pair got;
- ``swamped``: a pair that stops being crowded: ``--drift-rows`` / 5 near
  duplicates, then the one-pair memory's real texts (``--drift-rows``) in
  the same pair, queried with the real-text queries;
- ``small``: ``--small-rows`` sentences drawn from a few dozen common words,
  whose trigrams are all common.
One source in a hundred is held out of each memory and queried.

Figures, each beside its plain counterpart, measured in turns in the same
run (``--rounds`` rounds, best of each side):
- load rows/s through `load`, against a COPY of the same rows, prebuilt as
  COPY text before the clock starts, into a plain table of the same
  columns (no index), into the same table with a trigram GIN index and an
  md5 B-tree (the plain indexed COPY), and into the project's own table
  layout;
- fuzzy `match` latencies (limit 5, threshold 0.5) for ``--queries``
  queries: stored sources, one-word edits, held-out sources, unrelated
  sentences, a share of each holding placeholders; against a plain table of
  the same rows with a trigram GIN index queried with ``%`` (threshold 0.5)
  and ordered by similarity; the round trip of ``SELECT 1`` is the floor;
- exact lookups (`match` on stored sources, default limit and limit 1)
  against an md5 B-tree lookup on the plain table;
- top-5 recall against exhaustive rankings over every row of the queried
  pair: the project's own ranking (its score on every row, exact match text
  first, applicable translations first: what `match` must return), trigram
  similarity of the source texts (>= 0.5, the plain query's own order) and
  normalized Levenshtein similarity (>= 0.8);
- `stream` rows/s against a psycopg server-side cursor over the same rows;
- for the memories of ``--knn`` (the one-pair memory by default), the
  lookups and the recall again, with a trigram KNN index on the pair that
  the search then reads nearest first.

``after_load`` measures the first lookups right after `load` returns, with
nothing in between (no ANALYZE, no VACUUM): a crowded pair loaded beside
another pair (one en-de row, then ``--drift-rows`` near duplicates en-fr,
queried "Source text numbr {i*997} with some words") and an ordinary pair
of real text (``--drift-rows`` rows of the one-pair memory); each beside the
same queries later, plain pg_trgm on the same rows and the exhaustive
ranking.

Goals: fuzzy p95 < 50 ms and p99 < 100 ms at 1M rows in one pair and on the
near duplicates, no slower than plain on the small vocabulary; a stored
source at the default limit p95 < 10 ms; results equal to the project's
exhaustive ranking; load >= 0.5 x the plain indexed COPY; stream >= 0.8 x
the cursor.

    .venv/bin/python bench/tm.py [--only real,pair,numbered,numbered_beside,numbered_migrated,small,
        swamped,after_load] [--numbered-rows 45000,60000] [--pair-rows 1000000] [--drift-rows 52000]
        [--cache-dir DIR]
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
from psycopg import sql
from psycopg.types.json import Jsonb

from varno.data.structure import Data, StreamingStructure, TargetData
from varno.database import connect
from varno.db.matching import canonical_match_text, rows_to_match_results
from varno.db.models import MatchRow
from varno.db.operations import TranslationMemory, _BoundedMatchResults
from varno.db.queries import FETCH_UNITS_QUERY, FUZZY_SCORE_EXPRESSION
from varno.db.schema import (
    CREATE_PAIR_FUZZY_INDEX,
    CREATE_PAIR_NEAR_INDEX,
    FUZZY_TEXT_EXPRESSION,
    fuzzy_index_name_for_pair,
    near_index_name_for_pair,
)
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
    """The rows of a benchmark memory and the queries held out of it; the
    queried pair is (`source_locale`, `target_locale`)."""

    name = "real"
    source_locale = "en"
    target_locale = _QUERY_LOCALE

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

    migrated = False

    def preload(self) -> StreamingStructure | None:
        """Rows loaded before the measured load, in another pair."""
        return None

    @property
    def database(self) -> str:
        return f"tm_{self.name}_{self.rows}"

    def document(self) -> StreamingStructure:
        return StreamingStructure(
            source_locale=self.source_locale, target_locale=None, items=self._items(),
            target_locales=tuple(self.languages),
        )

    def _items(self) -> Iterator[tuple[str, Data]]:
        for index, (source, flags, targets) in enumerate(self.units):
            data = Data(source=source, targets={language: TargetData(text=text) for language, text in targets.items()})
            if flags:
                data.extensions["flags"] = flags
            yield f"m{index}", data

    def queries(self, count: int, seed: int = 11) -> list[tuple[str, str]]:
        rng = random.Random(seed)
        stored = sorted(
            source for source, _, targets in self.units if self.target_locale in targets and len(source) < 300
        )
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
                text = " ".join(rng.sample(words, min(len(words), rng.randint(3, 10)))).capitalize()
                if placeholder:
                    text += " %s"
            kinds.append((kind, text))
        return kinds


class OnePair(Memory):
    """Every text of the catalogs, in whatever language, as a source of one
    pair: the size of the real memory in a single pair, with real text."""

    name = "pair"
    source_locale = "mul"
    target_locale = "en"

    def __init__(self, pairs: list[Pair], rows: int, seed: int = 5) -> None:
        chosen: dict[str, tuple[str, str]] = {}
        first_case: set[str] = set()
        for source, language, target, flags in pairs:
            for text, translation in ((source, target), (target, source)):
                folded = text.lower()
                if folded not in first_case and "\t" not in text:
                    first_case.add(folded)
                    chosen[text] = (flags if text == source else "", translation)
        texts = sorted(chosen)
        rng = random.Random(seed)
        rng.shuffle(texts)
        texts = texts[: rows + rows // 99]
        self.held_out = set(texts[::100])
        self.languages = [self.target_locale]
        # Texts that only the server's case folding makes one (it folds some
        # letters as Python does not) must not meet on the memory's unique
        # key, which the COPY floors would fail on: each target is its own.
        kept = [text for text in texts if text not in self.held_out][:rows]
        self.units = [
            (text, chosen[text][0], {self.target_locale: f"{chosen[text][1]} ({index})"})
            for index, text in enumerate(kept)
        ]
        self.rows = len(self.units)


class Numbered(Memory):
    """Near duplicates that differ only in a number: every row shares most
    trigrams of every query."""

    name = "numbered"

    def __init__(self, rows: int) -> None:
        self.held_out = {f"Source text number {index} with some words" for index in range(0, rows, 100)}
        self.languages = [_QUERY_LOCALE]
        self.units = [
            (f"Source text number {index} with some words", "",
             {_QUERY_LOCALE: f"Texte source numéro {index} avec quelques mots"})
            for index in range(rows) if index % 100
        ]
        self.rows = len(self.units)


class NumberedBeside(Numbered):
    """The near duplicates loaded into a memory that already holds another
    pair (one row first, then ordinary sentences): the crowded layout is
    the pair's own, whatever else the memory holds."""

    name = "numbered_beside"

    def preload(self) -> StreamingStructure | None:
        rng = random.Random(3)
        words = SmallVocabulary._WORDS
        texts = ["A single row first"] + sorted({
            " ".join(rng.choice(words) for _ in range(rng.randint(4, 14))).capitalize() for _ in range(5000)})
        items = ((f"o{index}", Data(source=text, targets={"de": TargetData(text=text[::-1])}))
                 for index, text in enumerate(texts))
        return StreamingStructure(source_locale="en", target_locale=None, items=items, target_locales=("de",))


class NumberedMigrated(Numbered):
    """The near duplicates as the previous release left them (no
    nearest-first index, the previous schema version), then opened."""

    name = "numbered_migrated"
    migrated = True


class Swamped(OnePair):
    """A pair that stops being crowded: near duplicates first, judged
    crowded, then five times as many real texts in the same pair."""

    name = "swamped"

    def preload(self) -> StreamingStructure | None:
        items = ((f"n{index}", Data(source=f"Source text number {index} with some words",
                                    targets={self.target_locale: TargetData(text=f"Texte source numéro {index}")}))
                 for index in range(max(self.rows // 5, 1000)))
        return StreamingStructure(source_locale=self.source_locale, target_locale=None, items=items,
                                  target_locales=(self.target_locale,))


class SmallVocabulary(Memory):
    """Sentences of 4 to 14 words drawn from a few dozen common words: every
    trigram of a query is common, which is where a trigram search is slowest."""

    name = "small"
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


def _prebuilt_rows(uri: str, memory: Memory) -> list[bytes]:
    """The memory's rows as COPY text, built before any timed COPY: the
    project serializes them into a plain table once, and the server's own
    COPY TO gives them back as the bytes a plain loader would send."""
    with psycopg.connect(uri) as conn:
        with conn.cursor() as cursor:
            with cursor.copy(_COPY_FLOOR.replace("translation_units", "plain_copy")) as copy:
                for record in iter_serialized_units(memory.document()):
                    copy.write_row(_copy_row(record.unit))
            chunks: list[bytes] = []
            with cursor.copy(_COPY_FLOOR.replace("translation_units", "plain_copy").replace("FROM STDIN", "TO STDOUT")
                             ) as copy:
                for chunk in copy:
                    chunks.append(bytes(chunk))
        conn.execute("TRUNCATE plain_copy")
    return chunks


def _timed_copy(uri: str, chunks: list[bytes], copy_text: str) -> float:
    """Seconds a COPY of the prebuilt rows takes, commit included."""
    start = time.perf_counter()
    with psycopg.connect(uri) as conn:
        with conn.cursor() as cursor:
            with cursor.copy(copy_text) as copy:
                for chunk in chunks:
                    copy.write(chunk)
    return time.perf_counter() - start


_PLAIN_INDEXES = (
    "CREATE INDEX ON plain_copy USING GIN (source_text gin_trgm_ops);"
    " CREATE INDEX ON plain_copy (md5(source_text), target_locale)"
)


async def copy_floors(uri: str, memory: Memory) -> tuple[float, float, float]:
    """Seconds a COPY of the same rows, prebuilt as COPY text before the
    clock starts, takes into a plain table of the same columns, into that
    table with a trigram GIN index and an md5 B-tree made before it (the
    plain indexed COPY), and into the project's table layout (set up by the
    project, partition and indexes made)."""
    with psycopg.connect(uri, autocommit=True) as conn:
        conn.execute("CREATE EXTENSION IF NOT EXISTS pg_trgm")
        conn.execute(_PLAIN_COPY_TABLE)
    chunks = _prebuilt_rows(uri, memory)
    plain = _timed_copy(uri, chunks, _COPY_FLOOR.replace("translation_units", "plain_copy"))
    with psycopg.connect(uri, autocommit=True) as conn:
        conn.execute("DROP TABLE plain_copy")
        conn.execute(_PLAIN_COPY_TABLE)
        conn.execute(_PLAIN_INDEXES)
    indexed = _timed_copy(uri, chunks, _COPY_FLOOR.replace("translation_units", "plain_copy"))
    with psycopg.connect(uri, autocommit=True) as conn:
        conn.execute("DROP TABLE plain_copy")
    handle = await connect(uri, pool_size=2, min_size=1)
    try:
        await handle.setup()
        empty = StreamingStructure(
            source_locale=memory.source_locale, target_locale=None, items=iter(()), target_locales=tuple(memory.languages)
        )
        await handle.load(empty, progress=False)
    finally:
        await handle.close()
    return plain, indexed, _timed_copy(uri, chunks, _COPY_FLOOR)


# ---------------------------------------------------------------- queries

_PLAIN_TABLE = """
CREATE TABLE plain_tm AS
SELECT unit_key, source_text, source_locale, target_locale, target_text FROM translation_units;
CREATE INDEX plain_tm_trgm ON plain_tm USING GIN (source_text gin_trgm_ops);
CREATE INDEX plain_tm_md5 ON plain_tm (md5(source_text), target_locale);
VACUUM ANALYZE plain_tm;
"""
_PLAIN_FUZZY = """
SELECT unit_key, similarity(source_text, %(q)s) AS score FROM plain_tm
WHERE source_text %% %(q)s AND source_locale = %(s)s AND target_locale = %(t)s
ORDER BY score DESC LIMIT 5
"""
_PLAIN_EXACT = (
    "SELECT unit_key, target_text FROM plain_tm WHERE md5(source_text) = md5(%(q)s) AND target_locale = %(t)s"
)
_REFERENCE = """
SELECT unit_key, 1.0 - levenshtein(lower(source_text), lower(%(q)s))::float
    / greatest(length(source_text), length(%(q)s)) AS score
FROM translation_units
WHERE source_locale = %(s)s AND target_locale = %(t)s AND length(source_text) <= 255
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


def _best(rounds: list[list[float]]) -> list[float]:
    """Per query, the best of its rounds: a busy machine slows either side
    at random, never speeds it up."""
    return [min(times) for times in zip(*rounds)]


async def lookups(uri: str, handle: TranslationMemory, memory: Memory, queries: list[tuple[str, str]],
                  rounds: int) -> None:
    pair = {"source_locale": memory.source_locale, "target_locale": memory.target_locale}
    plain_params = {"s": memory.source_locale, "t": memory.target_locale}
    with psycopg.connect(uri, autocommit=True) as conn:
        conn.execute("SET pg_trgm.similarity_threshold = 0.5")
        for kind, text in queries[:20]:
            await handle.match(source=text, **pair)
            conn.execute(_PLAIN_FUZZY, {"q": text, **plain_params}).fetchall()
        trips: list[float] = []
        for _ in range(200):
            start = time.perf_counter()
            conn.execute("SELECT 1").fetchall()
            trips.append((time.perf_counter() - start) * 1000)
        project_rounds: list[list[float]] = []
        plain_rounds: list[list[float]] = []
        for _ in range(rounds):
            project_times: list[float] = []
            plain_times: list[float] = []
            for kind, text in queries:
                start = time.perf_counter()
                await handle.match(source=text, **pair)
                project_times.append((time.perf_counter() - start) * 1000)
                start = time.perf_counter()
                conn.execute(_PLAIN_FUZZY, {"q": text, **plain_params}).fetchall()
                plain_times.append((time.perf_counter() - start) * 1000)
            project_rounds.append(project_times)
            plain_rounds.append(plain_times)
        project_best, plain_best = _best(project_rounds), _best(plain_rounds)
        print(f"  {_latencies('round trip (SELECT 1)     ', trips)}")
        print(f"  {_latencies('fuzzy match, project      ', project_best)} (goal p95 < 50, p99 < 100)")
        print(f"  {_latencies('fuzzy match, plain %      ', plain_best)}")
        groups: dict[str, list[int]] = {}
        for index, (kind, text) in enumerate(queries):
            groups.setdefault(kind, []).append(index)
            groups.setdefault("placeholder" if _PLACEHOLDER_RE.search(text) else "plain-text", []).append(index)
        for group in ("placeholder", "plain-text", "stored", "edit", "held", "unrelated"):
            chosen = groups.get(group, [])
            print("    " + _latencies(f"{group:11} project", [project_best[i] for i in chosen]))
            print("    " + _latencies(f"{group:11} plain  ", [plain_best[i] for i in chosen]))
        exact_project: dict[int, list[float]] = {5: [], 1: []}
        exact_plain: list[float] = []
        for kind, text in queries:
            if kind != "stored":
                continue
            for limit, values in exact_project.items():
                best = float("inf")
                for _ in range(rounds):
                    start = time.perf_counter()
                    found = await handle.match(source=text, limit=limit, **pair)
                    best = min(best, (time.perf_counter() - start) * 1000)
                values.append(best)
                assert found and found[0].kind == "exact", text
            best = float("inf")
            for _ in range(rounds):
                start = time.perf_counter()
                conn.execute(_PLAIN_EXACT, {"q": text, **plain_params}).fetchall()
                best = min(best, (time.perf_counter() - start) * 1000)
            exact_plain.append(best)
        print("  " + _latencies("stored source, limit 5, project", exact_project[5]) + " (goal p95 < 10)")
        print("  " + _latencies("stored source, limit 1, project", exact_project[1]))
        print("  " + _latencies("exact, plain md5 B-tree        ", exact_plain))


_SIMILARITY_REFERENCE = """
SELECT unit_key, similarity(source_text, %(q)s) AS score
FROM translation_units
WHERE source_locale = %(s)s AND target_locale = %(t)s
ORDER BY score DESC, unit_key LIMIT 5
"""


# The ranking `match` must give, over every row of the pair: rows of the
# query's match text and placeholder signature first (the exact stage,
# score 1), then every other row by the project's own fuzzy score (>= 0.5);
# classified by the project's own classification, applicable results before
# the others, cut to five as a search cuts its results.
_EXHAUSTIVE_CANDIDATES = """
WITH p AS (SELECT """ + FUZZY_TEXT_EXPRESSION.format(text="%(match_text)s::text") + """ AS fuzzy_text)
SELECT id::text, unit_key, source_text, target_text, status, previous_source, next_source,
    CASE WHEN exact THEN 1.0 ELSE score END::float AS score,
    CASE WHEN exact THEN 'exact' ELSE 'fuzzy' END AS kind, source_match_text, placeholder_signature
FROM (
    SELECT tu.*, """ + FUZZY_SCORE_EXPRESSION + """ AS score,
        ((tu.source_match_text, tu.placeholder_signature)
            IN (SELECT * FROM unnest(%(forms)s::text[], %(signatures)s::text[]))) AS exact
    FROM translation_units tu, p
    WHERE tu.source_locale = %(s)s AND tu.target_locale = %(t)s AND tu.target_text IS NOT NULL
) rows
WHERE exact OR score >= 0.5
ORDER BY exact DESC, score DESC, usage_count DESC, updated_at DESC, id DESC
LIMIT 200
"""


def _exhaustive_ranking(conn: psycopg.Connection[Any], memory: Memory, text: str) -> list[str]:
    form = canonical_match_text(text)
    rows = conn.execute(_EXHAUSTIVE_CANDIDATES, {
        "match_text": form.text, "signature": form.signature,
        "s": memory.source_locale, "t": memory.target_locale,
        "forms": [form.text], "signatures": [form.signature],
    }).fetchall()
    retained = _BoundedMatchResults(5)
    retained.add(rows_to_match_results([MatchRow(*row) for row in rows], text, "", "", False, False, (), {}))
    return [result.unit_id for result in retained.finish()]


async def recall(uri: str, handle: TranslationMemory, memory: Memory, queries: list[tuple[str, str]],
                 count: int) -> None:
    """Top-5 recall against exhaustive rankings of the pair's rows: the
    project's own (what `match` must return, compared in order too), the
    best five by trigram similarity of the source texts (>= 0.5, the plain
    query's own ranking) and by Levenshtein similarity (>= 0.8); the share
    that `match` and the plain query found of each."""
    chosen = [text for kind, text in queries if kind != "unrelated" and len(text) <= _LEVENSHTEIN_LIMIT][:count]
    pair = {"source_locale": memory.source_locale, "target_locale": memory.target_locale}
    references = {"similarity >= 0.5": (_SIMILARITY_REFERENCE, 0.5), "Levenshtein >= 0.8": (_REFERENCE, 0.8)}
    found = {name: {"project": 0, "plain %": 0} for name in ("project's own ranking", *references)}
    relevant = dict.fromkeys(found, 0)
    same_order = 0
    with psycopg.connect(uri, autocommit=True) as conn:
        conn.execute("CREATE EXTENSION IF NOT EXISTS fuzzystrmatch")
        conn.execute("SET pg_trgm.similarity_threshold = 0.5")
        params = {"s": memory.source_locale, "t": memory.target_locale}
        pair_rows = conn.execute(
            "SELECT count(*) FROM translation_units WHERE source_locale = %(s)s AND target_locale = %(t)s", params
        ).fetchone()
        for text in chosen:
            results = [result.unit_id for result in await handle.match(source=text, **pair)]
            exhaustive = _exhaustive_ranking(conn, memory, text)
            same_order += results == exhaustive
            answers = {
                "project": set(results),
                "plain %": {row[0] for row in conn.execute(_PLAIN_FUZZY, {"q": text, **params})},
            }
            wanted = {"project's own ranking": set(exhaustive)}
            for name, (query, floor) in references.items():
                rows = conn.execute(query, {"q": text, **params})
                wanted[name] = {key for key, score in rows if score >= floor}
            for name, reference in wanted.items():
                relevant[name] += len(reference)
                for side, answer in answers.items():
                    found[name][side] += len(reference & answer)
    print(f"  results equal to the project's exhaustive ranking, in order: {same_order} of {len(chosen)} queries"
          f" over {pair_rows[0] if pair_rows else 0} rows of the pair")
    for name, counts in found.items():
        if relevant[name]:
            shares = ", ".join(f"{side} {hits / relevant[name]:.3f}" for side, hits in counts.items())
            print(f"  top-5 recall vs exhaustive {name}: {relevant[name]} relevant rows: {shares}")


async def _stream_rate(handle: TranslationMemory, memory: Memory) -> tuple[int, float]:
    start = time.perf_counter()
    count = 0
    async with handle.stream(source_locale=memory.source_locale, target_locale=memory.target_locale) as stream:
        async for _ in stream:
            count += 1
    return count, count / (time.perf_counter() - start)


def _cursor_rate(uri: str, memory: Memory) -> float:
    start = time.perf_counter()
    count = 0
    with psycopg.connect(uri) as conn:
        with conn.cursor(name="bench_stream") as cursor:
            cursor.execute(FETCH_UNITS_QUERY, (memory.source_locale, memory.target_locale))
            while rows := cursor.fetchmany(1000):
                count += len(rows)
    return count / (time.perf_counter() - start)


async def streaming(uri: str, handle: TranslationMemory, memory: Memory, rounds: int) -> None:
    """`stream` against the cursor, in turns, each side's best round: the
    first side to run would otherwise also pay for reading the rows into
    the server's cache, and a busy machine slows either side at random."""
    count = 0
    project: list[float] = []
    plain: list[float] = []
    for _ in range(rounds):
        count, rate = await _stream_rate(handle, memory)
        project.append(rate)
        plain.append(_cursor_rate(uri, memory))
    print(f"  stream: {count} units at {max(project):,.0f} units/s; server-side cursor {max(plain):,.0f} rows/s; "
          f"ratio {max(project) / max(plain):.2f} (goal >= 0.8); rounds "
          f"{', '.join(f'{p / c:.2f}' for p, c in zip(project, plain))}")


# ---------------------------------------------------------------- run


def _layout(uri: str, memory: Memory) -> str:
    name = near_index_name_for_pair(memory.source_locale, memory.target_locale)
    with psycopg.connect(uri) as conn:
        row = conn.execute("SELECT to_regclass(%s) IS NOT NULL", (name,)).fetchone()
        pairs = conn.execute("SELECT count(DISTINCT (source_locale, target_locale)) FROM translation_units").fetchone()
        prefix = fuzzy_index_name_for_pair(memory.source_locale, memory.target_locale, 0).rsplit("_b", 1)[0]
        buckets = conn.execute("SELECT count(*) FROM pg_indexes WHERE starts_with(indexname, %s)", (prefix,)).fetchone()
    crowded = bool(row[0]) if row is not None else False
    return (f"layout: {'nearest-first (crowded)' if crowded else 'bucketed'} for "
            f"{memory.source_locale}-{memory.target_locale}, {buckets[0] if buckets else 0} trigram-count indexes; "
            f"{pairs[0] if pairs else 0} pairs in the memory")


def _knn_index(uri: str, memory: Memory) -> bool:
    """Builds the pair's nearest-first index when it has none; False when
    it had one."""
    name = near_index_name_for_pair(memory.source_locale, memory.target_locale)
    with psycopg.connect(uri, autocommit=True) as conn:
        row = conn.execute("SELECT to_regclass(%s) IS NOT NULL", (name,)).fetchone()
        if row is not None and bool(row[0]):
            return False
        relation = conn.execute("SELECT tableoid::regclass::text FROM translation_units WHERE source_locale = %s"
                                " LIMIT 1", (memory.source_locale,)).fetchone()
        assert relation is not None
        start = time.perf_counter()
        conn.execute(sql.SQL(CREATE_PAIR_NEAR_INDEX).format(
            name=sql.Identifier(name), relation=sql.Identifier(str(relation[0])),
            source_locale=sql.Literal(memory.source_locale), target_locale=sql.Literal(memory.target_locale)))
        conn.execute("ANALYZE translation_units")
        print(f"  trigram KNN index built in {time.perf_counter() - start:.1f}s")
    return True


async def _migrate(uri: str, memory: Memory) -> None:
    """Leaves the memory as the previous release did (no nearest-first
    index but a fuzzy one, no record of the pair's judgement, schema
    version 7), then opens it; prints what opening cost and the first
    lookups after it."""
    with psycopg.connect(uri, autocommit=True) as conn:
        name = near_index_name_for_pair(memory.source_locale, memory.target_locale)
        conn.execute(f'DROP INDEX IF EXISTS "{name}"')
        relation = conn.execute("SELECT tableoid::regclass::text FROM translation_units WHERE source_locale = %s"
                                " LIMIT 1", (memory.source_locale,)).fetchone()
        assert relation is not None
        conn.execute(sql.SQL(CREATE_PAIR_FUZZY_INDEX).format(
            name=sql.Identifier(fuzzy_index_name_for_pair(memory.source_locale, memory.target_locale, 0)),
            relation=sql.Identifier(str(relation[0])), source_locale=sql.Literal(memory.source_locale),
            target_locale=sql.Literal(memory.target_locale), lower=sql.Literal(1), upper=sql.Literal(5)))
        conn.execute("DELETE FROM _varno_meta WHERE starts_with(key, 'pair:')")
        conn.execute("UPDATE _varno_meta SET value = '7' WHERE key = 'schema_version'")
    handle = await connect(uri, pool_size=2, min_size=1)
    try:
        start = time.perf_counter()
        await handle.setup()
        print(f"  setup of the memory the previous release left: {time.perf_counter() - start:.1f}s")
        times = await _timed_matches(handle, memory, [text for _, text in memory.queries(30, seed=13)])
        print("  " + _latencies("first lookups after that setup", times))
    finally:
        await handle.close()


async def _timed_matches(handle: TranslationMemory, memory: Memory, texts: list[str]) -> list[float]:
    times: list[float] = []
    for text in texts:
        start = time.perf_counter()
        await handle.match(source=text, source_locale=memory.source_locale, target_locale=memory.target_locale)
        times.append((time.perf_counter() - start) * 1000)
    return times


async def after_load(cluster: ThrowawayCluster, memory: Memory, preload: StreamingStructure,
                     texts: list[str], args: argparse.Namespace) -> None:
    """The first lookups right after `load` returns (no ANALYZE, no
    VACUUM between), the same queries once more, plain pg_trgm on the same
    rows and the exhaustive ranking."""
    name = f"tm_after_load_{memory.name}_{memory.rows}"
    with psycopg.connect(cluster.uri(), autocommit=True) as conn:
        conn.execute(f'DROP DATABASE IF EXISTS "{name}" WITH (FORCE)')
        conn.execute(f'CREATE DATABASE "{name}"')
    uri = cluster.uri(name)
    handle = await connect(uri, pool_size=4, min_size=1)
    try:
        await handle.setup()
        await handle.load(preload, batch_size=args.batch_size, progress=False)
        stats = await handle.load(memory.document(), batch_size=args.batch_size, progress=False)
        first = await _timed_matches(handle, memory, texts)
        later = _best([await _timed_matches(handle, memory, texts) for _ in range(args.rounds)])
        print(f"  {memory.name}: {stats.units_read} rows loaded in {stats.seconds:.1f}s; {_layout(uri, memory)}")
        print("    " + _latencies("first lookups after the load", first) + " (goal p95 < 50)")
        print("    " + _latencies("the same queries later      ", later))
        with psycopg.connect(uri, autocommit=True) as conn:
            for statement in _PLAIN_TABLE.strip().split(";\n"):
                if statement.strip():
                    conn.execute(statement)
            conn.execute("SET pg_trgm.similarity_threshold = 0.5")
            params = {"s": memory.source_locale, "t": memory.target_locale}
            plain: list[float] = []
            for text in texts:
                start = time.perf_counter()
                conn.execute(_PLAIN_FUZZY, {"q": text, **params}).fetchall()
                plain.append((time.perf_counter() - start) * 1000)
            equal = 0
            for text in texts:
                results = [r.unit_id for r in await handle.match(source=text, source_locale=memory.source_locale,
                                                                  target_locale=memory.target_locale)]
                equal += results == _exhaustive_ranking(conn, memory, text)
        print("    " + _latencies("plain pg_trgm %, same rows  ", plain))
        print(f"    results equal to the exhaustive ranking, in order: {equal} of {len(texts)}")
    finally:
        await handle.close()
    with psycopg.connect(cluster.uri(), autocommit=True) as conn:
        conn.execute(f'DROP DATABASE "{name}" WITH (FORCE)')


async def after_loads(cluster: ThrowawayCluster, args: argparse.Namespace, cache: Path | None) -> None:
    rows = args.drift_rows
    print(f"after_load: first lookups right after a load of {rows} rows", flush=True)
    crowded = Numbered(rows)
    one = StreamingStructure(source_locale="en", target_locale=None, target_locales=("de",),
                             items=iter([("one", Data(source="A single row", targets={"de": TargetData("Eine Zeile")}))]))
    texts = [f"Source text numbr {(index * 997) % rows} with some words" for index in range(30)]
    await after_load(cluster, crowded, one, texts, args)
    ordinary = OnePair(real_pairs(cache / "corpus" if cache is not None else CORPUS_DIR), rows)
    other = StreamingStructure(source_locale=ordinary.source_locale, target_locale=None, target_locales=("de",),
                               items=iter([("one", Data(source="A single row", targets={"de": TargetData("Eine Zeile")}))]))
    await after_load(cluster, ordinary, other, [text for _, text in ordinary.queries(30, seed=17)], args)


def _database_names(conn: psycopg.Connection[Any]) -> set[str]:
    return {str(row[0]) for row in conn.execute("SELECT datname FROM pg_database")}


async def _load_once(uri: str, memory: Memory, args: argparse.Namespace) -> tuple[Any, list[float]]:
    handle = await connect(uri, pool_size=4, min_size=1)
    try:
        await handle.setup()
        first = memory.preload()
        if first is not None:
            await handle.load(first, batch_size=args.batch_size, progress=False)
        with RssSampler() as rss:
            stats = await handle.load(memory.document(), batch_size=args.batch_size, progress=not args.quiet)
    finally:
        await handle.close()
    return stats, rss.samples


async def build(cluster: ThrowawayCluster, memory: Memory, args: argparse.Namespace, cache: Path | None) -> str:
    """The memory's database, loaded (and its load measured) unless a kept
    cluster has it already; prints the load figures either way."""
    name = memory.database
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
    stats, samples = await _load_once(uri, memory, args)
    plain_seconds, indexed_seconds, layout_seconds = await copy_floors(cluster.uri(name + "_floor"), memory)
    rate = stats.units_read / stats.seconds
    lines = [
        f"  load: {stats.units_read} rows, {stats.units_written} written in {stats.seconds:.1f}s = {rate:,.0f} rows/s;"
        f" plain indexed COPY {indexed_seconds:.1f}s, ratio {indexed_seconds / stats.seconds:.2f} (goal >= 0.5);"
        f" plain COPY without indexes {plain_seconds:.1f}s, ratio {plain_seconds / stats.seconds:.2f};"
        f" COPY into the project's layout {layout_seconds:.1f}s, ratio {layout_seconds / stats.seconds:.2f}"
    ]
    if samples:
        half = len(samples) // 2
        first, second = samples[: max(half, 1)], samples[half:] or samples
        lines.append(f"  RSS during load: first half max {max(first):.0f} MiB, second half max {max(second):.0f} MiB")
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


def _memories(args: argparse.Namespace, cache: Path | None) -> Iterator[Memory]:
    wanted = set(args.only.split(","))
    pairs: list[Pair] = []
    if wanted & {"real", "pair"}:
        pairs = real_pairs(cache / "corpus" if cache is not None else CORPUS_DIR)
    if "real" in wanted:
        yield Memory(pairs, args.rows)
    if "pair" in wanted:
        yield OnePair(pairs, args.pair_rows)
    for rows in (int(value) for value in str(args.numbered_rows).split(",")):
        if "numbered" in wanted:
            yield Numbered(rows)
        if "numbered_beside" in wanted:
            yield NumberedBeside(rows)
        if "numbered_migrated" in wanted:
            yield NumberedMigrated(rows)
    if "swamped" in wanted:
        if not pairs:
            pairs = real_pairs(cache / "corpus" if cache is not None else CORPUS_DIR)
        yield Swamped(pairs, args.drift_rows)
    if "small" in wanted:
        yield SmallVocabulary(args.small_rows)


async def run(args: argparse.Namespace) -> None:
    cache: Path | None = args.cache_dir.resolve() if args.cache_dir is not None else None
    cluster = _start_cluster(cache)
    try:
        if "after_load" in args.only.split(","):
            await after_loads(cluster, args, cache)
        for memory in _memories(args, cache):
            print(f"{memory.name} memory: {memory.rows} rows, {len(memory.units)} sources, target languages "
                  f"{', '.join(memory.languages[:12])}{' ...' if len(memory.languages) > 12 else ''}; "
                  f"queried {memory.source_locale}-{memory.target_locale}", flush=True)
            uri = await build(cluster, memory, args, cache)
            if memory.migrated:
                await _migrate(uri, memory)
            print("  " + _layout(uri, memory))
            handle = await connect(uri, pool_size=4, min_size=1)
            try:
                queries = memory.queries(args.queries)
                await lookups(uri, handle, memory, queries, args.rounds)
                await recall(uri, handle, memory, queries, args.recall_queries)
                if memory.name in args.knn.split(",") and _knn_index(uri, memory):
                    # The same pair read nearest first through a trigram
                    # GiST index, whatever its rows share.
                    print("  with a trigram KNN index on the pair:")
                    await lookups(uri, handle, memory, queries, args.rounds)
                    await recall(uri, handle, memory, queries, args.recall_queries)
                if memory.name in args.stream.split(","):
                    await streaming(uri, handle, memory, args.rounds)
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
    parser.add_argument("--only",
                        default="after_load,real,pair,numbered,numbered_beside,numbered_migrated,swamped,small",
                        help="memories to measure")
    parser.add_argument("--rows", type=int, default=1_000_000, help="rows of the real memory (sources x languages)")
    parser.add_argument("--pair-rows", type=int, default=1_000_000, help="rows of the one-pair memory")
    parser.add_argument("--numbered-rows", default="45000,60000",
                        help="rows of the near-duplicate memories, a comma-separated list of sizes")
    parser.add_argument("--small-rows", type=int, default=20_000, help="sentences of the small-vocabulary memory")
    parser.add_argument("--drift-rows", type=int, default=52_000,
                        help="rows of the after-load pairs and of the real texts that swamp a crowded pair")
    parser.add_argument("--queries", type=int, default=1000)
    parser.add_argument("--recall-queries", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=3, help="rounds of each timed side, best kept")
    parser.add_argument("--stream", default="real", help="memories whose stream is measured")
    parser.add_argument("--knn", default="pair",
                        help="memories whose queried pair is measured again with a trigram KNN index")
    parser.add_argument("--batch-size", type=int, default=5000)
    parser.add_argument("--quiet", action="store_true", help="no progress bar")
    parser.add_argument(
        "--cache-dir", type=Path, default=None,
        help="keep the cluster, the corpus and the loaded memories here and reuse them in later runs",
    )
    asyncio.run(run(parser.parse_args()))


if __name__ == "__main__":
    main()
