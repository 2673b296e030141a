"""Bounded streams of the IDML writer: a member read or written past its size
limit is refused, naming the member.
"""

from __future__ import annotations

from typing import Any

from varno.io.bounded_streams import BoundedReader, BoundedWriter

# --- package writer ---------------------------------------------------------------


class IdmlBoundedReader(BoundedReader):
    """A reader that fails once more than `limit` bytes came through it."""
_BoundedReader = IdmlBoundedReader


class IdmlBoundedWriter(BoundedWriter):
    """A writer that refuses a write that would pass `limit` bytes in total."""

    def __init__(self, stream: Any, limit: int, label: str, cancellation: Any) -> None:
        super().__init__(stream, limit, label, cancellation, "output limit")
_BoundedWriter = IdmlBoundedWriter
