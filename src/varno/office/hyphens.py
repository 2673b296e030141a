"""Word's hyphen elements as the characters they stand for.

A run's w:noBreakHyphen and w:softHyphen are characters of its text: the
readers give them as U+2011 and U+00AD, so that a translator sees them
between the words they join. Before a translation is laid into a
paragraph, each of its own hyphen elements becomes a w:t holding its
character, so that the writers see text where the reader did; once laid,
each such character of the paragraph's own w:t elements becomes the element
again, splitting the w:t around it. The worker does the same. Nothing here
raises.
"""

from __future__ import annotations

from typing import Any, Final

from varno.office.package import is_element, etree

_WORD: Final = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
_XML_SPACE: Final = "{http://www.w3.org/XML/1998/namespace}space"
HYPHENS: Final = {"noBreakHyphen": "\u2011", "softHyphen": "\u00ad"}
_ELEMENTS: Final = {_WORD + local: char for local, char in HYPHENS.items()}
_BY_CHAR: Final = {char: _WORD + local for local, char in HYPHENS.items()}


def _own(node: Any, paragraph: Any) -> bool:
    for ancestor in node.iterancestors(_WORD + "p"):
        return bool(ancestor is paragraph)
    return False


def hyphens_as_text(paragraph: Any) -> None:
    """Each hyphen element of the paragraph's own runs becomes a w:t of
    its character."""
    for node in list(paragraph.iter(*_ELEMENTS)):
        run = node.getparent()
        if run is None or run.tag != _WORD + "r" or not _own(node, paragraph):
            continue
        text = etree.Element(_WORD + "t")
        text.text = _ELEMENTS[str(node.tag)]
        text.set(_XML_SPACE, "preserve")
        text.tail = node.tail
        run.replace(node, text)


def hyphens_as_elements(paragraph: Any) -> None:
    """Each hyphen character of the paragraph's own w:t elements becomes
    its element, the w:t split around it (an empty piece left out)."""
    for node in list(paragraph.iter(_WORD + "t")):
        value = node.text or ""
        if not any(char in value for char in _BY_CHAR) or not _own(node, paragraph):
            continue
        run = node.getparent()
        if run is None or run.tag != _WORD + "r":
            continue
        pieces: list[Any] = []
        current = ""
        for char in value:
            tag = _BY_CHAR.get(char)
            if tag is None:
                current += char
                continue
            if current:
                pieces.append(_text(current, node))
                current = ""
            pieces.append(etree.Element(tag))
        if current:
            pieces.append(_text(current, node))
        pieces[-1].tail = node.tail
        index = list(run).index(node)
        run.remove(node)
        for offset, piece in enumerate(pieces):
            run.insert(index + offset, piece)


def _text(value: str, like: Any) -> Any:
    node = etree.Element(_WORD + "t", dict(like.attrib))
    node.text = value
    node.set(_XML_SPACE, "preserve")
    return node


def is_hyphen(child: Any) -> bool:
    return is_element(child) and str(child.tag) in _ELEMENTS
