"""Matching against a real server: the three stages, reformed placeholders,
bounded results, bounded fuzzy paging, batch matching on both roads and
matches that run while a load is writing."""

from __future__ import annotations

import asyncio
from collections.abc import AsyncIterator
from typing import Any

import psycopg
from psycopg import sql
import pytest
import pytest_asyncio

from varno.data.structure import AdjacentContext, BaseStructure, Data, Tags, TargetData
from varno.data.tag_types import TieData, TieType
from varno.database import connect, connect_sync
from varno.db.matching import canonical_match_text
from varno.db.fuzzy_plan import search_levels
from varno.db.queries import FUZZY_MATCH_QUERY
from varno.db.schema import FUZZY_BUCKETS, fuzzy_bucket_bounds
from varno.db.operations import (
    TranslationMemory,
    _BoundedMatchResults,
    _candidate_match_limit,
    _MatchCandidateRow,
    _match_page_size,
    MAX_FUZZY_PAGES,
)
from varno.types.match import MatchResult


def _unit(source: str, target: str, *, previous: str = "", following: str = "", tags: Tags | None = None) -> Data:
    return Data(
        source=source,
        targets={"fr": TargetData(text=target)},
        previous_context=AdjacentContext(source=previous) if previous else None,
        next_context=AdjacentContext(source=following) if following else None,
        tags=tags,
    )


_STORED = {
    "greet": _unit("Hello {name}", "Bonjour {name}", previous="Intro", following="Outro"),
    "greet-plain": _unit("Hello {name}", "Salut {name}"),
    "fox": _unit("The quick brown fox jumps over the lazy dog", "Le renard brun saute"),
    "printf": _unit("Welcome back %s", "Bon retour %s"),
}


async def _memory(uri: str, **kwargs: Any) -> TranslationMemory:
    handle = await connect(uri, **kwargs)
    await handle.setup()
    return handle


@pytest_asyncio.fixture
async def memory(database_uri: str) -> AsyncIterator[TranslationMemory]:
    handle = await _memory(database_uri, pool_size=10, min_size=1)
    await handle.load(BaseStructure(source_locale="en", target_locale="fr", data=dict(_STORED)), progress=False)
    try:
        yield handle
    finally:
        await handle.close()


def _summary(results: list[MatchResult]) -> list[tuple[str, str, float, str | None, bool]]:
    return [(r.kind, r.unit_id, round(r.score, 3), r.translation, r.can_apply) for r in results]


@pytest.mark.asyncio
async def test_stages_find_ice_exact_and_fuzzy_with_reformed_placeholders(memory: TranslationMemory) -> None:
    in_context = await memory.match(
        source="Hello {user}", source_locale="en", target_locale="fr", previous_source="intro", next_source="OUTRO"
    )
    assert _summary(in_context) == [
        ("ice", "greet", 1.0, "Bonjour {user}", True),
        ("exact", "greet-plain", 1.0, "Salut {user}", True),
    ]
    assert in_context[0].placeholders_reformed
    exact = await memory.match(source="hello   {0}", source_locale="en", target_locale="fr")
    assert {r.translation for r in exact} == {"Bonjour {0}", "Salut {0}"} and {r.kind for r in exact} == {"exact"}
    fuzzy = await memory.match(source="The quick brown fox jumps over the lazy cat", source_locale="en", target_locale="fr")
    assert [(r.kind, r.unit_id, r.translation) for r in fuzzy] == [("fuzzy", "fox", "Le renard brun saute")]
    assert 0.5 <= fuzzy[0].score < 1.0
    printf = await memory.match(source="Welcome  back %s", source_locale="en", target_locale="fr")
    assert [(r.kind, r.translation, r.placeholders_reformed) for r in printf] == [("exact", "Bon retour %s", False)]
    assert await memory.match(source="Nothing like it", source_locale="en", target_locale="fr") == []
    assert await memory.match(source="Hello {user}", source_locale="en", target_locale="de") == []
    assert len(await memory.match(source="Hello {user}", source_locale="en", target_locale="fr", limit=1)) == 1
    assert memory.match_sync is not None


