"""Which locale pairs are crowded, and their nearest-first index.

A pair is crowded when its texts share most of their trigrams: on average,
a trigram of a sampled text is in at least `CROWDED_SHARE` of the sampled
texts. Near duplicates share nine in ten; real catalogs, three in a
hundred, which the bucketed fuzzy indexes serve better than a walk whose
trigram signatures say little of long texts (on a million rows of real
catalogs, a nearest-first walk answers several times slower than the
bucketed indexes, which is why size alone never makes a pair crowded). The decision belongs to the
pair alone, whatever else the memory holds, and it is taken from what the
pair's rows share, not from how many there are: the bucketed indexes read
every posting list of a query trigram, which on a crowded pair is most of
the pair at any size. A pair too small to sample (`CROWDED_SAMPLE_ROWS`)
is read whole by any index in a few milliseconds and is left ordinary.

A crowded pair is searched nearest first only: its trigram-count fuzzy
indexes would only cost writes. A load that starts a pair decides from the
pair's first rows in its first batch, before it writes them, whether the
pair gets those indexes at all; the decision on the stored rows after the
load stays the one that makes the nearest-first index, and a pair it finds
ordinary gets its fuzzy indexes then.

A decision holds while the pair keeps about the rows it was taken on. The
meta table records, per pair, how many translated rows it had when it was
last judged and how many loads wrote into it since; once those reach
`REJUDGE_SHARE` of the first, the pair is judged again on a sample spread
over all its rows and given the indexes the new decision needs: a crowded
pair that ordinary rows swamped loses its nearest-first index, which
lookups would otherwise keep walking, and gets its fuzzy indexes back. A pair
with no record (stored by an earlier release or another client) is judged
at the next set-up or load that can take its lock.
"""

from __future__ import annotations

from collections.abc import Iterable, Mapping
from typing import Any, Final, TypeAlias

from psycopg import sql

from varno.core.logger import logger
from varno.db.schema import CREATE_PAIR_NEAR_INDEX, FUZZY_TEXT_EXPRESSION, near_index_name_for_pair
from varno.db.session import Connection

CROWDED_SAMPLE_ROWS = 500
CROWDED_SHARE = 0.3
# The share of a pair's rows at its last judgement that loads must have
# written into it since for it to be judged again.
REJUDGE_SHARE = 0.5

_RELATION_EXISTS: Final = "SELECT to_regclass(%s) IS NOT NULL"
# The rows of the pair with the lowest ids, their trigrams and, for each,
# the share of the sampled texts that hold it. Row ids are random, so the
# sample is spread over the whole pair, however its rows came in: the rows
# a scan finds first are the oldest, which a pair that changed no longer
# looks like.
_PAIR_SAMPLE: Final = """
WITH sample AS (
    SELECT row_number() OVER () AS r, source_fuzzy_text AS f FROM (
        SELECT source_fuzzy_text FROM translation_units
        WHERE source_locale = %s AND target_locale = %s AND target_text IS NOT NULL
        ORDER BY id
        LIMIT %s
    ) AS taken
),
grams AS (SELECT DISTINCT r, g FROM sample, unnest(show_trgm(f)) AS g),
shares AS (SELECT g, count(*)::float8 / (SELECT count(*) FROM sample) AS share FROM grams GROUP BY g)
SELECT coalesce(avg(shares.share), 0), (SELECT count(*) FROM sample) FROM grams JOIN shares USING (g)
"""
# The same shares over match texts a load is about to write.
_TEXTS_SAMPLE: Final = """
WITH sample AS (
    SELECT r, """ + FUZZY_TEXT_EXPRESSION.format(text="m") + """ AS f FROM unnest(%s::text[]) WITH ORDINALITY AS taken(m, r)
),
grams AS (SELECT DISTINCT r, g FROM sample, unnest(show_trgm(f)) AS g),
shares AS (SELECT g, count(*)::float8 / (SELECT count(*) FROM sample) AS share FROM grams GROUP BY g)
SELECT coalesce(avg(shares.share), 0) FROM grams JOIN shares USING (g)
"""
_PAIR_ROWS_UP_TO: Final = (
    "SELECT count(*) FROM (SELECT 1 FROM translation_units"
    " WHERE source_locale = %s AND target_locale = %s AND target_text IS NOT NULL LIMIT %s) AS counted"
)


