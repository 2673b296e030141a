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

import importlib
import io
from typing import Any

from varno.compat import checked_bool, expected_type_error
from varno.office.errors import OfficeReinsertionError

etree: Any = importlib.import_module("lxml.etree")


def _checked_int(value: object) -> int:
    if not isinstance(value, int) or isinstance(value, bool):
        raise expected_type_error("int", value)
    return value


def _checked_text(value: object) -> str:
    if not isinstance(value, str):
        raise expected_type_error("str", value)
    return value


class _BoundedXmlWriter:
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


def _document_of(root: Any) -> Any:
    """The whole parsed part for its top element (with the comments and
    processing instructions around it), or the element itself otherwise."""
    if root.getparent() is None:
        return root.getroottree()
    return root


def _write_xml(root: Any, writer: _BoundedXmlWriter, part: str) -> None:
    if not isinstance(writer, _BoundedXmlWriter):
        raise expected_type_error("varno.office.backend._BoundedXmlWriter", writer)
    _checked_text(part)
    try:
        # A part without a parent is written as the whole document; an inner
        # element carries its inherited namespace declarations and its tail.
        target = _document_of(root)
        if target is root:
            data: bytes = etree.tostring(root, xml_declaration=True, encoding="UTF-8", with_tail=True)
            _write_chunks(writer, data)
        else:
            target.write(writer, xml_declaration=True, encoding="UTF-8", standalone=None)
    except OfficeReinsertionError:
        raise
    except (etree.SerialisationError, TypeError, ValueError) as error:
        raise OfficeReinsertionError("Unable to serialize Office XML part: " + part) from error


def _write_chunks(writer: _BoundedXmlWriter, data: bytes) -> None:
    step = 65536
    for start in range(0, len(data), step):
        writer.write(data[start : start + step])


def _serialize_xml_bounded(root: Any, limit: int, part: str) -> bytes:
    writer = _BoundedXmlWriter(limit, part, retain=True)
    _write_xml(root, writer, part)
    return writer.value()


def _serialized_xml_size(root: Any, limit: int, part: str) -> int:
    writer = _BoundedXmlWriter(limit, part, retain=False)
    _write_xml(root, writer, part)
    return writer.bytes_written
