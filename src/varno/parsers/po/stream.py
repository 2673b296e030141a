"""Bounded streaming reader of gettext PO and POT files.

The file is read line by line as strict UTF-8 and turned into one
`PoEntryRecord` per entry, the header entry included. Only one entry is held
at a time, and every entry is bounded in lines, bytes and repeated comment
lines, so a file of any size streams in bounded memory. What the records
mean (which one is the header, what the flags say) is left to the extractor.

Errors are `ValueError`s with fixed texts that name neither the file nor the
line.
"""

from __future__ import annotations

import os
import re
from collections.abc import Iterator
from pathlib import Path
from typing import Any, Final, TypeVar

from varno.compat import expected_type_error as _type_error

__all__ = ["PoEntryRecord", "iter_po_entries", "metadata_from_header"]


class _Field:
    """Codes of the PO field that continuation strings extend."""

    MSGCTXT: Final = 1
    MSGID: Final = 2
    MSGID_PLURAL: Final = 3
    MSGSTR: Final = 4
    MSGSTR_PLURAL: Final = 5


_PLURAL_FIELD = re.compile(r"msgstr\[(\d+)\]\s+(.*)")
_NON_WHITESPACE = re.compile(r"\S+")
_COMMA_FIELD = re.compile(r"[^,]+")

# The line and entry byte limits are looked up at each use, so that they can
# be lowered for a run; the other two are part of their messages' texts.
_MAX_PO_LINE_BYTES = 1048576
_MAX_PO_ENTRY_BYTES = 16777216
_MAX_PO_ENTRY_LINES: Final = 65536
_MAX_REPEATED_FIELDS: Final = 65536

_ItemT = TypeVar("_ItemT")

_ESCAPES: Final[dict[str, str]] = {
    "a": "\a",
    "b": "\b",
    "f": "\f",
    "n": "\n",
    "r": "\r",
    "t": "\t",
    "v": "\v",
    "\\": "\\",
    '"': '"',
}

_OCTAL_DIGITS: Final = "01234567"
_HEX_DIGITS: Final = "0123456789abcdefABCDEF"

# Plural indexes are unsigned 32-bit numbers, as everywhere else in the package.
_MAX_PLURAL_INDEX: Final = 4294967295
# Escaped values up to this one are bytes of the file's encoding.
_MAX_BYTE_ESCAPE: Final = 0xFF
_MAX_CODE_POINT: Final = 0x10FFFF
_MAX_ESCAPE_VALUE: Final = 0xFFFFFFFF


class PoEntryRecord:
    """One entry of a PO or POT file, as read."""

    __slots__ = (
        "obsolete",
        "msgctxt",
        "msgid",
        "msgid_plural",
        "msgstr",
        "msgstr_plural",
        "flags",
        "comment",
        "tcomment",
        "comment_lines",
        "tcomment_lines",
        "occurrences",
        "previous",
    )

    obsolete: int
    msgctxt: str | None
    msgid: str
    msgid_plural: str
    msgstr: str
    msgstr_plural: dict[int, str]
    flags: list[str]
    comment: str
    tcomment: str
    comment_lines: list[str]
    tcomment_lines: list[str]
    occurrences: list[tuple[str, str]]
    previous: list[str]

    def __init__(
        self,
        *,
        obsolete: int = 0,
        msgctxt: str | None = None,
        msgid: str = "",
        msgid_plural: str = "",
        msgstr: str = "",
        msgstr_plural: dict[int, str] | None = None,
        flags: list[str] | None = None,
        comment: str = "",
        tcomment: str = "",
        comment_lines: list[str] | None = None,
        tcomment_lines: list[str] | None = None,
        occurrences: list[tuple[str, str]] | None = None,
        previous: list[str] | None = None,
    ) -> None:
        self.obsolete = obsolete
        self.msgctxt = msgctxt
        self.msgid = msgid
        self.msgid_plural = msgid_plural
        self.msgstr = msgstr
        self.msgstr_plural = {} if msgstr_plural is None else msgstr_plural
        self.flags = [] if flags is None else flags
        self.comment = comment
        self.tcomment = tcomment
        self.comment_lines = [] if comment_lines is None else comment_lines
        self.tcomment_lines = [] if tcomment_lines is None else tcomment_lines
        self.occurrences = [] if occurrences is None else occurrences
        self.previous = [] if previous is None else previous

    def _fields(self) -> tuple[object, ...]:
        return (
            self.obsolete,
            self.msgctxt,
            self.msgid,
            self.msgid_plural,
            self.msgstr,
            self.msgstr_plural,
            self.flags,
            self.comment,
            self.tcomment,
            self.comment_lines,
            self.tcomment_lines,
            self.occurrences,
            self.previous,
        )

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, PoEntryRecord):
            return NotImplemented
        return self._fields() == other._fields()

    def __ne__(self, other: object) -> bool:
        if not isinstance(other, PoEntryRecord):
            return NotImplemented
        return self._fields() != other._fields()

    def __repr__(self) -> str:
        return (
            f"PoEntryRecord(obsolete={self.obsolete!r}, msgctxt={self.msgctxt!r}, msgid={self.msgid!r},"
            f" msgid_plural={self.msgid_plural!r}, msgstr={self.msgstr!r}, msgstr_plural={self.msgstr_plural!r},"
            f" flags={self.flags!r}, comment={self.comment!r}, tcomment={self.tcomment!r},"
            f" comment_lines={self.comment_lines!r}, tcomment_lines={self.tcomment_lines!r},"
            f" occurrences={self.occurrences!r}, previous={self.previous!r})"
        )


