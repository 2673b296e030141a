"""Replacement plans of the IDML writer: which paragraph of which story a unit
replaces, and the pieces of its translation by character style, with the
codes of the source put back at their places.
"""

from __future__ import annotations

import json
import re
from dataclasses import dataclass
from typing import Any

from varno.core.unit_names import unit_name
from varno.type_checks import expected_type_error as _type_error
from varno.data.structure import CodePart
from varno.data.structure import Data
from varno.data.structure import TextPart
from varno.data.tag_types import TieData
from varno.exporters.idml.paragraph import NUMBERED
from varno.exporters.idml.paragraph import RangePiece
from varno.parsers.idml.extraction import MAX_TEXT_NODE_BYTES
from varno.parsers.idml.extraction import story_name
from varno.parsers.idml.extraction import code_key
from varno.parsers.idml.extraction import RANGE_KEY_SEPARATOR
from varno.exporters.idml.limits import RangePieces, BAD_SPOOL_DATA, MAX_TRANSLATION_UNITS, MAX_TRANSLATION_UNITS as _MAX_TRANSLATION_UNITS, OBJECT_CODE, READER_CODE, READER_ID, STORY_PREFIX

# --- replacement plans ----------------------------------------------------------


@dataclass(frozen=True, slots=True)
class ReplacementPlan:
    """One paragraph's translation: whole, or split by character style."""

    paragraph_index: int
    target_text: str
    range_texts: RangePieces | None
_ReplacementPlan = ReplacementPlan


def plan_paragraph_index(unit_id: str, story: str) -> int | None:
    prefix = story_name(story) + ":p"
    if not unit_id.startswith(prefix):
        return None
    rest = unit_id[len(prefix) :]
    if not rest or not rest.isascii() or not rest.isdigit():
        return None
    number = int(rest)
    return number if number < MAX_TRANSLATION_UNITS else None
_paragraph_index = plan_paragraph_index


def story_of_id(unit_id: str) -> str:
    """The story member a reader's unit id names ("Story_u1:p0"), or ""."""
    match = READER_ID.fullmatch(unit_id)
    return "" if match is None else STORY_PREFIX + match.group(1) + ".xml"


def refuse_overlong_text_nodes(unit_id: str, plan: ReplacementPlan) -> None:
    """Refuse a translation with a run of text (one character range's,
    between its objects) that would make a `Content` text node longer than
    the reader takes."""
    pieces = plan.range_texts
    texts = [plan.target_text] if pieces is None else [text for piece in pieces for text in piece.texts]
    for text in texts:
        size = len(text.encode("utf-8", "surrogatepass"))
        if size > MAX_TEXT_NODE_BYTES:
            raise ValueError(
                f"IDML text of unit {unit_name(unit_id)} has a run of {size} bytes; "
                f"an IDML text node holds at most {MAX_TEXT_NODE_BYTES}"
            )


def replacement_plan(paragraph_index: int, unit: Data) -> ReplacementPlan:
    target = unit.target or ""
    return ReplacementPlan(paragraph_index, target, tagged_replacement_texts(unit, target))
_replacement_plan = replacement_plan


def tagged_replacement_texts(unit: Data, target: str) -> RangePieces | None:
    """The translation split at its character-range codes, in text order,
    each piece with the object codes it holds.

    The codes come from the translation's parts when they spell its text,
    else from the source's placeholder tokens left in the text; None when
    the translation carries neither, or its parts hold no code. A range code stands for the formatting
    its attributes name (`code_key`); one whose own entry names none takes
    the source's code of the same id, as codes that went through another
    format come back without their attributes. An object code is known by
    the reader's id of it.
    """
    tags = unit.tags
    if tags is None:
        return None
    sequence = parts_sequence(tags.target_parts, tags.target_tag_map, target)
    if sequence is None:
        sequence = token_sequence(target, tags.source_tag_map)
    if sequence is None or all(isinstance(item, str) for item in sequence):
        # Parts of text alone spell the same plain translation as the text
        # itself, and are placed as it is.
        return None
    pieces: list[tuple[str | None, list[str], list[str]]] = []
    open_code = False
    for item in sequence:
        object_code: str | None = None
        if not isinstance(item, str):
            object_code = plan_object_code(item)
            if object_code is None:
                kind = str(item.type.value)
                if kind.endswith(".open"):
                    key = plan_code_key(item, tags.source_tag_map)
                    # A code that names no formatting keeps its text in a plain piece of its own.
                    pieces.append((key if key is not None else "", [""], []))
                    open_code = True
                elif kind.endswith(".close") and open_code:
                    open_code = False
                continue
        if not open_code and (not pieces or pieces[-1][0] is not None):
            pieces.append((None, [""], []))
        texts = pieces[-1][1]
        if isinstance(item, str):
            texts[-1] += item
        elif object_code is not None:
            pieces[-1][2].append(object_code)
            texts.append("")
    return tuple(RangePiece(key if key else None, tuple(texts), tuple(codes)) for key, texts, codes in pieces)
