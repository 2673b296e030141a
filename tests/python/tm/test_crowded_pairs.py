"""A locale pair whose rows share most of their trigrams gets its
nearest-first index, whatever else the memory holds and however many rows
it has past the sample a decision needs; a migrated memory gets it when it
is opened."""

from __future__ import annotations

import random

import psycopg
import pytest

from varno.data.structure import BaseStructure, Data, TargetData
from varno.database import connect
from varno.db.crowded_pairs import CROWDED_SAMPLE_ROWS
from varno.db.schema import FUZZY_BUCKETS, fuzzy_index_name_for_pair, near_index_name_for_pair

_ROWS = CROWDED_SAMPLE_ROWS + 100


def _near_duplicates(locale: str) -> dict[str, Data]:
    return {f"n{index}": Data(f"Source text number {index} with some words",
                              targets={locale: TargetData(f"{locale} {index}")}) for index in range(_ROWS)}


def _unrelated(locale: str, seed: int) -> dict[str, Data]:
    rng = random.Random(seed)
    units = {}
    for index in range(_ROWS):
        words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(6)) for _ in range(4)]
        units[f"u{index}"] = Data(" ".join(words), targets={locale: TargetData(f"{locale} {index}")})
    return units


def _index_names(uri: str) -> set[str]:
    with psycopg.connect(uri) as conn:
        return {str(row[0]) for row in conn.execute("SELECT indexname FROM pg_indexes").fetchall()}


def _near_indexes(uri: str) -> set[str]:
    names = _index_names(uri)
    return {pair for pair in ("de", "fr", "it", "es") if near_index_name_for_pair("en", pair) in names}


def _fuzzy_indexes(uri: str) -> dict[str, int]:
    """How many trigram-count fuzzy indexes each pair has."""
    names = _index_names(uri)
    counts = {pair: sum(fuzzy_index_name_for_pair("en", pair, bucket) in names for bucket in range(len(FUZZY_BUCKETS)))
              for pair in ("de", "fr", "it", "es")}
    return {pair: count for pair, count in counts.items() if count}


@pytest.mark.asyncio
async def test_the_crowded_decision_belongs_to_each_pair(database_uri: str) -> None:
    memory = await connect(database_uri, pool_size=2, min_size=1)
    try:
        await memory.setup()
        steps: list[tuple[dict[str, Data], tuple[str, ...], set[str]]] = [
            # One row of another pair first: the memory is not empty.
            ({"one": Data("A single row", targets={"de": TargetData("Eine einzige Zeile")})}, ("de",), set()),
            # Near duplicates, far below any row count that once decided it.
            (_near_duplicates("fr"), ("fr",), {"fr"}),
            # A pair as large whose texts share little stays ordinary.
            (_unrelated("it", 3), ("it",), {"fr"}),
            # One load of two pairs decides each on its own.
            ({**_near_duplicates("es"), **{f"x{k}": v for k, v in _unrelated("de", 5).items()}}, ("es", "de"),
             {"fr", "es"}),
        ]
        loaded: set[str] = set()
        for units, locales, expected in steps:
            await memory.load(BaseStructure("en", None, units, locales), progress=False)
            loaded.update(locales)
            assert _near_indexes(database_uri) == expected, locales
            # A crowded pair is searched nearest first only: it pays no
            # writes to fuzzy indexes; every other pair has all of them.
            assert _fuzzy_indexes(database_uri) == {pair: len(FUZZY_BUCKETS) for pair in loaded - expected}, locales
        # A later load into a crowded pair keeps it so.
        more = {f"m{index}": Data(f"Source text number {index} with other words", targets={"fr": TargetData("x")})
                for index in range(50)}
        await memory.load(BaseStructure("en", None, more, ("fr",)), progress=False)
        assert _near_indexes(database_uri) == {"fr", "es"}
        assert set(_fuzzy_indexes(database_uri)) == {"de", "it"}
        await memory.setup()
        assert set(_fuzzy_indexes(database_uri)) == {"de", "it"}
        results = await memory.match(source="Source text number 1234 with some words", source_locale="en",
                                     target_locale="fr")
        assert results and results[0].kind == "fuzzy" and results[0].unit_id.startswith("n")
    finally:
        await memory.close()


@pytest.mark.asyncio
async def test_a_migrated_memory_gets_its_crowded_index_when_opened(database_uri: str) -> None:
    memory = await connect(database_uri, pool_size=2, min_size=1)
    try:
        await memory.setup()
        await memory.load(BaseStructure("en", None, {**_near_duplicates("fr"), **_unrelated("de", 7)},
                                        ("fr", "de")), progress=False)
    finally:
        await memory.close()
    # As the previous release left it: no nearest-first index.
    with psycopg.connect(database_uri) as conn:
        conn.execute(f'DROP INDEX "{near_index_name_for_pair("en", "fr")}"')
        conn.execute("UPDATE _varno_meta SET value = '6' WHERE key = 'schema_version'")
    assert _near_indexes(database_uri) == set()
    memory = await connect(database_uri, pool_size=2, min_size=1)
    try:
        await memory.setup()
        assert _near_indexes(database_uri) == {"fr"}
        assert set(_fuzzy_indexes(database_uri)) == {"de"}
    finally:
        await memory.close()
