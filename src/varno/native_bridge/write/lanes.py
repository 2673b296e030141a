"""The native writers' lanes: documents written natively as XLIFF, TMX or
PO, files converted natively from one interchange format into another, and
the road the XLIFF and TMX writers take through them.

Each lane is one object that says whether it `takes` a document and
`write`s what it took. The native module writes by path into a private
temporary file that is committed only once the write succeeds; a declined
write leaves nothing.

An XLIFF or TMX export asks the native writer first whether it takes the
document: an in-memory one (`base_export_takes`; a document read from PO is
written with its PO data kept), a streaming one (`stream_export_takes`: an
untouched native stream converts straight from its source file). What it
does not take (a header it cannot write byte for byte as the package's
exporter does, placeholders kept literal, a unit that is no `Data`) the
package's exporter writes: it names the fault, or writes a text plainly and
warns. Only a unit the native writer meets and cannot write sends a taken
document back. Every door to the two formats reaches this step
(`write_natively`), so they all write the same file;
`package_road_exports` counts, by reason, the exports the package's writer
took.
"""

from __future__ import annotations

from collections.abc import Callable
from os import PathLike
from pathlib import Path
from typing import Any, Final, Protocol, TypeAlias

from varno.type_checks import (
    expected_type_error,
    checked_str as _str,
    checked_optional_str as _optional_str,
    checked_bool as _bool,
)
from varno.data.structure import (
    BaseStructure, Data, StreamingStructure, compact_tags_spell, current_tags, held_targets, holds_tags,
)
from varno.data.whole_documents import with_units
from varno.io.atomic import atomic_output_file
from varno.io.text_faults import is_character_error, is_xml_text, unit_text_fault
from varno.core.native_binding import native_attribute
from varno.native_bridge.checks import checked_base, checked_streaming
from varno.types.content import legacy_parts_match_text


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
    function = native_attribute(function_name)
    target = Path(target_path)
    try:
        with atomic_output_file(target) as temporary:
            try:
                count = _checked_count(function(*leading, str(temporary), *trailing))
            except OSError as error:
                if error.filename == str(temporary):
                    error.filename = str(target)
                raise
            if count is None:
                raise _NativeConversionFallback()
    except _NativeConversionFallback:
        return None
    return count


def _checked_count(value: object) -> int | None:
    """What a native writer hands back: the units written, or None to decline."""
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, int):
        raise expected_type_error("int or None", value)
    return value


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
    return PO_DATA_LANE.takes(document)


def _po_data_takes(document: BaseStructure) -> bool:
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
    return BASE_LANE.takes(document, output_format)


def _base_takes(document: BaseStructure, output_format: str) -> bool:
    if output_format == "tmx" and _has_target_of_no_locale(document, True):
        # The exporter refuses a translation it cannot name a language for;
        # the native writers would leave it out.
        return False
    if _po_data_takes(document):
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
    return BASE_LANE.write(document, target_path, output_format, stale_units=stale_units)


def _write_base(
    document: BaseStructure, target_path: Any, output_format: str, stale_units: list[UnitNote] | None
) -> int | None:
    if _po_data_takes(document):
        return _write_po_data(document, target_path, output_format)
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
    return PO_DATA_LANE.write(document, target_path, output_format)


def _write_po_data(document: BaseStructure, target_path: Any, output_format: str) -> int:
    # The native writer makes each unit ready as it writes it, as the export
    # projection does, and names the units it wrote from their text: no
    # resolved copy of the catalog is made first.
    notes: list[UnitNote] = []
    count = _naming_text_faults(document, output_format, lambda: committed_native_write(
        "export_base_po_interchange", target_path, (document,), (output_format, notes)
    ))
    if notes:
        from varno.export_projection import warn_stale_units

        warn_stale_units(notes, True)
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
    if not BASE_LANE.takes(document, output_format):
        return None
    return BASE_LANE.write(document, target_path, output_format, stale_units=stale_units)


def try_native_base_po_interchange_export(document: BaseStructure, target_path: Any, output_format: str) -> int | None:
    """Write a document read from PO as XLIFF or TMX with its PO data, or
    decline: `po_data_export_takes`, then `write_po_data`."""
    checked_base(document)
    _str(output_format)
    if not PO_DATA_LANE.takes(document):
        return None
    return PO_DATA_LANE.write(document, target_path, output_format)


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
    return STREAM_LANE.takes(document, output_format, group_by_resource=group_by_resource)


