"""A memory the previous release left (version 7): rows it stored from a
parsed catalog hold the catalog reader's placeholder tokens ("{VARNO_P1}
files"), and a crowded pair it never judged has no nearest-first index,
though other indexes of its own. Opening it reads the catalog rows again
and builds the index: every row answers as the rows of a fresh load do."""

from __future__ import annotations

import json
from collections.abc import Callable
from pathlib import Path
from typing import Any

import psycopg
import pytest
from psycopg import sql

import varno
from varno.data.structure import BaseStructure, Data, TargetData
from varno.database import connect
from varno.db.matching import canonical_match_text
from varno.db.schema import CREATE_PAIR_FUZZY_INDEX, CURRENT_VERSION, fuzzy_index_name_for_pair, near_index_name_for_pair
from varno.db.schema import OLD_WRITER_CONSTRAINT, partition_name_for_locale

# (source, translation, flag): placeholders named and positional, with and
# without markup, beside a unit that has none.
_ENTRIES = [
    ("%(count)d files", "%(count)d Dateien", "python-format"),
    ("%d files", "%d Dateien", "c-format"),
    ("Delete %(title)s from <b>%(folder)s</b>", "%(title)s aus <b>%(folder)s</b> löschen", "python-format"),
    ("Save the current document", "Das aktuelle Dokument speichern", None),
]
_QUERIES = ["%(count)d files", "%(n)d files", "%d files", "%d filez", "Delete %(title)s from %(folder)s",
            "Save the current document", "Save the currant document"]
_CROWDED = 600
_ROWS = (
    "SELECT unit_key, target_locale, source_text, target_text, source_match_text, placeholder_signature,"
    " placeholder_index_version, extensions FROM translation_units ORDER BY unit_key, target_locale"
)


def _po_text() -> str:
    lines = ['msgid ""', 'msgstr ""', '"Content-Type: text/plain; charset=UTF-8\\n"', '"Language: de\\n"', ""]
    for source, target, flag in _ENTRIES:
        if flag:
            lines.append(f"#, {flag}")
        lines += [f'msgid "{source}"', f'msgstr "{target}"', ""]
    return "\n".join(lines)


def _crowded(source_locale: str) -> BaseStructure:
    units = {f"n{index}": Data(f"Source text number {index} with some words",
                               targets={"fr": TargetData(f"Texte source numéro {index}")}) for index in range(_CROWDED)}
    return BaseStructure(source_locale, None, units, ("fr",))


async def _loaded(uri: str, tmp_path: Path) -> str:
    path = tmp_path / "catalog.po"
    path.write_text(_po_text(), encoding="utf-8")
    catalog = varno.parse.file(str(path))
    memory = await connect(uri, pool_size=2, min_size=1)
    try:
        await memory.setup()
        await memory.load(catalog, progress=False)
        await memory.load(_crowded(catalog.source_locale), progress=False)
    finally:
        await memory.close()
    return catalog.source_locale


def _as_previous_release(uri: str, source_locale: str) -> None:
    """Rewrites the memory as the previous release left it: each catalog
    row holds the texts as the reader spelled them and match texts
    computed from those, without the spelling kept aside; the crowded
    pair has a fuzzy index and no nearest-first one; no pair has a record
    of its judgement."""
    with psycopg.connect(uri) as conn:
        conn.execute(sql.SQL("ALTER TABLE translation_units DROP CONSTRAINT {}").format(
            sql.Identifier(OLD_WRITER_CONSTRAINT)))
        rows = conn.execute(
            "SELECT id, source_locale, source_text, target_text, extensions FROM translation_units"
            " WHERE extensions ? '_varno_coded_texts'"
        ).fetchall()
        assert rows, "the catalog stored no coded texts"
        for row_id, locale, source, target, extensions in rows:
            coded = extensions.pop("_varno_coded_texts")
            source = coded.get("source", source)
            target = coded.get("target", target)
            old = canonical_match_text(source)
            try:
                with conn.transaction():
                    conn.execute(
                        "UPDATE translation_units SET source_text = %s, target_text = %s, extensions = %s::jsonb,"
                        " source_match_text = %s, placeholder_signature = %s WHERE id = %s AND source_locale = %s",
                        (source, target, json.dumps(extensions), old.text, old.signature, row_id, locale),
                    )
            except psycopg.errors.UniqueViolation:
                # Twins that differ in their placeholders alone read
                # alike in tokens: that release kept one row of them.
                conn.execute("DELETE FROM translation_units WHERE id = %s AND source_locale = %s", (row_id, locale))
        conn.execute(sql.SQL("DROP INDEX {}").format(sql.Identifier(near_index_name_for_pair(source_locale, "fr"))))
        conn.execute(sql.SQL(CREATE_PAIR_FUZZY_INDEX).format(
            name=sql.Identifier(fuzzy_index_name_for_pair(source_locale, "fr", 0)),
            relation=sql.Identifier(partition_name_for_locale(source_locale)),
            source_locale=sql.Literal(source_locale), target_locale=sql.Literal("fr"),
            lower=sql.Literal(1), upper=sql.Literal(5)))
        conn.execute("DELETE FROM _varno_meta WHERE key LIKE 'pair:%%'")
        conn.execute("UPDATE _varno_meta SET value = '7' WHERE key = 'schema_version'")


