"""Small text helpers of the PO writer: limits, PO string literals of the
previous strings, line and list splitting, and the wrapping of long lines.

Every function here only reads its arguments. Errors are `ValueError` with
the writer's messages, or `TypeError` for a value of the wrong type.
"""

from __future__ import annotations

from collections.abc import Iterator
from typing import Final

from varno.type_checks import expected_type_error as _type_error

_NPLURALS_PATTERN: Final = r"^nplurals\s*=\s*(\d+)\s*$"
NPLURALS_PATTERN = _NPLURALS_PATTERN
_VARNO_UNIT_ID_COMMENT_PREFIX: Final = "varno-unit-id-v1:"
VARNO_UNIT_ID_COMMENT_PREFIX = _VARNO_UNIT_ID_COMMENT_PREFIX
_SINGULAR_ENTRY: Final = 0
SINGULAR_ENTRY = _SINGULAR_ENTRY
_PLURAL_ENTRY: Final = 1
PLURAL_ENTRY = _PLURAL_ENTRY
_MAX_METADATA_BYTES: Final = 16777216
MAX_METADATA_BYTES = _MAX_METADATA_BYTES
_MAX_METADATA_FIELDS: Final = 4096
MAX_METADATA_FIELDS = _MAX_METADATA_FIELDS
_MAX_PO_ENTRY_BYTES: Final = 16777216
MAX_PO_ENTRY_BYTES = _MAX_PO_ENTRY_BYTES
_MAX_REPEATED_FIELDS: Final = 65536
MAX_REPEATED_FIELDS = _MAX_REPEATED_FIELDS
_MAX_PLURAL_OUTPUT_FORMS: Final = 256
MAX_PLURAL_OUTPUT_FORMS = _MAX_PLURAL_OUTPUT_FORMS
_MAX_GETTEXT_INDEX: Final = 4294967295
MAX_GETTEXT_INDEX = _MAX_GETTEXT_INDEX
_WRITE_CHUNK_CHARS: Final = 65536
WRITE_CHUNK_CHARS = _WRITE_CHUNK_CHARS

_SIMPLE_ESCAPES: Final = {
    "a": "\x07",
    "b": "\x08",
    "f": "\x0c",
    "n": "\n",
    "r": "\r",
    "t": "\t",
    "v": "\x0b",
    "\\": "\\",
    '"': '"',
}
_OCTAL_DIGITS: Final = frozenset("01234567")
_HEX_DIGITS: Final = frozenset("0123456789abcdefABCDEF")
_HEX_ESCAPE_LENGTHS: Final = {"x": 2, "u": 4, "U": 8}


def utf8_size(value: str) -> int:
    return len(value.encode("utf-8"))
_utf8_size = utf8_size


def validate_field(value: str, field_name: str) -> None:
    if utf8_size(value) > _MAX_PO_ENTRY_BYTES:
        raise ValueError(f"PO {field_name} exceeds the {_MAX_PO_ENTRY_BYTES}-byte rendering limit")
_validate_field = validate_field


def _flush_escaped_bytes(parts: list[str], pending: bytearray) -> None:
    if not pending:
        return
    try:
        parts.append(pending.decode("utf-8"))
    except UnicodeDecodeError:
        raise ValueError("Previous PO string escapes do not form valid UTF-8") from None
    pending.clear()


