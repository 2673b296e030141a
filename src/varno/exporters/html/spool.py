"""The HTML writer's indexing pass and its spool: the units of the source
numbered as the reader numbers them, kept in a private SQLite file beside
the translations, and read back by the serializing pass.
"""

from __future__ import annotations

import json
import sqlite3
from collections.abc import Iterable, Iterator
from contextlib import AbstractContextManager
from pathlib import Path
from typing import Any, Final

from varno.type_checks import expected_type_error as _type_error
from varno.core.logger import logger
from varno.data.structure import BaseStructure, Data
from varno.exporters.html.encoding import declared_charset, keeps_declaration, output_codec
from varno.exporters.html.raw_tags import RawTags
from varno.exporters.html.source_tags import marked_rendering
from varno.exporters.html.stretches import marked_segment
from varno.exporters.input_checks import checked_unit_item, close_unit_items, refuse_unwritable
from varno.exporters.selection import unit_for_locale
from varno.io.atomic import raise_if_cancelled
from varno.io.input_files import open_input
from varno.io.sqlite_spool import SqliteSpool
from varno.io.text_faults import raise_encode_fault
from varno.parsers.html.extraction import HtmlExtractor, html_events, is_block_tag, is_inline_tag, html_parser_options
from varno.types.content import TagIntegrityError, TagSyntax, segment_from_legacy
from varno.exporters.html.kinds import (
    ExtractItem,
    Structure,
    BinarySource,
    HEAD_CONTENT, HEAD_CONTENT as _HEAD_CONTENT,
    HEAD_METADATA, HEAD_METADATA as _HEAD_METADATA,
    KIND_BLOCK_DIRECT, KIND_BLOCK_DIRECT as _KIND_BLOCK_DIRECT,
    KIND_BLOCK_INLINE, KIND_BLOCK_INLINE as _KIND_BLOCK_INLINE,
    KIND_BLOCK_TEXT, KIND_BLOCK_TEXT as _KIND_BLOCK_TEXT,
    KIND_IMAGE, KIND_IMAGE as _KIND_IMAGE,
    KIND_META, KIND_META as _KIND_META,
    KIND_TRANSPARENT,
    MAX_PLACEHOLDERS,
    MAX_SPOOL_BYTES, MAX_SPOOL_BYTES as _MAX_SPOOL_BYTES,
    NO_UNIT,
    READ_CHUNK_BYTES, READ_CHUNK_BYTES as _READ_CHUNK_BYTES,
    TextWriter, TextWriter as _TextWriter,
    UNBALANCED,
)
from varno.exporters.html.page_codec import declares_encoding, prologue
from varno.exporters.html.codes import (
    code_count,
    has_codes,
    marked_image_alts,
    marked_styles,
    named_source_tags,
    plain_with_voids,
    pieces_as_read,
    rendered_codes,
    restored_styles,
)
from varno.exporters.html.serializer import StreamingHtmlSerializer, StreamingHtmlSerializer as _StreamingHtmlSerializer, optional_text

# lxml ships no type information; the binding is reached as an untyped module.
from lxml import etree as _etree  # type: ignore[import-untyped]
SPOOL_PREFIX: Final = "varno-html-export-"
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
_MOVE_IMAGE_BLOCK: Final = "UPDATE image_blocks SET block = ? WHERE block = ? AND ordinal > ?"
_SELECT_BLOCK_IMAGES: Final = (
    "SELECT replacements.target FROM image_blocks LEFT JOIN mappings ON mappings.ordinal = image_blocks.ordinal "
    "LEFT JOIN replacements ON replacements.unit_id = mappings.unit_id WHERE image_blocks.block = ? "
    "ORDER BY image_blocks.ordinal"
)
_SELECT_UNMATCHED: Final = (
    "SELECT unit_id FROM replacements WHERE unit_id NOT IN (SELECT unit_id FROM mappings) ORDER BY unit_id LIMIT 6"
)
_COUNT_UNMATCHED: Final = "SELECT COUNT(*) FROM replacements WHERE unit_id NOT IN (SELECT unit_id FROM mappings)"


# --- units ----------------------------------------------------------------------


def _iter_items(document: Structure) -> Iterable[object]:
    if isinstance(document, BaseStructure):
        return document.data.items()
    items: Iterable[object] = document.items
    return items


def selected_items(document: Structure) -> Iterator[ExtractItem]:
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


