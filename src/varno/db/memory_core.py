"""What a translation-memory handle owns, as the modules that carry out
its operations see it: the pool pair, whether the memory's backend takes
pipelines, the unit table's layout and, for a blocking handle, its event
loop. `TranslationMemory` is this with its operations."""

from __future__ import annotations

from varno.db.session import EventLoopThread, WriterReaderPool
from varno.db.staging import COPY_COMMENTS, COPY_PARTS, COPY_TAGS, COPY_UNITS


class MemoryCore:
    _pools: WriterReaderPool
    _pipeline: bool
    _partitioned: bool
    # Whether `_partitioned` was read from the database (or set by setup)
    # rather than assumed.
    _layout_known: bool
    _event_loop: EventLoopThread | None

    def _staging_statements(self) -> tuple[str, str, str, str]:
        """The COPY statements of the unit, tag, part and comment rows a
        load stages, read at each flush."""
        return (COPY_UNITS, COPY_TAGS, COPY_PARTS, COPY_COMMENTS)
