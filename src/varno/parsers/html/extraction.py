"""Reader of HTML documents.

The document is streamed through libxml2's incremental HTML parser, with
its huge-document option on so that no text is cut short; nesting deeper
than the parser can hold raises `ValueError`. The parser reads the page in
the encoding its first bytes declare (`varno.parsers.html.page_encoding`),
and bytes not of that encoding raise `ValueError` naming their place. Block elements (paragraphs,
headings, list items, cells ...) and flow containers (`div`, `section`,
`table` ...) give one unit each for the text directly inside them; every
other element inside a block is inline markup kept as a paired or standalone
inline tag under its own name. An element a block does not translate (an
opaque one: scripts, styles, svg, math, embedded documents; or an inline
element holding a nested block) is one standalone code at its place,
whatever holds it. Image alternative texts and the description and keywords of
the head give units of their own. Units come out in the document order of
their elements' start tags, head meta data first, and are numbered in that
order.

A block is finished only at its end tag, after the blocks nested in it, so
finished units that must wait for their turn go to a small disk spool keyed
by the start-tag ordinal. Every finished element is released from the tree
as soon as the parser can no longer reach it (see `_remove_from_block`), so
memory stays small whatever the document's size. The HTML exporter finds
the units again with the same element operations.
"""

from __future__ import annotations

from collections.abc import Generator, Iterator
from typing import Any, Final, TypeAlias

from varno.type_checks import checked_optional_str, checked_str
from varno.type_checks import expected_type_error as _type_error
from varno.data.locales import base_language
from varno.data.structure import CodePart, Data, SegmentPart, Tags, TextPart, TranslationStatus
from varno.data.tag_types import TieData, TieType
from varno.parsers.bridged import BridgedExtractor
from varno.parsers.html.break_lines import text_with_break_lines
from varno.parsers.html.element_tables import (
    BLOCK_TAGS,
    INLINE_TAGS,
    OPAQUE_TAGS,
    STANDALONE_TAGS,
    TAG_TYPE_MAP,
    WHITESPACE as WHITESPACE,
    is_block_tag as is_block_tag,
    is_inline_tag as is_inline_tag,
    is_opaque_tag as is_opaque_tag,
    is_standalone_tag as is_standalone_tag,
)
from varno.parsers.html.page_events import html_events as html_events, html_parser_options as html_parser_options
from varno.parsers.html.pending_spool import BODY_ITEM, HEAD_ITEM, HEAD_METADATA, MAX_SPOOL_BYTES, HtmlPendingSpool
from varno.parsers.projection import Projection, check_extract_options
from varno.types.content import TagIntegrityError, TagSyntax, UnsupportedTagPolicy

__all__ = ["HtmlExtractor"]

# lxml ships no type information; the binding is reached as an untyped module.
from lxml import etree as _etree  # type: ignore[import-untyped]

ExtractItem: TypeAlias = tuple[str, Data]
RawExtractItem: TypeAlias = tuple[str, Data]

_META_NAMES: Final[frozenset[str]] = frozenset({"description", "keywords"})

_STREAM_SOURCE: Final = "<stream>"
_PLACEHOLDER_LIMIT_LEAD: Final = "placeholder "

# The name of the code a comment among a block's inline content becomes.
_COMMENT_NAME: Final = "#comment"


def _is_comment(node: Any) -> bool:
    return node.tag is _etree.Comment


def _text_tag(node: Any) -> str | None:
    """A child's lower-cased tag name; None for comments and processing instructions."""
    tag: object = node.tag
    if isinstance(tag, str):
        return tag.lower()
    return None


def _close(iterator: Iterator[ExtractItem]) -> None:
    closer: Any = getattr(iterator, "close", None)
    if closer is not None:
        closer()


def _is_placeholder_limit(error: ValueError) -> bool:
    # The placeholder engine's own limits (occurrences, input and
    # placeholder size, nesting) all speak of "placeholder ..."; a fault in
    # a unit's inline tags is a TagIntegrityError and is not one of them.
    return not isinstance(error, TagIntegrityError) and str(error).startswith(_PLACEHOLDER_LIMIT_LEAD)


