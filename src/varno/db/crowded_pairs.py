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
"""

from __future__ import annotations

from collections.abc import Iterable, Mapping
from typing import Any, Final

from psycopg import sql

from varno.core.logger import logger
from varno.db.schema import CREATE_PAIR_NEAR_INDEX, FUZZY_TEXT_EXPRESSION, near_index_name_for_pair
from varno.db.session import Connection

CROWDED_SAMPLE_ROWS = 500
CROWDED_SHARE = 0.3

_RELATION_EXISTS: Final = "SELECT to_regclass(%s) IS NOT NULL"
# The first rows of the pair a scan finds, their trigrams and, for each,
# the share of the sampled texts that hold it.
_PAIR_SAMPLE: Final = """
WITH sample AS (
    SELECT row_number() OVER () AS r, source_fuzzy_text AS f FROM (
        SELECT source_fuzzy_text FROM translation_units
        WHERE source_locale = %s AND target_locale = %s AND target_text IS NOT NULL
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
