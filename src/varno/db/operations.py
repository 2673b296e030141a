"""The translation-memory handle: `TranslationMemory` owns its pools and,
for a blocking handle, its event loop, and hands each operation to the
module that does it: set-up and reindexing to `memory_setup`, the load to
`loading`, lookups to `lookup` (its fuzzy stage to `fuzzy_stage`), reading
back to `unit_reads` and streaming to `memory_stream`. Its blocking twins
are written by `tools/sync_twins.py`.

The handle owns its pool pair and holds no connection: every operation
borrows one for its own duration, so operations of one handle may run
concurrently on its event loop. A handle made by `connect_sync` also owns
the event loop its pools live on, and every `*_sync` method runs there; a
handle made by `connect` lives on the caller's loop and is used through its
coroutines. Argument types are checked when a method is called, value
ranges when its coroutine first runs. Errors of the server and the driver
pass through unchanged; set-up refusals raise RuntimeError with fixed
messages. A load is one transaction: it commits whole or leaves nothing.
"""

from __future__ import annotations

import asyncio
from collections.abc import Coroutine, Iterable
from typing import Any, Final, TypeVar

from varno.type_checks import checked_bool, expected_type_error
from varno.core.logger import logger
from varno.data.structure import BaseStructure, Data, Tags
from varno.db.batching import (
    deduplicate_batch, deduplicate_batch as _deduplicate_batch,
    integer_bytes, integer_bytes as _integer_bytes,
    iter_load_batches, iter_load_batches as _iter_load_batches,
    json_bytes, json_bytes as _json_bytes,
    part_row_bytes, part_row_bytes as _part_row_bytes,
    serialized_unit_bytes, serialized_unit_bytes as _serialized_unit_bytes,
    text_bytes, text_bytes as _text_bytes,
    unit_row_bytes, unit_row_bytes as _unit_row_bytes,
)
from varno.db.session import Connection, EventLoopThread, WriterReaderPool
from varno.db.matching import TagSignature
from varno.db.models import LoadStats
from varno.db.readback import (
    allocate_multilingual_key, allocate_multilingual_key as _allocate_multilingual_key,
    multilingual_data, multilingual_data as _multilingual_data,
    stored_source_tags, stored_source_tags as _source_tags,
    target_tags, target_tags as _target_tags,
)
from varno.types.match import MatchResult
from varno.db.memory_core import MemoryCore
from varno.db.memory_setup import (
    DEFAULT_REINDEX_BATCH_BYTES, DEFAULT_REINDEX_BATCH_BYTES as _DEFAULT_REINDEX_BATCH_BYTES,
    bounded_reindex_keys, bounded_reindex_keys as _bounded_reindex_keys,
    canonicalize_reindex_batch, canonicalize_reindex_batch as _canonicalize_reindex_batch,
    layout_partitioned,
    reindex_placeholders,
    set_up,
)
from varno.db.loading import Structure, start_load
from varno.db.staging import COPY_COMMENTS, COPY_PARTS, COPY_TAGS, COPY_UNITS, DEFAULT_LOAD_BATCH_BYTES
from varno.db.fuzzy_stage import (
    MAX_FUZZY_PAGES as MAX_FUZZY_PAGES,
    BoundedMatchResults, BoundedMatchResults as _BoundedMatchResults,
    MatchCandidateRow, MatchCandidateRow as _MatchCandidateRow,
    candidate_match_limit, candidate_match_limit as _candidate_match_limit,
)
from varno.db.lookup import match_page_size, match_page_size as _match_page_size, start_match, start_match_batch
from varno.db.unit_reads import read_document, read_multilingual_document, read_unit
from varno.db.memory_stream import (
    TranslationMemoryStream as TranslationMemoryStream,
    AsyncContext, AsyncContext as _AsyncContext,
    UnitConnection, UnitConnection as _UnitConnection,
    UnitCursor, UnitCursor as _UnitCursor,
    open_stream,
)


# The COPY statements that stage a load's rows: a load reads them from this
# module by name at each flush, so they are plain names here (a constant would
# be folded into compiled code, and a name put in its place never read).
_COPY_UNITS: str = COPY_UNITS
_COPY_TAGS: str = COPY_TAGS
_COPY_PARTS: str = COPY_PARTS
_COPY_COMMENTS: str = COPY_COMMENTS
_DEFAULT_LOAD_BATCH_BYTES: Final = DEFAULT_LOAD_BATCH_BYTES

_T = TypeVar("_T")


