"""Inline content of TMX `seg` elements.

A segment becomes its plain text, a map of inline codes and the list of
segment parts that interleaves both. `hi` and `sub` are containers: their
content belongs to the text and they give an opening and a closing code.
Every other element (`bpt`, `ept`, `ph`, `it`, `ut`, foreign markup) gives
one code, and its own content stays out of the text.
"""

from __future__ import annotations

from typing import Any

from varno.type_checks import expected_type_error as _type_error
from varno.data.structure import CodePart, SegmentPart
from varno.data.tag_types import TieData, TieType
from varno.parsers.code_content import CODE_MARKUP, code_content
from varno.parsers.segment_runs import append_text as _append_text
from varno.tmx.tag_kinds import TMX_TAG_MAP
from varno.io.xml_reading import local_name, qualified_name, xml_namespace_data

_CONTAINERS: frozenset[str] = frozenset({"hi", "sub"})
_GENERATED_PAIR_KEY = "__generated_"
_UNNORMALIZED_PAIR_MESSAGE = "A non-empty source pair id must normalize"

SegmentTriple = tuple[str, dict[str, TieData], list[SegmentPart]]
FastSegmentTriple = tuple[str, dict[str, TieData] | None, list[SegmentPart] | None]


def _optional_text(value: object) -> str | None:
    if value is None or isinstance(value, str):
        return value
    raise _type_error("str or None", value)


def _text(value: object) -> str:
    if isinstance(value, str):
        return value
    raise _type_error("str", value)


def _source_pair_id(element: Any) -> str | None:
    """The `i` attribute when it is usable, else the `id` attribute."""
    i_value = _optional_text(element.get("i"))
    if i_value:
        return i_value
    return _optional_text(element.get("id"))


class TmxTagParser:
    """Turns one TMX `seg` into (text, tag map, parts); keeps no state."""

    def parse_fast(self, element: Any) -> FastSegmentTriple:
        """The triple of `parse`, with None for the map and the parts of a
        segment that holds no inline element."""
        if len(element) == 0:
            text = _optional_text(element.text)
            return (text if text is not None else ""), None, None
        text, tag_map, parts = self.parse(element)
        if not tag_map:
            # Only comments or processing instructions among the children.
            return text, None, None
        return text, tag_map, parts

    def parse(self, element: Any) -> SegmentTriple:
        """The triple by one walk over the element's content."""
        text_chunks: list[str] = []
        tag_map: dict[str, TieData] = {}
        parts: list[SegmentPart] = []
        pair_ids: dict[str, str] = {}
        self._append_content(element, text_chunks, parts, tag_map, pair_ids, 0, 0)
        return "".join(text_chunks), tag_map, parts

    def _append_content(
        self,
        element: Any,
        text_chunks: list[str],
        parts: list[SegmentPart],
        tag_map: dict[str, TieData],
        pair_ids: dict[str, str],
        text_length: int,
        order: int,
    ) -> tuple[int, int]:
        text = _optional_text(element.text)
        if text:
            _append_text(text_chunks, parts, text)
            text_length += len(text)
        for child in element:
            tag: object = child.tag
            if isinstance(tag, str):
                name = local_name(tag)
                if name in _CONTAINERS:
                    pair_id = self._container_pair_id(child, pair_ids)
                    code_id = "c" + str(order)
                    tag_map[code_id] = self._code(
                        child, code_id, TieType.CUSTOM_OPEN, text_length, order, pair_id, original_text=None
                    )
                    parts.append(CodePart(code_id))
                    text_length, order = self._append_content(
                        child, text_chunks, parts, tag_map, pair_ids, text_length, order + 1
                    )
                    code_id = "c" + str(order)
                    tag_map[code_id] = self._code(
                        child, code_id, TieType.CUSTOM_CLOSE, text_length, order, pair_id, original_text=None
                    )
                    parts.append(CodePart(code_id))
                    order += 1
                else:
                    tie_type = self._tie_type(child, name)
                    pair_id_or_none = self._normalize_pair_id(_source_pair_id(child), pair_ids)
                    code_id = "c" + str(order)
                    own_text, markup = code_content(child)
                    code = self._code(
                        child, code_id, tie_type, text_length, order, pair_id_or_none, original_text=own_text
                    )
                    if markup is not None:
                        code.attributes[CODE_MARKUP] = markup
                    tag_map[code_id] = code
                    parts.append(CodePart(code_id))
                    order += 1
            # Comments, processing instructions and entity references make no
            # code; the text after them still belongs to the segment.
            tail = _optional_text(child.tail)
            if tail:
                _append_text(text_chunks, parts, tail)
                text_length += len(tail)
        return text_length, order

    def _tie_type(self, element: Any, tag_name: str) -> TieType:
        if tag_name == "it":
            pos = _optional_text(element.get("pos"))
            position = pos.lower() if pos else ""
            if position == "begin":
                return TieType.CUSTOM_OPEN
            if position == "end":
                return TieType.CUSTOM_CLOSE
        found: object = TMX_TAG_MAP.get(tag_name, TieType.CUSTOM_STANDALONE)
        if not isinstance(found, TieType):
            raise _type_error("varno.data.tag_types.TieType", found)
        return found

    def _code(
        self,
        element: Any,
        code_id: str,
        tie_type: TieType,
        text_length: int,
        order: int,
        pair_id: str | None,
        *,
        original_text: str | None,
    ) -> TieData:
        attributes: dict[str, str] = {}
        attrib: Any = element.attrib
        for name, value in attrib.items():
            attributes[_text(name)] = _text(value)
        attribute_data = xml_namespace_data(element)
        original_name = qualified_name(element)
        return TieData(
            id=code_id,
            type=tie_type,
            attributes=attributes,
            attribute_data=attribute_data,
            position=text_length,
            order=order,
            pair_id=pair_id,
            original_name=original_name,
            original_text=original_text,
        )

    def _container_pair_id(self, element: Any, pair_ids: dict[str, str]) -> str:
        source_pair_id = _source_pair_id(element)
        if source_pair_id is None:
            number = len(pair_ids)
            generated = "p" + str(number)
            pair_ids[_GENERATED_PAIR_KEY + str(number)] = generated
            return generated
        pair_id = self._normalize_pair_id(source_pair_id, pair_ids)
        if pair_id is None:
            raise AssertionError(_UNNORMALIZED_PAIR_MESSAGE)
        return pair_id

    def _normalize_pair_id(self, source_pair_id: str | None, pair_ids: dict[str, str]) -> str | None:
        if source_pair_id is None:
            return None
        known = pair_ids.get(source_pair_id)
        if known is not None:
            return known
        pair_id = "p" + str(len(pair_ids))
        pair_ids[source_pair_id] = pair_id
        return pair_id
