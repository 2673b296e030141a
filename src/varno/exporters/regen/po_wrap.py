"""PO strings written as gettext writes them, and the wrapping a file uses.

A string is split after each escaped line feed; with wrapping, the pieces
are broken greedily at line-break opportunities (after blanks, after a
hyphen inside a word, between wide characters) so that no quoted line
is wider than the page. A string that does not fit on its keyword's line
starts with an empty one. Without wrapping only the line feeds split.
The width is read from the file's own soft breaks; a file with none
keeps gettext's default, and one with long breakable lines and no soft
break is taken as unwrapped.
"""

from __future__ import annotations

import re
import unicodedata
from collections.abc import Iterable

DEFAULT_WIDTH = 79
# Widths that tools write, tried in this order when a file's breaks allow several.
_COMMON_WIDTHS = (79, 76, 80, 78, 72)
# How many soft breaks are enough to settle a file's width, and how many
# fields are read at most: a catalog wraps all its strings alike.
_ENOUGH_BREAKS = 2000
_ENOUGH_FIELDS = 20000

_ESCAPES: dict[str, str] = {
    "\\": "\\\\",
    '"': '\\"',
    "\a": "\\a",
    "\b": "\\b",
    "\t": "\\t",
    "\n": "\\n",
    "\v": "\\v",
    "\f": "\\f",
    "\r": "\\r",
}
_NEEDS_ESCAPE = re.compile('[\x00-\x1f"\\\\]')
_NO_BREAK_BEFORE = frozenset(")]}!?.,;:/、。，．：；！？）」』】〉》〕｝］ー々ゝゞ…‥")
_NO_BREAK_AFTER = frozenset("([{（「『【〈《〔｛［")


def _escaped(char: str) -> str:
    escaped = _ESCAPES.get(char)
    if escaped is not None:
        return escaped
    if char < " ":
        # gettext knows no Unicode escape; an octal one reads back exactly.
        return "\\" + format(ord(char), "03o")
    return char


def _width(char: str) -> int:
    return 2 if unicodedata.east_asian_width(char) in ("W", "F") else 1


def _is_wide(char: str) -> bool:
    return unicodedata.east_asian_width(char) in ("W", "F")


def _portions(value: str) -> list[str]:
    """The pieces of `value`, each ending after a line feed but the last."""
    pieces: list[str] = []
    start = 0
    while True:
        end = value.find("\n", start)
        if end < 0 or end == len(value) - 1:
            pieces.append(value[start:])
            return pieces
        pieces.append(value[start : end + 1])
        start = end + 1


def _may_break_before(portion: str, index: int) -> bool:
    """Whether a line may start at `index` of the unescaped portion, by the
    line-breaking rules gettext applies (blanks, hyphens, slashes, wide
    characters, and no break before closing punctuation)."""
    before = portion[index - 1]
    char = portion[index]
    if char == " " or char in _NO_BREAK_BEFORE or (char == "\n" and index == len(portion) - 1):
        return False
    if before == " ":
        return not _after_opening(portion, index - 1) and not (char in _NO_BREAK_AFTER and _after_quote(portion, index - 1))
    if before == "-" or before == "/":
        return index >= 2 and portion[index - 2] not in " -/" and not char.isdigit()
    if before in _NO_BREAK_AFTER:
        return False
    return _is_wide(before) or _is_wide(char)


def _after_quote(portion: str, index: int) -> bool:
    """Whether the blanks ending at `index` follow a quotation mark."""
    while index >= 0 and portion[index] == " ":
        index -= 1
    return index >= 0 and portion[index] in "\"'"


def _after_opening(portion: str, index: int) -> bool:
    """Whether the blanks ending at `index` follow an opening bracket."""
    while index >= 0 and portion[index] == " ":
        index -= 1
    return index >= 0 and portion[index] in _NO_BREAK_AFTER