@pytest.mark.asyncio
async def test_match_arguments(memory: TranslationMemory) -> None:
    base = {"source": "Hello", "source_locale": "en", "target_locale": "fr"}
    for kwargs, message in [
        ({"limit": 0, "threshold": 2.0}, "limit must be at least 1"),
        ({"threshold": 1.01}, "threshold must be between 0.0 and 1.0"),
        ({"threshold": -0.1}, "threshold must be between 0.0 and 1.0"),
    ]:
        with pytest.raises(ValueError, match=message):
            await memory.match(**base, **kwargs)
    for kwargs in ({"threshold": 0.0}, {"threshold": 1}, {"threshold": 1.0}):
        await memory.match(**base, **kwargs)
    for kwargs in ({"threshold": "0.5"}, {"require_tags": 1}, {"limit": 2.0}, {"source_tags": "x"}, {"tag_signature": []}):
        with pytest.raises(TypeError):
            memory.match(**base, **kwargs)
    with pytest.raises(TypeError):
        memory.match("Hello", source_locale="en", target_locale="fr")  # type: ignore[misc]


def _result(can_apply: bool, score: float) -> MatchResult:
    return MatchResult(
        unit_id="u", score=score, kind="fuzzy", source_equal=False, tags_equal=can_apply, previous_equal=True,
        next_equal=True, translation="t", placeholders_reformed=False, can_apply=can_apply,
    )


def test_bounded_results() -> None:
    assert [(_candidate_match_limit(n), _match_page_size(n)) for n in (1, 5, 6, 10, 100, 128, 129, 334, 1000)] == [
        (17, 17), (21, 21), (24, 24), (40, 40), (400, 400), (512, 512), (516, 512), (1334, 512), (2000, 512),
    ]
    retained = _BoundedMatchResults(5)
    assert not retained.full and retained.finish() == []
    retained.add([_result(False, 0.99 - i / 100) for i in range(30)])
    retained.add([_result(True, s) for s in (0.9, 0.8, 0.7)])
    assert not retained.full
    finished = retained.finish()
    assert [(r.can_apply, r.score) for r in finished] == [(True, 0.9), (True, 0.8), (True, 0.7), (False, 0.99), (False, 0.98)]
    retained.add([_result(True, 0.1), _result(True, 0.2), _result(True, 1.0)])
    # The best five applicable results stay, whatever came first.
    assert retained.full and [r.score for r in retained.finish()] == [1.0, 0.9, 0.8, 0.7, 0.2]
    with pytest.raises(TypeError):
        retained.add(["not a result"])  # type: ignore[list-item]
    row = _MatchCandidateRow(id="i", unit_key="k", source_text="s", target_text="t", status="", previous_source="",
                             next_source="", score=0.5, kind="fuzzy")
    assert (row.page_usage_count, row.page_updated_at) == (0, None)


def _bold(source: str) -> Tags:
    return Tags(source_tag_map={"1": TieData(id="1", type=TieType.B_OPEN, order=0, pair_id="2"),
                                "2": TieData(id="2", type=TieType.B_CLOSE, order=1, pair_id="1")})


async def _fuzzy_executions(memory: TranslationMemory) -> int:
    async with memory._pools.reader.connection() as conn:
        async with conn.cursor() as cursor:
            await cursor.execute(
                "SELECT coalesce(sum(generic_plans + custom_plans), 0) FROM pg_prepared_statements"
                " WHERE statement LIKE '%%similarity(tu.source_fuzzy_text%%'"
            )
            row = await cursor.fetchone()
    assert row is not None
    return int(row[0])


@pytest.mark.asyncio
async def test_fuzzy_paging_is_bounded_when_nothing_applies(database_uri: str) -> None:
    memory = await _memory(database_uri, pool_size=1, min_size=1)
    try:
        data = {f"k{i}": _unit(f"Press the button number {i} now", f"Appuyez {i}", tags=_bold("x")) for i in range(400)}
        await memory.load(BaseStructure(source_locale="en", target_locale="fr", data=data), progress=False)
        # No stored unit carries the query's (empty) tag signature: nothing applies.
        results = await memory.match(
            source="Press the button number now", source_locale="en", target_locale="fr",
            limit=1, threshold=0.1, require_tags=True,
        )
        assert len(results) == 1 and not results[0].can_apply and not results[0].tags_equal
        # The search stops after a bound of rows: a round that fills a page
        # reads one more, a round per level, a page per bucket a round.
        bounded = await _fuzzy_executions(memory)
        assert 1 <= bounded <= (MAX_FUZZY_PAGES + len(search_levels(0.1))) * len(FUZZY_BUCKETS)
        # With the same signature the first page fills the results.
        applied = await memory.match(
            source="Press the button number now", source_locale="en", target_locale="fr",
            limit=1, threshold=0.1, require_tags=True, source_tags=_bold("x"),
        )
        assert applied[0].can_apply and applied[0].tags_equal
        assert await _fuzzy_executions(memory) < 2 * bounded
    finally:
        await memory.close()


