"""Bounded streaming reader of gettext PO and POT files.

The file is read line by line as strict UTF-8 and turned into one
`PoEntryRecord` per entry, the header entry included. Only one entry is held
at a time, and every entry is bounded in lines, bytes and repeated comment
lines, so a file of any size streams in bounded memory. What the records
mean (which one is the header, what the flags say) is left to the extractor.

Errors are `ValueError`s that begin with the file and the line they were
found on.
"""

from __future__ import annotations

import codecs
import os
import re
from collections.abc import Iterator
from typing import Any, Final, TypeVar

from varno.type_checks import expected_type_error as _type_error
from varno.io.input_files import path_text, open_input
from varno.core.patterns import compiled_pattern
from varno.po.grammar import (
    ESCAPES,
    PLURAL_FIELD as PLURAL_FIELD,
    PLURAL_OPENING as PLURAL_OPENING,
    decode_po_string,
    decode_po_strings as decode_po_strings,
    definition_key as definition_key,
    keyword_value as keyword_value,
    opens_entry as opens_entry,
)
from varno.po.reader.id_index import PoIdIndex, PoIdIndex as _PoIdIndex

__all__ = ["PoEntryRecord", "iter_po_entries", "metadata_from_header"]

# Older spellings of the grammar's names, which callers were given.
_PLURAL_FIELD: Final = PLURAL_FIELD
_ESCAPES: Final = ESCAPES
_decode_po_string = decode_po_string


class _Field:
    """Codes of the PO field that continuation strings extend."""

    MSGCTXT: Final = 1
    MSGID: Final = 2
    MSGID_PLURAL: Final = 3
    MSGSTR: Final = 4
    MSGSTR_PLURAL: Final = 5


_NON_WHITESPACE_SOURCE: Final = r"\S+"
_COMMA_FIELD_SOURCE: Final = r"[^,]+"

# The line and entry byte limits are looked up at each use, so that they can
# be lowered for a run; the other two are part of their messages' texts.
_MAX_PO_LINE_BYTES = 1048576
_MAX_PO_ENTRY_BYTES = 16777216
_MAX_PO_ENTRY_LINES: Final = 65536
MAX_PO_ENTRY_LINES = _MAX_PO_ENTRY_LINES
_MAX_REPEATED_FIELDS: Final = 65536


def max_po_line_bytes() -> int:
    """The line limit in force: the attribute above, read at the call."""
    return _MAX_PO_LINE_BYTES


def max_po_entry_bytes() -> int:
    """The entry limit in force: the attribute above, read at the call."""
    return _MAX_PO_ENTRY_BYTES


_ItemT = TypeVar("_ItemT")


# Plural indexes are unsigned 32-bit numbers, as everywhere else in the package.
_MAX_PLURAL_INDEX: Final = 4294967295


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


def _iter_physical_lines(path: str | os.PathLike[str], encoding: str = "utf-8") -> Iterator[tuple[str, int]]:
    """Each line of the file: its text without terminator, and its raw size.

    Only LF and CR LF end a line; a lone CR (old Mac line breaks) would make
    the whole file one line, so it is refused with its line number.
    """
    number = 0
    with open_input(path, "rb") as handle:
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
            number += 1
            if b"\r" in content:
                raise ValueError(f"{path}:{number}: PO line breaks must be LF or CR LF; found a lone CR")
            if first and content.startswith(codecs.BOM_UTF8):
                # msgfmt reads a byte-order mark as a stray character before the first keyword.
                raise ValueError(f"{path}:{number}: syntax error: a byte-order mark opens the file")
            if encoding == "utf-8":
                text = content.decode("utf-8")
            else:
                try:
                    text = content.decode(encoding)
                except UnicodeDecodeError as error:
                    name = "ASCII" if encoding == "ascii" else encoding
                    raise ValueError(
                        f"{path}:{number}: PO input is not valid {name}: invalid byte sequence from index {error.start}"
                    ) from None
            first = False
            yield text, len(raw)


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
    # gettext separates flags by commas and by white space alike.
    for match in compiled_pattern(_COMMA_FIELD_SOURCE).finditer(value):
        for flag in match.group(0).split():
            _append_bounded(target, flag, "flag")


