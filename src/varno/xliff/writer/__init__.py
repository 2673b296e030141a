"""XLIFF 1.2 export: documents written as one streamed XLIFF file.

`export_xliff` prepares the document and writes one `file` element per
target locale (a document without a target locale is split first; a
streaming one is spooled by the split) and run of units with the same
"resource", so a file read back keeps the names of its source's files;
`group_by_resource` is accepted and gives the same form. Each unit is
one `trans-unit` with its source, the target of the file's locale, its
state and its notes; inline codes go through `segments`. Output goes
through lxml's incremental writer into an atomic output file: one unit is
in memory at a time and the target path changes only on commit. The
`_async` twins run the same body on a worker thread and can be cancelled:
the old target stays and no temporary file is left. Bad argument types
raise `TypeError`; text XML cannot hold raises lxml's `ValueError`; the
output is then discarded.
"""

from __future__ import annotations

import functools
import threading
from collections.abc import Callable, Iterable, Iterator, Mapping
from os import PathLike
from pathlib import Path
from typing import Any

from varno.core.unit_names import unit_name
from varno.core.shown_signatures import shows_signature_of
from varno.type_checks import checked_bool, checked_optional_str, checked_str, expected_type_error
from varno.core.logger import logger
from varno.data.structure import (
    BaseStructure,
    Comment,
    Data,
    SegmentPart,
    StreamingStructure,
    TargetData,
    TranslationStatus,
    held_comments,
    held_extensions,
    held_targets,
)
from varno.data.tag_types import TieData, TieType
from varno.data.targets import StreamingTargetSplit, same_locale
from varno.exporters import xml_stream
from varno.tmx.tu_attributes import tu_contexts
from varno.exporters.gettext_facts import gettext_facts
from varno.native_bridge.write.lanes import write_natively
from varno.exporters.code_markup import CodeContentError
from varno.xliff.writer.segments import XLIFF_NS, append_text, build_code, build_segment, write_segment
from varno.exporters.xml_stream import XmlWriter, CheckedUnits, etree
from varno.types.content import legacy_parts_match_text
from varno.io.atomic import AsyncExportCancelled, atomic_output_path, raise_if_cancelled, run_cancellable_export
from varno.io.text_faults import raise_unit_text_fault
from varno.tmx.prop_record import (
    PROPERTY_PREFIX,
    XLIFF_GROUP_NAME,
    context_type_for,
    recorded_properties,
    unit_group_name,
)

__all__ = [
    "XLIFF_NS",
    "NSMAP",
    "export_xliff",
    "export_xliff_async",
    "export_xliff_from_json",
    "export_xliff_from_json_async",
    "export_xliff_targets",
    "export_xliff_targets_async",
]

NSMAP: dict[str | None, str] = {None: XLIFF_NS}
Structure = xml_stream.Structure
_Closable = xml_stream.Closable

_DEFAULT_RESOURCE = "varno"
_INDENT_3 = "\n      "
_TRANS_UNIT = "{" + XLIFF_NS + "}trans-unit"
_NOTE = "{" + XLIFF_NS + "}note"
_INDENT_4 = "\n        "
_INDENT_5 = "\n          "
_CONTEXT_GROUP = "{" + XLIFF_NS + "}context-group"
_CONTEXT = "{" + XLIFF_NS + "}context"
# The group the XLIFF reader takes a unit's gettext facts from.
_GETTEXT_GROUP_NAME = "varno-gettext"
# The group the XLIFF reader takes a unit's properties from (those of a TMX
# unit as it read them, and any other "property." extension).
_PROPS_GROUP_NAME = XLIFF_GROUP_NAME
# Gettext data read as TMX properties has a group of its own.
_GETTEXT_PROPERTY_PREFIX = PROPERTY_PREFIX + "x_po_"
_XML_SPACE = "{http://www.w3.org/XML/1998/namespace}space"

