"""A memory that the previous release wrote opens, is migrated once, and
then matches, reads back and loads like a new one."""

from __future__ import annotations

from pathlib import Path

import psycopg
import pytest

from varno.data.structure import BaseStructure, Data, TargetData
from varno.database import connect
from varno.db.schema import CURRENT_VERSION, FUZZY_BUCKETS

_DUMP = Path(__file__).with_name("memory_v4.sql")


def _restore(uri: str) -> None:
    with psycopg.connect(uri, autocommit=True) as conn:
        conn.execute(_DUMP.read_text(encoding="utf-8"))


def _count(uri: str, query: str) -> int:
    with psycopg.connect(uri) as conn:
        row = conn.execute(query).fetchone()
        assert row is not None
        return int(row[0])


@pytest.mark.asyncio
async def test_a_version_4_memory_is_migrated_and_matches(database_uri: str) -> None:
    _restore(database_uri)
    assert _count(database_uri, "SELECT count(*) FROM translation_units WHERE unit_key = 'todo'") == 2
    memory = await connect(database_uri, pool_size=2, min_size=1)
    try:
        await memory.setup()
        with psycopg.connect(database_uri) as conn:
            meta = dict(conn.execute("SELECT key, value FROM _varno_meta").fetchall())
            indexes = {row[0] for row in conn.execute("SELECT indexname FROM pg_indexes WHERE tablename = 'translation_units'")}
            fuzzy = conn.execute("SELECT count(*) FROM pg_indexes WHERE indexname LIKE 'idx_tu_fuzzy_%%'").fetchone()
        # Fuzzy indexes per locale pair (en to de, en to fr, en untranslated,
        # fr to en) and trigram-count bucket.
        assert fuzzy == (4 * len(FUZZY_BUCKETS),)
        assert meta["schema_version"] == str(CURRENT_VERSION)
        assert "uq_translation_units_untranslated" in indexes
        assert not {"idx_tu_match_fuzzy_trgm", "idx_tu_source_trgm", "idx_tu_source_hash", "idx_tu_ice"} & indexes
        # The unit stored twice is one again.
        assert _count(database_uri, "SELECT count(*) FROM translation_units WHERE unit_key = 'todo'") == 1

        exact = await memory.match(source="save the  document", source_locale="en", target_locale="de")
        assert [(r.kind, r.unit_id, r.translation) for r in exact] == [
            ("exact", "save", "Dokument speichern"),
            ("fuzzy", "saves", "Dokumente speichern"),
        ]
        fuzzy = await memory.match(source="Save the documents now", source_locale="en", target_locale="de")
        assert fuzzy and fuzzy[0].unit_id == "saves" and fuzzy[0].kind == "fuzzy"
        named = await memory.match(source="Delete %(title)s now", source_locale="en", target_locale="de")
        assert [(r.unit_id, r.translation, r.can_apply) for r in named] == [("delete", "%(title)s jetzt löschen", True)]
        other = await memory.match(source="Bonjour", source_locale="fr", target_locale="en")
        assert [r.translation for r in other] == ["Hello"]

        opened = await memory.unit("open", source_locale="en", target_locale="fr")
        assert opened.target == "Ouvrir <b>le fichier</b>"
        assert [c.context for c in opened.comments] == ["first note", "second note"]

        # Loading the same units again merges into the migrated rows.
        again = {
            "save": Data(source="Save the document", targets={"de": TargetData(text="Dokument speichern")}),
            "todo": Data(source="Not translated yet"),
        }
        await memory.load(BaseStructure(source_locale="en", target_locale="", data=again), progress=False)
        assert _count(database_uri, "SELECT count(*) FROM translation_units WHERE unit_key IN ('save', 'todo')") == 3
        # A second setup finds nothing left to do.
        await memory.setup()
    finally:
        await memory.close()
