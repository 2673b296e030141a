"""Inline content of XLIFF `source` and `target` elements.

One content element becomes the plain segment text, a map of inline codes
and the list of segment parts that interleaves both. Containers (`g`, `pc`,
`mrk`, `sub`, and unknown elements with content) give an opening and a
closing code around their walked content; atomic elements (`x`, `ph`, `bpt`,
...) give one code whose own content never reaches the segment text.
"""

from __future__ import annotations

from typing import Any

from varno.type_checks import expected_type_error as _type_error
from varno.data.structure import CodePart, SegmentPart
from varno.data.tag_types import TieData, TieType
from varno.io.xml_reading import local_name, qualified_name, xml_namespace_data
from varno.parsers.code_content import CODE_MARKUP, code_content
from varno.parsers.segment_runs import append_text as _append_text

_STRUCTURAL_ELEMENTS: frozenset[str] = frozenset({"g", "mrk", "pc", "sub"})
_ATOMIC_ELEMENTS: frozenset[str] = frozenset(
    {"bpt", "bx", "cp", "ec", "em", "ept", "ex", "it", "ph", "sc", "sm", "ut", "x"}
)
_XLIFF_NAMESPACE_PREFIX = "urn:oasis:names:tc:xliff:document:"

# The namespace the `xml` prefix is bound to by the XML namespaces standard.
_XML_NAMESPACE = "http://www.w3.org/XML/1998/namespace"

_BOLD_NAMES: frozenset[str] = frozenset({"b", "bold", "fmt:bold", "x-bold"})
_ITALIC_NAMES: frozenset[str] = frozenset({"i", "italic", "fmt:italic", "x-italic"})
_EMPHASIS_NAMES: frozenset[str] = frozenset({"em", "emphasis", "fmt:emphasis"})
_STRONG_NAMES: frozenset[str] = frozenset({"strong", "fmt:strong"})

# How an atomic code names the pair it belongs to: XLIFF 1.2 `bpt`/`ept` and
# `bx`/`ex` by `rid`, else by `id`; XLIFF 2 `sc` by its `id`, `ec` by
# `startRef`, and the annotation markers `sm` and `em` so. Each family pairs
# only within itself.
_PAIR_FAMILIES: dict[str, str] = {
    "bpt": "bpt", "ept": "bpt", "bx": "bx", "ex": "bx", "sc": "sc", "ec": "sc", "sm": "sm", "em": "sm"
}

SegmentTriple = tuple[str, dict[str, TieData], list[SegmentPart]]


def _optional_text(value: object) -> str | None:
    if value is None or isinstance(value, str):
        return value
    raise _type_error("str or None", value)


def _uses_prefixes(element: Any) -> bool:
    """Whether the element or one of its attributes is in a namespace with a
    prefix; only then are there declarations to keep with the code."""
    prefix: object = element.prefix
    if prefix:
        return True
    attrib: Any = element.attrib
    for name in attrib.keys():
        if isinstance(name, bytes):
            if name.startswith(b"{"):
                return True
        elif isinstance(name, str) and name.startswith("{"):
            return True
    return False