def _broken(portion: str, width: int) -> list[str]:
    """The escaped portion in lines of at most `width` columns, quotes included."""
    lines: list[str] = []
    current: list[str] = []
    column = 1
    # The line so far up to its last break opportunity, and the rest after it.
    for index, char in enumerate(portion):
        piece = _escaped(char)
        piece_width = len(piece) if piece != char else _width(char)
        if index > 0 and _may_break_before(portion, index):
            current.append("\x00")
        current.append(piece)
        column += piece_width
        if column + 1 > width and "\x00" in current:
            cut = len(current) - 1 - current[::-1].index("\x00")
            if not "".join(current[:cut]).replace("\x00", "").strip(" "):
                # A line of blanks alone is no line: the long word stays after them.
                continue
            lines.append("".join(current[:cut]).replace("\x00", ""))
            current = current[cut + 1 :]
            column = 1 + sum(_piece_width(item) for item in current)
    lines.append("".join(current).replace("\x00", ""))
    return lines


def _piece_width(piece: str) -> int:
    if piece == "\x00":
        return 0
    if len(piece) > 1:
        return len(piece)
    return _width(piece)


def quoted(value: str) -> str:
    """`value` as one quoted PO string."""
    if _NEEDS_ESCAPE.search(value) is None:
        return '"' + value + '"'
    return '"' + "".join(_escaped(char) for char in value) + '"'


def _display_width(text: str) -> int:
    if text.isascii():
        return len(text)
    return sum(_width(char) for char in text)


def po_string_lines(keyword: str, value: str, width: int | None) -> list[str]:
    """The lines (without terminators) of `keyword` with `value`, as gettext
    writes them at `width` columns, or unwrapped when `width` is None."""
    portions = _portions(value)
    single = quoted(value)
    if len(portions) == 1 and (width is None or _display_width(keyword) + 1 + _display_width(single) <= width):
        return [keyword + " " + single]
    lines = [keyword + ' ""']
    for portion in portions:
        if width is None:
            lines.append(quoted(portion))
        else:
            lines.extend('"' + line + '"' for line in _broken(portion, width))
    return lines


class WrapEvidence:
    """What a file's quoted lines tell about the width it was wrapped at."""

    breaks: int
    lower: int
    upper: int
    long_breakable: bool

    def __init__(self) -> None:
        self.breaks = 0
        # The width is at least `lower` and at most `upper`.
        self.lower = 0
        self.upper = 1 << 30
        self.long_breakable = False

    @property
    def settled(self) -> bool:
        return self.breaks >= _ENOUGH_BREAKS

    def see_field(self, lines: list[str]) -> None:
        """One field: its keyword line and continuation lines, stripped."""
        for position, line in enumerate(lines):
            line_width = _display_width(line)
            if position > 0 and position + 1 < len(lines) and not line.endswith('\\n"'):
                following = lines[position + 1]
                self.breaks += 1
                self.lower = max(self.lower, line_width)
                self.upper = min(self.upper, line_width + _first_chunk_width(following) - 1)
            elif line_width > DEFAULT_WIDTH and _breakable(line):
                self.long_breakable = True

    def width(self) -> int | None:
        if self.breaks == 0:
            return None if self.long_breakable else DEFAULT_WIDTH
        for candidate in _COMMON_WIDTHS:
            if self.lower <= candidate <= self.upper:
                return candidate
        return self.lower


def _first_chunk_width(line: str) -> int:
    """The columns of a continuation line's text up to its first break opportunity."""
    text = line[1:-1]
    for index in range(1, len(text)):
        if text[index - 1] == " " and text[index] != " ":
            return _display_width(text[:index])
        if _is_wide(text[index - 1]) or _is_wide(text[index]):
            return _display_width(text[:index])
    return _display_width(text) + 1


def _breakable(line: str) -> bool:
    """Whether a quoted line has a blank with text after it, inside its string."""
    start = line.find('"')
    inner = line[start + 1 : -1].rstrip(" ")
    return " " in inner.strip(" ")


def file_wrap_width(fields: Iterable[list[str]]) -> int | None:
    evidence = WrapEvidence()
    seen = 0
    for lines in fields:
        evidence.see_field(lines)
        seen += 1
        if evidence.settled or seen >= _ENOUGH_FIELDS:
            break
    return evidence.width()
