"""The native road of the XLIFF and TMX writers.

An XLIFF or TMX export asks the native writer first whether it takes the
document: an in-memory one (`base_export_takes`; a document read from PO is
written with its PO data kept), a streaming one (`stream_export_takes`: an
untouched native stream converts straight from its source file). What it
does not take (a header it cannot write byte for byte as the package's
exporter does, placeholders kept literal, a unit that is no `Data`) the
package's exporter writes: it names the fault, or writes a text plainly and
warns. Only a unit the native writer meets and cannot write sends a taken
document back. Every door to the two formats reaches this step, so they all
write the same file; `package_road_exports` counts, by reason, the exports
the package's writer took.
"""

from __future__ import annotations

from collections.abc import Callable
from os import PathLike
from typing import TypeAlias

from varno.data.structure import BaseStructure, Data, StreamingStructure, compact_tags_spell, held_targets
from varno.data.whole_documents import with_units
from varno.export_projection import prepare_export_data
from varno.exporters.native_export import base_export_takes, stream_export_takes, write_base_interchange, write_stream
from varno.types.content import legacy_parts_match_text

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
        if stream_export_takes(document, output_format, group_by_resource=group_by_resource):
            if write_stream(document, filepath, output_format) is not None:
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
    if not base_export_takes(document, output_format):
        _to_package(DOCUMENT_NOT_TAKEN)
        return None
    if not edited:
        return _counted(write_base_interchange(document, filepath, output_format))
    if output_format == "xliff" and document.target_locale is None:
        # Without a target locale the package's writer writes a run per
        # locale, and warns in its own order.
        _to_package(EDITED_WITHOUT_LOCALE)
        return None
    # The native writer makes each edited unit ready itself; its warnings
    # are given here, unit by unit, as the package's writer gives them.
    notes: list[tuple[str | None, bool, bool, bool]] = []
    count = _counted(write_base_interchange(document, filepath, output_format, stale_units=notes))
    if count is not None:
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
    fault), or a document read from PO has such a unit (its PO data is
    written by the package's writer then)."""
    data: object = document.data
    if not isinstance(data, dict):
        return NOT_DATA
    from_po = document.extensions.get("input_format") == "po"
    edited: set[str] = set()
    for unit_id, unit in data.items():
        if not isinstance(unit, Data):
            return NOT_DATA
        if _stale_codes(unit):
            if from_po:
                return EDITED_PO_DATA
            edited.add(unit_id)
    return edited


def _stale_codes(unit: Data) -> bool:
    # Tags still held compact are checked where they stand.
    spelled = compact_tags_spell(unit)
    tags = unit.tags if spelled is None else None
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
        entry_tags = entry.tags if entry_spelled is None else None
        if entry_tags is not None and entry_tags.parts and entry.text is not None and not legacy_parts_match_text(
            entry.text, list(entry_tags.parts), dict(entry_tags.tag_map)
        ):
            return True
    return False
