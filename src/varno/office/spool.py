"""The translations of one output, spooled for lookup by unit id.

The package's parts come in the package's order, not the document's, so
every translation is first loaded: into memory while the loaded unit ids
and texts stay under `_MEMORY_BYTES` (or the bound given), and past that into a private SQLite
database in a temporary directory (one transaction, no journal, no
synchronous writes, a 2 MiB page cache), which then takes every translation.
Each translation keeps the inline code pairs its tags lay on its text, if
any (`codes`). The rewrite looks translations up (`lookup`), takes the
ones it writes (`consume`) and at the end asks how many it never took
(`extra_count`). Loading enforces the three translation limits one
translation at a time. `close` removes everything; a failed construction
leaves nothing on disk.

Errors: `OfficeReinsertionError` for a limit ("Office translation exceeds
max_text_unit_chars", "Office translations exceed max_translation_units (N)",
"... max_translation_bytes (N)") and for an invalid row or count;
`TypeError` for an item of the wrong shape; `AsyncExportCancelled`; the
database library's errors unchanged.
"""

from __future__ import annotations

import json
import sqlite3
import tempfile
from collections.abc import Iterable, Iterator
from pathlib import Path
from typing import Any, Final

from varno.io.atomic import raise_if_cancelled
from varno.io.sqlite_spool import forget_database_name
from varno.office.errors import OfficeReinsertionError
from varno.office.inline_codes import CodeSpan
from varno.office.options import OfficeExportOptions
from varno.office.translation_records import OfficeTranslation, prepared_translation
from varno.office.translations import (
    check_translation,
    checked_item,
    close_iterator, close_iterator as _close_iterator,
    translation_text, translation_text as _translation_text,
    validate_translation_limits, validate_translation_limits as _validate_translation_limits,
)

_SETTINGS: Final = (
    "PRAGMA journal_mode=OFF",
    "PRAGMA synchronous=OFF",
    "PRAGMA temp_store=FILE",
    "PRAGMA cache_size=-2048",
    "CREATE TABLE translations (unit_id TEXT PRIMARY KEY, target TEXT NOT NULL, consumed INTEGER NOT NULL DEFAULT 0,"
    " codes TEXT)",
)
_INSERT: Final = (
    "INSERT INTO translations (unit_id, target, consumed, codes) VALUES (?, ?, 0, ?) "
    "ON CONFLICT(unit_id) DO UPDATE SET target = excluded.target, consumed = 0, codes = excluded.codes"
)
_SELECT_CODES: Final = "SELECT codes FROM translations WHERE unit_id = ?"
_SELECT: Final = "SELECT target FROM translations WHERE unit_id = ?"
_MARK: Final = "UPDATE translations SET consumed = 1 WHERE unit_id = ?"
_COUNT: Final = "SELECT COUNT(*) FROM translations WHERE consumed = 0"
_UNMATCHED: Final = "SELECT unit_id FROM translations WHERE consumed = 0 ORDER BY rowid LIMIT ?"


_MEMORY_BYTES: Final = 32 * 1024 * 1024


def _codes_text(codes: list[CodeSpan]) -> str | None:
    if not codes:
        return None
    return json.dumps([{"id": code_id, "start": start, "end": end} for code_id, start, end in codes])


class RewriteProgress:
    """The number of translations the rewrite of one output has applied."""

    __slots__ = ("units_consumed",)

    units_consumed: int

    def __init__(self, units_consumed: int = 0) -> None:
        self.units_consumed = units_consumed
_RewriteProgress = RewriteProgress


