"""The parts and inline codes of one IDML paragraph.

A range whose formatting is not the paragraph's base is a pair of codes
around its text: "t" and an even number opens it, the next odd number closes
it, and the pair is "pair" and the range's number among the coded ranges; a
range without text gives no pair. Every inline object is a code at its
place, wherever it stands: "o" and its number among the paragraph's object
codes, in document order; a pair ("opair" and a number) around what a
wrapping object holds, one standalone code for any other. The reader and
the writer number them alike, so that a code that comes back finds its
object.

`position` and `order` count every code of the paragraph in document order.
"""

from __future__ import annotations

from typing import Any, Final

from varno.data.structure import CodePart, SegmentPart, TextPart
from varno.data.tag_types import TieData, TieType
from varno.parsers.idml.run_marks import CLOSE, OBJECT, OPEN, RunMark

__all__ = ["OBJECT_PREFIX", "ParagraphParts", "object_code_id"]

OBJECT_PREFIX: Final = "o"
_RANGE_NAME: Final = "CharacterStyleRange"


def object_code_id(number: int) -> str:
    return OBJECT_PREFIX + str(number)


class ParagraphParts:
    """Builds a paragraph's parts and tag map, range by range."""

    parts: list[SegmentPart]
    tag_map: dict[str, TieData]
    _pending: list[str]
    _order: int
    _range_tags: int
    _objects: int
    _object_pairs: int
    _open_objects: list[str]

    def __init__(self) -> None:
        self.parts = []
        self.tag_map = {}
        self._pending = []
        self._order = 0
        self._range_tags = 0
        self._objects = 0
        self._object_pairs = 0
        self._open_objects = []

    def add_range(self, marks: list[RunMark], attributes: dict[str, str] | None) -> None:
        """A range's marks; `attributes` are those of its opening code when
        the range is coded, None when its text is in the base formatting."""
        coded = attributes is not None and any(mark.text for mark in marks)
        pair_id = ""
        if coded and attributes is not None:
            pair_id = "pair" + str(self._range_tags // 2)
            self._code("t" + str(self._range_tags), TieType.CUSTOM_OPEN, attributes, pair_id, _RANGE_NAME, None)
            self._range_tags += 1
        for mark in marks:
            if mark.is_text():
                self._pending.append(mark.text)
            else:
                self._object(mark)
        if coded:
            self._code("t" + str(self._range_tags), TieType.CUSTOM_CLOSE, {}, pair_id, _RANGE_NAME, None)
            self._range_tags += 1

    def finish(self) -> list[SegmentPart]:
        self._flush()
        return self.parts

    def _object(self, mark: RunMark) -> None:
        code_id = object_code_id(self._objects)
        self._objects += 1
        name, text = _object_name(mark.node)
        if mark.kind == OPEN:
            opening = "opair" + str(self._object_pairs)
            self._object_pairs += 1
            self._open_objects.append(opening)
            self._code(code_id, TieType.CUSTOM_OPEN, {}, opening, name, None)
        elif mark.kind == CLOSE:
            # The walk closes every object it opens, innermost first.
            self._code(code_id, TieType.CUSTOM_CLOSE, {}, self._open_objects.pop(), name, None)
        elif mark.kind == OBJECT:
            self._code(code_id, TieType.CUSTOM_STANDALONE, {}, None, name, text)

    def _code(
        self,
        code_id: str,
        kind: TieType,
        attributes: dict[str, str],
        pair_id: str | None,
        name: str | None,
        text: str | None,
    ) -> None:
        self._flush()
        self.tag_map[code_id] = TieData(
            id=code_id,
            type=kind,
            attributes=attributes,
            position=self._order,
            order=self._order,
            pair_id=pair_id,
            original_name=name,
            original_text=text,
        )
        self.parts.append(CodePart(code_id))
        self._order += 1

    def _flush(self) -> None:
        if self._pending:
            text = "".join(self._pending)
            self._pending = []
            if text:
                self.parts.append(TextPart(text))


def _object_name(node: Any) -> tuple[str | None, str | None]:
    """The name of an object's code, and its text where the code can carry
    it whole: an element is named by its tag; an instruction or comment in
    the text is carried as written."""
    tag: object = node.tag
    if isinstance(tag, str):
        return tag, None
    return None, str(node)
