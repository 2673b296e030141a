"""Loads that run at the same time: however they overlap, they end with the
rows that the same loads give one after another, and none fails."""

from __future__ import annotations

import asyncio
from collections.abc import Callable

import psycopg
import pytest

from varno.data.structure import BaseStructure, Data
from varno.database import connect

_ROWS = (
    "SELECT unit_key, source_text, target_text, target_locale, usage_count FROM translation_units"
    " ORDER BY unit_key, target_locale"
)


def _document(reverse: bool) -> BaseStructure:
    # Half translated (they meet on the translation), half untranslated
    # (they meet on the unit key).
    units = {f"t{i:03}": Data(source=f"Translated sentence {i}", target=f"Phrase {i}") for i in range(50)}
    units.update({f"u{i:03}": Data(source=f"Untranslated sentence {i}") for i in range(50)})
    keys = sorted(units, reverse=reverse)
    return BaseStructure(source_locale="en", target_locale="fr", data={key: units[key] for key in keys})


def _rows(uri: str) -> list[tuple[object, ...]]:
    with psycopg.connect(uri) as conn:
        return conn.execute(_ROWS).fetchall()


async def _memories(uri: str, count: int, partitioned: bool) -> list:
    handles = [await connect(uri, pool_size=1, min_size=1) for _ in range(count)]
    await handles[0].setup(partitioned)
    return handles


@pytest.mark.asyncio
@pytest.mark.parametrize(
    ("loaders", "opposite", "partitioned"),
    [(2, False, True), (2, True, True), (4, True, True), (4, False, False), (2, True, False)],
)
async def test_concurrent_loads_end_with_the_rows_of_serial_loads(
    new_database: Callable[[], str], loaders: int, opposite: bool, partitioned: bool
) -> None:
    serial_uri, concurrent_uri = new_database(), new_database()
    serial = await _memories(serial_uri, 1, partitioned)
    try:
        for index in range(loaders):
            await serial[0].load(_document(opposite and index % 2 == 1), batch_size=10, progress=False)
    finally:
        await serial[0].close()
    handles = await _memories(concurrent_uri, loaders, partitioned)
    try:
        stats = await asyncio.gather(
            *(
                handle.load(_document(opposite and index % 2 == 1), batch_size=10, progress=False)
                for index, handle in enumerate(handles)
            )
        )
    finally:
        for handle in handles:
            await handle.close()
    assert [s.units_written for s in stats] == [100] * loaders
    expected = _rows(serial_uri)
    assert len(expected) == 100
    assert _rows(concurrent_uri) == expected


@pytest.mark.asyncio
async def test_a_second_load_of_the_same_units_merges_them(database_uri: str) -> None:
    # The first load copies its rows straight in; the second meets them and
    # merges instead, in the same number of rows.
    memory = await connect(database_uri, pool_size=2, min_size=1)
    try:
        await memory.setup()
        first = await memory.load(_document(False), batch_size=30, progress=False)
        second = await memory.load(_document(True), batch_size=30, progress=False)
    finally:
        await memory.close()
    assert first.units_written == second.units_written == 100
    rows = _rows(database_uri)
    assert len(rows) == 100 and {row[4] for row in rows} == {1}
