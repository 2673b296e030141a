"""Formatting stretches of an Office paragraph as paired inline codes.

The worker may send, with a unit, the stretches of its source text that
differ from the paragraph's base formatting or carry a hyperlink: a list of
`{"id", "start", "end"}` objects, offsets in code points of the text, end
exclusive, in order and not overlapping. After them may come the
paragraph's marks (`varno.office.paragraph_marks`): a range over the text
it spans, which may cover formatting stretches, or an object at one place
(start equal to end). A mark's code may say where its start and its end
stood among the paragraph's marks as read (`order`, `end_order`: ranks
from 1); codes that meet at one place then follow that order among
themselves, so that a range's end read after an object at its place stays
after it. `source_tags` turns them into the unit's `Tags` (an
opening and a closing code per stretch or range, paired by its number, a
standalone code per object), so that exporters show them as codes a
translator can move.
`target_codes` reads such codes back from a translation's inline tags and
gives the same list over the translation's text, for the worker to lay the
translation's runs out by. Both return None where there is nothing usable
(no codes, codes that do not fit the text, codes that do not pair); the unit
then travels as plain text, as it does for any peer that knows no codes.
Nothing here raises for what a peer sends.
"""

from __future__ import annotations

from typing import Any

from varno.data.structure import CodePart, SegmentPart, Tags, TargetTags, TextPart
from varno.data.tag_types import TieData, TieType

CodeSpan = tuple[int, int, int]
# The ranks, as read, of a mark code's start and end by its id (0 where the
# end has none).
ReadOrder = dict[int, tuple[int, int]]


def _int(value: object) -> int | None:
    # JSON true and false are no numbers here.
    return value if type(value) is int and value >= 0 else None


def source_spans(members: object, length: int) -> list[CodeSpan] | None:
    """The stretches of a UNIT payload's `codes` member, checked against the
    text length; None when the member is absent or malformed. The ids rise;
    a code whose start is its end is a mark standing at one place."""
    if not isinstance(members, list) or not members:
        return None
    spans: list[CodeSpan] = []
    previous = 0
    for item in members:
        if not isinstance(item, dict):
            return None
        code_id = _int(item.get("id"))
        start = _int(item.get("start"))
        end = _int(item.get("end"))
        if code_id is None or start is None or end is None:
            return None
        if code_id <= previous or start > end or end > length:
            return None
        spans.append((code_id, start, end))
        previous = code_id
    return spans


def source_order(members: object) -> ReadOrder:
    """The read ranks a UNIT payload's codes carry; a rank that is no
    positive number counts as absent."""
    order: ReadOrder = {}
    if not isinstance(members, list):
        return order
    for item in members:
        if not isinstance(item, dict):
            continue
        code_id = _int(item.get("id"))
        first = _int(item.get("order")) or 0
        last = _int(item.get("end_order")) or 0
        if code_id is not None and (first or last):
            order[code_id] = (first, last)
    return order


def _read_rank(event: tuple[int, int, int, int, int], order: ReadOrder) -> int:
    ranks = order.get(event[4])
    if ranks is None:
        return 0
    return ranks[1] if event[1] == 0 else ranks[0]


def _in_read_order(events: list[tuple[int, int, int, int, int]], order: ReadOrder) -> None:
    """At each place, the events whose codes carry a read rank take the
    slots such events hold, in that rank; the others keep theirs. Then the
    pairs that close there close innermost first (the last opened first), so
    that ranges read crossed still nest as codes; the document keeps them as
    read."""
    index = 0
    opened: list[int] = []
    while index < len(events):
        stop = index
        while stop < len(events) and events[stop][0] == events[index][0]:
            stop += 1
        slots = [at for at in range(index, stop) if _read_rank(events[at], order) > 0]
        if len(slots) > 1:
            ranked = sorted((events[at] for at in slots), key=lambda event: _read_rank(event, order))
            for at, event in zip(slots, ranked):
                events[at] = event
        closing = [at for at in range(index, stop) if events[at][1] == 0]
        depth = {code_id: level for level, code_id in enumerate(opened)}
        innermost = sorted((events[at] for at in closing), key=lambda event: -depth.get(event[4], -1))
        for at, event in zip(closing, innermost):
            events[at] = event
        for at in range(index, stop):
            if events[at][1] == 0 and events[at][4] in depth:
                opened.remove(events[at][4])
            elif events[at][1] == 2:
                opened.append(events[at][4])
        index = stop


