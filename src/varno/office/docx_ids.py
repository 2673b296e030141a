"""Fresh revision and control ids for copies made inside one WordprocessingML part.

A tracked change (w:ins, w:del, w:rPrChange...) carries its id in a w:id
attribute and a content control in the w:val of its w:sdtPr/w:id element;
Word wants each one unique in the part. `_DocxIds` hands out the smallest
positive integers that no such id of the part uses. Every namespaced "id"
attribute and every "id" element's "val" counts as used (bookmarks and
comment ranges included), so a fresh id never meets an old one whatever
space the old one belongs to. The part is scanned once, on the first
request; values that are not integers are ignored.

Errors: none of its own.
"""

from __future__ import annotations

from typing import Any, Final

from varno.office.docx import WORD_NS
from varno.office.package import iter_elements, is_element, local_name, local_name as _local_name

_ID: Final = "{" + WORD_NS + "}id"
_VALUE: Final = "{" + WORD_NS + "}val"


def _integer(value: object) -> int | None:
    if not isinstance(value, str):
        return None
    text = value.strip()
    digits = text[1:] if text[:1] in ("-", "+") else text
    if not digits or not digits.isascii() or not digits.isdigit():
        return None
    return int(text)


class DocxIds:
    def __init__(self, root: Any) -> None:
        self._root = root
        self._used: set[int] | None = None
        self._next = 1

    def _scan(self) -> set[int]:
        used: set[int] = set()
        for element in iter_elements(self._root):
            for name, value in element.attrib.items():
                if str(name).startswith("{") and local_name(str(name)) == "id":
                    number = _integer(value)
                    if number is not None:
                        used.add(number)
            if local_name(element.tag) == "id":
                for name, value in element.attrib.items():
                    if local_name(str(name)) == "val":
                        number = _integer(value)
                        if number is not None:
                            used.add(number)
        return used

    def fresh(self) -> str:
        """An id no element of the part uses, nor any id given before."""
        used = self._used
        if used is None:
            used = self._used = self._scan()
        while self._next in used:
            self._next += 1
        value = self._next
        used.add(value)
        self._next += 1
        return str(value)

    def renumber(self, copied: Any) -> None:
        """Gives the copied element and every element inside it that carries
        a revision id (w:id attribute) or is a control's w:id a fresh id."""
        for element in copied.iter():
            if not is_element(element):
                continue
            if element.get(_ID) is not None:
                element.set(_ID, self.fresh())
            if element.tag == _ID and element.get(_VALUE) is not None:
                element.set(_VALUE, self.fresh())