_STATES: dict[TranslationStatus, str] = {
    TranslationStatus.APPROVED: "final",
    TranslationStatus.REVIEWED: "needs-review-l10n",
    TranslationStatus.TRANSLATED: "translated",
    TranslationStatus.NEW: "new",
    # A draft (a PO "fuzzy" entry) is a translation that needs review.
    TranslationStatus.DRAFT: "needs-review-translation",
    TranslationStatus.REJECTED: "needs-translation",
}

_Chosen = tuple[str | None, TranslationStatus, list[SegmentPart], Mapping[str, TieData]]


# --- entry points ------------------------------------------------------------------


def export_xliff(
    document: Structure,
    filepath: str | PathLike[str],
    *,
    group_by_resource: bool = False,
    resolve_placeholders: bool = True,
) -> None:
    """Write `document` as an XLIFF 1.2 file at `filepath`: natively when
    the native writer takes it, else with the package's own writer."""
    _check_call(document, group_by_resource, resolve_placeholders)
    export_xliff_checked(
        document, filepath, group_by_resource=group_by_resource, resolve_placeholders=resolve_placeholders
    )


def export_xliff_checked(
    document: Structure,
    filepath: str | PathLike[str],
    *,
    group_by_resource: bool = False,
    resolve_placeholders: bool = True,
) -> None:
    """`export_xliff` with its arguments checked by the caller (the write door)."""
    _export_document_worker(document, filepath, group_by_resource, resolve_placeholders, None)


def write_xliff(
    document: Structure,
    filepath: str | PathLike[str],
    *,
    group_by_resource: bool = False,
    resolve_placeholders: bool = True,
    cancellation: threading.Event | None = None,
) -> None:
    """The package's own XLIFF writer: what `export_xliff` writes of a
    document the native writer declines, byte for byte what the native
    writer writes of one it takes."""
    _check_call(document, group_by_resource, resolve_placeholders)
    _write_xliff(document, filepath, group_by_resource, resolve_placeholders, cancellation)


def _write_xliff(
    document: Structure,
    filepath: str | PathLike[str],
    group_by_resource: bool,
    resolve_placeholders: bool,
    cancellation: threading.Event | None,
) -> None:
    prepared = xml_stream.prepared_interchange(document, resolve_placeholders)
    _export_xliff(prepared, filepath, group_by_resource, cancellation)


def export_xliff_targets(
    documents: Mapping[str, BaseStructure],
    filepath: str | PathLike[str],
    *,
    group_by_resource: bool = False,
    resolve_placeholders: bool = True,
) -> None:
    """Write several single-target documents as the `file` elements of one XLIFF file."""
    checked_bool(group_by_resource)
    checked_bool(resolve_placeholders)
    prepared = _prepared_targets(documents, resolve_placeholders)
    _export_xliff_targets(prepared, filepath, group_by_resource, None)


def export_xliff_from_json(
    source_json: str | PathLike[str], target_xliff: str | PathLike[str], *, resolve_placeholders: bool = True
) -> None:
    """Write the package's JSON document at `source_json` as XLIFF, streamed."""
    checked_bool(resolve_placeholders)
    _export_from_json(source_json, target_xliff, resolve_placeholders, None)


async def export_xliff_async(
    document: Structure,
    filepath: str | PathLike[str],
    *,
    group_by_resource: bool = False,
    resolve_placeholders: bool = True,
) -> None:
    """`export_xliff` on a worker thread; cancelling it keeps the old target."""
    _check_call(document, group_by_resource, resolve_placeholders)
    await export_xliff_async_checked(
        document, filepath, group_by_resource=group_by_resource, resolve_placeholders=resolve_placeholders
    )


async def export_xliff_async_checked(
    document: Structure,
    filepath: str | PathLike[str],
    *,
    group_by_resource: bool = False,
    resolve_placeholders: bool = True,
) -> None:
    """`export_xliff_async` with its arguments checked by the caller."""
    await run_cancellable_export(
        functools.partial(_export_document_worker, document, filepath, group_by_resource, resolve_placeholders)
    )


