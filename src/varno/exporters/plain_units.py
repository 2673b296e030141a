"""How the plain writers (CSV, XLSX, JSON i18n) hand their units to the
native module in batches.

The native writers read a batch of a document's own pairs in place and make
each unit ready for export as the export projection does; they stop at the
first unit they cannot take that way, which the writer then makes ready
with `prepared_pair` and writes itself. `undo_mode` names what the native
side does to tag records; `next_batch` takes the next pairs of a stream and
keeps an error of the stream for after the pairs read before it, so that
the units ahead of it are written (and refused) first, as one by one.
"""

from __future__ import annotations

from collections.abc import Iterator
from typing import Any, Final

from varno.data.structure import Data
from varno.exporters.input_checks import checked_unit_item
from varno.core.native_binding import native_module as native_module

__all__ = ["BATCH_UNITS", "UNDO_AS_THEY_STAND", "native_module", "next_batch", "prepared_pair", "undo_mode"]

# Units handed to the native writer at a time.
BATCH_UNITS: Final = 512

# What the native writer does to a unit's tag records: nothing (the units
# are made ready already), resolve its placeholders, or make them literal.
UNDO_AS_THEY_STAND: Final = 0
UNDO_RESOLVE: Final = 1
UNDO_LITERALIZE: Final = 2



def undo_mode(resolve_placeholders: bool) -> int:
    return UNDO_RESOLVE if resolve_placeholders else UNDO_LITERALIZE


def next_batch(pairs: Iterator[Any]) -> tuple[list[Any], Exception | None]:
    """Up to BATCH_UNITS further pairs, and the error the stream raised
    after them (None when it raised none)."""
    batch: list[Any] = []
    try:
        for pair in pairs:
            batch.append(pair)
            if len(batch) >= BATCH_UNITS:
                break
    except Exception as error:
        return batch, error
    return batch, None


def prepared_pair(pair: object, undo: int) -> tuple[str, Data]:
    """A pair the native writer left, made ready as the projection makes it."""
    if undo == UNDO_AS_THEY_STAND:
        return checked_unit_item(pair)
    from varno.export_projection import prepare_export_item

    return checked_unit_item(prepare_export_item(pair, resolve_placeholders=undo == UNDO_RESOLVE))
