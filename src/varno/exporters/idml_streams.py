"""Bounded streams of the IDML writer: a member read or written past its size
limit is refused, naming the member.
"""

from __future__ import annotations

from typing import Any

from varno.type_checks import expected_type_error as _type_error
from varno.io.atomic import raise_if_cancelled
from varno.exporters.idml_limits import _BinaryReader, _BinaryWriter

# --- package writer ---------------------------------------------------------------


class _BoundedReader:
    """A reader that fails once more than `limit` bytes came through it."""

    _stream: _BinaryReader
    _limit: int
    _label: str
    _cancellation: Any
    bytes_read: int

    def __init__(self, stream: _BinaryReader, limit: int, label: str, cancellation: Any) -> None:
        self._stream = stream
        self._limit = limit
        self._label = label
        self._cancellation = cancellation
        self.bytes_read = 0

    def read(self, size: int = -1) -> bytes:
        raise_if_cancelled(self._cancellation)
        # One byte past the limit is asked for, so that an overrun shows
        # itself without reading further.
        allowance = self._limit - self.bytes_read + 1
        if size < 0 or size > allowance:
            size = allowance
        chunk: object = self._stream.read(max(size, 0))
        if not isinstance(chunk, bytes):
            raise _type_error("bytes", chunk)
        self.bytes_read += len(chunk)
        if self.bytes_read > self._limit:
            raise ValueError(self._label + " exceeds its decompression limit")
        return chunk


class _BoundedWriter:
    """A writer that refuses a write that would pass `limit` bytes in total."""

    _stream: _BinaryWriter
    _limit: int
    _label: str
    _cancellation: Any
    bytes_written: int

    def __init__(self, stream: _BinaryWriter, limit: int, label: str, cancellation: Any) -> None:
        self._stream = stream
        self._limit = limit
        self._label = label
        self._cancellation = cancellation
        self.bytes_written = 0

    def write(self, data: bytes) -> int:
        raise_if_cancelled(self._cancellation)
        checked: object = data
        if not isinstance(checked, bytes):
            raise _type_error("bytes", checked)
        if self.bytes_written + len(data) > self._limit:
            raise ValueError(self._label + " exceeds its output limit")
        written: object = self._stream.write(data)
        if not isinstance(written, int):
            raise _type_error("int", written)
        self.bytes_written += written
        return written