def decode_po_literal(literal: str) -> str:
    """The text of one quoted PO string.

    Numeric escapes up to 0xFF are bytes of the file's UTF-8, as gettext and
    the package's PO reader read them, so "\\303\\251" is "é"; a run of
    them must form UTF-8 of its own. \\u and \\U name code points.
    """
    if not isinstance(literal, str):
        raise _type_error("str", literal)
    if len(literal) < 2 or literal[0] != '"' or literal[-1] != '"':
        raise ValueError("Invalid previous PO string literal: " + repr(literal))
    body = literal[1:-1]
    if "\\" not in body:
        return body
    parts: list[str] = []
    pending = bytearray()
    length = len(body)
    at = 0
    while at < length:
        character = body[at]
        if character != "\\":
            _flush_escaped_bytes(parts, pending)
            parts.append(character)
            at += 1
            continue
        if at + 1 >= length:
            raise ValueError("Previous PO string ends with an escape prefix")
        letter = body[at + 1]
        at += 2
        simple = _SIMPLE_ESCAPES.get(letter)
        if simple is not None:
            _flush_escaped_bytes(parts, pending)
            parts.append(simple)
            continue
        if letter in _OCTAL_DIGITS:
            end = at
            while end < length and end < at + 2 and body[end] in _OCTAL_DIGITS:
                end += 1
            value = int(body[at - 1 : end], 8)
            at = end
            _append_numeric(parts, pending, value, as_byte=True)
            continue
        digits_wanted = _HEX_ESCAPE_LENGTHS.get(letter)
        if digits_wanted is not None:
            taken = body[at : at + digits_wanted]
            if len(taken) < digits_wanted or any(digit not in _HEX_DIGITS for digit in taken):
                raise ValueError("Invalid previous PO hexadecimal escape: \\" + letter + taken)
            at += digits_wanted
            _append_numeric(parts, pending, int(taken, 16), as_byte=letter == "x")
            continue
        _flush_escaped_bytes(parts, pending)
        parts.append(letter)
    _flush_escaped_bytes(parts, pending)
    return "".join(parts)
_decode_po_literal = decode_po_literal


def _append_numeric(parts: list[str], pending: bytearray, value: int, *, as_byte: bool) -> None:
    if as_byte and 0x80 <= value <= 0xFF:
        pending.append(value)
        return
    _flush_escaped_bytes(parts, pending)
    parts.append(chr(value))


def iter_lines(value: str) -> Iterator[str]:
    """The lines of `value` split at LF, one CR before each LF dropped; the
    piece after the last LF is always a line."""
    start = 0
    while True:
        end = value.find("\n", start)
        if end < 0:
            yield value[start:]
            return
        line = value[start:end]
        yield line[:-1] if line.endswith("\r") else line
        start = end + 1
_iter_lines = iter_lines


def _iter_delimited(value: str, delimiter: str) -> Iterator[str]:
    if not delimiter:
        raise ValueError("delimiter must not be empty")
    start = 0
    step = len(delimiter)
    while True:
        end = value.find(delimiter, start)
        if end < 0:
            yield value[start:]
            return
        yield value[start:end]
        start = end + step


def is_xml_1_0(value: str) -> bool:
    for character in value:
        code = ord(character)
        if code < 0x20:
            if code not in (0x09, 0x0A, 0x0D):
                return False
        elif 0xD800 <= code <= 0xDFFF or code in (0xFFFE, 0xFFFF):
            return False
    return True
_is_xml_1_0 = is_xml_1_0


# A quoted string longer than this many characters goes on continuation
# lines: PO readers, the package's among them, bound the length of a line
# (1 MiB), and polib leaves a string without blanks on one line.
_WRAP_CHARS: Final = 16384


def wrap_long_lines(text: str) -> str:
    """`text` with every over-long string line split into continuation lines."""
    checked: object = text
    if not isinstance(checked, str):
        raise _type_error("str", checked)
    if len(text) <= _WRAP_CHARS:
        return text
    lines = text.split("\n")
    if all(len(line) <= _WRAP_CHARS for line in lines):
        return text
    out: list[str] = []
    for line in lines:
        if len(line) <= _WRAP_CHARS or not line.endswith('"'):
            out.append(line)
            continue
        quote = line.find('"')
        head = line[:quote]
        body = line[quote + 1 : -1]
        # A previous string's continuation lines keep its "#|" marker.
        marker = "#| " if head.startswith("#|") else ""
        if head[len(marker) :].strip():
            out.append(head + '""')
        at = 0
        while at < len(body):
            end = min(at + _WRAP_CHARS, len(body))
            backslashes = 0
            while end - backslashes > at and end < len(body) and body[end - 1 - backslashes] == "\\":
                backslashes += 1
            if backslashes % 2 == 1:
                end -= 1  # never part an escape from its backslash
            out.append(marker + '"' + body[at:end] + '"')
            at = end
    return "\n".join(out)
