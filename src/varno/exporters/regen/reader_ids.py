"""The unit ids that the XLIFF and TMX reader gives the units of a file.

Regeneration must find each unit under the id its reader made, and the
reader's rule has more to it than an attribute (ids made unique across
files and duplicates, generated ids for units without one). Rather than
copy that rule, the file is read once more by the same native reader, in
its text mode, and its ids are taken one per unit element in file order.
The reader holds a batch at a time, so memory stays bounded.
"""

from __future__ import annotations

from pathlib import Path
from typing import Any

from varno.parsers.interchange import iter_native_records, open_native_reader

_BATCH_SIZE = 1024


class _ReaderUnitIds:
    """The next unit id of the file, one call per unit element."""

    _records: Any
    _count: int

    def __init__(self, path: Path, format_name: str) -> None:
        reader = open_native_reader(str(path), format_name, None, None, "text")
        self._records = iter_native_records(reader, _BATCH_SIZE)
        self._count = 0

    def next_id(self) -> str:
        record: Any = next(self._records, None)
        if record is None:
            raise ValueError("the reader found fewer units than the file holds; unit " + str(self._count) + " has no id")
        self._count += 1
        unit_id: object = record[1]
        if not isinstance(unit_id, str):
            raise TypeError("unit id must be str, not " + type(unit_id).__name__)
        return unit_id

    def close(self) -> None:
        records = self._records
        close: Any = getattr(records, "close", None)
        if close is not None:
            close()
