"""What a character range holds, in document order, as the IDML reader and
writer both see it.

A range holds stretches of text, line breaks and inline objects:
- a stretch is a `Content` element's leading text, or the text after a
  processing instruction or comment inside it (the footnote number of a
  footnote's first paragraph is one), read on across references to the
  story's text entities; a reference to any other entity ends what is read
  of that `Content`;
- a `Br` is a line break, read as a line feed;
- every other element is an inline object. One that holds stretches (a
  hyperlink's source text, tagged text, a tracked change) is marked where it
  opens and where it closes, around what it holds; one that holds none (a
  footnote, a table, an anchored frame, a note, a text variable) is one mark.
  A paragraph nested in an object (a footnote's, a table cell's) is a unit
  of its own, and its text is never the range's;
- a processing instruction or comment inside a `Content` is one mark too,
  between the stretches before and after it.

`Properties` (the range's own formatting) and comments or processing
instructions between a range's children hold no text and give no mark.
"""

from __future__ import annotations

import importlib
from typing import TYPE_CHECKING, Any, Final

from varno.io.xml_reading import is_tag

if TYPE_CHECKING:
    from varno.parsers.idml.extraction import StoryEntities

__all__ = ["BREAK", "CLOSE", "OBJECT", "OPEN", "STRETCH", "RunMark", "run_marks", "set_stretch_text", "stretch_texts"]

# lxml ships no type information; the binding is reached as an untyped module.
_etree: Any = importlib.import_module("lxml.etree")

STRETCH: Final = 0
BREAK: Final = 1
OBJECT: Final = 2
OPEN: Final = 3
CLOSE: Final = 4


class RunMark:
    """One mark of a range: its kind, the node it stands for and its text.

    For a stretch, `node` is its `Content` and `after` the child of that
    `Content` whose tail it is (None for the leading text); for the other
    kinds, `node` is the element or instruction itself.
    """

    kind: int
    node: Any
    after: Any
    text: str

    def __init__(self, kind: int, node: Any, after: Any, text: str) -> None:
        self.kind = kind
        self.node = node
        self.after = after
        self.text = text

    def is_text(self) -> bool:
        """Whether the mark is text of the range: a stretch or a line break."""
        return self.kind == STRETCH or self.kind == BREAK


def run_marks(element: Any, entities: StoryEntities | None) -> list[RunMark]:
    """The marks of a range (or of an object inside one), in document order."""
    marks: list[RunMark] = []
    _child_marks(element, entities, marks)
    return marks


def _child_marks(element: Any, entities: StoryEntities | None, marks: list[RunMark]) -> None:
    for child in element:
        if not isinstance(child.tag, str):
            continue
        if is_tag(child, "Content"):
            _content_marks(child, entities, marks)
        elif is_tag(child, "Br"):
            marks.append(RunMark(BREAK, child, None, "\n"))
        elif is_tag(child, "Properties"):
            continue
        elif is_tag(child, "ParagraphStyleRange"):
            marks.append(RunMark(OBJECT, child, None, ""))
        else:
            inner: list[RunMark] = []
            _child_marks(child, entities, inner)
            if any(mark.is_text() for mark in inner):
                marks.append(RunMark(OPEN, child, None, ""))
                marks.extend(inner)
                marks.append(RunMark(CLOSE, child, None, ""))
            else:
                marks.append(RunMark(OBJECT, child, None, ""))


def _content_marks(content: Any, entities: StoryEntities | None, marks: list[RunMark]) -> None:
    leading: object = content.text
    pieces = [leading if isinstance(leading, str) else ""]
    after: Any = None
    for child in content:
        if _is_text_reference(child, entities):
            pieces.append(_reference_value(child, entities))
            tail: object = child.tail
            if isinstance(tail, str):
                pieces.append(tail)
            continue
        marks.append(RunMark(STRETCH, content, after, "".join(pieces)))
        if child.tag is not _etree.PI and child.tag is not _etree.Comment:
            # A reference to an entity with markup, or an element: what
            # follows is not read, and stays as it is.
            return
        marks.append(RunMark(OBJECT, child, None, ""))
        after = child
        text: object = child.tail
        pieces = [text if isinstance(text, str) else ""]
    marks.append(RunMark(STRETCH, content, after, "".join(pieces)))


def _is_text_reference(node: Any, entities: StoryEntities | None) -> bool:
    return entities is not None and node.tag is _etree.Entity and entities.knows(node)


def _reference_value(node: Any, entities: StoryEntities | None) -> str:
    return "" if entities is None else entities.value(str(node.name))


def _stretch_references(mark: RunMark, entities: StoryEntities | None) -> list[Any]:
    """The text entity references a stretch was read on across."""
    references: list[Any] = []
    started = mark.after is None
    for child in mark.node:
        if not started:
            started = child is mark.after
            continue
        if not _is_text_reference(child, entities):
            break
        references.append(child)
    return references


def set_stretch_text(mark: RunMark, text: str, entities: StoryEntities | None) -> None:
    """Give a stretch a new text; the references it was read on across go
    with its old text."""
    for reference in _stretch_references(mark, entities):
        mark.node.remove(reference)
    if mark.after is None:
        mark.node.text = text
    else:
        mark.after.tail = text
    mark.text = text


def stretch_texts(content: Any, entities: StoryEntities | None) -> list[str]:
    """The texts of a `Content` element's stretches, in order."""
    marks: list[RunMark] = []
    _content_marks(content, entities, marks)
    return [mark.text for mark in marks if mark.kind == STRETCH]
