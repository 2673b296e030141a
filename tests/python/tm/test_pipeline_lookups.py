"""Every lookup answers in both pipeline modes, on a crowded pair (read
nearest first through its own index) as on an ordinary one, and the
answers are the same whichever way they were asked."""

from __future__ import annotations

import asyncio
from collections.abc import Callable
from typing import Any

import psycopg
import pytest
from psycopg import sql

from varno.data.structure import BaseStructure, Data, TargetData
from varno.database import connect, connect_sync
from varno.db.schema import CREATE_PAIR_NEAR_INDEX, near_index_name_for_pair

_LOOKUPS = ("match", "match_batch", "match_sync", "match_batch_sync")


def _stored() -> BaseStructure:
    units: dict[str, Data] = {}
    for index in range(300):
        # Near duplicates for French, which make that pair crowded; a few
        # with placeholders and one coded twin.
        units[f"n{index}"] = Data(f"Source text number {index} with some words",
                                  targets={"fr": TargetData(f"Texte source numéro {index}")})
    units["named"] = Data("Delete %(count)d items", targets={"fr": TargetData("Supprimer %(count)d éléments"),
                                                              "de": TargetData("%(count)d Elemente löschen")})
    units["positional"] = Data("Delete %d items", targets={"fr": TargetData("Supprimer %d éléments"),
                                                           "de": TargetData("%d Elemente löschen")})
    for index in range(40):
        units[f"d{index}"] = Data(f"Open the report of week {index} first",
                                  targets={"de": TargetData(f"Zuerst den Bericht der Woche {index} öffnen")})
    return BaseStructure("en", None, units, ("fr", "de"))


_QUERIES = [
    "Source text number 17 with some words",
    "Source text number 1700 with many words",
    "Delete %d items",
    "Delete %(count)d item",
    "Open the report of week 3 first",
    "Nothing like any stored text",
]


def _inputs(target_locale: str) -> list[dict[str, Any]]:
    return [{"source": text, "source_locale": "en", "target_locale": target_locale} for text in _QUERIES]


def _summary(answers: list[list[Any]]) -> list[list[tuple[Any, ...]]]:
    return [[(r.unit_id, r.kind, round(r.score, 6), r.can_apply, r.translation) for r in results]
            for results in answers]


@pytest.fixture
def memory_uri(new_database: Callable[[], str]) -> str:
    """A memory whose en-fr pair has its nearest-first index and whose
    en-de pair has none."""
    uri = new_database()
    memory = connect_sync(uri, pool_size=2, min_size=1)
    try:
        memory.setup_sync()
        memory.load_sync(_stored(), progress=False)
    finally:
        memory.close_sync()
    with psycopg.connect(uri, autocommit=True) as conn:
        row = conn.execute("SELECT tableoid::regclass::text FROM translation_units WHERE source_locale = 'en' "
                           "LIMIT 1").fetchone()
        assert row is not None
        name = near_index_name_for_pair("en", "fr")
        conn.execute(sql.SQL(CREATE_PAIR_NEAR_INDEX).format(
            name=sql.Identifier(name), relation=sql.Identifier(str(row[0])),
            source_locale=sql.Literal("en"), target_locale=sql.Literal("fr")))
        conn.execute("ANALYZE translation_units")
    return uri


async def _async_answers(uri: str, pipeline: bool, lookup: str, target_locale: str) -> list[list[Any]]:
    memory = await connect(uri, pool_size=2, min_size=1, pipeline=pipeline)
    try:
        if lookup == "match_batch":
            return await memory.match_batch(_inputs(target_locale), progress=False)
        return [await memory.match(**item) for item in _inputs(target_locale)]
    finally:
        await memory.close()


def _sync_answers(uri: str, pipeline: bool, lookup: str, target_locale: str) -> list[list[Any]]:
    memory = connect_sync(uri, pool_size=2, min_size=1, pipeline=pipeline)
    try:
        if lookup == "match_batch_sync":
            return memory.match_batch_sync(_inputs(target_locale), progress=False)
        return [memory.match_sync(**item) for item in _inputs(target_locale)]
    finally:
        memory.close_sync()


@pytest.mark.parametrize("target_locale", ["fr", "de"], ids=["crowded", "ordinary"])
def test_every_lookup_answers_in_both_pipeline_modes(memory_uri: str, target_locale: str) -> None:
    answers: dict[tuple[str, bool], list[list[tuple[Any, ...]]]] = {}
    for lookup in _LOOKUPS:
        for pipeline in (True, False):
            if lookup.endswith("_sync"):
                found = _sync_answers(memory_uri, pipeline, lookup, target_locale)
            else:
                found = asyncio.run(_async_answers(memory_uri, pipeline, lookup, target_locale))
            answers[lookup, pipeline] = _summary(found)
    reference = answers["match", False]
    assert all(found == reference for found in answers.values()), {key: found == reference
                                                                    for key, found in answers.items()}
    # The answers are real ones: the stored text first, exact; the twin of
    # a positional query found beside its exact row.
    assert reference[0 if target_locale == "fr" else 4][0][1] == "exact"
    assert [row[:2] for row in reference[2][:2]] == [("positional", "exact"), ("named", "fuzzy")]
    assert reference[5] == []