async def export_xliff_targets_async(
    documents: Mapping[str, BaseStructure],
    filepath: str | PathLike[str],
    *,
    group_by_resource: bool = False,
    resolve_placeholders: bool = True,
) -> None:
    """`export_xliff_targets` on a worker thread; cancelling it keeps the old target."""
    checked_bool(group_by_resource)
    checked_bool(resolve_placeholders)
    await run_cancellable_export(
        functools.partial(_export_targets_worker, documents, filepath, group_by_resource, resolve_placeholders)
    )


async def export_xliff_from_json_async(
    source_json: str | PathLike[str], target_xliff: str | PathLike[str], *, resolve_placeholders: bool = True
) -> None:
    """`export_xliff_from_json` on a worker thread; cancelling it keeps the old target."""
    checked_bool(resolve_placeholders)
    await run_cancellable_export(
        functools.partial(_export_from_json, source_json, target_xliff, resolve_placeholders)
    )


def _check_call(document: object, group_by_resource: object, resolve_placeholders: object) -> None:
    xml_stream.check_document(document)
    checked_bool(group_by_resource)
    checked_bool(resolve_placeholders)


def _prepared_targets(documents: Mapping[str, BaseStructure], resolve_placeholders: bool) -> dict[str, Structure]:
    prepared: dict[str, Structure] = {}
    for key, document in documents.items():
        checked_str(key)
        if type(document) is not BaseStructure:
            raise expected_type_error("varno.data.structure.BaseStructure", document)
        prepared[key] = xml_stream.prepared_interchange(document, resolve_placeholders)
    return prepared


def _export_document_worker(
    document: Structure,
    filepath: str | PathLike[str],
    group_by_resource: bool,
    resolve_placeholders: bool,
    cancellation: threading.Event | None,
) -> None:
    left = write_natively(document, filepath, "xliff", group_by_resource, resolve_placeholders, warn_plain_codes)
    if left is not None:
        _write_xliff(left, filepath, group_by_resource, resolve_placeholders, cancellation)


def _export_targets_worker(
    documents: Mapping[str, BaseStructure],
    filepath: str | PathLike[str],
    group_by_resource: bool,
    resolve_placeholders: bool,
    cancellation: threading.Event,
) -> None:
    _export_xliff_targets(_prepared_targets(documents, resolve_placeholders), filepath, group_by_resource, cancellation)


def _export_from_json(
    source_json: str | PathLike[str],
    target_xliff: str | PathLike[str],
    resolve_placeholders: bool,
    cancellation: threading.Event | None,
) -> None:
    from varno.io.json_stream_reader import stream_varno_json

    document = stream_varno_json(source_json)
    prepared = xml_stream.prepared_interchange(document, resolve_placeholders)
    _export_xliff(prepared, target_xliff, False, cancellation)


# --- form of the file --------------------------------------------------------------------


def _export_xliff(
    document: StreamingStructure,
    filepath: str | PathLike[str],
    group_by_resource: bool,
    cancellation: threading.Event | None,
) -> None:
    # The document is a prepared one, a stream whatever was read: one
    # without a target locale is split as it streams.
    if document.target_locale is None:
        _export_streaming_split(document, filepath, group_by_resource, cancellation)
        return
    _export_xliff_single(document, filepath, group_by_resource, cancellation)


def _export_streaming_split(
    document: StreamingStructure,
    filepath: str | PathLike[str],
    group_by_resource: bool,
    cancellation: threading.Event | None,
) -> None:
    try:
        watched = _LegacyTargetWatch(document)
        if _legacy_locale(document) is None:
            document = _with_items(document, watched)
        splitter = StreamingTargetSplit(document, (), include_missing=True, _cancellation=cancellation)
        with splitter as documents:
            if documents:
                if watched.unit_id is not None:
                    raise _no_locale_error(watched.unit_id)
                translated = _translated_locales(documents, _streaming_has_translation)
                _export_xliff_targets(translated, filepath, group_by_resource, cancellation)
            else:
                _export_xliff_single(splitter._source_stream(), filepath, group_by_resource, cancellation)
    except AsyncExportCancelled:
        pass


