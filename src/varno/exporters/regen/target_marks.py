"""The comments and processing instructions of a target, kept through an edit.

A reader passes over the comments and processing instructions inside a
target, so a translation carries none of them, and an edited target is built
anew from the translation's text and codes. `held_marks` notes each one before
the target is rebuilt and `put_back` puts it back where it stood: in the same
element (the target, or the code that held it), in the same run of text
between two of that element's child elements, at the same place in that run
when the run's text is unchanged. In a run whose text changed it goes to the
run's start when no text stood before it there, else to the run's end; where
the rebuilt target lacks the element that held it, to the end of the target.
`put_back` tells when a mark stood inside text that changed, or lost its
element, so that the caller warns naming the unit.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

from lxml import etree  # type: ignore[import-untyped]

__all__ = ["HeldMark", "held_marks", "put_back"]


@dataclass(frozen=True, slots=True)
class HeldMark:
    """One comment or processing instruction of a target, as it stood."""

    # Indexes among element children, from the target down to the element
    # that held the mark.
    path: tuple[int, ...]
    # The name and id of each element on that path: a rebuilt target whose
    # codes moved holds another element there.
    names: tuple[tuple[str, str], ...]
    # The run of text it stood in: the number of child elements before it.
    run: int
    # The run's text as read, and how much of it stood before the mark.
    run_text: str
    offset: int
    node: Any


def held_marks(target: Any) -> list[HeldMark]:
    """The comments and processing instructions inside `target`, in order."""
    marks: list[HeldMark] = []
    _collect(target, (), (), marks)
    return marks


def put_back(target: Any, marks: list[HeldMark]) -> bool:
    """Put `marks` back into the rebuilt `target`; True when each one found
    its place as it stood, False when one stood in text that changed or in
    an element the target lost."""
    exact = True
    by_parent: dict[tuple[int, ...], list[HeldMark]] = {}
    for mark in marks:
        by_parent.setdefault(mark.path, []).append(mark)
    lost: list[HeldMark] = []
    for path, held in by_parent.items():
        parent = _element_at(target, path, held[0].names)
        if parent is None:
            lost.extend(held)
            continue
        exact = _place(parent, held) and exact
    if lost:
        _place_at_end(target, lost)
        exact = False
    return exact


def _is_mark(node: Any) -> bool:
    return isinstance(node, (etree._Comment, etree._ProcessingInstruction))


def _elements(parent: Any) -> list[Any]:
    return [child for child in parent if isinstance(child.tag, str)]


def _name(element: Any) -> tuple[str, str]:
    return etree.QName(element).localname, element.get("id") or element.get("startRef") or ""


def _collect(
    parent: Any, path: tuple[int, ...], names: tuple[tuple[str, str], ...], marks: list[HeldMark]
) -> None:
    runs = _runs(parent)
    run = 0
    offset = 0
    for item in _content(parent):
        if isinstance(item, str):
            offset += len(item)
        elif _is_mark(item):
            marks.append(HeldMark(path, names, run, runs[run], offset, _detached(item)))
        else:
            run += 1
            offset = 0
    for index, child in enumerate(_elements(parent)):
        _collect(child, (*path, index), (*names, _name(child)), marks)


def _detached(node: Any) -> Any:
    """A copy of the mark without the text that followed it."""
    return etree.Comment(node.text) if isinstance(node, etree._Comment) else etree.PI(node.target, node.text)


def _content(parent: Any) -> list[Any]:
    """The element's content in order: texts, child elements and marks."""
    items: list[Any] = []
    if parent.text:
        items.append(parent.text)
    for child in parent:
        items.append(child)
        if child.tail:
            items.append(child.tail)
    return items


def _runs(parent: Any) -> list[str]:
    """The text of each run between the element's child elements."""
    runs = [""]
    for item in _content(parent):
        if isinstance(item, str):
            runs[-1] += item
        elif not _is_mark(item):
            runs.append("")
    return runs


def _element_at(target: Any, path: tuple[int, ...], names: tuple[tuple[str, str], ...]) -> Any:
    node = target
    for index, name in zip(path, names):
        children = _elements(node)
        if index >= len(children) or _name(children[index]) != name:
            return None
        node = children[index]
    return node


def _place(parent: Any, marks: list[HeldMark]) -> bool:
    """Put the marks held by one element back into its rebuilt content."""
    runs: list[list[Any]] = [[]]
    for item in _content(parent):
        if isinstance(item, str) or _is_mark(item):
            runs[-1].append(item)
        else:
            runs.append([item])
    exact = True
    placed: dict[int, list[tuple[int, Any]]] = {}
    for mark in marks:
        if mark.run >= len(runs):
            # The run went with the element that ended it: the mark ends the
            # element's content.
            placed.setdefault(len(runs) - 1, []).append((_run_length(runs[-1]), mark.node))
            exact = False
            continue
        text = "".join(item for item in runs[mark.run] if isinstance(item, str))
        if text == mark.run_text:
            offset = mark.offset
        elif mark.offset == 0:
            offset = 0
        else:
            offset = len(text)
            exact = exact and mark.offset == len(mark.run_text)
        placed.setdefault(mark.run, []).append((offset, mark.node))
    for run, inserts in placed.items():
        runs[run] = _with_marks(runs[run], inserts)
    _rebuild(parent, [item for run in runs for item in run])
    return exact


def _run_length(run: list[Any]) -> int:
    return sum(len(item) for item in run if isinstance(item, str))


def _with_marks(run: list[Any], inserts: list[tuple[int, Any]]) -> list[Any]:
    """The run's items with each mark at its offset into the run's text;
    marks at one offset in the order given."""
    pending = sorted(inserts, key=lambda insert: insert[0])
    out: list[Any] = []
    position = 0
    for item in run:
        if not isinstance(item, str):
            # The element that opens the run, or a mark already there.
            out.append(item)
            continue
        cut = 0
        while pending and pending[0][0] < position + len(item):
            at = max(pending[0][0] - position, 0)
            if at > cut:
                out.append(item[cut:at])
                cut = at
            out.append(pending.pop(0)[1])
        if cut < len(item):
            out.append(item[cut:])
        position += len(item)
    out.extend(node for _offset, node in pending)
    return out


def _rebuild(parent: Any, items: list[Any]) -> None:
    """Set the element's content to `items` (texts, elements and marks)."""
    tail = parent.tail
    for child in list(parent):
        parent.remove(child)
    parent.text = None
    last: Any = None
    for item in items:
        if isinstance(item, str):
            if last is None:
                parent.text = (parent.text or "") + item
            else:
                last.tail = (last.tail or "") + item
            continue
        item.tail = None
        parent.append(item)
        last = item
    parent.tail = tail


def _place_at_end(target: Any, marks: list[HeldMark]) -> None:
    for mark in marks:
        mark.node.tail = None
        target.append(mark.node)
