"""Lookups in a translation memory: the argument checks of a match, the
exact stages (in-context first when a context is given) and then the
fuzzy stage on one reader connection, and batches of lookups.
"""

from __future__ import annotations

import importlib
import operator
from collections.abc import Coroutine, Iterable
from datetime import datetime
from typing import Any, Final


from varno.type_checks import checked_bool, checked_str, expected_type_error
from varno.core.logger import logger
from varno.core.progress import BAR_DELAY
from varno.data.structure import Tags
from varno.db.batching import unstorable_reason
from varno.db.session import Connection
from varno.db.matching import MatchQuery, TagSignature, canonical_match_text, tags_signature_from_tags
from varno.db.memory_core import MemoryCore
from varno.db.placeholder_texts import plain_reading
from varno.db.queries import ICE_MATCH_QUERY, MATCH_QUERY
from varno.placeholders import CanonicalPlaceholderText
from varno.types.match import MatchResult
from varno.db.argument_checks import checked_int
from varno.db.fuzzy_stage import (
    BoundedMatchResults, BoundedMatchResults as _BoundedMatchResults,
    candidate_match_limit, candidate_match_limit as _candidate_match_limit,
    fetch_match_page,
    retain_match_page,
    scan_fuzzy_levels,
)


# The similarity threshold of the `%` operator, and one generic plan for
# every prepared match statement: their plans do not depend on the values
# (the fuzzy statement names its locale pair in its text), so a lookup does
# not plan its statement anew. Both for the transaction only.
_SET_MATCH_SETTINGS: Final = (
    "SELECT set_config('pg_trgm.similarity_threshold', %s, true),"
    " set_config('plan_cache_mode', 'force_generic_plan', true)"
)


def tqdm(iterable: Iterable[Any], *, total: int | None, desc: str, unit: str, disable: bool) -> Any:
    """A tqdm bar over `iterable`; tqdm is loaded at the first bar."""
    bar_class: Any = importlib.import_module("tqdm").tqdm
    # As every bar of the package: drawn on a terminal, after a second of work.
    shown: bool | None = None
    return bar_class(iterable, total=total, desc=desc, unit=unit, disable=True if disable else shown, delay=BAR_DELAY)


def _checked_float(value: object) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise expected_type_error("float", value)
    return float(value)


def _checked_optional_tags(value: object) -> Tags | None:
    if value is not None and not isinstance(value, Tags):
        raise expected_type_error("varno.data.structure.Tags or None", value)
    return value


def _check_match_options(limit: int, threshold: float) -> None:
    if limit < 1:
        raise ValueError("limit must be at least 1")
    if threshold < 0.0 or threshold > 1.0:
        raise ValueError("threshold must be between 0.0 and 1.0")


def match_page_size(limit: int) -> int:
    return min(candidate_match_limit(limit), 512)
_match_page_size = match_page_size


def _refuse_unstorable_query(query: MatchQuery) -> None:
    named = (
        ("source", query.source),
        ("source_locale", query.source_locale),
        ("target_locale", query.target_locale),
        ("previous_source", query.previous_source),
        ("next_source", query.next_source),
    )
    for name, text in named:
        reason = unstorable_reason(text)
        if reason is not None:
            raise ValueError(
                f"translation-memory query {query.source!r} holds {reason} in {name}; PostgreSQL text cannot hold it"
            )


def _required_match_value(item: dict[str, Any], key: str) -> str:
    if not isinstance(item, dict):
        raise expected_type_error("dict", item)
    checked_str(key)
    value = item.get(key)
    if isinstance(value, str):
        return value
    raise ValueError(f"match input is missing {key!r}")


def _optional_match_value(item: dict[str, Any], key: str) -> str:
    if key not in item:
        return ""
    return checked_str(item[key])


def start_match(
    memory: MemoryCore,
    *,
    source: str,
    source_locale: str,
    target_locale: str,
    previous_source: str = "",
    next_source: str = "",
    limit: int = 5,
    threshold: float = 0.5,
    source_tags: Tags | None = None,
    tag_signature: TagSignature | None = None,
    require_tags: bool = False,
) -> Coroutine[Any, Any, list[MatchResult]]:
    for text in (source, source_locale, target_locale, previous_source, next_source):
        checked_str(text)
    checked_int(limit)
    value = _checked_float(threshold)
    _checked_optional_tags(source_tags)
    if tag_signature is not None and not isinstance(tag_signature, tuple):
        raise expected_type_error("tuple", tag_signature)
    checked_bool(require_tags)
    query = MatchQuery(
        source, source_locale, target_locale, previous_source, next_source, limit, value, require_tags,
        tag_signature if tag_signature else (),
    )
    return _match(memory, query, source_tags)