def _stream_takes(document: StreamingStructure, output_format: str, group_by_resource: bool) -> bool:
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
    return STREAM_LANE.write(document, target_path, output_format)


def _write_stream(document: StreamingStructure, target_path: Any, output_format: str) -> int | None:
    exporter: Any = document.items
    return _checked_count(exporter.export(document, target_path, output_format))


def try_native_interchange_export(
    document: StreamingStructure, target_path: Any, output_format: str, *, group_by_resource: bool = False
) -> int | None:
    """Let a streaming document's item source export it natively, or decline:
    `stream_export_takes`, then `write_stream`."""
    if not STREAM_LANE.takes(document, output_format, group_by_resource=group_by_resource):
        return None
    return STREAM_LANE.write(document, target_path, output_format)


# --- the lanes ------------------------------------------------------------------
#
# One object per native writer: whether it takes a document, and the write of
# what it took. A lane takes documents its caller checked (the functions
# above check theirs, the writers' road below knows its document's type).


class BaseDocumentLane:
    """In-memory documents written natively as XLIFF or TMX."""

    def takes(self, document: BaseStructure, output_format: str) -> bool:
        return _base_takes(document, output_format)

    def write(
        self, document: BaseStructure, target_path: Any, output_format: str, *, stale_units: list[UnitNote] | None = None
    ) -> int | None:
        return _write_base(document, target_path, output_format, stale_units)


class PoDataLane:
    """Documents read from PO written natively as XLIFF or TMX with their PO data."""

    def takes(self, document: BaseStructure) -> bool:
        return _po_data_takes(document)

    def write(self, document: BaseStructure, target_path: Any, output_format: str) -> int:
        return _write_po_data(document, target_path, output_format)


class StreamLane:
    """Streaming documents whose item source writes them natively."""

    def takes(self, document: StreamingStructure, output_format: str, *, group_by_resource: bool = False) -> bool:
        return _stream_takes(document, output_format, group_by_resource)

    def write(self, document: StreamingStructure, target_path: Any, output_format: str) -> int | None:
        return _write_stream(document, target_path, output_format)


BASE_LANE: Final = BaseDocumentLane()
PO_DATA_LANE: Final = PoDataLane()
STREAM_LANE: Final = StreamLane()


# --- the XLIFF and TMX writers' road -------------------------------------------

# The format writer's warning for a unit whose inline codes it writes as
# plain text: called with the unit's id, the unit made ready and the document.
PlainCodesWarning: TypeAlias = Callable[[str, Data, BaseStructure], None]

# The exports the package's writer took after the native writer, by reason.
_PACKAGE_ROAD: dict[str, int] = {}

LITERAL_PLACEHOLDERS = "placeholders kept literal"
STREAM_NOT_TAKEN = "stream not taken"
STREAM_UNIT_LEFT = "stream unit left to the readers"
DOCUMENT_NOT_TAKEN = "document not taken"
NOT_DATA = "unit that is no Data"
EDITED_PO_DATA = "edited unit of PO data"
EDITED_WITHOUT_LOCALE = "edited unit, XLIFF of no target locale"
UNIT_NOT_WRITTEN = "unit the native writer cannot write"


def package_road_exports() -> dict[str, int]:
    """How many XLIFF and TMX exports of this process the package's writer
    took, by reason; the reasons with none are left out."""
    return dict(_PACKAGE_ROAD)


def _to_package(reason: str) -> None:
    _PACKAGE_ROAD[reason] = _PACKAGE_ROAD.get(reason, 0) + 1


def write_natively(
    document: BaseStructure | StreamingStructure,
    filepath: str | PathLike[str],
    output_format: str,
    group_by_resource: bool,
    resolve_placeholders: bool,
    warn_plain_codes: PlainCodesWarning,
) -> BaseStructure | StreamingStructure | None:
    """Write ``document`` to ``filepath`` as ``output_format`` ("xliff" or
    "tmx") natively: None once written, else the document the package's
    writer is to write (itself, or the whole of a streamed catalog). Never
    natively when the placeholders are to be written literally.
    `warn_plain_codes` gives the units edited since reading the warnings the
    package's writer gives them."""
    if not resolve_placeholders:
        _to_package(LITERAL_PLACEHOLDERS)
        return document
    if type(document) is StreamingStructure:
        if STREAM_LANE.takes(document, output_format, group_by_resource=group_by_resource):
            if STREAM_LANE.write(document, filepath, output_format) is not None:
                return None
            _to_package(STREAM_UNIT_LEFT)
            return document
        if not _is_po_data(document):
            _to_package(STREAM_NOT_TAKEN)
            return document
        # PO data is written as XLIFF or TMX from the whole catalog: its
        # entries and plural forms are gathered across it. A stream that is
        # no longer its PO file's own (a `.varno` copy, a changed one) is
        # gathered first, so it is written as its whole document is.
        gathered = gather(document)
        written = _write_whole(gathered, filepath, output_format, warn_plain_codes)
        return gathered if written is None else None
    if type(document) is BaseStructure:
        written = _write_whole(document, filepath, output_format, warn_plain_codes)
        return None if written is not None else document
    _to_package(DOCUMENT_NOT_TAKEN)
    return document


