"""The fuzzy stage of a lookup: rounds of candidates in descending levels
of score over the bucketed trigram indexes, or one nearest-first walk on
a crowded pair, and the page retention the exact stage shares.
"""

from __future__ import annotations

from collections.abc import Iterable
from dataclasses import dataclass
from datetime import datetime, timezone
from typing import Any, Final, TypeAlias

from psycopg import sql
from psycopg.rows import class_row

from varno.type_checks import checked_str, expected_type_error
from varno.db.session import Connection
from varno.db.fuzzy_plan import BucketWindow, level_buckets, search_levels
from varno.db.matching import MatchQuery, TagSignature, result_order, rows_to_match_results, tag_rows_signature
from varno.db.memory_core import MemoryCore
from varno.db.models import MatchRow
from varno.db.queries import FETCH_TAG_SIGNATURES_QUERY, FUZZY_MATCH_QUERY, NEAR_MATCH_QUERY
from varno.db.schema import TRIGRAM_COUNT_EXPRESSION, near_index_name_for_pair
from varno.placeholders import CanonicalPlaceholderText
from varno.types.match import MatchResult


# A fuzzy search reads at most this many pages. Without the bound a query
# none of whose candidates can be applied (every tag signature differs, no
# translation can be reformed) would read every candidate above the
# threshold, which at a threshold of 0 is the whole locale pair.
MAX_FUZZY_PAGES: Final = 8
# The trigram count of the query's fuzzy text, which tells the buckets a
# fuzzy level reads; and the similarity threshold of the `%` operator at a
# level, for the rest of the transaction.
_QUERY_TRIGRAM_COUNT: Final = (
    "SELECT " + TRIGRAM_COUNT_EXPRESSION.replace("source_match_text", "%s::text") + ", to_regclass(%s) IS NOT NULL"
)
_SET_FUZZY_LEVEL: Final = "SELECT set_config('pg_trgm.similarity_threshold', %s, true)"
# The order key of a fuzzy candidate: score, usage count, update time, id,
# all descending, as the statement orders them.
_FuzzyKey: TypeAlias = tuple[float, int, datetime, str]
_OLDEST: Final = datetime.min.replace(tzinfo=timezone.utc)


def _fuzzy_key(row: MatchCandidateRow) -> _FuzzyKey:
    if row.page_updated_at is None:
        raise RuntimeError("database fuzzy-match page is missing its ordering timestamp")
    return row.score, row.page_usage_count, row.page_updated_at, row.id


def _level_start(level: float) -> _FuzzyKey:
    """The key that every row scoring below `level` comes after."""
    return level, -2147483648, _OLDEST, "00000000-0000-0000-0000-000000000000"


# Candidate rows are classified in slices of at least this many.
_CLASSIFY_AT_LEAST: Final = 4


@dataclass(slots=True)
class MatchCandidateRow(MatchRow):
    page_usage_count: int = 0
    page_updated_at: datetime | None = None
    # The trigram similarity and distance of a row read nearest first.
    page_similarity: float = 0.0
    page_distance: float = 0.0
_MatchCandidateRow = MatchCandidateRow


def candidate_match_limit(limit: int) -> int:
    # The factor meets a bounded limit only, so that a huge limit takes no
    # product past the compiled small-integer range.
    return limit + min(max(3 * min(limit, 1000), 16), 1000)
_candidate_match_limit = candidate_match_limit


class BoundedMatchResults:
    """The results of one search: the best `limit` applicable ones and a
    bounded reserve of the others, in order of arrival."""

    def __init__(self, limit: int) -> None:
        self._limit = limit
        self._fallback_limit = candidate_match_limit(limit)
        self._safe: list[MatchResult] = []
        self._fallback: list[MatchResult] = []
        # Ids of the rows already classified: a row that two stages (or the
        # two forms of one query) find is kept once.
        self.seen: set[str] = set()

    @property
    def full(self) -> bool:
        return len(self._safe) >= self._limit

    @property
    def missing(self) -> int:
        """How many applicable results the search still lacks."""
        return max(self._limit - len(self._safe), 0)

    def add(self, results: Iterable[MatchResult]) -> None:
        for result in results:
            if not isinstance(result, MatchResult):
                raise expected_type_error("varno.types.match.MatchResult", result)
            if result.can_apply:
                # A later row may rank above a kept one (an exact-stage row
                # found in context): the best `limit` stay.
                self._safe.append(result)
                if len(self._safe) > self._limit:
                    self._safe.sort(key=result_order, reverse=True)
                    self._safe.pop()
            elif len(self._fallback) < self._fallback_limit:
                self._fallback.append(result)

    def finish(self) -> list[MatchResult]:
        combined = self._safe + self._fallback
        combined.sort(key=result_order, reverse=True)
        return combined[: self._limit]
_BoundedMatchResults = BoundedMatchResults