def _extend_occurrences(target: list[tuple[str, str]], value: str) -> None:
    """Add the references of a references comment as (file, line) pairs."""
    checked_target: object = target
    if not isinstance(checked_target, list):
        raise _type_error("list", checked_target)
    checked_value: object = value
    if not isinstance(checked_value, str):
        raise _type_error("str", checked_value)
    for match in compiled_pattern(_NON_WHITESPACE_SOURCE).finditer(value):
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
        raise _type_error("varno.po.reader.stream._PoEntryBuilder", checked_entry)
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


def _comment_text(text: str) -> str:
    """A comment's text after its marker: one separating blank dropped, the rest kept as gettext keeps it."""
    if text[:1] in (" ", "\t"):
        text = text[1:]
    return text.rstrip()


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
    return _read_entries(path_text(path))


_CHARSET = re.compile(rb"charset=([A-Za-z0-9_.:-]+)", re.IGNORECASE)
_UTF8_NAMES: Final = frozenset({"utf-8", "utf8", "charset"})
# ASCII is read as ASCII: a byte above 0x7F is refused as msgfmt refuses it,
# and a translation written back must hold only ASCII characters.
_ASCII_NAMES: Final = frozenset({"ascii", "us-ascii", "ansi_x3.4-1968"})


def declared_encoding(path: str | os.PathLike[str]) -> str:
    """The codec of the charset the header declares; UTF-8 when none or a placeholder."""
    name = declared_charset(path)
    if name is None:
        return "utf-8"
    if name.lower() in _UTF8_NAMES:
        return "utf-8"
    if name.lower() in _ASCII_NAMES:
        return "ascii"
    try:
        return codecs.lookup(name).name
    except LookupError:
        raise ValueError(f"{path}: PO charset {name!r} is not supported") from None


def declared_charset(path: str | os.PathLike[str]) -> str | None:
    """The charset the header names, as written; None when it names none
    (or the file has no header), which gettext reads as ASCII.

    The header is ASCII in every ASCII-compatible character set, so it is read
    as bytes up to the blank line that ends the first entry.
    """
    head = bytearray()
    seen_msgid = False
    with open_input(path, "rb") as handle:
        while len(head) <= _MAX_PO_ENTRY_BYTES:
            raw: bytes = handle.readline(_MAX_PO_LINE_BYTES + 3)
            if not raw:
                break
            stripped = raw.strip()
            if not stripped:
                if seen_msgid:
                    break
            elif stripped.startswith(b"msgid"):
                seen_msgid = True
            head += raw
    found = _CHARSET.search(bytes(head))
    return None if found is None else found.group(1).decode("ascii")


def _located(path: str | os.PathLike[str], line: int, message: str) -> ValueError:
    return ValueError(f"{path}:{line}: {message}")


def _missing_section(entry: _PoEntryBuilder, has_msgid: bool, has_translation: bool, has_plural_id: bool) -> str | None:
    """What gettext finds missing in a finished entry, or None when it is whole."""
    if entry.obsolete:
        return None
    if has_msgid and not has_translation:
        return "missing 'msgstr' section"
    if entry.msgstr_plural and not has_plural_id:
        return "missing 'msgid_plural' section"
    return None


def missing_translation(has_plural_id: bool) -> str:
    return "missing 'msgstr[]' section" if has_plural_id else "missing 'msgstr' section"


def keyword_fault(
    keyword: str, has_context: bool, has_msgid: bool, has_plural_id: bool, has_msgstr: bool, has_forms: bool
) -> str | None:
    """Why a keyword line cannot stand where it does in the entry, or None.

    gettext's grammar is one optional msgctxt, one msgid, and then either
    one msgstr or one msgid_plural and its msgstr[N] forms, each index once;
    anything else it refuses as a syntax error. `keyword` is "msgctxt",
    "msgid_plural", "msgstr" or a "msgstr[N]" as written; a msgid line and
    a line that opens the next entry are the caller's to handle.
    """
    if keyword == "msgctxt":
        if has_context:
            return "'msgctxt' repeated"
        if has_msgid:
            return "'msgctxt' after 'msgid'"
        return None
    if not has_msgid:
        return "'" + keyword + "' without 'msgid'"
    if keyword == "msgid_plural":
        if has_plural_id:
            return "'msgid_plural' repeated"
        if has_msgstr or has_forms:
            return "'msgid_plural' after the translation"
        return None
    if keyword == "msgstr":
        if has_msgstr:
            return "'msgstr' repeated"
        if has_plural_id or has_forms:
            return "'msgstr' in a plural entry"
        return None
    if has_msgstr:
        return "'" + keyword + "' after 'msgstr'"
    return None


