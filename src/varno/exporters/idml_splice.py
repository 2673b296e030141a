"""Writing a story's changed `Content` texts into the story's own bytes.

A rewritten story is the source member byte for byte (declaration,
doctype, namespace declarations, layout, entity references) except for the
text of the `Content` elements whose text changed. The `Content` start tags
are found in the bytes in document order and matched by count with the
elements the XML parser saw; a changed element's leading text (what the
parser gives as its text, up to its first child node) is replaced. When
the bytes and the parsed story do not agree, the caller writes the story
through the serializer instead.
"""

from __future__ import annotations

import re
from collections.abc import Callable
from html import unescape

_CONTENT_START = re.compile(rb"<Content(\s[^<>]*?)?(/?)>")
# What ends an element's leading text: markup, or a reference to an entity
# the parser keeps as a node of its own.
_TEXT_END = re.compile(rb"<|&(?!(?:amp|lt|gt|quot|apos|#[0-9]+|#x[0-9a-fA-F]+);)")


def _escaped(text: str) -> bytes:
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").encode("utf-8")


def splice_contents(
    data: bytes, changes: dict[int, tuple[str, str]], count: int, write: Callable[[bytes], object]
) -> bool:
    """Write `data` with the changed texts; `changes` maps a `Content`
    element's number in document order to its (old, new) text and `count`
    is how many the parser saw. False, with nothing written, when the bytes
    do not match the parsed story."""
    starts = list(_CONTENT_START.finditer(data))
    if len(starts) != count:
        return False
    pieces: list[tuple[int, int, bytes]] = []
    for number in sorted(changes):
        old, new = changes[number]
        match = starts[number]
        if match.group(2):
            if old:
                return False
            attributes = match.group(1) or b""
            pieces.append((match.start(), match.end(), b"<Content" + attributes + b">" + _escaped(new) + b"</Content>"))
            continue
        text_end = _TEXT_END.search(data, match.end())
        if text_end is None:
            return False
        if unescape(data[match.end() : text_end.start()].decode("utf-8")) != old:
            return False
        pieces.append((match.end(), text_end.start(), _escaped(new)))
    cursor = 0
    for start, stop, replacement in pieces:
        write(data[cursor:start])
        write(replacement)
        cursor = stop
    write(data[cursor:])
    return True
