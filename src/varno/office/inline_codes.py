"""Formatting stretches of an Office paragraph as paired inline codes.

The worker may send, with a unit, the stretches of its source text that
differ from the paragraph's base formatting or carry a hyperlink: a list of
`{"id", "start", "end"}` objects, offsets in code points of the text, end
exclusive, in order and not overlapping. `source_tags` turns them into the
unit's `Tags` (an opening and a closing code per stretch, paired by the
stretch number), so that exporters show them as codes a translator can move.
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


def _int(value: object) -> int | None:
    # JSON true and false are no numbers here.
    return value if type(value) is int and value >= 0 else None


def source_spans(members: object, length: int) -> list[CodeSpan] | None:
    """The stretches of a UNIT payload's `codes` member, checked against the
    text length; None when the member is absent or malformed."""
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
        if start < previous or start >= end or end > length:
            return None
        spans.append((code_id, start, end))
        previous = end
    return spans


def source_tags(source: str, spans: list[CodeSpan]) -> Tags:
    """The unit's tags: the text cut at the stretches, each stretch between an
    opening and a closing code whose pair id is the stretch number."""
    parts: list[SegmentPart] = []
    tag_map: dict[str, TieData] = {}
    cursor = 0
    for code_id, start, end in spans:
        if start > cursor:
            parts.append(TextPart(source[cursor:start]))
        pair = str(code_id)
        opening = "b" + pair
        closing = "e" + pair
        # The codes stand for run boundaries, which have no markup of their
        # own to show: rendered as document markup they are empty.
        tag_map[opening] = TieData(
            opening, TieType.CUSTOM_OPEN, position=start, order=len(tag_map), pair_id=pair, original_text=""
        )
        tag_map[closing] = TieData(
            closing, TieType.CUSTOM_CLOSE, position=end, order=len(tag_map), pair_id=pair, original_text=""
        )
        parts.append(CodePart(opening))
        parts.append(TextPart(source[start:end]))
        parts.append(CodePart(closing))
        cursor = end
    if cursor < len(source):
        parts.append(TextPart(source[cursor:]))
    return Tags(source_tag_map=tag_map, source_parts=parts)


def _pair_number(code: TieData) -> int | None:
    # A code read back from an exchange file keeps the pair it was written
    # with as its `rid`; a code made in memory carries its pair id.
    key: str | None = code.attributes.get("rid") or code.pair_id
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
    open_code: tuple[int, int] | None = None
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
            if open_code is not None:
                return None
            open_code = (number, position)
        elif kind.endswith(".close"):
            if open_code is None or open_code[0] != number:
                return None
            if position > open_code[1]:
                codes.append({"id": number, "start": open_code[1], "end": position})
            open_code = None
        else:
            return None
    if open_code is not None or "".join(pieces) != text:
        return None
    return codes if codes else None
