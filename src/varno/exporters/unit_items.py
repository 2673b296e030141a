"""The checks every exporter makes on a document's unit stream.

A unit stream yields (unit id, `Data`) pairs; `checked_unit_item` refuses
anything else with a `TypeError` naming the expected pair, and
`close_unit_items` closes a stream that can be closed (a generator left
early), dropping any other. Nothing here reads or writes a file.
"""

from __future__ import annotations

from typing import Any

from varno.compat import expected_type_error
from varno.data.structure import Data

ITEM_TYPE = "tuple[str, varno.data.structure.Data]"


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
