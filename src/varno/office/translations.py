"""The translations of one Office output: which units carry one for the
output's locale, in document order, and the three limit options.

`_translation_items_for` is a lazy one-pass generator of (unit id, `Data`)
pairs; it reads nothing before its first item and closes the document's
stream however it ends. `_translation_text` is the one rule by which the
reinsertion picks a unit's text: the locale's entry when the unit has one,
else the single target; none means no translation, "" is one.

Errors: `TypeError` for a document or item of the wrong type;
`AsyncExportCancelled` once per unit; `OfficeReinsertionError` for a limit
option below 1, and from `_check_translation` for a translation longer than
max_text_unit_chars or holding a character XML 1.0 does not permit, naming
its unit.
"""

from __future__ import annotations

from collections.abc import Iterator
from typing import Any

from varno.core.unit_names import unit_name
from varno.type_checks import expected_type_error
from varno.data.structure import BaseStructure, Data, StreamingStructure
from varno.io.atomic import raise_if_cancelled
from varno.io.text_faults import text_fault
from varno.office.errors import OfficeReinsertionError
from varno.office.options import OfficeExportOptions

TranslationItem = tuple[str, Data]
_DOCUMENT_TYPES = "union[varno.data.structure.BaseStructure, varno.data.structure.StreamingStructure]"


def translation_text(data: Data, target_locale: str | None) -> str | None:
    if target_locale:
        entry = data.targets.get(target_locale)
        if entry is not None:
            return entry.text
    return data.target
_translation_text = translation_text


def validate_translation_limits(options: OfficeExportOptions) -> None:
    if not isinstance(options, OfficeExportOptions):
        raise expected_type_error("varno.office.options.OfficeExportOptions", options)
    if options.max_text_unit_chars < 1:
        raise OfficeReinsertionError("max_text_unit_chars must be at least 1")
    if options.max_translation_units < 1:
        raise OfficeReinsertionError("max_translation_units must be at least 1")
    if options.max_translation_bytes < 1:
        raise OfficeReinsertionError("max_translation_bytes must be at least 1")
_validate_translation_limits = validate_translation_limits


def check_translation(unit_id: str, text: str, options: OfficeExportOptions) -> None:
    """Refuse a translation no package part could hold, before any is written."""
    if len(text) > options.max_text_unit_chars:
        raise OfficeReinsertionError(f"Office translation of unit {unit_name(unit_id)} exceeds max_text_unit_chars")
    fault = text_fault("Office translation", unit_id, text, True)
    if fault is not None:
        raise OfficeReinsertionError(str(fault))


def close_iterator(items: object) -> None:
    close: Any = getattr(items, "close", None)
    if close is not None:
        close()
_close_iterator = close_iterator


def checked_item(item: object) -> TranslationItem:
    if isinstance(item, tuple) and len(item) == 2 and isinstance(item[0], str) and isinstance(item[1], Data):
        return item[0], item[1]
    raise expected_type_error("tuple[str, varno.data.structure.Data]", item)


def translation_items_for(
    document: BaseStructure | StreamingStructure, target_locale: str | None, cancellation: Any
) -> Iterator[TranslationItem]:
    if not isinstance(document, (BaseStructure, StreamingStructure)):
        raise expected_type_error(_DOCUMENT_TYPES, document)
    if target_locale is not None and not isinstance(target_locale, str):
        raise expected_type_error("str or None", target_locale)
    return _items(document, target_locale, cancellation)
_translation_items_for = translation_items_for


def _items(
    document: BaseStructure | StreamingStructure, target_locale: str | None, cancellation: Any
) -> Iterator[TranslationItem]:
    source: Any = document.data.items() if isinstance(document, BaseStructure) else document.items
    iterator: Iterator[object] = iter(source)
    try:
        for item in iterator:
            unit_id, data = checked_item(item)
            raise_if_cancelled(cancellation)
            if translation_text(data, target_locale) is None:
                continue
            yield unit_id, data
    finally:
        close_iterator(iterator)
