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
from varno.core.unit_names import unit_name
from varno.data.structure import BaseStructure, Data, StreamingStructure, TargetData, held_targets, holds_tags

__all__ = ["prepare_checked_document", "prepare_export_data", "prepare_export_document", "prepare_export_item"]

Structure = BaseStructure | StreamingStructure
# What preparing a unit found to warn about, once the unit is written: its
# id (None when unknown), whether an edited translation left out or invented
# a code, whether it left one code of a pair without its partner, and
# whether it kept one end of an annotation, which was closed around the text.
UnitNote = tuple[str | None, bool, bool, bool]

_DOCUMENT_TYPES = "union[varno.data.structure.BaseStructure, varno.data.structure.StreamingStructure]"
_PAIR_TYPE = "tuple[str, varno.data.structure.Data]"


class _Closable(Protocol):
    def close(self) -> None: ...


def prepare_export_document(
    document: object, *, resolve_placeholders: bool, keep_unpaired: bool = False
) -> StreamingStructure:
    """A prepared document over `document`; reads no unit. `keep_unpaired`
    as for `prepare_export_data`."""
    _check_bool(resolve_placeholders)
    _check_bool(keep_unpaired)
    return prepare_checked_document(document, resolve_placeholders=resolve_placeholders, keep_unpaired=keep_unpaired)


def prepare_checked_document(
    document: object, *, resolve_placeholders: bool, keep_unpaired: bool = False
) -> StreamingStructure:
    """`prepare_export_document` of flags the caller checked (a write door
    checks them before the writer starts); the document is still told apart
    here, and anything else refused."""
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
        items=_prepared_stream(source, resolve_placeholders, keep_unpaired),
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
    stale_units: list[UnitNote] | None = None,
    keep_unpaired: bool = False,
) -> Data:
    """`data` itself when it has no tag records, else its export-ready copy.

    A text whose parts no longer spell it (a translation set after reading)
    is written as the text: the tokens it holds become their codes and
    placeholders, a token that names none of the unit's codes stays text,
    and the codes it lacks are left out. A code of a pair whose partner the
    translation left out, or put before it, is left out too; a writer that
    writes it as an isolated code passes `keep_unpaired` and keeps it. When
    the text leaves out or unpairs a code or holds such a token, a warning
    names the unit (`unit_id`, when the caller knows it) and says what was
    done. A caller that may still throw the result away passes `stale_units`,
    which receives the unit's note instead, and warns with `warn_stale_units`
    once the unit is written. A text the engine refuses (a token left open)
    raises `ValueError` naming the unit.
    """
    _check_bool(resolve_placeholders)
    _check_bool(keep_unpaired)
    if type(data) is not Data:
        raise expected_type_error("varno.data.structure.Data", data)
    return _prepared_data(data, resolve_placeholders, unit_id, stale_units, keep_unpaired)


def _prepared_data(
    unit: Data, resolve_placeholders: bool, unit_id: str | None, stale_units: list[UnitNote] | None, keep_unpaired: bool
) -> Data:
    """`prepare_export_data` of a checked unit and flags."""
    if not has_tag_records(unit):
        return unit
    result, stale, lossy, unpaired, closed = _undo(unit, resolve_placeholders, unit_id, keep_unpaired)
    if stale:
        # A reader that included tags renders the codes into the text as
        # markup: that text still reads as its parts once spelled like them.
        from varno.rendered_texts import restore_rendered_texts

        restored = restore_rendered_texts(unit)
        if restored is not None:
            result, stale, lossy, unpaired, closed = _undo(restored, resolve_placeholders, unit_id, keep_unpaired)
    if lossy or unpaired or closed:
        note: UnitNote = (unit_id, lossy, unpaired, closed)
        if stale_units is None:
            warn_stale_units([note], keep_unpaired)
        else:
            stale_units.append(note)
    return result


