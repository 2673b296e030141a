"""Row records, the handle's typed fields and the public database modules."""

from __future__ import annotations

import pytest

import varno.database
import varno.database.serialization
import varno.db.connection
import varno.db.models as models
from varno.db.connection import WriterReaderPool
from varno.db.operations import TranslationMemory

_UNIT_FIELDS = dict(
    load_id="l", id="i", unit_key="k", source_text="s", target_text=None, source_locale="en",
    target_locale="fr", status="new", previous_source="", next_source="", project="", domain="",
    usage_count=0, plural_variant="", plural_count=None, plural_category="",
)


def test_defaults_are_fresh_per_record() -> None:
    first = models.UnitInsertRow(**_UNIT_FIELDS)
    second = models.UnitInsertRow(**_UNIT_FIELDS)
    assert first.extensions == {} and first.extensions is not second.extensions
    assert (first.source_match_text, first.placeholder_signature, first.placeholder_index_version) == ("", "", 0)
    assert first == second
    with pytest.raises(TypeError):
        hash(first)
    fetch = models.UnitFetchRow("i", "k", "s", None, "en", "fr", "new", "", "", 0, "", None, "", {})
    assert (fetch.project, fetch.domain) == ("", "")
    assert models.MatchRow("i", "k", "s", "t", "new", "", "", 1, "exact").score == 1.0


@pytest.mark.compiled_only
@pytest.mark.parametrize(
    ("build", "message"),
    [
        (lambda: models.PartInsertRow("l", "en", 1, 0, "text", "v"), "bool object expected; got int"),
        (lambda: models.MatchRow("i", "k", "s", None, "new", "", "", 1.0, "exact"), "str object expected; got None"),
        (
            lambda: models.SerializedUnit(
                models.UnitFetchRow("i", "k", "s", None, "en", "fr", "new", "", "", 0, "", None, "", {}), [], [], []
            ),
            "varno.db.models.UnitInsertRow object expected; got varno.db.models.UnitFetchRow",
        ),
    ],
)
def test_field_types_are_checked(build, message: str) -> None:  # type: ignore[no-untyped-def]
    with pytest.raises(TypeError, match=message):
        build()


def _handle() -> TranslationMemory:
    pool = object()
    return TranslationMemory(WriterReaderPool(writer=pool, reader=pool), True)  # type: ignore[arg-type]


def test_handle_construction() -> None:
    memory = _handle()
    assert memory._partitioned is True and memory._pipeline is True
    with pytest.raises(TypeError):
        TranslationMemory(memory._pools, 1)  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        TranslationMemory(object(), True)  # type: ignore[arg-type]


@pytest.mark.compiled_only
def test_handle_fields_are_typed() -> None:
    memory = _handle()
    with pytest.raises(TypeError):
        memory._pipeline = 1  # type: ignore[assignment]
    with pytest.raises(AttributeError):
        del memory._pools


def test_public_modules_bind_the_home_objects() -> None:
    assert len(varno.database.__all__) == len(set(varno.database.__all__))
    assert varno.database.connect is varno.db.connection.connect
    assert varno.database.TranslationMemory is TranslationMemory
    assert varno.database.serialization.serialize_unit is varno.database.serialize_unit
    assert "LoadStats" not in varno.database.serialization.__all__
    for module in (varno.database, varno.database.serialization):
        for name in module.__all__:
            assert hasattr(module, name), name
    assert isinstance(models.MatchInput(source="s", source_locale="en", target_locale="fr"), dict)  # type: ignore[typeddict-item]
