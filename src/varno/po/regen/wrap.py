"""PO strings written as gettext writes them, and the wrapping a file uses.

A string is split after each escaped line feed; with wrapping, the pieces
are broken at the line-break opportunities of the Unicode line breaking
algorithm so that no quoted line is wider than the page, never inside an
escape, and a string that does not fit on its keyword's line starts with
an empty one. The breaking is the native module's, through libunistring,
the library gettext's own writer breaks with: an edited entry comes out as
msgcat would write it. Without wrapping only the line feeds split.
Either way a piece too long for one physical line of the PO reader is
first cut into several quoted strings, which gettext reads as one.
The width is read from the file's own soft breaks and from the fields
gettext put on a line of their own; a file with neither keeps gettext's
default, and one with long breakable lines and no soft break is taken as
unwrapped.
"""

from __future__ import annotations

import bisect
import codecs
import re
from collections.abc import Iterable, Sequence
from typing import Any, Final

from varno.po import grammar as _grammar
from varno.po.reader import stream as _po_reader
from varno.core.native_binding import native_module

DEFAULT_WIDTH = 79
# Widths that tools write, tried in this order when a file's breaks allow several.
_COMMON_WIDTHS = (79, 76, 80, 78, 72)
# How many soft breaks are enough to settle a file's width, and how many
# fields are read at most: a catalog wraps all its strings alike.
_ENOUGH_BREAKS = 2000
_ENOUGH_FIELDS = 20000
# Fields that bound the width kept to try the candidate widths on, and how
# many candidates are tried at most.
_SAMPLED_FIELDS = 400
_TRIED_WIDTHS = 8

# The charsets in which gettext counts ambiguous characters as wide, by the
# names gettext gives them; any other charset breaks as UTF-8 does.
_GETTEXT_CHARSETS: Final[dict[str, str]] = {
    "euc_jp": "EUC-JP",
    "gb2312": "GB2312",
    "gbk": "GBK",
    "big5": "BIG5",
    "euc_kr": "EUC-KR",
    "cp949": "CP949",
    "johab": "JOHAB",
}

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


def _native() -> Any:
    module: Any = native_module()
    return module


def _gettext_charset(encoding: str) -> str:
    try:
        name = codecs.lookup(encoding).name
    except LookupError:
        return "UTF-8"
    return _GETTEXT_CHARSETS.get(name, "UTF-8")


def _escaped(char: str) -> str:
    escaped = _ESCAPES.get(char)
    if escaped is not None:
        return escaped
    if char < " ":
        # gettext knows no Unicode escape; an octal one reads back exactly.
        return "\\" + format(ord(char), "03o")
    return char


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


def quoted(value: str) -> str:
    """`value` as one quoted PO string."""
    if _NEEDS_ESCAPE.search(value) is None:
        return '"' + value + '"'
    return '"' + "".join(_escaped(char) for char in value) + '"'


def _display_width(text: str) -> int:
    if text.isascii():
        return len(text)
    columns: int = _native().po_text_columns(text, "UTF-8")
    return columns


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
    if len(portion) <= budget // 4 or _encoded_size(portion, encoding) <= budget:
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


def po_string_lines(
    keyword: str, value: str, width: int | None, encoding: str = "utf-8", flags: Sequence[str] = ()
) -> list[str]:
    """The lines (without terminators) of `keyword` with `value`, as gettext
    writes them at `width` columns, or unwrapped when `width` is None or the
    entry's `flags` say "no-wrap"; never broken inside a format directive
    of the formats `flags` name ("c-format": "%.*s", "%%"); no line is
    longer in `encoding` than the PO reader reads."""
    # The quotes and the keyword line's prefix stay within the line too.
    budget = _po_reader.max_po_line_bytes() - len(keyword) - 3
    portions = [piece for portion in _portions(value) for piece in _fitting(portion, budget, encoding)]
    if width is not None and "no-wrap" not in flags:
        formats = [flag for flag in flags if flag.endswith("-format")]
        lines: list[str] = _native().po_gettext_lines(keyword, portions, width, _gettext_charset(encoding), formats)
        return lines
    if len(portions) == 1:
        return [keyword + " " + quoted(value)]
    return [keyword + ' ""'] + [quoted(portion) for portion in portions]