def _translated_locales(
    documents: Mapping[str, Any], has_translation: Callable[[Any], bool]
) -> dict[str, Structure]:
    """The split's documents of the locales that hold a translation: a
    `file` of another locale would only repeat every unit without one. When
    no locale holds any, the first keeps its file."""
    kept: dict[str, Structure] = {}
    for locale, document in documents.items():
        if has_translation(document):
            kept[locale] = document
    if not kept:
        for locale, document in documents.items():
            kept[locale] = document
            break
    return kept


def _streaming_has_translation(document: StreamingStructure) -> bool:
    units = CheckedUnits(document)
    try:
        for _unit_id, unit in units:
            if unit.target is not None:
                return True
        return False
    finally:
        units.close()


def _no_locale_error(unit_id: str) -> ValueError:
    return xml_stream.no_target_locale_error("XLIFF", unit_id)


def _legacy_locale(document: Structure) -> str | None:
    """The locale of the units' own targets: the document's target locale,
    else its one declared target locale."""
    if document.target_locale is not None:
        return document.target_locale
    distinct = set(document.target_locales)
    if len(distinct) == 1:
        for only in distinct:
            return checked_str(only)
    return None


class _LegacyTargetWatch:
    """The units passed on unchanged, the id of the first one with its own
    target remembered."""

    unit_id: str | None
    _units: CheckedUnits

    def __init__(self, document: StreamingStructure) -> None:
        self.unit_id = None
        self._units = CheckedUnits(document)

    def __iter__(self) -> _LegacyTargetWatch:
        return self

    def __next__(self) -> tuple[str, Data]:
        pair = next(self._units)
        if self.unit_id is None and pair[1].target is not None:
            self.unit_id = pair[0]
        return pair

    def close(self) -> None:
        self._units.close()


def _with_items(document: StreamingStructure, items: Any) -> StreamingStructure:
    return StreamingStructure(
        source_locale=document.source_locale,
        target_locale=document.target_locale,
        items=items,
        target_locales=document.target_locales,
        format_version=document.format_version,
        export_origin=document.export_origin,
        export_timestamp=document.export_timestamp,
        source_language=document.source_language,
        target_language=document.target_language,
        target_languages=document.target_languages,
        extensions=dict(document.extensions),
    )


def _export_xliff_single(
    document: Structure, filepath: str | PathLike[str], group_by_resource: bool, cancellation: threading.Event | None
) -> None:
    path = Path(filepath)
    units = CheckedUnits(document)
    try:
        raise_if_cancelled(cancellation)
        with atomic_output_path(path, "wb", cancellation=cancellation) as stream:
            with etree.xmlfile(stream, encoding="UTF-8") as xf:
                xf.write_declaration()
                with xf.element("{" + XLIFF_NS + "}xliff", nsmap=NSMAP, version="1.2"):
                    _write_resource_files(xf, document, units, cancellation)
                    raise_if_cancelled(cancellation)
                    _indent(xf, 0)
            raise_if_cancelled(cancellation)
            stream.write(b"\n")
    except AsyncExportCancelled:
        pass
    finally:
        units.close()


def _export_xliff_targets(
    documents: Mapping[str, Structure],
    filepath: str | PathLike[str],
    group_by_resource: bool,
    cancellation: threading.Event | None,
) -> None:
    path = Path(filepath)
    try:
        raise_if_cancelled(cancellation)
        with atomic_output_path(path, "wb", cancellation=cancellation) as stream:
            with etree.xmlfile(stream, encoding="UTF-8") as xf:
                xf.write_declaration()
                with xf.element("{" + XLIFF_NS + "}xliff", nsmap=NSMAP, version="1.2"):
                    for key, document in documents.items():
                        checked_str(key)
                        raise_if_cancelled(cancellation)
                        _write_document_files(xf, document, group_by_resource, cancellation)
                    raise_if_cancelled(cancellation)
                    _indent(xf, 0)
            raise_if_cancelled(cancellation)
            stream.write(b"\n")
    except AsyncExportCancelled:
        pass