class TranslationMemory(MemoryCore):
    """The handle of one opened translation memory."""

    def _staging_statements(self) -> tuple[str, str, str, str]:
        # This module's names, read at each flush: one put in a name's place
        # is the statement the next flush runs.
        return (_COPY_UNITS, _COPY_TAGS, _COPY_PARTS, _COPY_COMMENTS)

    def __init__(self, pools: WriterReaderPool, pipeline: bool) -> None:
        if not isinstance(pools, WriterReaderPool):
            raise expected_type_error("varno.db.connection.WriterReaderPool", pools)
        self._pools = pools
        self._pipeline = checked_bool(pipeline)
        self._partitioned = True
        self._layout_known = False
        self._event_loop = None

    def _attach_event_loop(self, event_loop: EventLoopThread) -> None:
        self._event_loop = event_loop

    def _run_sync(self, coroutine: Coroutine[Any, Any, _T], name: str) -> _T:
        event_loop = self._event_loop
        if event_loop is None:
            coroutine.close()
            raise RuntimeError(
                f"{name}() needs a translation memory opened with connect_sync(); "
                "a memory opened with connect() is used through its coroutines"
            )
        try:
            asyncio.get_running_loop()
        except RuntimeError:
            return event_loop.run(coroutine)
        coroutine.close()
        raise RuntimeError(f"{name}() cannot be called from a running event loop; await the coroutine instead")

    async def __aenter__(self) -> TranslationMemory:
        return self

    async def __aexit__(self, exc_type: object, exc: object, traceback: object) -> None:
        await self.close()

    # ------------------------------------------------------------ setup

    # The coroutine methods are plain methods that return their coroutine:
    # a compiled `async def` shows no parameters to `inspect.signature`.
    def setup(self, partitioned: bool | None = None) -> Coroutine[Any, Any, None]:
        """Creates or migrates the memory's schema and opens it. With no
        layout named, a stored memory keeps its own and a new one is
        partitioned; a layout named that differs from the stored one is
        refused."""
        return set_up(self, partitioned)

    async def _layout_partitioned(self, conn: Connection) -> bool:
        return await layout_partitioned(self, conn)

    # ------------------------------------------------------------ reindex

    def reindex_placeholders(
        self, *, batch_size: int = 1000, max_batch_bytes: int = DEFAULT_REINDEX_BATCH_BYTES
    ) -> Coroutine[Any, Any, int]:
        return reindex_placeholders(self, batch_size=batch_size, max_batch_bytes=max_batch_bytes)

    # ------------------------------------------------------------ load

    def load(
        self,
        document: Structure,
        *,
        batch_size: int = 5000,
        max_batch_bytes: int = _DEFAULT_LOAD_BATCH_BYTES,
        project: str = "",
        domain: str = "",
        progress: bool = True,
    ) -> Coroutine[Any, Any, LoadStats]:
        return start_load(
            self, document, batch_size=batch_size, max_batch_bytes=max_batch_bytes, project=project, domain=domain,
            progress=progress,
        )

    # ------------------------------------------------------------ match

    def match(
        self,
        *,
        source: str,
        source_locale: str,
        target_locale: str,
        previous_source: str = "",
        next_source: str = "",
        limit: int = 5,
        threshold: float = 0.5,
        source_tags: Tags | None = None,
        tag_signature: TagSignature | None = None,
        require_tags: bool = False,
    ) -> Coroutine[Any, Any, list[MatchResult]]:
        return start_match(
            self, source=source, source_locale=source_locale, target_locale=target_locale,
            previous_source=previous_source, next_source=next_source, limit=limit, threshold=threshold,
            source_tags=source_tags, tag_signature=tag_signature, require_tags=require_tags,
        )

    # ------------------------------------------------------------ batch match

    def match_batch(
        self, inputs: Iterable[dict[str, Any]], *, limit: int = 5, threshold: float = 0.5, progress: bool = True
    ) -> Coroutine[Any, Any, list[list[MatchResult]]]:
        return start_match_batch(self, inputs, limit=limit, threshold=threshold, progress=progress)

    # ------------------------------------------------------------ read-back

    def unit(
        self, unit_key: str, *, source_locale: str = "", target_locale: str = "", include_tags: bool = True
    ) -> Coroutine[Any, Any, Data]:
        return read_unit(self, unit_key, source_locale=source_locale, target_locale=target_locale, include_tags=include_tags)

    def to_document(
        self, *, source_locale: str, target_locale: str, include_tags: bool = True
    ) -> Coroutine[Any, Any, BaseStructure]:
        return read_document(self, source_locale=source_locale, target_locale=target_locale, include_tags=include_tags)

    def to_multilingual_document(
        self, *, source_locale: str, target_locales: Iterable[str] = (), include_tags: bool = True
    ) -> Coroutine[Any, Any, BaseStructure]:
        return read_multilingual_document(
            self, source_locale=source_locale, target_locales=target_locales, include_tags=include_tags
        )

    # ------------------------------------------------------------ blocking twins (tools/sync_twins.py)

    def setup_sync(self, partitioned: bool | None = None) -> None:
        if partitioned is not None:
            checked_bool(partitioned)
        return self._run_sync(self.setup(partitioned), "setup_sync")

    def reindex_placeholders_sync(
        self,
        *,
        batch_size: int = 1000,
        max_batch_bytes: int = DEFAULT_REINDEX_BATCH_BYTES,
    ) -> int:
        return self._run_sync(
            self.reindex_placeholders(
                batch_size=batch_size,
                max_batch_bytes=max_batch_bytes,
            ),
            "reindex_placeholders_sync",
        )

    def load_sync(
        self,
        document: Structure,
        *,
        batch_size: int = 5000,
        max_batch_bytes: int = _DEFAULT_LOAD_BATCH_BYTES,
        project: str = "",
        domain: str = "",
        progress: bool = True,
    ) -> LoadStats:
        return self._run_sync(
            self.load(
                document,
                batch_size=batch_size,
                max_batch_bytes=max_batch_bytes,
                project=project,
                domain=domain,
                progress=progress,
            ),
            "load_sync",
        )

    def match_sync(
        self,
        *,
        source: str,
        source_locale: str,
        target_locale: str,
        previous_source: str = "",
        next_source: str = "",
        limit: int = 5,
        threshold: float = 0.5,
        source_tags: Tags | None = None,
        tag_signature: TagSignature | None = None,
        require_tags: bool = False,
    ) -> list[MatchResult]:
        return self._run_sync(
            self.match(
                source=source,
                source_locale=source_locale,
                target_locale=target_locale,
                previous_source=previous_source,
                next_source=next_source,
                limit=limit,
                threshold=threshold,
                source_tags=source_tags,
                tag_signature=tag_signature,
                require_tags=require_tags,
            ),
            "match_sync",
        )

    def match_batch_sync(
        self,
        inputs: Iterable[dict[str, Any]],
        *,
        limit: int = 5,
        threshold: float = 0.5,
        progress: bool = True,
    ) -> list[list[MatchResult]]:
        return self._run_sync(
            self.match_batch(
                inputs,
                limit=limit,
                threshold=threshold,
                progress=progress,
            ),
            "match_batch_sync",
        )

    def unit_sync(
        self,
        unit_key: str,
        *,
        source_locale: str = "",
        target_locale: str = "",
        include_tags: bool = True,
    ) -> Data:
        return self._run_sync(
            self.unit(
                unit_key,
                source_locale=source_locale,
                target_locale=target_locale,
                include_tags=include_tags,
            ),
            "unit_sync",
        )

    def to_document_sync(self, *, source_locale: str, target_locale: str, include_tags: bool = True) -> BaseStructure:
        return self._run_sync(
            self.to_document(
                source_locale=source_locale,
                target_locale=target_locale,
                include_tags=include_tags,
            ),
            "to_document_sync",
        )

    def to_multilingual_document_sync(
        self,
        *,
        source_locale: str,
        target_locales: Iterable[str] = (),
        include_tags: bool = True,
    ) -> BaseStructure:
        return self._run_sync(
            self.to_multilingual_document(
                source_locale=source_locale,
                target_locales=target_locales,
                include_tags=include_tags,
            ),
            "to_multilingual_document_sync",
        )

    # ------------------------------------------------------------ end of blocking twins

    def stream(
        self, *, source_locale: str, target_locale: str, include_tags: bool = True, batch_size: int = 1000
    ) -> TranslationMemoryStream:
        return open_stream(
            self, source_locale=source_locale, target_locale=target_locale, include_tags=include_tags,
            batch_size=batch_size,
        )

    # ------------------------------------------------------------ close

    def close(self) -> Coroutine[Any, Any, None]:
        return self._close()

    async def _close(self) -> None:
        logger.info("Closing database connection pools")
        await self._pools.close()

    def close_sync(self) -> None:
        event_loop = self._event_loop
        if event_loop is not None and not event_loop.running:
            # Already closed by close_sync: the pools and the loop are gone.
            return
        self._run_sync(self.close(), "close_sync")
        if event_loop is not None:
            event_loop.stop()


