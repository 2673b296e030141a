"""TMX 1.4 `tuv` elements: one language side with its inline codes.

`build_tuv` turns a side's text, segment parts and tag map into a detached
`tuv` tree holding one `seg`. Codes read from TMX keep their element, their
attributes and their content, and their `i` numbers when those still pair
the codes one to one, so a TMX file written back keeps its inline markup
byte for byte. Other codes become `bpt`/`ept`/`ph` holding the code's own
native text when the format it came from had one (an HTML or Office tag, the
content of an XLIFF code), and nothing otherwise: a tool that puts a TMX
code's content into a document must find the document's markup there, or
nothing at all. Their `type` is one of TMX's own values or an `x-` name.
A code whose partner is not in the segment (`code_pairs`) is written as an
isolated tag, `it`, with the same content. Badly nested `hi`/`sub` pairs,
and one left without its partner, raise `ValueError`: TMX holds a highlight
only whole. The functions keep no state.
"""

from __future__ import annotations

import html
from collections.abc import Mapping, Sequence

from varno.core.unit_names import unit_name
from varno.data.structure import CodePart, SegmentPart, TargetTags, TextPart
from varno.data.tag_types import TieData
from varno.exporters.code_markup import CodeContentError, check_depth, content_depth, set_code_content
from varno.exporters.code_pairs import unpaired_codes
from varno.exporters.xml_stream import etree, is_close, is_open
from varno.types.content import legacy_parts_match_text
from typing import Any

XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"

_NESTING_NAMES: frozenset[str] = frozenset({"hi", "sub"})

# The attributes TMX 1.4 allows on each inline element. A code taken from
# another format keeps its element and content, but only these attributes.
_TMX_ATTRIBUTES: dict[str, frozenset[str]] = {
    "bpt": frozenset({"i", "x", "type"}),
    "ept": frozenset({"i"}),
    "hi": frozenset({"x", "type"}),
    "it": frozenset({"pos", "x", "type"}),
    "ph": frozenset({"x", "assoc", "type"}),
    "ut": frozenset({"x"}),
}
# Elements whose `i` pairs them; TMX requires it there.
_NUMBERED_NAMES: frozenset[str] = frozenset({"bpt", "ept"})
# XLIFF writes the position of an isolated tag as open/close, TMX as begin/end.
_IT_POSITIONS: dict[str, str] = {"open": "begin", "close": "end"}
# The `type` values TMX 1.4 lists, for paired codes and for placeholders.
_PAIRED_TYPES: frozenset[str] = frozenset(
    {"bold", "color", "dulined", "font", "italic", "link", "scap", "struct", "ulined"}
)
_PLACEHOLDER_TYPES: frozenset[str] = frozenset(
    {"index", "date", "time", "fnote", "enote", "alt", "image", "pb", "lb", "cb", "inset"}
)
# What a code's kind says in TMX's words, where it says anything.
_KIND_TYPES: dict[str, str] = {
    "a": "link",
    "b": "bold",
    "strong": "bold",
    "i": "italic",
    "em": "italic",
    "u": "ulined",
    "br": "lb",
    "img": "image",
}


class NestingError(ValueError):
    """A `hi` or `sub` pair that crosses another, or lacks one of its ends."""


def nesting_refusal(subject: str, unit_id: str, locale: str, error: NestingError | CodeContentError) -> ValueError:
    """The refusal of a segment whose `hi`/`sub` pairs, or whose codes' content,
    TMX cannot hold, naming the unit."""
    if isinstance(error, CodeContentError):
        return ValueError(subject + " of unit " + unit_name(unit_id) + " (" + locale + "): " + str(error))
    return ValueError(
        subject + " of unit " + unit_name(unit_id) + " (" + locale + "): " + str(error) + "; TMX holds a highlight"
        " (hi) or sub-flow (sub) only whole, both its ends in order: put the translation's codes back in pairs"
    )


def target_parts(tags: TargetTags | None) -> list[SegmentPart]:
    return list(tags.parts) if tags is not None else []


def target_tag_map(tags: TargetTags | None) -> dict[str, TieData]:
    return tags.tag_map if tags is not None else {}


def parts_usable(text: str, parts: Sequence[SegmentPart], tag_map: Mapping[str, TieData]) -> bool:
    """Whether the parts still spell the text, so that its codes can be written."""
    return bool(parts) and legacy_parts_match_text(text, list(parts), dict(tag_map))


def build_tuv(locale: str, text: str, parts: Sequence[SegmentPart], tag_map: Mapping[str, TieData]) -> Any:
    tuv: Any = etree.Element("tuv", {XML_LANG: locale})
    tuv.append(build_seg(text, parts, tag_map))
    return tuv