class TranslationSpool:
    _temporary_directory: tempfile.TemporaryDirectory[str] | None
    _connection: sqlite3.Connection | None
    # Until the database is opened: unit id to translation and code pairs,
    # and the ids taken so far.
    _entries: dict[str, tuple[str, list[CodeSpan]]]
    _consumed: set[str]
    _memory_bytes: int

    def __init__(
        self,
        translations: Iterable[object],
        target_locale: str | None,
        options: OfficeExportOptions,
        cancellation: Any,
        memory_bytes: int = _MEMORY_BYTES,
    ) -> None:
        self._memory_bytes = memory_bytes
        self._temporary_directory = None
        self._connection = None
        self._entries = {}
        self._consumed = set()
        items: Iterator[object] = iter(translations)
        try:
            try:
                validate_translation_limits(options)
                self._load(items, target_locale, options, cancellation)
            except BaseException:
                self.close()
                raise
        finally:
            close_iterator(items)

    def _open_database(self) -> sqlite3.Connection:
        """The database, opened in a transaction and holding every
        translation loaded so far."""
        self._temporary_directory = tempfile.TemporaryDirectory(prefix="varno-office-translations-")
        path = Path(self._temporary_directory.name) / "translations.sqlite3"
        connection = sqlite3.connect(str(path), isolation_level=None)
        self._connection = connection
        for statement in _SETTINGS:
            connection.execute(statement)
        forget_database_name(connection, self._temporary_directory)
        connection.execute("BEGIN")
        for unit_id, (text, codes) in self._entries.items():
            connection.execute(_INSERT, (unit_id, text, _codes_text(codes)))
        self._entries = {}
        return connection

    def _db(self) -> sqlite3.Connection:
        connection = self._connection
        if connection is None:
            raise sqlite3.ProgrammingError("Cannot operate on a closed database.")
        return connection

    def _load(
        self, items: Iterator[object], target_locale: str | None, options: OfficeExportOptions, cancellation: Any
    ) -> None:
        connection: sqlite3.Connection | None = None
        try:
            count = 0
            total = 0
            for item in items:
                translation = self._translation(item, target_locale, cancellation)
                if translation is None:
                    continue
                unit_id, text = translation.unit_id, translation.text
                check_translation(unit_id, text, options)
                count += 1
                if count > options.max_translation_units:
                    raise OfficeReinsertionError(
                        "Office translations exceed max_translation_units (" + str(options.max_translation_units) + ")"
                    )
                total += len(unit_id.encode("utf-8", "surrogatepass")) + len(text.encode("utf-8", "surrogatepass"))
                if total > options.max_translation_bytes:
                    raise OfficeReinsertionError(
                        "Office translations exceed max_translation_bytes (" + str(options.max_translation_bytes) + ")"
                    )
                spans = translation.code_spans(target_locale)
                codes = [] if spans is None else list(spans)
                if connection is None and total > self._memory_bytes:
                    connection = self._open_database()
                if connection is None:
                    self._entries[unit_id] = (text, codes)
                else:
                    connection.execute(_INSERT, (unit_id, text, _codes_text(codes)))
            raise_if_cancelled(cancellation)
            if connection is not None:
                connection.execute("COMMIT")
        except BaseException:
            if connection is not None and connection.in_transaction:
                connection.execute("ROLLBACK")
            raise

    @staticmethod
    def _translation(item: object, target_locale: str | None, cancellation: Any) -> OfficeTranslation | None:
        """The record of an item: a record as it is, a (unit id, `Data`)
        pair made into one; None for a pair without a translation."""
        if isinstance(item, OfficeTranslation):
            raise_if_cancelled(cancellation)
            return item
        unit_id, data = checked_item(item)
        raise_if_cancelled(cancellation)
        return prepared_translation(unit_id, data, translation_text(data, target_locale))

    def lookup(self, unit_id: str) -> str | None:
        if self._connection is None:
            entry = self._entries.get(unit_id)
            return None if entry is None else entry[0]
        row: Any = self._db().execute(_SELECT, (unit_id,)).fetchone()
        if row is None:
            return None
        if isinstance(row, tuple) and row and isinstance(row[0], str):
            return row[0]
        raise OfficeReinsertionError("Office translation spool returned an invalid row")

    def codes(self, unit_id: str) -> list[CodeSpan]:
        """The code pairs the unit's translation lays on its text; empty
        when it has none."""
        if self._connection is None:
            entry = self._entries.get(unit_id)
            return [] if entry is None else list(entry[1])
        row: Any = self._db().execute(_SELECT_CODES, (unit_id,)).fetchone()
        if row is None or not isinstance(row, tuple) or not row or not isinstance(row[0], str):
            return []
        return [(int(code["id"]), int(code["start"]), int(code["end"])) for code in json.loads(row[0])]

    def consume(self, unit_id: str) -> str | None:
        text = self.lookup(unit_id)
        if text is not None:
            if self._connection is None:
                self._consumed.add(unit_id)
            else:
                self._db().execute(_MARK, (unit_id,))
        return text

    def extra_count(self) -> int:
        if self._connection is None:
            return len(self._entries) - len(self._consumed)
        row: Any = self._db().execute(_COUNT).fetchone()
        if isinstance(row, tuple) and row and isinstance(row[0], int):
            return row[0]
        raise OfficeReinsertionError("Office translation spool returned an invalid count")

    def unmatched_ids(self, limit: int) -> list[str]:
        """The first `limit` ids supplied and never taken, in the order given."""
        if self._connection is None:
            return [unit_id for unit_id in self._entries if unit_id not in self._consumed][:limit]
        rows: Any = self._db().execute(_UNMATCHED, (limit,)).fetchall()
        return [str(row[0]) for row in rows]

    def close(self) -> None:
        self._entries = {}
        connection = self._connection
        if connection is not None:
            connection.close()
        directory = self._temporary_directory
        if directory is not None:
            directory.cleanup()
_TranslationSpool = TranslationSpool
