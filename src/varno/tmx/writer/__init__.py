"""TMX 1.4 export: a document written as one streamed TMX file.

`export_tmx` prepares the document, then writes the header and one `tu` per
unit through lxml's incremental writer into an atomic output file: one unit
is in memory at a time, and the target path changes only when the whole
file is committed. Each unit carries its source, its legacy target and every
entry of `targets` (one `tuv` per locale), its status, neighbours, origin,
property extensions and notes, and the gettext facts of a unit read from PO
as the `x-po-*` properties the TMX reader takes back. `export_tmx_async`
runs the same body on a worker thread and can be cancelled: the old target
stays and no temporary file is left. Bad argument types raise `TypeError`;
text XML cannot hold raises lxml's `ValueError`; the output is then
discarded.
"""

from __future__ import annotations

import functools
import threading
from dataclasses import dataclass
from os import PathLike
from pathlib import Path
from typing import Any, Final

from varno.core.unit_names import unit_name
from varno.core.shown_signatures import shows_signature_of
from varno.type_checks import checked_bool, checked_optional_str, checked_str, expected_type_error
from varno.core.logger import logger
from varno.data.structure import (
    AdjacentContext,
    BaseStructure,
    Comment,
    Data,
    SegmentPart,
    StreamingStructure,
    TargetData,
    TargetTags,
    TranslationStatus,
)
from varno.data.tag_types import TieData, TieType
from varno.data.targets import same_locale
from varno.exporters import xml_stream
from varno.native_bridge.write.lanes import write_natively
from varno.exporters.gettext_facts import GETTEXT_PROPS
from varno.exporters.code_markup import CodeContentError
from varno.tmx.writer.segments import (
    NestingError,
    append_text,
    build_code_element,
    build_seg,
    build_tuv,
    nesting_refusal,
    pair_number,
    pair_numbers_for,
    parts_usable,
    target_parts,
    target_tag_map,
)
from varno.tmx.tu_attributes import tu_attributes
from varno.exporters.xml_stream import XmlWriter, etree
from varno.io.atomic import AsyncExportCancelled, atomic_output_path, raise_if_cancelled, run_cancellable_export
from varno.io.text_faults import raise_unit_text_fault
from varno.tmx.prop_record import PROJECT_SLOT, STATUS_SLOT, SYSTEM_SLOT, recorded_properties

__all__ = ["export_tmx", "export_tmx_async", "export_tmx_from_json"]

Structure = xml_stream.Structure
_Closable = xml_stream.Closable

_PROPERTY_PREFIX = "property."
_INDENT_2 = "\n    "
_INDENT_3 = "\n      "
_INDENT_4 = "\n        "

# Header attributes: name, the document extension that overrides it, default.
# `adminlang` defaults to the source locale and is handled apart.
_HEADER_ATTRIBUTES: tuple[tuple[str, str, str], ...] = (
    ("creationtool", "tool_name", "varno"),
    ("creationtoolversion", "tool_version", "0.1"),
    ("segtype", "segmentation", "sentence"),
    ("o-tmf", "translation_memory_format", "varno"),
)

# Gettext facts of a unit read from PO, and the property types the TMX
# reader maps back onto the same extensions.
_GETTEXT_PROPS: tuple[tuple[str, str], ...] = GETTEXT_PROPS
_GETTEXT_COMMENT_PROPS: dict[str, str] = {
    "translator": "x-po-translator-comment",
    "extracted": "x-po-extracted-comment",
}
# Header facts of a document read from PO, as header property types.
_PO_HEADER_PROPS: tuple[tuple[str, str], ...] = (
    ("po_metadata_json", "x-po-metadata-json"),
    ("po_header_translator_comments", "x-po-header-translator-comments"),
    ("po_header_extracted_comments", "x-po-header-extracted-comments"),
    ("po_header_flags", "x-po-header-flags"),
    ("po_header_previous", "x-po-header-previous"),
)


_UNDETERMINED: Final = "und"


def _reader_key(prop_type: str) -> str:
    # The TMX reader keeps every unknown property as "property." plus its
    # type lower-cased with "-" and " " turned into "_".
    return _PROPERTY_PREFIX + prop_type.lower().replace(" ", "_").replace("-", "_")


