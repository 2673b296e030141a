"""Writing one translation into one IDML paragraph.

The paragraph is seen as the reader sees it: its character ranges, what
each of them holds (stretches of text, line breaks, inline objects), and
which of them are coded for which formatting. Only the texts of stretches
change; every element (line breaks and inline objects among them) keeps
its place, so a translation's text is laid between them:
- a translation in pieces by formatting gives each piece to the next range
  of its formatting (`write_pieces`); an object's code in a piece says that
  the text after it follows the object, in the object's range or, when the
  object stands in a range of another formatting, in the next range of the
  piece's own, unless that would carry the text past a range with text of
  its own;
- inside a range, the text after an object's code goes after that object
  and each line feed moves to the stretch after the next line break, so no
  break is written twice; a piece of line feeds alone is the line breaks of
  its range, which needs no stretch to take it;
- a plain translation (`write_plain`) runs over the whole paragraph when
  it is of one formatting, else goes to its first range in the base
  formatting; objects then stay where they stand, after the text, and one
  that holds text keeps its own.

The reader trims a paragraph's text, so a translation carries none of the
whitespace at the paragraph's two ends; each stretch gets back its own
share of it, and the line breaks and objects that stand in it stay before
or after the text.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

from varno.parsers.idml.extraction import WHITESPACE as _IDML_WHITESPACE
from varno.parsers.idml.extraction import RANGE_KEY_SEPARATOR, StoryEntities, range_codes
from varno.parsers.idml.paragraph_parts import object_code_id
from varno.parsers.idml.run_marks import BREAK, CLOSE, OPEN, STRETCH, RunMark, run_marks, set_stretch_text

__all__ = ["NUMBERED", "ParagraphLayout", "RangePiece", "write_pieces", "write_plain"]

# A piece whose code is known only by the reader's id of it stands for the
# coded range of that number ("#1").
NUMBERED = "#"


@dataclass(frozen=True, slots=True)
class RangePiece:
    """A stretch of a translation in one formatting (None: outside every
    coded range): its texts, and between them the ids of the object codes
    it holds, one fewer than the texts."""

    key: str | None
    texts: tuple[str, ...]
    codes: tuple[str, ...]


class _Writes:
    """What one range, or the whole paragraph, is given: texts with the
    object codes between them."""

    texts: list[str]
    codes: list[str]

    def __init__(self) -> None:
        self.texts = [""]
        self.codes = []

    def add_text(self, text: str) -> None:
        self.texts[-1] += text

    def add_code(self, code: str) -> None:
        self.codes.append(code)
        self.texts.append("")


class ParagraphLayout:
    """A paragraph's ranges as the reader saw them, with each mark's place.

    The marks of all ranges are held in one list, range after range;
    `bounds` gives each range's slice of it. A stretch holds `leads` and
    `trails`: its share of the whitespace at the paragraph's start and end.
    `leading` marks the line breaks and objects before the paragraph's
    first character that is not whitespace, and `fixed` the line breaks in
    the whitespace at either end, which no line feed of a translation takes.
    `feeds` counts the line feeds a stretch holds as characters of its
    `Content` (inside its text, not at the paragraph's ends): a line feed of
    a translation stays there as a character, as it was read, before any
    line break is looked for.
    """

    ranges: list[Any]
    entities: StoryEntities
    marks: list[RunMark]
    owners: list[int]
    bounds: list[tuple[int, int]]
    texts: list[str]
    keys: list[str | None]
    leads: list[str]
    trails: list[str]
    leading: list[bool]
    fixed: list[bool]
    feeds: list[int]
    codes: dict[str, int]

    def __init__(self, char_ranges: list[Any], entities: StoryEntities) -> None:
        self.ranges = char_ranges
        self.entities = entities
        self.marks = []
        self.owners = []
        self.bounds = []
        self.texts = []
        for index, csr in enumerate(char_ranges):
            held = run_marks(csr, entities)
            self.bounds.append((len(self.marks), len(self.marks) + len(held)))
            self.marks.extend(held)
            self.owners.extend([index] * len(held))
            self.texts.append("".join(mark.text for mark in held))
        self.keys = range_codes(char_ranges, self.texts) if len(char_ranges) > 1 else [None]
        self._place_marks()

    def _place_marks(self) -> None:
        joined = "".join(self.texts)
        lead_end = len(joined) - len(joined.lstrip(_IDML_WHITESPACE))
        trail_start = max(len(joined.rstrip(_IDML_WHITESPACE)), lead_end)
        self.leads = []
        self.trails = []
        self.leading = []
        self.fixed = []
        self.feeds = []
        self.codes = {}
        offset = 0
        objects = 0
        for index, mark in enumerate(self.marks):
            end = offset + len(mark.text)
            self.leads.append(joined[offset : min(end, lead_end)] if offset < lead_end else "")
            self.trails.append(joined[max(offset, trail_start) : end] if end > trail_start else "")
            is_break = mark.kind == BREAK
            self.leading.append(offset < lead_end if is_break else offset <= lead_end)
            self.fixed.append(is_break and (offset < lead_end or offset >= trail_start))
            inner = joined[max(offset, lead_end) : min(end, trail_start)] if mark.kind == STRETCH else ""
            self.feeds.append(inner.count("\n"))
            if not mark.is_text():
                self.codes[object_code_id(objects)] = index
                objects += 1
            offset = end

    def coded(self) -> bool:
        return any(key is not None for key in self.keys)

    def holds_text(self, index: int) -> bool:
        start, stop = self.bounds[index]
        return any(self.marks[position].kind == STRETCH for position in range(start, stop))

    def range_feeds(self, index: int) -> int:
        start, stop = self.bounds[index]
        return sum(self.feeds[start:stop])

    def holds_break(self, index: int) -> bool:
        start, stop = self.bounds[index]
        return any(self.marks[position].kind == BREAK for position in range(start, stop))

    def range_of_code(self, code: str) -> int | None:
        position = self.codes.get(code)
        return None if position is None else self.owners[position]


def write_plain(layout: ParagraphLayout, text: str) -> None:
    """A translation without codes, over the paragraph's lines. Where some
    ranges are coded, it starts in the first range in the base formatting,
    so that a bold word does not make the whole translation bold; every
    range it does not reach is emptied. An object that holds text (a
    hyperlink's source, tagged text) keeps its own, as the translation
    cannot say which of its words the object spans, unless the paragraph
    has no text outside such objects."""
    kept = _wrapped_stretches(layout)
    begin = -1
    if layout.coded():
        taker = _plain_taker(layout)
        if taker is None:
            return
        start, stop = layout.bounds[taker]
        stretches = [index for index in range(start, stop) if layout.marks[index].kind == STRETCH]
        begin = next((index for index in stretches if index not in kept), stretches[0])
    _write_span(layout, 0, len(layout.marks), [text], [], begin, kept)


def _wrapped_stretches(layout: ParagraphLayout) -> frozenset[int]:
    """The stretches inside objects that hold text; none when every stretch
    of the paragraph is inside one."""
    inside: set[int] = set()
    outside = False
    depth = 0
    for index, mark in enumerate(layout.marks):
        if mark.kind == OPEN:
            depth += 1
        elif mark.kind == CLOSE:
            depth = max(0, depth - 1)
        elif mark.kind == STRETCH:
            if depth:
                inside.add(index)
            else:
                outside = True
    return frozenset(inside) if outside else frozenset()


def _plain_taker(layout: ParagraphLayout) -> int | None:
    """The range a plain translation goes to: the first one in the base
    formatting with text, else the first in it that can hold text, else
    the first that can hold text at all."""
    holding = [layout.holds_text(index) for index in range(len(layout.ranges))]
    for index, key in enumerate(layout.keys):
        if key is None and holding[index] and layout.texts[index].strip(_IDML_WHITESPACE):
            return index
    for index, key in enumerate(layout.keys):
        if key is None and holding[index]:
            return index
    return _first(holding)


def write_pieces(layout: ParagraphLayout, pieces: tuple[RangePiece, ...]) -> None:
    """Each piece to the next range of its formatting, in order; no text is dropped.

    Ranges are matched one to one, so two ranges of one style keep their own
    texts and plain text lands in the plain range it came from. A piece
    without a free range of its formatting takes one of its character style
    alone, else joins the range written before it.
    """
    if not layout.coded():
        whole = _Writes()
        for piece in pieces:
            _add_piece(whole, piece.texts, piece.codes)
        _write_span(layout, 0, len(layout.marks), whole.texts, whole.codes)
        return
    writes = _distribute(layout, pieces)
    if writes is None:
        return
    for index, (start, stop) in enumerate(layout.bounds):
        given = writes.get(index)
        if given is None:
            given = _Writes()
        _write_span(layout, start, stop, given.texts, given.codes)


def _add_piece(writes: _Writes, texts: tuple[str, ...], codes: tuple[str, ...]) -> None:
    writes.add_text(texts[0])
    for code, text in zip(codes, texts[1:]):
        writes.add_code(code)
        writes.add_text(text)


def _distribute(layout: ParagraphLayout, pieces: tuple[RangePiece, ...]) -> dict[int, _Writes] | None:
    """What each range is given; None when no range can hold text."""
    keys = layout.keys
    holding = [layout.holds_text(index) for index in range(len(keys))]
    breaking = [layout.holds_break(index) for index in range(len(keys))]
    # The ranges the reader gave a pair of codes: those with text.
    paired = [holding[index] and bool(layout.texts[index]) for index in range(len(keys))]
    coded = [keys[index] for index in range(len(keys)) if keys[index] is not None and layout.texts[index]]
    breaks = [_free_breaks(layout, index) for index in range(len(keys))]
    feeds = [layout.range_feeds(index) for index in range(len(keys))]
    writes: dict[int, _Writes] = {}
    assigned: set[int] = set()
    position = 0
    last: int | None = None
    for piece in pieces:
        if not any(piece.texts):
            # Codes alone: their objects cannot move without text to follow.
            continue
        key = piece.key
        if key is not None and key.startswith(NUMBERED):
            number = int(key[len(NUMBERED) :])
            key = coded[number] if number < len(coded) else None
        # A piece of line feeds alone is the line breaks of its range.
        breaks_only = not piece.codes and all(not text.strip("\n") for text in piece.texts)
        takes = [holding[index] or (breaks_only and breaking[index]) for index in range(len(keys))]
        index = _piece_range(keys, paired if not breaks_only else takes, takes, assigned, key, position)
        if index is None and key is not None:
            index = _free_range(keys, takes, assigned, _key_style(key), 0, by_style=True)
        if index is None:
            index = last if last is not None else _first(holding)
            if index is None:
                return None
        else:
            position = index + 1
        assigned.add(index)
        current = _add_lines(layout, writes, assigned, holding, (breaks, feeds), key, index, piece.texts[0])
        for number, (code, text) in enumerate(zip(piece.codes, piece.texts[1:])):
            follows = any(piece.texts[number + 1 :])
            current = _follow_code(layout, writes, assigned, holding, key, current, code, follows)
            current = _add_lines(layout, writes, assigned, holding, (breaks, feeds), key, current, text)
        if current != index:
            position = max(position, current + 1)
        last = current
    return writes


def _piece_range(
    keys: list[str | None], paired: list[bool], takes: list[bool], assigned: set[int], key: str | None, position: int
) -> int | None:
    """The range a piece of the formatting `key` goes to: the next free one
    from `position` that the reader paired (a range that holds text), else
    any that can take it; then the same from the paragraph's start."""
    for start in (position, 0):
        for flags in (paired, takes):
            index = _free_range(keys, flags, assigned, key, start)
            if index is not None:
                return index
    return None


def _free_breaks(layout: ParagraphLayout, index: int) -> int:
    """How many line feeds of a translation the range's line breaks take."""
    start, stop = layout.bounds[index]
    return sum(1 for position in range(start, stop) if layout.marks[position].kind == BREAK and not layout.fixed[position])


def _add_lines(
    layout: ParagraphLayout,
    writes: dict[int, _Writes],
    assigned: set[int],
    holding: list[bool],
    free: tuple[list[int], list[int]],
    key: str | None,
    current: int,
    text: str,
) -> int:
    """Give a text to the range `current`; the range it ends in. A line feed
    stays a character of the range's `Content` while the range has line
    feeds of its own left there (`free`: the line breaks, then the line
    feeds, each range has left); otherwise it is a line break, never a
    character of a `Content`: one the range's own
    breaks cannot take moves the text after it to the next range with a
    free break (after that break), or to the next free range of the
    formatting after a range of breaks alone. One that no break can take
    without carrying the text past a range with text of its own is a space.
    Line feeds in a row that crossed a range of breaks alone take its
    further breaks before any other, as they stood there."""
    breaks, feeds = free
    lines = text.split("\n")
    writes.setdefault(current, _Writes()).add_text(lines[0])
    crossed: int | None = None
    for line in lines[1:]:
        if crossed is not None and breaks[crossed] > 0:
            breaks[crossed] -= 1
            writes[current].add_text(line)
            crossed = None if line else crossed
            continue
        crossed = None
        if feeds[current] > 0:
            feeds[current] -= 1
            writes[current].add_text("\n" + line)
            continue
        if breaks[current] > 0:
            breaks[current] -= 1
            writes[current].add_text("\n" + line)
            continue
        target = _next_break(layout, breaks, current)
        if target is not None and holding[target]:
            breaks[target] -= 1
            assigned.add(target)
            current = target
            writes.setdefault(current, _Writes()).add_text("\n" + line)
            continue
        following = None if target is None else _free_range(layout.keys, holding, assigned, key, target + 1)
        if target is None or following is None or _holds_text_between(layout, target + 1, following):
            writes[current].add_text(" " + line)
            continue
        breaks[target] -= 1
        assigned.update((target, following))
        current = following
        writes.setdefault(current, _Writes()).add_text(line)
        crossed = None if line else target
    return current


def _next_break(layout: ParagraphLayout, breaks: list[int], current: int) -> int | None:
    """The next range after `current` with a free line break, when no range
    with text of its own stands between."""
    for index in range(current + 1, len(breaks)):
        if breaks[index] > 0:
            return index
        if layout.texts[index].strip("\n"):
            return None
    return None


def _follow_code(
    layout: ParagraphLayout,
    writes: dict[int, _Writes],
    assigned: set[int],
    holding: list[bool],
    key: str | None,
    current: int,
    code: str,
    follows: bool = True,
) -> int:
    """The range the text after an object's code goes to. A code for an
    object behind the current range, or unknown, is passed over: its object
    cannot move. So is one that would carry the text past a range with text
    of its own, which would then stand before it. Text after an object that
    ends its range, with no stretch or line break of the range after it,
    goes on in the next free range of its formatting, as it was read there
    (`follows`: whether the piece has text still to come)."""
    owner = layout.range_of_code(code)
    if owner is None or owner < current:
        return current
    if owner == current:
        writes[current].add_code(code)
        if not follows or _takes_text_after(layout, code):
            return current
        following = _free_range(layout.keys, holding, assigned, key, current + 1)
        if following is None or _holds_text_between(layout, current + 1, following):
            return current
        assigned.add(following)
        return following
    if layout.keys[owner] == key and owner not in assigned and holding[owner]:
        if _holds_text_between(layout, current + 1, owner):
            return current
        assigned.add(owner)
        writes.setdefault(owner, _Writes()).add_code(code)
        return owner
    following = _free_range(layout.keys, holding, assigned, key, owner + 1)
    if following is None or _holds_text_between(layout, current + 1, following):
        return current
    assigned.add(following)
    return following


def _takes_text_after(layout: ParagraphLayout, code: str) -> bool:
    """Whether the range of an object's code holds a stretch or a line
    break after the object."""
    position = layout.codes.get(code)
    if position is None:
        return True
    _start, stop = layout.bounds[layout.owners[position]]
    return any(layout.marks[index].kind in (STRETCH, BREAK) for index in range(position + 1, stop))


def _holds_text_between(layout: ParagraphLayout, start: int, stop: int) -> bool:
    return any(layout.texts[index] for index in range(start, stop))


def _key_style(key: str) -> str:
    return key.split(RANGE_KEY_SEPARATOR, 1)[0]


def _free_range(
    keys: list[str | None],
    takes: list[bool],
    assigned: set[int],
    key: str | None,
    start: int,
    *,
    by_style: bool = False,
) -> int | None:
    for index in range(start, len(keys)):
        candidate = keys[index]
        if by_style:
            matches = candidate is not None and key is not None and _key_style(candidate) == key
        else:
            matches = candidate == key
        if matches and takes[index] and index not in assigned:
            return index
    return None


def _first(flags: list[bool]) -> int | None:
    for index, flag in enumerate(flags):
        if flag:
            return index
    return None


def _write_span(
    layout: ParagraphLayout,
    start: int,
    stop: int,
    texts: list[str],
    codes: list[str],
    begin: int = -1,
    kept: frozenset[int] = frozenset(),
) -> None:
    """Lay texts between the line breaks and objects of the marks from
    `start` to `stop` (one range, or the whole paragraph).

    The marks that are not stretches divide the span into gaps. Writing
    starts in the gap after the breaks and objects that open the paragraph;
    an object's code moves on to the gap after that object (a code for an
    object behind, or outside the span, is passed over), and a line feed to
    the gap after the next line break that is not part of the paragraph's
    end whitespace (with none left, it is a space). A
    gap without a stretch hands its text to the nearest gap before it that
    has one, else to the next after it; a gap reached across a line break
    to the next after it first, as the text is on the break's line. The first stretch of a gap takes
    the gap's text, or the stretch `begin` where writing starts in its gap;
    every stretch keeps its share of the end whitespace. The stretches in
    `kept` keep their text and take none.
    """
    anchors = [index for index in range(start, stop) if layout.marks[index].kind != STRETCH]
    holders: list[list[int]] = [[] for _ in range(len(anchors) + 1)]
    gap = 0
    begin_gap = 0
    for index in range(start, stop):
        if layout.marks[index].kind != STRETCH:
            gap += 1
        elif index in kept:
            continue
        elif index == begin:
            begin_gap = gap
            # First in its gap, it takes the gap's text.
            holders[gap].insert(0, index)
        else:
            holders[gap].append(index)
    first = 0
    while first < len(anchors) and layout.leading[anchors[first]]:
        first += 1
    first = max(first, begin_gap)
    numbers = {index: number for number, index in enumerate(anchors)}
    breaks = _BreakFinder(layout, anchors)
    gap_texts: list[list[str]] = [[] for _ in holders]
    feeds = [sum(layout.feeds[index] for index in members) for members in holders]
    # The gaps that text reached across a line break, whose text must stay after it.
    past_break = [False for _ in holders]
    gap = first
    for number, text in enumerate(texts):
        if number:
            position = layout.codes.get(codes[number - 1])
            anchor = None if position is None else numbers.get(position)
            if anchor is not None and anchor >= gap:
                gap = anchor + 1
        for line_number, line in enumerate(text.split("\n")):
            if line_number and feeds[gap] > 0:
                # A line feed read as a character of this gap's text stays one.
                feeds[gap] -= 1
                gap_texts[gap].append("\n")
            elif line_number:
                following = breaks.next_from(gap)
                if following is None:
                    # A line break is a `Br`, never a character of a `Content`.
                    gap_texts[gap].append(" ")
                else:
                    gap = following + 1
                    past_break[gap] = True
            gap_texts[gap].append(line)
    placed: list[list[str]] = [[] for _ in holders]
    for number, pieces in enumerate(gap_texts):
        text = "".join(pieces)
        if text:
            target = _holding_gap(holders, number, first, past_break[number])
            if target is not None:
                placed[target].append(text)
    for number, members in enumerate(holders):
        for count, index in enumerate(members):
            given = "".join(placed[number]) if count == 0 else ""
            new = layout.leads[index] + given + layout.trails[index]
            mark = layout.marks[index]
            if new != mark.text:
                set_stretch_text(mark, new, layout.entities)


class _BreakFinder:
    """The next line break a line feed can take, from a gap on; a search
    that finds none is not made again from a later gap."""

    _layout: ParagraphLayout
    _anchors: list[int]
    _none_from: int

    def __init__(self, layout: ParagraphLayout, anchors: list[int]) -> None:
        self._layout = layout
        self._anchors = anchors
        self._none_from = len(anchors)

    def next_from(self, gap: int) -> int | None:
        for number in range(gap, self._none_from):
            index = self._anchors[number]
            if self._layout.marks[index].kind == BREAK and not self._layout.fixed[index]:
                return number
        self._none_from = min(self._none_from, gap)
        return None


def _holding_gap(holders: list[list[int]], gap: int, first: int, past_break: bool = False) -> int | None:
    """The gap whose first stretch takes the text of `gap`: itself, else the
    nearest before it, else after it; for text past a line break, the
    nearest after it first, so that the text stays on its line."""
    if holders[gap]:
        return gap
    if past_break:
        for number in range(gap + 1, len(holders)):
            if holders[number]:
                return number
    for number in range(gap - 1, first - 1, -1):
        if holders[number]:
            return number
    for number in range(gap + 1, len(holders)):
        if holders[number]:
            return number
    for number in range(min(first, gap) - 1, -1, -1):
        if holders[number]:
            return number
    return None