class _PoEntryBuilder:
    """The raw pieces of the entry being read."""

    obsolete: int
    msgctxt: list[str] | None
    msgid: list[str]
    msgid_plural: list[str]
    msgstr: list[str]
    msgstr_plural: dict[int, list[str]]
    flags: list[str]
    comment_lines: list[str]
    tcomment_lines: list[str]
    occurrences: list[tuple[str, str]]
    previous: list[str]

    def __init__(self) -> None:
        self.obsolete = 0
        self.msgctxt = None
        self.msgid = []
        self.msgid_plural = []
        self.msgstr = []
        self.msgstr_plural = {}
        self.flags = []
        self.comment_lines = []
        self.tcomment_lines = []
        self.occurrences = []
        self.previous = []

    def build(self) -> PoEntryRecord:
        """The record of the pieces; the lists move into it uncopied."""
        msgctxt = self.msgctxt
        return PoEntryRecord(
            obsolete=self.obsolete,
            msgctxt=None if msgctxt is None else "".join(msgctxt),
            msgid="".join(self.msgid),
            msgid_plural="".join(self.msgid_plural),
            msgstr="".join(self.msgstr),
            msgstr_plural={index: "".join(pieces) for index, pieces in self.msgstr_plural.items()},
            flags=self.flags,
            comment="\n".join(self.comment_lines),
            tcomment="\n".join(self.tcomment_lines),
            comment_lines=self.comment_lines,
            tcomment_lines=self.tcomment_lines,
            occurrences=self.occurrences,
            previous=self.previous,
        )


# ---------------------------------------------------------------------------
# Physical lines, strings and repeated lists


def _iter_physical_lines(path: object) -> Iterator[tuple[str, int]]:
    """Each line of the file: its text without terminator, and its raw size."""
    opener: Any = path
    with opener.open("rb") as handle:
        first = True
        while True:
            limit = _MAX_PO_LINE_BYTES
            raw: bytes = handle.readline(limit + 3)
            if not raw:
                return
            content = raw
            if content.endswith(b"\n"):
                content = content[:-1]
                if content.endswith(b"\r"):
                    content = content[:-1]
            if len(content) > limit:
                raise ValueError(f"PO physical line exceeds the {limit}-byte content limit")
            text = content.decode("utf-8-sig" if first else "utf-8")
            first = False
            yield text, len(raw)


def _escape_error(value: int) -> ValueError:
    if value > _MAX_ESCAPE_VALUE:
        return ValueError("invalid PO escape: number too large to fit in target type")
    return ValueError(f"PO escape does not encode a Unicode scalar value: U+{value:04X}")


def _flush_bytes(parts: list[str], pending: bytearray) -> None:
    if not pending:
        return
    try:
        parts.append(pending.decode("utf-8"))
    except UnicodeDecodeError:
        raise ValueError("PO string escapes do not form valid UTF-8") from None
    pending.clear()


def _decode_po_string(value: str) -> str:
    """The text of one quoted PO string token."""
    checked: object = value
    if not isinstance(checked, str):
        raise _type_error("str", checked)
    if len(value) < 2 or value[0] != '"' or value[-1] != '"':
        raise ValueError("Invalid PO string literal: " + repr(value))
    body = value[1:-1]
    if "\\" not in body:
        return body
    parts: list[str] = []
    # Numeric escapes up to 0xFF are bytes of the file's encoding, as gettext
    # reads them: a run of them must form UTF-8 text of its own.
    pending = bytearray()
    length = len(body)
    start = 0
    at = body.find("\\")
    while at >= 0:
        if at > start:
            _flush_bytes(parts, pending)
            parts.append(body[start:at])
        if at + 1 >= length:
            raise ValueError("PO string ends with an escape prefix")
        escape = body[at + 1]
        at += 2
        mapped = _ESCAPES.get(escape)
        number = -1
        if mapped is not None:
            _flush_bytes(parts, pending)
            parts.append(mapped)
        elif escape in _OCTAL_DIGITS:
            end = at
            while end < length and end < at + 2 and body[end] in _OCTAL_DIGITS:
                end += 1
            number = int(body[at - 1 : end], 8)
            at = end
        elif escape == "x":
            end = at
            while end < length and body[end] in _HEX_DIGITS:
                end += 1
            if end == at:
                raise ValueError("PO hexadecimal escape has no digits")
            digits = body[at:end].lstrip("0")
            number = int(digits, 16) if len(digits) <= 9 else _MAX_ESCAPE_VALUE + 1
            at = end
        else:
            _flush_bytes(parts, pending)
            parts.append(escape)
        if number >= 0:
            if number <= _MAX_BYTE_ESCAPE:
                if number < 0x80:
                    _flush_bytes(parts, pending)
                    parts.append(chr(number))
                else:
                    pending.append(number)
            elif number > _MAX_CODE_POINT or 0xD800 <= number <= 0xDFFF:
                raise _escape_error(number)
            else:
                _flush_bytes(parts, pending)
                parts.append(chr(number))
        start = at
        at = body.find("\\", start)
    _flush_bytes(parts, pending)
    if start < length:
        parts.append(body[start:])
    return "".join(parts)


