"""Serialisation of a rewritten XML part within a byte limit.

`_BoundedXmlWriter` is the sink the XML serializer writes into: it refuses
the chunk that would take the total past its limit, before storing it, and
either keeps the bytes (retaining mode) or only counts them. The limit is
`max_unit_bytes`; measuring (counting) and writing (retaining) a tree give
the same size and fail at the same point.

Errors: `OfficeReinsertionError` "Office rewritten XML part exceeds
max_unit_bytes: <part>", "Office XML writer was not configured to retain
output", and "Unable to serialize Office XML part: <part>" for a tree the
serializer refuses; `TypeError` for wrongly typed arguments.
"""

from __future__ import annotations

import io
import re
from typing import Any, Final

from varno.type_checks import checked_bool, expected_type_error
from varno.office.errors import OfficeReinsertionError

from lxml import etree  # type: ignore[import-untyped]


def _checked_int(value: object) -> int:
    if not isinstance(value, int) or isinstance(value, bool):
        raise expected_type_error("int", value)
    return value


def _checked_text(value: object) -> str:
    if not isinstance(value, str):
        raise expected_type_error("str", value)
    return value


class BoundedXmlWriter:
    _limit: int
    _part: str
    _buffer: io.BytesIO | None
    bytes_written: int

    def __init__(self, limit: int, part: str, *, retain: bool) -> None:
        self._limit = _checked_int(limit)
        self._part = _checked_text(part)
        self._buffer = io.BytesIO() if checked_bool(retain) else None
        self.bytes_written = 0

    def write(self, data: bytes) -> int:
        if not isinstance(data, bytes):
            raise expected_type_error("bytes", data)
        size = len(data)
        if size > self._limit - self.bytes_written:
            raise OfficeReinsertionError("Office rewritten XML part exceeds max_unit_bytes: " + self._part)
        if self._buffer is not None:
            self._buffer.write(data)
        self.bytes_written += size
        return size

    def flush(self) -> None:
        return None

    def value(self) -> bytes:
        if self._buffer is None:
            raise OfficeReinsertionError("Office XML writer was not configured to retain output")
        return self._buffer.getvalue()
_BoundedXmlWriter = BoundedXmlWriter


# What XML 1.0 cannot carry: C0 controls other than tab, line feed and
# carriage return (NUL too, which would otherwise cut a text short),
# surrogates, U+FFFE and U+FFFF.
_NOT_XML_CHARACTER: Final = re.compile(
    "[\x00-\x08\x0b\x0c\x0e-\x1f" + chr(0xD800) + "-" + chr(0xDFFF) + "\ufffe\uffff]"
)


def writable_translation(text: str | None, part: str) -> str | None:
    """The translation unchanged, refused with the serializer's error when
    it holds a character the part cannot be written with."""
    if text is not None and _NOT_XML_CHARACTER.search(text) is not None:
        raise OfficeReinsertionError("Unable to serialize Office XML part: " + part)
    return text


def _document_of(root: Any) -> Any:
    """The whole parsed part for its top element (with the comments and
    processing instructions around it), or the element itself otherwise."""
    if root.getparent() is None:
        return root.getroottree()
    return root


_UTF8_BOM: Final = b"\xef\xbb\xbf"
_XML_SPACE_BYTES: Final = b" \t\r\n"


def _declared_encoding(declaration: bytes) -> bytes:
    """The value of a declaration's encoding pseudo-attribute, or b""."""
    at = declaration.find(b"encoding")
    if at < 0:
        return b""
    at += len(b"encoding")
    while at < len(declaration) and declaration[at : at + 1] in (b" ", b"\t", b"\r", b"\n", b"="):
        at += 1
    quote = declaration[at : at + 1]
    if quote not in (b'"', b"'"):
        return b""
    end = declaration.find(quote, at + 1)
    return b"" if end < 0 else declaration[at + 1 : end]


def utf8_prologue(data: bytes) -> bytes | None:
    """The bytes of a UTF-8 part before its first markup after the XML
    declaration (byte-order mark, declaration, white space) as they stand,
    or None for a part in another encoding."""
    at = len(_UTF8_BOM) if data.startswith(_UTF8_BOM) else 0
    head = data[at : at + 2]
    if len(head) == 2 and (head[0] == 0 or head[1] == 0 or head[0] >= 0xFE):
        return None
    if data.startswith(b"<?xml", at) and data[at + 5 : at + 6] in (b" ", b"\t", b"\r", b"\n"):
        end = data.find(b"?>", at)
        if end < 0:
            return None
        encoding = _declared_encoding(data[at:end]).lower()
        if encoding not in (b"", b"utf-8", b"utf8"):
            return None
        at = end + 2
    while at < len(data) and data[at] in _XML_SPACE_BYTES:
        at += 1
    return data[:at]


def write_xml(root: Any, writer: BoundedXmlWriter, part: str, prologue: bytes | None = None) -> None:
    """Serialises the part; with the prologue of its source (a UTF-8 part),
    that prologue goes first, so that the declaration, its byte-order mark or
    none and its standalone flag stay as the source had them."""
    if not isinstance(writer, BoundedXmlWriter):
        raise expected_type_error("varno.office.backend._BoundedXmlWriter", writer)
    _checked_text(part)
    try:
        # A part without a parent is written as the whole document; an inner
        # element carries its inherited namespace declarations and its tail.
        target = _document_of(root)
        if target is root:
            data: bytes = etree.tostring(root, xml_declaration=True, encoding="UTF-8", with_tail=True)
            _write_chunks(writer, data)
        elif prologue is not None:
            writer.write(prologue)
            target.write(writer, xml_declaration=False, encoding="UTF-8")
        else:
            target.write(writer, xml_declaration=True, encoding="UTF-8", standalone=target.docinfo.standalone)
    except OfficeReinsertionError:
        raise
    except (etree.SerialisationError, TypeError, ValueError) as error:
        raise OfficeReinsertionError("Unable to serialize Office XML part: " + part) from error
_write_xml = write_xml


def _write_chunks(writer: BoundedXmlWriter, data: bytes) -> None:
    step = 65536
    for start in range(0, len(data), step):
        writer.write(data[start : start + step])


def serialize_xml_bounded(root: Any, limit: int, part: str, prologue: bytes | None = None) -> bytes:
    writer = BoundedXmlWriter(limit, part, retain=True)
    write_xml(root, writer, part, prologue)
    return writer.value()
_serialize_xml_bounded = serialize_xml_bounded


def serialized_xml_size(root: Any, limit: int, part: str) -> int:
    writer = BoundedXmlWriter(limit, part, retain=False)
    write_xml(root, writer, part)
    return writer.bytes_written
_serialized_xml_size = serialized_xml_size
