"""Cutting a load into batches, the byte estimate and in-batch repeats,
without a database."""

from __future__ import annotations

import pytest

from varno.data.structure import AdjacentContext, BaseStructure, Data
from varno.db.models import PartInsertRow, SerializedUnit, UnitInsertRow
from varno.db.operations import (
    _deduplicate_batch,
    _integer_bytes,
    _iter_load_batches,
    _json_bytes,
    _part_row_bytes,
    _serialized_unit_bytes,
    _text_bytes,
    _unit_row_bytes,
)
from varno.db.serialization import iter_serialized_units


def _unit_row(**fields: object) -> UnitInsertRow:
    values: dict[str, object] = {
        "load_id": "l" * 36,
        "id": "i" * 36,
        "unit_key": "k" * 8,
        "source_text": "s" * 5,
        "target_text": "t" * 5,
        "source_locale": "en",
        "target_locale": "fr",
        "status": "translated",
        "previous_source": "",
        "next_source": "",
        "project": "",
        "domain": "",
        "usage_count": 0,
        "plural_variant": "",
        "plural_count": None,
        "plural_category": "",
        "extensions": {},
        "source_match_text": "m" * 5,
        "placeholder_signature": "",
        "placeholder_index_version": 1,
    }
    values.update(fields)
    return UnitInsertRow(**values)  # type: ignore[arg-type]


def _record(**fields: object) -> SerializedUnit:
    return SerializedUnit(unit=_unit_row(**fields), tags=[], parts=[], comments=[])


def test_measures_and_row_estimates() -> None:
    assert [_text_bytes(None), _text_bytes(""), _text_bytes("€€€")] == [2, 0, 9]
    assert [_integer_bytes(None), _integer_bytes(0), _integer_bytes(12345), _integer_bytes(-5)] == [2, 1, 5, 2]
    assert [_json_bytes({}), _json_bytes({"a": 1}), _json_bytes({"k": "é"})] == [2, 7, 10]
    assert _unit_row_bytes(_unit_row()) == 135
    part = PartInsertRow(load_id="l" * 36, source_locale="en", is_source=True, position=0, part_type="text", value="v" * 5)
    assert _part_row_bytes(part) == 55
    assert _serialized_unit_bytes(_record(target_text=None)) == 135 - 5 + 2
    with pytest.raises(TypeError):
        _integer_bytes("1")  # type: ignore[arg-type]


def _sizes(batches: list[list[SerializedUnit]]) -> list[int]:
    return [len(batch) for batch in batches]


@pytest.mark.parametrize(
    ("extra", "batch_size", "budget", "expected"),
    [
        ([0] * 7, 3, 10_000, [3, 3, 1]),
        ([0] * 3, 1, 10_000, [1, 1, 1]),
        # Estimates of 135 + extra: 60/40/30 over a budget of 100 above the base.
        ([60, 40, 30], 10, 3 * 135 + 100, None),
        ([], 3, 100, []),
    ],
)
def test_batches_cut_by_count_and_bytes(extra: list[int], batch_size: int, budget: int, expected: list[int] | None) -> None:
    records = [_record(source_text="s" * (5 + n)) for n in extra]
    batches = list(_iter_load_batches(iter(records), batch_size=batch_size, max_batch_bytes=budget))
    if expected is not None:
        assert _sizes(batches) == expected
    assert [r for batch in batches for r in batch] == records


def test_byte_budget_is_inclusive() -> None:
    a, b, c = (_record(source_text="s" * n) for n in (65, 45, 35))
    sizes = [_serialized_unit_bytes(r) for r in (a, b, c)]
    exact = sizes[0] + sizes[1]
    assert _sizes(list(_iter_load_batches([a, b, c], batch_size=10, max_batch_bytes=exact))) == [2, 1]
    assert _sizes(list(_iter_load_batches([a, b], batch_size=10, max_batch_bytes=exact - 1))) == [1, 1]
    assert _sizes(list(_iter_load_batches([a], batch_size=10, max_batch_bytes=sizes[0]))) == [1]
    big = _record(unit_key="a.b", source_text="s" * 70)
    size = _serialized_unit_bytes(big)
    message = f"translation-memory unit 'a.b' requires {size} serialized bytes; max_batch_bytes is {size - 1}"
    batches = _iter_load_batches([_record(), big], batch_size=10, max_batch_bytes=size - 1)
    with pytest.raises(ValueError) as raised:
        list(batches)
    assert str(raised.value) == message


def test_repeats_in_a_batch_are_exact_text_repeats() -> None:
    def unit(source: str, target: str | None = "T", *, key: str = "k", previous: str = "", locale: str = "en") -> SerializedUnit:
        return _record(unit_key=key, source_text=source, target_text=target, previous_source=previous, source_locale=locale)

    first = unit("A")
    batch = [first, unit("B"), unit("A", key="other"), unit("A", None), unit("A", None), unit("A", "t"),
             unit("A", locale="EN"), unit("a"), unit("A", previous="x")]
    kept = _deduplicate_batch(batch)
    assert kept[0] is first
    assert [(r.unit.source_text, r.unit.target_text, r.unit.source_locale, r.unit.previous_source) for r in kept] == [
        ("A", "T", "en", ""), ("B", "T", "en", ""), ("A", None, "en", ""), ("A", "t", "en", ""),
        ("A", "T", "EN", ""), ("a", "T", "en", ""), ("A", "T", "en", "x"),
    ]
    assert len(batch) == 9
    assert _deduplicate_batch([]) == []
    with pytest.raises(TypeError):
        _deduplicate_batch(tuple(batch))  # type: ignore[arg-type]


def test_serialized_document_batches_lazily() -> None:
    data = {f"k{i}": Data(source=f"s{i}", previous_context=AdjacentContext(source="p")) for i in range(5)}
    rows = iter_serialized_units(BaseStructure(source_locale="en", target_locale="fr", data=data))
    batches = _iter_load_batches(rows, batch_size=2, max_batch_bytes=1 << 20)
    assert _sizes([next(batches)]) == [2]
    assert _sizes(list(batches)) == [2, 1]
