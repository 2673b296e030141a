"""The tags, segment parts and comments a stream hands out: each batch
fetches them together (one round trip in pipeline mode) and every unit gets
its own, with and without pipeline mode, across batch boundaries."""

from __future__ import annotations

import pytest

from varno.data.structure import BaseStructure, CodePart, Comment, Data, Tags, TextPart
from varno.data.tag_types import TieData, TieType
from varno.database import connect


def _unit(index: int) -> Data:
    """Every third unit has inline tags, every second one comments; the
    others have neither, so that a batch mixes both kinds."""
    data = Data(source=f"Unit {index} here", target=f"Unité {index} ici")
    if index % 3 == 0:
        tie = TieData(id="1", type=TieType.PLACEHOLDER_STANDALONE, attribute_data=f"<x{index}/>", position=5, order=0)
        data.tags = Tags(source_tag_map={"1": tie}, source_parts=[TextPart(f"Unit {index}"), CodePart("1")])
    if index % 2 == 0:
        data.comments = [Comment(f"first {index}"), Comment(f"second {index}")]
    return data


def _children(data: Data) -> tuple[object, ...]:
    tags = data.tags
    return (
        None if tags is None else sorted((key, tie.attribute_data) for key, tie in tags.source_tag_map.items()),
        None if tags is None else [(type(part).__name__, str(part)) for part in tags.source_parts],
        [comment.context for comment in data.comments],
    )


@pytest.mark.asyncio
@pytest.mark.parametrize("pipeline", [True, False])
async def test_stream_gives_each_unit_its_own_children(database_uri: str, pipeline: bool) -> None:
    units = {f"k{index:02}": _unit(index) for index in range(23)}
    async with await connect(database_uri, pool_size=2, min_size=1, pipeline=pipeline) as memory:
        await memory.setup()
        await memory.load(BaseStructure(source_locale="en", target_locale="fr", data=units), progress=False)
        document = await memory.to_document(source_locale="en", target_locale="fr")
        for include_tags in (True, False):
            async with memory.stream(
                source_locale="en", target_locale="fr", include_tags=include_tags, batch_size=4
            ) as stream:
                streamed = {key: data async for key, data in stream}
            assert list(streamed) == sorted(units)
            for key, data in streamed.items():
                tags, parts, comments = _children(data)
                assert comments == [comment.context for comment in units[key].comments], key
                if include_tags:
                    assert (tags, parts, comments) == _children(document.data[key]), key
                    assert (tags is not None) == (units[key].tags is not None), key
                else:
                    assert tags is None, key


@pytest.mark.asyncio
async def test_units_record_which_child_tables_hold_their_rows(database_uri: str) -> None:
    # Read-back asks a child table only for the units that have rows there:
    # the record must follow a second load that drops a unit's children, and
    # a row that another client wrote without it counts as having all.
    units = {f"k{index:02}": _unit(index) for index in range(6)}
    async with await connect(database_uri, pool_size=2, min_size=1) as memory:
        await memory.setup()
        await memory.load(BaseStructure(source_locale="en", target_locale="fr", data=units), progress=False)
        async with memory._pools.writer.connection() as conn:
            rows = await (await conn.execute("SELECT unit_key, child_rows FROM translation_units ORDER BY 1")).fetchall()
        assert rows == [("k00", 7), ("k01", 0), ("k02", 4), ("k03", 3), ("k04", 4), ("k05", 0)]
        bare = {"k00": Data(source="Unit 0 here", target="Unité 0 ici")}
        await memory.load(BaseStructure(source_locale="en", target_locale="fr", data=bare), progress=False)
        assert _children(await memory.unit("k00")) == (None, None, [])
        async with memory._pools.writer.connection() as conn:
            await conn.execute("UPDATE translation_units SET child_rows = DEFAULT WHERE unit_key = 'k03'")
        assert _children(await memory.unit("k03")) == _children(units["k03"])
