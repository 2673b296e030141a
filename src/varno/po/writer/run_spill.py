"""Where the native writer's laid-out entries wait until the file is written.

The header goes first and is complete only once every unit has been seen,
so the entries of an in-memory document are kept until then. Their text is
about as large as the output file: the first `_HELD_RUN_BYTES` of it stay in
memory, so a small catalog never touches the disk, and the rest goes to an
unnamed temporary file, read back run by run, in order, as it is written.
"""

from __future__ import annotations

import os
from typing import IO, Final

# Text of runs held in memory before the rest goes to the spill file. Not
# Final, so that the compiled module reads it at each use and a lower bound
# set on the module takes effect.
_HELD_RUN_BYTES = 16 * 1024 * 1024
_SPILL_PREFIX: Final = "varno-po-runs-"


class SpilledText:
    """Where one run's text lies in the spill file."""

    __slots__ = ("offset", "size")

    offset: int
    size: int

    def __init__(self, offset: int, size: int) -> None:
        self.offset = offset
        self.size = size


class RunSpill:
    """The laid-out runs' text: in memory up to a bound, then on disk."""

    _held_bytes: int
    _file: IO[bytes] | None
    _end: int
    _unflushed: bool

    def __init__(self) -> None:
        self._held_bytes = 0
        self._file = None
        self._end = 0
        self._unflushed = False

    def keep(self, text: bytes) -> bytes | SpilledText:
        """`text` as it is kept: itself while the held runs are small, else
        where it was written in the spill file."""
        if self._held_bytes + len(text) <= _HELD_RUN_BYTES:
            self._held_bytes += len(text)
            return text
        spill = self._file
        if spill is None:
            import tempfile

            spill = self._file = tempfile.TemporaryFile("w+b", prefix=_SPILL_PREFIX)
        offset = self._end
        spill.write(text)
        self._end = offset + len(text)
        self._unflushed = True
        return SpilledText(offset, len(text))

    def text(self, kept: bytes | SpilledText) -> bytes:
        """The text `keep` gave back, read from the spill file if it went there."""
        if isinstance(kept, bytes):
            return kept
        spill = self._file
        assert spill is not None
        if self._unflushed:
            spill.flush()
            self._unflushed = False
        text = os.pread(spill.fileno(), kept.size, kept.offset)
        if len(text) != kept.size:
            raise OSError("PO export: the spilled entries were cut short")
        return text

    def close(self) -> None:
        spill = self._file
        self._file = None
        if spill is not None:
            spill.close()
