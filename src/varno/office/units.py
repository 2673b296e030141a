"""Office units and their neighbours.

`_office_data` builds the `Data` of one extracted text with the Office
extension keys; `_OfficeUnit` carries it with its id, part and index from
the in-process readers. `_with_adjacent_context` (in-process records) and
`_with_adjacent_context_items` (worker pairs) link each unit to the units
before and after it in the same part, holding three units at a time, and
close their source however they end.

Errors: `TypeError` for wrongly typed units, items or extension values;
errors of the source pass unchanged after it is closed.
"""

from __future__ import annotations

from collections.abc import Iterable, Iterator
from dataclasses import dataclass

from varno.type_checks import expected_type_error
from varno.data.structure import AdjacentContext, Data, TranslationStatus

ExtractItem = tuple[str, Data]


@dataclass(frozen=True, slots=True)
class OfficeUnit:
    """One unit found by an in-process part reader."""

    unit_id: str
    data: Data
    part: str
    paragraph_index: int

    def __post_init__(self) -> None:
        if not isinstance(self.unit_id, str):
            raise expected_type_error("str", self.unit_id)
        if not isinstance(self.data, Data):
            raise expected_type_error("varno.data.structure.Data", self.data)
        if not isinstance(self.part, str):
            raise expected_type_error("str", self.part)
        index: object = self.paragraph_index
        if not isinstance(index, int):
            raise expected_type_error("int", index)
_OfficeUnit = OfficeUnit


def office_data(text: str, file_format: str, part: str, container: str, fingerprint: str) -> Data:
    extensions = {
        "input_format": file_format,
        "office.format": file_format,
        "office.part": part,
        "office.container": container,
        "office.source_fingerprint": fingerprint,
    }
    return Data(text, status=TranslationStatus.UNKNOWN, extensions=extensions)
_office_data = office_data


def office_part(data: Data) -> str:
    part: object = data.extensions.get("office.part", "")
    if not isinstance(part, str):
        raise expected_type_error("str", part)
    return part
_office_part = office_part


def _close(source: object) -> None:
    close = getattr(source, "close", None)
    if close is not None:
        close()


def _link(
    previous: tuple[str, str] | None, current: ExtractItem, following: ExtractItem | None, parts: list[str]
) -> None:
    """Set the contexts of `current` from its neighbours in the same part;
    `previous` is the id and source text the unit before had when it was
    read (it may have been projected since), `parts` holds the parts of
    previous, current and following."""
    data = current[1]
    if previous is not None and parts[0] == parts[1]:
        data.previous_context = AdjacentContext(previous[0], previous[1])
    if following is not None and parts[2] == parts[1]:
        data.next_context = AdjacentContext(following[0], following[1].source)


def _next_record(units: Iterator[object]) -> OfficeUnit | None:
    unit = next(units, None)
    if unit is None:
        return None
    if not isinstance(unit, OfficeUnit):
        raise expected_type_error("varno.office.units._OfficeUnit", unit)
    return unit


def with_adjacent_context(units: Iterable[OfficeUnit]) -> Iterator[ExtractItem]:
    source: Iterator[object] = iter(units)
    try:
        previous: OfficeUnit | None = None
        previous_text: tuple[str, str] | None = None
        current = _next_record(source)
        while current is not None:
            following = _next_record(source)
            _link(
                previous_text,
                (current.unit_id, current.data),
                None if following is None else (following.unit_id, following.data),
                [
                    "" if previous is None else previous.part,
                    current.part,
                    "" if following is None else following.part,
                ],
            )
            previous_text = (current.unit_id, current.data.source)
            yield current.unit_id, current.data
            previous = current
            current = following
    finally:
        _close(source)
_with_adjacent_context = with_adjacent_context


def _next_pair(items: Iterator[object]) -> ExtractItem | None:
    item = next(items, None)
    if item is None:
        return None
    if not (isinstance(item, tuple) and len(item) == 2 and isinstance(item[0], str) and isinstance(item[1], Data)):
        raise expected_type_error("tuple[str, varno.data.structure.Data]", item)
    return item[0], item[1]


def stamp_fingerprint(data: Data, fingerprint: str) -> None:
    existing: object = data.extensions.get("office.source_fingerprint")
    if existing is None:
        data.extensions["office.source_fingerprint"] = fingerprint
    elif not isinstance(existing, str):
        raise expected_type_error("str", existing)


def with_adjacent_context_items(items: Iterator[ExtractItem], fingerprint: str) -> Iterator[ExtractItem]:
    source: Iterator[object] = items
    try:
        previous: ExtractItem | None = None
        previous_text: tuple[str, str] | None = None
        current = _next_pair(source)
        while current is not None:
            stamp_fingerprint(current[1], fingerprint)
            following = _next_pair(source)
            _link(
                previous_text,
                current,
                following,
                [
                    "" if previous is None else office_part(previous[1]),
                    office_part(current[1]),
                    "" if following is None else office_part(following[1]),
                ],
            )
            previous_text = (current[0], current[1].source)
            yield current
            previous = current
            current = following
    finally:
        _close(source)
_with_adjacent_context_items = with_adjacent_context_items