def _write_document_files(
    xf: XmlWriter, document: Structure, group_by_resource: bool, cancellation: threading.Event | None
) -> None:
    units = CheckedUnits(document)
    try:
        _write_resource_files(xf, document, units, cancellation)
    finally:
        units.close()


def _write_resource_files(
    xf: XmlWriter, document: Structure, items: Iterator[tuple[str, Data]], cancellation: threading.Event | None
) -> None:
    written = False
    for resource, units in _iter_resource_groups(items):
        raise_if_cancelled(cancellation)
        _write_file(xf, document, resource, units, cancellation)
        written = True
    if not written:
        _write_file(xf, document, _DEFAULT_RESOURCE, (), cancellation)


class _ResourceRuns:
    """Runs of consecutive units with the same resource key, read lazily
    from one iterator: a run must be consumed before the next is asked for."""

    _items: Iterator[tuple[str, Data]]
    _pending: tuple[str, Data] | None
    _done: bool

    def __init__(self, items: Iterator[tuple[str, Data]]) -> None:
        self._items = items
        self._pending = None
        self._done = False

    def _pull(self) -> tuple[str, Data] | None:
        if self._pending is not None:
            held = self._pending
            self._pending = None
            return held
        if self._done:
            return None
        for pair in self._items:
            return pair
        self._done = True
        return None

    def run(self, key: str, first: tuple[str, Data]) -> Iterator[tuple[str, Data]]:
        yield first
        while True:
            pair = self._pull()
            if pair is None:
                return
            if _resource_key(pair[1]) != key:
                self._pending = pair
                return
            yield pair

    def groups(self) -> Iterator[tuple[str, Iterator[tuple[str, Data]]]]:
        while True:
            first = self._pull()
            if first is None:
                return
            key = _resource_key(first[1])
            run = self.run(key, first)
            yield key, run
            # Whatever the caller left of the run is passed over.
            for _ in run:
                pass


def _iter_resource_groups(items: Iterator[tuple[str, Data]]) -> Iterator[tuple[str, Iterator[tuple[str, Data]]]]:
    return _ResourceRuns(items).groups()


def _iter_items(document: Structure) -> Any:
    return xml_stream.iter_items(document)


def _close_iterator(items: object) -> None:
    xml_stream.close_iterator(items)


def _resource_key(unit: Data) -> str:
    value = held_extensions(unit).get("resource")
    return checked_str(value) if value is not None else _DEFAULT_RESOURCE


# --- file elements and trans-units -------------------------------------------------------


def _write_file(
    xf: XmlWriter,
    document: Structure,
    resource_key: str,
    units: Iterable[tuple[str, Data]],
    cancellation: threading.Event | None,
) -> None:
    iterator = iter(units)
    raise_if_cancelled(cancellation)
    first: tuple[str, Data] | None = None
    for pair in iterator:
        first = pair
        break
    raise_if_cancelled(cancellation)
    # An empty resource is the file's own name (`original=""`), kept.
    attributes: dict[str, str] = {"original": resource_key}
    data_type = held_extensions(first[1]).get("data_type") if first is not None else None
    attributes["datatype"] = checked_str(data_type) if data_type is not None else "plaintext"
    attributes["source-language"] = document.source_locale
    target_locale = document.target_locale
    if target_locale is not None:
        attributes["target-language"] = target_locale
    _indent(xf, 1)
    with xf.element("{" + XLIFF_NS + "}file", attributes):
        _indent(xf, 2)
        xf.write(etree.Element("header"))
        _indent(xf, 2)
        with xf.element("{" + XLIFF_NS + "}body"):
            if first is not None:
                used_ids: set[str] = set()
                _write_named_trans_unit(xf, first[0], first[1], target_locale, used_ids)
                for unit_id, unit in iterator:
                    raise_if_cancelled(cancellation)
                    _write_named_trans_unit(xf, unit_id, unit, target_locale, used_ids)
            raise_if_cancelled(cancellation)
            _indent(xf, 2)
        _indent(xf, 1)