class XliffTagParser:
    """Turns one XLIFF content element into (text, tag map, parts); keeps no state."""

    def parse_fast(self, element: Any) -> SegmentTriple:
        """The triple of `parse`, answered from the text alone for an element
        without child nodes (plain text then has no parts)."""
        if len(element) > 0:
            text, tag_map, parts = self.parse(element)
            if not tag_map:
                # Child nodes that were only comments: plain text after all.
                return text, tag_map, []
            return text, tag_map, parts
        text_value = _optional_text(element.text)
        return (text_value if text_value is not None else ""), {}, []

    def parse(self, element: Any) -> SegmentTriple:
        """The triple by a full walk of the element's content."""
        text_chunks: list[str] = []
        tag_map: dict[str, TieData] = {}
        parts: list[SegmentPart] = []
        self._append_content(element, text_chunks, 0, parts, tag_map, 0, False)
        _settle_pairs(tag_map)
        return "".join(text_chunks), tag_map, parts

    def _append_content(
        self,
        element: Any,
        text_chunks: list[str],
        text_length: int,
        parts: list[SegmentPart],
        tag_map: dict[str, TieData],
        order: int,
        include_element_code: bool,
    ) -> tuple[int, int]:
        opening_id = ""
        if include_element_code:
            opening_id = "c" + str(order)
            # A container is its own pair, whatever ids it carries.
            pair_id = "#" + opening_id
            tie_type = self._semantic_type(element, True)
            opening_code = self._tie_data(element, opening_id, tie_type, text_length, order, pair_id)
            # A container's text is segment content, not markup of its codes:
            # as their payload it would be written once more for each code.
            opening_code.original_text = None
            tag_map[opening_id] = opening_code
            parts.append(CodePart(opening_id))
            order += 1
        text = _optional_text(element.text)
        if text:
            _append_text(text_chunks, parts, text)
            text_length += len(text)
        for child in element:
            child_tag: object = child.tag
            if not isinstance(child_tag, str):
                # XML comments and processing instructions are not content.
                pass
            elif not self._is_container(child):
                code_id = "c" + str(order)
                tie_type = self._inline_type(child)
                pair_key = self._pair_key(child)
                code = self._tie_data(child, code_id, tie_type, text_length, order, pair_key)
                own_text, markup = code_content(child)
                code.original_text = own_text
                if markup is not None:
                    code.attributes[CODE_MARKUP] = markup
                tag_map[code_id] = code
                parts.append(CodePart(code_id))
                order += 1
            else:
                text_length, order = self._append_content(
                    child, text_chunks, text_length, parts, tag_map, order, True
                )
            tail = _optional_text(child.tail)
            if tail:
                _append_text(text_chunks, parts, tail)
                text_length += len(tail)
        if include_element_code:
            code_id = "c" + str(order)
            tie_type = self._semantic_type(element, False)
            opening = tag_map[opening_id]
            # The closing code describes the same element as the opening one.
            tag_map[code_id] = TieData(
                id=code_id,
                type=tie_type,
                attributes=dict(opening.attributes),
                attribute_data=opening.attribute_data,
                position=text_length,
                order=order,
                pair_id=opening.pair_id,
                original_name=opening.original_name,
                original_text=opening.original_text,
            )
            parts.append(CodePart(code_id))
            return text_length, order + 1
        return text_length, order

    def _is_container(self, element: Any) -> bool:
        tag: object = element.tag
        name = local_name(tag)
        if name in _STRUCTURAL_ELEMENTS:
            return True
        namespace = self._namespace(tag)
        has_content = _optional_text(element.text) is not None or len(element) > 0
        if namespace and not namespace.startswith(_XLIFF_NAMESPACE_PREFIX):
            return has_content
        return name not in _ATOMIC_ELEMENTS and has_content

    def _namespace(self, tag: object) -> str:
        if isinstance(tag, str) and tag.startswith("{"):
            rest = tag[1:]
            end = rest.find("}")
            if end >= 0:
                return rest[:end]
        return ""

    def _pair_key(self, element: Any) -> str | None:
        """The provisional pair key of an atomic code, or None for a code that
        stands alone; `_settle_pairs` turns keys into pair ids."""
        name = local_name(element.tag)
        family = _PAIR_FAMILIES.get(name)
        if family is None:
            return None
        attrib: Any = element.attrib
        if family == "sc":
            if _optional_text(attrib.get("isolated")) == "yes":
                return None
            key = _optional_text(attrib.get("id" if name == "sc" else "startRef"))
        elif family == "sm":
            key = _optional_text(attrib.get("id" if name == "sm" else "startRef"))
        else:
            key = _optional_text(attrib.get("rid")) or _optional_text(attrib.get("id"))
        if not key:
            return None
        return family + ":" + key

    def _inline_type(self, element: Any) -> TieType:
        name = local_name(element.tag)
        if name == "bpt" or name == "bx" or name == "sc" or name == "sm":
            return TieType.CUSTOM_OPEN
        if name == "ept" or name == "ex" or name == "ec" or name == "em":
            return TieType.CUSTOM_CLOSE
        return TieType.CUSTOM_STANDALONE

    def _open_type(self, element: Any) -> TieType:
        return self._semantic_type(element, True)

    def _close_type(self, element: Any) -> TieType:
        return self._semantic_type(element, False)

    def _semantic_type(self, element: Any, is_open: bool) -> TieType:
        attrib: Any = element.attrib
        value = _optional_text(attrib.get("ctype"))
        if not value:
            value = _optional_text(attrib.get("type"))
        lowered = value.lower() if value else ""
        if lowered in _BOLD_NAMES:
            return TieType.B_OPEN if is_open else TieType.B_CLOSE
        if lowered in _ITALIC_NAMES:
            return TieType.I_OPEN if is_open else TieType.I_CLOSE
        if lowered in _EMPHASIS_NAMES:
            return TieType.EM_OPEN if is_open else TieType.EM_CLOSE
        if lowered in _STRONG_NAMES:
            return TieType.STRONG_OPEN if is_open else TieType.STRONG_CLOSE
        return TieType.CUSTOM_OPEN if is_open else TieType.CUSTOM_CLOSE

    def _tie_data(
        self,
        element: Any,
        code_id: str,
        tie_type: TieType,
        position: int,
        order: int,
        pair_id: str | None,
    ) -> TieData:
        attributes = self._qualified_attributes(element)
        attribute_data = xml_namespace_data(element) if _uses_prefixes(element) else ""
        original_name = qualified_name(element)
        original_text = _optional_text(element.text)
        return TieData(
            id=code_id,
            type=tie_type,
            attributes=attributes,
            attribute_data=attribute_data,
            position=position,
            order=order,
            pair_id=pair_id,
            original_name=original_name,
            original_text=original_text,
        )

    def _qualified_attributes(self, element: Any) -> dict[str, str]:
        result: dict[str, str] = {}
        index = 0
        attrib: Any = element.attrib
        for raw_name, value in attrib.items():
            index += 1
            name: object = raw_name
            if isinstance(name, bytes):
                name = name.decode("utf-8")
            if not isinstance(name, str):
                raise _type_error("str", name)
            result[self._qualified_attribute_name(element, name, index)] = str(value)
        return result

    def _qualified_attribute_name(self, element: Any, name: str, index: int) -> str:
        if not name.startswith("{") or "}" not in name:
            return name
        uri, local = name[1:].split("}", 1)
        if uri == _XML_NAMESPACE:
            return "xml:" + local
        nsmap: object = element.nsmap
        if not isinstance(nsmap, dict):
            raise _type_error("dict", nsmap)
        count = 0
        found = ""
        for prefix, bound in nsmap.items():
            if prefix and bound == uri:
                count += 1
                found = str(prefix)
        if count == 1:
            return found + ":" + local
        if count == 0:
            return local
        # One URI under several prefixes: only the document says which was written.
        written: object = element.xpath("name(@*[" + str(index) + "])")
        if isinstance(written, str) and written:
            return str(written)
        return local


def _settle_pairs(tag_map: dict[str, TieData]) -> None:
    """Numbers the pairs that have both an opening and a closing code in the
    segment (p0, p1, ... by first appearance). A code whose partner lies in
    another segment, or nowhere, is isolated: it keeps its direction and has
    no pair id."""
    sides: dict[str, set[str]] = {}
    for code in tag_map.values():
        key = code.pair_id
        if key is not None:
            sides.setdefault(key, set()).add(code.type.value.rsplit(".", 1)[-1])
    numbers: dict[str, str] = {}
    for code in tag_map.values():
        key = code.pair_id
        if key is None:
            continue
        found = sides[key]
        if "open" not in found or "close" not in found:
            code.pair_id = None
            continue
        number = numbers.get(key)
        if number is None:
            number = "p" + str(len(numbers))
            numbers[key] = number
        code.pair_id = number