# "property.x_po_msgid" and the like: the reader's copy of a gettext property.
_GETTEXT_READER_KEYS: dict[str, tuple[str, str]] = {
    _reader_key(prop_type): (key, prop_type) for key, prop_type in _GETTEXT_PROPS
}
_GETTEXT_COMMENT_READER_KEYS: frozenset[str] = frozenset(_reader_key(t) for t in _GETTEXT_COMMENT_PROPS.values())
_PO_HEADER_READER_KEYS: dict[str, tuple[str, str]] = {
    _reader_key(prop_type): (key, prop_type) for key, prop_type in _PO_HEADER_PROPS
}


@dataclass(slots=True)
class _CommentSummary:
    """What a unit's comments say about their origin."""

    creator_id: str | None = None
    project: str | None = None
    system: str | None = None


# --- entry points ------------------------------------------------------------------


def export_tmx(document: Structure, filepath: str | PathLike[str], *, resolve_placeholders: bool = True) -> None:
    """Write `document` as a TMX 1.4 file at `filepath`: natively when the
    native writer takes it, else with the package's own writer."""
    xml_stream.check_document(document)
    checked_bool(resolve_placeholders)
    export_tmx_checked(document, filepath, resolve_placeholders=resolve_placeholders)


def export_tmx_checked(document: Structure, filepath: str | PathLike[str], *, resolve_placeholders: bool = True) -> None:
    """`export_tmx` with its arguments checked by the caller (the write door)."""
    left = write_natively(document, filepath, "tmx", False, resolve_placeholders, warn_plain_codes)
    if left is not None:
        _write_tmx(left, filepath, resolve_placeholders, None)


def write_tmx(
    document: Structure,
    filepath: str | PathLike[str],
    *,
    resolve_placeholders: bool = True,
    cancellation: threading.Event | None = None,
) -> None:
    """The package's own TMX writer: what `export_tmx` writes of a document
    the native writer declines, byte for byte what the native writer writes
    of one it takes."""
    xml_stream.check_document(document)
    checked_bool(resolve_placeholders)
    _write_tmx(document, filepath, resolve_placeholders, cancellation)


def _write_tmx(
    document: Structure, filepath: str | PathLike[str], resolve_placeholders: bool, cancellation: threading.Event | None
) -> None:
    prepared = xml_stream.prepared_interchange(document, resolve_placeholders)
    _export_tmx(prepared, filepath, cancellation)


def export_tmx_from_json(
    source_json: str | PathLike[str], target_tmx: str | PathLike[str], *, resolve_placeholders: bool = True
) -> None:
    """Write the package's JSON document at `source_json` as TMX, streamed."""
    checked_bool(resolve_placeholders)
    from varno.io.json_stream_reader import stream_varno_json

    export_tmx(stream_varno_json(source_json), target_tmx, resolve_placeholders=resolve_placeholders)


async def export_tmx_async(
    document: Structure, filepath: str | PathLike[str], *, resolve_placeholders: bool = True
) -> None:
    """`export_tmx` on a worker thread; cancelling it keeps the old target."""
    xml_stream.check_document(document)
    checked_bool(resolve_placeholders)
    await export_tmx_async_checked(document, filepath, resolve_placeholders=resolve_placeholders)


async def export_tmx_async_checked(
    document: Structure, filepath: str | PathLike[str], *, resolve_placeholders: bool = True
) -> None:
    """`export_tmx_async` with its arguments checked by the caller."""
    await run_cancellable_export(functools.partial(_export_tmx_worker, document, filepath, resolve_placeholders))


def _export_tmx_worker(
    document: Structure, filepath: str | PathLike[str], resolve_placeholders: bool, cancellation: threading.Event
) -> None:
    left = write_natively(document, filepath, "tmx", False, resolve_placeholders, warn_plain_codes)
    if left is not None:
        _write_tmx(left, filepath, resolve_placeholders, cancellation)


# --- the file ----------------------------------------------------------------------


