"""A private SQLite database whose file has no name.

Spools keep what a stream passes over (units, replacements, pending
markup) on disk rather than in memory. The database is made in a temporary
directory of its own and set up in one step: its settings, then an optional
cap on its size (in pages, from the page size SQLite reports), then its
schema; if any step fails the connection is closed and the directory removed
before the error propagates. Then `forget_database_name` removes the
directory, file included, while the connection keeps the file open: a
process killed later leaves nothing behind. That needs the journal off
(SQLite would make its journal beside the file), which it checks. Nothing is
done for durability: `close` closes the connection, whatever happened.
SQLite's own errors propagate unchanged; a page size that cannot be read,
or a journal that is not off, is a `RuntimeError`.
"""

from __future__ import annotations

from collections.abc import Iterable
from typing import TYPE_CHECKING, Any

if TYPE_CHECKING:
    import sqlite3
    import tempfile
    from pathlib import Path

_NO_PAGE_SIZE = "could not determine SQLite page size"
_JOURNAL_ON = "a spool database must have its journal off before its file loses its name"


class SqliteSpool:
    """One spool database and the directory that holds it."""

    directory: Path
    connection: sqlite3.Connection
    _directory: tempfile.TemporaryDirectory[str]

    def __init__(
        self,
        prefix: str,
        filename: str,
        settings: Iterable[str],
        schema: Iterable[str] = (),
        *,
        max_bytes: int = 0,
        check_same_thread: bool = True,
    ) -> None:
        import sqlite3
        import tempfile
        from pathlib import Path

        directory = tempfile.TemporaryDirectory(prefix=prefix)
        try:
            connection = sqlite3.connect(str(Path(directory.name) / filename), check_same_thread=check_same_thread)
            try:
                _set_up(connection, settings, schema, max_bytes)
                forget_database_name(connection, directory)
            except BaseException:
                connection.close()
                raise
        except BaseException:
            directory.cleanup()
            raise
        self._directory = directory
        self.directory = Path(directory.name)
        self.connection = connection

    def close(self) -> None:
        try:
            self.connection.close()
        finally:
            self._directory.cleanup()


def forget_database_name(connection: sqlite3.Connection, directory: tempfile.TemporaryDirectory[str]) -> None:
    """Remove the directory that holds the open database's file (and the
    file with it); the connection reads and writes the file as before."""
    row: Any = connection.execute("PRAGMA journal_mode").fetchone()
    if row is None or str(row[0]).lower() not in ("off", "memory"):
        raise RuntimeError(_JOURNAL_ON)
    directory.cleanup()


def _set_up(connection: sqlite3.Connection, settings: Iterable[str], schema: Iterable[str], max_bytes: int) -> None:
    for statement in settings:
        connection.execute(statement)
    if max_bytes > 0:
        row: Any = connection.execute("PRAGMA page_size").fetchone()
        if row is None:
            raise RuntimeError(_NO_PAGE_SIZE)
        pages = max(max_bytes // int(row[0]), 1)
        connection.execute("PRAGMA max_page_count=" + str(pages))
    for statement in schema:
        connection.execute(statement)