def _rows(uri: str, keys: set[str] | None = None) -> list[tuple[Any, ...]]:
    with psycopg.connect(uri) as conn:
        return [row for row in conn.execute(_ROWS).fetchall() if keys is None or row[0] in keys]


def _keys(uri: str) -> set[str]:
    return {str(row[0]) for row in _rows(uri)}


async def _answers(uri: str, source_locale: str, keys: set[str]) -> list[list[tuple[Any, ...]]]:
    memory = await connect(uri, pool_size=2, min_size=1)
    try:
        answers = []
        for query in _QUERIES:
            results = await memory.match(source=query, source_locale=source_locale, target_locale="de",
                                         limit=10, threshold=0.3)
            # Rows of one score come in the order of their random ids.
            answers.append(sorted(((r.unit_id, r.kind, round(r.score, 6), r.can_apply, r.translation)
                                   for r in results if r.unit_id in keys), key=repr))
        crowded = await memory.match(source="Source text number 123 with some wordz", source_locale=source_locale,
                                     target_locale="fr", limit=3)
        answers.append([(r.unit_id, r.kind) for r in crowded[:1]])
        return answers
    finally:
        await memory.close()


@pytest.mark.asyncio
async def test_a_previous_release_memory_answers_as_a_fresh_load_once_opened(
    new_database: Callable[[], str], tmp_path: Path
) -> None:
    fresh, old = new_database(), new_database()
    source_locale = await _loaded(fresh, tmp_path)
    await _loaded(old, tmp_path)
    _as_previous_release(old, source_locale)
    assert _rows(old) != _rows(fresh)
    memory = await connect(old, pool_size=2, min_size=1)
    try:
        await memory.setup()
        with psycopg.connect(old) as conn:
            meta = dict(conn.execute("SELECT key, value FROM _varno_meta").fetchall())
            indexes = {str(row[0]) for row in conn.execute("SELECT indexname FROM pg_indexes").fetchall()}
        assert meta["schema_version"] == str(CURRENT_VERSION)
        assert near_index_name_for_pair(source_locale, "fr") in indexes
        # Every row is stored as the fresh load stored its unit.
        keys = _keys(old)
        assert _rows(old) == _rows(fresh, keys)
        back = await memory.to_document(source_locale=source_locale, target_locale="de")
        fresh_memory = await connect(fresh, pool_size=2, min_size=1)
        try:
            expected = await fresh_memory.to_document(source_locale=source_locale, target_locale="de")
        finally:
            await fresh_memory.close()
        assert set(back.data) <= set(expected.data) and len(back.data) == len(_ENTRIES) - 1
        for key, unit in back.data.items():
            assert (unit.source, unit.target, unit.tags) == (
                expected.data[key].source, expected.data[key].target, expected.data[key].tags), key
    finally:
        await memory.close()
    assert await _answers(old, source_locale, keys) == await _answers(fresh, source_locale, keys)