def _export_tmx(document: Structure, filepath: str | PathLike[str], cancellation: threading.Event | None) -> None:
    xml_stream.check_document(document)
    path = Path(filepath)
    items = iter(_iter_items(document))
    try:
        with atomic_output_path(path, "wb", cancellation=cancellation) as stream:
            _write_document(stream, document, items, cancellation)
    except AsyncExportCancelled:
        pass
    finally:
        _close_iterator(items)


def _write_document(stream: Any, document: Structure, items: Any, cancellation: threading.Event | None) -> None:
    with etree.xmlfile(stream, encoding="UTF-8") as xf:
        xf.write_declaration()
        with xf.element("tmx", {"version": "1.4"}):
            _indent(xf, 1)
            header: Any = _build_header(document)
            etree.indent(header, space="  ", level=1)
            xf.write(header)
            _indent(xf, 1)
            with xf.element("body"):
                for pair in items:
                    unit_id, unit = xml_stream.checked_pair(pair)
                    raise_if_cancelled(cancellation)
                    _indent(xf, 2)
                    try:
                        _write_tu(xf, unit_id, unit, document)
                    except (ValueError, UnicodeEncodeError) as error:
                        raise_unit_text_fault("TMX text", unit_id, unit, error, True)
                raise_if_cancelled(cancellation)
                _indent(xf, 1)
            _indent(xf, 0)
    raise_if_cancelled(cancellation)
    stream.write(b"\n")


def _iter_items(document: Structure) -> Any:
    return xml_stream.iter_items(document)


def _close_iterator(items: object) -> None:
    xml_stream.close_iterator(items)


def _indent(xf: XmlWriter, level: int) -> None:
    xml_stream.indent(xf, level)


def _property_type(key: str) -> str:
    return key[len(_PROPERTY_PREFIX) :] if key.startswith(_PROPERTY_PREFIX) else key


def _build_header(document: Structure) -> Any:
    extensions = document.extensions
    attributes: dict[str, str] = {}
    for name, key, default in _HEADER_ATTRIBUTES:
        attributes[name] = _extension_or(extensions, key, default)
    source_locale = _source_locale(document)
    attributes["adminlang"] = _extension_or(extensions, "admin_locale", source_locale)
    attributes["srclang"] = source_locale
    attributes["datatype"] = _extension_or(extensions, "data_type", "text")
    header: Any = etree.Element("header", attributes)
    if document.export_timestamp:
        header.set("creationdate", document.export_timestamp)
    written: set[str] = set()
    for key, value in extensions.items():
        checked_str(key)
        checked_str(value)
        if key.startswith(_PROPERTY_PREFIX):
            prop_type = _property_type(key)
            found = _PO_HEADER_READER_KEYS.get(key)
            if found is not None:
                # Written under the type the reader maps back to the PO key.
                prop_type = found[1]
                written.add(found[0])
            _header_prop(header, prop_type, value)
    for key, prop_type in _PO_HEADER_PROPS:
        header_value = extensions.get(key)
        if header_value is not None and key not in written:
            _header_prop(header, prop_type, checked_str(header_value))
    return header


def _header_prop(header: Any, prop_type: str, value: str) -> None:
    prop: Any = etree.SubElement(header, "prop", {"type": prop_type})
    prop.text = value


def _extension_or(extensions: dict[str, str], key: str, default: str) -> str:
    value = extensions.get(key)
    return checked_str(value) if value is not None else default


# --- one unit ----------------------------------------------------------------------


def _write_tu(xf: XmlWriter, unit_id: str, unit: Data, document: Structure) -> None:
    # The unit is built as one small tree with its whitespace and written in
    # one call: far cheaper than a writer scope per element, and the same bytes.
    summary = _comment_summary(unit)
    tu: Any = etree.Element("tu", _tu_attributes(unit_id, unit))
    tu.text = _INDENT_3
    last: Any = None
    for prop_type, value in _unit_properties(unit, summary):
        last = etree.SubElement(tu, "prop", {"type": prop_type})
        last.text = value
        last.tail = _INDENT_3
    for comment in unit.comments:
        checked = _checked_comment(comment)
        context = checked.context
        if context and _is_note(checked):
            last = etree.SubElement(tu, "note")
            last.text = context
            last.tail = _INDENT_3
    for locale, text, parts, tag_map in _language_sides(unit_id, unit, document):
        if parts and not parts_usable(text, parts, tag_map):
            _warn_plain(unit_id, locale)
        try:
            last = _build_tuv(locale, text, parts, tag_map)
        except (NestingError, CodeContentError) as crossed:
            raise nesting_refusal("TMX text", unit_id, locale, crossed) from None
        last.text = _INDENT_4
        last[0].tail = _INDENT_3
        last.tail = _INDENT_3
        tu.append(last)
    if last is not None:
        last.tail = _INDENT_2
    xf.write(tu)


