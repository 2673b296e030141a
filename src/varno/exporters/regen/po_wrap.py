"""PO strings written as gettext writes them, and the wrapping a file uses.

A string is split after each escaped line feed; with wrapping, the pieces
are broken greedily at line-break opportunities (after blanks, after a
hyphen inside a word, between wide characters) so that no quoted line
is wider than the page. A string that does not fit on its keyword's line
starts with an empty one. Without wrapping only the line feeds split.
Either way a piece too long for one physical line of the PO reader is
first cut into several quoted strings, which gettext reads as one.
The width is read from the file's own soft breaks; a file with none
keeps gettext's default, and one with long breakable lines and no soft
break is taken as unwrapped.
"""

from __future__ import annotations

import re
import unicodedata
from collections.abc import Iterable

from varno.parsers.po import stream as _po_reader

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
_NO_BREAK_BEFORE = frozenset(
    ")]}!?.,;:/、。，．：；！？）」』】〉》〕｝］ー々ゝゞ…‥"
    # Small kana stay with the character before them.
    "ぁぃぅぇぉっゃゅょゎゕゖァィゥェォッャュョヮヵヶㇰㇱㇲㇳㇴㇵㇶㇷㇸㇹㇺㇻㇼㇽㇾㇿｧｨｩｪｫｬｭｮｯ"
)
# A currency sign stays with what follows it, a percent sign with what precedes it.
_PREFIXES = frozenset("$+£€¥₩")
_POSTFIXES = frozenset("%‰°¢")
_NO_BREAK_AFTER = frozenset("([{（「『【〈《〔｛［")
# Punctuation a line may end with when a word follows it.
_INFIX_SEPARATORS = frozenset(".,:;")
_BREAK_AFTER = frozenset("!?}…—–|")
_QUOTES = frozenset("\"'«»“”‘’„‚‹›")
_NOT_AFTER_PUNCTUATION = _NO_BREAK_BEFORE | _QUOTES.difference('"') | frozenset("-–—|…")


def _escaped(char: str) -> str:
    escaped = _ESCAPES.get(char)
    if escaped is not None:
        return escaped
    if char < " ":
        # gettext knows no Unicode escape; an octal one reads back exactly.
        return "\\" + format(ord(char), "03o")
    return char


def _width(char: str) -> int:
    if char <= "~":
        return 1
    if unicodedata.east_asian_width(char) in ("W", "F"):
        return 2
    # Combining marks and format characters (a zero-width space) take no column.
    if char != "\u00ad" and unicodedata.category(char) in ("Mn", "Me", "Cf"):
        return 0
    return 1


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
        return index >= 2 and _may_follow_punctuation(char, digits=False)
    if before in _NO_BREAK_AFTER:
        return False
    if before in _INFIX_SEPARATORS:
        # After "." or ":" a word may start a line; a number may not ("3.5").
        return _may_follow_punctuation(char, digits=False)
    if before in _BREAK_AFTER:
        return _may_follow_punctuation(char, digits=True) and not (before == "}" and char == '"')
    if before == ")" or before == "]":
        # Between brackets that close and open: "[:SS]][TZ]".
        return char in _NO_BREAK_AFTER
    if before in _QUOTES or char in _QUOTES:
        # A quotation mark stays with the text on both of its sides.
        return False
    if before in _PREFIXES or char in _POSTFIXES:
        return False
    return _is_wide(before) or _is_wide(char)


def _may_follow_punctuation(char: str, *, digits: bool) -> bool:
    """Whether a line may start with `char` after a hyphen, slash or other
    punctuation that ends a line: not with a quote, dash or ellipsis."""
    if char in _NOT_AFTER_PUNCTUATION:
        return False
    return digits or not char.isdigit()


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
    """The escaped portion in lines of at most `width` columns, quotes included.

    One pass: the line so far is kept with the position of its last break
    opportunity, the column there, and whether anything but blanks comes
    before it, so each character is handled a bounded number of times.
    """
    lines: list[str] = []
    current: list[str] = []
    column = 1
    # Where the next line would start in `current`; -1 without an opportunity.
    cut = -1
    cut_column = 1
    cut_after_text = False
    has_text = False
    for index, char in enumerate(portion):
        piece = _escaped(char)
        piece_width = len(piece) if piece != char else _width(char)
        if index > 0 and _may_break_before(portion, index):
            cut = len(current)
            cut_column = column
            cut_after_text = has_text
        current.append(piece)
        if piece != " ":
            has_text = True
        column += piece_width
        # A line of blanks alone is no line: a long word stays after them.
        if column + 1 > width and cut >= 0 and cut_after_text:
            lines.append("".join(current[:cut]))
            current = current[cut:]
            column = 1 + column - cut_column
            has_text = any(item != " " for item in current)
            cut = -1
    lines.append("".join(current))
    return lines


def quoted(value: str) -> str:
    """`value` as one quoted PO string."""
    if _NEEDS_ESCAPE.search(value) is None:
        return '"' + value + '"'
    return '"' + "".join(_escaped(char) for char in value) + '"'


def _display_width(text: str) -> int:
    if text.isascii():
        return len(text)
    return sum(_width(char) for char in text)


def _escaped_text(value: str) -> str:
    if _NEEDS_ESCAPE.search(value) is None:
        return value
    return _NEEDS_ESCAPE.sub(lambda match: _escaped(match.group()), value)


def _encoded_size(value: str, encoding: str) -> int:
    return len(_escaped_text(value).encode(encoding))


def _fitting(portion: str, budget: int, encoding: str) -> list[str]:
    """`portion` cut into pieces whose escaped text takes at most `budget`
    bytes in `encoding`; one piece when it fits whole."""
    # An escaped character takes at most four bytes.
    if len(portion) * 4 <= budget or _encoded_size(portion, encoding) <= budget:
        return [portion]
    pieces: list[str] = []
    start = 0
    while start < len(portion):
        # Every character takes a byte at least: the piece is never longer
        # than the budget; the longest prefix that fits is searched.
        low = start + 1
        high = min(len(portion), start + budget)
        while low < high:
            middle = (low + high + 1) // 2
            if _encoded_size(portion[start:middle], encoding) <= budget:
                low = middle
            else:
                high = middle - 1
        pieces.append(portion[start:low])
        start = low
    return pieces


def po_string_lines(keyword: str, value: str, width: int | None, encoding: str = "utf-8") -> list[str]:
    """The lines (without terminators) of `keyword` with `value`, as gettext
    writes them at `width` columns, or unwrapped when `width` is None; no
    line is longer in `encoding` than the PO reader reads."""
    # The quotes and the keyword line's prefix stay within the line too.
    budget = _po_reader._MAX_PO_LINE_BYTES - len(keyword) - 3
    portions = [piece for portion in _portions(value) for piece in _fitting(portion, budget, encoding)]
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
                # A line that could have been broken within fits the width; one
                # that could not (a long word) may be wider and says nothing.
                if _breakable_within(line):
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


def _breakable_within(line: str) -> bool:
    """Whether a quoted continuation line holds a break opportunity after text
    and before its end, where gettext would have broken a line too wide."""
    inner = line[1:-1]
    has_text = False
    for index in range(1, len(inner)):
        if inner[index - 1] != " ":
            has_text = True
        if has_text and _may_break_before(inner, index):
            return True
    return False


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
