"""The containers of a DOCX paragraph's text that a translation without
codes cannot hold, kept rather than dropped.

A translation without inline codes (or with codes that do not fit) says
nothing of where a hyperlink, tracked insertion or move, smart tag, custom
XML element, content control, HYPERLINK simple field or HYPERLINK complex
field goes. The writer keeps each one whose text the translation repeats
(in order) on that text; any other is emptied of its text and becomes one
more mark of the paragraph (`varno.office.paragraph_marks`), so that it
stands after the translation, in source order, and the caller warns
naming the unit. A container around all of the paragraph's text is its
frame and always holds the translation. The worker keeps them by the same
rule. Nothing here raises.
"""

from __future__ import annotations

from collections.abc import Callable
from typing import Any, Final

from varno.office.package import is_element
from varno.office.paragraph_marks import field_instruction

_WORD: Final = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
_HOLDERS: Final = frozenset(
    {_WORD + name for name in ("hyperlink", "ins", "moveTo", "smartTag", "customXml", "sdt")}
)
_TEXTS: Final = frozenset({_WORD + name for name in ("t", "tab", "br", "cr", "noBreakHyphen", "softHyphen")})


def _is_hyperlink(instruction: str) -> bool:
    words = instruction.split(None, 1)
    return bool(words) and words[0].upper() == "HYPERLINK"


def _begins_field(run: Any) -> bool:
    for child in run:
        if is_element(child) and child.tag == _WORD + "fldChar":
            return bool(child.get(_WORD + "fldCharType") == "begin")
    return False


def _groups(parent: Any, marked: dict[int, Any], found: list[list[Any]]) -> None:
    children = [child for child in parent if is_element(child) and id(child) not in marked]
    index = 0
    while index < len(children):
        child = children[index]
        tag: str = child.tag
        if tag in _HOLDERS:
            found.append([child])
        elif tag == _WORD + "fldSimple":
            if _is_hyperlink(str(child.get(_WORD + "instr", ""))):
                found.append([child])
        elif tag == _WORD + "r" and _begins_field(child):
            instruction, end = field_instruction(children, index)
            if end >= 0 and _is_hyperlink(instruction):
                found.append(children[index : end + 1])
                index = end + 1
                continue
        elif tag in (_WORD + "dir", _WORD + "bdo"):
            _groups(child, marked, found)
        index += 1


def unheld_containers(
    paragraph: Any, source: str, text: str, marked: dict[int, Any], text_of: Callable[[Any], str]
) -> list[list[Any]]:
    """The containers (each as the elements it is made of) whose text
    `text` does not repeat in order; `text_of` gives the text an element
    adds to the paragraph `source` past the `marked` elements."""
    groups: list[list[Any]] = []
    _groups(paragraph, marked, groups)
    unheld: list[list[Any]] = []
    cursor = 0
    for group in groups:
        held = "".join(text_of(element) for element in group)
        # A container around all of the text takes the translation, unless
        # the translation is empty: then it stays, emptied, with a warning.
        if not held or (held == source and text):
            continue
        at = text.find(held, cursor)
        if at >= 0:
            cursor = at + len(held)
        else:
            unheld.append(group)
    return unheld


def empty(group: list[Any], marked: dict[int, Any] | None = None) -> None:
    """Takes the text out of a container's runs; a run left with nothing
    but its properties goes too. What a `marked` element inside holds (a
    field's result) stays."""
    for element in group:
        for node in list(element.iter(*_TEXTS)):
            if _owning_paragraph(node) is not _owning_paragraph(element):
                continue
            if marked and _inside_mark(node, element, marked):
                continue
            run = node.getparent()
            run.remove(node)
            if run.tag == _WORD + "r" and run is not element and _only_properties(run):
                holder = run.getparent()
                if holder is not None:
                    holder.remove(run)


def _inside_mark(node: Any, container: Any, marked: dict[int, Any]) -> bool:
    at = node
    while at is not None and at is not container:
        if id(at) in marked:
            return True
        at = at.getparent()
    return False


def _owning_paragraph(node: Any) -> Any:
    for ancestor in node.iterancestors(_WORD + "p"):
        return ancestor
    return None


def _only_properties(run: Any) -> bool:
    return all(not is_element(child) or child.tag == _WORD + "rPr" for child in run)
