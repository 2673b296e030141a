"""Rows that differ only in named against positional placeholders are each
other's twins: a lookup of one finds it exact and its twin as a close fuzzy
match, applicable only when the twin's translation can be reformed to the
query's placeholders. Whichever door loaded the rows (a parsed or streamed
catalog, a parsed XLIFF document, plain units), a row keeps the reading its
placeholder codes give, and the answers equal an exhaustive ranking of the
pair that leaves out only the exact answers."""

from __future__ import annotations

from collections.abc import Callable
from pathlib import Path
from typing import Any

import psycopg
import pytest

import varno
from varno.data.structure import BaseStructure, Data, Tags, TargetData
from varno.data.tag_types import TieData, TieType
from varno.database import connect
from varno.db.matching import canonical_match_text, rows_to_match_results
from varno.db.models import MatchRow
from varno.db.operations import _BoundedMatchResults
from varno.db.queries import FUZZY_SCORE_EXPRESSION
from varno.db.schema import FUZZY_TEXT_EXPRESSION
from varno.types.match import MatchResult

# name: (named source, its translation, positional source, its translation, flagged)
_TWINS: dict[str, tuple[str, str, str, str, bool]] = {
    "flagged": ("Delete %(title)s", "%(title)s löschen", "Delete %s", "%s löschen", True),
    "unflagged": ("Rename %(name)s to the new name", "%(name)s in den neuen Namen umbenennen",
                  "Rename %s to the new name", "%s in den neuen Namen umbenennen", False),
    "brace": ("Show {count} items in %(folder)s", "{count} Elemente in %(folder)s zeigen",
              "Show {count} items in %s", "{count} Elemente in %s zeigen", False),
    "coded": ("Move <b>%(count)d</b> files", "<b>%(count)d</b> Dateien verschieben",
              "Move <b>%d</b> files", "<b>%d</b> Dateien verschieben", True),
}
_PLAIN = ("Save the current document", "Das aktuelle Dokument speichern")


def _bold() -> Tags:
    return Tags(source_tag_map={"1": TieData(id="1", type=TieType.B_OPEN, order=0, pair_id="2"),
                                "2": TieData(id="2", type=TieType.B_CLOSE, order=1, pair_id="1")})


def _entries() -> list[tuple[str, str, str | None, bool]]:
    """(source, translation, gettext flag, inline codes) of every unit."""
    entries: list[tuple[str, str, str | None, bool]] = []
    for named, named_target, positional, positional_target, flagged in _TWINS.values():
        coded = "<b>" in named
        entries.append((named, named_target, "python-format" if flagged else None, coded))
        entries.append((positional, positional_target, "c-format" if flagged else None, coded))
    entries.append((_PLAIN[0], _PLAIN[1], None, False))
    return entries


def _po_text() -> str:
    lines = ['msgid ""', 'msgstr ""', '"Content-Type: text/plain; charset=UTF-8\\n"', '"Language: de\\n"', ""]
    for source, target, flag, _coded in _entries():
        if flag:
            lines.append(f"#, {flag}")
        lines += [f'msgid "{source}"', f'msgstr "{target}"', ""]
    return "\n".join(lines)


def _xliff_markup(text: str) -> str:
    return text.replace("<b>", '<g id="1" ctype="bold">').replace("</b>", "</g>")


def _xliff_text() -> str:
    units = []
    for source, target, _flag, _coded in _entries():
        key = source.replace("<", "&lt;").replace(">", "&gt;")
        units.append(f'<trans-unit id="{key}"><source>{_xliff_markup(source)}</source>'
                     f"<target>{_xliff_markup(target)}</target></trans-unit>")
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="1.2" '
            'xmlns="urn:oasis:names:tc:xliff:document:1.2"><file original="f" source-language="en" '
            f'target-language="de" datatype="plaintext"><body>{"".join(units)}</body></file></xliff>')


def _raw_units(_: Path) -> BaseStructure:
    units: dict[str, Data] = {}
    for source, target, flag, coded in _entries():
        unit = Data(source=source, targets={"de": TargetData(text=target)}, tags=_bold() if coded else None)
        if flag:
            unit.extensions["flags"] = flag
        units[source] = unit
    return BaseStructure("en", None, units, ("de",))


def _written(tmp_path: Path, name: str, text: str) -> str:
    path = tmp_path / name
    path.write_text(text, encoding="utf-8")
    return str(path)