class _CancellationAwareReader:
    """A binary reader that checks cancellation and reads at most one chunk per call."""

    _source: BinarySource
    _cancellation: Any

    def __init__(self, source: BinarySource, cancellation: Any) -> None:
        self._source = source
        self._cancellation = cancellation

    def read(self, size: int = -1) -> bytes:
        raise_if_cancelled(self._cancellation)
        if size < 0 or size > READ_CHUNK_BYTES:
            size = READ_CHUNK_BYTES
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


class HtmlExportSpool(AbstractContextManager["_HtmlExportSpool"]):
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
        self._spool = SqliteSpool(SPOOL_PREFIX, _SPOOL_FILE, _SPOOL_SETTINGS, _SPOOL_SCHEMA, max_bytes=MAX_SPOOL_BYTES)
        self._connection = self._spool.connection
        self._unit_index = 0
        self.head_declares_encoding = False
        self.declared_charset = None
        self.non_ascii = False
        self.adds_declaration = True
        self.keeps_declarations = False
        self.raw_tags = None
        self.source_codec = "utf-8"

    def __enter__(self) -> HtmlExportSpool:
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

    def add_units(self, document: Structure, syntax: TagSyntax = TagSyntax.HTML, source: Path | None = None) -> None:
        items = selected_items(document)
        try:
            for unit_id, unit in items:
                raise_if_cancelled(self._cancellation)
                try:
                    self._add_unit(unit_id, unit, syntax)
                except UnicodeEncodeError as error:
                    raise_encode_fault("HTML text", unit_id, error)
                except TagIntegrityError as error:
                    place = "" if source is None else f" of {source}"
                    raise TagIntegrityError(f"HTML unit {unit_id}{place}: {error}") from error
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
            tag_map, originals = marked_image_alts(tags.source_tag_map, tags.target_tag_map)
            tag_map, styles = marked_styles(tags.source_tag_map, tag_map)
            segment = segment_from_legacy(target, tags.target_parts, tag_map, syntax=syntax)
            if target == unit.source and code_count(tags.source_parts) > MAX_PLACEHOLDERS and not segment.codes:
                # The reader could give this block's codes no placeholders,
                # so its text came without them: the same text back is the
                # block as the source has it, markup and all. Any other text
                # is written, as every translation without codes is.
                self._connection.execute(_DELETE_REPLACEMENT, (unit_id,))
                return
            if has_codes(tags.source_parts) and not segment.codes:
                # The elements kept are those of the source, as they stand
                # there; an image kept still takes its alt text's own
                # translation, and keeps its style.
                kept_map, originals = marked_image_alts(tags.source_tag_map, tags.source_tag_map)
                kept_map, styles = marked_styles(tags.source_tag_map, kept_map)
                segment = plain_with_voids(unit_id, target, tags.source_parts, kept_map, syntax)
            marked = marked_segment(segment, tags.source_parts)
            if syntax is TagSyntax.HTML:
                pieces = pieces_as_read(marked)
            else:
                pieces = rendered_codes(marked, syntax)
            if syntax is TagSyntax.HTML:
                rendering = marked_rendering(marked.parts, pieces)
            else:
                rendering = named_source_tags(marked, pieces)
            rendered = restored_styles(rendering, styles)
            if originals:
                image_alts = json.dumps(originals, ensure_ascii=False)
        self._connection.execute(
            _UPSERT_REPLACEMENT, (unit_id, target, rendered, 0 if rendered is None else 1, image_alts)
        )

    def write_document(
        self,
        source: Path,
        destination: TextWriter,
        *,
        target_locale: str | None,
        codec: str = "utf-8",
        copies_source: bool = False,
    ) -> bool:
        """Write the page; with `copies_source`, the source text around its
        tags as it stands. False where that copy did not agree with the
        parser (`varno.exporters.html.copy_check`): the output is then
        incomplete and must be written again without it."""
        cursor = self._connection.execute(_SELECT_ROWS)
        try:
            serializer = StreamingHtmlSerializer(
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

    def _serialize(self, source: Path, serializer: StreamingHtmlSerializer) -> None:
        raw = RawTags(self.source_codec)
        serializer.raw_tags = raw
        with open_input(source, "rb") as stream:
            chunk = stream.read(READ_CHUNK_BYTES)
            options, _check = html_parser_options(chunk, stream)
            parser: Any = _etree.HTMLParser(target=serializer, **options)
            if not serializer.copies_source:
                serializer.prologue, serializer.residue = prologue(chunk, self.source_codec)
            while chunk:
                raise_if_cancelled(self._cancellation)
                # The scanner reads each chunk before the parser, so that the
                # tags of the events the chunk gives are already queued.
                raw.feed(chunk)
                parser.feed(chunk)
                chunk = stream.read(READ_CHUNK_BYTES)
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

    def move_images(self, holder: int, block: int) -> None:
        """The images of `block` inside the element `holder` (an inline
        element holding a nested block, a unit of its own) are the holder's."""
        self._connection.execute(_MOVE_IMAGE_BLOCK, (holder, block, holder))

    def block_image_targets(self, block: int) -> list[str | None]:
        """The alt translations of the images inside a block, in document order."""
        return [optional_text(row[0]) for row in self._connection.execute(_SELECT_BLOCK_IMAGES, (block,))]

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
        self._connection.execute(_INSERT_MAPPING, (ordinal, NO_UNIT, KIND_TRANSPARENT, tag))

    def emit_direct(self, ordinal: int, prefix: str, kind: int, tag: str) -> None:
        self._emit(ordinal, prefix, kind, tag)

    def _emit(self, ordinal: int, prefix: str, kind: int, tag: str) -> None:
        unit_id = prefix + ":" + str(self._unit_index)
        self._connection.execute(_INSERT_MAPPING, (ordinal, unit_id, kind, tag))
        self._unit_index += 1
_HtmlExportSpool = HtmlExportSpool


class _HtmlSourceIndexer:
    """The first pass: which elements carry units, under the reader's own ids.

    It drives the reader's element operations in the places and order of the
    reader's extraction loop, so that the set of units, their prefixes, the
    pruning of the tree and the numbering are the reader's.
    """

    _spool: HtmlExportSpool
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

    def __init__(self, spool: HtmlExportSpool, source: Path, cancellation: Any) -> None:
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
            events = html_events(reader, str(self._source))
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
            raise RuntimeError(UNBALANCED)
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
        if is_block_tag(tag):
            self._open_blocks.append((element, self._ordinal))
            self._block_had_released_children[element] = False

    def _end(self, element: Any, tag: str) -> None:
        if not self._element_stack or self._element_stack[-1][0] is not element:
            raise RuntimeError(UNBALANCED)
        ordinal = self._element_stack.pop()[1]
        is_block = is_block_tag(tag)
        innermost_is_self = bool(self._open_blocks) and self._open_blocks[-1][0] is element
        block_ancestor: Any = None
        if is_block and innermost_is_self:
            if len(self._open_blocks) > 1:
                block_ancestor = self._open_blocks[-2][0]
        elif self._open_blocks:
            block_ancestor = self._open_blocks[-1][0]
        extractor = self._extractor
        if tag == "meta" and self._in_head and declares_encoding(element.attrib):
            self._spool.head_declares_encoding = True
            if self._spool.declared_charset is None:
                self._spool.declared_charset = declared_charset(element.attrib)
        if tag == "meta" and self._in_head:
            item = extractor._extract_meta_element(element)
            if item is not None and not self._head_emitted:
                self._spool.record_pending(ordinal, item[0], KIND_META, tag, head_category=HEAD_METADATA)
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
                self._record_content(ordinal, item[0], KIND_IMAGE, tag)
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
        if block_ancestor is not None and element.getparent() is block_ancestor and not is_inline_tag(tag):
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
            if self._open_blocks:
                self._spool.move_images(ordinal, self._open_blocks[-1][1])
        else:
            self._spool.record_transparent(ordinal, tag)
        if element.getparent() is block_ancestor:
            self._block_had_released_children[block_ancestor] = True
        extractor._keep_in_block(element, block_ancestor)

    def _record_content(self, ordinal: int, prefix: str, kind: int, tag: str) -> None:
        if self._in_head:
            if not self._head_emitted:
                self._spool.record_pending(ordinal, prefix, kind, tag, head_category=HEAD_CONTENT)
            return
        if self._open_blocks:
            self._spool.record_pending(ordinal, prefix, kind, tag, owner=self._open_blocks[0][1])
            return
        self._spool.emit_direct(ordinal, prefix, kind, tag)

    def _block_kind(self, element: Any, had_released_children: bool) -> int:
        if len(element) == 0 and not had_released_children:
            return KIND_BLOCK_TEXT
        if self._extractor._has_inline_children(element):
            return KIND_BLOCK_INLINE
        return KIND_BLOCK_DIRECT
