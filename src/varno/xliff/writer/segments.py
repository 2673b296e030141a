"""XLIFF 1.2 `source` and `target` content: text with its inline codes.

A code read from XLIFF 1.2 as `ph`, `bpt`, `ept`, `it`, `x`, `bx` or `ex`
is written back as that element, with its own attributes and content, so
an XLIFF file written back keeps its inline markup byte for byte; a `ph`,
`bpt`, `ept` or `it` from TMX keeps its element and content. Every other
code becomes `bx` (opening), `ex` (closing) or `x`, carrying the code's own
`id` when the file gave it one, and `rid` only on `bx`/`ex`. A code whose
partner is not in the segment (`code_pairs`) is written as an isolated code:
a code with native content (`bpt`, `ept`) as `it` with that content, any
other as `bx`/`ex` without `rid`. Wrong part or tag types raise `TypeError`;
the functions keep no state.
"""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from typing import Any

from varno.type_checks import checked_bool
from varno.data.structure import CodePart, SegmentPart, TextPart
from varno.data.tag_types import TieData
from varno.exporters.code_markup import check_depth, content_depth, set_code_content, writable_attributes
from varno.exporters.code_pairs import unpaired_codes
from varno.parsers.code_content import CODE_MARKUP
from varno.exporters.xml_stream import XmlWriter, etree, is_close, is_open
from varno.types.content import legacy_parts_match_text

XLIFF_NS = "urn:oasis:names:tc:xliff:document:1.2"

_COMMON: frozenset[str] = frozenset({"id", "xid", "equiv-text"})
# The attributes XLIFF 1.2 allows on each inline element it defines.
_XLIFF_ATTRIBUTES: dict[str, frozenset[str]] = {
    "ph": _COMMON | {"ctype", "crc", "assoc"},
    "bpt": _COMMON | {"rid", "ctype", "crc"},
    "ept": _COMMON | {"rid", "crc"},
    "it": _COMMON | {"pos", "rid", "ctype", "crc"},
    "x": _COMMON | {"ctype", "clone"},
    "bx": _COMMON | {"rid", "ctype", "clone"},
    "ex": _COMMON | {"rid"},
}
_GROUP_ATTRIBUTES: frozenset[str] = _COMMON | {"ctype", "clone", "css-style", "style", "class", "font", "color"}
# Elements whose content is the code's native markup.
_CONTENT_NAMES: frozenset[str] = frozenset({"ph", "bpt", "ept", "it"})
_PAIRED_NAMES: frozenset[str] = frozenset({"bpt", "ept", "it", "bx", "ex"})
# TMX writes the position of an isolated tag as begin/end, XLIFF as open/close.
_IT_POSITIONS: dict[str, str] = {"begin": "open", "end": "close"}
# The codes that are isolated codes as they stand.
_ISOLATED_NAMES: frozenset[str] = frozenset({"it", "bx", "ex"})


def used_parts(
    text: str, parts: Sequence[SegmentPart], tag_map: Mapping[str, TieData]
) -> tuple[list[SegmentPart], Mapping[str, TieData]]:
    """The parts and codes to write: the given ones while they still spell
    the text, else the plain text alone."""
    if parts and legacy_parts_match_text(text, list(parts), dict(tag_map)):
        return list(parts), tag_map
    return ([TextPart(text)] if text else []), {}


def write_segment(
    xf: XmlWriter,
    name: str,
    text: str,
    parts: Sequence[SegmentPart],
    tag_map: Mapping[str, TieData],
    attributes: Mapping[str, str] | None = None,
) -> None:
    content, codes = used_parts(_checked_text(text), parts, tag_map)
    unpaired = unpaired_codes(content, codes)
    with xf.element("{" + XLIFF_NS + "}" + _checked_text(name), dict(attributes) if attributes else None):
        for index, part in enumerate(content):
            if isinstance(part, TextPart):
                xf.write(part.value)
            else:
                code = _lookup(codes, part)
                if code is not None:
                    check_depth(content_depth(code, tmx=False))
                    xf.write(build_code(code, qualified=False, unpaired=index in unpaired))


def build_segment(
    name: str, text: str, parts: Sequence[SegmentPart], tag_map: Mapping[str, TieData], *, qualified: bool = True
) -> Any:
    """The segment as a detached element; with `qualified` false its
    elements carry no namespace and take the one of the tree they join."""
    prefix = "{" + XLIFF_NS + "}" if checked_bool(qualified) else ""
    element: Any = etree.Element(prefix + _checked_text(name))
    if not parts:
        # Plain text, the common case: nothing to match or nest.
        if _checked_text(text):
            element.text = text
        return element
    content, codes = used_parts(_checked_text(text), parts, tag_map)
    unpaired = unpaired_codes(content, codes)
    nest = _groups_nest(content, codes, unpaired)
    stack: list[Any] = [element]
    last_children: list[Any] = [None]
    for index, part in enumerate(content):
        if isinstance(part, TextPart):
            append_text(stack[-1], last_children[-1], part.value)
            continue
        code = _lookup(codes, part)
        if code is None:
            continue
        check_depth(len(stack) - 1 + (1 if nest and _is_group(code) and is_open(code.type) else 0))
        if not (nest and _is_group(code)):
            check_depth(len(stack) - 1 + content_depth(code, tmx=False))
        if index in unpaired:
            isolated = build_code(code, qualified=qualified, unpaired=True)
            stack[-1].append(isolated)
            last_children[-1] = isolated
            continue
        if nest and _is_group(code):
            if is_open(code.type):
                group: Any = etree.SubElement(stack[-1], prefix + "g", _group_attributes(code))
                last_children[-1] = group
                stack.append(group)
                last_children.append(None)
            else:
                stack.pop()
                last_children.pop()
            continue
        child = build_code(code, qualified=qualified)
        stack[-1].append(child)
        last_children[-1] = child
    return element


