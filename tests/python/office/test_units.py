"""Neighbour links of Office units, within a part only."""

from __future__ import annotations

import pytest

from varno.data.structure import Data
from varno.office.units import _office_data, _OfficeUnit, _with_adjacent_context, _with_adjacent_context_items


class Source:
    """An iterator that counts what it produced and whether it was closed."""

    def __init__(self, items: list) -> None:
        self.items = list(items)
        self.produced = 0
        self.closed = False

    def __iter__(self):
        return self

    def __next__(self):
        if not self.items:
            raise StopIteration
        self.produced += 1
        return self.items.pop(0)

    def close(self) -> None:
        self.closed = True


def _unit(unit_id: str, part: str) -> _OfficeUnit:
    return _OfficeUnit(unit_id, _office_data(unit_id.upper(), "docx", part, "body", "sha256:0"), part, 0)


def _links(parts: str) -> list[tuple[str | None, str | None]]:
    units = [_unit(f"u{index}", part) for index, part in enumerate(parts)]
    source = Source(units)
    linked = [
        (
            None if data.previous_context is None else data.previous_context.unit_id,
            None if data.next_context is None else data.next_context.unit_id,
        )
        for _, data in _with_adjacent_context(source)
    ]
    assert source.closed
    return linked


@pytest.mark.parametrize(
    "parts, links",
    [
        ("", []),
        ("A", [(None, None)]),
        ("AAA", [(None, "u1"), ("u0", "u2"), ("u1", None)]),
        ("AABB", [(None, "u1"), ("u0", None), (None, "u3"), ("u2", None)]),
        ("ABA", [(None, None), (None, None), (None, None)]),
    ],
)
def test_links_stay_within_a_part(parts, links):
    assert _links(parts) == links


def test_context_holds_neighbour_id_and_source_only():
    items = list(_with_adjacent_context([_unit("a", "p"), _unit("b", "p")]))
    context = items[0][1].next_context
    assert (context.unit_id, context.source, context.target, context.extensions) == ("b", "B", None, {})


def test_worker_items_get_the_fingerprint_when_missing_and_share_part_one_when_unnamed():
    own = Data("one", extensions={"office.source_fingerprint": "sha256:own"})
    bare = Data("two")
    items = list(_with_adjacent_context_items(iter([("a", own), ("b", bare)]), "sha256:given"))
    assert own.extensions["office.source_fingerprint"] == "sha256:own"
    assert bare.extensions["office.source_fingerprint"] == "sha256:given"
    assert items[1][1].previous_context.unit_id == "a"


def test_closing_early_closes_the_source_after_one_look_ahead():
    source = Source([_unit("a", "p"), _unit("b", "p"), _unit("c", "p")])
    linked = _with_adjacent_context(source)
    next(linked)
    linked.close()
    assert source.closed and source.produced == 2


@pytest.mark.parametrize("item", [("a",), ("a", "text"), (1, Data("x"))])
def test_wrong_items_are_refused(item):
    source = Source([item])
    with pytest.raises(TypeError):
        list(_with_adjacent_context_items(source, "sha256:0"))
    assert source.closed
    with pytest.raises(TypeError):
        _OfficeUnit("a", "not data", "p", 0)