def _project_units(items: Iterator[ExtractItem], options: Projection) -> Generator[ExtractItem, None, None]:
    """Each unit projected on its own, so that one unit past the placeholder
    engine's limits keeps its placeholders as text, with a warning naming
    it, and the rest of the document still reads."""
    placeholders = options.runtime_placeholders or options.inline_placeholders
    try:
        for item in items:
            if not placeholders and not options.include_tags:
                yield item
                continue
            try:
                yield item[0], options.project(item[1])
            except ValueError as error:
                if not placeholders or not _is_placeholder_limit(error):
                    raise
                from varno.core.logger import logger

                logger.warning("HTML unit %s: %s; its placeholders are kept as text", item[0], error)
                data = item[1]
                tags = data.tags
                if not options.include_tags and tags is not None:
                    # Its words stay apart where its lines break.
                    data.source = text_with_break_lines(tags.source_parts, tags.source_tag_map)
                yield item[0], options.project(data, placeholders_done=True)
    finally:
        _close(items)


def _add_code(
    parts: list[SegmentPart],
    tag_map: dict[str, TieData],
    tag_order: int,
    tie_type: TieType,
    name: str,
    attributes: dict[str, str],
    pair_id: str | None,
    original_text: str | None = None,
) -> None:
    """Append the code of one tag, numbered by its place among the block's tags."""
    tag_id = "t" + str(tag_order)
    tag_map[tag_id] = TieData(
        id=tag_id,
        type=tie_type,
        attributes=attributes,
        position=tag_order,
        order=tag_order,
        pair_id=pair_id,
        original_name=name,
        original_text=original_text,
    )
    parts.append(CodePart(tag_id))