def _trans_unit_id(unit_id: str, unit: Data, used_ids: set[str]) -> str:
    # The id the unit had in its file (the "unit_id" extension) while it is
    # unique in this `file` element; the segments of one XLIFF 2 unit share
    # it, and so do units of `file` elements that reuse ids once they are
    # written into one. The item's own id, which the reader made unique,
    # stands in then, and for a TMX `tu` read without `tuid`.
    held = checked_optional_str(held_extensions(unit).get("unit_id"))
    chosen = xml_stream.xml_safe_id(held) if held else ""
    if not chosen or chosen in used_ids:
        chosen = xml_stream.xml_safe_id(unit_id)
        base = chosen
        number = 1
        while chosen in used_ids:
            chosen = base + ":" + str(number)
            number += 1
    used_ids.add(chosen)
    return chosen


def _write_named_trans_unit(
    xf: XmlWriter, unit_id: str, unit: Data, target_locale: str | None, used_ids: set[str]
) -> None:
    """`_write_trans_unit`; a character XML cannot hold is refused naming the unit."""
    try:
        _write_trans_unit(xf, unit_id, unit, target_locale, used_ids)
    except CodeContentError as refused:
        raise ValueError("XLIFF text of unit " + unit_name(unit_id) + ": " + str(refused)) from None
    except (ValueError, UnicodeEncodeError) as error:
        raise_unit_text_fault("XLIFF text", unit_id, unit, error, True)


def _write_trans_unit(
    xf: XmlWriter, unit_id: str, unit: Data, target_locale: str | None, used_ids: set[str]
) -> None:
    attributes: dict[str, str] = {"id": _trans_unit_id(unit_id, unit, used_ids)}
    space = checked_optional_str(held_extensions(unit).get("space"))
    tags = unit.tags
    source_parts: list[SegmentPart] = tags.source_parts if tags is not None else []
    source_map: Mapping[str, TieData] = tags.source_tag_map if tags is not None else {}
    text, status, parts, tag_map = _chosen_target(unit, target_locale)
    _warn_if_stale(unit_id, "source", unit.source, source_parts, source_map)
    if text is not None:
        _warn_if_stale(unit_id, "target", text, parts, tag_map)
    state = _target_attributes(status) if text is not None else None
    _indent(xf, 3)
    if space:
        # lxml's incremental writer cannot write `xml:space` on an element it
        # opens (it invents a prefix); such a unit is written as one tree.
        attributes[_XML_SPACE] = space
        xf.write(_trans_unit_tree(attributes, unit, source_parts, source_map, text, state, parts, tag_map))
        return
    with xf.element(_TRANS_UNIT, attributes):
        _indent(xf, 4)
        _write_content(xf, "source", unit.source, source_parts, source_map, None)
        if text is not None:
            _indent(xf, 4)
            _write_content(xf, "target", text, parts, tag_map, state)
        for group, facts in _context_groups(attributes["id"], unit):
            _indent(xf, 4)
            with xf.element(_CONTEXT_GROUP, group):
                for fact_type, value in facts:
                    _indent(xf, 5)
                    with xf.element(_CONTEXT, {"context-type": fact_type}):
                        xf.write(value)
                _indent(xf, 4)
        for comment in held_comments(unit):
            if type(comment) is not Comment:
                raise expected_type_error("varno.data.structure.Comment", comment)
            if comment.context:
                _indent(xf, 4)
                with xf.element(_NOTE, _note_attributes(comment)):
                    xf.write(comment.context)
        _indent(xf, 3)


