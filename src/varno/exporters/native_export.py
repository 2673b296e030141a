"""Documents written natively as XLIFF, TMX or PO, and files converted
natively from one interchange format into another.

The native module writes by path into a private temporary file that is
committed only once the write succeeds; a declined write leaves nothing.
"""

from __future__ import annotations

from collections.abc import Callable
from pathlib import Path
from typing import Any, Protocol, TypeAlias

from varno.type_checks import (
    checked_str as _str,
    checked_optional_str as _optional_str,
    checked_bool as _bool,
)
from varno.data.structure import BaseStructure, Data, StreamingStructure, held_targets, holds_tags
from varno.data.whole_documents import with_units
from varno.io.atomic import atomic_output_file
from varno.io.text_faults import is_character_error, is_xml_text, unit_text_fault
from varno.parsers.native_module import checked_base, checked_optional_count, checked_streaming, native


class _NativeStreamingExporter(Protocol):
    def takes(self, document: StreamingStructure, output_format: str) -> bool: ...
    def export(self, document: StreamingStructure, target_path: Any, output_format: str) -> int | None: ...


class _NativeConversionFallback(Exception):
    """The native call declined; the guarded write discards its output."""


def _guarded_native_write(
    function_name: str, target_path: Any, leading: tuple[Any, ...], trailing: tuple[Any, ...]
) -> int | None:
    """Let a native function fill a private temporary file, then commit it.

    The native module writes by path. The path it gets names a file no other
    user can open or replace (`atomic_output_file`); a declined or failed call
    never reaches the target. An I/O error of the write names the target,
    not the temporary file the caller never saw.
    """
    function = native(function_name)
    target = Path(target_path)
    try:
        with atomic_output_file(target) as temporary:
            try:
                count = checked_optional_count(function(*leading, str(temporary), *trailing))
            except OSError as error:
                if error.filename == str(temporary):
                    error.filename = str(target)
                raise
            if count is None:
                raise _NativeConversionFallback()
    except _NativeConversionFallback:
        return None
    return count


def committed_native_write(
    function_name: str, target_path: Any, leading: tuple[Any, ...], trailing: tuple[Any, ...]
) -> int:
    """`_guarded_native_write` of a document the native function was asked
    about first: it cannot decline, and a None is a fault of the check."""
    count = _guarded_native_write(function_name, target_path, leading, trailing)
    if count is None:
        raise RuntimeError(f"the native {function_name} declined a document its check took")
    return count


def convert_native_path(
    source_path: Any,
    target_path: Any,
    input_format: str,
    output_format: str,
    *,
    source_language: str | None = None,
    target_language: str | None = None,
    mode: str = "full",
    copy_if_same: bool = False,
) -> int | None:
    """Convert one file into another natively; the units written, or None."""
    _str(input_format)
    _str(output_format)
    _optional_str(source_language)
    _optional_str(target_language)
    _str(mode)
    _bool(copy_if_same)
    return _guarded_native_write(
        "convert_interchange",
        target_path,
        (str(source_path),),
        (input_format, output_format, source_language, target_language, mode, copy_if_same),
    )


# --- what the native writers take -------------------------------------------
#
# Each writer is asked first whether it takes a document, by a check over the
# document's own fields; the package's writer writes what it does not take.


def header_is_xml_text(document: BaseStructure | StreamingStructure) -> bool:
    """Whether XML 1.0 permits every character of the document's header: its
    locales, version, origin, timestamp and extensions. A field of the wrong
    kind passes: the native writer names it."""
    texts: list[object] = [
        document.source_locale, document.format_version, document.export_origin, document.export_timestamp,
        document.target_locale, *document.target_locales,
    ]
    for key, value in document.extensions.items():
        texts.append(key)
        texts.append(value)
    for text in texts:
        if isinstance(text, str) and not is_xml_text(text):
            return False
    return True


def po_data_export_takes(document: BaseStructure) -> bool:
    """Whether the PO data writer takes a document: read from PO, and naming
    its target locale unless it lists none (a catalog of several locales
    goes to the package's writer, one run per locale)."""
    checked_base(document)
    return _input_format(document) == "po" and _one_target_locale_or_none(document)


def po_export_takes(document: BaseStructure) -> bool:
    """Whether a document is written as one PO catalog: it names its target
    locale or lists none (as the PO data writer, whatever the document was
    read from)."""
    checked_base(document)
    return _one_target_locale_or_none(document)


def base_export_takes(document: BaseStructure, output_format: str) -> bool:
    """Whether the native XLIFF/TMX writer takes an in-memory document: one
    read from PO that the PO data writer takes, or one whose header names a
    source locale and is XML text, and, for TMX, whose translations each
    have a language to go to."""
    checked_base(document)
    _str(output_format)
    if output_format == "tmx" and _has_target_of_no_locale(document, True):
        # The exporter refuses a translation it cannot name a language for;
        # the native writers would leave it out.
        return False
    if po_data_export_takes(document):
        return True
    if output_format == "xliff" and _has_target_of_no_locale(document, False):
        # Written once per locale, the runs have no place for a unit's own
        # translation; the package's writer says where it goes.
        return False
    return bool(document.source_locale) and header_is_xml_text(document)