def _entry_fault(entry: _PoEntryBuilder, keyword: str, has_msgid: bool, has_plural_id: bool) -> str | None:
    return keyword_fault(
        keyword, entry.msgctxt is not None, has_msgid, has_plural_id, bool(entry.msgstr), bool(entry.msgstr_plural)
    )


def _refuse_out_of_place(
    entry: _PoEntryBuilder,
    keyword: str,
    has_msgid: bool,
    has_plural_id: bool,
    path: str | os.PathLike[str],
    line: int,
    entry_line: int,
) -> None:
    """Raise the syntax error of a keyword that the entry read so far cannot take here."""
    fault = _entry_fault(entry, keyword, has_msgid, has_plural_id)
    if fault is not None:
        raise _syntax_error(path, line, fault, entry_line)


def _syntax_error(path: str | os.PathLike[str], line: int, cause: str, entry_line: int) -> ValueError:
    where = "; the entry begins on line " + str(entry_line) if entry_line else ""
    return _located(path, line, "syntax error: " + cause + where)


def _read_entries(path: str | os.PathLike[str]) -> Iterator[PoEntryRecord]:
    encoding = declared_encoding(path)
    lines = _iter_physical_lines(path, encoding)
    counter = _LineCounter()
    definitions = PoIdIndex()
    try:
        yield from _entries_of_lines(path, _counted(lines, counter), encoding, definitions)
    except ValueError as error:
        message = str(error)
        if message.startswith(str(path) + ":"):
            raise
        # A fault found in one line's text is named with its place.
        raise _located(path, counter.number, message) from None
    finally:
        definitions.close()
        close: Any = getattr(lines, "close", None)
        if close is not None:
            close()


def _refuse_redefinition(
    path: str | os.PathLike[str], definitions: PoIdIndex, record: PoEntryRecord, msgid_line: int, msgstr_line: int
) -> None:
    """Refuse a message whose context and msgid an earlier one, live or
    obsolete, holds, as msgfmt does: a catalog maps each to one translation.

    The first definition is named by its translation's line, the second by
    its msgid line, the places msgfmt names."""
    first = definitions.claim(definition_key(record.msgctxt, record.msgid), msgstr_line or msgid_line)
    if first is not None:
        raise _located(path, msgid_line, "duplicate message definition; first defined at line " + str(first))


class _LineCounter:
    """The number of the line being read, for faults raised without it."""

    number: int

    def __init__(self) -> None:
        self.number = 0


def _counted(lines: Iterator[tuple[str, int]], counter: _LineCounter) -> Iterator[tuple[str, int]]:
    """The lines, each counted before it is read, so that a fault in reading
    it is named with its own number."""
    while True:
        counter.number += 1
        item = next(lines, None)
        if item is None:
            return
        yield item


def plural_order_fault(forms: dict[int, list[str]], index: int) -> str | None:
    """Why form `index` cannot follow the forms read so far, as msgfmt says it."""
    if not forms:
        return None if index == 0 else "first plural form has nonzero index"
    if index in forms:
        return None
    if index != max(forms) + 1:
        return "plural form has wrong index"
    return None