_DOORS: dict[str, Callable[[Path], Any]] = {
    "parsed PO": lambda tmp: varno.parse.file(_written(tmp, "twins.po", _po_text())),
    "streamed PO": lambda tmp: varno.stream.file(_written(tmp, "twins.po", _po_text())),
    "parsed XLIFF": lambda tmp: varno.parse.file(_written(tmp, "twins.xlf", _xliff_text())),
    "raw units": _raw_units,
}

# The ranking a lookup must give over every row of the pair: the rows of
# the query's match text and signature (the exact answers) first, then
# every other row, twins included, by the fuzzy score; classified and cut
# as a search does.
_EXHAUSTIVE = """
WITH p AS (SELECT """ + FUZZY_TEXT_EXPRESSION.format(text="%(match_text)s::text") + """ AS fuzzy_text)
SELECT id::text, unit_key, source_text, target_text, status, previous_source, next_source,
    CASE WHEN exact THEN 1.0 ELSE score END::float, CASE WHEN exact THEN 'exact' ELSE 'fuzzy' END,
    source_match_text, placeholder_signature
FROM (
    SELECT tu.*, """ + FUZZY_SCORE_EXPRESSION + """ AS score,
        (tu.source_match_text = %(match_text)s AND tu.placeholder_signature = %(signature)s) AS exact
    FROM translation_units tu, p
    WHERE tu.source_locale = %(source_locale)s AND tu.target_locale = 'de' AND tu.target_text IS NOT NULL
) rows
WHERE exact OR score >= %(threshold)s
ORDER BY exact DESC, score DESC, usage_count DESC, updated_at DESC, id DESC
"""

_THRESHOLD = 0.1
_LIMIT = 10


def _exhaustive(uri: str, source_locale: str, text: str) -> list[tuple[str, str, float, bool]]:
    form = canonical_match_text(text)
    with psycopg.connect(uri) as conn:
        rows = conn.execute(_EXHAUSTIVE, {"match_text": form.text, "signature": form.signature,
                                          "source_locale": source_locale, "threshold": _THRESHOLD}).fetchall()
    retained = _BoundedMatchResults(_LIMIT)
    retained.add(rows_to_match_results([MatchRow(*row) for row in rows], text, "", "", False, False, (), {}))
    return _answer(retained.finish())


def _answer(results: list[MatchResult]) -> list[tuple[str, str, float, bool]]:
    return [(r.unit_id, r.kind, round(r.score, 6), r.can_apply) for r in results]


def _spelled(text: str, tags: Tags | None, side: str = "source") -> str:
    """A text as its placeholder codes spell it: each token that stands for
    a placeholder given back the placeholder's own text."""
    tag_map = {} if tags is None else tags.source_tag_map if side == "source" else tags.target_tag_map
    for tag in tag_map.values():
        token = tag.attributes.get("varno.placeholder.token")
        if token and tag.original_text:
            text = text.replace(token, tag.original_text)
    return text


def _edit(text: str) -> str:
    # One letter of the first word changed: the placeholders stay.
    return text[0] + ("q" if text[1] != "q" else "x") + text[2:]


def _query_forms() -> list[tuple[str, str, str, str]]:
    """(query, the row it finds exact or "", its twin, the row it finds
    first): each twin's own text and a near edit of it."""
    forms: list[tuple[str, str, str, str]] = []
    for named, _, positional, _, _ in _TWINS.values():
        forms += [(named, named, positional, named), (positional, positional, named, positional)]
        forms += [(_edit(named), "", positional, named), (_edit(positional), "", named, positional)]
    forms.append((_PLAIN[0], _PLAIN[0], "", _PLAIN[0]))
    return forms


