"""What a translation-memory handle owns, as the modules that carry out
its operations see it: the pool pair, whether the memory's backend takes
pipelines, the unit table's layout and, for a blocking handle, its event
loop. `TranslationMemory` is this with its operations."""

from __future__ import annotations

from varno.db.session import EventLoopThread, WriterReaderPool


class MemoryCore:
    _pools: WriterReaderPool
    _pipeline: bool
    _partitioned: bool
    # Whether `_partitioned` was read from the database (or set by setup)
    # rather than assumed.
    _layout_known: bool
    _event_loop: EventLoopThread | None