def _append_bounded(target: list[_ItemT], value: _ItemT, field_name: str) -> None:
    """Append `value`, unless `target` already holds the most items an entry may have."""
    checked_target: object = target
    if not isinstance(checked_target, list):
        raise _type_error("list", checked_target)
    checked_name: object = field_name
    if not isinstance(checked_name, str):
        raise _type_error("str", checked_name)
    if len(target) >= _MAX_REPEATED_FIELDS:
        raise ValueError("PO entry exceeds the 65536-" + field_name + " limit")
    target.append(value)


def _extend_flags(target: list[str], value: str) -> None:
    """Add the comma-separated flags of a flags comment."""
    checked_target: object = target
    if not isinstance(checked_target, list):
        raise _type_error("list", checked_target)
    checked_value: object = value
    if not isinstance(checked_value, str):
        raise _type_error("str", checked_value)
    for match in _COMMA_FIELD.finditer(value):
        flag = match.group(0).strip()
        if flag:
            _append_bounded(target, flag, "flag")


def _extend_occurrences(target: list[tuple[str, str]], value: str) -> None:
    """Add the references of a references comment as (file, line) pairs."""
    checked_target: object = target
    if not isinstance(checked_target, list):
        raise _type_error("list", checked_target)
    checked_value: object = value
    if not isinstance(checked_value, str):
        raise _type_error("str", checked_value)
    for match in _NON_WHITESPACE.finditer(value):
        reference = match.group(0)
        colon = reference.rfind(":")
        line = reference[colon + 1 :] if colon >= 0 else ""
        if colon >= 0 and line and line.isdigit():
            _append_bounded(target, (reference[:colon], line), "reference")
        else:
            _append_bounded(target, (reference, ""), "reference")


# ---------------------------------------------------------------------------
# Entries


def _append_field(entry: _PoEntryBuilder, field_kind: int, plural_index: int, value: str) -> None:
    """Append a continuation piece to the field that `field_kind` names."""
    checked_entry: object = entry
    if not isinstance(checked_entry, _PoEntryBuilder):
        raise _type_error("varno.parsers.po.stream._PoEntryBuilder", checked_entry)
    checked_kind: object = field_kind
    if not isinstance(checked_kind, int):
        raise _type_error("int", checked_kind)
    checked_index: object = plural_index
    if not isinstance(checked_index, int):
        raise _type_error("int", checked_index)
    checked_value: object = value
    if not isinstance(checked_value, str):
        raise _type_error("str", checked_value)
    if field_kind == _Field.MSGCTXT:
        msgctxt = entry.msgctxt
        if msgctxt is None:
            msgctxt = []
            entry.msgctxt = msgctxt
        msgctxt.append(value)
    elif field_kind == _Field.MSGID:
        entry.msgid.append(value)
    elif field_kind == _Field.MSGID_PLURAL:
        entry.msgid_plural.append(value)
    elif field_kind == _Field.MSGSTR:
        entry.msgstr.append(value)
    elif field_kind == _Field.MSGSTR_PLURAL:
        pieces = entry.msgstr_plural.get(plural_index)
        if pieces is None:
            pieces = []
            entry.msgstr_plural[plural_index] = pieces
        pieces.append(value)
    else:
        raise ValueError("PO continuation appears before a field")


def _opens_entry(text: str) -> bool:
    """Whether a line met after a translation line starts the next entry.

    gettext begins a new message at a comment, msgctxt or msgid that follows
    a msgstr; taking such a line into the current entry would silently drop
    one of the two messages.
    """
    if text.startswith("#~"):
        text = text[2:].lstrip()
        if not text:
            return False
    return text.startswith("#") or text.startswith("msgctxt ") or text.startswith("msgid ")


