"""Byte streams that stop at a limit and at cancellation.

Every XML member XLSX regeneration parses is read through a
`_BoundedReader`, and the rewritten worksheet written through a
`_BoundedWriter`: sizes declared in a ZIP directory are not trusted. Both
test the cancellation event at every call. A crossed limit is a
`ValueError` naming the stream's label.
"""

from __future__ import annotations

from typing import Protocol

from varno.io.bounded_streams import BoundedReader, BoundedWriter


class _BinaryReader(Protocol):
    def read(self, size: int = -1) -> bytes: ...


class _BinaryWriter(Protocol):
    def write(self, value: bytes) -> int: ...


_BoundedReader = BoundedReader
RegenBoundedReader = _BoundedReader
_BoundedWriter = BoundedWriter
RegenBoundedWriter = _BoundedWriter
