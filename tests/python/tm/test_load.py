"""The bulk load against a real server: round trips, all-or-nothing
transactions, partitions, deduplication by the server's own key and the
refusals that come before any row is written."""

from __future__ import annotations

import asyncio
import logging
from collections.abc import AsyncIterator, Iterator
from typing import Any

import psycopg
import pytest
import pytest_asyncio

from varno.data.structure import BaseStructure, Comment, Data, StreamingStructure, TargetData
from varno.database import connect
from varno.db.operations import TranslationMemory
from varno.db.schema import partition_name_for_locale
from varno.db.serialization import _data_for_target

from .helpers import captured_log
from .test_serialization import rich_unit


@pytest_asyncio.fixture
async def memory(database_uri: str) -> AsyncIterator[TranslationMemory]:
    handle = await connect(database_uri, pool_size=4, min_size=1)
    await handle.setup()
    try:
        yield handle
    finally:
        await handle.close()


def _count(uri: str, query: str = "SELECT count(*) FROM translation_units", *params: object) -> int:
    with psycopg.connect(uri) as conn:
        row = conn.execute(query, params).fetchone()
        assert row is not None
        return int(row[0])


def _document(units: dict[str, Data], target_locale: str | None = "fr") -> BaseStructure:
    return BaseStructure(source_locale="en", target_locale=target_locale, data=units)


def _sentences(count: int, prefix: str = "Sentence") -> dict[str, Data]:
    return {f"k{i}": Data(source=f"{prefix} number {i}", targets={"fr": TargetData(text=f"Phrase {i}")}) for i in range(count)}


@pytest.mark.asyncio
async def test_load_then_read_back_gives_equal_units(memory: TranslationMemory) -> None:
    unit = rich_unit()
    unit.targets["fr"].comments = [Comment(f"note {i}") for i in range(12)]
    plain = Data(source="Second unit", targets={"fr": TargetData(text="Deuxième"), "de": TargetData(text="Zweite")})
    with captured_log() as log:
        stats = await memory.load(_document({"u1": unit, "u2": plain}), project="P", progress=False)
    assert (stats.units_read, stats.units_written) == (4, 4)
    assert "Loading data (source_locale=en, target_locale=fr)" in log.messages(logging.INFO)
    assert log.messages(logging.INFO)[-1].startswith("Loaded 4 units (4 written) in ")
    document = await memory.to_document(source_locale="en", target_locale="fr")
    assert list(document.data) == ["u1", "u2"] and document.target_locale == "fr"
    expected = _data_for_target(unit, unit.targets["fr"])
    assert document.data["u1"] == expected
    assert [c.context for c in document.data["u1"].comments] == [f"note {i}" for i in range(12)]
    expected_plain = _data_for_target(plain, plain.targets["fr"])
    expected_plain.extensions["project"] = "P"
    assert document.data["u2"] == expected_plain
    assert await memory.unit("u1", target_locale="fr") == expected
    multilingual = await memory.to_multilingual_document(source_locale="en")
    assert multilingual.target_locales == ("de", "fr") and multilingual.target_languages == ("de", "fr")
    merged = multilingual.data["u1"]
    assert merged.source == unit.source and merged.tags is not None
    assert merged.tags.source_tag_map == unit.tags.source_tag_map  # type: ignore[union-attr]
    assert merged.targets["fr"].text == unit.targets["fr"].text
    assert merged.targets["fr"].tags == unit.targets["fr"].tags
    assert set(multilingual.data["u2"].targets) == {"de", "fr"}


@pytest.mark.asyncio
async def test_streaming_document_and_flat_memory(new_database: Any) -> None:
    uri = new_database()
    handle = await connect(uri)
    try:
        await handle.setup(False)
        items = iter([("a", Data(source="One")), ("b", Data(source="Two", target="Deux"))])
        stats = await handle.load(StreamingStructure(source_locale="en", target_locale="fr", items=items), progress=False)
        assert (stats.units_read, stats.units_written) == (2, 2)
        assert list(items) == []
        assert _count(uri, "SELECT count(*) FROM _varno_meta WHERE key LIKE 'partition:%%'") == 0
        document = await handle.to_document(source_locale="en", target_locale="fr")
        assert [(k, d.target) for k, d in document.data.items()] == [("a", None), ("b", "Deux")]
    finally:
        await handle.close()