class HtmlExtractor(BridgedExtractor):
    """Units of one HTML document, in document order, with the document facts as fields."""

    filepath: object
    source_locale: str
    target_locale: str | None
    source_language: str | None
    target_language: str | None
    export_origin: str
    export_timestamp: str
    extensions: dict[str, str]
    # Ended elements whose removal from their block waits until the parser
    # has left them (see `_remove_from_block`).
    _waiting_removals: list[Any]
    # Inline elements holding a nested block, kept in their block as codes.
    _kept_holders: dict[Any, Any]

    def __init__(self, filepath: object, source_locale: str = "", target_locale: str | None = None) -> None:
        checked_str(source_locale)
        checked_optional_str(target_locale)
        self.filepath = filepath
        self.source_locale = source_locale
        self.target_locale = target_locale
        self.source_language = None
        self.target_language = None
        self.export_origin = ""
        self.export_timestamp = ""
        source_file = filepath if isinstance(filepath, str) else _STREAM_SOURCE
        self.extensions = {"input_format": "html", "source_file": source_file, "source_html": source_file}
        self._waiting_removals = []
        self._kept_holders = {}

    def extract(
        self,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Any = None,
    ) -> Iterator[ExtractItem]:
        """The document's units, projected from HTML markup into `tag_syntax`.

        Nothing is read now: the source is opened at the first request.
        """
        check_extract_options(include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders)
        options = Projection(
            include_tags, tag_syntax, TagSyntax.HTML, unsupported_tags, runtime_placeholders, inline_placeholders,
            placeholder_syntaxes,
        )
        return _project_units(self._extract(), options)

    def _extract(self) -> Generator[ExtractItem, None, None]:
        """One pass over the document's units, before projection."""
        self._waiting_removals = []
        self._kept_holders = {}
        index = 0
        event_ordinal = 0
        in_head = False
        head_emitted = False
        open_blocks: list[Any] = []
        # Keyed by the element proxies themselves: holding them keeps lxml
        # handing out the same proxy for the node, so identity is stable.
        block_ordinals: dict[Any, int] = {}
        item_ordinals: dict[Any, int] = {}
        # Inline elements of open blocks, with their ordinals, and those of
        # them that hold a nested block: such an element ends as a unit of
        # its own (see `_mark_block_holders`).
        inline_ordinals: dict[Any, int] = {}
        block_holders: set[Any] = set()
        # Body items waiting in the spool: only those nested in the open
        # top-level body block, which takes them all out at its end. The
        # top-level block's own unit never waits, since it comes first.
        pending_body = 0
        with HtmlPendingSpool() as spool:
            for event, element in html_events(self.filepath):
                tag = self._tag_name(element)
                if event == "start":
                    if tag == "html":
                        self._initialize_languages(element)
                    elif tag == "head":
                        in_head = True
                    elif tag == "body" and not head_emitted:
                        head_items = spool.pop_head()
                        try:
                            for prefix, data in head_items:
                                yield prefix + ":" + str(index), data
                                index += 1
                        finally:
                            _close(head_items)
                        head_emitted = True
                    if is_block_tag(tag):
                        block_ordinals[element] = event_ordinal
                        open_blocks.append(element)
                        event_ordinal += 1
                    elif tag == "img" or (tag == "meta" and in_head):
                        item_ordinals[element] = event_ordinal
                        event_ordinal += 1
                    elif open_blocks and is_inline_tag(tag):
                        inline_ordinals[element] = event_ordinal
                        event_ordinal += 1
                    continue

                ready: Iterator[ExtractItem] | None = None
                direct_item: ExtractItem | None = None
                is_block = is_block_tag(tag)
                block_ancestor: Any = None
                if open_blocks:
                    if is_block and open_blocks[-1] is element:
                        if len(open_blocks) > 1:
                            block_ancestor = open_blocks[-2]
                    else:
                        block_ancestor = open_blocks[-1]
                if tag == "meta" and in_head:
                    ordinal = item_ordinals.pop(element, -1)
                    item = self._extract_meta_element(element)
                    if item is not None and ordinal >= 0:
                        spool.add(ordinal, HEAD_METADATA, item)
                elif is_block:
                    ordinal = block_ordinals.pop(element)
                    if block_ancestor is not None:
                        self._mark_block_holders(element, block_ancestor, block_holders)
                    item = self._extract_block(element)
                    if block_ancestor is None and not in_head:
                        # A top-level body block comes before everything
                        # nested in it, which all took later ordinals.
                        direct_item = item
                        if pending_body:
                            ready = spool.pop_body(ordinal + 1, event_ordinal)
                            pending_body = 0
                    elif item is not None:
                        if in_head:
                            spool.add(ordinal, HEAD_ITEM, item)
                        else:
                            spool.add(ordinal, BODY_ITEM, item)
                            pending_body += 1
                elif tag == "img":
                    ordinal = item_ordinals.pop(element)
                    item = self._extract_image(element)
                    if item is not None:
                        if block_ancestor is not None:
                            if in_head:
                                spool.add(ordinal, HEAD_ITEM, item)
                            else:
                                spool.add(ordinal, BODY_ITEM, item)
                                pending_body += 1
                        elif in_head:
                            spool.add(ordinal, HEAD_ITEM, item)
                        else:
                            direct_item = item
                elif element in inline_ordinals:
                    ordinal = inline_ordinals.pop(element)
                    if element in block_holders:
                        block_holders.discard(element)
                        item = self._extract_block(element)
                        if item is not None:
                            spool.add(ordinal, HEAD_ITEM if in_head else BODY_ITEM, item)
                            if not in_head:
                                pending_body += 1
                        self._keep_in_block(element, block_ancestor)
                        continue
                if tag == "head":
                    in_head = False
                    if not head_emitted:
                        ready = spool.pop_head()
                        head_emitted = True
                self._release_element(element, tag, block_ancestor)
                if is_block and open_blocks and open_blocks[-1] is element:
                    open_blocks.pop()
                if direct_item is not None:
                    yield direct_item[0] + ":" + str(index), direct_item[1]
                    index += 1
                if ready is not None:
                    try:
                        for prefix, data in ready:
                            yield prefix + ":" + str(index), data
                            index += 1
                    finally:
                        _close(ready)
            if not head_emitted:
                head_items = spool.pop_head()
                try:
                    for prefix, data in head_items:
                        yield prefix + ":" + str(index), data
                        index += 1
                finally:
                    _close(head_items)

    def _extract_block(self, element: Any) -> ExtractItem | None:
        """The unit of a block: with inline tags when it has inline children."""
        tag = self._tag_name(element)
        if self._has_inline_children(element):
            return self._extract_with_tags(element, tag)
        text = self._get_direct_text(element)
        if not text:
            return None
        return "html:" + tag, Data(source=text, status=TranslationStatus.UNKNOWN)

    def _has_inline_children(self, element: Any) -> bool:
        waiting = self._waiting_removals
        for child in element:
            if waiting and child in waiting:
                continue
            name = _text_tag(child)
            if (name is not None and is_inline_tag(name)) or _is_comment(child) or self._is_kept(child, name):
                return True
        return False

    def _extract_with_tags(self, element: Any, tag: str) -> ExtractItem | None:
        parts: list[SegmentPart] = []
        tag_map: dict[str, TieData] = {}
        self._build_parts(element, parts, tag_map, 0, 0)
        self._trim_parts(parts)
        source = "".join([part.value for part in parts if isinstance(part, TextPart)])
        if not source.strip(WHITESPACE):
            return None
        tags = Tags(source_tag_map=tag_map, target_tag_map={}, source_parts=parts, target_parts=[])
        return "html:" + tag, Data(source=source, tags=tags, status=TranslationStatus.UNKNOWN)

    def _build_parts(
        self,
        element: Any,
        parts: list[SegmentPart],
        tag_map: dict[str, TieData],
        tag_order: int,
        pair_counter: int,
    ) -> tuple[int, int]:
        """Append the element's inline content to `parts` and `tag_map`.

        Returns the tag and pair counters after the element.
        """
        text: object = element.text
        if isinstance(text, str) and text:
            parts.append(TextPart(text))
        waiting = self._waiting_removals
        for child in element:
            name = _text_tag(child)
            if waiting and child in waiting:
                # Gone from the block, its removal waiting for the parser to
                # leave it: only its tail is the block's text.
                _append_text(parts, child.tail)
                continue
            if name is None:
                # A comment is a code of its own, so that it keeps its place
                # among the translated words; a processing instruction has
                # none. The text after either is part of the block.
                if _is_comment(child):
                    comment: object = child.text
                    markup = "<!--" + (comment if isinstance(comment, str) else "") + "-->"
                    _add_code(parts, tag_map, tag_order, TieType.CUSTOM_STANDALONE, _COMMENT_NAME, {}, None, markup)
                    tag_order += 1
                tail: object = child.tail
                if isinstance(tail, str) and tail:
                    parts.append(TextPart(tail))
                continue
            if self._is_kept(child, name):
                # An element the block does not translate (an svg, a frame,
                # a link holding blocks) keeps its place as one code.
                attributes_kept = {str(key): str(value) for key, value in child.attrib.items()}
                _add_code(parts, tag_map, tag_order, TieType.CUSTOM_STANDALONE, name, attributes_kept, None)
                tag_order += 1
                _append_text(parts, child.tail)
                continue
            if not is_inline_tag(name):
                continue
            types = TAG_TYPE_MAP.get(name)
            attributes: dict[str, str] = {str(key): str(value) for key, value in child.attrib.items()}
            if is_standalone_tag(name):
                standalone_type = types[0] if types is not None else TieType.CUSTOM_STANDALONE
                _add_code(parts, tag_map, tag_order, standalone_type, name, attributes, None)
                tag_order += 1
                # libxml2 does not know `wbr` (and some other void elements)
                # as void and nests the rest of the block inside it; that
                # content follows the code.
                if len(child) or child.text:
                    tag_order, pair_counter = self._build_parts(child, parts, tag_map, tag_order, pair_counter)
            else:
                pair_id = "pair" + str(pair_counter)
                pair_counter += 1
                open_type = types[0] if types is not None else TieType.CUSTOM_OPEN
                _add_code(parts, tag_map, tag_order, open_type, name, attributes, pair_id)
                tag_order, pair_counter = self._build_parts(child, parts, tag_map, tag_order + 1, pair_counter)
                closing = types[1] if types is not None else None
                close_type = closing if closing is not None else TieType.CUSTOM_CLOSE
                _add_code(parts, tag_map, tag_order, close_type, name, {}, pair_id)
                tag_order += 1
            child_tail: object = child.tail
            if isinstance(child_tail, str) and child_tail:
                parts.append(TextPart(child_tail))
        return tag_order, pair_counter

    def _trim_parts(self, parts: list[SegmentPart]) -> None:
        """Strip the start of the first text part and the end of the last one."""
        for position in range(len(parts)):
            first = parts[position]
            if isinstance(first, TextPart):
                first.value = first.value.lstrip(WHITESPACE)
                if not first.value:
                    del parts[position]
                break
        for position in range(len(parts) - 1, -1, -1):
            last = parts[position]
            if isinstance(last, TextPart):
                last.value = last.value.rstrip(WHITESPACE)
                if not last.value:
                    del parts[position]
                break

    def _get_direct_text(self, element: Any) -> str:
        pieces: list[str] = []
        text: object = element.text
        if isinstance(text, str) and text:
            pieces.append(text)
        for child in element:
            tail: object = child.tail
            if isinstance(tail, str) and tail:
                pieces.append(tail)
        return "".join(pieces).strip(WHITESPACE)

    def _tag_name(self, element: Any) -> str:
        tag: object = element.tag
        if not isinstance(tag, str):
            raise _type_error("str", tag)
        return tag.lower()

    def _initialize_languages(self, root: Any) -> None:
        lang: object = root.get("lang")
        if isinstance(lang, str) and lang and not self.source_locale:
            self.source_locale = lang
            self.source_language = base_language(lang)
        if self.source_locale and self.source_language is None:
            self.source_language = base_language(self.source_locale)
        target = self.target_locale
        if target and self.target_language is None:
            self.target_language = base_language(target)

    def _extract_meta_element(self, element: Any) -> ExtractItem | None:
        name_value: object = element.get("name")
        name = name_value.lower() if isinstance(name_value, str) else ""
        content_value: object = element.get("content")
        content = content_value if isinstance(content_value, str) else ""
        if name not in _META_NAMES:
            return None
        text = content.strip(WHITESPACE)
        if not text:
            return None
        return "html:meta." + name, Data(
            source=text,
            status=TranslationStatus.UNKNOWN,
            extensions={"meta_name": name},
        )

    def _extract_image(self, element: Any) -> ExtractItem | None:
        alt: object = element.get("alt")
        if not isinstance(alt, str):
            return None
        text = alt.strip(WHITESPACE)
        if not text:
            return None
        return "html:img.alt", Data(source=text, status=TranslationStatus.UNKNOWN)

    def _mark_block_holders(self, block: Any, block_ancestor: Any, holders: set[Any]) -> None:
        """Mark the inline elements between a nested block and its enclosing block.

        Such an element cannot be an inline code of the enclosing block: its
        copy in a translation would have to carry the nested block's own
        translation. It ends as a unit of its own instead, like a container,
        and leaves the enclosing block as a non-inline element does. The
        HTML exporter marks the same elements. An opaque element between
        them (an `svg` holding its own `title`) is no inline code and stays
        unmarked: it leaves the block as any opaque element does.
        """
        parent: Any = block.getparent()
        while parent is not None and parent is not block_ancestor:
            name = _text_tag(parent)
            if name is not None and is_inline_tag(name):
                holders.add(parent)
            parent = parent.getparent()

    def _remove_from_block(self, element: Any) -> None:
        """Remove an ended element from its block, its tail staying in place.

        The parser runs ahead of the events and grows the text node that is
        the last child of the element it is in; it keeps that node's length
        and capacity aside. Removing an element that may still be the last
        child of an open parent would make some other text node the last one
        (the merged tail), and the parser would write past its end. Such an
        element waits until a sibling follows it or its parent ends; the
        unit of a block does not depend on whether it has gone yet.
        """
        self._release_waiting(element)
        if element.getnext() is None:
            self._waiting_removals.append(element)
            return
        _unlink_keeping_tail(element)

    def _release_element(self, element: Any, tag: str, block_ancestor: Any) -> None:
        """Free what an ended element no longer needs from the parsed tree.

        Inline elements of an open block stay whole for the block's inline
        model, and an opaque element stays as one code of it, emptied (see
        `_keep_in_block`). Inside a block a nested block, already a unit of
        its own, goes with its content, its tail staying in place (see
        `_remove_from_block`); outside blocks the
        element is emptied and its earlier siblings are dropped. Its tail is
        never touched there: it may be the very text node the parser is
        still growing.
        """
        self._forget_kept(element)
        if block_ancestor is not None and is_inline_tag(tag):
            self._release_waiting(element)
            return
        if block_ancestor is not None and tag in OPAQUE_TAGS:
            self._keep_in_block(element, block_ancestor)
            return
        if block_ancestor is None:
            self._release_waiting(element)
            element.clear(keep_tail=True)
            parent: Any = element.getparent()
            if parent is not None:
                while element.getprevious() is not None:
                    del parent[0]
            return
        self._remove_from_block(element)

    def _keep_in_block(self, element: Any, block_ancestor: Any) -> None:
        """Keep an ended element that its block does not translate (an
        opaque element, an inline element holding a nested block) in the
        block as one code at its place: emptied, its attributes and its tail
        left as they are, so the parser's text node is not touched."""
        self._release_waiting(element)
        del element[:]
        element.text = None
        tag = _text_tag(element)
        if tag is not None and is_inline_tag(tag):
            self._kept_holders[element] = block_ancestor

    def _is_kept(self, child: Any, name: str | None) -> bool:
        """Whether a child of a block is one code standing for an element
        the block does not translate (see `_keep_in_block`)."""
        if name is None:
            return False
        if name in OPAQUE_TAGS:
            return True
        holders = self._kept_holders
        return bool(holders) and child in holders

    def _forget_kept(self, ended: Any) -> None:
        """Drop the kept holders of a block that ends: its unit is built."""
        holders = self._kept_holders
        if holders:
            for holder in [holder for holder, block in holders.items() if block is ended]:
                del holders[holder]

    def _release_waiting(self, ended: Any) -> None:
        """Remove the waiting elements that are safe to remove now: those a
        sibling follows, and the children of `ended`, which the parser has
        left. One waits at most per open element."""
        waiting = self._waiting_removals
        if not waiting:
            return
        kept: list[Any] = []
        for element in waiting:
            parent: Any = element.getparent()
            if parent is None:
                continue
            if parent is ended or element.getnext() is not None:
                _unlink_keeping_tail(element)
            else:
                kept.append(element)
        waiting[:] = kept


