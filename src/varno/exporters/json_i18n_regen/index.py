"""The replacement index: every unit's target texts by JSON path and locale,
spooled into a private SQLite database before the file is rewritten.

A unit's path is the list its "json_path" extension spells, else its id
split at ".". The last unit of a path owns it. The database and the spool of
the source root live in one temporary directory, removed on exit whatever
happened. Errors: `TypeError` for items and metadata of the wrong type,
`ValueError` for paths over their limits, the JSON decoder's error for
metadata that is no JSON, `KeyError` for a lookup in a locale not indexed.
"""

from __future__ import annotations

import json
import sqlite3
from collections.abc import Iterable
from contextlib import AbstractContextManager
from pathlib import Path
from types import TracebackType
from typing import Any

from varno.compat import expected_type_error
from varno.data.structure import BaseStructure, Data, StreamingStructure
from varno.data.targets import get_target, target_text
from varno.exporters.json_i18n_regen.limits import _MAX_CAPTURE_CHARS, _MAX_JSON_DEPTH
from varno.exporters.input_checks import checked_unit_item, close_unit_items
from varno.io.atomic import raise_if_cancelled
from varno.io.sqlite_spool import SqliteSpool
from varno.io.sqlite_text import loaded, storable

_DIRECTORY_PREFIX = "varno-json-i18n-regen-"
_DATABASE_NAME = "replacements.sqlite3"
_ROOT_SPOOL_NAME = "source-root.json"
_SETUP = (
    "PRAGMA journal_mode=OFF",
    "PRAGMA synchronous=OFF",
    "PRAGMA temp_store=FILE",
    "PRAGMA cache_size=-2048",
    "CREATE TABLE replacements (path TEXT NOT NULL, locale_slot INTEGER NOT NULL, text TEXT NOT NULL, "
    "PRIMARY KEY (path, locale_slot)) WITHOUT ROWID",
)
_DELETE = "DELETE FROM replacements WHERE path = ?"
_INSERT = "INSERT INTO replacements (path, locale_slot, text) VALUES (?, ?, ?)"
_SELECT = "SELECT text FROM replacements WHERE path = ? AND locale_slot = ?"


class _ReplacementIndex(AbstractContextManager["_ReplacementIndex"]):
    """Translations by encoded path and locale slot, for one regeneration."""

    _spool: SqliteSpool
    root_spool_path: Path
    _connection: sqlite3.Connection
    _locales: tuple[str | None, ...]
    _slots: dict[str | None, int]
    _fallback_locale: str | None

    def __init__(self, locales: tuple[str | None, ...], fallback_locale: str | None = None) -> None:
        slots: dict[str | None, int] = {}
        for position, locale in enumerate(locales):
            checked: object = locale
            if checked is not None and not isinstance(checked, str):
                raise expected_type_error("str or None", checked)
            slots[locale] = position
        self._spool = SqliteSpool(_DIRECTORY_PREFIX, _DATABASE_NAME, _SETUP, check_same_thread=False)
        self.root_spool_path = self._spool.directory / _ROOT_SPOOL_NAME
        self._connection = self._spool.connection
        self._locales = locales
        self._slots = slots
        self._fallback_locale = fallback_locale

    def __enter__(self) -> _ReplacementIndex:
        return self

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        self._spool.close()

    def add(self, unit_id: str, unit: Data) -> None:
        path = storable(_encoded_unit_path(unit_id, unit))
        connection = self._connection
        connection.execute(_DELETE, (path,))
        for slot, locale in enumerate(self._locales):
            text = self._text(unit, locale)
            if text is not None:
                connection.execute(_INSERT, (path, slot, storable(text)))

    def _text(self, unit: Data, locale: str | None) -> str | None:
        """The unit's text for one indexed locale. The unit's single-target
        text belongs to the selected locale only: several locale roots would
        otherwise all receive that one text."""
        if locale is None or len(self._locales) == 1:
            return target_text(unit, locale)
        entry = get_target(unit, locale)
        if entry is not None:
            return entry.text
        if locale == self._fallback_locale:
            return unit.target
        return None

    def finish(self) -> None:
        self._connection.commit()

    def replacement(self, path: tuple[str, ...], locale: str | None) -> str | None:
        slot = self._slots[locale]
        key = storable(_encode_path(path))
        row: Any = self._connection.execute(_SELECT, (key, slot)).fetchone()
        if row is None:
            return None
        return loaded(row[0])


def _encode_path(path: tuple[str, ...]) -> str:
    if len(path) > _MAX_JSON_DEPTH:
        raise ValueError("JSON path exceeds the " + str(_MAX_JSON_DEPTH) + "-level safety limit")
    for component in path:
        checked: object = component
        if not isinstance(checked, str):
            raise expected_type_error("str", checked)
        if len(component) > _MAX_CAPTURE_CHARS:
            raise ValueError("JSON path component exceeds the 64-million-character safety limit")
    encoded = json.dumps(list(path), ensure_ascii=False, separators=(",", ":"))
    if len(encoded) > _MAX_CAPTURE_CHARS:
        raise ValueError("Encoded JSON path exceeds the 64-million-character safety limit")
    return encoded


def _encoded_unit_path(unit_id: str, unit: Data) -> str:
    raw: object = unit.extensions.get("json_path")
    if raw is not None and not isinstance(raw, str):
        raise expected_type_error("str or None", raw)
    if raw:
        if len(raw) > _MAX_CAPTURE_CHARS:
            raise ValueError("JSON path metadata exceeds the 64-million-character safety limit")
        parsed: object = json.loads(raw)
        if isinstance(parsed, list) and all(isinstance(part, str) for part in parsed):
            return _encode_path(tuple(parsed))
    return _encode_path(tuple(unit_id.split(".")))


def _iter_items(document: BaseStructure | StreamingStructure) -> Iterable[object]:
    if isinstance(document, BaseStructure):
        pairs: Iterable[object] = document.data.items()
        return pairs
    items: Iterable[object] = document.items
    return items


def _index_document(
    document: BaseStructure | StreamingStructure, replacements: _ReplacementIndex, cancellation: Any
) -> None:
    items = iter(_iter_items(document))
    try:
        for item in items:
            unit_id, unit = checked_unit_item(item)
            raise_if_cancelled(cancellation)
            replacements.add(unit_id, unit)
        replacements.finish()
    finally:
        close_unit_items(items)
