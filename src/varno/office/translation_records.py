"""The translations of one Office output as the writers take them: unit id,
source, translated text and the code stretches the text's tags lay on it.

`document_translations` prepares an in-memory document once for the
whole output: the native module resolves (or literalizes) the placeholders
of many units in one call and hands back only what the writers read, so no
prepared copy of a unit is built. A unit it leaves (a refusal of the
engine, a translation whose parts no longer spell it, anything unexpected)
is prepared alone by `prepare_export_data` where it stands, which raises
and warns as the per-unit road does. `pair_translations` makes the same
records of already prepared (unit id, `Data`) pairs.

Both read nothing before their first record, check cancellation once per
unit after preparing it, as the per-unit road does, and skip units without
a translation for the locale ("" is one).

Errors: `TypeError` for a document or pair of the wrong type; the export
projection's `ValueError` naming the unit; `AsyncExportCancelled`.
"""

from __future__ import annotations

from collections.abc import Iterable, Iterator
from itertools import islice
from typing import Any, Final

from varno.type_checks import expected_type_error
from varno.data.structure import BaseStructure, Data
from varno.export_projection import prepare_export_data
from varno.io.atomic import raise_if_cancelled
from varno.office.inline_codes import CodeSpan, target_codes
from varno.office.protocol import target_tags_from_data
from varno.core.native_binding import native_module

_BATCH_UNITS: Final = 4096
_PAIR_TYPE: Final = "tuple[str, varno.data.structure.Data]"

CodeSpans = tuple[CodeSpan, ...]


class OfficeTranslation:
    """One translation of an Office output. `data` is the unit it was made
    from: the prepared unit, or the document's own where the native module
    prepared it, whose extensions are the same."""

    __slots__ = ("unit_id", "data", "source", "text", "_codes", "_prepared")

    unit_id: str
    data: Data
    source: str
    text: str
    _codes: CodeSpans | None
    _prepared: bool

    def __init__(self, unit_id: str, data: Data, source: str, text: str, codes: CodeSpans | None, prepared: bool) -> None:
        self.unit_id = unit_id
        self.data = data
        self.source = source
        self.text = text
        self._codes = codes
        self._prepared = prepared

    def code_spans(self, target_locale: str | None) -> CodeSpans | None:
        """The stretches the translation's tags lay on its text; None for plain text."""
        if not self._prepared:
            return self._codes
        data = self.data
        source_map = data.tags.source_tag_map if data.tags is not None else None
        codes = target_codes(self.text, target_tags_from_data(data, target_locale), source_map)
        if codes is None:
            return None
        return tuple((int(code["id"]), int(code["start"]), int(code["end"])) for code in codes)


def prepared_translation(unit_id: str, data: Data, text: str | None) -> OfficeTranslation | None:
    """The record of a prepared unit whose text for the locale is `text`."""
    if text is None:
        return None
    return OfficeTranslation(unit_id, data, data.source, text, None, True)


def _locale_text(data: Data, target_locale: str | None) -> str | None:
    if target_locale:
        entry = data.targets.get(target_locale)
        if entry is not None:
            return entry.text
    return data.target


def _records(units: list[Data], target_locale: str | None, resolve_placeholders: bool) -> list[object]:
    native: Any = native_module()
    records: object = native.office_translation_records(units, target_locale, resolve_placeholders)
    if not isinstance(records, list) or len(records) != len(units):
        raise expected_type_error("list", records)
    return records


def _checked_pair(pair: object) -> tuple[str, Data]:
    if type(pair) is tuple and len(pair) == 2:
        unit_id, unit = pair
        if isinstance(unit_id, str) and type(unit) is Data:
            return unit_id, unit
    raise expected_type_error(_PAIR_TYPE, pair)


def _one(
    pair: object, record: object, target_locale: str | None, resolve_placeholders: bool, cancellation: Any
) -> OfficeTranslation | None:
    unit_id, data = _checked_pair(pair)
    if record is None:
        # The unit the native module left: prepared alone, as every unit was.
        prepared = prepare_export_data(data, resolve_placeholders=resolve_placeholders, unit_id=unit_id)
        raise_if_cancelled(cancellation)
        return prepared_translation(unit_id, prepared, _locale_text(prepared, target_locale))
    raise_if_cancelled(cancellation)
    if not (type(record) is tuple and len(record) == 3):
        raise expected_type_error("tuple", record)
    source, text, codes = record
    if text is None:
        return None
    if not isinstance(source, str) or not isinstance(text, str):
        raise expected_type_error("str", text)
    if codes is not None and not isinstance(codes, tuple):
        raise expected_type_error("tuple or None", codes)
    return OfficeTranslation(unit_id, data, source, text, codes, False)


def document_translations(
    document: BaseStructure, target_locale: str | None, resolve_placeholders: bool, cancellation: Any
) -> Iterator[OfficeTranslation]:
    """The translations of an in-memory document, prepared in batches."""
    if type(document) is not BaseStructure:
        raise expected_type_error("varno.data.structure.BaseStructure", document)
    return _document_translations(document, target_locale, resolve_placeholders, cancellation)


def _document_translations(
    document: BaseStructure, target_locale: str | None, resolve_placeholders: bool, cancellation: Any
) -> Iterator[OfficeTranslation]:
    pairs: Iterator[tuple[Any, Any]] = iter(document.data.items())
    while True:
        batch: list[tuple[Any, Any]] = list(islice(pairs, _BATCH_UNITS))
        if not batch:
            return
        records = _records([unit for _, unit in batch], target_locale, resolve_placeholders)
        for pair, record in zip(batch, records):
            translation = _one(pair, record, target_locale, resolve_placeholders, cancellation)
            if translation is not None:
                yield translation


def pair_translations(items: Iterable[tuple[str, Data]], target_locale: str | None) -> Iterator[OfficeTranslation]:
    """The records of prepared (unit id, `Data`) pairs that carry a
    translation, in order; closes `items` however it ends."""
    iterator = iter(items)
    try:
        for unit_id, data in iterator:
            translation = prepared_translation(unit_id, data, _locale_text(data, target_locale))
            if translation is not None:
                yield translation
    finally:
        close = getattr(iterator, "close", None)
        if close is not None:
            close()
