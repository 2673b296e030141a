"""Writing a story's changed `Content` texts into the story's own bytes.

A rewritten story is the source member byte for byte (declaration,
doctype, namespace declarations, layout, entity references) except for the
text of the `Content` elements whose text changed. The `Content` start tags
are found in the bytes in document order and matched by count with the
elements the XML parser saw; a changed element's leading text (what the
reader takes as its text: up to its first child node, read on across
references to the story's text entities) is replaced, references and all.
When the bytes and the parsed story do not agree, the caller writes the
story through the serializer instead.
"""

from __future__ import annotations

import re
from collections.abc import Callable
from typing import Final

_CONTENT_START: Final = re.compile(rb"<Content(\s[^<>]*?)?(/?)>")
_TEXT_STOP: Final = re.compile(rb"[<&]")
_REFERENCE: Final = re.compile(rb"&(#[0-9]+|#x[0-9a-fA-F]+|[A-Za-z_:][-A-Za-z0-9._:]*);")
_PREDEFINED: Final[dict[str, str]] = {"amp": "&", "lt": "<", "gt": ">", "quot": '"', "apos": "'"}


def _escaped(text: str) -> bytes:
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").encode("utf-8")


def _leading_text(data: bytes, start: int, entities: dict[str, str]) -> tuple[int, str] | None:
    """Where the leading text that starts at `start` ends, and what it says;
    None when the bytes hold a reference the parser would not have read so."""
    pieces: list[str] = []
    position = start
    while True:
        stop = _TEXT_STOP.search(data, position)
        if stop is None:
            return None
        pieces.append(data[position : stop.start()].decode("utf-8"))
        if data[stop.start()] == 0x3C:  # "<"
            return stop.start(), "".join(pieces)
        reference = _REFERENCE.match(data, stop.start())
        if reference is None:
            return None
        name = reference.group(1).decode("ascii")
        if name.startswith("#x"):
            pieces.append(chr(int(name[2:], 16)))
        elif name.startswith("#"):
            pieces.append(chr(int(name[1:])))
        elif name in _PREDEFINED:
            pieces.append(_PREDEFINED[name])
        elif name in entities:
            pieces.append(entities[name])
        else:
            # A reference the reader keeps as a node ends the text.
            return stop.start(), "".join(pieces)
        position = reference.end()


def splice_contents(
    data: bytes,
    changes: dict[int, tuple[str, str]],
    count: int,
    write: Callable[[bytes], object],
    entities: dict[str, str] | None = None,
) -> bool:
    """Write `data` with the changed texts; `changes` maps a `Content`
    element's number in document order to its (old, new) text, `count` is
    how many the parser saw and `entities` the story's text entities by
    name. False, with nothing written, when the bytes do not match the
    parsed story."""
    known = entities if entities is not None else {}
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
        found = _leading_text(data, match.end(), known)
        if found is None or found[1] != old:
            return False
        pieces.append((match.end(), found[0], _escaped(new)))
    cursor = 0
    for start, stop, replacement in pieces:
        write(data[cursor:start])
        write(replacement)
        cursor = stop
    write(data[cursor:])
    return True