def build_seg(text: str, parts: Sequence[SegmentPart], tag_map: Mapping[str, TieData], as_read: bool = False) -> Any:
    """The `seg` of a text with its codes; `as_read`: the segment goes back
    into the TMX file its codes were read from, each code as read."""
    seg: Any = etree.Element("seg")
    if not parts or not parts_usable(text, parts, tag_map):
        if text:
            seg.text = text
        return seg
    pair_numbers = pair_numbers_for(tag_map)
    unpaired = unpaired_codes(parts, tag_map)
    stack: list[Any] = [seg]
    open_keys: list[str] = []
    for index, part in enumerate(parts):
        current: Any = stack[-1]
        if isinstance(part, TextPart):
            append_text(current, _last_child(current), part.value)
            continue
        if not isinstance(part, CodePart):
            raise TypeError("segment part must be TextPart or CodePart, not " + type(part).__name__)
        found: object = tag_map.get(part.ref)
        if found is None:
            continue
        if not isinstance(found, TieData):
            raise TypeError("tag map value must be TieData, not " + type(found).__name__)
        code = found
        name = code.original_name
        if is_segment_marker(code):
            continue
        if name in _NESTING_NAMES and is_open(code.type):
            child: Any = etree.SubElement(
                current, name, _kept_attributes(code.attributes) if as_read else _allowed_attributes(name, code.attributes)
            )
            stack.append(child)
            check_depth(len(stack) - 1)
            open_keys.append(_pair_key(code))
        elif name in _NESTING_NAMES and is_close(code.type):
            key = _pair_key(code)
            if not open_keys or open_keys[-1] != key:
                raise NestingError("TMX inline pair " + repr(key) + " is not properly nested")
            open_keys.pop()
            stack.pop()
        else:
            check_depth(len(stack) - 1 + content_depth(code, tmx=True))
            if index in unpaired and name != "it":
                current.append(isolated_code_element(code))
            else:
                current.append(build_code_element(code, pair_numbers, as_read))
    if open_keys:
        raise NestingError("TMX inline pair " + repr(open_keys[-1]) + " is not closed")
    return seg


def is_segment_marker(code: TieData) -> bool:
    """Whether the code is an XLIFF segment marker (`mrk mtype="seg"`): the
    bounds of a segment, not a code of its text; a TMX segment is the text
    itself and writes none."""
    name = code.original_name or ""
    return name.rsplit(":", 1)[-1] == "mrk" and code.attributes.get("mtype") == "seg"


def build_code_element(code: TieData, pair_numbers: Mapping[str, str], as_read: bool = False) -> Any:
    name = code.original_name
    if as_read and name is not None and name in _TMX_ATTRIBUTES:
        # Every attribute with its value as read; only a pair's `i` follows the pairing.
        kept = _kept_attributes(code.attributes)
        if name in _NUMBERED_NAMES and code.pair_id is not None:
            kept["i"] = pair_number(code, pair_numbers)
        element_as_read: Any = etree.Element(name, kept)
        set_code_content(element_as_read, code, code.original_text, tmx=True)
        return element_as_read
    if name is not None and name in _TMX_ATTRIBUTES:
        attributes = _allowed_attributes(name, code.attributes)
        if name in _NUMBERED_NAMES or "i" in attributes:
            if code.pair_id is not None or "i" not in attributes:
                attributes["i"] = pair_number(code, pair_numbers)
        if name == "it":
            # TMX requires the place of an isolated tag; one read without it
            # (an XLIFF 1.1 writer leaves it out) is placed by its kind.
            position = attributes.get("pos")
            if position is None:
                attributes["pos"] = "end" if is_close(code.type) else "begin"
            else:
                attributes["pos"] = _IT_POSITIONS.get(position, position)
        given_type = attributes.get("type")
        if given_type is not None:
            checked_type = tmx_type(given_type, placeholder=name in ("ph", "ut"))
            if checked_type is None:
                del attributes["type"]
            else:
                attributes["type"] = checked_type
        element: Any = etree.Element(name, attributes)
        set_code_content(element, code, code.original_text, tmx=True)
        return element
    kind_type = _KIND_TYPES.get(code.type.value.partition(".")[0])
    native = native_text(code)
    if is_open(code.type):
        opening: Any = etree.Element("bpt", {"i": pair_number(code, pair_numbers)})
        if kind_type is not None and kind_type in _PAIRED_TYPES:
            opening.set("type", kind_type)
        set_code_content(opening, code, native, tmx=True)
        return opening
    if is_close(code.type):
        closing: Any = etree.Element("ept", {"i": pair_number(code, pair_numbers)})
        set_code_content(closing, code, native, tmx=True)
        return closing
    standalone: Any = etree.Element("ph", {"x": str(code.order)})
    if kind_type is not None and kind_type in _PLACEHOLDER_TYPES:
        standalone.set("type", kind_type)
    set_code_content(standalone, code, native, tmx=True)
    return standalone