def prepare_export_item(pair: object, *, resolve_placeholders: bool) -> tuple[str, Data]:
    """One (unit id, unit) pair of a document's units made ready for export,
    as a prepared document hands it out: checked, then `prepare_export_data`.
    For writers that make most units ready themselves and hand this the rest."""
    unit_id, unit = _checked_pair(pair)
    return unit_id, prepare_export_data(unit, resolve_placeholders=resolve_placeholders, unit_id=unit_id)


def warn_stale_units(notes: list[UnitNote], keep_unpaired: bool) -> None:
    """The warnings for the units whose edited translation lost, invented or
    unpaired a code; `keep_unpaired` says what became of an unpaired code."""
    for unit_id, lossy, unpaired, closed in notes:
        name = _unit_name(unit_id)
        if closed:
            logger.warning(
                "unit " + name + ": the edited translation keeps one end of an annotation (a segment marker or"
                " marked span) only; its other end is put back, around the text up to the end of its enclosing"
                " code (a code around annotations is closed the same way)"
            )
        if lossy:
            logger.warning(
                "unit " + name + ": the edited translation leaves out a code or placeholder it was read with"
                " (or drops or reorders one that takes its argument by place, which hands the arguments to"
                " other placeholders), or holds a token that names none of them (kept as typed); it is written"
                " as it stands"
            )
        if unpaired:
            done = "written as an isolated code" if keep_unpaired else "left out too"
            logger.warning(
                "unit " + name + ": the edited translation leaves out one code of a pair, or puts its end before"
                " its start; the code left without its partner is " + done
            )


def _unit_name(unit_id: str | None) -> str:
    return unit_name(unit_id)


def _undo(
    unit: Data, resolve_placeholders: bool, unit_id: str | None, keep_unpaired: bool
) -> tuple[Data, int, bool, bool, bool]:
    """The unit undone, the number of texts taken as they stand, whether one
    of those leaves out or invents a code, whether one unpairs a code, and
    whether one had half an annotation closed."""
    from varno.placeholders import literalize_data_reporting, resolve_data_reporting

    try:
        undone: object = (
            resolve_data_reporting(unit, keep_unpaired)
            if resolve_placeholders
            else literalize_data_reporting(unit, keep_unpaired)
        )
    except ValueError as error:
        raise ValueError("placeholders of unit " + _unit_name(unit_id) + " cannot be resolved: " + str(error)) from None
    if type(undone) is not tuple or len(undone) != 6:
        raise expected_type_error("varno.data.structure.Data", undone)
    result: object = undone[0]
    if type(result) is not Data:
        raise expected_type_error("varno.data.structure.Data", result)
    stale: object = undone[1]
    dropping: object = undone[2]
    inventing: object = undone[3]
    unpairing: object = undone[4]
    closing: object = undone[5]
    lossy = (isinstance(dropping, int) and dropping > 0) or (isinstance(inventing, int) and inventing > 0)
    unpaired = isinstance(unpairing, int) and unpairing > 0
    closed = isinstance(closing, int) and closing > 0
    return result, stale if isinstance(stale, int) else 0, lossy, unpaired, closed


def _prepared_stream(
    source_items: Iterable[object], resolve_placeholders: bool, keep_unpaired: bool
) -> Iterator[tuple[str, Data]]:
    # The source is touched only at the first pull, and closed on every way
    # out once it has been opened: end, error, close() or throw().
    iterator = iter(source_items)
    try:
        for pair in iterator:
            unit_id, unit = _checked_pair(pair)
            # The flags were checked when the document was prepared; the
            # pair just now.
            yield unit_id, _prepared_data(unit, resolve_placeholders, unit_id, None, keep_unpaired)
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


def has_tag_records(data: Data) -> bool:
    if holds_tags(data):
        return True
    for target in held_targets(data).values():
        if type(target) is not TargetData:
            raise expected_type_error("varno.data.structure.TargetData", target)
        if holds_tags(target):
            return True
    return False
