"""Line breaks and images of a block whose text carries no codes.

A block read with more inline elements than placeholders can stand for
comes as plain text; each of its line breaks is a line feed in that text,
so that a translator sees its lines. A translation without codes (of that
block, or of any other) gets back the elements of its source that hold no
text: line breaks, images, word-break opportunities. Where it has as many
line feeds as its source has line breaks and line feeds, its lines are laid
between them in order, each image with the line it stood in, at that
line's start when no word came before it there, else at its end. Otherwise
they follow the text in source order.
"""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from typing import Final

from varno.data.structure import CodePart, SegmentPart, TextPart
from varno.data.tag_types import TieData, TieType

_BREAK: Final = TieType.BR
_VOID_TYPES: Final = frozenset({TieType.BR, TieType.IMG, TieType.WBR, TieType.CUSTOM_STANDALONE})


def _type_of(ref: str, tag_map: Mapping[str, TieData]) -> TieType | None:
    entry = tag_map.get(ref)
    return None if entry is None else entry.type


def text_with_break_lines(parts: Sequence[SegmentPart], tag_map: Mapping[str, TieData]) -> str:
    """The text of the parts, each line break a line feed."""
    pieces: list[str] = []
    for part in parts:
        if isinstance(part, TextPart):
            pieces.append(part.value)
        elif isinstance(part, CodePart) and _type_of(part.ref, tag_map) is _BREAK:
            pieces.append("\n")
    return "".join(pieces)


class _SourceLines:
    """The source's line ends (a line break's ref, or None for a line feed
    of its text) and the other textless elements by line."""

    ends: list[str | None]
    # Per element: its ref, its line and whether a word came before it there.
    others: list[tuple[str, int, bool]]
    voids: list[str]

    def __init__(self, parts: Sequence[SegmentPart], tag_map: Mapping[str, TieData]) -> None:
        self.ends = []
        self.others = []
        self.voids = []
        worded = False
        empty_pairs = _empty_pairs(parts, tag_map)
        for part in parts:
            if isinstance(part, TextPart):
                lines = part.value.split("\n")
                self.ends.extend([None] * (len(lines) - 1))
                worded = bool(lines[-1].strip()) or (worded and len(lines) == 1)
                continue
            if not isinstance(part, CodePart):
                continue
            kind = _type_of(part.ref, tag_map)
            if kind not in _VOID_TYPES and part.ref not in empty_pairs:
                continue
            self.voids.append(part.ref)
            if kind is _BREAK:
                self.ends.append(part.ref)
                worded = False
            else:
                self.others.append((part.ref, len(self.ends), worded))


def _empty_pairs(parts: Sequence[SegmentPart], tag_map: Mapping[str, TieData]) -> set[str]:
    """The codes of the elements that hold nothing (a video, an empty
    anchor): opening and closing code side by side. Textless, they stay
    in a plain translation as a void element does."""
    refs: set[str] = set()
    for first, second in zip(parts, parts[1:]):
        if not isinstance(first, CodePart) or not isinstance(second, CodePart):
            continue
        opening = tag_map.get(first.ref)
        closing = tag_map.get(second.ref)
        if opening is None or closing is None or opening.pair_id is None or opening.pair_id != closing.pair_id:
            continue
        if first.ref != second.ref and opening.position < closing.position:
            refs.add(first.ref)
            refs.add(second.ref)
    return refs


def inner_void_codes(parts: Sequence[SegmentPart], tag_map: Mapping[str, TieData]) -> bool:
    """Whether a textless element other than a line break stands between
    words of a line of the source: a plain translation moves it to an end
    of its line (`laid_void_codes`)."""
    empty_pairs = _empty_pairs(parts, tag_map)
    pending = False
    worded = False
    for part in parts:
        if isinstance(part, TextPart):
            for number, line in enumerate(part.value.split("\n")):
                if number:
                    pending = worded = False
                if line.strip():
                    if pending:
                        return True
                    worded = True
            continue
        if not isinstance(part, CodePart):
            continue
        kind = _type_of(part.ref, tag_map)
        if kind is _BREAK:
            pending = worded = False
        elif (kind in _VOID_TYPES or part.ref in empty_pairs) and worded:
            pending = True
    return False


def laid_void_codes(
    text: str, parts: Sequence[SegmentPart], tag_map: Mapping[str, TieData]
) -> tuple[list[SegmentPart], bool] | None:
    """The parts of the plain translation `text` with the textless elements
    of the source `parts`, and whether they stand between its lines (else
    after its text); None when the source has none."""
    source = _SourceLines(parts, tag_map)
    if not source.voids:
        return None
    lines = text.split("\n")
    if len(lines) != len(source.ends) + 1:
        trailing: list[SegmentPart] = [CodePart(ref) for ref in source.voids]
        return ([TextPart(text)] if text else []) + trailing, False
    laid: list[SegmentPart] = []
    for number, line in enumerate(lines):
        laid.extend(CodePart(ref) for ref, at, worded in source.others if at == number and not worded)
        laid.append(TextPart(line))
        laid.extend(CodePart(ref) for ref, at, worded in source.others if at == number and worded)
        if number < len(source.ends):
            end = source.ends[number]
            laid.append(TextPart("\n") if end is None else CodePart(end))
    return _joined(laid), True


def _joined(parts: list[SegmentPart]) -> list[SegmentPart]:
    """The parts with neighbouring texts as one and empty texts left out."""
    joined: list[SegmentPart] = []
    for part in parts:
        if isinstance(part, TextPart):
            if not part.value:
                continue
            last = joined[-1] if joined else None
            if isinstance(last, TextPart):
                joined[-1] = TextPart(last.value + part.value)
                continue
        joined.append(part)
    return joined