def _context_groups(written_id: str, unit: Data) -> list[tuple[dict[str, str], list[tuple[str, str]]]]:
    """The trans-unit's context groups (attributes, facts) that hold any:
    its gettext facts, then its properties. XLIFF 1.2 keys context-group
    names per file, so each name carries the trans-unit's id; readers take
    a group by the name's prefix."""
    groups: list[tuple[dict[str, str], list[tuple[str, str]]]] = []
    for name, facts in ((_GETTEXT_GROUP_NAME, gettext_facts(held_extensions(unit))), (_PROPS_GROUP_NAME, _properties(unit))):
        if facts:
            groups.append(({"name": unit_group_name(name, written_id), "purpose": "information"}, facts))
    return groups


def _properties(unit: Data) -> list[tuple[str, str]]:
    """The unit's properties as (`context-type`, value): those it read from
    TMX as it read them, then its other "property." extensions."""
    extensions = held_extensions(unit)
    recorded, covered = recorded_properties(extensions, held_comments(unit), unit.status)
    properties = [(context_type_for(prop_type), value) for prop_type, value in recorded]
    for key, value in extensions.items():
        checked_str(key)
        checked_str(value)
        if key.startswith(PROPERTY_PREFIX) and value and key not in covered:
            if not key.startswith(_GETTEXT_PROPERTY_PREFIX):
                properties.append((context_type_for(key[len(PROPERTY_PREFIX) :]), value))
    # The attributes of the unit's TMX `tu`, which XLIFF has no place for.
    properties.extend(tu_contexts(unit))
    return properties


def _note_attributes(comment: Comment) -> dict[str, str]:
    """A gettext translator's comment is a note from "po-translator", as
    reading tells it from the extracted comments."""
    if comment.extensions.get("po_comment_kind") == "translator":
        return {"from": "po-translator"}
    return {}


def _write_content(
    xf: XmlWriter,
    name: str,
    text: str,
    parts: list[SegmentPart],
    tag_map: Mapping[str, TieData],
    attributes: dict[str, str] | None,
) -> None:
    if text and not parts:
        with xf.element("{" + XLIFF_NS + "}" + name, attributes):
            xf.write(text)
        return
    # Inline codes (nested `g` among them), or an empty element, which the
    # tree form writes as an empty-element tag like every other.
    segment: Any = build_segment(name, text, parts, tag_map, qualified=False)
    if attributes is not None:
        for key, value in attributes.items():
            segment.set(key, value)
    xf.write(segment)


def _trans_unit_tree(
    attributes: dict[str, str],
    unit: Data,
    source_parts: list[SegmentPart],
    source_map: Mapping[str, TieData],
    text: str | None,
    state: dict[str, str] | None,
    parts: list[SegmentPart],
    tag_map: Mapping[str, TieData],
) -> Any:
    trans_unit: Any = etree.Element("trans-unit", attributes)
    trans_unit.text = _INDENT_4
    last: Any = _append_child(trans_unit, build_segment("source", unit.source, source_parts, source_map, qualified=False))
    if text is not None:
        target: Any = build_segment("target", text, parts, tag_map, qualified=False)
        if state is not None:
            for key, value in state.items():
                target.set(key, value)
        last.tail = _INDENT_4
        last = _append_child(trans_unit, target)
    for group_attributes, facts in _context_groups(attributes["id"], unit):
        group: Any = etree.Element("context-group", group_attributes)
        group.text = _INDENT_5
        context: Any = None
        for fact_type, value in facts:
            if context is not None:
                context.tail = _INDENT_5
            context = etree.SubElement(group, "context", {"context-type": fact_type})
            context.text = value
        context.tail = _INDENT_4
        last.tail = _INDENT_4
        last = _append_child(trans_unit, group)
    for comment in held_comments(unit):
        if type(comment) is not Comment:
            raise expected_type_error("varno.data.structure.Comment", comment)
        if comment.context:
            note: Any = etree.Element("note", _note_attributes(comment))
            note.text = comment.context
            last.tail = _INDENT_4
            last = _append_child(trans_unit, note)
    last.tail = _INDENT_3
    return trans_unit


