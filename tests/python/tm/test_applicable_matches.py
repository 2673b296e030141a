"""Which stored translations a match may apply, and the inputs a search or a
load refuses before they reach the server."""

from __future__ import annotations

from collections.abc import AsyncIterator

import pytest
import pytest_asyncio

from varno.data.structure import BaseStructure, Data
from varno.database import connect
from varno.db.matching import _placeholders_agree
from varno.db.operations import TranslationMemory


def _flagged(source: str, target: str, flags: str = "python-format") -> Data:
    unit = Data(source=source, target=target)
    unit.extensions["flags"] = flags
    return unit


@pytest_asyncio.fixture
async def memory(database_uri: str) -> AsyncIterator[TranslationMemory]:
    handle = await connect(database_uri, pool_size=2, min_size=1)
    await handle.setup()
    units = {
        "lacks": _flagged("Translate '%(item)s'", "Übersetzen"),
        "lacks-plain": Data(source="Rename '%(item)s'", target="Umbenennen"),
        "unsigned": Data(source="Got %u items", target="%u Stück erhalten"),
        "kept": _flagged("Delete %(name)s now", "%(name)s jetzt löschen"),
    }
    await handle.load(BaseStructure(source_locale="en", target_locale="de", data=units), progress=False)
    try:
        yield handle
    finally:
        await handle.close()


@pytest.mark.asyncio
@pytest.mark.parametrize(
    ("query", "unit", "applicable"),
    [
        # The translation lacks the query's named placeholder, whether the
        # unit was loaded as Python text or not.
        ("Translate '%(item)s'", "lacks", False),
        ("Rename '%(item)s'", "lacks-plain", False),
        # A "%u" is no "%d": reforming keeps the candidate's own.
        ("Got %d items", "unsigned", False),
        ("Got %u items", "unsigned", True),
        ("Delete %(title)s now", "kept", True),
    ],
)
async def test_a_translation_applies_only_with_the_query_placeholders(
    memory: TranslationMemory, query: str, unit: str, applicable: bool
) -> None:
    results = await memory.match(source=query, source_locale="en", target_locale="de")
    found = [r for r in results if r.unit_id == unit]
    assert found and found[0].can_apply is applicable


@pytest.mark.parametrize(
    ("translation", "query", "flags", "agree"),
    [
        ("%(name)s löschen", "Delete %(name)s", "python-format", True),
        ("%(name)s und %(name)s", "%(name)s and %(name)s", "python-format", True),
        ("Löschen", "Delete %(name)s", "python-format", False),
        ("%(other)s löschen", "Delete %(name)s", "python-format", False),
        ("%s und %s", "%s and %s", None, True),
        ("%s", "%s and %s", None, False),
        ("{count} Dateien", "{count} files", None, True),
        ("Dateien", "{count} files", None, False),
        ("100 % sicher", "100% sure", None, True),
        # Named Python placeholders are read as such on either side.
        ("Das Konto von %(provider)s wurde getrennt.", "The account has been disconnected.", None, False),
        ("Das Konto wurde getrennt.", "The account from %(provider)s has been disconnected.", None, False),
    ],
)
def test_placeholders_agree(translation: str, query: str, flags: str | None, agree: bool) -> None:
    assert _placeholders_agree(translation, query, flags) is agree


@pytest.mark.asyncio
@pytest.mark.parametrize(
    ("fields", "message"),
    [
        ({"source": "a\x00b"}, r"query 'a\\x00b' holds a NUL character in source"),
        ({"source": "a\ud800b"}, r"query 'a\\ud800b' holds a lone surrogate in source"),
        ({"source": "fine", "previous_source": "x\x00"}, r"query 'fine' holds a NUL character in previous_source"),
        ({"source": "fine", "target_locale": "d\udce9"}, r"query 'fine' holds a lone surrogate in target_locale"),
    ],
)
async def test_unstorable_queries_are_refused(memory: TranslationMemory, fields: dict[str, str], message: str) -> None:
    query = {"source_locale": "en", "target_locale": "de", **fields}
    with pytest.raises(ValueError, match=message):
        await memory.match(**query)
    with pytest.raises(ValueError, match=message):
        await memory.match_batch([query], progress=False)


@pytest.mark.asyncio
@pytest.mark.parametrize(
    ("unit", "message"),
    [
        (Data(source="a\ud800b"), r"unit 'k' holds a lone surrogate in source_text"),
        (Data(source="fine", target="b\udfffc"), r"unit 'k' holds a lone surrogate in target_text"),
        (Data(source="fine", extensions={"note": "\ud83d"}), r"unit 'k' holds a lone surrogate in extensions"),
        (Data(source="a\x00b", target="x"), r"unit 'k' holds a NUL character in source_text"),
    ],
)
async def test_unstorable_units_are_refused_naming_the_unit(memory: TranslationMemory, unit: Data, message: str) -> None:
    document = BaseStructure(source_locale="en", target_locale="de", data={"k": unit})
    with pytest.raises(ValueError, match=message):
        await memory.load(document, progress=False)


@pytest.mark.asyncio
async def test_unstorable_document_locales_are_refused(memory: TranslationMemory) -> None:
    for source, target in (("e\ud800n", "de"), ("en", "d\x00e")):
        document = BaseStructure(source_locale=source, target_locale=target, data={"k": Data(source="x", target="y")})
        with pytest.raises(ValueError, match="translation-memory document locale"):
            await memory.load(document, progress=False)