def _events(spans: list[CodeSpan], order: ReadOrder | None = None) -> list[tuple[int, int, int, int, int]]:
    """The codes' places in the text, in the order they are written: at one
    place the pairs that close (the innermost first), then the codes that
    stand alone, then the pairs that open (the outermost first). A mark's
    range, numbered after the formatting it may cover, stands outside a
    formatting pair over the same text. Each is (place, rank, order, order,
    code id); rank 0 closes, 1 stands alone, 2 opens. Marks that carry
    their read order follow it among themselves at one place."""
    events: list[tuple[int, int, int, int, int]] = []
    for code_id, start, end in spans:
        if start == end:
            events.append((start, 1, 0, code_id, code_id))
        else:
            events.append((start, 2, -end, -code_id, code_id))
            events.append((end, 0, -start, code_id, code_id))
    events.sort()
    if order:
        _in_read_order(events, order)
    return events


def source_tags(source: str, spans: list[CodeSpan], order: ReadOrder | None = None) -> Tags:
    """The unit's tags: the text cut at the codes, each stretch between an
    opening and a closing code whose pair id is the code's number, each
    mark at one place a standalone code of that number."""
    parts: list[SegmentPart] = []
    tag_map: dict[str, TieData] = {}
    cursor = 0
    for place, rank, _, _, code_id in _events(spans, order):
        if place > cursor:
            parts.append(TextPart(source[cursor:place]))
            cursor = place
        pair = str(code_id)
        name = ("e" if rank == 0 else "x" if rank == 1 else "b") + pair
        kind = TieType.CUSTOM_CLOSE if rank == 0 else TieType.CUSTOM_STANDALONE if rank == 1 else TieType.CUSTOM_OPEN
        # The codes stand for run boundaries and objects whose markup is
        # not shown: rendered as document markup they are empty.
        tag_map[name] = TieData(name, kind, position=place, order=len(tag_map), pair_id=pair, original_text="")
        parts.append(CodePart(name))
    if cursor < len(source):
        parts.append(TextPart(source[cursor:]))
    return Tags(source_tag_map=tag_map, source_parts=parts)


def _pair_number(code: TieData) -> int | None:
    # A code read back from an exchange file keeps the pair it was written
    # with as its `rid`; a code made in memory carries its pair id.
    key: str | None = code.attributes.get("rid") or code.pair_id
    if key is None:
        # A standalone code read back without its pair keeps its number in
        # the id it was written with ("x<n>").
        written = code.attributes.get("id") or code.id
        key = written[1:] if written[:1] == "x" else None
    if key is None or not key.isdigit() or not key.isascii():
        return None
    return int(key)


def target_codes(
    text: str, tags: TargetTags | None, fallback_map: dict[str, TieData] | None
) -> list[dict[str, Any]] | None:
    """The stretches a translation's tags lay on `text`, as payload objects;
    None unless the tags spell exactly the text and pair up flat."""
    if tags is None or not tags.parts:
        return None
    codes: list[dict[str, Any]] = []
    pieces: list[str] = []
    position = 0
    opened: dict[int, int] = {}
    for part in tags.parts:
        if isinstance(part, TextPart):
            pieces.append(part.value)
            position += len(part.value)
            continue
        code: TieData | None = tags.tag_map.get(part.ref)
        if code is None and fallback_map is not None:
            code = fallback_map.get(part.ref)
        if code is None:
            return None
        number = _pair_number(code)
        kind = code.type.value
        if number is None:
            return None
        if kind.endswith(".open"):
            if number in opened:
                return None
            opened[number] = position
        elif kind.endswith(".close"):
            start = opened.pop(number, None)
            if start is None:
                return None
            if position > start:
                codes.append({"id": number, "start": start, "end": position})
        elif kind.endswith(".standalone"):
            codes.append({"id": number, "start": position, "end": position})
        else:
            return None
    if opened or "".join(pieces) != text:
        return None
    codes.sort(key=lambda item: (int(item["start"]), int(item["end"])))
    return codes if codes else None