async def pair_crowded(cursor: Any, source_locale: str, target_locale: str) -> bool:
    """Whether the pair's rows share most of their trigrams."""
    await cursor.execute(_PAIR_ROWS_UP_TO, (source_locale, target_locale, CROWDED_SAMPLE_ROWS))
    count_row = await cursor.fetchone()
    if count_row is None or int(count_row[0]) < CROWDED_SAMPLE_ROWS:
        return False
    await cursor.execute(_PAIR_SAMPLE, (source_locale, target_locale, 2 * CROWDED_SAMPLE_ROWS))
    share_row = await cursor.fetchone()
    return share_row is not None and float(share_row[0]) >= CROWDED_SHARE


async def texts_crowded(cursor: Any, match_texts: list[str]) -> bool:
    """Whether the first rows of a pair that a load writes, by their match
    texts (translated rows only, in load order), share most of their
    trigrams, as `pair_crowded` decides on stored rows."""
    if len(match_texts) < CROWDED_SAMPLE_ROWS:
        return False
    await cursor.execute(_TEXTS_SAMPLE, (match_texts[: 2 * CROWDED_SAMPLE_ROWS],))
    share_row = await cursor.fetchone()
    return share_row is not None and float(share_row[0]) >= CROWDED_SHARE


async def ensure_near_indexes(conn: Connection, pairs: Iterable[tuple[str, str]], relations: Mapping[str, str]) -> None:
    """Makes the nearest-first index of each crowded pair that lacks one,
    on the relation of its source locale; the caller holds the locks of
    the pairs' loads."""
    async with conn.cursor() as cursor:
        for source_locale, target_locale in sorted(set(pairs)):
            name = near_index_name_for_pair(source_locale, target_locale)
            await cursor.execute(_RELATION_EXISTS, (name,))
            exists_row = await cursor.fetchone()
            if exists_row is not None and bool(exists_row[0]):
                continue
            if not await pair_crowded(cursor, source_locale, target_locale):
                continue
            logger.info("Creating nearest-first index %s for crowded pair %s to %s", name, source_locale,
                        target_locale)
            await cursor.execute(
                sql.SQL(CREATE_PAIR_NEAR_INDEX).format(
                    name=sql.Identifier(name),
                    relation=sql.Identifier(relations[source_locale]),
                    source_locale=sql.Literal(source_locale),
                    target_locale=sql.Literal(target_locale),
                )
            )


Pair: TypeAlias = tuple[str, str]

_PAIR_RECORD_PREFIX: Final = "pair:"
_SELECT_PAIR_RECORDS: Final = "SELECT key, value FROM _varno_meta WHERE key = ANY(%s::text[])"
_UPSERT_PAIR_RECORD: Final = """
    INSERT INTO _varno_meta (key, value) VALUES (%s, %s)
    ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value
"""
_PAIR_TRANSLATED_ROWS: Final = (
    "SELECT count(*) FROM translation_units"
    " WHERE source_locale = %s AND target_locale = %s AND target_text IS NOT NULL"
)
_EXISTING_RELATIONS: Final = "SELECT name FROM unnest(%s::text[]) AS name WHERE to_regclass(name) IS NOT NULL"
_DROP_INDEX: Final = "DROP INDEX IF EXISTS {}"


def pair_record_key(source_locale: str, target_locale: str) -> str:
    """The meta key of a pair's judgement record."""
    return _PAIR_RECORD_PREFIX + source_locale + "\x1f" + target_locale