def isolated_code_element(code: TieData) -> Any:
    """An opening or closing code without its partner: `it`, at the begin or
    the end, with the code's native text and the `x` and `type` TMX allows."""
    attributes = {"pos": "begin" if is_open(code.type) else "end"}
    name = code.original_name
    if name is not None and name in _TMX_ATTRIBUTES:
        for key, value in _allowed_attributes("it", code.attributes).items():
            if key != "pos":
                attributes[key] = value
        given_type = attributes.get("type")
        if given_type is not None:
            checked_type = tmx_type(given_type, placeholder=False)
            if checked_type is None:
                del attributes["type"]
            else:
                attributes["type"] = checked_type
    else:
        kind_type = _KIND_TYPES.get(code.type.value.partition(".")[0])
        if kind_type is not None and kind_type in _PAIRED_TYPES:
            attributes["type"] = kind_type
    element: Any = etree.Element("it", attributes)
    set_code_content(element, code, native_text(code), tmx=True)
    return element


def native_text(code: TieData) -> str | None:
    """The code's markup in the format it was read from: its own text when
    the reader kept one, the tag an HTML element code stands for (its kind
    names the element it was read as), else None."""
    if code.original_text is not None:
        return code.original_text
    kind, _, end = code.type.value.partition(".")
    name = code.original_name
    if name is None or name != kind or kind in ("custom", "placeholder"):
        return None
    if end == "close":
        return "</" + name + ">"
    attributes = "".join(
        " " + key + '="' + html.escape(value, quote=True) + '"'
        for key, value in code.attributes.items()
        if not key.startswith("varno.")
    )
    return "<" + name + attributes + ">"


def tmx_type(value: str, *, placeholder: bool) -> str | None:
    """`value` as a TMX `type`: itself when TMX lists it or it is an `x-`
    name, else the same name under `x-`; None for an empty value."""
    if not value:
        return None
    if value.startswith("x-") or value in (_PLACEHOLDER_TYPES if placeholder else _PAIRED_TYPES):
        return value
    return "x-" + value


def pair_numbers_for(tag_map: Mapping[str, TieData]) -> dict[str, str]:
    """The `i` of each pair: the file's own numbers when they still pair the
    codes one to one, else numbers from 0 in code order."""
    kept = _original_pair_numbers(tag_map)
    return kept if kept is not None else renumbered_pairs(tag_map)


def renumbered_pairs(tag_map: Mapping[str, TieData]) -> dict[str, str]:
    numbers: dict[str, str] = {}
    for code in sorted(tag_map.values(), key=_order):
        pair_id = code.pair_id
        if pair_id is None or pair_id in numbers:
            continue
        numbers[pair_id] = str(len(numbers))
    return numbers


def _original_pair_numbers(tag_map: Mapping[str, TieData]) -> dict[str, str] | None:
    # Pair ids are renamed per segment by the reader, so the source and the
    # target of a unit agree only through the `i` the file gave them. Keep
    # those when every numbered code has one and they map one to one.
    numbers: dict[str, str] = {}
    taken: set[str] = set()
    for code in tag_map.values():
        pair_id = code.pair_id
        if pair_id is None or not _writes_pair_number(code):
            continue
        original = code.attributes.get("i") if code.original_name in _NUMBERED_NAMES else None
        if not original:
            return None
        held = numbers.get(pair_id)
        if held is None:
            if original in taken:
                return None
            numbers[pair_id] = original
            taken.add(original)
        elif held != original:
            return None
    return numbers


def _writes_pair_number(code: TieData) -> bool:
    name = code.original_name
    if name in _NESTING_NAMES and (is_open(code.type) or is_close(code.type)):
        return False
    if name is not None and name in _TMX_ATTRIBUTES:
        return name in _NUMBERED_NAMES or "i" in code.attributes
    return is_open(code.type) or is_close(code.type)


def pair_number(code: TieData, pair_numbers: Mapping[str, str]) -> str:
    pair_id = code.pair_id
    if pair_id is not None:
        found = pair_numbers.get(pair_id)
        if found is not None:
            return found
    return str(code.order)


def append_text(seg: Any, last_child: Any, value: str) -> Any:
    if last_child is None:
        held: Any = seg.text
        seg.text = (held if held else "") + value
    else:
        tail: Any = last_child.tail
        last_child.tail = (tail if tail else "") + value
    return last_child


def _last_child(element: Any) -> Any:
    count: int = len(element)
    return element[count - 1] if count else None


def _pair_key(code: TieData) -> str:
    pair_id = code.pair_id
    return pair_id if pair_id else code.id


def _kept_attributes(attributes: Mapping[str, str]) -> dict[str, str]:
    return {key: value for key, value in attributes.items() if not key.startswith("varno.")}


def _allowed_attributes(name: str, attributes: Mapping[str, str]) -> dict[str, str]:
    allowed = _TMX_ATTRIBUTES.get(name)
    result: dict[str, str] = {}
    for key, value in attributes.items():
        if (allowed is None and not key.startswith("varno.")) or (allowed is not None and key in allowed):
            result[key] = value
    return result


def _order(code: TieData) -> int:
    return code.order
