"""The names one pass over a PO file has met, each with a number.

`_PoIdIndex` keeps unit ids unique by a "#N" suffix, the number being the
next suffix to try; the same store, with the line of a message's first
definition as its number, finds a message defined twice. Names are held in
memory up to a count and a byte total; past either, the whole set moves into
a private SQLite database in a temporary directory, so memory stays bounded
whatever the file's size.
"""

from __future__ import annotations

import os
from typing import TYPE_CHECKING, Any, Final

from varno.io.sqlite_spool import forget_database_name
from varno.io.sqlite_text import json_storable
from varno.type_checks import expected_type_error as _type_error

if TYPE_CHECKING:
    import sqlite3
    import tempfile

_PO_ID_MEMORY_COUNT = 4096
_PO_ID_MEMORY_BYTES = 2097152

_SPILL_PREFIX: Final = "varno-po-ids-"
_SPILL_FILE: Final = "ids.sqlite3"
_SPILL_SETTINGS: Final = (
    "PRAGMA journal_mode=OFF",
    "PRAGMA synchronous=OFF",
    "PRAGMA temp_store=FILE",
    "PRAGMA cache_size=-2048",
)
_SPILL_TABLE: Final = "CREATE TABLE ids (value TEXT PRIMARY KEY, next_suffix INTEGER NOT NULL) WITHOUT ROWID"
# A batch of ids goes in as one statement of many rows (as few as SQLite's
# limit on bound values allows): every statement lets go of the interpreter
# lock, and with other threads running each release costs a switch
# interval, so per-id statements made threads crawl. Rows bound as values
# cost SQLite far less than one JSON array taken apart.
_SPILL_STORE: Final = "INSERT INTO ids (value, next_suffix) VALUES "
_SPILL_ROW: Final = "(?, ?)"
_SPILL_SELECT: Final = "SELECT next_suffix FROM ids WHERE value = ?"
_SPILL_UPDATE: Final = "UPDATE ids SET next_suffix = ? WHERE value = ?"

# New ids wait in memory up to this count before they are stored.
_SPILL_BATCH: Final = 4096
# A Bloom filter over the stored ids answers most "is it new?" questions
# without a statement: 2**23 bits (1 MiB), four probes.
_FILTER_BITS: Final = 1 << 23
_FILTER_MASK: Final = _FILTER_BITS - 1
_FILTER_PROBES: Final = 4

_LOST_BASE: Final = "PO unit ID registry lost its base entry"