@pytest.mark.asyncio
@pytest.mark.parametrize("pipeline", [True, False])
async def test_batch_matches_equal_single_matches(database_uri: str, pipeline: bool) -> None:
    memory = await _memory(database_uri, pipeline=pipeline)
    try:
        await memory.load(BaseStructure(source_locale="en", target_locale="fr", data=dict(_STORED)), progress=False)
        inputs: list[dict[str, Any]] = [
            {"source": "Hello {x}", "source_locale": "en", "target_locale": "fr", "previous_source": "Intro",
             "next_source": "Outro"},
            {"source": "The quick brown fox jumps over the lazy cat", "source_locale": "en", "target_locale": "fr",
             "extra": 1},
            {"source": "", "source_locale": "en", "target_locale": "fr"},
        ]
        batch = await memory.match_batch(iter(inputs), limit=3, progress=False)
        singles = [
            await memory.match(**{k: v for k, v in item.items() if k != "extra"}, limit=3) for item in inputs
        ]
        assert [_summary(r) for r in batch] == [_summary(r) for r in singles]
        assert batch[0][0].kind == "ice" and batch[1][0].kind == "fuzzy" and batch[2] == []
        assert await memory.match_batch([], progress=False) == []
        for bad, error, message in [
            ({"source": "a", "source_locale": "en"}, ValueError, "match input is missing 'target_locale'"),
            ({"source_locale": "en"}, ValueError, "match input is missing 'source'"),
            ({"source": "a", "source_locale": "en", "target_locale": "fr", "previous_source": None}, TypeError, ""),
            (("a", "en", "fr"), TypeError, ""),
        ]:
            drawn: list[object] = []

            def items() -> Any:
                for item in (inputs[0], bad, inputs[1]):
                    drawn.append(item)
                    yield item

            with pytest.raises(error, match=message):
                await memory.match_batch(items(), progress=False)
            assert len(drawn) == 2
        with pytest.raises(ValueError, match="limit must be at least 1"):
            await memory.match_batch(inputs, limit=0)
        with pytest.raises(TypeError):
            memory.match_batch(inputs, progress=1)
    finally:
        await memory.close()


@pytest.mark.asyncio
async def test_concurrent_matches_while_a_load_runs(memory: TranslationMemory, database_uri: str) -> None:
    queries = [
        {"source": "Hello {user}", "previous_source": "Intro", "next_source": "Outro"},
        {"source": "Hello {user}"},
        {"source": "The quick brown fox jumps over the lazy cat"},
        {"source": "Welcome back %s"},
    ]
    expected = [
        _summary(await memory.match(source_locale="en", target_locale="fr", **query)) for query in queries
    ]
    loading = {f"z{i}": Data(source=f"Zebra crossing {i} xq", target=f"Passage {i}") for i in range(20000)}
    load = asyncio.create_task(
        memory.load(BaseStructure(source_locale="en", target_locale="fr", data=loading), batch_size=500, progress=False)
    )
    rounds = 0

    async def worker(index: int) -> None:
        nonlocal rounds
        query = queries[index % len(queries)]
        while not load.done():
            results = await memory.match(source_locale="en", target_locale="fr", **query)
            assert _summary(results) == expected[index % len(queries)]
            rounds += 1

    await asyncio.gather(*(worker(i) for i in range(8)))
    stats = await load
    assert stats.units_written == 20000 and rounds >= 8
    with psycopg.connect(database_uri) as conn:
        assert conn.execute("SELECT count(*) FROM translation_units").fetchone() == (20000 + 4,)
    for query, before in zip(queries, expected):
        assert _summary(await memory.match(source_locale="en", target_locale="fr", **query)) == before


def _flagged(source: str, target: str, flags: str) -> Data:
    unit = _unit(source, target)
    unit.extensions["flags"] = flags
    return unit