def _write_whole(
    document: BaseStructure,
    filepath: str | PathLike[str],
    output_format: str,
    warn_plain_codes: PlainCodesWarning,
) -> int | None:
    edited = _edited_units(document)
    if isinstance(edited, str):
        _to_package(edited)
        return None
    if not BASE_LANE.takes(document, output_format):
        _to_package(DOCUMENT_NOT_TAKEN)
        return None
    if not edited or _po_data_takes(document):
        # PO data is written with its PO round-trip data whether or not a
        # unit was edited (an edit must not change the form of the file);
        # its writer warns about the edited units itself.
        return _counted(BASE_LANE.write(document, filepath, output_format))
    if output_format == "xliff" and document.target_locale is None:
        # Without a target locale the package's writer writes a run per
        # locale, and warns in its own order.
        _to_package(EDITED_WITHOUT_LOCALE)
        return None
    # The native writer makes each edited unit ready itself; its warnings
    # are given here, unit by unit, as the package's writer gives them.
    notes: list[tuple[str | None, bool, bool, bool]] = []
    count = _counted(BASE_LANE.write(document, filepath, output_format, stale_units=notes))
    if count is not None:
        from varno.export_projection import prepare_export_data

        noted = {note[0] for note in notes}
        for unit_id, unit in document.data.items():
            if unit_id in edited or unit_id in noted:
                ready = prepare_export_data(unit, resolve_placeholders=True, unit_id=unit_id, keep_unpaired=True)
                warn_plain_codes(unit_id, ready, document)
    return count


def _counted(count: int | None) -> int | None:
    if count is None:
        _to_package(UNIT_NOT_WRITTEN)
    return count


def _is_po_data(document: StreamingStructure) -> bool:
    return document.extensions.get("input_format") == "po"


def gather(document: StreamingStructure) -> BaseStructure:
    """The whole document of a stream: its units read and kept in order."""
    data: dict[str, Data] = {}
    items = iter(document.items)
    try:
        for item in items:
            unit_id, unit = item
            data[unit_id] = unit
    finally:
        close = getattr(items, "close", None)
        if close is not None:
            close()
    return with_units(document, data)


def _edited_units(document: BaseStructure) -> set[str] | str:
    """The ids of the units whose inline codes no longer spell their texts
    (edited since reading); the reason, instead, when the document is for
    the package's writer: a unit is not a `Data` (the exporter names the
    fault)."""
    data: object = document.data
    if not isinstance(data, dict):
        return NOT_DATA
    edited: set[str] = set()
    for unit_id, unit in data.items():
        if not isinstance(unit, Data):
            return NOT_DATA
        if _stale_codes(unit):
            edited.add(unit_id)
    return edited


def _stale_codes(unit: Data) -> bool:
    # Tags still held compact are checked where they stand.
    spelled = compact_tags_spell(unit)
    tags = current_tags(unit) if spelled is None else None
    if spelled is False:
        return True
    if tags is not None:
        if tags.source_parts and not legacy_parts_match_text(unit.source, list(tags.source_parts), dict(tags.source_tag_map)):
            return True
        target = unit.target
        if target is not None and tags.target_parts and not legacy_parts_match_text(
            target, list(tags.target_parts), dict(tags.target_tag_map)
        ):
            return True
    for entry in held_targets(unit).values():
        entry_spelled = compact_tags_spell(entry)
        if entry_spelled is False:
            return True
        entry_tags = current_tags(entry) if entry_spelled is None else None
        if entry_tags is not None and entry_tags.parts and entry.text is not None and not legacy_parts_match_text(
            entry.text, list(entry_tags.parts), dict(entry_tags.tag_map)
        ):
            return True
    return False