def _one_target_locale_or_none(document: BaseStructure) -> bool:
    return document.target_locale is not None or not document.target_locales


def _has_target_of_no_locale(document: BaseStructure, tmx: bool) -> bool:
    """Whether a unit's own target has no locale: the document names no
    target locale, nor a single declared one. XLIFF writes such a document
    once per locale it knows (declared, or a unit's translations'), and
    with none known, the own targets as they are."""
    data: object = document.data
    if not isinstance(data, dict):
        return False  # the native writer names the fault
    if _has_unnamed_entry(data):
        return True
    if document.target_locale is not None or len(set(document.target_locales)) == 1:
        return False
    own = False
    known = tmx or bool(document.target_locales)
    for unit in data.values():
        if not isinstance(unit, Data):
            return False  # the native writer names the fault
        own = own or unit.target is not None
        known = known or bool(held_targets(unit))
        if own and known:
            return True
    return False


def _has_unnamed_entry(data: dict[Any, Any]) -> bool:
    """Whether a unit files a translation under an empty language, which
    names none: the package's writer gives it the units' own locale."""
    for unit in data.values():
        if isinstance(unit, Data) and "" in held_targets(unit):
            return True
    return False


def _input_format(document: BaseStructure | StreamingStructure) -> str | None:
    return _optional_str(document.extensions.get("input_format"))


# --- the writers ----------------------------------------------------------------

# `export_projection.UnitNote`, named here so that a read does not load the
# export projection: (unit id, lost or invented a code, unpaired a code).
UnitNote: TypeAlias = tuple[str | None, bool, bool, bool]


def _has_tag_records(data: Data) -> bool:
    if holds_tags(data):
        return True
    for target in held_targets(data).values():
        if holds_tags(target):
            return True
    return False


def _resolved_interchange_document(document: BaseStructure, stale_units: list[UnitNote]) -> BaseStructure:
    """The document with the placeholders of its units resolved to their text
    (`_resolved_for`), for the XLIFF and TMX writers, which write a code left
    without its partner as an isolated code."""
    return _resolved_for(document, stale_units, True)


def _resolved_for(document: BaseStructure, stale_units: list[UnitNote], keep_unpaired: bool) -> BaseStructure:
    """The document with the placeholders of its units resolved to their text.

    Readers project placeholders into tokens and tag records; the package's
    writers resolve them before writing, and the native writers must receive
    the same resolved units, or the tokens reach the output. Units without
    tag records are shared; the document itself is returned when none has any.
    Units written from their text instead of stale parts are noted in
    `stale_units`, for a warning once the native writer has taken them.
    """
    data: dict[str, Data] = document.data
    if not isinstance(data, dict):
        return document  # the native writer reports a data field of the wrong kind
    if not any(_has_tag_records(unit) for unit in data.values()):
        return document
    # The export projection's own step, so that edited translations and
    # texts read with their tags come out as on every other road.
    from varno.export_projection import prepare_export_data as prepare

    resolved: dict[str, Data] = {}
    for unit_id, unit in data.items():
        resolved[unit_id] = (
            prepare(
                unit,
                resolve_placeholders=True,
                unit_id=unit_id,
                stale_units=stale_units,
                keep_unpaired=keep_unpaired,
            )
            if _has_tag_records(unit)
            else unit
        )
    return with_units(document, resolved)


def write_base_interchange(
    document: BaseStructure, target_path: Any, output_format: str, *, stale_units: list[UnitNote] | None = None
) -> int | None:
    """Write an in-memory document that `base_export_takes` took as XLIFF or
    TMX natively. None only when the native writer meets a unit it cannot
    write as the package's writer does (a text or name XML does not permit,
    TMX segments that do not nest): the package's writer then writes the
    document, or names the fault.

    Given `stale_units`, the notes of the units written from their text go
    there, for the caller's warnings; else they are warned about here.
    """
    checked_base(document)
    _str(output_format)
    if po_data_export_takes(document):
        return write_po_data(document, target_path, output_format)
    if _input_format(document) == "po":
        return _naming_text_faults(document, output_format, lambda: written_noting(
            _resolved_interchange_document, document, lambda resolved: _guarded_native_write(
                "export_base_interchange", target_path, (resolved,), (output_format,)
            ), True
        ))
    # The native writer makes the units ready itself, as the export
    # projection does, and names the units it wrote from their text.
    notes: list[UnitNote] = [] if stale_units is None else stale_units
    count = _naming_text_faults(document, output_format, lambda: _guarded_native_write(
        "export_base_interchange", target_path, (document,), (output_format, notes)
    ))
    if count is not None and notes and stale_units is None:
        from varno.export_projection import warn_stale_units

        warn_stale_units(notes, True)
    return count