def _entries_of_lines(
    path: str | os.PathLike[str], lines: Iterator[tuple[str, int]], encoding: str, definitions: PoIdIndex
) -> Iterator[PoEntryRecord]:
    current = _PoEntryBuilder()
    field_kind = 0
    plural_index = 0
    has_fields = False
    has_msgid = False
    has_plural_id = False
    has_translation = False
    entry_bytes = 0
    entry_lines = 0
    line_number = 0
    msgid_line = 0
    # The line of the entry's first translation, 0 before it.
    msgstr_line = 0
    # The line of the entry's first keyword, named in its syntax errors.
    keyword_line = 0
    # Whether the entry's keyword lines stand behind "#~": -1 before the first.
    obsolescence = -1
    # A comment line met between msgctxt and msgid: the next field line is a syntax error.
    comment_after_context = False
    for raw_text, size in lines:
        line_number += 1
        text = raw_text.strip()
        if not text:
            # Blank lines end nothing, as for gettext, whose grammar knows
            # only tokens: they are read across between msgid and msgstr,
            # between plural forms, inside a string's continuation lines
            # and after the comments that open an entry, in obsolete entries
            # as in the others; the next entry begins at its own first line.
            continue
        if has_translation and opens_entry(text):
            missing = _missing_section(current, has_msgid, has_translation, has_plural_id)
            if missing is not None:
                raise _located(path, line_number - 1, missing)
            record = current.build()
            if has_msgid:
                _refuse_redefinition(path, definitions, record, msgid_line, msgstr_line)
            msgstr_line = 0
            current = _PoEntryBuilder()
            field_kind = 0
            plural_index = 0
            has_fields = False
            has_msgid = False
            has_plural_id = False
            has_translation = False
            entry_bytes = 0
            entry_lines = 0
            keyword_line = 0
            obsolescence = -1
            comment_after_context = False
            yield record
        entry_bytes += size
        entry_lines += 1
        entry_limit = _MAX_PO_ENTRY_BYTES
        if entry_bytes > entry_limit:
            raise ValueError(f"PO entry exceeds the {entry_limit}-byte raw-input limit")
        if entry_lines > _MAX_PO_ENTRY_LINES:
            raise ValueError("PO entry exceeds the 65536-line limit")
        obsolete_line = text.startswith("#~")
        if obsolete_line:
            text = text[2:].lstrip()
            # A "#~|" or "#~ #" comment line does not make the entry
            # obsolete: one before an active msgid must not hide it.
            # An empty "#~" line neither: it says nothing of the message.
            if text and not text.startswith("#") and not text.startswith("|"):
                current.obsolete = 1
            if not text:
                continue
            if text.startswith("|"):
                # Gettext writes the previous strings of an obsolete entry as "#~|".
                text = "#" + text
        if text.startswith("#"):
            if has_msgid and not has_translation:
                # gettext's grammar ends a message's strings at a comment:
                # the message has no translation.
                raise _located(path, msgid_line, missing_translation(has_plural_id))
            if current.msgctxt is not None and not has_msgid:
                comment_after_context = True
            marker = text[1:2]
            if marker == ",":
                _extend_flags(current.flags, text[2:])
            elif marker == ":":
                _extend_occurrences(current.occurrences, text[2:])
            elif marker == "|":
                _append_bounded(current.previous, text[2:].strip(), "previous-line")
            elif marker == ".":
                _append_bounded(current.comment_lines, _comment_text(text[2:]), "extracted-comment")
            else:
                _append_bounded(current.tcomment_lines, _comment_text(text[1:]), "translator-comment")
            continue
        is_string = text.startswith('"')
        if comment_after_context and (is_string or text.startswith("m")):
            raise _syntax_error(path, line_number, "a comment between 'msgctxt' and 'msgid'", keyword_line)
        if is_string and field_kind == 0:
            raise _located(path, line_number, "PO continuation appears before a field")
        if has_msgid and not has_translation and keyword_value(text, "msgid") is not None:
            # A second msgid before any msgstr: the first message has none.
            raise _located(path, msgid_line, "missing 'msgstr' section")
        if obsolescence < 0:
            obsolescence = 1 if obsolete_line else 0
        elif obsolescence != (1 if obsolete_line else 0):
            # gettext wants every line of a message behind "#~", or none.
            raise _located(path, line_number, "inconsistent use of #~")
        if is_string:
            _append_field(current, field_kind, plural_index, decode_po_strings(text, encoding))
            continue
        opening = compiled_pattern(PLURAL_OPENING).match(text)
        match = compiled_pattern(PLURAL_FIELD).fullmatch(text) if opening else None
        if text.startswith("msg") and match is None:
            value = keyword_value(text, "msgid")
            if value is not None:
                if has_msgid and not has_translation:
                    # A second msgid before any msgstr: the first message has none.
                    raise _located(path, msgid_line, "missing 'msgstr' section")
                msgid_line = line_number
                if not keyword_line:
                    keyword_line = line_number
                current.msgid = [decode_po_strings(value, encoding)]
                field_kind = _Field.MSGID
                has_fields = True
                has_msgid = True
                continue
            checked = not current.obsolete and not obsolete_line
            value = keyword_value(text, "msgstr")
            if value is not None:
                if checked:
                    _refuse_out_of_place(current, "msgstr", has_msgid, has_plural_id, path, line_number, keyword_line)
                current.msgstr = [decode_po_strings(value, encoding)]
                if not msgstr_line:
                    msgstr_line = line_number
                field_kind = _Field.MSGSTR
                has_fields = True
                has_translation = True
                continue
            value = keyword_value(text, "msgctxt")
            if value is not None:
                if checked:
                    _refuse_out_of_place(current, "msgctxt", has_msgid, has_plural_id, path, line_number, keyword_line)
                if not keyword_line:
                    keyword_line = line_number
                current.msgctxt = [decode_po_strings(value, encoding)]
                field_kind = _Field.MSGCTXT
                has_fields = True
                continue
            value = keyword_value(text, "msgid_plural")
            if value is not None:
                if checked:
                    _refuse_out_of_place(current, "msgid_plural", has_msgid, has_plural_id, path, line_number, keyword_line)
                current.msgid_plural = [decode_po_strings(value, encoding)]
                field_kind = _Field.MSGID_PLURAL
                has_fields = True
                has_plural_id = True
                continue
        if match is None:
            raise ValueError("Unsupported PO syntax: " + repr(text))
        index = _plural_index(match.group(1))
        if index > _MAX_PLURAL_INDEX:
            raise ValueError("Unsupported PO syntax: " + repr(text))
        if not current.obsolete and not obsolete_line:
            keyword = text[: text.find("]") + 1]
            fault = _entry_fault(current, keyword, has_msgid, has_plural_id)
            if fault is None and index in current.msgstr_plural:
                fault = "'" + keyword + "' repeated"
            if fault is not None:
                raise _syntax_error(path, line_number, fault, keyword_line)
        order = plural_order_fault(current.msgstr_plural, index)
        if order is not None:
            raise _located(path, line_number, order)
        current.msgstr_plural[index] = [decode_po_strings(match.group(2).strip(), encoding)]
        if not msgstr_line:
            msgstr_line = line_number
        plural_index = index
        field_kind = _Field.MSGSTR_PLURAL
        has_fields = True
        has_translation = True
    if has_fields:
        if has_msgid and not has_translation:
            # An obsolete message needs its translation too; msgfmt names the msgid line.
            raise _located(path, msgid_line, "missing 'msgstr' section")
        missing = _missing_section(current, has_msgid, has_translation, has_plural_id)
        if missing is not None:
            raise _located(path, line_number, missing)
        record = current.build()
        if has_msgid:
            _refuse_redefinition(path, definitions, record, msgid_line, msgstr_line)
        yield record