def _is_group(code: TieData) -> bool:
    return code.original_name == "g" and (is_open(code.type) or is_close(code.type))


def _group_attributes(code: TieData) -> dict[str, str]:
    return dict(code.attributes)


def _groups_nest(content: Sequence[SegmentPart], codes: Mapping[str, TieData], unpaired: set[int]) -> bool:
    """Whether the segment's paired `g` codes can be written as nested `g`
    elements again: each read from XLIFF (it has its id and only `g`
    attributes), and each closing code ending the innermost open one."""
    open_pairs: list[str | None] = []
    for index, part in enumerate(content):
        if not isinstance(part, CodePart) or index in unpaired:
            continue
        code = codes.get(part.ref)
        if code is None or not _is_group(code):
            continue
        attributes = code.attributes
        if "id" not in attributes or any(key not in _GROUP_ATTRIBUTES for key in attributes):
            return False
        if is_open(code.type):
            open_pairs.append(code.pair_id)
        elif not open_pairs or open_pairs.pop() != code.pair_id:
            return False
    return not open_pairs


def build_code(code: TieData, *, qualified: bool = True, unpaired: bool = False) -> Any:
    """The element for one code; with `unpaired`, for an opening or closing
    code whose partner is not in the segment, its isolated form."""
    prefix = "{" + XLIFF_NS + "}" if checked_bool(qualified) else ""
    name = code.original_name
    if checked_bool(unpaired) and (name is None or name not in _ISOLATED_NAMES):
        return _isolated_code(code, prefix)
    if name is not None and name in _XLIFF_ATTRIBUTES:
        native = _native_attributes(name, code)
        if native is not None:
            element: Any = etree.Element(prefix + name, native)
            if name in _CONTENT_NAMES:
                set_code_content(element, code, code.original_text, tmx=False, namespace=prefix[1:-1])
            return element
    if is_open(code.type):
        local = "bx"
    elif is_close(code.type):
        local = "ex"
    else:
        local = "x"
    attributes = {"id": _code_id(code)}
    if local != "x":
        rid = code.attributes.get("rid") or code.pair_id
        if rid is not None:
            attributes["rid"] = rid
    return etree.Element(prefix + local, attributes)


def _isolated_code(code: TieData, prefix: str) -> Any:
    """An opening or closing code alone: `it` holding a code's native content,
    else `bx`/`ex`; never a `rid`, which would name a partner not there."""
    opening = is_open(code.type)
    name = code.original_name
    if (name == "bpt" or name == "ept") and (code.original_text is not None or CODE_MARKUP in code.attributes):
        attributes = {"id": _code_id(code), "pos": "open" if opening else "close"}
        if "id" in code.attributes:
            allowed = _XLIFF_ATTRIBUTES["it"]
            for key, value in code.attributes.items():
                if key in allowed and key not in attributes and key != "rid":
                    attributes[key] = value
        element: Any = etree.Element(prefix + "it", attributes)
        set_code_content(element, code, code.original_text, tmx=False, namespace=prefix[1:-1])
        return element
    return etree.Element(prefix + ("bx" if opening else "ex"), {"id": _code_id(code)})


def _native_attributes(name: str, code: TieData) -> dict[str, str] | None:
    """The attributes of a code written as its own element, or None when the
    code cannot be one."""
    allowed = _XLIFF_ATTRIBUTES[name]
    attributes = code.attributes
    if "id" in attributes:
        # Read from XLIFF: the element as the file had it, when it is valid.
        written = writable_attributes(attributes)
        for key in written:
            if key not in allowed:
                return None
        return written
    if name not in _CONTENT_NAMES:
        return None
    # Native markup from another format (TMX): the element and its content,
    # with the ids XLIFF requires.
    result = {"id": code.id}
    if name in _PAIRED_NAMES and code.pair_id is not None:
        result["rid"] = code.pair_id
    position = attributes.get("pos")
    if name == "it" and position is not None:
        result["pos"] = _IT_POSITIONS.get(position, position)
    return result


def _code_id(code: TieData) -> str:
    # The id the file gave the code ties a target code to its source code;
    # the map key only counts codes in segment order.
    own = code.attributes.get("id")
    return own if own else code.id


def _lookup(codes: Mapping[str, TieData], part: SegmentPart) -> TieData | None:
    if not isinstance(part, CodePart):
        raise TypeError("segment part must be TextPart or CodePart, not " + type(part).__name__)
    found: object = codes.get(part.ref)
    if found is None:
        return None
    if not isinstance(found, TieData):
        raise TypeError("tag map value must be TieData, not " + type(found).__name__)
    return found


def append_text(parent: Any, last_child: Any, value: str) -> Any:
    if last_child is None:
        held: Any = parent.text
        parent.text = (held if held else "") + value
    else:
        tail: Any = last_child.tail
        last_child.tail = (tail if tail else "") + value
    return last_child


def _checked_text(value: object) -> str:
    if not isinstance(value, str):
        raise TypeError("expected str, not " + type(value).__name__)
    return value
