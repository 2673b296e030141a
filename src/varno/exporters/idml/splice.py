"""Writing a story's changed `Content` texts into the story's own bytes.

A rewritten story is the source member byte for byte (declaration,
doctype, namespace declarations, layout, entity references) except for the
text of the `Content` elements whose text changed. The `Content` start tags
are found in the bytes in document order and matched by count with the
elements the XML parser saw. A `Content` holds one stretch of text or more:
its leading text, and the text after each processing instruction or
comment inside it, each read on across references to the story's text
entities; a changed stretch is replaced, references and all. When the bytes
and the parsed story do not agree, the caller writes the story through the
serializer instead.
"""

from __future__ import annotations

import re
from collections.abc import Callable
from typing import Final, TypeAlias

# The texts of a `Content` element's stretches, before and after.
ContentChange: TypeAlias = tuple[tuple[str, ...], tuple[str, ...]]

_CONTENT_START: Final = re.compile(rb"<Content(\s[^<>]*?)?(/?)>")
_TEXT_STOP: Final = re.compile(rb"[<&]")
_BETWEEN_STRETCHES: Final = re.compile(rb"<\?.*?\?>|<!--.*?-->", re.DOTALL)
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
    changes: dict[int, ContentChange],
    count: int,
    write: Callable[[bytes], object],
    entities: dict[str, str] | None = None,
) -> bool:
    """Write `data` with the changed texts; `changes` maps a `Content`
    element's number in document order to the old and new texts of its
    stretches, `count` is how many the parser saw and `entities` the
    story's text entities by name. False, with nothing written, when the
    bytes do not match the parsed story."""
    known = entities if entities is not None else {}
    starts = list(_CONTENT_START.finditer(data))
    if len(starts) != count:
        return False
    pieces: list[tuple[int, int, bytes]] = []
    for number in sorted(changes):
        old, new = changes[number]
        if len(old) != len(new):
            return False
        match = starts[number]
        if match.group(2):
            if old != ("",):
                return False
            attributes = match.group(1) or b""
            pieces.append((match.start(), match.end(), b"<Content" + attributes + b">" + _escaped(new[0]) + b"</Content>"))
            continue
        if not _stretch_pieces(data, match.end(), old, new, known, pieces):
            return False
    cursor = 0
    for start, stop, replacement in pieces:
        write(data[cursor:start])
        write(replacement)
        cursor = stop
    write(data[cursor:])
    return True


def _stretch_pieces(
    data: bytes,
    position: int,
    old: tuple[str, ...],
    new: tuple[str, ...],
    entities: dict[str, str],
    pieces: list[tuple[int, int, bytes]],
) -> bool:
    """Add the replacements of one `Content` element's changed stretches,
    its text starting at `position`; False when the bytes say otherwise."""
    for number, before in enumerate(old):
        if number:
            between = _BETWEEN_STRETCHES.match(data, position)
            if between is None:
                return False
            position = between.end()
        found = _leading_text(data, position, entities)
        if found is None or found[1] != before:
            return False
        if new[number] != before:
            pieces.append((position, found[0], _escaped(new[number])))
        position = found[0]
    return True
