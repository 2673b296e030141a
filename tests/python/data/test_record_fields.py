"""What `dataclasses` sees of the records: each record's field table is its
twin's, and the twin declares the record's fields, in order, with the
record's defaults and options, so `fields`, `asdict` and `replace` give what
they gave when the records were dataclasses."""

import dataclasses
import importlib
import inspect

import pytest

from varno.data.record_fields import TWINS
from varno.core.records import FrozenRecord, Record, twin_of

# Records whose twin their own module makes (it needs that module's names).
_MADE_ABOVE = ("varno.parsers.ExtractorNamespace",)
_NAMES = sorted(TWINS) + list(_MADE_ABOVE)


def _record_class(name: str) -> type:
    module, _, qualname = name.rpartition(".")
    return getattr(importlib.import_module(module), qualname)


@pytest.mark.parametrize("name", _NAMES)
def test_a_record_hands_out_the_table_of_a_twin_with_its_fields(name: str) -> None:
    record = _record_class(name)
    twin = twin_of(record)
    assert twin is not None
    assert dataclasses.is_dataclass(record)
    assert record.__dataclass_fields__ is twin.__dataclass_fields__
    assert record.__dataclass_params__ is twin.__dataclass_params__
    assert tuple(field.name for field in dataclasses.fields(record)) == record.__match_args__
    assert twin.__dataclass_params__.frozen == issubclass(record, FrozenRecord)


def _has_defaults(field: dataclasses.Field) -> bool:
    return field.default is not dataclasses.MISSING or field.default_factory is not dataclasses.MISSING


# The records every field of which has a default.
_ALL_DEFAULTS = [name for name in _NAMES if all(_has_defaults(field) for field in dataclasses.fields(_record_class(name)))]


@pytest.mark.parametrize("name", _ALL_DEFAULTS)
def test_a_twin_has_the_defaults_of_its_record(name: str) -> None:
    # Built with no arguments, the record holds what the twin's defaults and
    # default factories give.
    record = _record_class(name)
    built = record()
    for field in dataclasses.fields(record):
        expected = field.default if field.default is not dataclasses.MISSING else field.default_factory()
        assert getattr(built, field.name) == expected, field.name


def test_every_record_class_has_a_twin() -> None:
    modules = {name.rpartition(".")[0] for name in _NAMES}
    found = {
        f"{module}.{cls.__qualname__}"
        for module in modules
        for _, cls in inspect.getmembers(importlib.import_module(module), inspect.isclass)
        if issubclass(cls, Record) and cls not in (Record, FrozenRecord) and cls.__module__ == module
    }
    assert found <= set(_NAMES)


def test_the_base_classes_are_not_dataclasses() -> None:
    assert not dataclasses.is_dataclass(Record)
    assert not dataclasses.is_dataclass(FrozenRecord)
