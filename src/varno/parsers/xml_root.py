"""The name of an XML file's root element, found without parsing XML.

A bounded prefix of the file is scanned for the first element start,
skipping the declaration, processing instructions, comments and the
DOCTYPE. UTF-16 and UTF-32 files, legal and common for TMX, are decoded by
their byte order mark or by the byte pattern of their declaration first.
Nothing here fails on malformed input: what cannot be read gives "".
"""

from __future__ import annotations

import codecs


_NAME_ENDS = b" />\t\r\n"


def peek_xml_root(data: bytes, *, complete: bool = False) -> str:
    """The lower-cased local name of the first element in UTF-8 `data`, or "".

    With `complete`, a name that runs to the end of `data` (a start tag cut
    off by the end of the file) gives "".
    """
    position = 0
    length = len(data)
    # The DOCTYPE names the root too: it answers when the root's start tag
    # lies past the prefix, behind a long internal subset (entities that
    # the reader then refuses as the cause).
    declared = ""
    while position < length:
        start = data.find(b"<", position)
        if start < 0 or start == length - 1:
            return declared
        marker = data[start + 1]
        if marker == 0x3F or marker == 0x21:  # "?" or "!"
            if not declared and data.startswith(b"<!DOCTYPE", start):
                declared = _doctype_name(data, start + len(b"<!DOCTYPE"))
            end = data.find(b">", start + 1)
            if end < 0:
                return declared
            position = end + 1
            continue
        return _element_name(data, start + 1, complete)
    return declared


def _doctype_name(data: bytes, start: int) -> str:
    """The root name a DOCTYPE declares, its name starting after blanks at
    `start`; "" where no blank comes first or the name runs to the end."""
    name_start = start
    while name_start < len(data) and data[name_start] in b" \t\r\n":
        name_start += 1
    if name_start == start:
        return ""
    return _element_name(data, name_start, True).split("[", 1)[0]


def _element_name(data: bytes, start: int, complete: bool) -> str:
    end = start
    length = len(data)
    while end < length and data[end] not in _NAME_ENDS:
        end += 1
    if complete and end == length:
        return ""
    name = data[start:end].decode("utf-8", errors="ignore")
    if ":" in name:
        name = name.rsplit(":", 1)[1]
    # The namespace of a Clark name, as the element reader's local name drops
    # it; done here so that the probe does not load the XML parser.
    if name and name[0] == "{":
        name = name.rsplit("}", 1)[-1]
    return name.lower()


def wide_encoding(data: bytes) -> str | None:
    """The UTF-16 or UTF-32 encoding a file's first bytes show, or None."""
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


def as_utf8_prefix(data: bytes) -> bytes:
    """A file's prefix in UTF-8, decoded from a wide encoding where it has one."""
    encoding = wide_encoding(data)
    if encoding is None:
        return data
    # The prefix may end inside a character; the decoder drops that tail.
    return data.decode(encoding, errors="ignore").encode("utf-8")


def probe_xml_root(prefix: bytes, *, complete: bool = False) -> str:
    """The root name of a file's first bytes in any encoding the probe knows."""
    return peek_xml_root(as_utf8_prefix(prefix), complete=complete)
