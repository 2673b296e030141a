"""How the HTML writer places a unit's inline codes: the translation
rendered with the tags as the source spelled them, image alternatives and
kept styles marked and restored.
"""

from __future__ import annotations

from collections.abc import Iterable
from typing import Any, Final

from varno.core.logger import logger
from varno.data.structure import CodePart, Data, SegmentPart
from varno.data.tag_types import TieData, TieType
from varno.exporters.html.source_tags import named_tag_mark, source_number
from varno.parsers.html.break_lines import inner_void_codes, laid_void_codes
from varno.types.content import (
    Segment,
    TagIntegrityError,
    TagSyntax,
    UnsupportedTagPolicy,
    iter_rendered,
    segment_from_legacy,
    segment_of_parts,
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


def rendered_codes(segment: Any, syntax: TagSyntax) -> list[str]:
    """Each part of the segment written as HTML; a code of another markup
    that has no HTML meaning is left out, its text kept."""
    policy = UnsupportedTagPolicy.ERROR if syntax is TagSyntax.HTML else UnsupportedTagPolicy.DROP
    return list(iter_rendered(segment, TagSyntax.HTML, native_syntax=syntax, unsupported_tags=policy))


def pieces_as_read(segment: Any) -> list[str]:
    """Each part of an HTML segment written as HTML. A code of the source
    that has no HTML rendering of its own (a `noscript` among a block's
    words) stands for the tag the source wrote, copied at its place; any
    other such code is refused."""
    pieces = list(
        iter_rendered(segment, TagSyntax.HTML, native_syntax=TagSyntax.HTML, unsupported_tags=UnsupportedTagPolicy.PLACEHOLDER)
    )
    dropped: list[str] | None = None
    for index, part in enumerate(segment.parts):
        if not isinstance(part, CodePart) or not pieces[index]:
            continue
        if dropped is None:
            # A code the renderer cannot write is the one whose piece differs
            # between a placeholder and nothing.
            dropped = list(
                iter_rendered(segment, TagSyntax.HTML, native_syntax=TagSyntax.HTML, unsupported_tags=UnsupportedTagPolicy.DROP)
            )
        if dropped[index]:
            continue
        number = source_number(part.ref)
        code = segment.codes.get(part.ref)
        if number is None or code is None:
            name = "" if code is None else code.native.name
            raise TagIntegrityError(f"inline code {part.ref!r} ({name!r}) cannot be represented as html")
        pieces[index] = named_tag_mark(number)
    return pieces


def escape(text: str) -> str:
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")
_escape = escape


def escape_text(text: str) -> str:
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
_escape_text = escape_text


def rebuild_inline(unit: Data, is_target: bool, syntax: TagSyntax = TagSyntax.HTML) -> str:
    """The unit's target (or source) as HTML with its inline tags."""
    text = unit.source
    if is_target and unit.target is not None:
        text = unit.target
    tags = unit.tags
    if tags is None:
        return escape(text)
    parts = tags.target_parts if is_target else tags.source_parts
    tag_map = tags.target_tag_map if is_target else tags.source_tag_map
    segment = segment_from_legacy(text, parts, tag_map, syntax=syntax)
    return "".join(rendered_codes(segment, syntax))
_rebuild_inline = rebuild_inline


def alt_mark(index: int) -> str:
    return _ALT_MARK_OPEN + str(index) + _ALT_MARK_CLOSE


def marked_image_alts(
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
        attributes["alt"] = alt_mark(index)
        marked[image.id] = _retagged(entry, entry.type, attributes, entry.original_name)
    return marked, originals


def _style_mark(index: int) -> str:
    return _STYLE_MARK_OPEN + str(index) + _ALT_MARK_CLOSE


def marked_styles(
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


def restored_styles(rendered: str, styles: list[str]) -> str:
    for index, style in enumerate(styles):
        rendered = rendered.replace(
            " " + _STYLE_STAND_IN + '="' + _style_mark(index) + '"', ' style="' + escape(style) + '"'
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


def named_source_tags(segment: Any, pieces: list[str]) -> str:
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


def plain_with_voids(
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
    elif inner_void_codes(source_parts, tag_map):
        logger.warning(
            "HTML unit %s: its translation has no inline tags, so the images and other elements between the "
            "words of its source follow the text of their line",
            unit_id,
        )
    return segment_of_parts(kept, {ref: tag_map[ref] for ref in voids}, syntax=syntax)


def code_count(parts: Iterable[object]) -> int:
    return sum(1 for part in parts if isinstance(part, CodePart))


def has_codes(parts: Iterable[object]) -> bool:
    for part in parts:
        if isinstance(part, CodePart):
            return True
    return False
