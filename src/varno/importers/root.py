"""The root-element check of the XML imports.

A bounded probe (one read of at most 4096 bytes) finds the name of the first
element without parsing XML. UTF-16 and UTF-32 files, legal and common for
TMX, are decoded by their byte order mark or by the byte pattern of their
XML declaration before the probe looks at them.
"""

from __future__ import annotations

import codecs

from varno.parsers.tmx.xml_utils import local_name

_PROBE_BYTES = 4096
_NAME_ENDS = b" />\t\r\n"


def _peek_xml_root(data: bytes) -> str:
    position = 0
    length = len(data)
    while position < length:
        start = data.find(b"<", position)
        if start < 0 or start == length - 1:
            return ""
        marker = data[start + 1]
        if marker == 0x3F or marker == 0x21:  # "?" or "!"
            end = data.find(b">", start + 1)
            if end < 0:
                return ""
            position = end + 1
            continue
        return _element_name(data, start + 1)
    return ""


def _element_name(data: bytes, start: int) -> str:
    end = start
    length = len(data)
    while end < length and data[end] not in _NAME_ENDS:
        end += 1
    name = data[start:end].decode("utf-8", errors="ignore")
    if ":" in name:
        name = name.rsplit(":", 1)[1]
    return local_name(name).lower()


def _probe_encoding(data: bytes) -> str | None:
    """The wide encoding a file's first bytes show, or None for byte encodings."""
    if data.startswith(codecs.BOM_UTF32_LE) or data.startswith(codecs.BOM_UTF32_BE):
        return "utf-32"
    if data.startswith(codecs.BOM_UTF16_LE) or data.startswith(codecs.BOM_UTF16_BE):
        return "utf-16"
    if data.startswith(b"<\x00\x00\x00"):
        return "utf-32-le"
    if data.startswith(b"\x00\x00\x00<"):
        return "utf-32-be"
    if data.startswith(b"<\x00"):
        return "utf-16-le"
    if data.startswith(b"\x00<"):
        return "utf-16-be"
    return None


def _probe_bytes(data: bytes) -> bytes:
    encoding = _probe_encoding(data)
    if encoding is None:
        return data
    # The prefix may end inside a character; the decoder drops that tail.
    return data.decode(encoding, errors="ignore").encode("utf-8")


def _quoted(value: str) -> str:
    return repr(value)


def _validate_xml_root(filepath: str, expected: str) -> None:
    with open(filepath, "rb") as handle:
        data = handle.read(_PROBE_BYTES)
    found = _peek_xml_root(_probe_bytes(data))
    if found == expected:
        return
    shown = found if found else "unknown"
    raise ValueError(f"Expected {expected.upper()} XML root in {_quoted(filepath)}, found {_quoted(shown)}")
