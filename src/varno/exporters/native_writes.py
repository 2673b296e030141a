"""The native road of the XLIFF and TMX writers.

An XLIFF or TMX export offers the document to the native writer first: an
in-memory document to `try_native_base_export` (a document read from PO is
written with its PO data kept, as `try_native_base_po_interchange_export`
writes it), a streaming document to `try_native_interchange_export`, which
converts an untouched native stream straight from its source file. What the
native writer declines (a document it cannot write byte for byte as the
package's exporter does, placeholders kept literal) the package's exporter
writes, and so it does an in-memory document with a unit that is no `Data`
or whose inline codes no longer spell its text: the exporter names the
fault, or writes such a text plainly and warns. Every door to the two formats reaches this step, so they all write
the same file.
"""

from __future__ import annotations

from collections.abc import Callable
from os import PathLike
from typing import TypeAlias

from varno.data.structure import BaseStructure, Data, StreamingStructure, compact_tags_spell, held_targets
from varno.data.whole_documents import with_units
from varno.export_projection import prepare_export_data
from varno.exporters.native_export import try_native_base_export, try_native_interchange_export
from varno.types.content import legacy_parts_match_text

# The format writer's warning for a unit whose inline codes it writes as
# plain text: called with the unit's id, the unit made ready and the document.
PlainCodesWarning: TypeAlias = Callable[[str, Data, BaseStructure], None]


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
        return document
    if type(document) is StreamingStructure:
        if try_native_interchange_export(document, filepath, output_format, group_by_resource=group_by_resource) is not None:
            return None
        if not _is_po_data(document):
            return document
        # PO data is written as XLIFF or TMX from the whole catalog: its
        # entries and plural forms are gathered across it. A stream that is
        # no longer its PO file's own (a `.varno` copy, a changed one) is
        # gathered first, so it is written as its whole document is.
        gathered = gather(document)
        written = _write_whole(gathered, filepath, output_format, group_by_resource, warn_plain_codes)
        return gathered if written is None else None
    if type(document) is BaseStructure:
        written = _write_whole(document, filepath, output_format, group_by_resource, warn_plain_codes)
        return None if written is not None else document
    return document


def _write_whole(
    document: BaseStructure,
    filepath: str | PathLike[str],
    output_format: str,
    group_by_resource: bool,
    warn_plain_codes: PlainCodesWarning,
) -> int | None:
    edited = _edited_units(document)
    if edited is None:
        return None
    if not edited:
        return try_native_base_export(document, filepath, output_format, group_by_resource=group_by_resource)
    if output_format == "xliff" and document.target_locale is None:
        # Without a target locale the package's writer writes a run per
        # locale, and warns in its own order.
        return None
    # The native writer makes each edited unit ready itself; its warnings
    # are given here, unit by unit, as the package's writer gives them.
    notes: list[tuple[str | None, bool, bool]] = []
    count = try_native_base_export(
        document, filepath, output_format, group_by_resource=group_by_resource, stale_units=notes
    )
    if count is not None:
        noted = {note[0] for note in notes}
        for unit_id, unit in document.data.items():
            if unit_id in edited or unit_id in noted:
                ready = prepare_export_data(unit, resolve_placeholders=True, unit_id=unit_id, keep_unpaired=True)
                warn_plain_codes(unit_id, ready, document)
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


def _edited_units(document: BaseStructure) -> set[str] | None:
    """The ids of the units whose inline codes no longer spell their texts
    (edited since reading); None when the document is for the package's
    writer: a unit is not a `Data` (the exporter names the fault), or a
    document read from PO has such a unit (its PO data is written by the
    package's writer then)."""
    data: object = document.data
    if not isinstance(data, dict):
        return None
    from_po = document.extensions.get("input_format") == "po"
    edited: set[str] = set()
    for unit_id, unit in data.items():
        if not isinstance(unit, Data):
            return None
        if _stale_codes(unit):
            if from_po:
                return None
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
