"""The PO grammar the reader and the regenerator share: quoted string
literals and their escapes (as gettext reads them: numeric escapes up to
0xFF are bytes of the file's encoding), the keywords that open a field or
the next entry, the plural translation field's pattern, and the key that
tells one definition from another (context and msgid)."""

from __future__ import annotations

from typing import Final

from varno.type_checks import expected_type_error as _type_error

# gettext's lexer reads "msgstr", "[", the index and "]" as tokens of their
# own, so white space may stand between them.
PLURAL_FIELD: Final = r"msgstr\s*\[\s*([0-9]+)\s*\]\s*(\".*)"
PLURAL_OPENING: Final = r"msgstr\s*\["
ESCAPES: Final[dict[str, str]] = {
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
# Escaped values up to this one are bytes of the file's encoding.
_MAX_BYTE_ESCAPE: Final = 0xFF
_MAX_CODE_POINT: Final = 0x10FFFF
_MAX_ESCAPE_VALUE: Final = 0xFFFFFFFF


def _escape_error(value: int) -> ValueError:
    if value > _MAX_ESCAPE_VALUE:
        return ValueError("invalid PO escape: number too large to fit in target type")
    return ValueError(f"PO escape does not encode a Unicode scalar value: U+{value:04X}")


def _flush_bytes(parts: list[str], pending: bytearray, encoding: str = "utf-8") -> None:
    if not pending:
        return
    try:
        parts.append(pending.decode(encoding))
    except UnicodeDecodeError:
        name = "UTF-8" if encoding == "utf-8" else encoding
        raise ValueError("PO string escapes do not form valid " + name) from None
    pending.clear()


def decode_po_string(value: str, encoding: str = "utf-8") -> str:
    """The text of one quoted PO string token; escaped bytes are of `encoding`, the file's."""
    checked: object = value
    if not isinstance(checked, str):
        raise _type_error("str", checked)
    if len(value) < 2 or value[0] != '"' or value[-1] != '"':
        raise ValueError("Invalid PO string literal: " + repr(value))
    body = value[1:-1]
    if "\\" not in body:
        if '"' in body:
            # A bare quote would end the literal for gettext.
            raise ValueError("Invalid PO string literal: " + repr(value))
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
            if body.find('"', start, at) >= 0:
                raise ValueError("Invalid PO string literal: " + repr(value))
            _flush_bytes(parts, pending, encoding)
            parts.append(body[start:at])
        if at + 1 >= length:
            raise ValueError("PO string ends with an escape prefix")
        escape = body[at + 1]
        at += 2
        mapped = ESCAPES.get(escape)
        number = -1
        if mapped is not None:
            _flush_bytes(parts, pending, encoding)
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
            if not digits:
                number = 0
            else:
                number = int(digits, 16) if len(digits) <= 9 else _MAX_ESCAPE_VALUE + 1
            at = end
        else:
            # gettext refuses any other escape ("invalid control sequence").
            raise ValueError("PO string has an invalid escape: " + repr("\\" + escape))
        if number >= 0:
            if number <= _MAX_BYTE_ESCAPE:
                if number < 0x80:
                    _flush_bytes(parts, pending, encoding)
                    parts.append(chr(number))
                else:
                    pending.append(number)
            elif number > _MAX_CODE_POINT or 0xD800 <= number <= 0xDFFF:
                raise _escape_error(number)
            else:
                _flush_bytes(parts, pending, encoding)
                parts.append(chr(number))
        start = at
        at = body.find("\\", start)
    _flush_bytes(parts, pending, encoding)
    if start < length:
        if body.find('"', start) >= 0:
            raise ValueError("Invalid PO string literal: " + repr(value))
        parts.append(body[start:])
    return "".join(parts)


def opens_entry(text: str) -> bool:
    """Whether a line met after a translation line starts the next entry.

    gettext begins a new message at a comment, msgctxt or msgid that follows
    a msgstr; taking such a line into the current entry would silently drop
    one of the two messages.
    """
    if text.startswith("#~"):
        text = text[2:].lstrip()
        if not text:
            return False
        if text.startswith("|"):
            # The previous strings of an obsolete entry open it.
            return True
    return text.startswith("#") or keyword_value(text, "msgctxt") is not None or keyword_value(text, "msgid") is not None


def keyword_value(text: str, keyword: str) -> str | None:
    """The text after `keyword` when the line starts with it, else None.

    gettext's lexer reads a keyword up to the first character that cannot be
    part of one, so any white space, or none before the quote, may follow it.
    """
    if not text.startswith(keyword):
        return None
    rest = text[len(keyword) :]
    if not rest:
        return None
    first = rest[0]
    if first == '"':
        return rest
    if first.isspace():
        return rest.strip()
    return None


def decode_po_strings(value: str, encoding: str) -> str:
    """The text of one or more quoted literals on a line, joined as gettext joins them."""
    if value.count('"') == 2 or value.find('"', 1) == len(value) - 1:
        return decode_po_string(value, encoding)
    parts: list[str] = []
    at = 0
    length = len(value)
    while at < length:
        if value[at] != '"':
            raise ValueError("Invalid PO string literal: " + repr(value))
        close = at + 1
        while True:
            close = value.find('"', close)
            if close < 0:
                raise ValueError("Invalid PO string literal: " + repr(value))
            backslashes = 0
            while value[close - 1 - backslashes] == "\\":
                backslashes += 1
            if backslashes % 2 == 0:
                break
            close += 1
        parts.append(decode_po_string(value[at : close + 1], encoding))
        at = close + 1
        while at < length and value[at].isspace():
            at += 1
    return "".join(parts)


def definition_key(msgctxt: str | None, msgid: str) -> str:
    """One text per (msgctxt, msgid), telling no context from an empty one."""
    if msgctxt is None:
        return "-" + msgid
    return str(len(msgctxt)) + ":" + msgctxt + msgid
