"""Texts that a reader wrote out as markup, turned back into the spelling
their parts describe.

A reader asked to include tags renders each text's inline codes as markup of
a tag syntax and keeps the parts the codes came from. Such a text no longer
reads as its parts spell it (each code there takes no room, or its token),
although nothing changed: the writer must not mistake it for an edited
translation. This module recognizes the rendering and gives the text back in
the parts' own spelling; in an edited text it turns the markup it still finds
of a code into that code's token, so that the code is kept where the
translator left it.
"""

from __future__ import annotations

from collections.abc import Mapping, Sequence

from varno.data.structure import CodePart, Data, SegmentPart, Tags, TargetData, TextPart
from varno.data.lean_records import compact_source_spelled
from varno.data.tag_types import TieData
from varno.types.content import (
    TagSyntax,
    UnsupportedTagPolicy,
    iter_rendered,
    legacy_parts_match_text,
    segment_from_legacy,
)

__all__ = ["restore_rendered_texts"]

_TOKEN_ATTRIBUTE = "varno.placeholder.token"
_KIND_ATTRIBUTE = "varno.placeholder.kind"

# The syntaxes a reader renders into, each with the syntax its codes are
# native to: the same one (the code keeps its own markup) or none of them.
_DESTINATIONS: tuple[TagSyntax, ...] = (
    TagSyntax.XLIFF_12,
    TagSyntax.XLIFF_20,
    TagSyntax.TMX_14,
    TagSyntax.HTML,
    TagSyntax.IDML,
    TagSyntax.DOCX,
    TagSyntax.PPTX,
)
_NATIVES: tuple[TagSyntax, ...] = (
    TagSyntax.XLIFF_12,
    TagSyntax.XLIFF_20,
    TagSyntax.XLIFF_21,
    TagSyntax.TMX_14,
    TagSyntax.HTML,
    TagSyntax.IDML,
    TagSyntax.DOCX,
    TagSyntax.PPTX,
)
_POLICIES: tuple[UnsupportedTagPolicy, ...] = (
    UnsupportedTagPolicy.ERROR,
    UnsupportedTagPolicy.PLACEHOLDER,
    UnsupportedTagPolicy.DROP,
)


class _Rendering:
    """One way of rendering: output syntax, native syntax of the codes, policy."""

    destination: TagSyntax
    native: TagSyntax
    policy: UnsupportedTagPolicy

    def __init__(self, destination: TagSyntax, native: TagSyntax, policy: UnsupportedTagPolicy) -> None:
        self.destination = destination
        self.native = native
        self.policy = policy


def _all_renderings() -> list[_Rendering]:
    found: list[_Rendering] = []
    for destination in _DESTINATIONS:
        for native in _NATIVES:
            if native is destination or (native is TagSyntax.XLIFF_21 and destination is TagSyntax.XLIFF_20):
                found.extend(_Rendering(destination, native, policy) for policy in _POLICIES)
        # Codes native to another syntax render by their kind alone.
        other = TagSyntax.HTML if destination is not TagSyntax.HTML else TagSyntax.TMX_14
        found.extend(_Rendering(destination, other, policy) for policy in _POLICIES)
    return found


_RENDERINGS: list[_Rendering] = _all_renderings()
# The rendering that matched last comes first: a document is read in one way.
_last_match: list[_Rendering] = []


def _spelled(parts: Sequence[SegmentPart], tag_map: Mapping[str, TieData]) -> str:
    pieces: list[str] = []
    for part in parts:
        if isinstance(part, TextPart):
            pieces.append(part.value)
        elif isinstance(part, CodePart):
            entry = tag_map.get(part.ref)
            if entry is not None:
                token = entry.attributes.get(_TOKEN_ATTRIBUTE)
                if token is not None:
                    pieces.append(token)
    return "".join(pieces)


def _pieces(
    spelled: str, parts: Sequence[SegmentPart], tag_map: Mapping[str, TieData], rendering: _Rendering
) -> list[str] | None:
    try:
        segment = segment_from_legacy(spelled, parts, tag_map, syntax=rendering.native)
        return list(
            iter_rendered(
                segment, rendering.destination, unsupported_tags=rendering.policy, native_syntax=rendering.native
            )
        )
    except (ValueError, TypeError, KeyError):
        return None


def _renders_every_code(parts: Sequence[SegmentPart], pieces: list[str]) -> bool:
    """Whether each code of the parts has markup of its own in the rendering.

    A rendering that writes a code as nothing spells the text of an edit
    that removed the code just as well: the edit is taken at its word.
    """
    for part, piece in zip(parts, pieces):
        if isinstance(part, CodePart) and not piece:
            return False
    return True


def _matching_rendering(
    text: str, spelled: str, parts: Sequence[SegmentPart], tag_map: Mapping[str, TieData]
) -> _Rendering | None:
    for rendering in _last_match + _RENDERINGS:
        pieces = _pieces(spelled, parts, tag_map, rendering)
        if pieces is not None and "".join(pieces) == text and _renders_every_code(parts, pieces):
            if not _last_match or _last_match[0] is not rendering:
                _last_match[:] = [rendering]
            return rendering
    return None