async def scan_fuzzy_levels(
    memory: MemoryCore,
    conn: Connection,
    query: MatchQuery,
    query_match: CanonicalPlaceholderText,
    retained: BoundedMatchResults,
    page_size: int,
) -> None:
    """The fuzzy stage: rounds of candidates in descending levels of
    score, each round complete down to where it stops, until the search
    holds its results or has read its bound of rows.

    A round reads, for each bucket the level allows, the best page of
    rows that reach the level and come after the round's start key. When
    a bucket fills its page, the rows of the other buckets below that
    page's last key may have better rows of that bucket after them, so
    the round keeps only the rows above it and the next round starts
    there; otherwise the round is complete down to the level.
    """
    if retained.full:
        return
    source_locale, target_locale = query.source_locale, query.target_locale
    async with conn.cursor() as cursor:
        await cursor.execute(
            _QUERY_TRIGRAM_COUNT, (query_match.text, near_index_name_for_pair(source_locale, target_locale))
        )
        count_row = await cursor.fetchone()
    query_trigrams = int(count_row[0]) if count_row is not None else 0
    if count_row is not None and bool(count_row[1]):
        await _scan_nearest_first(memory, conn, query, query_match, retained, page_size)
        return
    statements: dict[int, sql.Composed] = {}
    rows_read = 0
    start: _FuzzyKey | None = None
    continuing = False
    levels = search_levels(query.threshold)
    level_index = 0
    while level_index < len(levels) and not retained.full and rows_read < MAX_FUZZY_PAGES * page_size:
        level = levels[level_index]
        windows = level_buckets(query_trigrams, level)
        for window in windows:
            if window.bucket not in statements:
                statements[window.bucket] = sql.SQL(FUZZY_MATCH_QUERY).format(
                    source_locale=sql.Literal(source_locale),
                    target_locale=sql.Literal(target_locale),
                    lower=sql.Literal(window.lower),
                    upper=sql.Literal(window.upper),
                )
        # Every round runs the level's statements anew, which costs what
        # their index scans cost: a round that goes on after a cut takes
        # what is left of the search's bound at once.
        round_size = max(page_size, MAX_FUZZY_PAGES * page_size - rows_read) if continuing else page_size
        pages = await _fetch_fuzzy_round(
            memory,
            conn, statements, windows, query_match, level, start, round_size
        )
        cut: _FuzzyKey | None = None
        candidates: list[MatchCandidateRow] = []
        for page in pages:
            rows_read += len(page)
            candidates.extend(page)
            if len(page) >= round_size:
                last = _fuzzy_key(page[-1])
                if cut is None or last > cut:
                    cut = last
        if cut is not None:
            limit_key = cut
            candidates = [row for row in candidates if _fuzzy_key(row) >= limit_key]
        candidates.sort(key=_fuzzy_key, reverse=True)
        if candidates:
            await retain_match_page(memory, conn, retained, candidates, query)
        continuing = cut is not None
        if cut is not None:
            # The rest of this level, after the cut.
            start = cut
        else:
            start = _level_start(level)
            level_index += 1


async def _scan_nearest_first(
    memory: MemoryCore,
    conn: Connection,
    query: MatchQuery,
    query_match: CanonicalPlaceholderText,
    retained: BoundedMatchResults,
    page_size: int,
) -> None:
    """The fuzzy stage of a crowded pair: its rows nearest first, page
    by page, until the search holds its results, the rows fall below the
    threshold or the search has read its bound of rows.

    No row after a page is more similar than the page's last, and a
    score is at most the similarity: the rows read that score above it
    are the best there are, and go to the results in order; the others
    wait for the next page."""
    threshold = query.threshold
    bound = MAX_FUZZY_PAGES * page_size
    pending: list[MatchCandidateRow] = []
    rows_read = 0
    after_distance: float | None = None
    after_ids: list[str] = []
    size = page_size
    done = False
    while not done and not retained.full:
        # Each page walks the index again from its start, past the rows
        # read: after the first page, a walk that goes on takes what is
        # left of the search's bound at once.
        size = min(size, bound - rows_read)
        statement = sql.SQL(NEAR_MATCH_QUERY).format(
            source_locale=sql.Literal(query.source_locale),
            target_locale=sql.Literal(query.target_locale),
            row_bound=sql.Literal(size),
        )
        page = await fetch_match_page(memory, conn, statement, {
            "match_text": query_match.text,
            "signature": query_match.signature,
            "after_distance": after_distance,
            "after_ids": after_ids,
        })
        rows_read += len(page)
        similarity = page[-1].page_similarity if page else -1.0
        done = len(page) < size or similarity < threshold or rows_read >= bound
        if page:
            last = page[-1].page_distance
            if last != after_distance:
                after_ids = []
            after_distance = last
            after_ids.extend(row.id for row in page if row.page_distance == last)
        pending.extend(row for row in page if row.score >= threshold)
        pending.sort(key=_fuzzy_key, reverse=True)
        cut = len(pending) if done else sum(1 for row in pending if row.score > similarity)
        released, pending = pending[:cut], pending[cut:]
        if released:
            await retain_match_page(memory, conn, retained, released, query)
        size = bound


