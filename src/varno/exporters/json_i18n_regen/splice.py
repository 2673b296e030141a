"""Copy a span of JSON text with its string leaves replaced by their
translations, every other character kept as it stood.

The span has already been checked as JSON by the decoder, so one pattern
can walk it from one string or bracket to the next: a member name with its
string value, a member name opening a container, a bare string, an opening
or a closing bracket. A value's path is the member names down to it;
nothing inside an array is replaced, since the JSON i18n reader makes no
units there. A new text is escaped as the file escapes: with `\\u` escapes
where the text it replaces or the whole file used them, as plain characters
otherwise.
"""

from __future__ import annotations

import json
import json.encoder
import re
from collections.abc import Callable
from typing import Any

from varno.exporters.json_i18n_regen.index import Path, Table
from varno.exporters.json_i18n_regen.limits import MAX_JSON_DEPTH, MAX_JSON_DEPTH as _MAX_JSON_DEPTH
from varno.io.atomic import raise_if_cancelled

_STRING = r'"[^"\\]*(?:\\.[^"\\]*)*"'
_WS = r"[ \t\n\r]*"
# Groups: 1 member name, 2 its string value, 3 the container it opens,
# 4 a bare string, 5 an opening bracket, 6 a closing bracket.
_TOKEN = re.compile(
    r'[^"{}\[\]]*(?:(' + _STRING + r")" + _WS + ":" + _WS + r"(?:(" + _STRING + r")|([{\[]))?"
    r"|(" + _STRING + r")|([{\[])|([}\]]))",
    re.DOTALL,
)
_CANCEL_MASK = 4095
# The encoder's string escapers (its C ones where there are).
_ESCAPE: Callable[[str], str] = getattr(json.encoder, "encode_basestring")
_ESCAPE_ASCII: Callable[[str], str] = getattr(json.encoder, "encode_basestring_ascii")
_NESTING = "JSON nesting exceeds the " + str(MAX_JSON_DEPTH) + "-level safety limit"


class Output:
    """The pieces of the new text, in order, and whether new texts escape
    every non-ASCII character (for a file written that way)."""

    pieces: list[str]
    ascii_only: bool

    def __init__(self, ascii_only: bool = False) -> None:
        self.pieces = []
        self.ascii_only = ascii_only


def writes_ascii_only(text: str) -> bool:
    """Whether the file escapes everything beyond ASCII, as it shows."""
    return text.isascii() and "\\u" in text


def _member_name(raw: str) -> str:
    if "\\" not in raw:
        return raw[1:-1]
    name: str = json.loads(raw)
    return name


def _encoded(text: str, replaced: str, ascii_only: bool) -> str:
    if ascii_only or "\\u" in replaced:
        return _ESCAPE_ASCII(text)
    return _ESCAPE(text)


def splice(
    source: str, start: int, end: int, prefix: Path, table: Table | None, output: Output, cancellation: Any
) -> None:
    """Append `source[start:end]`, one JSON value, with the strings at the
    paths of `table` (taken below `prefix`) replaced."""
    pieces = output.pieces
    if not table:
        pieces.append(source[start:end])
        return
    ascii_only = output.ascii_only
    cursor = start
    # The path of the container being walked, the paths of those around it,
    # and which of them are arrays.
    path = prefix
    members = table.get(path)
    outer: list[Path] = []
    arrays: list[bool] = []
    in_array = 0
    count = 0
    for match in _TOKEN.finditer(source, start, end):
        count += 1
        if count & _CANCEL_MASK == 0:
            raise_if_cancelled(cancellation)
        key, value, key_opens, _bare, opens, _closes = match.groups()
        if value is not None:
            if in_array or members is None:
                continue
            text = members.get(key[1:-1] if "\\" not in key else _member_name(key))
            if text is not None:
                pieces.append(source[cursor : match.start(2)])
                pieces.append(_encoded(text, value, ascii_only))
                cursor = match.end(2)
            continue
        if key is not None:
            if key_opens is None:
                continue
            outer.append(path)
            path = path + (key[1:-1] if "\\" not in key else _member_name(key),)
            opens = key_opens
        elif opens is not None:
            outer.append(path)
        else:
            if _bare is not None:
                continue
            # A closing bracket.
            if arrays.pop():
                in_array -= 1
            path = outer.pop()
            members = table.get(path)
            continue
        members = table.get(path)
        is_array = opens == "["
        arrays.append(is_array)
        if is_array:
            in_array += 1
        # The value at the top of the span is level 0.
        if len(outer) > MAX_JSON_DEPTH + 1:
            raise json.JSONDecodeError(_NESTING, source, match.end())
    pieces.append(source[cursor:end])
