"""A memory that the previous release wrote (version 5) opens, is migrated
once, and then matches, reads back and loads like a new one."""

from __future__ import annotations

from pathlib import Path

import psycopg
import pytest

from varno.data.structure import BaseStructure, Data, TargetData
from varno.database import connect
from varno.db.schema import CURRENT_VERSION, FUZZY_BUCKETS, TRIGRAM_COUNT_EXPRESSION

_DUMP = Path(__file__).with_name("memory_v5.sql")


def _restore(uri: str) -> None:
    with psycopg.connect(uri, autocommit=True) as conn:
        conn.execute(_DUMP.read_text(encoding="utf-8"))


def _rows(uri: str, query: str) -> list[tuple[object, ...]]:
    with psycopg.connect(uri) as conn:
        return conn.execute(query).fetchall()


@pytest.mark.asyncio
async def test_a_version_5_memory_is_migrated_and_matches(database_uri: str) -> None:
    _restore(database_uri)
    memory = await connect(database_uri, pool_size=2, min_size=1)
    try:
        await memory.setup()
        assert dict(_rows(database_uri, "SELECT key, value FROM _varno_meta"))["schema_version"] == str(CURRENT_VERSION)
        # Every row has the trigram count a new load gives it.
        counted = _rows(
            database_uri,
            "SELECT count(*) FROM translation_units WHERE source_trigram_count = "
            + TRIGRAM_COUNT_EXPRESSION + " AND source_trigram_count > 0",
        )
        assert counted == _rows(database_uri, "SELECT count(*) FROM translation_units") != [(0,)]
        fuzzy = {str(row[0]) for row in _rows(database_uri, "SELECT indexname FROM pg_indexes WHERE indexname LIKE 'idx_tu_fuzzy_%%'")}
        # The indexes per pair went; each stored pair (en to de, en to fr,
        # en untranslated, fr to en) has one per bucket instead.
        assert len(fuzzy) == 4 * len(FUZZY_BUCKETS) and all("_b" in name for name in fuzzy)

        lookups = [
            ({"source": "save the  document", "target_locale": "de"},
             [("exact", "save", "Dokument speichern"), ("fuzzy", "saves", "Dokumente speichern")]),
            ({"source": "Save the documents now", "target_locale": "de"}, [("fuzzy", "saves", "Dokumente speichern")]),
            ({"source": "Delete %(title)s now", "target_locale": "de"}, [("exact", "delete", "%(title)s jetzt löschen")]),
            ({"source": "Cancel", "previous_source": "save", "target_locale": "de"}, [("ice", "ctx", "Abbrechen")]),
            # Inline codes: the unit with a bold pair.
            ({"source": "Open <b>the file</b>", "target_locale": "fr"}, [("exact", "open", "Ouvrir <b>le fichier</b>")]),
            ({"source": "Bonjour", "source_locale": "fr", "target_locale": "en"}, [("exact", "hello", "Hello")]),
        ]
        for query, expected in lookups:
            found = await memory.match(**{"source_locale": "en", **query})
            assert [(r.kind, r.unit_id, r.translation) for r in found][: len(expected)] == expected, query

        opened = await memory.unit("open", source_locale="en", target_locale="fr")
        assert opened.target == "Ouvrir <b>le fichier</b>"
        assert opened.tags is not None and set(opened.tags.source_tag_map) == {"1", "2"}
        assert [c.context for c in opened.comments] == ["first note", "second note"]

        # Loading the same units again merges into the migrated rows.
        again = {
            "save": Data(source="Save the document", targets={"de": TargetData(text="Dokument speichern")}),
            "todo": Data(source="Not translated yet"),
        }
        await memory.load(BaseStructure(source_locale="en", target_locale="", data=again), progress=False)
        assert _rows(database_uri, "SELECT count(*) FROM translation_units WHERE unit_key IN ('save', 'todo')") == [(3,)]
        # A second setup finds nothing left to do.
        await memory.setup()
    finally:
        await memory.close()
