"""The HTML reader's pending spool: finished items that wait for their turn
(a block is finished at its end tag, after the blocks nested in it), kept
on disk by category and start-tag ordinal so that memory stays small."""

from __future__ import annotations

from collections.abc import Generator, Iterator
from contextlib import AbstractContextManager
from typing import TYPE_CHECKING, Final, TypeAlias

from varno.data.structure import Data
from varno.io.sqlite_spool import SqliteSpool

if TYPE_CHECKING:
    import sqlite3

ExtractItem: TypeAlias = tuple[str, Data]

# Categories of spooled items; head meta data sorts before the other head items.
BODY_ITEM: Final = 0
HEAD_METADATA: Final = 1
HEAD_ITEM: Final = 2

MAX_SPOOL_BYTES: Final = 4294967296

_SPOOL_PREFIX: Final = "varno-html-import-"
_SPOOL_FILE: Final = "pending.sqlite3"
_SPOOL_SETTINGS: Final = (
    "PRAGMA journal_mode=OFF",
    "PRAGMA synchronous=OFF",
    "PRAGMA temp_store=FILE",
    "PRAGMA cache_size=-2048",
)
_SPOOL_TABLE: Final = (
    "CREATE TABLE items (ordinal INTEGER PRIMARY KEY, category INTEGER NOT NULL, payload BLOB NOT NULL)"
)
_SPOOL_INDEX: Final = "CREATE INDEX items_category_ordinal ON items(category, ordinal)"
_SPOOL_INSERT: Final = "INSERT INTO items (ordinal, category, payload) VALUES (?, ?, ?)"
_SELECT_BODY: Final = (
    "SELECT payload FROM items WHERE category = ? AND ordinal >= ? AND ordinal < ? ORDER BY ordinal"
)
_DELETE_BODY: Final = "DELETE FROM items WHERE category = ? AND ordinal >= ? AND ordinal < ?"
_SELECT_HEAD: Final = "SELECT payload FROM items WHERE category IN (?, ?) ORDER BY category, ordinal"
_DELETE_HEAD: Final = "DELETE FROM items WHERE category IN (?, ?)"

_INVALID_ROW: Final = "HTML pending spool returned an invalid row"
_INVALID_PAYLOAD: Final = "HTML pending spool returned an invalid payload"
_INVALID_ITEM: Final = "HTML pending spool returned an invalid item"


def _finish_pop(
    connection: sqlite3.Connection, cursor: sqlite3.Cursor, delete_sql: str, delete_parameters: tuple[int, ...]
) -> None:
    # A spool closed under a pending pop gives ProgrammingError: nothing is
    # left to clean then.
    import sqlite3
    try:
        cursor.close()
    except sqlite3.ProgrammingError:
        return
    try:
        connection.execute(delete_sql, delete_parameters)
    except sqlite3.ProgrammingError:
        return


class HtmlPendingSpool(AbstractContextManager["HtmlPendingSpool"]):
    """Finished items waiting for their turn, on disk, by category and ordinal.

    A private SQLite database in a temporary directory of its own; nothing is
    done for durability, and the directory goes at exit. Its size is capped by
    the database itself through a page cap.
    """

    _spool: SqliteSpool
    _connection: sqlite3.Connection

    def __init__(self) -> None:
        self._spool = SqliteSpool(
            _SPOOL_PREFIX,
            _SPOOL_FILE,
            _SPOOL_SETTINGS,
            (_SPOOL_TABLE, _SPOOL_INDEX),
            max_bytes=MAX_SPOOL_BYTES,
            check_same_thread=False,
        )
        self._connection = self._spool.connection

    def __enter__(self) -> HtmlPendingSpool:
        return self

    def __exit__(self, exc_type: object, exc_value: object, traceback: object) -> None:
        self._spool.close()

    def add(self, ordinal: int, category: int, item: ExtractItem) -> None:
        import pickle
        payload = pickle.dumps(item, protocol=5)
        self._connection.execute(_SPOOL_INSERT, (ordinal, category, payload))

    def pop_body(self, start: int, stop: int) -> Iterator[ExtractItem]:
        parameters = (BODY_ITEM, start, stop)
        return self._pop(_SELECT_BODY, parameters, _DELETE_BODY, parameters)

    def pop_head(self) -> Iterator[ExtractItem]:
        parameters = (HEAD_METADATA, HEAD_ITEM)
        return self._pop(_SELECT_HEAD, parameters, _DELETE_HEAD, parameters)

    def _pop(
        self,
        select_sql: str,
        select_parameters: tuple[int, ...],
        delete_sql: str,
        delete_parameters: tuple[int, ...],
    ) -> Generator[ExtractItem, None, None]:
        """The selected items, one row at a time; the selection is deleted at the end.

        The deletion also covers rows never pulled (an early close) and rows
        after a failing one, so a pop never leaves part of its range behind.
        """
        cursor = self._connection.execute(select_sql, select_parameters)
        try:
            for row in cursor:
                checked: object = row
                if not isinstance(checked, tuple) or len(checked) != 1:
                    raise RuntimeError(_INVALID_ROW)
                yield HtmlPendingSpool._deserialize(checked[0])
        finally:
            _finish_pop(self._connection, cursor, delete_sql, delete_parameters)

    @staticmethod
    def _deserialize(payload: object) -> ExtractItem:
        import pickle
        if isinstance(payload, memoryview):
            data = payload.tobytes()
        elif isinstance(payload, bytes):
            data = payload
        else:
            raise RuntimeError(_INVALID_PAYLOAD)
        value: object = pickle.loads(data)
        if not isinstance(value, tuple) or len(value) != 2:
            raise RuntimeError(_INVALID_ITEM)
        unit_id: object = value[0]
        unit: object = value[1]
        if not isinstance(unit_id, str) or not isinstance(unit, Data):
            raise RuntimeError(_INVALID_ITEM)
        return unit_id, unit
