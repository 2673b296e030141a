"""Read-back against a real server: lookup by key, documents, the
multilingual merge and the unit stream, with the rows several loads leave
under one key; and the pure helpers of the multilingual merge."""

from __future__ import annotations

import asyncio
import logging
from collections.abc import AsyncIterator
from typing import Any

import psycopg
import pytest
import pytest_asyncio

from .helpers import captured_log

from varno.data.structure import BaseStructure, CodePart, Comment, Data, Meta, Tags, TargetData, TargetTags, TextPart
from varno.data.tag_types import TieData, TieType
from varno.database import TranslationMemoryStream, connect
from varno.parse import file as read_file
from varno.db.operations import (
    TranslationMemory,
    _allocate_multilingual_key,
    _multilingual_data,
    _source_tags,
    _target_tags,
)


@pytest_asyncio.fixture
async def memory(database_uri: str) -> AsyncIterator[TranslationMemory]:
    handle = await connect(database_uri, pool_size=3, min_size=1)
    await handle.setup()
    try:
        yield handle
    finally:
        await handle.close()


async def _load(memory: TranslationMemory, units: dict[str, Data], target_locale: str | None = "fr") -> None:
    await memory.load(BaseStructure(source_locale="en", target_locale=target_locale, data=units), progress=False)


def _execute(uri: str, query: str, *params: object) -> list[tuple[Any, ...]]:
    with psycopg.connect(uri) as conn:
        cursor = conn.execute(query, params)
        return cursor.fetchall() if cursor.description else []


def _lent(memory: TranslationMemory) -> int:
    # Connections being opened in the background count as not available.
    stats = memory._pools.reader.get_stats()
    return stats["pool_size"] - stats["pool_available"]


async def _returned(memory: TranslationMemory) -> bool:
    """Whether every connection is back in the pool, once the pool has
    settled (a broken one is replaced in the background)."""
    for _ in range(100):
        if _lent(memory) == 0:
            return True
        await asyncio.sleep(0.02)
    return False


@pytest.mark.asyncio
async def test_rows_under_one_key_read_back_newest_then_by_id(memory: TranslationMemory, database_uri: str) -> None:
    await _load(memory, {"k": Data(source="Open", target="Ouvrir")})
    await _load(memory, {"k": Data(source="Open the file", target="Ouvrir le fichier")})
    await _load(memory, {"other": Data(source="Close", target="Fermer")})
    assert (await memory.unit("k")).target == "Ouvrir le fichier"
    # The older unit under the key is kept too, after it, under a key of its own.
    with captured_log() as log:
        document = await memory.to_document(source_locale="en", target_locale="fr")
    assert list(document.data) == ["k", "k#2", "other"] and document.data["k"].target == "Ouvrir le fichier"
    assert document.data["k#2"].target == "Ouvrir"
    assert any("'k' (also read as 'k#2')" in message for message in log.messages(logging.WARNING))
    # Equal update times: the greater id wins, in the lookup and the document alike.
    _execute(database_uri, "UPDATE translation_units SET updated_at = '2020-01-01', created_at = '2020-01-01'")
    (winner,) = _execute(database_uri, "SELECT target_text FROM translation_units WHERE unit_key = 'k' ORDER BY id DESC LIMIT 1")
    for _ in range(3):
        assert (await memory.unit("k", source_locale="en", target_locale="fr")).target == winner[0]
        assert (await memory.to_document(source_locale="en", target_locale="fr")).data["k"].target == winner[0]
    for key, kwargs in [("K", {}), ("k", {"target_locale": "de"}), ("k", {"source_locale": "EN"})]:
        with pytest.raises(KeyError) as raised:
            await memory.unit(key, **kwargs)
        assert raised.value.args == (key,)
    with pytest.raises(TypeError):
        memory.unit(5)  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        memory.to_document("en", "fr")  # type: ignore[misc]
    without_tags = await memory.unit("k", include_tags=False)
    assert without_tags.tags is None