_tagged_replacement_texts = tagged_replacement_texts


def plan_object_code(entry: TieData) -> str | None:
    """The reader's id of an inline object's code, or None for any other code."""
    for candidate in (entry.attributes.get("id"), entry.id):
        if isinstance(candidate, str) and OBJECT_CODE.fullmatch(candidate) is not None:
            return candidate
    return None


def plan_code_key(entry: TieData, source_tag_map: dict[str, TieData]) -> str | None:
    key = code_key(checked_attributes(entry))
    if key is None:
        source = source_tag_map.get(entry.id)
        if source is not None:
            key = code_key(checked_attributes(source))
    if key is None:
        # Back from another format (an XLIFF `bx` with the id "t2"): the
        # reader's id numbers the coded range.
        reader_id = entry.attributes.get("id", entry.id)
        number = READER_CODE.fullmatch(reader_id) if isinstance(reader_id, str) else None
        if number is not None:
            return NUMBERED + str(int(number.group(1)) // 2)
    if key is not None and key == RANGE_KEY_SEPARATOR:
        return None
    return key


def checked_attributes(entry: TieData) -> dict[str, str]:
    for value in entry.attributes.values():
        checked: object = value
        if not isinstance(checked, str):
            raise _type_error("str", checked)
    return entry.attributes


def parts_sequence(parts: list[Any], tag_map: dict[str, TieData], target: str) -> list[str | TieData] | None:
    """Texts and codes in the order of the parts, or None when the parts are
    missing or do not spell the text."""
    if not parts:
        return None
    sequence: list[str | TieData] = []
    spelled: list[str] = []
    for part in parts:
        if isinstance(part, TextPart):
            spelled.append(part.value)
            sequence.append(part.value)
            continue
        if not isinstance(part, CodePart):
            raise _type_error("varno.data.structure.TextPart or varno.data.structure.CodePart", part)
        entry: object = tag_map.get(part.ref)
        if entry is None:
            continue
        if not isinstance(entry, TieData):
            raise _type_error("varno.data.tag_types.TieData", entry)
        sequence.append(entry)
    if "".join(spelled) != target:
        return None
    return sequence


def token_sequence(target: str, source_tag_map: dict[str, TieData]) -> list[str | TieData] | None:
    """Texts and codes of a translation that still spells the source's codes
    as their placeholder tokens, or None when it holds none of them."""
    tokens: dict[str, TieData] = {}
    for entry in source_tag_map.values():
        token = entry.attributes.get("varno.placeholder.token")
        if token:
            tokens[token] = entry
    if not tokens:
        return None
    pattern = re.compile("|".join(re.escape(token) for token in sorted(tokens, key=len, reverse=True)))
    sequence: list[str | TieData] = []
    position = 0
    for match in pattern.finditer(target):
        if match.start() > position:
            sequence.append(target[position : match.start()])
        sequence.append(tokens[match.group(0)])
        position = match.end()
    if position == 0:
        return None
    if position < len(target):
        sequence.append(target[position:])
    return sequence


def decode_range_texts(value: object) -> RangePieces | None:
    if value is None:
        return None
    if not isinstance(value, str):
        raise _type_error("str or None", value)
    decoded: object = json.loads(value)
    if not isinstance(decoded, list):
        raise ValueError(BAD_SPOOL_DATA)
    return tuple(decoded_piece(entry) for entry in decoded)
_decode_range_texts = decode_range_texts


def decoded_piece(entry: object) -> RangePiece:
    if not isinstance(entry, list) or len(entry) != 3:
        raise ValueError(BAD_SPOOL_DATA)
    key: object = entry[0]
    texts: object = entry[1]
    codes: object = entry[2]
    if key is not None and not isinstance(key, str):
        raise ValueError(BAD_SPOOL_DATA)
    if not isinstance(texts, list) or not isinstance(codes, list) or len(texts) != len(codes) + 1:
        raise ValueError(BAD_SPOOL_DATA)
    if not all(isinstance(text, str) for text in texts) or not all(isinstance(code, str) for code in codes):
        raise ValueError(BAD_SPOOL_DATA)
    return RangePiece(key, tuple(str(text) for text in texts), tuple(str(code) for code in codes))


def encode_range_texts(value: RangePieces | None) -> str | None:
    if value is None:
        return None
    return json.dumps(
        [[piece.key, list(piece.texts), list(piece.codes)] for piece in value], ensure_ascii=False, separators=(",", ":")
    )
