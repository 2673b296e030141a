"""Whether a stream of units holds a translation, found by reading ahead.

A table writer settles its columns before its first row, and a document
without a target locale gets a target column when any of its units holds a
translation. A streaming document is read up to its first translated unit
(or its end); the units read on the way are kept, the first ones in memory
and the rest in a private SQLite spool, and handed out again in order ahead
of the rest of the stream, so memory stays bounded whatever the stream.
"""

from __future__ import annotations

import pickle
import sqlite3
from collections.abc import Iterable, Iterator
from typing import Any

from varno.data.structure import Data, held_targets
from varno.exporters.input_checks import checked_unit_item, close_unit_items
from varno.io.atomic import raise_if_cancelled
from varno.io.sqlite_spool import SqliteSpool

__all__ = ["TranslationLookahead", "holds_translation"]

# Units kept in memory before the spool takes the rest.
_MEMORY_UNITS = 1024
_SPOOL_PREFIX = "varno-table-lookahead-"
_SPOOL_SETTINGS = (
    "PRAGMA journal_mode=OFF",
    "PRAGMA synchronous=OFF",
    "PRAGMA temp_store=FILE",
    "PRAGMA cache_size=-2048",
)


def holds_translation(unit: Data) -> bool:
    """Whether the unit holds a translation that is not empty, in any locale."""
    if unit.target:
        return True
    for target in held_targets(unit).values():
        if target.text:
            return True
    return False


class TranslationLookahead:
    """The pairs of a unit stream, read ahead to its first translated unit.

    `translated` tells whether one was found. Iterating gives every pair of
    the stream, once, in its order; `close` releases the spool and closes the
    stream, also when the pairs were not all taken.
    """

    translated: bool
    _source: Iterator[object]
    _held: list[tuple[str, Data]]
    _spool: SqliteSpool | None
    _spooled: int

    def __init__(self, items: Iterable[object], cancellation: Any = None) -> None:
        self.translated = False
        self._source = iter(items)
        self._held = []
        self._spool = None
        self._spooled = 0
        try:
            self._read_ahead(cancellation)
        except BaseException:
            self.close()
            raise

    def _read_ahead(self, cancellation: Any) -> None:
        for item in self._source:
            raise_if_cancelled(cancellation)
            pair = checked_unit_item(item)
            self._keep(pair)
            if holds_translation(pair[1]):
                self.translated = True
                return

    def _keep(self, pair: tuple[str, Data]) -> None:
        if len(self._held) < _MEMORY_UNITS:
            self._held.append(pair)
            return
        spool = self._spool
        if spool is None:
            spool = SqliteSpool(
                _SPOOL_PREFIX,
                "units.sqlite3",
                _SPOOL_SETTINGS,
                ("CREATE TABLE units (sequence INTEGER PRIMARY KEY, payload BLOB NOT NULL)",),
                check_same_thread=False,
            )
            self._spool = spool
        spool.connection.execute(
            "INSERT INTO units (sequence, payload) VALUES (?, ?)", (self._spooled, pickle.dumps(pair, protocol=5))
        )
        self._spooled += 1

    def __iter__(self) -> Iterator[tuple[str, Data]]:
        return self._pairs()

    def _pairs(self) -> Iterator[tuple[str, Data]]:
        held = self._held
        self._held = []
        yield from held
        spool = self._spool
        if spool is not None:
            cursor: sqlite3.Cursor = spool.connection.execute("SELECT payload FROM units ORDER BY sequence")
            for row in cursor:
                yield _unpickled(row[0])
        for item in self._source:
            yield checked_unit_item(item)

    def close(self) -> None:
        """Drop the spool and close the stream; repeatable."""
        spool = self._spool
        self._spool = None
        self._held = []
        try:
            close_unit_items(self._source)
        finally:
            if spool is not None:
                spool.close()


def _unpickled(payload: object) -> tuple[str, Data]:
    if not isinstance(payload, bytes):
        raise RuntimeError("table export spool holds an invalid unit")
    value: object = pickle.loads(payload)
    return checked_unit_item(value)