def _used(unit: Data, count: int) -> Data:
    unit.meta.usage_count = count
    return unit


_PLACEHOLDER_UNITS = {
    "copied": _unit("Copied %d files to %s", "%d Dateien nach %s kopiert"),
    "tasks": _unit("Hello %s, you have %d tasks", "Hallo %s, du hast %d Aufgaben"),
    "dash": _unit("%s-%s", "%s–%s"),
    # The translation numbers the arguments it takes in another order.
    "of": _unit("%s of %s", "%2$s von %1$s"),
    "delete-py": _flagged("Delete %(name)s now", "%(name)s jetzt löschen", "python-format"),
    "remove-plain": _unit("Remove %(name)s today", "%(name)s heute entfernen"),
    # A placeholder in the stored source and translation, none in the query.
    "account-py": _unit("The account from %(provider)s has been disconnected.",
                        "Das Konto von %(provider)s wurde getrennt."),
    "account-flagged": _flagged("The profile from %(provider)s has been disconnected.",
                                "Das Profil von %(provider)s wurde getrennt.", "python-format"),
    "account-printf": _unit("The login from %s has been disconnected.", "Die Anmeldung von %s wurde getrennt."),
    # Scores as the flagged one does: the more used ranks first.
    "account-brace": _used(_unit("The session from {name} has been disconnected.",
                                 "Die Sitzung von {name} wurde getrennt."), 2),
    # One source in two contexts: the one met in context comes first, though
    # the other is used more and its context differs only in case and spaces.
    "save-settings": _unit("Save", "Sichern", previous="Settings", following="Cancel"),
    "save-file": _used(_unit("Save", "Speichern", previous="File", following="Save as…"), 9),
    # Inline codes: a bold pair around the placeholder.
    "open-bold": _unit("Open {name} now", "{name} jetzt öffnen", tags=_bold("Open {name} now")),
}


@pytest.mark.asyncio
@pytest.mark.parametrize(
    ("query", "expected"),
    [
        # Placeholders of another type or number: still the near match, its translation
        # as stored, never applicable.
        ("Copied %s files to %s", [("fuzzy", "copied", "%d Dateien nach %s kopiert", False)]),
        ("Hello %s, you have tasks", [("fuzzy", "tasks", "Hallo %s, du hast %d Aufgaben", False)]),
        # A unit loaded as Python text meets the query as Python text: reformed, applicable.
        ("Delete %(title)s now", [("exact", "delete-py", "%(title)s jetzt löschen", True)]),
        # So does one loaded without the flag: its named placeholders make it Python text.
        ("Remove %(title)s today", [("exact", "remove-plain", "%(title)s heute entfernen", True)]),
        # Placeholders weigh one character: the long token no longer makes "%s-%s" similar.
        ("%s TLS Features selected (%s):", []),
        # A placeholder only on the stored side is one the query cannot fill,
        # whatever its syntax and whether the unit was flagged.
        (
            "The account has been disconnected.",
            [
                ("fuzzy", "account-py", "Das Konto von %(provider)s wurde getrennt.", False),
                ("fuzzy", "account-printf", "Die Anmeldung von %s wurde getrennt.", False),
                ("fuzzy", "account-brace", "Die Sitzung von {name} wurde getrennt.", False),
                ("fuzzy", "account-flagged", "Das Profil von %(provider)s wurde getrennt.", False),
            ],
        ),
        (
            {"source": "save", "previous_source": "  settings", "next_source": "CANCEL"},
            [("ice", "save-settings", "Sichern", True), ("exact", "save-file", "Speichern", True)],
        ),
        (
            {"source": "save", "previous_source": "File", "next_source": "save  as…"},
            [("ice", "save-file", "Speichern", True), ("exact", "save-settings", "Sichern", True)],
        ),
        ("Open {file} now", [("exact", "open-bold", "{file} jetzt öffnen", True)]),
        # Numbered arguments cannot be re-formed for the query: the translation as stored.
        ("%s of %s", [("exact", "of", "%2$s von %1$s", True)]),
    ],
)
async def test_placeholder_aware_matches(
    database_uri: str, query: str | dict[str, str], expected: list[tuple[Any, ...]]
) -> None:
    memory = await _memory(database_uri, pool_size=2, min_size=1)
    fields = query if isinstance(query, dict) else {"source": query}
    try:
        document = BaseStructure(source_locale="en", target_locale="fr", data=dict(_PLACEHOLDER_UNITS))
        await memory.load(document, progress=False)
        for limit in (5, 1):
            results = await memory.match(source_locale="en", target_locale="fr", threshold=0.3, limit=limit, **fields)
            assert [(r.kind, r.unit_id, r.translation, r.can_apply) for r in results] == expected[:limit]
            for result in results:
                assert result.score < 1.0 or result.kind != "fuzzy"
    finally:
        await memory.close()