@pytest.mark.asyncio
@pytest.mark.parametrize("door", list(_DOORS))
async def test_each_twin_is_found_whatever_door_loaded_it(database_uri: str, tmp_path: Path, door: str) -> None:
    document = _DOORS[door](tmp_path)
    source_locale = document.source_locale
    memory = await connect(database_uri, pool_size=2, min_size=1)
    try:
        await memory.setup()
        stats = await memory.load(document, progress=False)
        # Twins of one catalog read alike as codes; each keeps its own row.
        assert stats.units_written == len(_entries())
        read = (await memory.to_document(source_locale=source_locale, target_locale="de")).data
        translations = {source: target for source, target, _, _ in _entries()}
        for query, exact, twin, first in _query_forms():
            if door == "parsed XLIFF" and "<b>" in query:
                # XLIFF codes are no text: such a unit is looked up as read,
                # its codes and their tags.
                if not exact:
                    continue
                unit = read[exact]
                assert unit.tags is not None
                # The translation comes back in the plain reading too.
                assert unit.target is not None
                text, tags, translation = unit.source, unit.tags, _spelled(unit.target, unit.tags, "target")
            else:
                text, tags, translation = query, None, translations.get(first)
            results = await memory.match(source=text, source_locale=source_locale, target_locale="de",
                                         source_tags=tags, limit=_LIMIT, threshold=_THRESHOLD)
            assert _answer(results) == _exhaustive(database_uri, source_locale, _spelled(text, tags)), (door, query)
            best = results[0]
            assert (best.unit_id, best.kind, best.can_apply, best.translation) == (
                first, "exact" if exact else "fuzzy", True, translation), (door, query)
            assert [r.unit_id for r in results if r.kind == "exact"] == ([exact] if exact else [])
            if twin:
                # The twin is a close fuzzy match that cannot be applied: a
                # named argument does not fill a positional placeholder, nor
                # the other way.
                found = {r.unit_id: r for r in results}
                assert (found[twin].kind, found[twin].can_apply) == ("fuzzy", False), (door, query)
                if exact and "{" not in text:
                    assert found[twin].score == pytest.approx(0.9), (door, query)
    finally:
        await memory.close()


@pytest.mark.asyncio
async def test_a_catalog_row_answers_as_the_plain_unit_row_does(new_database: Callable[[], str],
                                                                tmp_path: Path) -> None:
    answers: dict[str, list[list[tuple[Any, ...]]]] = {}
    for door in ("parsed PO", "raw units"):
        uri = new_database()
        document = _DOORS[door](tmp_path)
        memory = await connect(uri, pool_size=2, min_size=1)
        try:
            await memory.setup()
            await memory.load(document, progress=False)
            found = []
            for query, _, _, _ in _query_forms():
                results = await memory.match(source=query, source_locale=document.source_locale,
                                             target_locale="de", limit=_LIMIT, threshold=_THRESHOLD)
                # Rows of one score come in the order of their random ids.
                found.append(sorted(((r.unit_id, r.kind, round(r.score, 6), r.can_apply, r.translation)
                                     for r in results), key=repr))
            answers[door] = found
        finally:
            await memory.close()
    assert answers["parsed PO"] == answers["raw units"]


@pytest.mark.asyncio
async def test_a_catalog_unit_comes_back_with_its_own_codes(database_uri: str, tmp_path: Path) -> None:
    document = varno.parse.file(_written(tmp_path, "twins.po", _po_text()))
    memory = await connect(database_uri, pool_size=2, min_size=1)
    try:
        await memory.setup()
        await memory.load(document, progress=False)
        back = await memory.to_document(source_locale=document.source_locale, target_locale="de")
        for key, unit in document.data.items():
            stored = back.data[key]
            assert (stored.source, stored.target, stored.tags) == (unit.source, unit.target, unit.tags), key
        # A lookup by the unit as read (its codes and their tags) is the
        # lookup of its plain reading: the "%d" row is no exact answer to a
        # "%(count)d" query.
        unit = document.data["Move <b>%(count)d</b> files"]
        results = await memory.match(source=unit.source, source_locale=document.source_locale, target_locale="de",
                                     source_tags=unit.tags)
        assert [(r.unit_id, r.kind) for r in results if r.kind == "exact"] == [("Move <b>%(count)d</b> files",
                                                                               "exact")]
        assert results[0].translation == "<b>%(count)d</b> Dateien verschieben"
    finally:
        await memory.close()


@pytest.mark.asyncio
async def test_a_plain_unit_merged_into_a_catalog_row_replaces_its_codes(database_uri: str, tmp_path: Path) -> None:
    memory = await connect(database_uri, pool_size=2, min_size=1)
    try:
        await memory.setup()
        await memory.load(varno.parse.file(_written(tmp_path, "twins.po", _po_text())), progress=False)
        # The same plain source and translation: the same row, now without
        # codes; nothing of the catalog's spelling is left on it.
        plain = _raw_units(tmp_path)
        source = "Delete %(title)s"
        await memory.load(BaseStructure("", None, {source: plain.data[source]}, ("de",)), progress=False)
        back = (await memory.to_document(source_locale="", target_locale="de")).data[source]
        assert (back.source, back.target, back.tags) == (source, "%(title)s löschen", None)
    finally:
        await memory.close()