@pytest.mark.asyncio
async def test_argument_errors_come_before_any_work(memory: TranslationMemory) -> None:
    document = _document({})
    for kwargs, message in [
        ({"batch_size": 0, "max_batch_bytes": 0}, "batch_size must be at least 1"),
        ({"max_batch_bytes": 0}, "max_batch_bytes must be at least 1"),
    ]:
        with captured_log() as log:
            with pytest.raises(ValueError, match=message):
                await memory.load(document, **kwargs)
        assert log.records == []
    for args, kwargs in [
        (({},), {}),
        ((document,), {"progress": 1}),
        ((document,), {"batch_size": "5"}),
        ((document,), {"project": None}),
    ]:
        with pytest.raises(TypeError):
            memory.load(*args, **kwargs)
    stats = await memory.load(document, progress=False)
    assert (stats.units_read, stats.units_written) == (0, 0)


@pytest.mark.asyncio
async def test_batches_repeat_units_and_count_usage(memory: TranslationMemory, database_uri: str) -> None:
    units = _sentences(7)
    units["dup"] = Data(source="SENTENCE NUMBER 0", targets={"fr": TargetData(text="Phrase 0")})
    stats = await memory.load(_document(units), batch_size=3, progress=False)
    # The repeat of k0 falls in a later batch: it updates the row of k0,
    # which this load has already written once.
    assert (stats.units_read, stats.units_written) == (8, 7)
    assert _count(database_uri) == 7
    assert _count(database_uri, "SELECT usage_count FROM translation_units WHERE unit_key = 'dup'") == 1
    again = await memory.load(_document(_sentences(7)), batch_size=1, progress=False)
    assert again.units_written == 7 and _count(database_uri) == 7


def _failing_items(count: int, fail_at: int, action: Any) -> Iterator[tuple[str, Data]]:
    for index, (key, data) in enumerate(_sentences(count).items()):
        if index == fail_at:
            action()
        yield key, data


def _raise_injected() -> None:
    raise RuntimeError("injected")


_FAIL_ON_BOOM = """
CREATE FUNCTION refuse_boom() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.source_text = 'boom' THEN RAISE EXCEPTION 'boom refused'; END IF;
    RETURN NEW;
END $$;
CREATE TRIGGER refuse_boom BEFORE INSERT ON translation_units FOR EACH ROW EXECUTE FUNCTION refuse_boom();
"""


@pytest.mark.asyncio
async def test_failure_in_third_batch_leaves_nothing(memory: TranslationMemory, database_uri: str) -> None:
    # Batches of 4: the tenth unit is the second of the third batch.
    items = _failing_items(12, 9, _raise_injected)
    document = StreamingStructure(source_locale="pt-BR", target_locale="fr", items=items)
    with captured_log() as log:
        with pytest.raises(RuntimeError, match="injected"):
            await memory.load(document, batch_size=4, progress=False)
    assert log.messages(logging.DEBUG).count("Flushing batch of 4 units") == 2
    assert not any(m.startswith("Loaded") for m in log.messages())
    assert _count(database_uri) == 0
    # The partition was committed on its own before the load and stays, empty.
    name = partition_name_for_locale("pt-BR")
    assert _count(database_uri, "SELECT count(*) FROM pg_class WHERE relname = %s", name) == 1
    assert _count(database_uri, f'SELECT count(*) FROM "{name}"') == 0
    # A server error inside the third batch's merge rolls back the same way.
    with psycopg.connect(database_uri) as conn:
        conn.execute(_FAIL_ON_BOOM)
    units = _sentences(10)
    units["k8"] = Data(source="boom", target="x")
    with pytest.raises(psycopg.errors.RaiseException, match="boom refused"):
        await memory.load(_document(units), batch_size=4, progress=False)
    assert _count(database_uri) == 0
    stats = await memory.load(_document(_sentences(10)), batch_size=4, progress=False)
    assert stats.units_written == 10 and _count(database_uri) == 10


