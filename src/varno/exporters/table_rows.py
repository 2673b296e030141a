"""The rows of a table export (CSV or XLSX) as encoded text, a batch at a time.

The native row writer takes most units: it reads them in place, makes
their texts ready as the export projection does and lays each row out as
the writer's library (the csv module, openpyxl) would, so a plain unit's
cells never become Python objects. A unit it leaves is made ready by the
projection, its cells come from the row plan, and `python_row` lays them
out: the same row, or the error that belongs to that unit, raised after
every unit before it was written. The stream is closed on every way out.
"""

from __future__ import annotations

from collections.abc import Callable, Iterator
from typing import Any, Final

from varno.core.native_binding import native_module
from varno.exporters.plain_units import next_batch, prepared_pair
from varno.exporters.table_export import TableExport
from varno.io.atomic import raise_if_cancelled

__all__ = ["CSV_ROWS", "PythonRow", "row_chunks"]

# The first row number a CSV export passes: it numbers no rows.
CSV_ROWS: Final = 0

# One unit the native writer left: its id, its cells and its row number.
PythonRow = Callable[[str, list[str], int], bytes]


def row_chunks(
    export: TableExport,
    pairs: Iterator[Any],
    undo: int,
    cancellation: Any,
    *,
    max_characters: int,
    first_row: int,
    python_row: PythonRow,
) -> Iterator[bytes]:
    """The text of the row of every unit of `pairs` (`TableExport.unit_pairs`),
    in order; the caller closes the pairs. `first_row` numbers the rows of
    a worksheet (CSV_ROWS for a CSV file); a cell longer than
    `max_characters` is left to `python_row` with the rest of its unit."""
    plan = export.plan()
    cells, locales, folded, legacy, from_targets = plan.native_layout()
    write: Any = native_module().write_table_rows
    row = first_row
    while True:
        batch, failure = next_batch(pairs)
        start = 0
        while start < len(batch):
            raise_if_cancelled(cancellation)
            written: Any = write(
                batch, start, cells, locales, folded, legacy, from_targets, undo, max_characters, row
            )
            data: bytes = written[0]
            stop: int = written[1]
            if first_row != CSV_ROWS:
                row += stop - start
            if data:
                yield data
            if stop < len(batch):
                unit_id, unit = prepared_pair(batch[stop], undo)
                yield python_row(unit_id, plan.row(unit_id, unit), row)
                if first_row != CSV_ROWS:
                    row += 1
                stop += 1
            start = stop
        if failure is not None:
            raise failure
        if not batch:
            return