class PoIdIndex:
    """The unit ids of one extraction pass, kept unique by a "#N" suffix.

    Ids are held in memory up to a count and a byte total; past either, the
    whole set moves into a private SQLite database in a temporary directory.
    The end of the scope removes it, and so does collecting the index, so
    that an extraction stopped early leaves nothing behind.
    """

    _ids: dict[str, int]
    _id_bytes: int
    _directory: str | None
    _holder: tempfile.TemporaryDirectory[str] | None
    _connection: sqlite3.Connection | None
    _pending: dict[str, int]
    _filter: bytearray
    # The most rows one insert binds.
    _rows_per_statement: int

    def __init__(self) -> None:
        self._ids = {}
        self._id_bytes = 0
        self._directory = None
        self._holder = None
        self._connection = None
        self._pending = {}
        self._filter = bytearray()
        self._rows_per_statement = 1

    def __enter__(self) -> PoIdIndex:
        return self

    def __exit__(self, exc_type: object, exc_value: object, traceback: object) -> None:
        self.close()

    def close(self) -> None:
        """Drop the ids and remove the spill database, if any."""
        connection = self._connection
        holder = self._holder
        self._connection = None
        self._holder = None
        self._directory = None
        try:
            if connection is not None:
                connection.close()
        finally:
            if holder is not None:
                holder.cleanup()
        self._ids = {}
        self._id_bytes = 0
        self._pending = {}
        self._filter = bytearray()

    def unique(self, preferred: str) -> str:
        """`preferred` when it is new, else the first free `preferred` + "#" + number."""
        checked: object = preferred
        if not isinstance(checked, str):
            raise _type_error("str", checked)
        if self._insert(preferred):
            return preferred
        while True:
            candidate = preferred + "#" + str(self._next_suffix(preferred))
            if self._insert(candidate):
                return candidate

    def claim(self, value: str, number: int) -> int | None:
        """Register `value` with `number`; when it is known already, the
        number it was registered with (for an id, its next suffix)."""
        checked: object = value
        if not isinstance(checked, str):
            raise _type_error("str", checked)
        return self._claim(value, number)

    def _insert(self, value: str) -> bool:
        return self._claim(value, 2) is None

    def _claim(self, value: str, number: int) -> int | None:
        connection = self._connection
        if connection is None:
            ids = self._ids
            known = ids.get(value)
            if known is not None:
                return known
            size = len(value.encode("utf-8", "surrogatepass"))
            if len(ids) < _PO_ID_MEMORY_COUNT and self._id_bytes + size <= _PO_ID_MEMORY_BYTES:
                ids[value] = number
                self._id_bytes += size
                return None
            connection = self._spill()
        pending = self._pending
        waiting = pending.get(value)
        if waiting is not None:
            return waiting
        probes = self._probes(value)
        if _bits_set(self._filter, probes):
            row: Any = connection.execute(_SPILL_SELECT, (json_storable(value),)).fetchone()
            if row is not None:
                stored: int = row[0]
                return stored
        _set_bits(self._filter, probes)
        pending[value] = number
        if len(pending) >= _SPILL_BATCH:
            self._store_pending(connection)
        return None

    def _next_suffix(self, value: str) -> int:
        connection = self._connection
        if connection is None:
            suffix = self._ids.get(value)
            if suffix is None:
                raise RuntimeError(_LOST_BASE)
            self._ids[value] = suffix + 1
            return suffix
        pending = self._pending.get(value)
        if pending is not None:
            self._pending[value] = pending + 1
            return pending
        key = json_storable(value)
        row: Any = connection.execute(_SPILL_SELECT, (key,)).fetchone()
        if row is None:
            raise RuntimeError(_LOST_BASE)
        stored: int = row[0]
        connection.execute(_SPILL_UPDATE, (stored + 1, key))
        return stored

    def _probes(self, value: str) -> list[int]:
        # Each step is a sum of small integers, never a product: compiled
        # arithmetic past the small-integer range calls into the
        # interpreter, which may run a signal handler there, and an
        # exception it raises then ends the process instead of the call.
        digest = hash(value)
        bit = digest & _FILTER_MASK
        step = ((digest >> 32) & 0xFFFFFFFF) | 1
        probes: list[int] = []
        for _ in range(_FILTER_PROBES):
            probes.append(bit)
            bit = (bit + step) & _FILTER_MASK
        return probes

    def _mark(self, value: str) -> None:
        _set_bits(self._filter, self._probes(value))

    def _store_pending(self, connection: sqlite3.Connection) -> None:
        values: list[str | int] = []
        for value, suffix in self._pending.items():
            values.append(json_storable(value))
            values.append(suffix)
        step = self._rows_per_statement * 2
        for start in range(0, len(values), step):
            chunk = values[start : start + step]
            statement = _SPILL_STORE + ", ".join([_SPILL_ROW] * (len(chunk) // 2))
            connection.execute(statement, chunk)
        self._pending = {}

    def _spill(self) -> sqlite3.Connection:
        import sqlite3
        import tempfile
        holder = tempfile.TemporaryDirectory(prefix=_SPILL_PREFIX)
        directory = holder.name
        connection: sqlite3.Connection | None = None
        try:
            connection = sqlite3.connect(os.path.join(directory, _SPILL_FILE), check_same_thread=False)
            for setting in _SPILL_SETTINGS:
                connection.execute(setting)
            connection.execute(_SPILL_TABLE)
            rows = max(1, connection.getlimit(sqlite3.SQLITE_LIMIT_VARIABLE_NUMBER) // 2)
            forget_database_name(connection, holder)
        except BaseException:
            if connection is not None:
                connection.close()
            holder.cleanup()
            raise
        if connection is None:
            holder.cleanup()
            raise RuntimeError("could not open PO unit ID spill database")
        self._filter = bytearray(_FILTER_BITS // 8)
        self._pending = {}
        for value, suffix in self._ids.items():
            self._mark(value)
            self._pending[value] = suffix
        self._ids = {}
        self._id_bytes = 0
        self._holder = holder
        self._directory = directory
        self._connection = connection
        self._rows_per_statement = min(rows, _SPILL_BATCH + 1)
        return connection
_PoIdIndex = PoIdIndex


def _bits_set(bits: bytearray, probes: list[int]) -> bool:
    for bit in probes:
        if not bits[bit >> 3] & (1 << (bit & 7)):
            return False
    return True


def _set_bits(bits: bytearray, probes: list[int]) -> None:
    for bit in probes:
        bits[bit >> 3] |= 1 << (bit & 7)
