"""Writer of HTML documents.

Without a source file a document becomes a minimal page: its meta units in
the head, one element per unit in the body. With a source HTML file the
output is a copy of that file in which every element the HTML reader turned
into a unit carries that unit's translation instead of its text.

Re-insertion reads the source twice with libxml2's HTML parser in recovery
mode, in the encoding the page declares (`varno.parsers.html.page_encoding`).
The indexing pass calls the reader's own element operations, so it numbers
units exactly as the reader does, and records for each element its
start-tag ordinal and unit id in a private SQLite spool beside the
translations. The serializing pass counts start tags the same way and
writes each element's translation where its text stood; whitespace around
a replaced text is kept. Everything else is the source as written: the
text, comments, doctype and tags around the translated elements, and
untouched units whole (`varno.exporters.html_raw_tags`; a doctype loses
only its entities that point outside the page), the tags of a translated
block's inline elements (`varno.exporters.html_source_tags`) and the
encoding the page declares (`varno.exporters.html_encoding`); nothing the
parser implies is added. Where the parser placed some text elsewhere than
the source has it (`varno.exporters.html_copy_check`), the page is written
a second time from the parser's events. Neither pass holds the tree, the
source or the output in memory. The output is committed atomically, and
only when the source did not change between the passes.

Errors: `TypeError` for wrong argument types, `ValueError` for unusable
output paths and locale sets, `RuntimeError` with fixed texts when the two
passes disagree or the source changes, `AsyncExportCancelled` when the
cancellation event is set. A document with several target locales and none
selected becomes one file per locale, `index.<locale>.html`.
"""

from __future__ import annotations

import json
import os
import re
import sqlite3
import tempfile
from collections.abc import Callable, Coroutine, Iterable, Iterator
from contextlib import AbstractContextManager
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Final, Protocol, TypeAlias

from varno.type_checks import checked_bool as _check_bool
from varno.type_checks import expected_type_error as _type_error
from varno.core.logger import logger
from varno.data.structure import BaseStructure, CodePart, Data, SegmentPart, StreamingStructure
from varno.data.tag_types import TieData, TieType
from varno.data.targets import StreamingTargetSplit
from varno.export_projection import prepare_checked_document
from varno.exporters.html_copy_check import CopyCheck
from varno.exporters.html_encoding import EncodedWriter, declared_charset, keeps_declaration, output_codec
from varno.exporters.html_raw_tags import RawTags, respelled, same_attributes, subset_residue, written_attributes
from varno.exporters.html_source_tags import marked_rendering, named_tag_mark, source_number, with_source_tags
from varno.exporters.html_stretches import marked_segment, split_rendered
from varno.exporters.html_wide_source import utf8_copy, wide_source
from varno.io.doctype import confined_doctype, doctype_end
from varno.exporters.input_checks import check_document, checked_unit_item, close_unit_items, refuse_unwritable
from varno.exporters.selection import unit_for_locale
from varno.exporters.source_export import SourceExportJob
from varno.io.atomic import atomic_output_path, raise_if_cancelled, run_cancellable_export
from varno.io.target_journal import journaled_targets
from varno.io.filenames import FILENAME_COLLISION, LocaleFilenameError, locale_output_names
from varno.io.input_files import input_path, open_input
from varno.io.sqlite_spool import SqliteSpool
from varno.io.text_faults import raise_encode_fault
from varno.parsers.html.break_lines import laid_void_codes
from varno.parsers.html.page_encoding import ascii_codec, settled_encoding, xml_declared_encoding
from varno.parsers.html.extraction import (
    _WHITESPACE,
    HtmlExtractor,
    _html_events,
    _is_block_tag,
    _is_inline_tag,
    _is_standalone_tag,
    html_parser_options,
)
from varno.types.content import (
    Segment,
    TagSyntax,
    UnsupportedTagPolicy,
    iter_rendered,
    segment_from_legacy,
    segment_of_parts,
)

__all__ = ["export_html", "export_html_async"]

# lxml ships no type information; the binding is reached as an untyped module.
from lxml import etree as _etree  # type: ignore[import-untyped]

Structure: TypeAlias = BaseStructure | StreamingStructure
ExtractItem: TypeAlias = tuple[str, Data]

_MAX_TARGET_LOCALES: Final = 256
# The placeholder engine's limit of occurrences in one text.
_MAX_PLACEHOLDERS: Final = 4096
_MAX_SPOOL_BYTES: Final = 4294967296
_READ_CHUNK_BYTES: Final = 1048576

_KIND_META: Final = 0
_KIND_IMAGE: Final = 1
_KIND_BLOCK_TEXT: Final = 2
_KIND_BLOCK_DIRECT: Final = 3
_KIND_BLOCK_INLINE: Final = 4
_BLOCK_KINDS: Final = frozenset({_KIND_BLOCK_TEXT, _KIND_BLOCK_DIRECT, _KIND_BLOCK_INLINE})
# An inline element that holds a nested block but no text of its own: no
# unit, but copied rather than replaced, so the nested block keeps its place.
_KIND_TRANSPARENT: Final = 5
_NO_UNIT: Final = ""

_HEAD_METADATA: Final = 0
_HEAD_CONTENT: Final = 1