def _plural_index(digits: str) -> int:
    """The value of the decimal digits, or one past the largest index when it is larger."""
    start = 0
    while start < len(digits) and int(digits[start]) == 0:
        start += 1
    significant = digits[start:]
    if not significant:
        return 0
    if len(significant) > 10:
        return _MAX_PLURAL_INDEX + 1
    return int(significant)


def iter_po_entries(path: str | os.PathLike[str]) -> Iterator[PoEntryRecord]:
    """The entries of the PO or POT file at `path`, one record each, in file order."""
    checked: object = path
    if not isinstance(checked, (str, os.PathLike)):
        raise _type_error("str or os.PathLike", checked)
    return _read_entries(Path(path))


def _read_entries(path: Path) -> Iterator[PoEntryRecord]:
    current = _PoEntryBuilder()
    field_kind = 0
    plural_index = 0
    has_fields = False
    has_translation = False
    entry_bytes = 0
    entry_lines = 0
    lines = _iter_physical_lines(path)
    try:
        for text, size in lines:
            if not text or text.isspace():
                if has_fields:
                    record = current.build()
                    current = _PoEntryBuilder()
                    yield record
                else:
                    current = _PoEntryBuilder()
                field_kind = 0
                plural_index = 0
                has_fields = False
                has_translation = False
                entry_bytes = 0
                entry_lines = 0
                continue
            if has_translation and _opens_entry(text):
                record = current.build()
                current = _PoEntryBuilder()
                field_kind = 0
                plural_index = 0
                has_fields = False
                has_translation = False
                entry_bytes = 0
                entry_lines = 0
                yield record
            entry_bytes += size
            entry_lines += 1
            entry_limit = _MAX_PO_ENTRY_BYTES
            if entry_bytes > entry_limit:
                raise ValueError(f"PO entry exceeds the {entry_limit}-byte raw-input limit")
            if entry_lines > _MAX_PO_ENTRY_LINES:
                raise ValueError("PO entry exceeds the 65536-line limit")
            if text.startswith("#~"):
                current.obsolete = 1
                text = text[2:].lstrip()
                if not text:
                    continue
                if text.startswith("|"):
                    # Gettext writes the previous strings of an obsolete entry as "#~|".
                    text = "#" + text
            if text.startswith("#,"):
                _extend_flags(current.flags, text[2:])
            elif text.startswith("#:"):
                _extend_occurrences(current.occurrences, text[2:])
            elif text.startswith("#|"):
                _append_bounded(current.previous, text[2:].strip(), "previous-line")
            elif text.startswith("#."):
                _append_bounded(current.comment_lines, text[2:].strip(), "extracted-comment")
            elif text.startswith("#"):
                _append_bounded(current.tcomment_lines, text[1:].strip(), "translator-comment")
            elif text.startswith("msgctxt "):
                current.msgctxt = [_decode_po_string(text[8:].strip())]
                field_kind = _Field.MSGCTXT
                has_fields = True
            elif text.startswith("msgid_plural "):
                current.msgid_plural = [_decode_po_string(text[13:].strip())]
                field_kind = _Field.MSGID_PLURAL
                has_fields = True
            elif text.startswith("msgid "):
                current.msgid = [_decode_po_string(text[6:].strip())]
                field_kind = _Field.MSGID
                has_fields = True
            elif text.startswith("msgstr "):
                current.msgstr = [_decode_po_string(text[7:].strip())]
                field_kind = _Field.MSGSTR
                has_fields = True
                has_translation = True
            elif text.startswith('"'):
                _append_field(current, field_kind, plural_index, _decode_po_string(text.strip()))
            else:
                match = _PLURAL_FIELD.fullmatch(text) if text.startswith("msgstr[") else None
                if match is None:
                    raise ValueError("Unsupported PO syntax: " + repr(text))
                index = _plural_index(match.group(1))
                if index > _MAX_PLURAL_INDEX:
                    raise ValueError("Unsupported PO syntax: " + repr(text))
                current.msgstr_plural[index] = [_decode_po_string(match.group(2).strip())]
                plural_index = index
                field_kind = _Field.MSGSTR_PLURAL
                has_fields = True
                has_translation = True
        if has_fields:
            yield current.build()
    finally:
        close: Any = getattr(lines, "close", None)
        if close is not None:
            close()


def metadata_from_header(entry: PoEntryRecord) -> dict[str, str]:
    """The key/value lines of a header entry's translation, in first-seen key order."""
    checked: object = entry
    if not isinstance(checked, PoEntryRecord):
        raise _type_error("varno.parsers.po.stream.PoEntryRecord", checked)
    metadata: dict[str, str] = {}
    for line in entry.msgstr.splitlines():
        colon = line.find(":")
        if colon < 0:
            continue
        metadata[line[:colon].strip()] = line[colon + 1 :].strip()
    return metadata
