"""A crowded pair is searched nearest first through its own index: the same
results, in the same order, as the bucketed fuzzy indexes and as an
exhaustive ranking of every row of the pair."""

from __future__ import annotations

import random
from typing import Any

import psycopg
import pytest

from varno.data.structure import BaseStructure, Data, Tags, TargetData
from varno.data.tag_types import TieData, TieType
from varno.database import connect
from varno.db import fuzzy_stage
from varno.db.matching import canonical_match_text, rows_to_match_results
from varno.db.models import MatchRow
from varno.db.operations import TranslationMemory, _BoundedMatchResults
from varno.db.queries import FUZZY_SCORE_EXPRESSION
from varno.db.schema import FUZZY_TEXT_EXPRESSION, near_index_name_for_pair

_WORDS = "save the file now delete all messages in folder report open close print copy move".split()

_EXHAUSTIVE = """
WITH p AS (SELECT """ + FUZZY_TEXT_EXPRESSION.format(text="%(match_text)s::text") + """ AS fuzzy_text)
SELECT id::text, unit_key, source_text, target_text, status, previous_source, next_source,
    CASE WHEN exact THEN 1.0 ELSE score END::float, CASE WHEN exact THEN 'exact' ELSE 'fuzzy' END,
    source_match_text, placeholder_signature
FROM (
    SELECT tu.*, """ + FUZZY_SCORE_EXPRESSION + """ AS score,
        (tu.source_match_text = %(match_text)s AND tu.placeholder_signature = %(signature)s) AS exact
    FROM translation_units tu, p
    WHERE tu.source_locale = 'en' AND tu.target_locale = 'fr' AND tu.target_text IS NOT NULL
) rows
WHERE exact OR score >= %(threshold)s
ORDER BY exact DESC, score DESC, usage_count DESC, updated_at DESC, id DESC
"""


def _bold() -> Tags:
    return Tags(source_tag_map={"1": TieData(id="1", type=TieType.B_OPEN, order=0, pair_id="2"),
                                "2": TieData(id="2", type=TieType.B_CLOSE, order=1, pair_id="1")})


def _sources(rng: random.Random) -> list[str]:
    # Near duplicates mostly, which make the pair crowded.
    texts = {f"Source text number {index} with some words" for index in range(500)}
    texts |= {" ".join(rng.choice(_WORDS) for _ in range(rng.randint(2, 12))).capitalize() for _ in range(100)}
    texts |= {f"Delete %(count)d items from folder {index}" for index in range(40)}
    texts |= {f"Copy %s files to folder {index}" for index in range(40)}
    return sorted(texts)


def _exhaustive(uri: str, text: str, limit: int, threshold: float) -> list[tuple[str, str]]:
    form = canonical_match_text(text)
    with psycopg.connect(uri) as conn:
        rows = conn.execute(_EXHAUSTIVE, {"match_text": form.text, "signature": form.signature,
                                          "threshold": threshold}).fetchall()
    retained = _BoundedMatchResults(limit)
    retained.add(rows_to_match_results([MatchRow(*row) for row in rows], text, "", "", False, False, (), {}))
    return [(result.unit_id, result.kind) for result in retained.finish()]


# The walk is counted through a stand-in method, which the compiled class
# does not call.
@pytest.mark.interpreted_only
@pytest.mark.asyncio
async def test_a_crowded_pair_is_read_nearest_first_with_the_exhaustive_results(
    database_uri: str, monkeypatch: pytest.MonkeyPatch
) -> None:
    walks: list[str] = []
    walk = fuzzy_stage._scan_nearest_first

    async def counted(self: TranslationMemory, *args: Any) -> None:
        walks.append(args[1].source)
        await walk(self, *args)

    monkeypatch.setattr(fuzzy_stage, "_scan_nearest_first", counted)
    rng = random.Random(8)
    sources = _sources(rng)
    units = {f"k{index}": Data(source=text, targets={"fr": TargetData(text=f"fr {index} {text[-3:]}")},
                               tags=_bold() if index % 7 == 0 else None)
             for index, text in enumerate(sources)}
    # A pair as large whose texts share few trigrams stays on the bucketed
    # indexes.
    for index in range(len(sources)):
        words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(6)) for _ in range(4)]
        units[f"d{index}"] = Data(source=" ".join(words), targets={"de": TargetData(text=f"de {index}")})
    memory = await connect(database_uri, pool_size=2, min_size=1)
    try:
        await memory.setup()
        await memory.load(BaseStructure("en", None, units, ("fr", "de")), progress=False)
        with psycopg.connect(database_uri) as conn:
            indexes = {str(row[0]) for row in conn.execute("SELECT indexname FROM pg_indexes").fetchall()}
        near = near_index_name_for_pair("en", "fr")
        assert near in indexes and near_index_name_for_pair("en", "de") not in indexes
        queries: list[tuple[str, int, float]] = []
        for text in rng.sample(sources, 40):
            words = text.split()
            words[rng.randrange(len(words))] = rng.choice(_WORDS)
            for query in (text, " ".join(words)):
                queries.append((query, rng.choice([1, 5, 10]), rng.choice([0.3, 0.5, 0.8])))
        queries.append(("Source text number 1234 with some words", 5, 0.5))
        queries.append(("Nothing like any stored text at all", 5, 0.1))

        async def answers() -> list[list[tuple[Any, ...]]]:
            found = []
            for text, limit, threshold in queries:
                results = await memory.match(source=text, source_locale="en", target_locale="fr", limit=limit,
                                             threshold=threshold)
                found.append([(r.unit_id, r.kind) for r in results])
            return found

        nearest = await answers()
        assert len(walks) > len(queries) // 2
        walked = len(walks)
        for (text, limit, threshold), got in zip(queries, nearest):
            assert got == _exhaustive(database_uri, text, limit, threshold), text
        with psycopg.connect(database_uri) as conn:
            conn.execute(f'DROP INDEX "{near}"')
        assert await answers() == nearest
        assert len(walks) == walked
    finally:
        await memory.close()
