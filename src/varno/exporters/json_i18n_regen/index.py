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
import os
import sqlite3
import tempfile
from collections.abc import Iterable
from contextlib import AbstractContextManager
from pathlib import Path
from types import TracebackType
from typing import Any

from varno.compat import checked_str, expected_type_error
from varno.data.structure import BaseStructure, Data, StreamingStructure
from varno.data.targets import get_target, target_text
from varno.exporters.json_i18n_regen.limits import _MAX_CAPTURE_CHARS, _MAX_JSON_DEPTH
from varno.exporters.regen.lookup import _close_iterator
from varno.io.atomic import raise_if_cancelled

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
_ITEM_TYPE = "tuple[str, varno.data.structure.Data]"


def _storable(value: str) -> str | bytes:
    """A text SQLite can hold: JSON escapes may spell lone surrogates, kept as
    the bytes "surrogatepass" gives, so the same text always finds its row."""
    try:
        value.encode("utf-8")
    except UnicodeEncodeError:
        return value.encode("utf-8", "surrogatepass")
    return value


def _loaded(value: object) -> str:
    if isinstance(value, bytes):
        return value.decode("utf-8", "surrogatepass")
    return checked_str(value)


class _ReplacementIndex(AbstractContextManager["_ReplacementIndex"]):
    """Translations by encoded path and locale slot, for one regeneration."""

    _directory: tempfile.TemporaryDirectory[str]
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
        directory = tempfile.TemporaryDirectory(prefix=_DIRECTORY_PREFIX)
        try:
            connection = sqlite3.connect(os.path.join(directory.name, _DATABASE_NAME), check_same_thread=False)
            try:
                for statement in _SETUP:
                    connection.execute(statement)
            except BaseException:
                connection.close()
                raise
        except BaseException:
            directory.cleanup()
            raise
        self._directory = directory
        self.root_spool_path = Path(directory.name) / _ROOT_SPOOL_NAME
        self._connection = connection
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
        try:
            self._connection.close()
        finally:
            self._directory.cleanup()

    def add(self, unit_id: str, unit: Data) -> None:
        path = _storable(_encoded_unit_path(unit_id, unit))
        connection = self._connection
        connection.execute(_DELETE, (path,))
        for slot, locale in enumerate(self._locales):
            text = self._text(unit, locale)
            if text is not None:
                connection.execute(_INSERT, (path, slot, _storable(text)))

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
        key = _storable(_encode_path(path))
        row: Any = self._connection.execute(_SELECT, (key, slot)).fetchone()
        if row is None:
            return None
        return _loaded(row[0])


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


def _checked_item(item: object) -> tuple[str, Data]:
    if isinstance(item, tuple) and len(item) == 2:
        unit_id: object = item[0]
        unit: object = item[1]
        if isinstance(unit_id, str) and isinstance(unit, Data):
            return unit_id, unit
    raise expected_type_error(_ITEM_TYPE, item)


def _index_document(
    document: BaseStructure | StreamingStructure, replacements: _ReplacementIndex, cancellation: Any
) -> None:
    items = iter(_iter_items(document))
    try:
        for item in items:
            unit_id, unit = _checked_item(item)
            raise_if_cancelled(cancellation)
            replacements.add(unit_id, unit)
        replacements.finish()
    finally:
        _close_iterator(items)