def write_po_data(document: BaseStructure, target_path: Any, output_format: str) -> int:
    """Write a document that `po_data_export_takes` took as XLIFF or TMX with
    its PO data."""
    checked_base(document)
    _str(output_format)
    count = _naming_text_faults(document, output_format, lambda: written_noting(
        _resolved_interchange_document,
        document,
        lambda resolved: committed_native_write("export_base_po_interchange", target_path, (resolved,), (output_format,)),
        True,
    ))
    assert count is not None
    return count


def try_native_base_export(
    document: BaseStructure,
    target_path: Any,
    output_format: str,
    *,
    group_by_resource: bool = False,
    stale_units: list[UnitNote] | None = None,
) -> int | None:
    """Write an in-memory document as XLIFF or TMX natively, or decline:
    `base_export_takes`, then `write_base_interchange`.

    `group_by_resource` gives the form the exporter always writes: one
    `file` per run of units of one resource.
    """
    checked_base(document)
    _str(output_format)
    _bool(group_by_resource)
    if not base_export_takes(document, output_format):
        return None
    return write_base_interchange(document, target_path, output_format, stale_units=stale_units)


def try_native_base_po_interchange_export(document: BaseStructure, target_path: Any, output_format: str) -> int | None:
    """Write a document read from PO as XLIFF or TMX with its PO data, or
    decline: `po_data_export_takes`, then `write_po_data`."""
    checked_base(document)
    _str(output_format)
    if not po_data_export_takes(document):
        return None
    return write_po_data(document, target_path, output_format)


def _naming_text_faults(document: BaseStructure, output_format: str, write: Callable[[], int | None]) -> int | None:
    """`write`, with the native writer's refusal of a character (which names
    neither the unit nor, for a lone surrogate, the character) replaced by
    one that names both."""
    try:
        return write()
    except (ValueError, UnicodeEncodeError) as error:
        if not is_character_error(error):
            raise
        subject = output_format.upper() + " text"
        for unit_id, unit in document.data.items():
            fault = unit_text_fault(subject, unit_id, unit, True)
            if fault is not None:
                raise fault from error
        raise


def written_noting(
    resolve: Callable[[BaseStructure, list[UnitNote]], BaseStructure],
    document: BaseStructure,
    write: Callable[[BaseStructure], int | None],
    keep_unpaired: bool,
) -> int | None:
    """`write` over the resolved document; the units written from their text
    are named in warnings only when the write was not declined."""
    stale_units: list[UnitNote] = []
    count = write(resolve(document, stale_units))
    if count is not None and stale_units:
        from varno.export_projection import warn_stale_units

        warn_stale_units(stale_units, keep_unpaired)
    return count


# --- streaming documents --------------------------------------------------------

# The item sources that can write their document natively say so by one of
# these attributes set to True: the native interchange items and the Office
# items. Asked by name, so that writing needs neither reader loaded.
_NATIVE_SOURCE_MARKERS = ("_varno_native_interchange", "_varno_native_office")


def _exports_natively(items: object) -> bool:
    for name in _NATIVE_SOURCE_MARKERS:
        marker: object = getattr(items, name, None)
        if marker is True:
            return True
    return False


def stream_export_takes(document: StreamingStructure, output_format: str, *, group_by_resource: bool = False) -> bool:
    """Whether a streaming document's item source writes it natively now:
    not grouped by resource, and an item source that can, which says so
    for this document and format (untouched, its header as read)."""
    checked_streaming(document)
    _str(output_format)
    _bool(group_by_resource)
    items: object = document.items
    if group_by_resource or not _exports_natively(items):
        return False
    takes: object = getattr(items, "takes", None)
    if takes is None:
        # An item source of a caller's own that does not say what it takes
        # answers by its export, which returns None to decline.
        return True
    asking: Any = takes
    return _bool(asking(document, output_format))


def write_stream(document: StreamingStructure, target_path: Any, output_format: str) -> int | None:
    """Let the item source that `stream_export_takes` asked write its
    document. None only when a native conversion meets a unit it leaves to
    the package's readers (or an item source of a caller's own declines):
    the package's writer then writes the document from its items."""
    checked_streaming(document)
    _str(output_format)
    exporter: Any = document.items
    return checked_optional_count(exporter.export(document, target_path, output_format))


def try_native_interchange_export(
    document: StreamingStructure, target_path: Any, output_format: str, *, group_by_resource: bool = False
) -> int | None:
    """Let a streaming document's item source export it natively, or decline:
    `stream_export_takes`, then `write_stream`."""
    if not stream_export_takes(document, output_format, group_by_resource=group_by_resource):
        return None
    return write_stream(document, target_path, output_format)