@pytest.mark.asyncio
async def test_a_catalog_row_read_again_onto_a_stored_twin_leaves_one_row(
    database_uri: str, tmp_path: Path
) -> None:
    source_locale = await _loaded(database_uri, tmp_path)
    _as_previous_release(database_uri, source_locale)
    # The plain unit the catalog row reads as, stored beside it under
    # another key: reading the catalog row again makes it that row's twin.
    memory = await connect(database_uri, pool_size=2, min_size=1)
    try:
        source, target, _ = _ENTRIES[2]
        plain = {"plain": Data(source, targets={"de": TargetData(target)})}
        await memory.load(BaseStructure(source_locale, None, plain, ("de",)), progress=False)
        before = _keys(database_uri)
        assert source in before
        await memory.setup()
        assert _keys(database_uri) == before - {source}
        results = await memory.match(source=source, source_locale=source_locale, target_locale="de")
        assert [(r.unit_id, r.kind, r.translation) for r in results if r.kind == "exact"] == [
            ("plain", "exact", target)]
    finally:
        await memory.close()


# What the previous release sends for a catalog row: the columns it knows,
# its texts as the reader spelled them, no spelling kept aside.
_OLD_COLUMNS = (
    "unit_key, source_text, source_match_text, placeholder_signature, placeholder_index_version, target_text,"
    " source_locale, target_locale, status, extensions"
)


@pytest.mark.asyncio
@pytest.mark.parametrize("road", ["copy into the partition", "insert through the table"])
@pytest.mark.parametrize("migrated", [False, True], ids=["new", "migrated"])
async def test_a_previous_release_writing_into_this_memory_is_refused_by_name(
    database_uri: str, tmp_path: Path, road: str, migrated: bool
) -> None:
    source_locale = await _loaded(database_uri, tmp_path)
    if migrated:
        _as_previous_release(database_uri, source_locale)
        memory = await connect(database_uri, pool_size=2, min_size=1)
        try:
            await memory.setup()
        finally:
            await memory.close()
    before = _rows(database_uri)
    spelled = canonical_match_text("{VARNO_P1} folders")
    values = ("old", "{VARNO_P1} folders", spelled.text, spelled.signature, 1, "{VARNO_P1} Ordner", source_locale,
              "de", "translated", "{}")
    with psycopg.connect(database_uri) as conn:
        with pytest.raises(psycopg.errors.CheckViolation, match=OLD_WRITER_CONSTRAINT):
            if road == "copy into the partition":
                statement = sql.SQL("COPY {} (" + _OLD_COLUMNS + ") FROM STDIN").format(
                    sql.Identifier(partition_name_for_locale(source_locale)))
                with conn.cursor().copy(statement) as copy:
                    copy.write_row(values)
            else:
                conn.execute("INSERT INTO translation_units (" + _OLD_COLUMNS + ") VALUES"
                             " (%s, %s, %s, %s, %s, %s, %s, %s, %s, %s::jsonb)", values)
    assert _rows(database_uri) == before
    # This release stores the same unit, its spelling kept aside.
    memory = await connect(database_uri, pool_size=2, min_size=1)
    try:
        unit = Data("%(count)d folders", targets={"de": TargetData("%(count)d Ordner")})
        await memory.load(BaseStructure(source_locale, None, {"new": unit}, ("de",)), progress=False)
    finally:
        await memory.close()
    assert len(_rows(database_uri)) == len(before) + 1


@pytest.mark.asyncio
async def test_a_text_that_keeps_a_token_loads_and_reads_back(database_uri: str) -> None:
    """A token that no code spells (a unit given as plain text) stays in
    the stored text, which this release marks as its own."""
    memory = await connect(database_uri, pool_size=2, min_size=1)
    try:
        await memory.setup()
        units = {"token": Data("{VARNO_P1} files", targets={"de": TargetData("{VARNO_P1} Dateien")}),
                 "plain": Data("Plain files", targets={"de": TargetData("Einfache Dateien")})}
        await memory.load(BaseStructure("en", None, units, ("de",)), progress=False)
        back = await memory.to_document(source_locale="en", target_locale="de")
        assert {key: (unit.source, unit.target) for key, unit in back.data.items()} == {
            key: (unit.source, unit.targets["de"].text) for key, unit in units.items()}
        results = await memory.match(source="{VARNO_P1} files", source_locale="en", target_locale="de")
        assert [(r.unit_id, r.kind, r.translation) for r in results[:1]] == [("token", "exact", "{VARNO_P1} Dateien")]
    finally:
        await memory.close()
