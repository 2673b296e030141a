"""Preparation of a document for writing.

Every writer reads a prepared document: a streaming document with the
input's metadata whose units are made ready for export one at a time, as the
writer pulls them, so that documents of any size stream through.
"""

from __future__ import annotations

from collections.abc import Iterable, Iterator
from typing import Protocol, cast

from varno.type_checks import checked_bool as _check_bool
from varno.type_checks import expected_type_error
from varno.core.logger import logger
from varno.data.structure import BaseStructure, Data, StreamingStructure, TargetData, held_targets, holds_tags

__all__ = ["prepare_export_data", "prepare_export_document", "prepare_export_item"]

Structure = BaseStructure | StreamingStructure

_DOCUMENT_TYPES = "union[varno.data.structure.BaseStructure, varno.data.structure.StreamingStructure]"
_PAIR_TYPE = "tuple[str, varno.data.structure.Data]"


class _Closable(Protocol):
    def close(self) -> None: ...


def prepare_export_document(document: object, *, resolve_placeholders: bool) -> StreamingStructure:
    """A prepared document over `document`; reads no unit."""
    _check_bool(resolve_placeholders)
    source: Iterable[object]
    header: Structure
    if type(document) is BaseStructure:
        header = document
        source = document.data.items()
    elif type(document) is StreamingStructure:
        # A stream read natively may learn its header only from its units;
        # it is written with the header of the whole file, which such a
        # stream's items settle on the document.
        items: object = document.items
        settle = getattr(items, "settle_header", None)
        if settle is not None:
            settle(document)
        header = document
        source = document.items
    else:
        raise expected_type_error(_DOCUMENT_TYPES, document)
    return StreamingStructure(
        source_locale=header.source_locale,
        target_locale=header.target_locale,
        items=_prepare_items(source, resolve_placeholders=resolve_placeholders),
        target_locales=header.target_locales,
        format_version=header.format_version,
        export_origin=header.export_origin,
        export_timestamp=header.export_timestamp,
        source_language=header.source_language,
        target_language=header.target_language,
        target_languages=header.target_languages,
        extensions=dict(header.extensions),
    )


def prepare_export_data(
    data: object,
    *,
    resolve_placeholders: bool,
    unit_id: str | None = None,
    stale_units: list[str | None] | None = None,
) -> Data:
    """`data` itself when it has no tag records, else its export-ready copy.

    A text whose parts no longer spell it (a translation set after reading)
    is written as the text: the tokens it holds become their codes and
    placeholders, a token that names none of the unit's codes stays text,
    and the codes it lacks are left out. When the text leaves out a code or
    holds such a token, one warning names the unit (`unit_id`, when the
    caller knows it). A caller that may still throw the result away passes
    `stale_units`, which receives the unit's id instead, and warns with
    `warn_stale_units` once the unit is written. A text the engine refuses
    (a token left open) raises `ValueError` naming the unit.
    """
    _check_bool(resolve_placeholders)
    if type(data) is not Data:
        raise expected_type_error("varno.data.structure.Data", data)
    unit = data
    if not _has_tag_records(unit):
        return unit
    result, stale, lossy = _undo(unit, resolve_placeholders, unit_id)
    if stale:
        # A reader that included tags renders the codes into the text as
        # markup: that text still reads as its parts once spelled like them.
        from varno.rendered_texts import restore_rendered_texts

        restored = restore_rendered_texts(unit)
        if restored is not None:
            result, stale, lossy = _undo(restored, resolve_placeholders, unit_id)
    if lossy:
        if stale_units is None:
            warn_stale_units([unit_id])
        else:
            stale_units.append(unit_id)
    return result


def prepare_export_item(pair: object, *, resolve_placeholders: bool) -> tuple[str, Data]:
    """One (unit id, unit) pair of a document's units made ready for export,
    as a prepared document hands it out: checked, then `prepare_export_data`.
    For writers that make most units ready themselves and hand this the rest."""
    unit_id, unit = _checked_pair(pair)
    return unit_id, prepare_export_data(unit, resolve_placeholders=resolve_placeholders, unit_id=unit_id)


def warn_stale_units(unit_ids: list[str | None]) -> None:
    """One warning for each unit whose edited translation lost or invented a code."""
    for unit_id in unit_ids:
        logger.warning(
            "unit " + _unit_name(unit_id) + ": the edited translation leaves out a code or placeholder it was"
            " read with, or holds a token that names none of them (kept as typed); it is written as it stands"
        )


def _unit_name(unit_id: str | None) -> str:
    return repr(unit_id) if unit_id is not None else "(id not known)"


def _undo(unit: Data, resolve_placeholders: bool, unit_id: str | None) -> tuple[Data, int, bool]:
    """The unit undone, the number of texts taken as they stand, and whether
    one of those leaves out or invents a code."""
    from varno.placeholders import literalize_data_reporting, resolve_data_reporting

    try:
        undone: object = resolve_data_reporting(unit) if resolve_placeholders else literalize_data_reporting(unit)
    except ValueError as error:
        raise ValueError("placeholders of unit " + _unit_name(unit_id) + " cannot be resolved: " + str(error)) from None
    if type(undone) is not tuple or len(undone) != 4:
        raise expected_type_error("varno.data.structure.Data", undone)
    result: object = undone[0]
    if type(result) is not Data:
        raise expected_type_error("varno.data.structure.Data", result)
    stale: object = undone[1]
    dropping: object = undone[2]
    inventing: object = undone[3]
    lossy = (isinstance(dropping, int) and dropping > 0) or (isinstance(inventing, int) and inventing > 0)
    return result, stale if isinstance(stale, int) else 0, lossy


def _prepare_items(source_items: Iterable[object], *, resolve_placeholders: bool) -> Iterator[tuple[str, Data]]:
    _check_bool(resolve_placeholders)
    return _prepared_stream(source_items, resolve_placeholders)


def _prepared_stream(source_items: Iterable[object], resolve_placeholders: bool) -> Iterator[tuple[str, Data]]:
    # The source is touched only at the first pull, and closed on every way
    # out once it has been opened: end, error, close() or throw().
    iterator = iter(source_items)
    try:
        for pair in iterator:
            unit_id, unit = _checked_pair(pair)
            yield unit_id, prepare_export_data(unit, resolve_placeholders=resolve_placeholders, unit_id=unit_id)
    finally:
        close = getattr(iterator, "close", None)
        if close is not None:
            cast(_Closable, iterator).close()


def _checked_pair(pair: object) -> tuple[str, Data]:
    if type(pair) is tuple and len(pair) == 2:
        unit_id, unit = pair
        if isinstance(unit_id, str) and type(unit) is Data:
            return unit_id, unit
    raise expected_type_error(_PAIR_TYPE, pair)


def _has_tag_records(data: Data) -> bool:
    if holds_tags(data):
        return True
    for target in held_targets(data).values():
        if type(target) is not TargetData:
            raise expected_type_error("varno.data.structure.TargetData", target)
        if holds_tags(target):
            return True
    return False