_VOID_TAGS: Final[frozenset[str]] = frozenset(
    {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track", "wbr"}
)
_RAW_TEXT_TAGS: Final[frozenset[str]] = frozenset({"script", "style"})
# The elements an HTML parser implies when a page leaves them out.
_IMPLIED_TAGS: Final[frozenset[str]] = frozenset({"html", "head", "body"})


_NEEDS_SELECTED_LOCALE: Final = "HTML export needs a selected target locale for a single output path"
_COLLIDING_NAMES: Final = "Target locales produce colliding HTML filenames"
_UNSAFE_LOCALE: Final = "Unsafe target locale for HTML filename: "
_SOURCE_CHANGED: Final = "source HTML changed while it was being exported"
_PASSES_DIFFER: Final = "HTML source changed between indexing and serialization"
_UNBALANCED: Final = "HTML parser returned an unbalanced element stream"

# An element name taken from a unit id must be a plain HTML name; anything
# else would change the markup of the page.
_ELEMENT_NAME: Final = re.compile(r"[A-Za-z][A-Za-z0-9-]*")
_UNIT_NUMBER: Final = re.compile(r"[0-9]+")
_XML_DECLARATION_BYTES: Final = 512
_PROLOGUE: Final = re.compile(
    rb"(?:\xef\xbb\xbf)?(?:[ \t\r\n]+|<\?.*?\?>|<!--.*?-->|<!DOCTYPE(?:[^\[>]|\[.*?\])*>)*", re.IGNORECASE | re.DOTALL
)

_DOCTYPE_START: Final = re.compile(r"<!DOCTYPE", re.IGNORECASE)
_UTF8_CONTENT: Final = re.compile(r"charset\s*=\s*[\"']?utf-?8[\"']?\s*$", re.IGNORECASE)
_SPOOL_PREFIX: Final = "varno-html-export-"
_SPOOL_FILE: Final = "export.sqlite3"
_SPOOL_SETTINGS: Final = (
    "PRAGMA journal_mode=OFF",
    "PRAGMA synchronous=OFF",
    "PRAGMA temp_store=FILE",
    "PRAGMA cache_size=-2048",
)
_SPOOL_SCHEMA: Final = (
    "CREATE TABLE replacements (unit_id TEXT PRIMARY KEY, target TEXT NOT NULL, rendered TEXT, "
    "is_markup INTEGER NOT NULL, image_alts TEXT) WITHOUT ROWID",
    "CREATE TABLE mappings (ordinal INTEGER PRIMARY KEY, unit_id TEXT NOT NULL, kind INTEGER NOT NULL, "
    "tag TEXT NOT NULL)",
    "CREATE TABLE pending (ordinal INTEGER PRIMARY KEY, prefix TEXT NOT NULL, kind INTEGER NOT NULL, "
    "tag TEXT NOT NULL, owner INTEGER, head_category INTEGER)",
    "CREATE INDEX pending_owner ON pending(owner, ordinal)",
    "CREATE INDEX pending_head ON pending(head_category, ordinal)",
    "CREATE TABLE image_blocks (ordinal INTEGER PRIMARY KEY, block INTEGER NOT NULL)",
    "CREATE INDEX image_blocks_block ON image_blocks(block, ordinal)",
)
_INSERT_MAPPING: Final = "INSERT INTO mappings (ordinal, unit_id, kind, tag) VALUES (?, ?, ?, ?)"
_INSERT_PENDING: Final = (
    "INSERT INTO pending (ordinal, prefix, kind, tag, owner, head_category) VALUES (?, ?, ?, ?, ?, ?)"
)
_SELECT_OWNER: Final = (
    "SELECT ordinal, prefix, kind, tag FROM pending WHERE owner = ? AND head_category IS NULL ORDER BY ordinal"
)
_DELETE_OWNER: Final = "DELETE FROM pending WHERE owner = ? AND head_category IS NULL"
_SELECT_HEAD: Final = (
    "SELECT ordinal, prefix, kind, tag FROM pending WHERE head_category IS NOT NULL ORDER BY head_category, ordinal"
)
_DELETE_HEAD: Final = "DELETE FROM pending WHERE head_category IS NOT NULL"
_DELETE_REPLACEMENT: Final = "DELETE FROM replacements WHERE unit_id = ?"
_UPSERT_REPLACEMENT: Final = (
    "INSERT INTO replacements (unit_id, target, rendered, is_markup, image_alts) VALUES (?, ?, ?, ?, ?) "
    "ON CONFLICT(unit_id) DO UPDATE SET target=excluded.target, rendered=excluded.rendered, "
    "is_markup=excluded.is_markup, image_alts=excluded.image_alts"
)
_SELECT_ROWS: Final = (
    "SELECT mappings.ordinal, mappings.kind, mappings.tag, replacements.target, replacements.rendered, "
    "replacements.is_markup, replacements.image_alts FROM mappings LEFT JOIN replacements ON replacements.unit_id = mappings.unit_id "
    "ORDER BY mappings.ordinal"
)
_INSERT_IMAGE_BLOCK: Final = "INSERT INTO image_blocks (ordinal, block) VALUES (?, ?)"
_SELECT_BLOCK_IMAGES: Final = (
    "SELECT replacements.target FROM image_blocks LEFT JOIN mappings ON mappings.ordinal = image_blocks.ordinal "
    "LEFT JOIN replacements ON replacements.unit_id = mappings.unit_id WHERE image_blocks.block = ? "
    "ORDER BY image_blocks.ordinal"
)
# Stands for the alt text of the n-th image of a rendered block translation
# until the image's own translation is known; private-use characters cannot
# occur in the reader's attribute values by accident and survive escaping.
_KEPT_NAMES: Final[dict[TieType, tuple[str, TieType]]] = {
    TieType.B_OPEN: ("b", TieType.CUSTOM_OPEN),
    TieType.B_CLOSE: ("b", TieType.CUSTOM_CLOSE),
    TieType.I_OPEN: ("i", TieType.CUSTOM_OPEN),
    TieType.I_CLOSE: ("i", TieType.CUSTOM_CLOSE),
}
_ALT_MARK_OPEN: Final = "\ue000"
_ALT_MARK_CLOSE: Final = "\ue001"
_STYLE_MARK_OPEN: Final = "\ue002"
# The attribute that carries a kept style through the shared renderer.
_STYLE_STAND_IN: Final = "data-varno-kept-style"
_SELECT_UNMATCHED: Final = (
    "SELECT unit_id FROM replacements WHERE unit_id NOT IN (SELECT unit_id FROM mappings) ORDER BY unit_id LIMIT 6"
)
_COUNT_UNMATCHED: Final = "SELECT COUNT(*) FROM replacements WHERE unit_id NOT IN (SELECT unit_id FROM mappings)"


class _TextReader(Protocol):
    def read(self, size: int = -1, /) -> str: ...


class _TextWriter(Protocol):
    def write(self, text: str, /) -> int: ...


class _BinarySource(Protocol):
    def read(self, size: int = -1, /) -> bytes: ...

    def seekable(self) -> bool: ...

    def tell(self) -> int: ...

    def seek(self, offset: int, /) -> int: ...


# --- entry points -------------------------------------------------------------


def export_html(document: Structure, filepath: Any, source_html: Any = None, *, resolve_placeholders: bool = True) -> None:
    """Write `document` as HTML at `filepath` (a directory for several locales)."""
    check_document(document)
    _check_bool(resolve_placeholders)
    export_html_checked(document, filepath, source_html, resolve_placeholders=resolve_placeholders)


def export_html_checked(
    document: Structure, filepath: Any, source_html: Any = None, *, resolve_placeholders: bool = True
) -> None:
    """`export_html` with the document and the flag checked by the caller (the write door)."""
    _write_html(document, filepath, source_html, resolve_placeholders=resolve_placeholders, cancellation=None)


def export_html_async(
    document: Structure, filepath: Any, source_html: Any = None, *, resolve_placeholders: bool = True
) -> Coroutine[Any, Any, None]:
    """`export_html` on a worker thread; cancelling the await stops the worker."""
    check_document(document)
    _check_bool(resolve_placeholders)
    return export_html_async_checked(document, filepath, source_html, resolve_placeholders=resolve_placeholders)


def export_html_async_checked(
    document: Structure, filepath: Any, source_html: Any = None, *, resolve_placeholders: bool = True
) -> Coroutine[Any, Any, None]:
    """`export_html_async` with its arguments checked by the caller."""
    return _export_html_async(document, filepath, source_html, resolve_placeholders)


async def _export_html_async(document: Structure, filepath: Any, source_html: Any, resolve_placeholders: bool) -> None:
    worker = SourceExportJob(_write_html, document, filepath, source_html, resolve_placeholders)
    await run_cancellable_export(worker.run)


def _export_html(document: Any, filepath: Any, source_html: Any, *, resolve_placeholders: bool, cancellation: Any) -> None:
    """HTML regeneration's export: `_write_html` of arguments checked here."""
    checked = check_document(document)
    _check_bool(resolve_placeholders)
    _write_html(checked, filepath, source_html, resolve_placeholders=resolve_placeholders, cancellation=cancellation)


def _write_html(document: Structure, filepath: Any, source_html: Any, *, resolve_placeholders: bool, cancellation: Any) -> None:
    """The one body of every HTML export and of HTML regeneration, of a
    checked document and flag."""
    prepared = prepare_checked_document(document, resolve_placeholders=resolve_placeholders)
    syntax = _code_syntax(prepared)
    output = Path(filepath)
    target_locales = tuple(prepared.target_locales)
    if prepared.target_locale is not None or not target_locales:
        _export_html_single(prepared, output, source_html, cancellation, syntax)
        return
    if output.suffix:
        raise ValueError(_NEEDS_SELECTED_LOCALE)
    # The listed locales are named before a unit is read; the split may find
    # more in the units' own targets, and those are named before any file
    # is written, so a bad locale never leaves a partial set behind.
    _locale_output_names(target_locales)
    with StreamingTargetSplit(prepared, _cancellation=cancellation) as documents:
        names = _locale_output_names(tuple(documents))
        output.mkdir(parents=True, exist_ok=True)
        # The pages of the locales are one write: a failure puts back every one.
        with journaled_targets():
            for locale, locale_document in documents.items():
                raise_if_cancelled(cancellation)
                _export_html_single(locale_document, output / names[locale], source_html, cancellation, syntax)


def _export_html_single(
    document: Structure, path: Path, source_html: Any, cancellation: Any, syntax: TagSyntax = TagSyntax.HTML
) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    if source_html is not None:
        _export_from_source(document, path, input_path(source_html), cancellation, syntax)
    else:
        _export_minimal(document, path, cancellation, syntax)


_INPUT_SYNTAXES: Final[dict[str, TagSyntax]] = {
    "tmx": TagSyntax.TMX_14,
    "idml": TagSyntax.IDML,
    "docx": TagSyntax.DOCX,
    "pptx": TagSyntax.PPTX,
}


def _code_syntax(document: Structure) -> TagSyntax:
    """The markup of a document's inline codes: HTML for a document read
    from HTML (or made in memory), else the format it was read from, whose
    elements (XLIFF's `g`, say) are no HTML and must not reach a page."""
    extensions: object = getattr(document, "extensions", None)
    if not isinstance(extensions, dict):
        return TagSyntax.HTML
    input_format = extensions.get("input_format")
    if input_format == "xliff":
        version = extensions.get("xliff_version")
        return TagSyntax.XLIFF_12 if version in (None, "1.2", "1.0", "1.1") else TagSyntax.XLIFF_20
    if isinstance(input_format, str):
        return _INPUT_SYNTAXES.get(input_format, TagSyntax.HTML)
    return TagSyntax.HTML


def _rendered_codes(segment: Any, syntax: TagSyntax) -> list[str]:
    """Each part of the segment written as HTML; a code of another markup
    that has no HTML meaning is left out, its text kept."""
    policy = UnsupportedTagPolicy.ERROR if syntax is TagSyntax.HTML else UnsupportedTagPolicy.DROP
    return list(iter_rendered(segment, TagSyntax.HTML, native_syntax=syntax, unsupported_tags=policy))


def _locale_output_names(locales: tuple[str, ...]) -> dict[str, str]:
    if len(locales) > _MAX_TARGET_LOCALES:
        raise ValueError("HTML export supports at most " + str(_MAX_TARGET_LOCALES) + " target locales")
    unique: list[str] = []
    seen: set[str] = set()
    for locale in locales:
        if locale not in seen:
            seen.add(locale)
            unique.append(locale)
    try:
        pairs = locale_output_names(unique, prefix="index.", suffix=".html")
    except LocaleFilenameError as error:
        if error.reason == FILENAME_COLLISION:
            raise ValueError(_COLLIDING_NAMES) from error
        raise ValueError(_UNSAFE_LOCALE + repr(error.locale)) from error
    return dict(pairs)


# --- units ----------------------------------------------------------------------


def _iter_items(document: Structure) -> Iterable[object]:
    if isinstance(document, BaseStructure):
        return document.data.items()
    items: Iterable[object] = document.items
    return items


def _selected_items(document: Structure) -> Iterator[ExtractItem]:
    """The document's units, checked, each with its selected translation."""
    locale = document.target_locale
    items = iter(_iter_items(document))
    try:
        for item in items:
            unit_id, unit = checked_unit_item(item)
            selected = unit_for_locale(unit, locale)
            refuse_unwritable("HTML", unit_id, selected)
            yield unit_id, selected
    finally:
        close_unit_items(items)


def _html_id_field(unit_id: str) -> str | None:
    """The element field of an id of the HTML reader ("html:<field>:<n>"), else None."""
    fields = unit_id.split(":")
    if len(fields) == 3 and fields[0] == "html" and _UNIT_NUMBER.fullmatch(fields[2]) is not None:
        return fields[1]
    return None


def _is_meta_id(unit_id: str) -> bool:
    field = _html_id_field(unit_id)
    return field is not None and field.startswith("meta.")


def _is_image_id(unit_id: str) -> bool:
    return _html_id_field(unit_id) == "img.alt"


def _extract_tag_from_id(unit_id: str) -> str:
    """The element of a unit: the one an id of the HTML reader names; a unit
    read from another format is a paragraph, whatever its id looks like
    ("docx:body:p/0" names no HTML element)."""
    fields = unit_id.split(":")
    if len(fields) < 2 or fields[0] != "html" or _ELEMENT_NAME.fullmatch(fields[1]) is None:
        return "p"
    return fields[1]


def _escape(text: str) -> str:
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def _escape_text(text: str) -> str:
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def _rebuild_inline(unit: Data, is_target: bool, syntax: TagSyntax = TagSyntax.HTML) -> str:
    """The unit's target (or source) as HTML with its inline tags."""
    text = unit.source
    if is_target and unit.target is not None:
        text = unit.target
    tags = unit.tags
    if tags is None:
        return _escape(text)
    parts = tags.target_parts if is_target else tags.source_parts
    tag_map = tags.target_tag_map if is_target else tags.source_tag_map
    segment = segment_from_legacy(text, parts, tag_map, syntax=syntax)
    return "".join(_rendered_codes(segment, syntax))


def _alt_mark(index: int) -> str:
    return _ALT_MARK_OPEN + str(index) + _ALT_MARK_CLOSE


def _marked_image_alts(
    source_tag_map: dict[str, TieData], target_tag_map: dict[str, TieData]
) -> tuple[dict[str, TieData], list[str | None]]:
    """The target tag map with each image's alt text replaced by a mark.

    Images are numbered in source order, the order of the block's image
    elements; the list holds their alt texts as read (None without one).
    """
    marked = _named_as_read(target_tag_map)
    images = sorted(
        (entry for entry in source_tag_map.values() if entry.type is TieType.IMG), key=lambda entry: entry.position
    )
    if not images:
        return marked, []
    originals: list[str | None] = []
    for index, image in enumerate(images):
        alt = image.attributes.get("alt")
        originals.append(alt)
        entry = marked.get(image.id)
        if alt is None or entry is None or entry.type is not TieType.IMG:
            continue
        attributes = dict(entry.attributes)
        attributes["alt"] = _alt_mark(index)
        marked[image.id] = _retagged(entry, entry.type, attributes, entry.original_name)
    return marked, originals


def _style_mark(index: int) -> str:
    return _STYLE_MARK_OPEN + str(index) + _ALT_MARK_CLOSE


def _marked_styles(
    source_tag_map: dict[str, TieData], target_tag_map: dict[str, TieData]
) -> tuple[dict[str, TieData], list[str]]:
    """The target tag map with each source element's `style` under a marked
    stand-in attribute, and the style values by mark number.

    The shared renderer writes no `style` (a translation must not bring one
    in); an element copied from the source file keeps the one it had, in
    its place among the attributes.
    """
    marked: dict[str, TieData] = {}
    styles: list[str] = []
    for key, entry in target_tag_map.items():
        source = source_tag_map.get(entry.id)
        style = None if source is None else source.attributes.get("style")
        if style is None:
            marked[key] = entry
            continue
        attributes: dict[str, str] = {}
        placed = False
        for name, value in entry.attributes.items():
            if name == "style":
                attributes[_STYLE_STAND_IN] = _style_mark(len(styles))
                placed = True
            else:
                attributes[name] = value
        if not placed:
            attributes[_STYLE_STAND_IN] = _style_mark(len(styles))
        styles.append(style)
        marked[key] = _retagged(entry, entry.type, attributes, entry.original_name)
    return marked, styles


def _restored_styles(rendered: str, styles: list[str]) -> str:
    for index, style in enumerate(styles):
        rendered = rendered.replace(
            " " + _STYLE_STAND_IN + '="' + _style_mark(index) + '"', ' style="' + _escape(style) + '"'
        )
    return rendered


def _named_as_read(tag_map: dict[str, TieData]) -> dict[str, TieData]:
    """The tag map with `b` and `i` codes kept under their own element names.

    The shared renderer writes the strong and emphasis kinds as `strong` and
    `em`; a copy of a source file keeps the element the source used.
    """
    named: dict[str, TieData] = {}
    for key, entry in tag_map.items():
        kept = _KEPT_NAMES.get(entry.type)
        if kept is None:
            named[key] = entry
        else:
            named[key] = _retagged(entry, kept[1], dict(entry.attributes), kept[0])
    return named


def _retagged(entry: TieData, kind: TieType, attributes: dict[str, str], name: str | None) -> TieData:
    return TieData(
        id=entry.id,
        type=kind,
        attributes=attributes,
        attribute_data=entry.attribute_data,
        position=entry.position,
        order=entry.order,
        pair_id=entry.pair_id,
        original_name=name,
        original_text=entry.original_text,
    )


def _named_source_tags(segment: Any, pieces: list[str]) -> str:
    """The rendered parts of a translation whose codes came through another
    format: a code whose id names one of the source's tags (an XLIFF `g`
    with the id "t3") stands for that tag, written as the source wrote it;
    any other is left out."""
    written: list[str] = []
    for part, piece in zip(segment.parts, pieces):
        if not isinstance(part, CodePart):
            written.append(piece)
            continue
        code = segment.codes.get(part.ref)
        number = None
        if code is not None:
            for attribute in code.native.attributes:
                if attribute.name == "id":
                    number = source_number(attribute.value)
        written.append(piece if number is None else named_tag_mark(number))
    return "".join(written)


def _plain_with_voids(
    unit_id: str, target: str, source_parts: list[SegmentPart], tag_map: dict[str, TieData], syntax: TagSyntax
) -> Segment:
    """The segment of a translation without codes: the source's line
    breaks and images back in it (`varno.parsers.html.break_lines`), its
    links and formatting left out; each loss or move said, naming the unit."""
    laid = laid_void_codes(target, source_parts, tag_map)
    kept = [] if laid is None else laid[0]
    voids = {part.ref for part in kept if isinstance(part, CodePart)}
    if any(isinstance(part, CodePart) and part.ref not in voids for part in source_parts):
        # A plain translation cannot say which of its words a link or a
        # format spans.
        logger.warning(
            "HTML unit %s: its translation has no inline tags, so the elements of its source that hold "
            "text (links, formatting) are not written",
            unit_id,
        )
    if laid is None:
        return segment_from_legacy(target, [], tag_map, syntax=syntax)
    if not laid[1]:
        logger.warning(
            "HTML unit %s: its translation has no inline tags and not one line per line of its source, so "
            "the line breaks and images of its source follow its text",
            unit_id,
        )
    return segment_of_parts(kept, {ref: tag_map[ref] for ref in voids}, syntax=syntax)


def _code_count(parts: Iterable[object]) -> int:
    return sum(1 for part in parts if isinstance(part, CodePart))


def _has_codes(parts: Iterable[object]) -> bool:
    for part in parts:
        if isinstance(part, CodePart):
            return True
    return False


def _copy_text(source: _TextReader, destination: _TextWriter, cancellation: Any) -> None:
    while True:
        chunk = source.read(_READ_CHUNK_BYTES)
        if not chunk:
            return
        raise_if_cancelled(cancellation)
        destination.write(chunk)


# --- minimal page ---------------------------------------------------------------


def _export_minimal(document: Structure, output: Path, cancellation: Any, syntax: TagSyntax = TagSyntax.HTML) -> None:
    """A small page: meta units in the head, one element per unit in the body."""
    target_locale = document.target_locale
    language = target_locale if isinstance(target_locale, str) and target_locale else document.source_locale or ""
    with (
        tempfile.TemporaryFile("w+", encoding="utf-8", newline="\n") as head,
        tempfile.TemporaryFile("w+", encoding="utf-8", newline="\n") as body,
    ):
        items = _selected_items(document)
        try:
            for unit_id, unit in items:
                raise_if_cancelled(cancellation)
                _write_minimal_unit(unit_id, unit, head, body, syntax)
        finally:
            close_unit_items(items)
        head.seek(0)
        body.seek(0)
        with atomic_output_path(output, "w", cancellation=cancellation, encoding="utf-8", newline="\n") as handle:
            handle.write(
                "\n".join(("<!DOCTYPE html>", '<html lang="' + _escape(language) + '">', "<head>", '<meta charset="utf-8">', ""))
            )
            _copy_text(head, handle, cancellation)
            handle.write("</head>\n<body>\n")
            _copy_text(body, handle, cancellation)
            handle.write("</body>\n</html>")


def _write_minimal_unit(
    unit_id: str, unit: Data, head: _TextWriter, body: _TextWriter, syntax: TagSyntax = TagSyntax.HTML
) -> None:
    text = unit.target if unit.target is not None else unit.source
    if _is_meta_id(unit_id):
        name_value: object = unit.extensions.get("meta_name", "")
        if not isinstance(name_value, str):
            raise _type_error("str", name_value)
        head.write('<meta name="' + _escape(name_value) + '" content="' + _escape(text) + '">\n')
        return
    if _is_image_id(unit_id):
        return
    name = _extract_tag_from_id(unit_id)
    tags = unit.tags
    if tags is not None and tags.source_parts:
        content = _rebuild_inline(unit, unit.target is not None, syntax)
    else:
        content = _escape(text)
    body.write("<" + name + ">" + content + "</" + name + ">\n")


# --- re-insertion ---------------------------------------------------------------


def _source_fingerprint(path: Path) -> tuple[int, int, int, int, int]:
    status = os.stat(path)
    return status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns, status.st_ctime_ns


def _export_from_source(
    document: Structure, output: Path, source: Path, cancellation: Any, syntax: TagSyntax = TagSyntax.HTML
) -> None:
    """Write `source` to `output` with the document's translations in place."""
    raise_if_cancelled(cancellation)
    wide = wide_source(source)
    if wide is None:
        _export_read_source(document, output, source, source, None, cancellation, syntax)
        return
    with tempfile.TemporaryDirectory(prefix=_SPOOL_PREFIX) as directory:
        copy = Path(directory) / "page.html"
        utf8_copy(source, wide[0], copy, cancellation, wide[1])
        _export_read_source(document, output, source, copy, wide[0], cancellation, syntax)


def _export_read_source(
    document: Structure,
    output: Path,
    source: Path,
    read: Path,
    wide: str | None,
    cancellation: Any,
    syntax: TagSyntax,
) -> None:
    """Write the page `read` holds (`source`, or its UTF-8 copy when the
    source is in the `wide` codec) to `output`."""
    first = _source_fingerprint(source)
    with _HtmlExportSpool(cancellation) as spool:
        if not spool.index_source(read):
            _export_minimal(document, output, cancellation, syntax)
            return
        spool.add_units(document, syntax)
        if _source_fingerprint(source) != first:
            raise RuntimeError(_SOURCE_CHANGED)
        declared_first = _xml_declared_encoding(read)
        if declared_first is not None:
            # The XML declaration comes first in the page, before any meta.
            spool.declared_charset = declared_first
            spool.head_declares_encoding = True
        spool.source_codec = _source_codec(read, spool.declared_charset)
        codec = spool.settle_output_encoding(_is_ascii_file(read, cancellation))
        if wide is not None:
            # Written back in its own encoding, which every character has,
            # the page says what it said.
            codec = wide
            spool.keeps_declarations = True
            spool.adds_declaration = False
        with atomic_output_path(output, "wb", cancellation=cancellation) as handle:
            target_locale = document.target_locale
            writer = EncodedWriter(handle, codec)
            if not spool.write_document(read, writer, target_locale=target_locale, codec=codec, copies_source=True):
                # The parser placed some text elsewhere than the source has
                # it: the page is written from the parser's events instead.
                handle.seek(0)
                handle.truncate()
                writer = EncodedWriter(handle, codec)
                spool.write_document(read, writer, target_locale=target_locale, codec=codec)
            writer.finish()
            if _source_fingerprint(source) != first:
                raise RuntimeError(_SOURCE_CHANGED)
        spool.report_unmatched(source)


class _CancellationAwareReader:
    """A binary reader that checks cancellation and reads at most one chunk per call."""

    _source: _BinarySource
    _cancellation: Any

    def __init__(self, source: _BinarySource, cancellation: Any) -> None:
        self._source = source
        self._cancellation = cancellation

    def read(self, size: int = -1) -> bytes:
        raise_if_cancelled(self._cancellation)
        if size < 0 or size > _READ_CHUNK_BYTES:
            size = _READ_CHUNK_BYTES
        chunk: object = self._source.read(size)
        if not isinstance(chunk, bytes):
            raise _type_error("bytes", chunk)
        return chunk

    # The page's encoding is settled by reading ahead and coming back.
    def seekable(self) -> bool:
        return self._source.seekable()

    def tell(self) -> int:
        return self._source.tell()

    def seek(self, offset: int) -> int:
        return self._source.seek(offset)


class _HtmlExportSpool(AbstractContextManager["_HtmlExportSpool"]):
    """The element index of one source and the translations of one document, on disk."""

    _cancellation: Any
    _spool: SqliteSpool
    _connection: sqlite3.Connection
    _unit_index: int
    head_declares_encoding: bool
    # The charset the source's head declares first, or None.
    declared_charset: str | None
    # Whether a translation holds more than ASCII, and whether the output
    # gets a charset declaration where the source has none.
    non_ascii: bool
    adds_declaration: bool
    keeps_declarations: bool
    # The codec the source's text is read in.
    source_codec: str

    def __init__(self, cancellation: Any) -> None:
        self._cancellation = cancellation
        self._spool = SqliteSpool(_SPOOL_PREFIX, _SPOOL_FILE, _SPOOL_SETTINGS, _SPOOL_SCHEMA, max_bytes=_MAX_SPOOL_BYTES)
        self._connection = self._spool.connection
        self._unit_index = 0
        self.head_declares_encoding = False
        self.declared_charset = None
        self.non_ascii = False
        self.adds_declaration = True
        self.keeps_declarations = False
        self.raw_tags = None
        self.source_codec = "utf-8"

    def __enter__(self) -> _HtmlExportSpool:
        return self

    def __exit__(self, exc_type: object, exc_value: object, traceback: object) -> None:
        self._spool.close()

    def settle_output_encoding(self, ascii_source: bool) -> str:
        """The codec the page is written in, and whether its declarations
        stay and one is added.

        A page that names its encoding is written in it (where that can
        be, `output_codec`). One that names none is written in the encoding
        it was read in, so its bytes stay; only an ASCII page whose
        translations hold more than ASCII becomes UTF-8, and says so
        (a meta Content-Type without a charset gets one, or a meta
        charset is added), since a browser could read it otherwise."""
        declared = self.declared_charset
        if declared is not None:
            codec = output_codec(declared)
            self.keeps_declarations = keeps_declaration(declared, codec)
            self.adds_declaration = not self.head_declares_encoding
            return codec
        needs_declaration = ascii_source and self.non_ascii
        self.keeps_declarations = not needs_declaration
        self.adds_declaration = needs_declaration
        return "utf-8" if ascii_source or self.source_codec == "utf-8" else self.source_codec

    def index_source(self, source: Path) -> bool:
        found = _HtmlSourceIndexer(self, source, self._cancellation).run()
        self._connection.commit()
        return found

    def add_units(self, document: Structure, syntax: TagSyntax = TagSyntax.HTML) -> None:
        items = _selected_items(document)
        try:
            for unit_id, unit in items:
                raise_if_cancelled(self._cancellation)
                try:
                    self._add_unit(unit_id, unit, syntax)
                except UnicodeEncodeError as error:
                    raise_encode_fault("HTML text", unit_id, error)
        finally:
            close_unit_items(items)
        self._connection.commit()

    def _add_unit(self, unit_id: str, unit: Data, syntax: TagSyntax = TagSyntax.HTML) -> None:
        target = unit.target
        if target is None:
            self._connection.execute(_DELETE_REPLACEMENT, (unit_id,))
            return
        if not target.isascii():
            self.non_ascii = True
        tags = unit.tags
        rendered: str | None = None
        image_alts: str | None = None
        if tags is not None and tags.source_parts:
            tag_map, originals = _marked_image_alts(tags.source_tag_map, tags.target_tag_map)
            tag_map, styles = _marked_styles(tags.source_tag_map, tag_map)
            segment = segment_from_legacy(target, tags.target_parts, tag_map, syntax=syntax)
            if target == unit.source and _code_count(tags.source_parts) > _MAX_PLACEHOLDERS and not segment.codes:
                # The reader could give this block's codes no placeholders,
                # so its text came without them: the same text back is the
                # block as the source has it, markup and all. Any other text
                # is written, as every translation without codes is.
                self._connection.execute(_DELETE_REPLACEMENT, (unit_id,))
                return
            if _has_codes(tags.source_parts) and not segment.codes:
                # The elements kept are those of the source, as they stand there.
                segment = _plain_with_voids(unit_id, target, tags.source_parts, tags.source_tag_map, syntax)
            marked = marked_segment(segment, tags.source_parts)
            pieces = _rendered_codes(marked, syntax)
            if syntax is TagSyntax.HTML:
                rendering = marked_rendering(marked.parts, pieces)
            else:
                rendering = _named_source_tags(marked, pieces)
            rendered = _restored_styles(rendering, styles)
            if originals:
                image_alts = json.dumps(originals, ensure_ascii=False)
        self._connection.execute(
            _UPSERT_REPLACEMENT, (unit_id, target, rendered, 0 if rendered is None else 1, image_alts)
        )

    def write_document(
        self,
        source: Path,
        destination: _TextWriter,
        *,
        target_locale: str | None,
        codec: str = "utf-8",
        copies_source: bool = False,
    ) -> bool:
        """Write the page; with `copies_source`, the source text around its
        tags as it stands. False where that copy did not agree with the
        parser (`varno.exporters.html_copy_check`): the output is then
        incomplete and must be written again without it."""
        cursor = self._connection.execute(_SELECT_ROWS)
        try:
            serializer = _StreamingHtmlSerializer(
                destination, iter(cursor), cancellation=self._cancellation, target_locale=target_locale
            )
            serializer.head_declares_encoding = self.head_declares_encoding
            serializer.keeps_declarations = self.keeps_declarations
            serializer.adds_declaration = self.adds_declaration
            serializer.codec = codec
            serializer.copies_source = copies_source
            serializer.image_targets = self.block_image_targets
            try:
                self._serialize(source, serializer)
            except Exception:
                failed = serializer.write_error
                if failed is not None:
                    raise failed from None
                raise
        finally:
            cursor.close()
        return not copies_source or serializer.copy_agrees

    def _serialize(self, source: Path, serializer: _StreamingHtmlSerializer) -> None:
        raw = RawTags(self.source_codec)
        serializer.raw_tags = raw
        with open_input(source, "rb") as stream:
            chunk = stream.read(_READ_CHUNK_BYTES)
            options, _check = html_parser_options(chunk, stream)
            parser: Any = _etree.HTMLParser(target=serializer, **options)
            if not serializer.copies_source:
                serializer.prologue, serializer.residue = _prologue(chunk, self.source_codec)
            while chunk:
                raise_if_cancelled(self._cancellation)
                # The scanner reads each chunk before the parser, so that the
                # tags of the events the chunk gives are already queued.
                raw.feed(chunk)
                parser.feed(chunk)
                chunk = stream.read(_READ_CHUNK_BYTES)
        raw.feed(b"", final=True)
        raise_if_cancelled(self._cancellation)
        parser.close()
        serializer.verify_complete()

    def report_unmatched(self, source: Path) -> None:
        """Warn about translations whose unit ids no element of the source carries."""
        count_row: Any = self._connection.execute(_COUNT_UNMATCHED).fetchone()
        count = int(count_row[0]) if count_row is not None else 0
        if not count:
            return
        shown = [str(row[0]) for row in self._connection.execute(_SELECT_UNMATCHED)]
        logger.warning(
            "HTML export: %d translated unit(s) match no element of %s and were not written: %s",
            count,
            str(source),
            ", ".join(shown[:5]) + (", ..." if count > 5 else ""),
        )

    def record_image(self, ordinal: int, block: int) -> None:
        self._connection.execute(_INSERT_IMAGE_BLOCK, (ordinal, block))

    def block_image_targets(self, block: int) -> list[str | None]:
        """The alt translations of the images inside a block, in document order."""
        return [_optional_text(row[0]) for row in self._connection.execute(_SELECT_BLOCK_IMAGES, (block,))]

    def record_pending(
        self, ordinal: int, prefix: str, kind: int, tag: str, *, owner: int | None = None, head_category: int | None = None
    ) -> None:
        self._connection.execute(_INSERT_PENDING, (ordinal, prefix, kind, tag, owner, head_category))

    def emit_owner(self, owner: int) -> None:
        rows = self._connection.execute(_SELECT_OWNER, (owner,)).fetchall()
        for row in rows:
            self._emit(int(row[0]), str(row[1]), int(row[2]), str(row[3]))
        self._connection.execute(_DELETE_OWNER, (owner,))

    def emit_head(self) -> None:
        rows = self._connection.execute(_SELECT_HEAD).fetchall()
        for row in rows:
            self._emit(int(row[0]), str(row[1]), int(row[2]), str(row[3]))
        self._connection.execute(_DELETE_HEAD)

    def record_transparent(self, ordinal: int, tag: str) -> None:
        self._connection.execute(_INSERT_MAPPING, (ordinal, _NO_UNIT, _KIND_TRANSPARENT, tag))

    def emit_direct(self, ordinal: int, prefix: str, kind: int, tag: str) -> None:
        self._emit(ordinal, prefix, kind, tag)

    def _emit(self, ordinal: int, prefix: str, kind: int, tag: str) -> None:
        unit_id = prefix + ":" + str(self._unit_index)
        self._connection.execute(_INSERT_MAPPING, (ordinal, unit_id, kind, tag))
        self._unit_index += 1


class _HtmlSourceIndexer:
    """The first pass: which elements carry units, under the reader's own ids.

    It drives the reader's element operations in the places and order of the
    reader's extraction loop, so that the set of units, their prefixes, the
    pruning of the tree and the numbering are the reader's.
    """

    _spool: _HtmlExportSpool
    _source: Path
    _cancellation: Any
    _extractor: HtmlExtractor
    _ordinal: int
    _element_stack: list[tuple[Any, int]]
    _open_blocks: list[tuple[Any, int]]
    _block_had_released_children: dict[Any, bool]
    _block_holders: set[Any]
    _in_head: bool
    _head_emitted: bool

    def __init__(self, spool: _HtmlExportSpool, source: Path, cancellation: Any) -> None:
        self._spool = spool
        self._source = source
        self._cancellation = cancellation
        self._extractor = HtmlExtractor(str(source))
        self._ordinal = 0
        self._element_stack = []
        self._open_blocks = []
        self._block_had_released_children = {}
        self._block_holders = set()
        self._in_head = False
        self._head_emitted = False

    def run(self) -> bool:
        with open_input(self._source, "rb") as stream:
            reader = _CancellationAwareReader(stream, self._cancellation)
            events = _html_events(reader)
            try:
                for event, element in events:
                    raise_if_cancelled(self._cancellation)
                    tag = self._extractor._tag_name(element)
                    if event == "start":
                        self._start(element, tag)
                    else:
                        self._end(element, tag)
            except _etree.XMLSyntaxError:
                if self._ordinal != 0:
                    raise
            finally:
                events.close()
        if self._element_stack or self._open_blocks:
            raise RuntimeError(_UNBALANCED)
        if not self._head_emitted:
            self._spool.emit_head()
        return self._ordinal != 0

    def _start(self, element: Any, tag: str) -> None:
        self._ordinal += 1
        self._element_stack.append((element, self._ordinal))
        if tag == "head":
            self._in_head = True
        elif tag == "body" and not self._head_emitted:
            self._spool.emit_head()
            self._head_emitted = True
        if _is_block_tag(tag):
            self._open_blocks.append((element, self._ordinal))
            self._block_had_released_children[element] = False

    def _end(self, element: Any, tag: str) -> None:
        if not self._element_stack or self._element_stack[-1][0] is not element:
            raise RuntimeError(_UNBALANCED)
        ordinal = self._element_stack.pop()[1]
        is_block = _is_block_tag(tag)
        innermost_is_self = bool(self._open_blocks) and self._open_blocks[-1][0] is element
        block_ancestor: Any = None
        if is_block and innermost_is_self:
            if len(self._open_blocks) > 1:
                block_ancestor = self._open_blocks[-2][0]
        elif self._open_blocks:
            block_ancestor = self._open_blocks[-1][0]
        extractor = self._extractor
        if tag == "meta" and self._in_head and _declares_encoding(element.attrib):
            self._spool.head_declares_encoding = True
            if self._spool.declared_charset is None:
                self._spool.declared_charset = declared_charset(element.attrib)
        if tag == "meta" and self._in_head:
            item = extractor._extract_meta_element(element)
            if item is not None and not self._head_emitted:
                self._spool.record_pending(ordinal, item[0], _KIND_META, tag, head_category=_HEAD_METADATA)
        elif is_block:
            if block_ancestor is not None:
                extractor._mark_block_holders(element, block_ancestor, self._block_holders)
            released = self._block_had_released_children.pop(element, False)
            item = extractor._extract_block(element)
            if item is not None:
                self._record_content(ordinal, item[0], self._block_kind(element, released), tag)
            if block_ancestor is None and not self._in_head:
                self._spool.emit_owner(ordinal)
        elif tag == "img":
            item = extractor._extract_image(element)
            if item is not None:
                self._record_content(ordinal, item[0], _KIND_IMAGE, tag)
            if self._open_blocks and not self._in_head:
                self._spool.record_image(ordinal, self._open_blocks[-1][1])
        elif element in self._block_holders:
            self._end_block_holder(element, ordinal, tag, block_ancestor)
            return
        if tag == "head":
            self._in_head = False
            if not self._head_emitted:
                self._spool.emit_head()
                self._head_emitted = True
        if block_ancestor is not None and element.getparent() is block_ancestor and not _is_inline_tag(tag):
            self._block_had_released_children[block_ancestor] = True
        extractor._release_element(element, tag, block_ancestor)
        if is_block and innermost_is_self:
            self._open_blocks.pop()

    def _end_block_holder(self, element: Any, ordinal: int, tag: str, block_ancestor: Any) -> None:
        """An inline element holding a nested block: a unit of its own, as the reader makes it."""
        self._block_holders.discard(element)
        extractor = self._extractor
        item = extractor._extract_block(element)
        if item is not None:
            self._record_content(ordinal, item[0], self._block_kind(element, True), tag)
        else:
            self._spool.record_transparent(ordinal, tag)
        if element.getparent() is block_ancestor:
            self._block_had_released_children[block_ancestor] = True
        extractor._remove_from_block(element)

    def _record_content(self, ordinal: int, prefix: str, kind: int, tag: str) -> None:
        if self._in_head:
            if not self._head_emitted:
                self._spool.record_pending(ordinal, prefix, kind, tag, head_category=_HEAD_CONTENT)
            return
        if self._open_blocks:
            self._spool.record_pending(ordinal, prefix, kind, tag, owner=self._open_blocks[0][1])
            return
        self._spool.emit_direct(ordinal, prefix, kind, tag)

    def _block_kind(self, element: Any, had_released_children: bool) -> int:
        if len(element) == 0 and not had_released_children:
            return _KIND_BLOCK_TEXT
        if self._extractor._has_inline_children(element):
            return _KIND_BLOCK_INLINE
        return _KIND_BLOCK_DIRECT


# --- serializer -----------------------------------------------------------------


@dataclass(slots=True)
class _OutputFrame:
    """One open element of the serializing pass.

    A translated frame writes its translation where its first own text (or
    replaced inline element) stands; the whitespace that leads or trails each
    stretch of replaced content is copied, since the reader never counted it.
    """

    tag: str
    suppressed: bool
    translated_kind: int | None
    replacement: str = ""
    written: bool = False
    started: bool = False
    lead: str = ""
    trail: str = ""
    # Inline elements met inside so far, the element each stretch starts
    # with, and where in the captured output each stretch's piece goes.
    elements: int = 0
    stretch_starts: list[int] = field(default_factory=list)
    slots: list[int] = field(default_factory=list)
    capture_start: int = -1
    # The end tag the source wrote, when the start tag was copied as written.
    copied_start: bool = False
    # An html, head or body element the parser implied: no tag of its own.
    implied: bool = False
    # A replaced element numbered among the block's inline tags, as the
    # reader numbers them (inline, and inside nothing but such elements).
    countable: bool = False
    # A translated frame: the tags the source wrote for its inline tags, by
    # number (None where the parser implied one).
    source_tags: list[str | None] = field(default_factory=list)


def _parser_text(value: object) -> str:
    if isinstance(value, bytes):
        return value.decode("utf-8")
    if isinstance(value, str):
        return value
    raise _type_error("str", value)


def _declares_encoding(attributes: object) -> bool:
    """Whether a meta element's attributes declare the document's encoding."""
    source_attributes: Any = attributes
    for key, value in source_attributes.items():
        name = _parser_text(key).lower()
        if name == "charset":
            return True
        if name == "http-equiv" and _parser_text(value).strip().lower() == "content-type":
            return True
    return False


def _is_ascii_file(path: Path, cancellation: Any) -> bool:
    with open_input(path, "rb") as stream:
        while True:
            raise_if_cancelled(cancellation)
            chunk = stream.read(_READ_CHUNK_BYTES)
            if not chunk:
                return True
            if not chunk.isascii():
                return False


def _source_codec(path: Path, declared_in_head: str | None) -> str:
    """The codec the page's text is read in: as the parser is told to read
    it (`varno.parsers.html.page_encoding`), else as the parser finds it,
    by a charset declaration further on in the head or, without one, as
    ISO-8859-1."""
    with open_input(path, "rb") as stream:
        settled = settled_encoding(stream.read(_READ_CHUNK_BYTES), stream)
    told = None if settled is None or not settled[0] else settled[0]
    for name in (told, declared_in_head):
        codec = None if name is None else ascii_codec(name)
        if codec is not None:
            return codec
    return "iso8859-1"


def _xml_declared_encoding(source: Path) -> str | None:
    """The encoding an XML declaration at the start of the source names."""
    with open_input(source, "rb") as stream:
        return xml_declared_encoding(stream.read(_XML_DECLARATION_BYTES))


def _prologue(head: bytes, codec: str) -> tuple[str, str]:
    """What the source writes before its first element, as written: its
    byte-order mark, white space, XML declaration, doctype, comments and
    processing instructions. The parser reports these not as written (an
    XML declaration comes as a comment, a doctype after it not at all), so
    they are copied from the first bytes instead. A doctype keeps its
    external identifier and its internal declarations, less those that
    point outside the page (external and parameter entities); the second
    value is what the parser takes for the page's text of its internal
    subset (see `subset_residue`), white space left out."""
    match = _PROLOGUE.match(head)
    found = b"" if match is None else match.group(0)
    bom = ""
    if found.startswith(b"\xef\xbb\xbf"):
        found = found[3:]
        if codec == "utf-8":
            bom = "\ufeff"
    text = found.decode(codec, "replace")
    start = _DOCTYPE_START.search(text)
    if start is None:
        return bom + text, ""
    end = doctype_end(text, start.start())
    if end < 0:
        return bom + text, ""
    doctype = text[start.start() : end]
    residue = "".join(subset_residue(doctype).split())
    return bom + text[: start.start()] + confined_doctype(doctype)[0] + text[end:], residue


def _normalize_html_encoding(attributes: dict[str, str]) -> None:
    """Make a charset declaration say UTF-8, the output's encoding; one that
    already says so stays as written."""
    names: dict[str, str] = {}
    for name in attributes:
        names[name.lower()] = name
    charset = names.get("charset")
    if charset is not None:
        if attributes[charset].strip().lower() not in ("utf-8", "utf8"):
            attributes[charset] = "utf-8"
        return
    equiv = names.get("http-equiv")
    if equiv is not None and attributes[equiv].strip().lower() == "content-type":
        content = names.get("content", "content")
        if _UTF8_CONTENT.search(attributes.get(content, "")) is None:
            attributes[content] = "text/html; charset=utf-8"


class _StreamingHtmlSerializer:
    """The parser target of the second pass: writes the output as events arrive."""

    _destination: _TextWriter
    _mappings: Iterator[Any]
    _cancellation: Any
    _target_locale: str | None
    _next_mapping: tuple[int, int, str, str | None, str | None, str | None] | None
    _ordinal: int
    _frames: list[_OutputFrame]
    _doctype_written: bool
    _encoding_declared: bool
    _declaration_pending: bool
    _held_whitespace: str
    _captured: list[str]
    _capturing: int
    image_targets: Callable[[int], list[str | None]] | None
    # The first failure of the output (a full disk, say): the parser goes on
    # with events after a target error, and what fails next must not hide it.
    write_error: OSError | None
    head_declares_encoding: bool
    raw_tags: RawTags | None
    # Whether the source's charset declarations are true of the output, and
    # whether one is added where it has none.
    keeps_declarations: bool
    adds_declaration: bool
    codec: str
    prologue: str
    # Whether the source text around the tags is copied as it stands (else
    # it is written from the parser's events), and the check of that copy.
    copies_source: bool
    _copy_check: CopyCheck
    # What the parser reads as text of the doctype's internal subset, left
    # out where the text is written from the events.
    residue: str

    def __init__(self, destination: _TextWriter, mappings: Iterator[Any], *, cancellation: Any, target_locale: str | None) -> None:
        self.write_error = None
        self._destination = destination
        self._mappings = mappings
        self._cancellation = cancellation
        self._target_locale = target_locale
        self._next_mapping = self._read_mapping()
        self._ordinal = 0
        self._frames = []
        self._doctype_written = False
        self._encoding_declared = False
        self._declaration_pending = False
        self._held_whitespace = ""
        self._captured = []
        self._capturing = 0
        self.image_targets = None
        self.head_declares_encoding = False
        self.keeps_declarations = False
        self.adds_declaration = True
        self.codec = "utf-8"
        self.prologue = ""
        self.raw_tags = None
        self.copies_source = False
        self._copy_check = CopyCheck()
        self.residue = ""

    def start(self, tag: object, attributes: object) -> None:
        raise_if_cancelled(self._cancellation)
        self._ordinal += 1
        name = _parser_text(tag).lower()
        raw = self.raw_tags
        taken = raw.take_start(name) if raw is not None and raw.active else None
        written = None if taken is None else taken[2]
        mapping = self._mapping_for(self._ordinal, name)
        parent = self._frames[-1] if self._frames else None
        # An inline element that holds a nested block is a unit (or a
        # transparent element) of its own and is copied, not replaced.
        holds_block = mapping is not None and (mapping[0] in _BLOCK_KINDS or mapping[0] == _KIND_TRANSPARENT)
        if parent is not None and (
            parent.suppressed
            or parent.translated_kind == _KIND_BLOCK_TEXT
            or (parent.translated_kind == _KIND_BLOCK_INLINE and _is_inline_tag(name) and not holds_block)
        ):
            if not parent.suppressed:
                # The replaced inline element is content of the translation.
                self._begin_content(parent)
                parent.trail = ""
            if raw is not None:
                raw.ignored.clear()  # inside replaced content, as the reader reads it
            countable = _is_inline_tag(name) and (not parent.suppressed or parent.countable)
            if countable:
                self._count_element(written)
            suppressed = _OutputFrame(tag=name, suppressed=True, translated_kind=None, countable=countable)
            # Written `<a name="x"/>`, the element ends at once, with no end tag.
            suppressed.copied_start = written is not None and written.endswith("/>")
            self._frames.append(suppressed)
            return
        if parent is not None and parent.translated_kind is not None:
            self._end_stretch(parent, final=False)
        if raw is not None and raw.ignored:
            # End tags the parser ignored stay where the source wrote them
            # (in the copied source text, when that is copied).
            if not self.copies_source:
                self._write("".join(raw.ignored))
            raw.ignored.clear()
        if self._declaration_pending:
            # A head that opens with its own charset declaration keeps it as
            # the only one; otherwise the UTF-8 declaration goes first.
            self._settle_declaration(name == "meta" and _declares_encoding(attributes))
        if taken is not None and _copies(parent):
            self._copy_gap(taken[0], taken[1])
        self._doctype_written = True
        # Where the source's tags are followed, an element without a tag of
        # its own was implied by the parser (a fragment has no html, head or
        # body): it is not written, as the source did not write it. Where
        # the source text is copied, that holds for every element.
        implied = (
            written is None
            and raw is not None
            and raw.active
            and (self.copies_source or name in _IMPLIED_TAGS)
        )
        values: dict[str, str] = {}
        source_attributes: Any = attributes
        for key, value in source_attributes.items():
            values[_parser_text(key)] = _parser_text(value)
        as_read = dict(values)
        if name == "html" and self._target_locale:
            values["lang"] = self._target_locale
        if name == "meta" and not self.keeps_declarations:
            _normalize_html_encoding(values)
        translated_kind: int | None = None
        replacement = ""
        if mapping is not None:
            kind, mapped_target, rendered, image_alts = mapping
        else:
            kind, mapped_target, rendered, image_alts = -1, None, None, None
        if mapped_target is not None:
            target = mapped_target
            if kind == _KIND_META:
                values["content"] = target
            elif kind == _KIND_IMAGE:
                values["alt"] = target
            elif kind in _BLOCK_KINDS:
                translated_kind = kind
                replacement = rendered if rendered is not None else _escape(target)
                if image_alts is not None:
                    replacement = self._fill_image_alts(replacement, image_alts)
        if name == "body" and not self._encoding_declared and not implied and self.adds_declaration:
            self._write('<head><meta charset="utf-8"></head>')
            self._encoding_declared = True
        # The tag as the source wrote it, with the values this export changes
        # (a translated alt or content, the page's language, a charset) put in.
        kept: str | None = None
        if written is not None and self.copies_source and values == as_read:
            kept = written
        elif written is not None and _same_attributes(written, as_read):
            changes = {key.lower(): value for key, value in values.items() if as_read.get(key) != value}
            kept = respelled(written, changes) if changes else written
        elif written is not None and name == "body" and values == as_read:
            # A body the parser implied early (text in the head) takes the
            # tag the source wrote for it, which the parser then ignored:
            # its class and id are the page's (a browser merges them in).
            kept = written
        copied = kept is not None
        if kept is not None:
            self._write(kept)
        elif not implied:
            self._write_start(name, values)
        frame = _OutputFrame(tag=name, suppressed=False, translated_kind=translated_kind, replacement=replacement)
        frame.copied_start = copied
        frame.implied = implied
        if translated_kind is not None:
            frame.capture_start = len(self._captured)
            self._capturing += 1
        if name == "head" and not self._encoding_declared:
            # A head with a declaration of its own, wherever it stands, keeps
            # it (made UTF-8) as the only one.
            self._declaration_pending = not self.head_declares_encoding and self.adds_declaration
            self._encoding_declared = True
        self._frames.append(frame)

    def end(self, tag: object) -> None:
        raise_if_cancelled(self._cancellation)
        name = _parser_text(tag).lower()
        if not self._frames:
            raise RuntimeError(_UNBALANCED)
        raw = self.raw_tags
        taken = raw.take_end(name) if raw is not None and raw.active else None
        written = None if taken is None else taken[2]
        self._settle_declaration(False)
        frame = self._frames.pop()
        if frame.tag != name:
            raise RuntimeError(_UNBALANCED)
        if frame.suppressed:
            if frame.countable and not _is_standalone_tag(name):
                self._note_source_tag("" if written is None and frame.copied_start else written)
            return
        if self.copies_source and raw is not None and raw.active and _copies(frame):
            # An end the parser implied comes where the next tag stands: the
            # source text up to there is the element's.
            gap, gap_text = raw.take_gap() if taken is None else (taken[0], taken[1])
            self._copy_gap(gap, gap_text)
        elif self.copies_source and raw is not None and raw.active and taken is None:
            raw.take_gap()  # replaced by the translation
        if frame.translated_kind is not None:
            self._end_stretch(frame, final=True)
            self._place_pieces(frame)
        if written is not None:
            self._write(written)
        elif name not in _VOID_TAGS and not frame.copied_start and not frame.implied:
            # A copied start tag whose source left the end tag out (the
            # parser implied it) stays without one, as the source is.
            self._write("</" + name + ">")

    def data(self, data: object) -> None:
        raise_if_cancelled(self._cancellation)
        text = _parser_text(data)
        if not text:
            return
        if self._declaration_pending:
            if not text.strip(_WHITESPACE):
                if not self.copies_source:
                    self._held_whitespace += text
                return
            self._settle_declaration(False)
        frame = self._frames[-1] if self._frames else None
        if _copies(frame) and self.copies_source:
            self._copy_check.read(text)
            return
        if self.residue:
            # Text of the doctype's internal subset, which the parser takes
            # for text of the page: the doctype went out without it.
            text = self._past_residue(text)
            if not text:
                return
        if frame is None:
            self._write(_escape_text(text))
        elif frame.suppressed:
            return
        elif frame.translated_kind is not None:
            self._absorb_text(frame, text)
        elif frame.tag in _RAW_TEXT_TAGS:
            self._write(text)
        else:
            self._write(_escape_text(text))

    def comment(self, comment: object) -> None:
        raise_if_cancelled(self._cancellation)
        text = _parser_text(comment)
        if not self._doctype_written:
            return  # in the prologue, written as the source wrote it
        frame = self._frames[-1] if self._frames else None
        if frame is not None and (frame.countable or (frame.translated_kind is not None and not frame.suppressed)):
            # A comment among a block's inline content is one of its inline
            # codes, and comes back where the translation puts that code.
            if not frame.suppressed:
                self._begin_content(frame)
                frame.trail = ""
            self._count_element("<!--" + text + "-->")
            return
        if self._drops_content() or self.copies_source:
            return  # where the source text is copied, the comment is in it
        if self.residue:
            return  # a declaration of the doctype's subset, read as a comment
        self._settle_declaration(False)
        text = text.replace("--", "- -")
        if text.endswith("-"):
            text += " "
        self._write("<!--" + text + "-->")

    def doctype(self, _name: object, _public_id: object, _system_id: object) -> None:
        # The doctype is written with the prologue, as the source wrote it.
        raise_if_cancelled(self._cancellation)

    def pi(self, target: object, data: object) -> None:
        raise_if_cancelled(self._cancellation)
        if not self._doctype_written or self._drops_content() or self.copies_source:
            return
        self._settle_declaration(False)
        target_text = _parser_text(target).replace("?>", "? >")
        data_text = ("" if data is None else _parser_text(data)).replace("?>", "? >")
        self._write("<?" + target_text + " " + data_text + "?>")

    def close(self) -> None:
        if self._frames:
            raise RuntimeError(_UNBALANCED)
        self._settle_declaration(False)
        raw = self.raw_tags
        if self.copies_source and raw is not None and raw.active:
            gap, gap_text = raw.rest()
            self._copy_gap(gap, gap_text)

    @property
    def copy_agrees(self) -> bool:
        """Whether the source text copied is the text the parser read in the
        copied elements (see `varno.exporters.html_copy_check`)."""
        raw = self.raw_tags
        return raw is not None and raw.active and self._copy_check.agrees()

    def _copy_gap(self, gap: str, gap_text: str) -> None:
        """Write the source text before a tag as it stands."""
        if self.copies_source:
            self._write(gap)
            self._copy_check.copied(gap_text)

    def _past_residue(self, text: str) -> str:
        """`text` past what it holds of the doctype subset's text."""
        position = 0
        residue = self.residue
        while position < len(text) and residue:
            char = text[position]
            if char == residue[0]:
                residue = residue[1:]
            elif not char.isspace():
                residue = ""
                break
            position += 1
        self.residue = residue
        return text[position:]

    def _settle_declaration(self, declared_by_source: bool) -> None:
        if not self._declaration_pending:
            return
        self._declaration_pending = False
        if not declared_by_source:
            self._write('<meta charset="utf-8">')
        self._write(self._held_whitespace)
        self._held_whitespace = ""

    def verify_complete(self) -> None:
        if self._next_mapping is not None:
            raise RuntimeError(_PASSES_DIFFER)

    def _drops_content(self) -> bool:
        frame = self._frames[-1] if self._frames else None
        return frame is not None and (frame.suppressed or frame.translated_kind is not None)

    def _mapping_for(self, ordinal: int, tag: str) -> tuple[int, str | None, str | None, str | None] | None:
        row = self._next_mapping
        if row is None or ordinal < row[0]:
            return None
        if row[0] < ordinal or row[2] != tag:
            raise RuntimeError(_PASSES_DIFFER)
        self._next_mapping = self._read_mapping()
        return row[1], row[3], row[4], row[5]

    def _read_mapping(self) -> tuple[int, int, str, str | None, str | None, str | None] | None:
        row: Any = next(self._mappings, None)
        if row is None:
            return None
        ordinal, kind, tag, target, rendered, _is_markup, image_alts = row
        return (
            int(ordinal),
            int(kind),
            str(tag),
            _optional_text(target),
            _optional_text(rendered),
            _optional_text(image_alts),
        )

    def _fill_image_alts(self, rendered: str, image_alts: str) -> str:
        """Put the images' own alt translations into a block's rendered translation.

        The block's images pair with its image codes by order; when the
        counts differ, every image keeps the alt text it was read with.
        """
        decoded: object = json.loads(image_alts)
        if not isinstance(decoded, list):
            raise _type_error("list", decoded)
        lookup = self.image_targets
        targets = lookup(self._ordinal) if lookup is not None else []
        for index, original in enumerate(decoded):
            if original is None:
                continue
            value = str(original)
            if len(targets) == len(decoded):
                translated = targets[index]
                if translated is not None:
                    value = translated
            rendered = rendered.replace(_alt_mark(index), _escape(value))
        return rendered

    def _absorb_text(self, frame: _OutputFrame, text: str) -> None:
        if not frame.started:
            rest = text.lstrip(_WHITESPACE)
            frame.lead += text[: len(text) - len(rest)]
            if not rest:
                return
            self._begin_content(frame)
            text = rest
        core = text.rstrip(_WHITESPACE)
        if core:
            frame.trail = text[len(core) :]
        else:
            frame.trail += text

    def _begin_content(self, frame: _OutputFrame) -> None:
        if frame.started:
            return
        self._write(_escape_text(frame.lead))
        self._open_slot(frame)
        frame.written = True
        frame.started = True
        frame.lead = ""
        frame.trail = ""

    def _end_stretch(self, frame: _OutputFrame, *, final: bool) -> None:
        """Close a stretch of replaced content at a copied child or the end tag."""
        if frame.started:
            self._write(_escape_text(frame.trail))
        else:
            self._write(_escape_text(frame.lead))
            if final and not frame.written:
                self._open_slot(frame)
                frame.written = True
        frame.started = False
        frame.lead = ""
        frame.trail = ""

    def _count_element(self, written: str | None) -> None:
        """Count an inline element (or comment) for the translated frame it
        belongs to, with the tag the source wrote for it."""
        for frame in reversed(self._frames):
            if frame.translated_kind is not None and not frame.suppressed:
                frame.elements += 1
                frame.source_tags.append(written)
                return

    def _note_source_tag(self, written: str | None) -> None:
        """The end tag the source wrote for a replaced inline element."""
        for frame in reversed(self._frames):
            if frame.translated_kind is not None and not frame.suppressed:
                frame.source_tags.append(written)
                return



    def _open_slot(self, frame: _OutputFrame) -> None:
        """Mark where a stretch of the frame's translation goes."""
        frame.stretch_starts.append(frame.elements)
        frame.slots.append(len(self._captured))
        self._captured.append("")

    def _place_pieces(self, frame: _OutputFrame) -> None:
        """Fill the frame's slots with the translation cut per stretch and
        hand the captured output on."""
        pieces = split_rendered(frame.replacement, frame.stretch_starts)
        for slot, piece in zip(frame.slots, pieces):
            self._captured[slot] = with_source_tags(piece, frame.source_tags)
        captured = self._captured[frame.capture_start :]
        del self._captured[frame.capture_start :]
        self._capturing -= 1
        for text in captured:
            self._write(text)

    def _write_start(self, tag: str, attributes: dict[str, str]) -> None:
        pieces = ["<", tag]
        for name, value in attributes.items():
            pieces.append(" " + name + '="' + _escape(value) + '"')
        pieces.append(">")
        self._write("".join(pieces))

    def _write(self, value: str) -> None:
        failed = self.write_error
        if failed is not None:
            raise failed
        if self.prologue:
            # What the source writes before its first node comes first.
            value = self.prologue + value
            self.prologue = ""
        if not value:
            return
        if self._capturing:
            self._captured.append(value)
            return
        try:
            self._destination.write(value)
        except OSError as error:
            self.write_error = error
            raise


def _copies(frame: _OutputFrame | None) -> bool:
    """Whether the content of an open element (None: outside every element)
    is copied from the source, not replaced by a translation."""
    return frame is None or (not frame.suppressed and frame.translated_kind is None)


def _same_attributes(written: str, values: dict[str, str]) -> bool:
    """Whether a written start tag spells exactly the attributes the parser read."""
    attributes = written_attributes(written)
    if attributes is None:
        return False
    lowered: dict[str, str] = {}
    for key, value in values.items():
        lowered[key.lower()] = value
    return same_attributes(attributes, lowered)


def _optional_text(value: object) -> str | None:
    if value is None:
        return None
    if isinstance(value, str):
        return value
    raise _type_error("str or None", value)