def _tu_attributes(unit_id: str, unit: Data) -> dict[str, str]:
    attributes = _unit_id_attributes(unit_id, unit)
    attributes.update(tu_attributes(unit))
    return attributes


def _unit_id_attributes(unit_id: str, unit: Data) -> dict[str, str]:
    held = unit.extensions.get("unit_id")
    tuid = checked_str(held) if held is not None else unit_id
    # A unit read from a `tu` without `tuid` keeps none; an empty `tuid`
    # would be an id that no reader can tell apart.
    return {"tuid": xml_stream.xml_safe_id(tuid)} if tuid else {}


def _comment_summary(unit: Data) -> _CommentSummary:
    summary = _CommentSummary()
    for comment in unit.comments:
        origin = _checked_comment(comment).origin
        if origin is None:
            continue
        if summary.creator_id is None and origin.creator_id:
            summary.creator_id = origin.creator_id
        if summary.project is None and origin.project:
            summary.project = origin.project
        if summary.system is None and origin.system:
            summary.system = origin.system
        if summary.creator_id is not None and summary.project is not None and summary.system is not None:
            break
    return summary


def _write_unit_properties(xf: XmlWriter, unit: Data, comment_summary: _CommentSummary) -> None:
    for prop_type, value in _unit_properties(unit, comment_summary):
        _write_prop(xf, prop_type, value)


def _unit_properties(unit: Data, summary: _CommentSummary) -> list[tuple[str, str]]:
    """The unit's `prop` elements as (type, value), in writing order."""
    props: list[tuple[str, str]] = []
    extensions = unit.extensions
    # The props the unit read, given back as they were read; the status and
    # origin they hold are not written a second time.
    recorded, covered = recorded_properties(extensions, unit.comments, unit.status)
    if unit.status is not TranslationStatus.UNKNOWN and STATUS_SLOT not in covered:
        props.append(("x-status", str(unit.status.value)))
    _context_props(props, "x-previous-", unit.previous_context)
    _context_props(props, "x-next-", unit.next_context)
    if summary.project and PROJECT_SLOT not in covered:
        props.append(("x-project", summary.project))
    if summary.system and SYSTEM_SLOT not in covered:
        props.append(("x-system", summary.system))
    props.extend(recorded)
    written: set[str] = set()
    for key, value in extensions.items():
        checked_str(key)
        checked_str(value)
        if not key.startswith(_PROPERTY_PREFIX) or key in _GETTEXT_COMMENT_READER_KEYS or key in covered:
            continue
        gettext = _GETTEXT_READER_KEYS.get(key)
        if gettext is not None:
            # The reader's copy of a gettext property: written once, under the
            # type the reader maps back onto the PO extension.
            if gettext[0] not in extensions:
                props.append((gettext[1], value))
                written.add(gettext[0])
        elif value:
            props.append((_property_type(key), value))
    for key, prop_type in _GETTEXT_PROPS:
        found = extensions.get(key)
        if found is None or key in written:
            continue
        # An empty msgctxt is a context of its own in gettext; keep it.
        if found or key == "po_msgctxt":
            props.append((prop_type, found))
    for comment in unit.comments:
        # Every comment is a note, which reads back as an extracted comment:
        # only a translator's comment needs its kind as a property too.
        if comment.extensions.get("po_comment_kind") == "translator":
            props.append((_GETTEXT_COMMENT_PROPS["translator"], comment.context))
    return props


def _context_props(props: list[tuple[str, str]], prefix: str, context: AdjacentContext | None) -> None:
    if context is None:
        return
    for suffix, value in (("id", context.unit_id), ("source-text", context.source), ("target-text", context.target)):
        if value:
            props.append((prefix + suffix, value))