@pytest.mark.asyncio
async def test_oversize_and_nul_units_are_refused_naming_the_unit(memory: TranslationMemory, database_uri: str) -> None:
    cases = [
        ({"ok": Data(source="fine"), "bad\x00key": Data(source="x")}, {}, r"unit 'bad\\x00key' holds a NUL character in unit_key"),
        ({"n": Data(source="a\x00b")}, {}, r"unit 'n' holds a NUL character in source_text"),
        ({"n": Data(source="a", extensions={"k": "v\x00"})}, {}, r"unit 'n' holds a NUL character in extensions"),
        ({"n": Data(source="a", comments=[Comment("ok"), Comment("bad\x00")])}, {}, r"NUL character in comment 2"),
        ({"big": Data(source="x" * 500)}, {"max_batch_bytes": 300}, r"unit 'big' requires \d+ serialized bytes; max_batch_bytes is 300"),
    ]
    for units, kwargs, message in cases:
        with pytest.raises(ValueError, match=message):
            await memory.load(_document(units), batch_size=1, progress=False, **kwargs)
    assert _count(database_uri) == 0


@pytest.mark.asyncio
async def test_server_key_decides_duplicates(memory: TranslationMemory, database_uri: str) -> None:
    # Python folds the final sigma, the server does not: both units stay.
    # The two contexts join to the same hashed text: one row, no failure.
    units = {
        "sigma-upper": Data(source="ΟΔΟΣ", target="street"),
        "sigma-lower": Data(source="οδος", target="street"),
        "pipe-1": Data(source="s", target="t"),
        "pipe-2": Data(source="s", target="t"),
        "case-1": Data(source="Hello", target="Salut"),
        "case-2": Data(source="hello", target="Salut"),
    }
    units["pipe-1"].previous_context = None
    from varno.data.structure import AdjacentContext

    units["pipe-1"].previous_context = AdjacentContext(source="a|b")
    units["pipe-2"].previous_context = AdjacentContext(source="a")
    units["pipe-2"].next_context = AdjacentContext(source="b|")
    units["pipe-1"].next_context = None
    with psycopg.connect(database_uri) as conn:
        server_lower = conn.execute("SELECT lower('ΟΔΟΣ') = lower('οδος')").fetchone()
    stats = await memory.load(_document(units), progress=False)
    keys = {row[0] for row in _rows(database_uri, "SELECT unit_key FROM translation_units")}
    assert {"pipe-1", "case-1"} <= keys and not {"pipe-2", "case-2"} & keys
    assert ("sigma-lower" in keys) == (server_lower == (False,))
    assert stats.units_written == len(keys)


def _rows(uri: str, query: str, *params: object) -> list[tuple[Any, ...]]:
    with psycopg.connect(uri) as conn:
        return conn.execute(query, params).fetchall()


