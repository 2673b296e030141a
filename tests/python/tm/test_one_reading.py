"""A stored source and a query are compared under one reading of their
placeholders, whether or not the source was loaded with a "python-format"
flag: a source holding named Python placeholders is Python text, and text
that is no placeholder of that reading is text."""

from __future__ import annotations

import re
from collections.abc import AsyncIterator

import psycopg
import pytest
import pytest_asyncio

from varno.data.structure import BaseStructure, Data, Tags, TargetData
from varno.data.tag_types import TieData, TieType
from varno.database import connect
from varno.db.matching import canonical_match_text
from varno.db.operations import TranslationMemory

_BOLD = Tags(source_tag_map={"1": TieData(id="1", type=TieType.B_OPEN, order=0, pair_id="2"),
                             "2": TieData(id="2", type=TieType.B_CLOSE, order=1, pair_id="1")})

# key: (source, translation, inline codes)
_BASES: dict[str, tuple[str, str, Tags | None]] = {
    "named": ("Delete %(count)d items from %(name)s", "%(count)d Elemente aus %(name)s löschen", None),
    "positional": ("Delete %d items from %s", "%d Elemente aus %s löschen", None),
    "brace": ("Welcome %(user)s to {site}", "Willkommen %(user)s bei {site}", None),
    "brace-only": ("Open {file} in {app}", "{file} in {app} öffnen", None),
    "coded": ("Move <b>%(total)d</b> files to %(folder)s", "<b>%(total)d</b> Dateien nach %(folder)s verschieben",
              _BOLD),
    "plain": ("Save the current document", "Das aktuelle Dokument speichern", None),
}

# Placeholders and inline codes, which an edit leaves alone.
_KEPT = re.compile(r"%\([a-z]+\)[ds]|%[ds]|\{[a-z]+\}|</?b>")


def _unit(source: str, translation: str, tags: Tags | None, flagged: bool) -> Data:
    unit = Data(source=source, targets={"de": TargetData(text=translation)}, tags=tags)
    if flagged:
        unit.extensions["flags"] = "python-format"
    return unit


@pytest_asyncio.fixture(params=[True, False], ids=["flagged", "unflagged"])
async def memory(request: pytest.FixtureRequest, database_uri: str) -> AsyncIterator[tuple[TranslationMemory, bool]]:
    flagged = bool(request.param)
    handle = await connect(database_uri, pool_size=2, min_size=1)
    await handle.setup()
    units = {key: _unit(source, target, tags, flagged) for key, (source, target, tags) in _BASES.items()}
    await handle.load(BaseStructure(source_locale="en", target_locale=None, data=units, target_locales=("de",)),
                      progress=False)
    try:
        yield handle, flagged
    finally:
        await handle.close()


def _one_letter_edits(text: str) -> list[str]:
    kept = [span for match in _KEPT.finditer(text) for span in range(match.start(), match.end())]
    edits = []
    for index, char in enumerate(text):
        if char.isalpha() and index not in kept:
            edits.append(text[:index] + ("q" if char != "q" else "x") + text[index + 1:])
    return edits


def _exhaustive(uri: str, query: str, threshold: float) -> dict[str, float]:
    """Every row's score against the query under the query's one reading,
    as the fuzzy stage defines it, without any index: every row but the
    exact answers (the query's match text and signature both)."""
    canonical = canonical_match_text(query)
    with psycopg.connect(uri) as conn:
        rows = conn.execute(
            """
            WITH q AS (SELECT regexp_replace(%(m)s::text, E'\\x1f[^\\x1f]*\\x1f', E'\\x1f', 'g') AS f)
            SELECT unit_key, similarity(source_fuzzy_text, q.f)
                * CASE WHEN placeholder_signature = %(s)s THEN 1.0 ELSE 0.9 END
                * (1.0 - 0.1 * abs(length(source_fuzzy_text) - length(q.f))
                   / greatest(length(source_fuzzy_text), length(q.f), 1))
            FROM translation_units, q
            WHERE target_locale = 'de'
              AND (source_match_text <> %(m)s OR placeholder_signature <> %(s)s)
            """,
            {"m": canonical.text, "s": canonical.signature},
        ).fetchall()
    return {str(key): float(score) for key, score in rows if float(score) >= threshold}


