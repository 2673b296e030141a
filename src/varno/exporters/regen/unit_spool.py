"""The spool of a streamed regeneration's units passed over on the way to a
match: a private SQLite database in a temporary directory of its own,
removed on close. The first unit of an id wins."""

from __future__ import annotations

import pickle
import sqlite3
from typing import Any

from varno.data.structure import Data
from varno.io.sqlite_spool import SqliteSpool

_SPOOL_PREFIX = "varno-regen-units-"
_SPOOL_SETTINGS = (
    "PRAGMA journal_mode=OFF",
    "PRAGMA synchronous=OFF",
    "PRAGMA temp_store=FILE",
    "PRAGMA cache_size=-2048",
)


class UnitSpool:
    """Prepared units passed over in a stream, by id."""

    _spool: SqliteSpool
    _connection: sqlite3.Connection

    def __init__(self) -> None:
        self._spool = SqliteSpool(
            _SPOOL_PREFIX,
            "units.sqlite3",
            _SPOOL_SETTINGS,
            ("CREATE TABLE units (id TEXT PRIMARY KEY, payload BLOB NOT NULL) WITHOUT ROWID",),
            check_same_thread=False,
        )
        self._connection = self._spool.connection

    def add(self, unit_id: str, unit: Data) -> None:
        payload = pickle.dumps(unit, protocol=5)
        self._connection.execute("INSERT OR IGNORE INTO units (id, payload) VALUES (?, ?)", (unit_id, payload))

    def get(self, unit_id: str) -> Data | None:
        row: Any = self._connection.execute("SELECT payload FROM units WHERE id = ?", (unit_id,)).fetchone()
        if row is None:
            return None
        value: object = pickle.loads(bytes(row[0]))
        if not isinstance(value, Data):
            raise RuntimeError("regeneration unit spool holds an invalid unit")
        return value

    def close(self) -> None:
        self._spool.close()