def _parsed_record(value: object) -> tuple[int, int] | None:
    """(rows at the last judgement, rows written since) from a stored
    record; None for anything else, which has the pair judged again."""
    fields = str(value).split(" ")
    if len(fields) != 2 or not all(field.isascii() and field.isdigit() for field in fields):
        return None
    return int(fields[0], 10), int(fields[1], 10)


async def pair_records(cursor: Any, pairs: Iterable[Pair]) -> dict[Pair, tuple[int, int]]:
    """The judgement record of each of `pairs` that has a readable one."""
    chosen = sorted(set(pairs))
    if not chosen:
        return {}
    keys = {pair_record_key(*pair): pair for pair in chosen}
    await cursor.execute(_SELECT_PAIR_RECORDS, (list(keys),))
    records: dict[Pair, tuple[int, int]] = {}
    for key, value in await cursor.fetchall():
        parsed = _parsed_record(value)
        pair = keys.get(str(key))
        if parsed is not None and pair is not None:
            records[pair] = parsed
    return records


def _judgement_due(record: tuple[int, int] | None, written: int) -> bool:
    if record is None:
        return True
    judged, since = record
    return since + written >= REJUDGE_SHARE * max(judged, CROWDED_SAMPLE_ROWS)


async def judge_pairs(
    conn: Connection,
    pairs: Iterable[Pair],
    relations: Mapping[str, str],
    written: Mapping[Pair, int],
    *,
    also: Iterable[Pair] = (),
) -> None:
    """Judges again each of `pairs` that has no record or that the rows
    in `written` (by a load that just wrote them) have changed by a large
    share, and each of `also`; records the rows of each. A pair judged
    crowded gets its nearest-first index, a pair judged ordinary loses it
    (the caller then makes its fuzzy indexes). The caller holds the locks of the pairs' loads."""
    chosen = sorted(set(pairs) | set(also))
    forced = set(also)
    async with conn.cursor() as cursor:
        records = await pair_records(cursor, chosen)
        for pair in chosen:
            record = records.get(pair)
            count = written.get(pair, 0)
            if pair in forced or _judgement_due(record, count):
                await _judge_pair(cursor, pair, relations[pair[0]])
            elif count:
                judged, since = record if record is not None else (0, 0)
                await cursor.execute(_UPSERT_PAIR_RECORD, (pair_record_key(*pair), f"{judged} {since + count}"))


async def _judge_pair(cursor: Any, pair: Pair, relation: str) -> None:
    source_locale, target_locale = pair
    crowded = await pair_crowded(cursor, source_locale, target_locale)
    near = near_index_name_for_pair(source_locale, target_locale)
    await cursor.execute(_EXISTING_RELATIONS, ([near],))
    existing = {str(row[0]) for row in await cursor.fetchall()}
    doomed: list[str] = []
    if crowded:
        if near not in existing:
            logger.info("Creating nearest-first index %s for crowded pair %s to %s", near, source_locale,
                        target_locale)
            await cursor.execute(
                sql.SQL(CREATE_PAIR_NEAR_INDEX).format(
                    name=sql.Identifier(near),
                    relation=sql.Identifier(relation),
                    source_locale=sql.Literal(source_locale),
                    target_locale=sql.Literal(target_locale),
                )
            )
        # Fuzzy indexes it already has stay: dropping one would lock out
        # every reader of the relation until the caller commits.
    else:
        doomed = [near] if near in existing else []
        if doomed:
            logger.info("Pair %s to %s is no longer crowded: its fuzzy indexes replace %s", source_locale,
                        target_locale, near)
    for name in doomed:
        await cursor.execute(sql.SQL(_DROP_INDEX).format(sql.Identifier(name)))
    await cursor.execute(_PAIR_TRANSLATED_ROWS, (source_locale, target_locale))
    count_row = await cursor.fetchone()
    rows = int(count_row[0]) if count_row is not None else 0
    await cursor.execute(_UPSERT_PAIR_RECORD, (pair_record_key(source_locale, target_locale), f"{rows} 0"))
