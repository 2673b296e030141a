"""Byte streams that stop at a limit and at cancellation: a package member
read or written through them is refused, naming the member, once it passes
its limit, since the sizes a ZIP directory declares are not trusted. Both
test the cancellation event at every call."""

from __future__ import annotations

from typing import Any

from varno.type_checks import checked_str, expected_type_error
from varno.io.atomic import raise_if_cancelled

__all__ = ["BoundedReader", "BoundedWriter"]


def _checked_int(value: object) -> int:
    if not isinstance(value, int) or isinstance(value, bool):
        raise expected_type_error("int", value)
    return value


class BoundedReader:
    """A reader that fails once more than `limit` bytes came through it."""

    _stream: Any
    _limit: int
    _label: str
    _cancellation: Any
    bytes_read: int

    def __init__(self, stream: Any, limit: int, label: str, cancellation: Any) -> None:
        self._stream = stream
        self._limit = _checked_int(limit)
        self._label = checked_str(label)
        self._cancellation = cancellation
        self.bytes_read = 0

    def read(self, size: int = -1) -> bytes:
        raise_if_cancelled(self._cancellation)
        wanted = _checked_int(size)
        # One byte more than the limit allows, so that a longer stream is
        # caught by the read that crosses it.
        remaining = self._limit - self.bytes_read + 1
        if wanted < 0 or wanted > remaining:
            wanted = remaining
        data: object = self._stream.read(max(wanted, 0))
        if not isinstance(data, bytes):
            raise expected_type_error("bytes", data)
        self.bytes_read += len(data)
        if self.bytes_read > self._limit:
            raise ValueError(self._label + " exceeds its decompression limit")
        return data


class BoundedWriter:
    """A writer that refuses a write that would pass `limit` bytes in total;
    `limit_name` names the limit in the refusal."""

    _stream: Any
    _limit: int
    _label: str
    _cancellation: Any
    _limit_name: str
    bytes_written: int

    def __init__(
        self, stream: Any, limit: int, label: str, cancellation: Any, limit_name: str = "output size limit"
    ) -> None:
        self._stream = stream
        self._limit = _checked_int(limit)
        self._label = checked_str(label)
        self._cancellation = cancellation
        self._limit_name = limit_name
        self.bytes_written = 0

    def write(self, value: bytes) -> int:
        raise_if_cancelled(self._cancellation)
        checked: object = value
        if not isinstance(checked, (bytes, bytearray, memoryview)):
            raise expected_type_error("bytes", checked)
        size = len(value)
        if self.bytes_written + size > self._limit:
            raise ValueError(self._label + " exceeds its " + self._limit_name)
        count: object = self._stream.write(value)
        if not isinstance(count, int):
            raise expected_type_error("int", count)
        self.bytes_written += count
        return count