def metadata_from_header(entry: PoEntryRecord) -> dict[str, str]:
    """The key/value lines of a header entry's translation, in first-seen key order."""
    checked: object = entry
    if not isinstance(checked, PoEntryRecord):
        raise _type_error("varno.po.reader.stream.PoEntryRecord", checked)
    metadata: dict[str, str] = {}
    for line in entry.msgstr.splitlines():
        colon = line.find(":")
        if colon < 0:
            continue
        # msgfmt reads a header field from its first line, so a repeated key
        # keeps its first value.
        metadata.setdefault(line[:colon].strip(), line[colon + 1 :].strip())
    return metadata


# A plural entry is read with every form its header's nplurals asks for, up
# to this many (no language has more than six; a larger count is a damaged
# header, whose entries keep the forms they have).
MAX_COMPLETED_FORMS = 64


def completed_form_count(header_msgstr: str) -> int:
    """The number of forms a plural entry is read with under this header
    translation: its Plural-Forms' nplurals, 0 when there is none or it is
    out of bounds (the entries then keep the forms they have)."""
    fields: dict[str, str] = {}
    for line in header_msgstr.split("\n"):
        name, colon, value = line.rstrip("\r").partition(":")
        if colon:
            fields.setdefault(name.strip(), value.strip())
    for clause in fields.get("Plural-Forms", "").split(";"):
        clause = clause.strip()
        if not clause.startswith("nplurals"):
            continue
        after = clause[len("nplurals") :].lstrip()
        if not after.startswith("="):
            continue
        digits = after[1:].strip()
        digits = digits[1:] if digits.startswith("+") else digits
        if digits.isascii() and digits.isdigit():
            count = int(digits)
            return count if count <= MAX_COMPLETED_FORMS else 0
    return 0