@pytest.mark.asyncio
async def test_multilingual_keeps_newest_translation_per_locale(memory: TranslationMemory) -> None:
    unit = Data(source="Save", targets={"de": TargetData(text="Sichern"), "fr": TargetData(text="Enregistrer")})
    await _load(memory, {"save": unit})
    await _load(memory, {"save": Data(source="Save", targets={"de": TargetData(text="Speichern")})})
    await _load(memory, {"save": Data(source="Save as", targets={"es": TargetData(text="Guardar como")})})
    await _load(memory, {"save#2": Data(source="Save copy", targets={"fr": TargetData(text="Copie")})})
    document = await memory.to_multilingual_document(source_locale="en")
    assert document.target_locale is None
    assert {key: {loc: t.text for loc, t in data.targets.items()} for key, data in document.data.items()} == {
        "save": {"de": "Speichern", "fr": "Enregistrer"},
        "save#3": {"es": "Guardar como"},
        "save#2": {"fr": "Copie"},
    }
    assert document.target_locales == ("de", "fr", "es") and document.target_languages == ("de", "fr", "es")
    only = await memory.to_multilingual_document(source_locale="en", target_locales=["es", "es"])
    assert list(only.data) == ["save"] and list(only.data["save"].targets) == ["es"]
    empty = await memory.to_multilingual_document(source_locale="en", target_locales=iter(["pt_BR"]))
    assert (empty.data, empty.target_locales, empty.target_languages) == ({}, (), ())


def test_multilingual_helpers() -> None:
    reserved = {"k", "k#2"}
    used: set[str] = set()
    suffixes: dict[str, int] = {}
    assert [_allocate_multilingual_key("k", reserved, used, suffixes) for _ in range(3)] == ["k", "k#3", "k#4"]
    assert _allocate_multilingual_key("k#2", reserved, used, suffixes) == "k#2"
    assert _allocate_multilingual_key("k#2", reserved, used, suffixes) == "k#2#2"
    for args in [("k", frozenset(), set(), {}), ("k", set(), set(), []), (1, set(), set(), {})]:
        with pytest.raises(TypeError):
            _allocate_multilingual_key(*args)  # type: ignore[arg-type]
    tie = TieData(id="1", type=TieType.B_OPEN)
    tags = Tags(source_tag_map={"1": tie}, source_parts=[CodePart("1")], target_parts=[TextPart("t")])
    source = _source_tags(tags)
    assert source is not None and source.source_tag_map["1"] is tie and source.target_parts == []
    source.source_tag_map["x"] = tie
    assert list(tags.source_tag_map) == ["1"]
    assert _target_tags(tags) == TargetTags(parts=[TextPart("t")])
    assert _target_tags(Tags(source_tag_map={"1": tie})) is None
    assert _source_tags(None) is None and _target_tags(None) is None
    assert _source_tags(Tags()) == Tags()
    with pytest.raises(TypeError, match="varno.data.structure.Tags or None object expected"):
        _target_tags(TargetTags())  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        _multilingual_data((), [])  # type: ignore[arg-type]
    with pytest.raises(IndexError):
        _multilingual_data([], [])


@pytest.mark.asyncio
async def test_stream_reads_in_batches_and_returns_its_connection(memory: TranslationMemory) -> None:
    units = {f"k{i:03}": Data(source=f"Unit {i}", target=f"Unité {i}", comments=[Comment("a"), Comment("b")]) for i in range(25)}
    await _load(memory, units)
    stream = memory.stream(source_locale="en", target_locale="fr", batch_size=10)
    assert isinstance(stream, TranslationMemoryStream) and await _returned(memory)
    seen = []
    async with stream:
        async for key, data in stream:
            seen.append(key)
            assert [c.context for c in data.comments] == ["a", "b"]
            assert _lent(memory) >= 1
    assert seen == sorted(units) and await _returned(memory)
    async with memory.stream(source_locale="en", target_locale="fr", batch_size=10) as early:
        async for key, _ in early:
            break
    assert await _returned(memory)
    with pytest.raises(StopAsyncIteration):
        await early.__anext__()
    await early.aclose()
    empty = memory.stream(source_locale="en", target_locale="de")
    assert [item async for item in empty] == [] and await _returned(memory)
    for kwargs, error in [({"batch_size": 0}, ValueError), ({"include_tags": 1}, TypeError), ({"batch_size": "1"}, TypeError)]:
        with pytest.raises(error):
            memory.stream(source_locale="en", target_locale="fr", **kwargs)
    direct = TranslationMemoryStream(memory, source_locale="en", target_locale="fr", include_tags=False, batch_size=0)
    assert [item async for item in direct] == [] and await _returned(memory)


_TERMINATE_STREAM = """
SELECT pg_terminate_backend(pid) FROM pg_stat_activity
WHERE datname = current_database() AND pid <> pg_backend_pid() AND state = 'idle in transaction'
"""