async def _match(memory: MemoryCore, query: MatchQuery, source_tags: Tags | None) -> list[MatchResult]:
    """`query` with the signature of `source_tags` when it names none of
    its own, on one reader connection."""
    _check_match_options(query.limit, query.threshold)
    _refuse_unstorable_query(query)
    if not query.source_tag_signature and source_tags is not None:
        query = query.with_tag_signature(tags_signature_from_tags(source_tags))
    if source_tags is not None:
        # A source whose placeholders are codes is looked up in the reading
        # they give, as the rows store it.
        query = query.with_source(plain_reading(query.source, source_tags.source_tag_map, source_tags.source_parts))
    logger.debug(
        "Matching source_locale=%s target_locale=%s limit=%d threshold=%.2f",
        query.source_locale,
        query.target_locale,
        query.limit,
        query.threshold,
    )
    async with memory._pools.reader.connection() as conn:
        results = await _match_results_on_connection(memory, conn, query)
    logger.debug("Match returned %d results", len(results))
    return results


async def _match_results_on_connection(memory: MemoryCore, conn: Connection, query: MatchQuery) -> list[MatchResult]:
    _refuse_unstorable_query(query)
    query_match = canonical_match_text(query.source)
    page_size = match_page_size(query.limit)
    retained = BoundedMatchResults(query.limit)
    async with conn.cursor() as cur:
        await cur.execute(_SET_MATCH_SETTINGS, (str(float(query.threshold)),))
    exact_params = _exact_stage_params(query_match, query)
    stages: list[tuple[str, tuple[Any, ...]]] = []
    if query.require_context:
        stages.append((ICE_MATCH_QUERY, exact_params))
    stages.append((MATCH_QUERY, exact_params + (query.require_context,)))
    for statement, params in stages:
        if retained.full:
            break
        await _scan_exact_match_pages(memory, conn, params, statement, retained, page_size, query)
    await scan_fuzzy_levels(memory, conn, query, query_match, retained, page_size)
    return retained.finish()


def _exact_stage_params(match: CanonicalPlaceholderText, query: MatchQuery) -> tuple[Any, ...]:
    return (
        match.text, match.text, match.signature, query.source_locale, query.target_locale, query.previous_source,
        query.next_source,
    )


async def _scan_exact_match_pages(
    memory: MemoryCore,
    conn: Connection,
    query_params: tuple[Any, ...],
    statement: str,
    retained: BoundedMatchResults,
    page_size: int,
    query: MatchQuery,
) -> None:
    after_usage_count: int | None = None
    after_updated_at: datetime | None = None
    after_id: str | None = None
    while not retained.full:
        params = query_params + (after_usage_count, after_updated_at, after_id, page_size)
        rows = await fetch_match_page(memory, conn, statement, params)
        if not rows:
            return
        await retain_match_page(memory, conn, retained, rows, query)
        if retained.full or len(rows) < page_size:
            return
        last = rows[-1]
        if last.page_updated_at is None:
            raise RuntimeError("database exact-match page is missing its ordering timestamp")
        after_usage_count = last.page_usage_count
        after_updated_at = last.page_updated_at
        after_id = last.id


def start_match_batch(
    memory: MemoryCore, inputs: Iterable[dict[str, Any]], *, limit: int = 5, threshold: float = 0.5, progress: bool = True
) -> Coroutine[Any, Any, list[list[MatchResult]]]:
    checked_int(limit)
    value = _checked_float(threshold)
    checked_bool(progress)
    return _match_batch(memory, inputs, limit, value, progress)


async def _match_batch(
    memory: MemoryCore, inputs: Iterable[dict[str, Any]], limit: int, threshold: float, progress: bool
) -> list[list[MatchResult]]:
    _check_match_options(limit, threshold)
    results: list[list[MatchResult]] = []
    input_iterator = iter(inputs)
    hinted_total = operator.length_hint(input_iterator, 0)
    total: int | None = hinted_total if hinted_total > 0 else None
    logger.debug("Running batch match%s", f" for {hinted_total} queries" if total is not None else "")
    if memory._pipeline:
        async with memory._pools.reader.connection() as conn:
            async with conn.pipeline():
                for item in tqdm(input_iterator, total=total, desc="Matching", unit="queries", disable=not progress):
                    if not isinstance(item, dict):
                        raise expected_type_error("dict", item)
                    results.append(await _match_from_input_on_connection(memory, conn, item, limit, threshold))
        return results
    for item in tqdm(input_iterator, total=total, desc="Matching", unit="queries", disable=not progress):
        if not isinstance(item, dict):
            raise expected_type_error("dict", item)
        results.append(await _match_from_input(memory, item, limit, threshold))
    return results


def _input_query(item: dict[str, Any], limit: int, threshold: float) -> MatchQuery:
    """The query of one batch input: no tags asked for."""
    source = _required_match_value(item, "source")
    source_locale = _required_match_value(item, "source_locale")
    target_locale = _required_match_value(item, "target_locale")
    previous_source = _optional_match_value(item, "previous_source")
    next_source = _optional_match_value(item, "next_source")
    return MatchQuery(source, source_locale, target_locale, previous_source, next_source, limit, threshold)


async def _match_from_input_on_connection(
    memory: MemoryCore, conn: Connection, item: dict[str, Any], limit: int, threshold: float
) -> list[MatchResult]:
    return await _match_results_on_connection(memory, conn, _input_query(item, limit, threshold))


async def _match_from_input(memory: MemoryCore, item: dict[str, Any], limit: int, threshold: float) -> list[MatchResult]:
    return await _match(memory, _input_query(item, limit, threshold), None)
