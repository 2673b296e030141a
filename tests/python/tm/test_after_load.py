"""What a load leaves for the lookups after it: the planner's statistics of
the rows it wrote, so that the first lookup is planned as the thousandth,
and a crowded decision judged again once the pair's rows changed by a large
share, with the indexes the new decision needs."""

from __future__ import annotations

import random
from collections.abc import Iterator

import psycopg
import pytest

from varno.data.structure import BaseStructure, Data, StreamingStructure, TargetData
from varno.database import connect
from varno.db.crowded_pairs import CROWDED_SAMPLE_ROWS, pair_record_key
from varno.db.schema import FUZZY_BUCKETS, fuzzy_index_name_for_pair, near_index_name_for_pair
from varno.db.schema import partition_name_for_locale

_NEAR = 2 * CROWDED_SAMPLE_ROWS


def _near_duplicates(count: int) -> Iterator[tuple[str, Data]]:
    for index in range(count):
        yield f"n{index}", Data(f"Source text number {index} with some words",
                                targets={"fr": TargetData(f"Texte source numéro {index}")})


def _unrelated(count: int, seed: int) -> dict[str, Data]:
    rng = random.Random(seed)
    units = {}
    for index in range(count):
        words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(6)) for _ in range(4)]
        units[f"u{seed}-{index}"] = Data(" ".join(words), targets={"fr": TargetData(f"fr {seed} {index}")})
    return units


def _statistics(uri: str, relation: str) -> tuple[int, float]:
    """The columns the planner has statistics of, and the rows it thinks
    the relation holds."""
    with psycopg.connect(uri) as conn:
        columns = conn.execute("SELECT count(*) FROM pg_stats WHERE tablename = %s", (relation,)).fetchone()
        tuples = conn.execute("SELECT reltuples FROM pg_class WHERE oid = to_regclass(%s)", (relation,)).fetchone()
    assert columns is not None and tuples is not None
    return int(columns[0]), float(tuples[0])


@pytest.mark.asyncio
@pytest.mark.parametrize("partitioned", [True, False], ids=["partitioned", "flat"])
async def test_a_lookup_right_after_a_load_has_the_statistics_of_its_rows(database_uri: str,
                                                                         partitioned: bool) -> None:
    memory = await connect(database_uri, pool_size=2, min_size=1)
    try:
        await memory.setup(partitioned)
        await memory.load(BaseStructure("en", "de", {"one": Data("A single row", target="Eine Zeile")}),
                          progress=False)
        await memory.load(StreamingStructure("en", None, _near_duplicates(_NEAR), ("fr",)), progress=False)
        relation = partition_name_for_locale("en") if partitioned else "translation_units"
        columns, tuples = _statistics(database_uri, relation)
        assert columns > 0 and tuples >= _NEAR + 1
        # The first lookups, with nothing in between: each finds its row.
        for index in range(0, _NEAR, 97):
            results = await memory.match(source=f"Source text numbr {index} with some words", source_locale="en",
                                         target_locale="fr", limit=3)
            assert results and results[0].unit_id == f"n{index}", index
    finally:
        await memory.close()


def _indexes(uri: str) -> tuple[bool, int]:
    """Whether the en-fr pair has its nearest-first index, and how many
    fuzzy indexes it has."""
    with psycopg.connect(uri) as conn:
        names = {str(row[0]) for row in conn.execute("SELECT indexname FROM pg_indexes").fetchall()}
    fuzzy = sum(fuzzy_index_name_for_pair("en", "fr", bucket) in names for bucket in range(len(FUZZY_BUCKETS)))
    return near_index_name_for_pair("en", "fr") in names, fuzzy


def _record(uri: str) -> str | None:
    with psycopg.connect(uri) as conn:
        row = conn.execute("SELECT value FROM _varno_meta WHERE key = %s", (pair_record_key("en", "fr"),)).fetchone()
    return None if row is None else str(row[0])


@pytest.mark.asyncio
async def test_a_pair_is_judged_again_when_its_rows_change_by_a_large_share(database_uri: str) -> None:
    memory = await connect(database_uri, pool_size=2, min_size=1)
    try:
        await memory.setup()
        steps: list[tuple[dict[str, Data], tuple[bool, int] | None, str]] = [
            # Near duplicates: crowded, searched nearest first.
            (dict(_near_duplicates(_NEAR)), (True, 0), f"{_NEAR} 0"),
            # A few ordinary rows change nothing, and are counted.
            (_unrelated(20, 1), (True, 0), f"{_NEAR} 20"),
            # Ordinary rows swamp the pair: it is ordinary again, with its
            # fuzzy indexes and without the walk that no longer pays.
            (_unrelated(3 * _NEAR, 2), (False, len(FUZZY_BUCKETS)), f"{4 * _NEAR + 20} 0"),
            # A swamp of near duplicates makes it crowded again (the first
            # of them are the stored ones, merged).
            ({f"m{key}": unit for key, unit in _near_duplicates(9 * _NEAR)}, (True, len(FUZZY_BUCKETS)),
             f"{12 * _NEAR + 20} 0"),
        ]
        for units, indexes, record in steps:
            await memory.load(BaseStructure("en", None, units, ("fr",)), progress=False)
            assert (_indexes(database_uri), _record(database_uri)) == (indexes, record), record
        # Each step's rows are found through the indexes of the last decision.
        unrelated = _unrelated(3 * _NEAR, 2)
        key = sorted(unrelated)[7]
        query = unrelated[key].source[:-1] + "q"
        results = await memory.match(source=query, source_locale="en", target_locale="fr", limit=3)
        assert results and results[0].unit_id == key
        results = await memory.match(source="Source text numbr 1234 with some words", source_locale="en",
                                     target_locale="fr", limit=3)
        assert results and results[0].unit_id in {"n1234", "mn1234"}
    finally:
        await memory.close()


@pytest.mark.asyncio
@pytest.mark.parametrize("record", [None, "12 apples", "-5 0", "7"], ids=["none", "words", "negative", "one-field"])
async def test_setup_judges_a_pair_without_a_readable_record_whatever_its_indexes(database_uri: str,
                                                                                  record: str | None) -> None:
    memory = await connect(database_uri, pool_size=2, min_size=1)
    try:
        await memory.setup()
        # Ordinary rows first: the pair gets its fuzzy indexes.
        await memory.load(BaseStructure("en", None, _unrelated(_NEAR, 3), ("fr",)), progress=False)
        await memory.load(BaseStructure("en", None, dict(_near_duplicates(4 * _NEAR)), ("fr",)), progress=False)
        assert _indexes(database_uri) == (True, len(FUZZY_BUCKETS))
        # As an earlier release left a pair it never judged again, or with
        # a record this release cannot read.
        with psycopg.connect(database_uri) as conn:
            conn.execute(f'DROP INDEX "{near_index_name_for_pair("en", "fr")}"')
            if record is None:
                conn.execute("DELETE FROM _varno_meta WHERE key = %s", (pair_record_key("en", "fr"),))
            else:
                conn.execute("UPDATE _varno_meta SET value = %s WHERE key = %s", (record, pair_record_key("en", "fr")))
        await memory.setup()
        assert _indexes(database_uri) == (True, len(FUZZY_BUCKETS))
        assert _record(database_uri) == f"{5 * _NEAR} 0"
    finally:
        await memory.close()