def _append_child(parent: Any, child: Any) -> Any:
    parent.append(child)
    return child


def warn_plain_codes(unit_id: str, unit: Data, document: BaseStructure) -> None:
    """The warnings of a unit made ready whose inline codes the writer
    writes as plain text, in a document with a target locale."""
    tags = unit.tags
    if tags is not None:
        _warn_if_stale(unit_id, "source", unit.source, tags.source_parts, tags.source_tag_map)
    text, _, parts, tag_map = _chosen_target(unit, document.target_locale)
    if text is not None:
        _warn_if_stale(unit_id, "target", text, parts, tag_map)


def _warn_if_stale(
    unit_id: str, side: str, text: str, parts: list[SegmentPart], tag_map: Mapping[str, TieData]
) -> None:
    if parts and not legacy_parts_match_text(text, parts, dict(tag_map)):
        logger.warning(
            "XLIFF export: inline codes of unit " + unit_name(unit_id) + " (" + side + ") written as plain"
            " text; its segment parts no longer match its text"
        )


def _chosen_target(unit: Data, target_locale: str | None) -> _Chosen:
    tags = unit.tags
    chosen: _Chosen = (
        unit.target,
        unit.status,
        list(tags.target_parts) if tags is not None else [],
        tags.target_tag_map if tags is not None else {},
    )
    entry: object = None
    targets = held_targets(unit)
    if target_locale is not None:
        entry = targets.get(target_locale)
        if entry is None:
            # Locale tags do not tell case apart.
            entry = next((e for locale, e in targets.items() if same_locale(locale, target_locale)), None)
    elif unit.target is None and len(targets) == 1:
        # Without a file locale, the unit's only target is its target. With
        # one, an entry for another locale is not: it stays out of the file.
        for only in targets.values():
            entry = only
    if entry is None:
        return chosen
    if type(entry) is not TargetData:
        raise expected_type_error("varno.data.structure.TargetData", entry)
    status = entry.status if entry.status is not TranslationStatus.UNKNOWN else unit.status
    entry_tags = entry.tags
    return (
        entry.text,
        status,
        list(entry_tags.parts) if entry_tags is not None else [],
        entry_tags.tag_map if entry_tags is not None else {},
    )


def _target_attributes(status: TranslationStatus) -> dict[str, str] | None:
    state = _STATES.get(status)
    return {"state": state} if state is not None else None


def _first_extension(units: list[tuple[str, Data]], key: str, fallback: str) -> str:
    for _unit_id, unit in units:
        value = checked_optional_str(held_extensions(unit).get(key))
        if value:
            return value
    return fallback


def _indent(xf: XmlWriter, level: int) -> None:
    xml_stream.indent(xf, level)


# --- segments (see xliff_segments) ---------------------------------------------------------


def _write_segment(
    xf: XmlWriter,
    name: str,
    text: str,
    parts: list[SegmentPart],
    tag_map: dict[str, TieData],
    attributes: dict[str, str] | None = None,
) -> None:
    write_segment(xf, name, text, parts, tag_map, attributes)


def _build_segment(name: str, text: str, parts: list[SegmentPart], tag_map: dict[str, TieData]) -> Any:
    return build_segment(name, text, parts, tag_map)


def _build_code(code: TieData, *, qualified: bool = True) -> Any:
    return build_code(code, qualified=qualified)


def _append_text(parent: Any, last_child: Any, value: str) -> Any:
    return append_text(parent, last_child, value)


def _is_open(tie_type: TieType) -> bool:
    return xml_stream.is_open(tie_type)


def _is_close(tie_type: TieType) -> bool:
    return xml_stream.is_close(tie_type)


# Compiled, a coroutine function shows no parameters of its own.
shows_signature_of(export_xliff_async, export_xliff)
shows_signature_of(export_xliff_targets_async, export_xliff_targets)
shows_signature_of(export_xliff_from_json_async, export_xliff_from_json)