class WrapEvidence:
    """What a file's quoted lines tell about the width it was wrapped at.

    Each soft break, and each string gettext left on its keyword's line or
    moved to a line of its own, bounds the width from below or above; a few
    bounds may mislead (a break gettext's writer refused inside a format
    directive), so the widths the bounds point to are then tried on a
    sample of the fields themselves: the width that lays out the most of
    them as the file has them is the file's.
    """

    breaks: int
    long_breakable: bool
    lowers: list[int]
    uppers: list[int]
    samples: list[list[str]]

    def __init__(self) -> None:
        self.breaks = 0
        self.long_breakable = False
        self.lowers = []
        self.uppers = []
        self.samples = []

    @property
    def settled(self) -> bool:
        return self.breaks >= _ENOUGH_BREAKS

    def see_field(self, lines: list[str]) -> None:
        """One field: its keyword line and continuation lines, stripped."""
        telling = False
        if len(lines) == 1:
            telling = self._see_keyword_line(lines[0])
        elif len(lines) == 2 and lines[0].endswith(' ""'):
            telling = self._see_line_of_its_own(lines[0], lines[1])
        # The break opportunities of the line before, when it was a continuation.
        offsets: list[int] | None = None
        for position, line in enumerate(lines):
            line_width = _display_width(line)
            if position > 0 and position + 1 < len(lines) and not line.endswith('\\n"'):
                following = lines[position + 1]
                self.breaks += 1
                telling = True
                # A line that could have been broken within fits the width; one
                # that could not (a long word) may be wider and says nothing.
                inner = line[1:-1]
                if _breakable_within(inner, _break_offsets(inner) if offsets is None else offsets):
                    self.lowers.append(line_width)
                offsets = _break_offsets(following[1:-1])
                self.uppers.append(line_width + _first_chunk_width(following, offsets) - 1)
            else:
                offsets = None
                if line_width > DEFAULT_WIDTH and _breakable(line):
                    self.long_breakable = True
        if telling and len(self.samples) < _SAMPLED_FIELDS:
            self.samples.append(lines)

    def _see_keyword_line(self, line: str) -> bool:
        # A string left on its keyword's line that could have been broken fits the width.
        start = line.find(' "')
        inner = line[start + 2 : -1]
        if start > 0 and _breakable_within(inner, _break_offsets(inner)):
            self.lowers.append(_display_width(line))
            return True
        return False

    def _see_line_of_its_own(self, keyword_line: str, line: str) -> bool:
        # A string of one piece that gettext moved to a line of its own would
        # have been broken on its keyword's line: that line is too wide.
        inner = line[1:-1]
        if not _breakable_within(inner, _break_offsets(inner)):
            return False
        self.lowers.append(_display_width(line))
        self.uppers.append(_display_width(keyword_line) - 3 + _display_width(line))
        return True

    def width(self, encoding: str = "utf-8") -> int | None:
        if self.breaks == 0 and not self.uppers:
            return None if self.long_breakable else DEFAULT_WIDTH
        candidates = self._candidates()
        if len(candidates) == 1:
            return candidates[0]
        counts = [sum(1 for lines in self.samples if _laid_out_at(lines, candidate, encoding)) for candidate in candidates]
        most = max(counts)
        # Among the widths that lay out as many fields, one that tools write
        # comes first, then the one fewest bounds rule out.
        tied = [candidate for candidate, count in zip(candidates, counts) if count == most]
        for common in _COMMON_WIDTHS:
            if common in tied:
                return common
        return tied[0]

    def _candidates(self) -> list[int]:
        """The widths the bounds point to, those that fewest bounds rule out
        first, common widths before others."""
        lowers = sorted(self.lowers)
        uppers = sorted(self.uppers)
        values = set(lowers) | set(uppers) | set(_COMMON_WIDTHS)
        scored: list[tuple[int, int, int, int]] = []
        for value in values:
            if value < 1:
                continue
            ruled_out = len(lowers) - bisect.bisect_right(lowers, value) + bisect.bisect_left(uppers, value)
            common = _COMMON_WIDTHS.index(value) if value in _COMMON_WIDTHS else len(_COMMON_WIDTHS)
            scored.append((ruled_out, common, value, value))
        scored.sort()
        fewest = scored[0][0]
        # Widths the bounds agree on come first; a few more are tried when
        # some bounds mislead.
        chosen = [value for ruled_out, _common, _order, value in scored if ruled_out == fewest]
        if len(chosen) == 1 or fewest > 0:
            chosen = [value for _ruled_out, _common, _order, value in scored[:_TRIED_WIDTHS]]
        elif len(chosen) > _TRIED_WIDTHS:
            chosen = chosen[:_TRIED_WIDTHS]
        return chosen


def _laid_out_at(lines: list[str], width: int, encoding: str) -> bool:
    """Whether gettext at `width` writes the field as the file has it."""
    keyword, _separator, first = lines[0].partition(" ")
    try:
        value = "".join(_grammar.decode_po_strings(literal, encoding) for literal in [first, *lines[1:]])
    except ValueError:
        return False
    budget = _po_reader.max_po_line_bytes() - len(keyword) - 3
    portions = [piece for portion in _portions(value) for piece in _fitting(portion, budget, encoding)]
    laid_out: list[str] = _native().po_gettext_lines(keyword, portions, width, _gettext_charset(encoding))
    return laid_out == lines


def _break_offsets(inner: str) -> list[int]:
    """Where a line may begin in the text between a line's quotes, as gettext
    breaks: never right before the line feed that ends a piece."""
    offsets: list[int] = _native().po_break_opportunities(inner, "UTF-8")
    if offsets and inner.endswith("\\n") and offsets[-1] == len(inner) - 2:
        offsets.pop()
    return offsets


def _first_chunk_width(line: str, offsets: list[int]) -> int:
    """The columns of a continuation line's text up to its first break
    opportunity (`offsets`, those of the text between its quotes)."""
    text = line[1:-1]
    for offset in offsets:
        if offset > 0:
            return _display_width(text[:offset])
    return _display_width(text) + 1


def _breakable_within(inner: str, offsets: list[int]) -> bool:
    """Whether the text between a line's quotes (with its break
    opportunities `offsets`) holds one after text, where gettext would have
    broken a line too wide."""
    stripped = inner.lstrip(" ")
    first_text = len(inner) - len(stripped)
    if not stripped:
        return False
    for offset in offsets:
        if offset > first_text:
            return True
    return False


def _breakable(line: str) -> bool:
    """Whether a quoted line has a blank with text after it, inside its string."""
    start = line.find('"')
    inner = line[start + 1 : -1].rstrip(" ")
    return " " in inner.strip(" ")


def file_wrap_width(fields: Iterable[list[str]], encoding: str = "utf-8") -> int | None:
    evidence = WrapEvidence()
    seen = 0
    for lines in fields:
        evidence.see_field(lines)
        seen += 1
        if evidence.settled or seen >= _ENOUGH_FIELDS:
            break
    return evidence.width(encoding)