def _append_text(parts: list[SegmentPart], text: object) -> None:
    """Append a text to a block's parts, joining the text part it follows."""
    if not isinstance(text, str) or not text:
        return
    if parts and isinstance(parts[-1], TextPart):
        last = parts[-1]
        assert isinstance(last, TextPart)
        last.value += text
        return
    parts.append(TextPart(text))


def _unlink_keeping_tail(element: Any) -> None:
    """Remove an element with its content; its tail joins the text before it.

    Only for an element the parser no longer reaches: one a sibling follows,
    or one whose parent has ended.
    """
    tail: object = element.tail
    parent: Any = element.getparent()
    if parent is None:
        return
    if isinstance(tail, str) and tail:
        previous: Any = element.getprevious()
        if previous is not None:
            previous_tail: object = previous.tail
            previous.tail = (previous_tail if isinstance(previous_tail, str) else "") + tail
        else:
            parent_text: object = parent.text
            parent.text = (parent_text if isinstance(parent_text, str) else "") + tail
    element.clear()
    parent.remove(element)


# The older names of the element rules the HTML writer shares, and of the
# element tables, the spool's categories, its cap and the spool, which this
# module held before they had modules of their own.
_BLOCK_TAGS: Final = BLOCK_TAGS
_INLINE_TAGS: Final = INLINE_TAGS
_STANDALONE_TAGS: Final = STANDALONE_TAGS
_TAG_TYPE_MAP: Final = TAG_TYPE_MAP
_BODY_ITEM: Final = BODY_ITEM
_HEAD_METADATA: Final = HEAD_METADATA
_HEAD_ITEM: Final = HEAD_ITEM
_MAX_SPOOL_BYTES: Final = MAX_SPOOL_BYTES
_HtmlPendingSpool = HtmlPendingSpool
_WHITESPACE: Final = WHITESPACE
_is_block_tag = is_block_tag
_is_inline_tag = is_inline_tag
_is_standalone_tag = is_standalone_tag
_html_events = html_events