def _write_prop(xf: XmlWriter, prop_type: str, value: str) -> None:
    _indent(xf, 3)
    with xf.element("prop", {"type": prop_type}):
        xf.write(value)


def _write_prop_if_present(xf: XmlWriter, prop_type: str, value: str | None) -> None:
    if value:
        _write_prop(xf, prop_type, value)


def _is_note(comment: Comment) -> bool:
    """Whether a comment is written as a `note`: every comment is, so that
    any TMX reader sees it; a translator's comment also has the property
    that gives its kind back to the TMX reader, which then keeps one comment."""
    return True


def _write_comments(xf: XmlWriter, unit: Data) -> None:
    for comment in unit.comments:
        checked = _checked_comment(comment)
        context = checked.context
        if context and _is_note(checked):
            _indent(xf, 3)
            with xf.element("note"):
                xf.write(context)


def warn_plain_codes(unit_id: str, unit: Data, document: BaseStructure) -> None:
    """The warnings of a unit made ready whose inline codes the writer
    writes as plain text."""
    for locale, text, parts, tag_map in _language_sides(unit_id, unit, document):
        if parts and not parts_usable(text, parts, tag_map):
            _warn_plain(unit_id, locale)


def _warn_plain(unit_id: str, locale: str) -> None:
    logger.warning(
        "TMX export: inline codes of unit " + unit_name(unit_id) + " (" + locale + ") written as plain"
        " text; its segment parts no longer match its text"
    )


def _language_sides(
    unit_id: str, unit: Data, document: Structure
) -> list[tuple[str, str, list[SegmentPart], dict[str, TieData]]]:
    """(locale, text, parts, tag map) of each `tuv`: source, legacy target, targets."""
    tags = unit.tags
    sides: list[tuple[str, str, list[SegmentPart], dict[str, TieData]]] = [
        (
            _source_locale(document),
            unit.source,
            list(tags.source_parts) if tags is not None else [],
            tags.source_tag_map if tags is not None else {},
        )
    ]
    entries: list[tuple[str, TargetData]] = []
    unnamed: TargetData | None = None
    for locale, entry in unit.targets.items():
        checked_str(locale)
        if type(entry) is not TargetData:
            raise expected_type_error("varno.data.structure.TargetData", entry)
        if locale:
            entries.append((locale, entry))
        elif entry.text is not None:
            unnamed = entry
    if unnamed is not None:
        # A translation filed under an empty language names none: it is the
        # unit's own target, and an empty `xml:lang` would be no language.
        _add_unnamed_side(sides, unit_id, unnamed, entries, unit.target is not None, document)
    if unit.target is not None:
        legacy = _legacy_locale(document)
        if legacy is None:
            raise xml_stream.no_target_locale_error("TMX", unit_id)
        # One `tuv` per locale: an entry of `targets` for the same locale (in
        # any case, as locale tags are) is the unit's own record of that
        # target and wins over the legacy field.
        if not any(entry.text is not None and same_locale(locale, legacy) for locale, entry in entries):
            sides.append(
                (
                    legacy,
                    unit.target,
                    list(tags.target_parts) if tags is not None else [],
                    tags.target_tag_map if tags is not None else {},
                )
            )
    for locale, entry in entries:
        if entry.text is not None:
            sides.append((locale, entry.text, _target_parts(entry.tags), _target_tag_map(entry.tags)))
    return sides


def _add_unnamed_side(
    sides: list[tuple[str, str, list[SegmentPart], dict[str, TieData]]],
    unit_id: str,
    entry: TargetData,
    entries: list[tuple[str, TargetData]],
    has_own_target: bool,
    document: Structure,
) -> None:
    """The side of a translation of no language: the locale of the units'
    own targets, unless the unit's own target or an entry of that locale
    already holds it; refused when the document names no such locale."""
    legacy = _legacy_locale(document)
    if legacy is None:
        raise xml_stream.no_target_locale_error("TMX", unit_id)
    if has_own_target or any(other.text is not None and same_locale(locale, legacy) for locale, other in entries):
        return
    text = entry.text
    if text is not None:
        sides.append((legacy, text, _target_parts(entry.tags), _target_tag_map(entry.tags)))


