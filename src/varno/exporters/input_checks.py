"""The checks exporters make on the document they are given and its units.

`check_document` admits a `BaseStructure` or a `StreamingStructure` and
nothing else (no subclass); a unit stream yields (unit id, `Data`) pairs,
and `checked_unit_item` refuses anything else. Both raise `TypeError` naming
the expected type. `refuse_nul` and `refuse_unwritable` raise `ValueError`
naming the unit and the character a format cannot carry. `close_unit_items` closes a stream that can be closed (a
generator left early) and drops any other. Nothing here reads or writes a
file.
"""

from __future__ import annotations

from typing import Any, TypeAlias

from varno.core.unit_names import unit_name
from varno.type_checks import expected_type_error
from varno.data.structure import BaseStructure, Data, StreamingStructure, held_comments, held_targets
from varno.io.text_faults import refuse_unwritable_text

Structure: TypeAlias = BaseStructure | StreamingStructure

DOCUMENT_TYPE = "union[varno.data.structure.BaseStructure, varno.data.structure.StreamingStructure]"
ITEM_TYPE = "tuple[str, varno.data.structure.Data]"


def check_document(document: object) -> Structure:
    if type(document) is BaseStructure or type(document) is StreamingStructure:
        assert isinstance(document, (BaseStructure, StreamingStructure))
        return document
    raise expected_type_error(DOCUMENT_TYPE, document)


def checked_unit_item(item: object) -> tuple[str, Data]:
    if isinstance(item, tuple) and len(item) == 2:
        unit_id: object = item[0]
        unit: object = item[1]
        if isinstance(unit_id, str) and isinstance(unit, Data):
            return unit_id, unit
    raise expected_type_error(ITEM_TYPE, item)


def close_unit_items(items: object) -> None:
    if hasattr(items, "close"):
        closable: Any = items
        closable.close()


def refuse_unwritable(format_name: str, unit_id: str, unit: Data) -> None:
    """`refuse_nul`, and the refusal of a lone surrogate in the same texts,
    which no UTF-8 file can hold (for writers whose encoder meets the texts
    only later, when their unit is no longer known)."""
    refuse_nul(format_name, unit_id, unit)
    subject = format_name + " text"
    refuse_unwritable_text(subject, unit_id, unit.source, False)
    refuse_unwritable_text(subject, unit_id, unit.target, False)
    for target in held_targets(unit).values():
        refuse_unwritable_text(subject, unit_id, target.text, False)
    for comment in held_comments(unit):
        refuse_unwritable_text(subject, unit_id, comment.context, False)


def refuse_nul(format_name: str, unit_id: str, unit: Data) -> None:
    """Refuse a unit whose source, translation or comments hold NUL, which
    `format_name` cannot carry (readers of the written file would cut the
    text there)."""
    if "\0" in unit.source or (unit.target is not None and "\0" in unit.target):
        raise _nul_error(format_name, unit_id)
    # Read without making the containers a lean unit does not hold.
    for target in held_targets(unit).values():
        text = target.text
        if text is not None and "\0" in text:
            raise _nul_error(format_name, unit_id)
    for comment in held_comments(unit):
        if "\0" in comment.context:
            raise _nul_error(format_name, unit_id)


def refuse_nul_text(format_name: str, unit_id: str, text: str) -> None:
    """Refuse one text of a unit that holds NUL, which `format_name` cannot carry."""
    if "\0" in text:
        raise _nul_error(format_name, unit_id)


def _nul_error(format_name: str, unit_id: str) -> ValueError:
    return ValueError(f"{format_name} text of unit {unit_name(unit_id)} contains U+0000, which the format cannot carry")
