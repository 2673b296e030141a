"""One PO entry as text, line for line as polib writes it at its default
width of 78 columns, without building polib's entry objects.

polib decides per field whether a string goes on one line or is wrapped
with `textwrap`; the common case (a short field) is formatted here
directly, and every wrapped field goes through the same `textwrap` call
polib makes, so the output is the library's byte for byte. Only reads its
argument; `TypeError` for a field of the wrong type comes from the caller's
checks, not from here.
"""

from __future__ import annotations

from typing import Final

from varno.po.writer.record import EntryRecord

_WIDTH: Final = 78
# The characters polib escapes, each counted once in the width check.
_SPECIAL_CHARACTERS: Final = ("\\", "\n", "\r", "\t", "\v", "\b", "\f", '"')
_TRANSLATOR_PREFIX: Final = "# "
_EXTRACTED_PREFIX: Final = "#. "
_REFERENCE_PREFIX: Final = "#: "
_PREVIOUS_PREFIX: Final = "#| "
_UNESCAPES: Final = {"\\": "\\", "n": "\n", "t": "\t", "r": "\r", "v": "\v", "b": "\b", "f": "\f", '"': '"'}


def _escape(text: str) -> str:
    """polib's escaping: backslash, the six control escapes and the quote."""
    if "\\" in text:
        text = text.replace("\\", "\\\\")
    if "\t" in text:
        text = text.replace("\t", "\\t")
    if "\r" in text:
        text = text.replace("\r", "\\r")
    if "\n" in text:
        text = text.replace("\n", "\\n")
    if "\v" in text:
        text = text.replace("\v", "\\v")
    if "\b" in text:
        text = text.replace("\b", "\\b")
    if "\f" in text:
        text = text.replace("\f", "\\f")
    if '"' in text:
        text = text.replace('"', '\\"')
    return text


def _unescape(text: str) -> str:
    """The inverse of `_escape`, reading escapes left to right."""
    if "\\" not in text:
        return text
    parts: list[str] = []
    at = 0
    length = len(text)
    while at < length:
        found = text.find("\\", at)
        if found < 0 or found + 1 >= length:
            parts.append(text[at:])
            break
        replacement = _UNESCAPES.get(text[found + 1])
        if replacement is None:
            parts.append(text[at : found + 1])
            at = found + 1
            continue
        parts.append(text[at:found])
        parts.append(replacement)
        at = found + 2
    return "".join(parts)


def _append_field(lines: list[str], keyword: str, width_keyword: str, value: str, prefix: str) -> None:
    """The lines of one string field; `width_keyword` is the name polib
    measures the field by ("previous_msgid" for a "#| msgid" line)."""
    # A printable text has no line break and nothing to escape but the
    # backslash and the quote; when it is also short it fits its line
    # whatever its escapes.
    if value.isprintable() and len(value) <= _WIDTH - 3 - len(width_keyword):
        if "\\" in value:
            value = value.replace("\\", "\\\\")
        if '"' in value:
            value = value.replace('"', '\\"')
        lines.append(prefix + keyword + ' "' + value + '"')
        return
    pieces = value.splitlines(True)
    if len(pieces) > 1:
        lines.append(prefix + keyword + ' ""')
        for piece in pieces:
            lines.append(prefix + '"' + _escape(piece) + '"')
        return
    special = 0
    for character in _SPECIAL_CHARACTERS:
        special += value.count(character)
    if len(value) <= _WIDTH - (len(width_keyword) + 3) + special:
        lines.append(prefix + keyword + ' "' + _escape(value) + '"')
        return
    import textwrap  # only a long field is wrapped

    lines.append(prefix + keyword + ' ""')
    for chunk in textwrap.wrap(_escape(value), _WIDTH - 2, drop_whitespace=False, break_long_words=False):
        lines.append(prefix + '"' + _escape(_unescape(chunk)) + '"')


def _append_comments(lines: list[str], text: str, prefix: str) -> None:
    # gettext never wraps a comment: a line break added here would read
    # back as a second comment line. An empty line is the bare marker, as
    # gettext writes it.
    for comment in text.split("\n"):
        lines.append(prefix + comment if comment else prefix.rstrip())


def _append_references(lines: list[str], occurrences: list[tuple[str, str]]) -> None:
    names: list[str] = []
    for path, line in occurrences:
        names.append(path + ":" + line if line else path)
    joined = " ".join(names)
    if len(joined) + 3 <= _WIDTH:
        lines.append(_REFERENCE_PREFIX + joined)
        return
    import textwrap

    # A file name is never broken at a hyphen: references part at blanks only.
    lines.extend(
        textwrap.wrap(
            joined,
            _WIDTH,
            initial_indent=_REFERENCE_PREFIX,
            subsequent_indent=_REFERENCE_PREFIX,
            break_long_words=False,
            break_on_hyphens=False,
        )
    )


def _render_lines(entry: EntryRecord) -> list[str]:
    """The entry's lines as an active entry, the last one empty."""
    lines: list[str] = []
    if entry.tcomment:
        _append_comments(lines, entry.tcomment, _TRANSLATOR_PREFIX)
    if entry.comment:
        _append_comments(lines, entry.comment, _EXTRACTED_PREFIX)
    if entry.occurrences:
        _append_references(lines, entry.occurrences)
    if entry.flags:
        lines.append("#, " + ", ".join(entry.flags))
    previous_msgctxt = entry.previous_msgctxt
    if previous_msgctxt is not None:
        _append_field(lines, "msgctxt", "previous_msgctxt", previous_msgctxt, _PREVIOUS_PREFIX)
    previous_msgid = entry.previous_msgid
    if previous_msgid is not None:
        _append_field(lines, "msgid", "previous_msgid", previous_msgid, _PREVIOUS_PREFIX)
    previous_plural = entry.previous_msgid_plural
    if previous_plural is not None:
        _append_field(lines, "msgid_plural", "previous_msgid_plural", previous_plural, _PREVIOUS_PREFIX)
    msgctxt = entry.msgctxt
    if msgctxt is not None:
        _append_field(lines, "msgctxt", "msgctxt", msgctxt, "")
    _append_field(lines, "msgid", "msgid", entry.msgid, "")
    if entry.msgid_plural:
        _append_field(lines, "msgid_plural", "msgid_plural", entry.msgid_plural, "")
    translations = entry.msgstr_plural
    if translations:
        for index in sorted(translations):
            keyword = "msgstr[" + str(index) + "]"
            _append_field(lines, keyword, keyword, translations[index], "")
    else:
        _append_field(lines, "msgstr", "msgstr", entry.msgstr, "")
    lines.append("")
    return lines


def render_text(entry: EntryRecord) -> str:
    """The entry's text as polib gives it for an active entry."""
    return "\n".join(_render_lines(entry))