def _tokens_for_markup(
    text: str, spelled: str, parts: Sequence[SegmentPart], tag_map: Mapping[str, TieData], rendering: _Rendering
) -> str:
    # Each code's markup, longest first, becomes the code's token. A runtime
    # placeholder renders as its own text, which the edited text already
    # holds as it should be written.
    pieces = _pieces(spelled, parts, tag_map, rendering)
    if pieces is None:
        return text
    swaps: list[tuple[str, str]] = []
    for part, piece in zip(parts, pieces):
        if isinstance(part, CodePart) and piece:
            entry = tag_map.get(part.ref)
            if entry is None or entry.attributes.get(_KIND_ATTRIBUTE) == "runtime":
                continue
            token = entry.attributes.get(_TOKEN_ATTRIBUTE)
            if token is not None and token != piece:
                swaps.append((piece, token))
    swaps.sort(key=lambda swap: len(swap[0]), reverse=True)
    for piece, token in swaps:
        text = text.replace(piece, token, 1)
    return text


class _Triple:
    text: str
    parts: list[SegmentPart]
    tag_map: dict[str, TieData]

    def __init__(self, text: str, parts: list[SegmentPart], tag_map: dict[str, TieData]) -> None:
        self.text = text
        self.parts = parts
        self.tag_map = tag_map


def _restore(triple: _Triple, known: list[_Rendering]) -> str | None:
    """The text in its parts' spelling, or None when it is left alone."""
    text = triple.text
    if not triple.parts or legacy_parts_match_text(text, triple.parts, triple.tag_map):
        return None
    spelled = _spelled(triple.parts, triple.tag_map)
    rendering = _matching_rendering(text, spelled, triple.parts, triple.tag_map)
    if rendering is not None:
        known[:] = [rendering]
        return spelled
    if not known:
        return None
    restored = _tokens_for_markup(text, spelled, triple.parts, triple.tag_map, known[0])
    return restored if restored != text else None


def _source_markup(text: str, source: _Triple, known: list[_Rendering]) -> str | None:
    """A translation written without parts of its own (a copy of the source
    as the reader rendered it, edited): the source codes' markup it holds
    becomes their tokens."""
    if not known or not source.parts:
        return None
    spelled = _spelled(source.parts, source.tag_map)
    restored = _tokens_for_markup(text, spelled, source.parts, source.tag_map, known[0])
    return restored if restored != text else None


def _plain_rendering(text: str, known: list[_Rendering]) -> str | None:
    """A text without codes of a unit whose other texts were rendered: the
    reader escaped it as the syntax's markup, which is undone here when
    rendering the unescaped text gives it back."""
    if not known or "&" not in text:
        return None
    plain = text.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"').replace("&apos;", "'")
    plain = plain.replace("&amp;", "&")
    pieces = _pieces(plain, [TextPart(value=plain)], {}, known[0])
    if pieces is None or "".join(pieces) != text:
        return None
    return plain


def restore_rendered_texts(data: Data) -> Data | None:
    """A copy of `data` whose rendered texts are spelled as their parts
    spell them, or None when no text of the unit was rendered."""
    if compact_source_spelled(data):
        # A source in its parts' spelling, told without building the tags.
        return None
    tags: Tags | None = data.tags
    known: list[_Rendering] = []
    source: str | None = None
    target: str | None = None
    source_triple: _Triple | None = None
    plain_target = False
    if tags is not None:
        source_triple = _Triple(data.source, tags.source_parts, tags.source_tag_map)
        if source_triple.parts and legacy_parts_match_text(data.source, source_triple.parts, source_triple.tag_map):
            # A reader renders every text of a unit or none: a source in its
            # parts' spelling says that the targets are not renderings either.
            return None
        source = _restore(source_triple, known)
        if data.target is not None:
            if tags.target_parts:
                target = _restore(_Triple(data.target, tags.target_parts, tags.target_tag_map), known)
            else:
                target = _source_markup(data.target, source_triple, known)
                plain_target = target is None and not source_triple.parts
    targets: dict[str, str] = {}
    for locale, entry in data.targets.items():
        entry_tags = entry.tags
        if entry.text is None:
            continue
        if entry_tags is None or not entry_tags.parts:
            restored = _source_markup(entry.text, source_triple, known) if source_triple is not None else None
        else:
            restored = _restore(_Triple(entry.text, entry_tags.parts, entry_tags.tag_map), known)
        if restored is not None:
            targets[locale] = restored
    if tags is not None:
        # Texts without codes of their own are known as renderings only once
        # another text of the unit was.
        if source is None and not tags.source_parts:
            source = _plain_rendering(data.source, known)
        if plain_target and data.target is not None:
            target = _plain_rendering(data.target, known)
    if source is None and target is None and not targets:
        return None
    new_targets: dict[str, TargetData] = data.targets
    if targets:
        new_targets = dict(data.targets)
        for locale, text in targets.items():
            new_targets[locale] = _with_text(data.targets[locale], text)
    return Data(
        source=data.source if source is None else source,
        target=data.target if target is None else target,
        targets=new_targets,
        plural=data.plural,
        tags=data.tags,
        meta=data.meta,
        status=data.status,
        comments=data.comments,
        previous_context=data.previous_context,
        next_context=data.next_context,
        extensions=data.extensions,
    )


def _with_text(entry: TargetData, text: str) -> TargetData:
    return TargetData(
        text=text,
        status=entry.status,
        tags=entry.tags,
        plural=entry.plural,
        meta=entry.meta,
        comments=entry.comments,
        extensions=entry.extensions,
    )
