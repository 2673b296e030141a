"""Where a block's translation goes when the block's own content is split
by nested blocks copied between its pieces ("stretches").

The reader makes one unit of a block's own text and inline elements even
when child blocks stand between them; written at the first stretch, the
whole translation would move the later pieces before those blocks. The
rendered translation therefore carries a mark before each inline element's
start and after its end, numbered by the element's place among the source's
inline elements. The serializer knows which element each stretch starts
with; the translation is cut before that element's start mark, provided
the cut leaves every element whole and in order, and is written whole at
the first stretch otherwise. Marks are private-use characters that the
renderer copies unchanged and that never reach the output.
"""

from __future__ import annotations

import re
from collections.abc import Sequence

from varno.data.structure import CodePart, SegmentPart, TextPart
from varno.types.content import InlineCodeKind, Segment

_START_MARK = "\ue004"
_END_MARK = "\ue006"
_MARK_CLOSE = "\ue005"
_MARKS = re.compile("[" + _START_MARK + _END_MARK + r"](\d+)" + _MARK_CLOSE)
_SPACES = " \t\n\r\f"
_OPENING = frozenset({InlineCodeKind.OPEN, InlineCodeKind.STANDALONE})


def _element_numbers(source_parts: Sequence[object], segment: Segment) -> tuple[dict[str, int], dict[str, int]]:
    """Each opening or standalone code's element number, in source order,
    and each pair's number, which its closing code shares."""
    numbers: dict[str, int] = {}
    pairs: dict[str, int] = {}
    for part in source_parts:
        if isinstance(part, CodePart):
            code = segment.codes.get(part.ref)
            if code is not None and code.kind in _OPENING:
                if code.pair_id is not None:
                    pairs[code.pair_id] = len(numbers)
                numbers[part.ref] = len(numbers)
    return numbers, pairs


def marked_segment(segment: Segment, source_parts: Sequence[object]) -> Segment:
    """The segment with element marks around its codes."""
    numbers, pairs = _element_numbers(source_parts, segment)
    parts: list[SegmentPart] = []
    for part in segment.parts:
        if not isinstance(part, CodePart):
            parts.append(part)
            continue
        number = numbers.get(part.ref)
        if number is not None:
            parts.append(TextPart(_START_MARK + str(number) + _MARK_CLOSE))
            parts.append(part)
            continue
        parts.append(part)
        code = segment.codes.get(part.ref)
        pair = None if code is None or code.kind is not InlineCodeKind.CLOSE or code.pair_id is None else pairs.get(code.pair_id)
        if pair is not None:
            parts.append(TextPart(_END_MARK + str(pair) + _MARK_CLOSE))
    return Segment(parts, segment.codes)


def unmarked(rendered: str) -> str:
    return _MARKS.sub("", rendered)


def split_rendered(rendered: str, stretch_starts: list[int]) -> list[str]:
    """One piece of the rendered translation per stretch, marks removed;
    `stretch_starts[k]` is the number of the first element of stretch k."""
    if len(stretch_starts) < 2:
        return [unmarked(rendered)] + [""] * (len(stretch_starts) - 1)
    cuts = [0]
    for number in stretch_starts[1:]:
        at = rendered.find(_START_MARK + str(number) + _MARK_CLOSE)
        if at <= cuts[-1]:
            return [unmarked(rendered)] + [""] * (len(stretch_starts) - 1)
        cuts.append(at)
    cuts.append(len(rendered))
    pieces = [rendered[cuts[index] : cuts[index + 1]] for index in range(len(stretch_starts))]
    paired_open = {int(match.group(1)) for match in _MARKS.finditer(rendered) if match.group(0).startswith(_END_MARK)}
    for piece in pieces:
        if not _balanced(piece, paired_open):
            return [unmarked(rendered)] + [""] * (len(stretch_starts) - 1)
    # The reader joined the whitespace around the nested blocks into the
    # text; each stretch copies its own from the source, so the cut drops it.
    last = len(pieces) - 1
    return [_trimmed(unmarked(piece), index > 0, index < last) for index, piece in enumerate(pieces)]


def _trimmed(piece: str, leading: bool, trailing: bool) -> str:
    if leading:
        piece = piece.lstrip(_SPACES)
    if trailing:
        piece = piece.rstrip(_SPACES)
    return piece


def _balanced(piece: str, paired_open: set[int]) -> bool:
    """Whether each paired element that starts in the piece ends there, and
    each that ends there started there."""
    open_numbers: set[int] = set()
    for match in _MARKS.finditer(piece):
        number = int(match.group(1))
        if match.group(0).startswith(_START_MARK):
            if number in paired_open:
                open_numbers.add(number)
        elif number in open_numbers:
            open_numbers.discard(number)
        else:
            return False
    return not open_numbers
