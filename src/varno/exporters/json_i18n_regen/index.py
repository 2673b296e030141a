"""The replacement tables: every unit's target text by JSON path, one table
per locale slot, read from the document once before the file is rewritten.

A unit's path is the list its "json_path" extension spells, else its id
split at ".". The last unit of a path owns it. The tables hold the texts
only, so they grow with the translations and not with the units' other
fields. Errors: `TypeError` for items and metadata of the wrong type,
`ValueError` for paths over their limits, the JSON decoder's error for
metadata that is no JSON.
"""

from __future__ import annotations

import json
from collections.abc import Iterable
from typing import Any

from varno.type_checks import expected_type_error
from varno.data.structure import BaseStructure, Data, StreamingStructure
from varno.data.targets import get_target, target_text
from varno.exporters.input_checks import checked_unit_item, close_unit_items
from varno.exporters.json_i18n_regen.limits import MAX_CAPTURE_CHARS, MAX_CAPTURE_CHARS as _MAX_CAPTURE_CHARS, MAX_JSON_DEPTH, MAX_JSON_DEPTH as _MAX_JSON_DEPTH
from varno.io.atomic import raise_if_cancelled

Path = tuple[str, ...]
# Texts by the path of their object, then by member name: a member's text
# is found by its name once its object's texts are at hand.
Table = dict[Path, dict[str, str]]


class Replacements:
    """Target texts by path, one table for each locale slot of one regeneration."""

    tables: dict[str | None, Table]
    _locales: tuple[str | None, ...]
    _fallback_locale: str | None

    def __init__(self, locales: tuple[str | None, ...], fallback_locale: str | None = None) -> None:
        tables: dict[str | None, Table] = {}
        for locale in locales:
            checked: object = locale
            if checked is not None and not isinstance(checked, str):
                raise expected_type_error("str or None", checked)
            tables[locale] = {}
        self.tables = tables
        self._locales = locales
        self._fallback_locale = fallback_locale

    def add(self, unit_id: str, unit: Data) -> None:
        path = _unit_path(unit_id, unit)
        locales = self._locales
        if not path:
            return
        if len(locales) == 1:
            _set_text(self.tables[locales[0]], path, target_text(unit, locales[0]))
            return
        for locale in locales:
            _set_text(self.tables[locale], path, self._text(unit, locale))

    def _text(self, unit: Data, locale: str | None) -> str | None:
        """The unit's text for one locale slot. The unit's single-target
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


def _set_text(table: Table, path: Path, text: str | None) -> None:
    parent = path[:-1]
    members = table.get(parent)
    if text is None:
        if members is not None:
            members.pop(path[-1], None)
        return
    if members is None:
        members = {}
        table[parent] = members
    members[path[-1]] = text


def _checked_path(path: Path) -> Path:
    if len(path) > MAX_JSON_DEPTH:
        raise ValueError("JSON path exceeds the " + str(MAX_JSON_DEPTH) + "-level safety limit")
    for component in path:
        checked: object = component
        if not isinstance(checked, str):
            raise expected_type_error("str", checked)
        if len(component) > MAX_CAPTURE_CHARS:
            raise ValueError("JSON path component exceeds the 64-million-character safety limit")
    return path


def _unit_path(unit_id: str, unit: Data) -> Path:
    raw: object = unit.extensions.get("json_path") if unit.extensions else None
    if raw is None:
        if len(unit_id) > MAX_CAPTURE_CHARS:
            raise ValueError("JSON path component exceeds the 64-million-character safety limit")
        path = tuple(unit_id.split("."))
        if len(path) > MAX_JSON_DEPTH:
            raise ValueError("JSON path exceeds the " + str(MAX_JSON_DEPTH) + "-level safety limit")
        return path
    if not isinstance(raw, str):
        raise expected_type_error("str or None", raw)
    if raw:
        if len(raw) > MAX_CAPTURE_CHARS:
            raise ValueError("JSON path metadata exceeds the 64-million-character safety limit")
        parsed: object = json.loads(raw)
        if isinstance(parsed, list) and all(isinstance(part, str) for part in parsed):
            return _checked_path(tuple(parsed))
    return _checked_path(tuple(unit_id.split(".")))


def _iter_items(document: BaseStructure | StreamingStructure) -> Iterable[object]:
    if isinstance(document, BaseStructure):
        pairs: Iterable[object] = document.data.items()
        return pairs
    items: Iterable[object] = document.items
    return items


def index_document(
    document: BaseStructure | StreamingStructure, replacements: Replacements, cancellation: Any
) -> None:
    items = iter(_iter_items(document))
    try:
        for item in items:
            unit_id, unit = checked_unit_item(item)
            raise_if_cancelled(cancellation)
            replacements.add(unit_id, unit)
    finally:
        close_unit_items(items)
_index_document = index_document