@pytest.mark.asyncio
async def test_enough_exact_matches_skip_the_trigram_statement(database_uri: str) -> None:
    memory = await _memory(database_uri, pool_size=1, min_size=1)
    try:
        data = {f"k{i}": _unit("Save the document", f"Enregistrer {i}") for i in range(3)}
        data["near"] = _unit("Save the documents", "Enregistrer les documents")
        for key, unit in data.items():
            unit.targets["fr"] = TargetData(text=f"{unit.targets['fr'].text} ({key})")
        await memory.load(BaseStructure(source_locale="en", target_locale="fr", data=data), progress=False)
        exact = await memory.match(source="Save the document", source_locale="en", target_locale="fr", limit=3)
        assert [r.kind for r in exact] == ["exact"] * 3
        assert await _fuzzy_executions(memory) == 0
        more = await memory.match(source="Save the document", source_locale="en", target_locale="fr", limit=5)
        assert [r.kind for r in more] == ["exact"] * 3 + ["fuzzy"]
        assert await _fuzzy_executions(memory) > 0
    finally:
        await memory.close()


@pytest.mark.parametrize("threshold", [0.3, 0.5, 0.8])
def test_fuzzy_search_finds_every_row_that_reaches_the_threshold(database_uri: str, threshold: float) -> None:
    # Texts of 1 to 40 words from a small vocabulary: the search through the
    # fuzzy index of the pair returns exactly the rows that an exhaustive
    # scan scores at or above the threshold, and none of another target
    # locale.
    import random

    rng = random.Random(4)
    words = ["save", "the", "file", "now", "delete", "all", "messages", "in", "folder", "x", "zq", "report"]
    texts = sorted({" ".join(rng.choice(words) for _ in range(rng.randint(1, 40))) for _ in range(150)})
    units = {f"k{i}": Data(source=text, targets={"fr": TargetData(text=f"fr {i}"), "de": TargetData(text="de")})
             for i, text in enumerate(texts)}
    memory = connect_sync(database_uri)
    try:
        memory.setup_sync()
        memory.load_sync(BaseStructure(source_locale="en", target_locale=None, data=units), progress=False)
    finally:
        memory.close_sync()
    score = (
        "similarity(source_fuzzy_text, %(q)s) * (1.0 - 0.1 * abs(length(source_fuzzy_text) - length(%(q)s))"
        " / greatest(length(source_fuzzy_text), length(%(q)s), 1))"
    )
    statements = [
        sql.SQL(FUZZY_MATCH_QUERY).format(
            source_locale=sql.Literal("en"), target_locale=sql.Literal("fr"),
            lower=sql.Literal(lower), upper=sql.Literal(upper),
        )
        for lower, upper in map(fuzzy_bucket_bounds, range(len(FUZZY_BUCKETS)))
    ]
    with psycopg.connect(database_uri) as conn:
        for text in texts[::5]:
            query = canonical_match_text(text)
            params = {
                "match_text": query.text, "signature": query.signature, "threshold": threshold, "after_score": None,
                "after_usage_count": None, "after_updated_at": None, "after_id": None, "page_size": 1000,
                "min_count": 0, "max_count": 2147483647,
            }
            found: set[str] = set()
            with conn.transaction():
                conn.execute("SELECT set_config('pg_trgm.similarity_threshold', %s, true)", (str(threshold),))
                for statement in statements:
                    found |= {row[1] for row in conn.execute(statement, params).fetchall()}
            expected = {
                row[0]
                for row in conn.execute(
                    f"SELECT unit_key FROM translation_units WHERE target_locale = 'fr' AND {score} >= %(t)s"
                    " AND source_match_text <> %(m)s",
                    {"q": query.text, "t": threshold, "m": query.text},
                ).fetchall()
            }
            assert found == expected
