"""TMX batch imports and the callback road."""

import asyncio

import pytest

import varno.importers as importers

from import_fixtures import tmx_text


def test_batches_of_2500_units(write_file) -> None:
    path = write_file("big.tmx", tmx_text(2500))

    async def sizes() -> list[int]:
        return [len(batch) async for batch in importers.import_tmx_batches_async(path)]

    assert asyncio.run(sizes()) == [1000, 1000, 500]


def test_batch_size_zero_fails_at_the_first_step(write_file) -> None:
    path = write_file("small.tmx", tmx_text(3))
    bridge = importers.import_tmx_batches_async(path, batch_size=0)

    async def first() -> None:
        await bridge.__anext__()

    with pytest.raises(ValueError, match="^batch_size must be at least 1$"):
        asyncio.run(first())


def test_process_calls_back_per_batch_in_order(write_file) -> None:
    path = write_file("cb.tmx", tmx_text(5))
    seen: list[list[str]] = []

    async def callback(batch) -> None:
        seen.append([unit_id for unit_id, _ in batch])

    assert asyncio.run(importers.process_tmx_async(path, callback, batch_size=2)) is None
    assert seen == [["u0", "u1"], ["u2", "u3"], ["u4"]]

    empty = write_file("none.tmx", tmx_text(0))
    asyncio.run(importers.process_tmx_async(empty, callback))
    assert len(seen) == 3


def test_stream_tmx_carries_the_header_locales(write_file) -> None:
    document = importers.stream_tmx(write_file("s.tmx", tmx_text(2)))
    assert document.source_locale == "en"
    assert document.target_locale == "de"
    assert [unit.target for _, unit in document.items] == ["Ziel 0", "Ziel 1"]