@pytest.mark.asyncio
async def test_default_partition_rows_move_into_a_new_partition(memory: TranslationMemory, database_uri: str) -> None:
    unit = Data(source="Stored before", target="Avant", comments=[Comment("c1"), Comment("c2")])
    with psycopg.connect(database_uri) as conn:
        # An earlier writer put rows of "nl" into the default partition.
        conn.execute(
            "INSERT INTO translation_units (unit_key, source_text, source_match_text, placeholder_signature,"
            " target_text, source_locale, target_locale) VALUES ('old', 'Oud', 'oud', '', 'Ancien', 'nl', 'fr')"
        )
        conn.execute(
            "INSERT INTO unit_comments (unit_id, source_locale, context) SELECT id, 'nl', 'kept' FROM translation_units"
        )
    document = BaseStructure(source_locale="nl", target_locale="fr", data={"new": unit})
    for _ in range(2):
        stats = await memory.load(document, progress=False)
        assert stats.units_written == 1
    name = partition_name_for_locale("nl")
    assert _rows(database_uri, f'SELECT unit_key FROM "{name}" ORDER BY unit_key') == [("new",), ("old",)]
    assert _count(database_uri, "SELECT count(*) FROM tu_default") == 0
    old = await memory.unit("old")
    assert old.target == "Ancien" and [c.context for c in old.comments] == ["kept"]
    assert _rows(database_uri, "SELECT value FROM _varno_meta WHERE key = 'partition:nl'") == [(name,)]


_TERMINATE_LOADER = """
SELECT pg_terminate_backend(pid) FROM pg_stat_activity
WHERE datname = current_database() AND pid <> pg_backend_pid() AND state = 'idle in transaction'
"""


@pytest.mark.asyncio
async def test_terminated_backend_leaves_nothing_and_pool_works(memory: TranslationMemory, database_uri: str) -> None:
    terminated: list[tuple[Any, ...]] = []

    def terminate() -> None:
        with psycopg.connect(database_uri, autocommit=True) as killer:
            terminated.extend(killer.execute(_TERMINATE_LOADER).fetchall())

    items = _failing_items(30, 12, terminate)
    document = StreamingStructure(source_locale="en", target_locale="fr", items=items)
    # The server ended the loader's session: the memory's connection error.
    with pytest.raises(ConnectionError, match="during load"):
        await memory.load(document, batch_size=5, progress=False)
    assert terminated == [(True,)]
    assert _count(database_uri) == 0
    stats = await memory.load(_document(_sentences(30)), batch_size=5, progress=False)
    assert stats.units_written == 30 and _count(database_uri) == 30
    assert len(await memory.match(source="Sentence number 3", source_locale="en", target_locale="fr")) >= 1


@pytest.mark.asyncio
@pytest.mark.parametrize("batch_size", [1, 100])
async def test_untranslated_units_keep_their_keys_in_one_batch_or_many(
    memory: TranslationMemory, database_uri: str, batch_size: int
) -> None:
    # Untranslated units are one only under one key; translated ones meet on
    # the server's key, and only the rows really written are counted.
    units = {
        "lower": Data(source="recovery mode"),
        "upper": Data(source="Recovery Mode"),
        "same-a": Data(source="Same", target="Pareil"),
        "same-b": Data(source="same", target="Pareil"),
    }
    stats = await memory.load(_document(units), batch_size=batch_size, progress=False)
    keys = [row[0] for row in _rows(database_uri, "SELECT unit_key FROM translation_units")]
    assert {"lower", "upper"} <= set(keys) and len(keys) == 3
    assert stats.units_read == 4 and stats.units_written == 3
    for key in keys:
        await memory.unit(key)


@pytest.mark.asyncio
async def test_first_load_of_a_locale_does_not_block_lookups(memory: TranslationMemory, database_uri: str) -> None:
    await memory.load(_document(_sentences(3)), progress=False)
    blocked: list[bool] = []

    def look_up() -> None:
        with psycopg.connect(database_uri) as conn:
            conn.execute("SET lock_timeout = '2s'")
            try:
                conn.execute("SELECT count(*) FROM translation_units WHERE source_locale = 'en'").fetchone()
                blocked.append(False)
            except psycopg.errors.LockNotAvailable:
                blocked.append(True)

    def items() -> Iterator[tuple[str, Data]]:
        yield "it-1", Data(source="Primo", target="Premier")
        look_up()
        yield "it-2", Data(source="Secondo", target="Second")

    document = StreamingStructure(source_locale="it", target_locale="fr", items=items())
    stats = await memory.load(document, batch_size=1, progress=False)
    assert blocked == [False] and stats.units_written == 2