async def _fetch_fuzzy_round(
    memory: MemoryCore,
    conn: Connection,
    statements: dict[int, sql.Composed],
    windows: list[BucketWindow],
    query_match: CanonicalPlaceholderText,
    level: float,
    start: _FuzzyKey | None,
    page_size: int,
) -> list[list[MatchCandidateRow]]:
    """One page of each window's bucket; in pipeline mode every
    statement of the round goes out before any result is read, and the
    round costs one round trip."""
    cursors = [conn.cursor(row_factory=class_row(MatchCandidateRow)) for _ in windows]
    try:
        if memory._pipeline:
            async with conn.pipeline():
                await _send_fuzzy_round(conn, cursors, statements, windows, query_match, level, start,
                                             page_size)
        else:
            await _send_fuzzy_round(conn, cursors, statements, windows, query_match, level, start,
                                         page_size)
        pages: list[list[MatchCandidateRow]] = []
        for cursor in cursors:
            pages.append(await cursor.fetchall())
    finally:
        for cursor in cursors:
            await cursor.close()
    return pages


async def _send_fuzzy_round(
    conn: Connection,
    cursors: list[Any],
    statements: dict[int, sql.Composed],
    windows: list[BucketWindow],
    query_match: CanonicalPlaceholderText,
    level: float,
    start: _FuzzyKey | None,
    page_size: int,
) -> None:
    async with conn.cursor() as settings:
        await settings.execute(_SET_FUZZY_LEVEL, (str(float(level)),))
    for cursor, window in zip(cursors, windows):
        await cursor.execute(
            statements[window.bucket],
            {
                "match_text": query_match.text,
                "signature": query_match.signature,
                "threshold": float(level),
                "min_count": window.min_count,
                "max_count": window.max_count,
                "after_score": start[0] if start is not None else None,
                "after_usage_count": start[1] if start is not None else None,
                "after_updated_at": start[2] if start is not None else None,
                "after_id": start[3] if start is not None else None,
                "page_size": page_size,
            },
            prepare=True,
        )


async def fetch_match_page(
    memory: MemoryCore, conn: Connection, query: str | sql.Composed, params: tuple[Any, ...] | dict[str, Any]
) -> list[MatchCandidateRow]:
    async with conn.cursor(row_factory=class_row(MatchCandidateRow)) as cursor:
        await cursor.execute(query, params, prepare=True)
        return await cursor.fetchall()


async def retain_match_page(
    memory: MemoryCore,
    conn: Connection,
    retained: BoundedMatchResults,
    rows: list[MatchCandidateRow],
    query: MatchQuery,
) -> None:
    fresh = [row for row in rows if row.id not in retained.seen]
    retained.seen.update([row.id for row in fresh])
    rows = fresh
    signatures: dict[str, TagSignature] = {}
    if query.require_tags:
        signatures = await _candidate_tag_signatures_on_connection(memory, rows, query.source_locale, conn)
    # Rows come best first: once the search holds `limit` applicable
    # results, the rows after them cannot enter it, so they are not
    # classified (reforming a translation is the dear part).
    start = 0
    while start < len(rows) and not retained.full:
        end = start + max(retained.missing, _CLASSIFY_AT_LEAST)
        retained.add(
            rows_to_match_results(
                rows[start:end],
                query.source,
                query.previous_source,
                query.next_source,
                query.require_context,
                query.require_tags,
                query.source_tag_signature,
                signatures,
            )
        )
        start = end


async def _candidate_tag_signatures_on_connection(
    memory: MemoryCore, rows: Iterable[MatchRow], source_locale: str, conn: Connection
) -> dict[str, TagSignature]:
    checked_str(source_locale)
    grouped: dict[str, list[tuple[str, str]]] = {}
    for row in rows:
        if not isinstance(row, MatchRow):
            raise expected_type_error("varno.db.models.MatchRow", row)
        grouped.setdefault(row.id, [])
    ids = list(grouped)
    async with conn.cursor() as cursor:
        await cursor.execute(FETCH_TAG_SIGNATURES_QUERY, (ids, source_locale))
        fetched = await cursor.fetchall()
    for fetched_row in fetched:
        if not isinstance(fetched_row, tuple):
            raise expected_type_error("tuple", fetched_row)
        grouped.setdefault(str(fetched_row[0]), []).append((str(fetched_row[1]), str(fetched_row[2])))
    return {unit_id: tag_rows_signature(pairs) for unit_id, pairs in grouped.items()}


async def _candidate_tag_signatures(
    memory: MemoryCore, rows: Iterable[MatchRow], source_locale: str
) -> dict[str, TagSignature]:
    async with memory._pools.reader.connection() as conn:
        return await _candidate_tag_signatures_on_connection(memory, rows, source_locale, conn)