@pytest.mark.asyncio
@pytest.mark.parametrize("base", list(_BASES))
async def test_every_one_letter_edit_finds_its_base_first(
    memory: tuple[TranslationMemory, bool], database_uri: str, base: str
) -> None:
    handle, _ = memory
    source, translation, _tags = _BASES[base]
    edits = _one_letter_edits(source)
    assert edits
    for query in edits:
        results = await handle.match(source=query, source_locale="en", target_locale="de", limit=10, threshold=0.3)
        first = results[0]
        # The edit keeps every placeholder: the translation applies as stored.
        assert (first.unit_id, first.kind, first.can_apply, first.translation) == (
            base, "fuzzy", True, translation), query
        # Recall: the fuzzy results are every row the exhaustive ranking
        # scores at the threshold, with the same scores.
        found = {r.unit_id: r.score for r in results if r.kind == "fuzzy"}
        expected = _exhaustive(database_uri, query, 0.3)
        assert found.keys() == expected.keys(), query
        assert all(abs(found[key] - expected[key]) < 1e-6 for key in found), (query, found, expected)


@pytest.mark.asyncio
@pytest.mark.parametrize(
    ("query", "expected"),
    [
        # Named and positional placeholders are not one another's exact match.
        ("Delete %(count)d items from %(name)s", ("named", "exact", True, "%(count)d Elemente aus %(name)s löschen")),
        ("Delete %(n)d items from %(who)s", ("named", "exact", True, "%(n)d Elemente aus %(who)s löschen")),
        ("Delete %d items from %s", ("positional", "exact", True, "%d Elemente aus %s löschen")),
        ("Delete %(count)d item from %(name)s", ("named", "fuzzy", True, "%(count)d Elemente aus %(name)s löschen")),
        # Brace text in Python text is text: another word there is a fuzzy
        # match whose translation stays as stored.
        ("Welcome %(user)s to {place}", ("brace", "fuzzy", True, "Willkommen %(user)s bei {site}")),
        ("Welcome %(guest)s to {site}", ("brace", "exact", True, "Willkommen %(guest)s bei {site}")),
        # Without named Python placeholders the braces are placeholders, as
        # the query reads them, whatever flag the unit was loaded with.
        ("Open {document} in {app}", ("brace-only", "exact", True, "{document} in {app} öffnen")),
        ("Move <b>%(size)d</b> files to %(folder)s",
         ("coded", "exact", True, "<b>%(size)d</b> Dateien nach %(folder)s verschieben")),
        ("Save the current document", ("plain", "exact", True, "Das aktuelle Dokument speichern")),
    ],
)
async def test_one_reading_decides_exactness(
    memory: tuple[TranslationMemory, bool], query: str, expected: tuple[str, str, bool, str]
) -> None:
    handle, _ = memory
    results = await handle.match(source=query, source_locale="en", target_locale="de", limit=10, threshold=0.3)
    first = results[0]
    assert (first.unit_id, first.kind, first.can_apply, first.translation) == expected
    # A "%d" row is never exact for a "%(count)d" query, nor the other way.
    assert [r.unit_id for r in results if r.kind == "exact"] in ([], [expected[0]])


@pytest.mark.asyncio
async def test_an_unflagged_named_source_is_found_by_a_near_query(database_uri: str) -> None:
    handle = await connect(database_uri, pool_size=2, min_size=1)
    try:
        await handle.setup()
        units = {
            "a": Data("Delete %(count)d items from %(name)s", targets={"de": TargetData("x")}),
            "c": Data("Delete %d items from %s", targets={"de": TargetData("y")}),
        }
        await handle.load(BaseStructure("en", None, units, ("de",)), progress=False)
        results = await handle.match(source="Delete %(count)d item from %(name)s", source_locale="en",
                                     target_locale="de")
        assert [r.unit_id for r in results] == ["a", "c"]
        assert results[0].score > results[1].score and all(r.kind == "fuzzy" for r in results)
    finally:
        await handle.close()