def _source_locale(document: Structure) -> str:
    """The source language as TMX names it: a document that knows none has
    "und" (undetermined), as an empty `xml:lang` would lose the sources
    when the file is read back."""
    return document.source_locale or _UNDETERMINED


def _legacy_locale(document: Structure) -> str | None:
    """The locale of the units' legacy `target`: the document's target
    locale, else its one declared target locale."""
    if document.target_locale is not None:
        return document.target_locale
    distinct: list[str] = []
    for locale in document.target_locales:
        if locale not in distinct:
            distinct.append(checked_str(locale))
    return distinct[0] if len(distinct) == 1 else None


def _write_tuv(
    xf: XmlWriter, locale: str, text: str, parts: list[SegmentPart], tag_map: dict[str, TieData]
) -> None:
    _indent(xf, 3)
    tuv: Any = _build_tuv(locale, text, parts, tag_map)
    tuv.text = "\n        "
    tuv[0].tail = "\n      "
    xf.write(tuv)


def _checked_comment(comment: object) -> Comment:
    if type(comment) is not Comment:
        raise expected_type_error("varno.data.structure.Comment", comment)
    return comment


# --- segments (see tmx_segments) ---------------------------------------------------------


def _build_tuv(locale: str, text: str, parts: list[SegmentPart], tag_map: dict[str, TieData]) -> Any:
    return build_tuv(locale, text, parts, tag_map)


def _build_seg(text: str, parts: list[SegmentPart], tag_map: dict[str, TieData]) -> Any:
    return build_seg(text, parts, tag_map)


def _build_code_element(code: TieData, pair_numbers: dict[str, str]) -> Any:
    return build_code_element(code, pair_numbers)


def _pair_numbers(tag_map: dict[str, TieData]) -> dict[str, str]:
    return pair_numbers_for(tag_map)


def _pair_number(code: TieData, pair_numbers: dict[str, str]) -> str:
    return pair_number(code, pair_numbers)


def _append_text(seg: Any, last_child: Any, value: str) -> Any:
    return append_text(seg, last_child, value)


def _is_open(tie_type: TieType) -> bool:
    return xml_stream.is_open(tie_type)


def _is_close(tie_type: TieType) -> bool:
    return xml_stream.is_close(tie_type)


def _target_parts(tags: TargetTags | None) -> list[SegmentPart]:
    return target_parts(tags)


def _target_tag_map(tags: TargetTags | None) -> dict[str, TieData]:
    return target_tag_map(tags)


# --- element-tree twins --------------------------------------------------------------------


def _build_tu(unit_id: str, unit: Data, document: Structure) -> Any:
    """The `tu` of `_write_tu` as a detached tree, without whitespace."""
    if type(document) is not BaseStructure:
        raise expected_type_error("varno.data.structure.BaseStructure", document)
    summary = _comment_summary(unit)
    tu: Any = etree.Element("tu", _tu_attributes(unit_id, unit))
    _append_unit_properties(tu, unit, summary)
    _append_comments(tu, unit)
    for locale, text, parts, tag_map in _language_sides(unit_id, unit, document):
        tu.append(_build_tuv(locale, text, parts, tag_map))
    return tu


def _append_unit_properties(tu: Any, unit: Data, comment_summary: _CommentSummary | None = None) -> None:
    summary = comment_summary if comment_summary is not None else _comment_summary(unit)
    for prop_type, value in _unit_properties(unit, summary):
        _append_prop_if_present(tu, prop_type, value)


def _append_prop_if_present(tu: Any, prop_type: str, value: str | None) -> None:
    if value or (value is not None and prop_type == "x-po-msgctxt"):
        prop: Any = etree.SubElement(tu, "prop", {"type": prop_type})
        prop.text = value


def _append_comments(tu: Any, unit: Data) -> None:
    for comment in unit.comments:
        checked = _checked_comment(comment)
        context = checked.context
        if context and _is_note(checked):
            note: Any = etree.SubElement(tu, "note")
            note.text = context


# Compiled, a coroutine function shows no parameters of its own.
shows_signature_of(export_tmx_async, export_tmx)
