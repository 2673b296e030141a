"""Which stored translations a match may apply, and the inputs a search or a
load refuses before they reach the server."""

from __future__ import annotations

import re
from collections.abc import AsyncIterator

import pytest
import pytest_asyncio

from .helpers import captured_log

from varno.data.structure import (
    AdjacentContext,
    BaseStructure,
    CodePart,
    Comment,
    Data,
    Meta,
    Origin,
    Plural,
    Tags,
    TargetData,
    TextPart,
)
from varno.data.tag_types import TieData, TieType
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
        # Numbered arguments in another order take the query's arguments.
        ("%2$s von %1$s", "%s of %s", None, True),
        ("%2$d von %1$s", "%s of %s", None, False),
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


_S = "\ud800"


def _bold_pair(**fields: str) -> Tags:
    opening = TieData(id="1", type=TieType.B_OPEN, order=0, pair_id="2", **fields)
    return Tags(source_tag_map={"1": opening, "2": TieData(id="2", type=TieType.B_CLOSE, order=1, pair_id="1")},
                source_parts=[TextPart("Open "), CodePart("1"), TextPart("it"), CodePart("2")])


def _with(**changes: object) -> Data:
    unit = Data(source="Open it", target="Öffnen", tags=_bold_pair())
    for name, value in changes.items():
        setattr(unit, name, value)
    return unit


def _flagged_with(flags: str) -> Data:
    unit = _with()
    unit.extensions["flags"] = flags
    return unit


# A lone surrogate in each field a load stores, in a unit with inline codes
# (a bold pair) and in a plain one.
_UNSTORABLE_UNITS = [
    ("k" + _S, Data(source="fine", target="x"), "unit_key"),
    ("k", _with(source="a" + _S + "b"), "source_text"),
    ("k", Data(source="a" + _S + "b"), "source_text"),
    ("k", _with(target="b" + _S), "target_text"),
    ("k", _with(previous_context=AdjacentContext(source="p" + _S)), "previous_source"),
    ("k", _with(next_context=AdjacentContext(source="n" + _S)), "next_source"),
    ("k", _with(extensions={"project": "p" + _S}), "project"),
    ("k", _with(extensions={"domain": _S}), "domain"),
    ("k", _with(plural=Plural(variant="v" + _S)), "plural_variant"),
    ("k", _with(extensions={"note": _S}), "extensions"),
    ("k", _with(extensions={_S: "key"}), "extensions"),
    ("k", _with(meta=Meta(extensions={"m": _S})), "extensions"),
    ("k", _with(previous_context=AdjacentContext(unit_id=_S)), "extensions"),
    ("k", _flagged_with("python-format, " + _S), "flags"),
    ("k", Data(source="Hello %s", target="x", extensions={"flags": _S}), "flags"),
    ("k", _with(tags=_bold_pair(original_text="<b" + _S + ">")), "tag '1'"),
    ("k", _with(tags=_bold_pair(attribute_data=_S)), "tag '1'"),
    ("k", _with(tags=_bold_pair(original_name=_S)), "tag '1'"),
    ("k", _with(tags=Tags(source_parts=[TextPart("x" + _S)])), "segment part 0"),
    ("k", _with(comments=[Comment(context="c" + _S)]), "comment 1"),
    ("k", _with(comments=[Comment(context="c", timestamp=_S)]), "comment 1"),
    ("k", _with(comments=[Comment(context="c", origin=Origin(creator_id=_S))]), "comment 1"),
    ("k", _with(comments=[Comment(context="c", extensions={"e": _S})]), "comment 1"),
]


@pytest.mark.asyncio
@pytest.mark.parametrize(("key", "unit", "field"), _UNSTORABLE_UNITS)
async def test_a_lone_surrogate_in_any_field_is_refused_naming_unit_and_field(
    memory: TranslationMemory, key: str, unit: Data, field: str
) -> None:
    document = BaseStructure(source_locale="en", target_locale="de", data={key: unit})
    message = f"unit {re.escape(repr(key))} holds a lone surrogate in {re.escape(field)};"
    with pytest.raises(ValueError, match=message):
        await memory.load(document, progress=False)
    # The same unit as one target of a multilingual document.
    targets = {"de": TargetData(text=unit.target, extensions=dict(unit.extensions))}
    multilingual = Data(source=unit.source, targets=targets, tags=unit.tags, plural=unit.plural, meta=unit.meta,
                        comments=unit.comments, previous_context=unit.previous_context,
                        next_context=unit.next_context)
    document = BaseStructure(source_locale="en", target_locale=None, target_locales=("de",), data={key: multilingual})
    with pytest.raises(ValueError, match=message):
        await memory.load(document, progress=False)


@pytest.mark.asyncio
@pytest.mark.parametrize(
    ("unit", "message"),
    [
        (Data(source="a\x00b", target="x"), r"unit 'k' holds a NUL character in source_text"),
        (Data(source="fine", target="x\x00"), r"unit 'k' holds a NUL character in target_text"),
    ],
)
async def test_unstorable_units_are_refused_naming_the_unit(memory: TranslationMemory, unit: Data, message: str) -> None:
    document = BaseStructure(source_locale="en", target_locale="de", data={"k": unit})
    with pytest.raises(ValueError, match=message):
        await memory.load(document, progress=False)


@pytest.mark.asyncio
async def test_unstorable_document_locales_are_refused_before_anything_logs_them(memory: TranslationMemory) -> None:
    for source, target in (("e\ud800n", "de"), ("en", "d\x00e"), ("en", "d\udce9")):
        document = BaseStructure(source_locale=source, target_locale=target, data={"k": Data(source="x", target="y")})
        with captured_log() as log:
            with pytest.raises(ValueError, match="translation-memory document locale"):
                await memory.load(document, progress=False)
            with pytest.raises(ValueError, match="translation-memory query 'x'"):
                await memory.match(source="x", source_locale=source, target_locale=target)
        assert log.records == []