@pytest.mark.asyncio
async def test_stream_that_fails_mid_way_closes_and_raises(memory: TranslationMemory, database_uri: str) -> None:
    await _load(memory, {f"k{i:02}": Data(source=f"Unit {i}", target=f"U {i}") for i in range(30)})
    stream = memory.stream(source_locale="en", target_locale="fr", batch_size=10)
    got = []
    with pytest.raises(psycopg.OperationalError):
        async for key, _ in stream:
            got.append(key)
            if len(got) == 10:
                assert _execute(database_uri, _TERMINATE_STREAM) == [(True,)]
    assert len(got) == 10 and stream._closed
    assert await _returned(memory)
    with pytest.raises(StopAsyncIteration):
        await stream.__anext__()
    # The pool replaced the broken connection.
    assert (await memory.unit("k05")).target == "U 5"


@pytest.mark.asyncio
async def test_every_reading_door_gives_the_same_units(memory: TranslationMemory) -> None:
    """A stream, a document and a unit read alone agree on units that hold
    nothing beside their texts and on units that hold extensions, metadata,
    comments, placeholders or inline codes; what a unit does not hold reads
    as empty, however it was read."""
    code = TieData(id="1", type=TieType.B_OPEN, position=6)
    units = {
        "plain": Data(source="Plain text", target="Texte simple"),
        "flags": Data(source="%(count)d files", target="%(count)d fichiers", extensions={"flags": "python-format"}),
        "meta": Data(source="Used often", target="Souvent", meta=Meta(usage_count=3, created="2024-01-01")),
        "comment": Data(source="Commented", target="Commenté", comments=[Comment("a note")]),
        "codes": Data(source="Press now", target="Appuyez maintenant",
                      tags=Tags(source_tag_map={"1": code}, target_tag_map={"1": TieData(id="1", type=TieType.B_OPEN,
                                                                                          position=8)})),
    }
    await _load(memory, units)
    streamed = {key: data async for key, data in memory.stream(source_locale="en", target_locale="fr")}
    document = await memory.to_document(source_locale="en", target_locale="fr")
    assert set(streamed) == set(units) == set(document.data)
    for key, data in streamed.items():
        assert data == document.data[key] == await memory.unit(key, source_locale="en", target_locale="fr"), key
        assert data.extensions == units[key].extensions, key
        assert data.meta.usage_count == units[key].meta.usage_count, key
        assert [comment.context for comment in data.comments] == [comment.context for comment in units[key].comments]
    assert streamed["plain"].extensions == {} and streamed["plain"].comments == [] and streamed["plain"].meta == Meta()
    assert streamed["meta"].meta.created == "2024-01-01"
    assert streamed["codes"].tags is not None and set(streamed["codes"].tags.source_tag_map) == {"1"}


def _tmx(path: Any, units: list[tuple[str, str]]) -> str:
    """A TMX file whose units carry no ids, as CAT tools export them."""
    body = "".join(
        f'<tu><tuv xml:lang="en"><seg>{source}</seg></tuv><tuv xml:lang="fr"><seg>{target}</seg></tuv></tu>'
        for source, target in units
    )
    path.write_text(
        '<?xml version="1.0" encoding="UTF-8"?><tmx version="1.4"><header creationtool="t" creationtoolversion="1"'
        ' segtype="sentence" o-tmf="t" adminlang="en" srclang="en" datatype="plaintext"/>'
        f"<body>{body}</body></tmx>",
        encoding="utf-8",
    )
    return str(path)


@pytest.mark.asyncio
async def test_two_exports_without_unit_ids_read_back_whole(memory: TranslationMemory, tmp_path: Any) -> None:
    """Two memories exported without unit ids number their units alike; a
    pair loaded from both reads every unit back, the stream and the
    document alike, and a unit both hold once."""
    first = [("Open", "Ouvrir"), ("Save", "Enregistrer"), ("Press <ph x=\"1\">&lt;b&gt;</ph>now", "Appuyez <ph x=\"1\">&lt;b&gt;</ph>maintenant")]
    second = [("Close", "Fermer"), ("Save", "Enregistrer"), ("Quit", "Quitter"), ("Print", "Imprimer")]
    for units, name in ((first, "a.tmx"), (second, "b.tmx")):
        document = read_file(_tmx(tmp_path / name, units), include_tags=True)
        await memory.load(document, progress=False)
    expected = {source: target for source, target in first[:2] + second}
    expected["Press <b>now"] = "Appuyez <b>maintenant"
    streamed = [data async for _, data in memory.stream(source_locale="en", target_locale="fr")]
    with captured_log() as log:
        document = await memory.to_document(source_locale="en", target_locale="fr")
    for units in (streamed, list(document.data.values())):
        assert sorted((data.source, data.target) for data in units) == sorted(expected.items())
    assert len(document.data) == len(expected) and len(log.messages(logging.WARNING)) == 1
    (coded,) = [data for data in document.data.values() if data.source.startswith("Press")]
    assert coded.tags is not None and coded.tags.source_tag_map
