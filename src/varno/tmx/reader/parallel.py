"""TMX extraction with the tag and placeholder projection on several threads.

`extract_tmx_parallel` and `parallel_items` are the stream road of the TMX
extractor with its batches shaped by `TmxParallelOptions`. With several
workers the native reader overlaps its stages: a thread of its own parses
the batches ahead, the next batch is projected on `workers` threads without
the interpreter lock while the consuming thread builds the units of this
one, and the records arrive strictly in file order; with one worker the
reader parses and projects in line. Each batch holds at most `batch_units`
units, within the reader's own memory budget. What the reader leaves (units
the element road reads, forms of a gettext plural group, which the reader
completes while it reads the later ones, and the rendering of inline tags
when `include_tags` asks for it) is projected on the consuming thread once
a group has ended, as the serial extraction does. Invalid options raise
`ValueError` at the first request; errors of reading or projecting reach the
consumer in order, after the reader was closed.
"""

from __future__ import annotations

import os
from collections.abc import Callable, Generator, Iterable
from dataclasses import dataclass
from typing import Any, TypeAlias

from varno.data.structure import Data
from varno.tmx.reader.extraction import TmxExtractor
from varno.tmx.reader.models import TmxParseMode
from varno.types.content import TagSyntax, UnsupportedTagPolicy

__all__ = ["ParallelExtractItem", "TmxParallelOptions", "extract_tmx_parallel", "parallel_items"]

ParallelExtractItem: TypeAlias = tuple[str, Data]

_MAX_WORKERS = 64
_AUTO_MAX_WORKERS = 4
# The most units the native reader gives in one batch.
_MAX_BATCH_UNITS = 16384


@dataclass(frozen=True, slots=True)
class TmxParallelOptions:
    """Tuning of the parallel projection; `workers` 0 is automatic. The
    native reader keeps a batch within its own memory budget and holds at
    most two parsed batches and one projected batch ahead of the consumer:
    `batch_bytes` and `max_pending_batches` are checked and kept for
    callers, and bound nothing further."""

    workers: int = 0
    batch_units: int = 5000
    batch_bytes: int = 16777216
    max_pending_batches: int = 2

    def resolved_workers(self) -> int:
        if self.workers > 0:
            return self.workers
        # The CPUs this process may run on, not all the machine has: a
        # process held to fewer (taskset, a container's CPU set) would only
        # queue its workers behind one another.
        # Documented as `int | None`, though the type stubs say `int` on
        # Linux: called through a reference of the documented type, so that
        # the compiled build takes a None as the interpreter does.
        process_cpu_count: Callable[[], int | None] = os.process_cpu_count
        count = process_cpu_count()
        if count is None or count <= 1:
            return 1
        return min(count, _AUTO_MAX_WORKERS)

    def validate(self) -> None:
        if self.workers < 0:
            raise ValueError("workers must be zero (automatic) or positive")
        if self.workers > _MAX_WORKERS:
            raise ValueError("workers must not exceed " + str(_MAX_WORKERS))
        if self.batch_units < 1:
            raise ValueError("batch_units must be at least 1")
        if self.batch_bytes < 1024:
            raise ValueError("batch_bytes must be at least 1024")
        if self.max_pending_batches < 1:
            raise ValueError("max_pending_batches must be at least 1")


def parallel_items(
    extractor: TmxExtractor, options: TmxParallelOptions, **reader_options: Any
) -> Generator[ParallelExtractItem, None, None]:
    """The units of the extractor's file on its one reading road, each batch
    projected on the native workers `options` ask for; lazy: the options are
    checked at the first request."""
    options.validate()
    syntaxes: Any = reader_options.get("placeholder_syntaxes")
    if syntaxes is not None:
        # Read twice (by the reader and by the projection): kept whole.
        reader_options["placeholder_syntaxes"] = tuple(syntaxes)
    yield from extractor.extract(
        **reader_options,
        workers=options.resolved_workers(),
        batch_units=min(options.batch_units, _MAX_BATCH_UNITS),
    )


def extract_tmx_parallel(
    filepath: str,
    source_language: str | None = None,
    target_language: str | None = None,
    domain: str | None = None,
    mode: TmxParseMode = TmxParseMode.FULL,
    options: TmxParallelOptions | None = None,
    selected_target: bool = True,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Iterable[Any] | None = None,
) -> Generator[ParallelExtractItem, None, None]:
    """The projected units of a TMX file, in file order; lazy: nothing is
    checked or opened before the first item is requested."""
    parallel_options = options if options is not None else TmxParallelOptions()
    parallel_options.validate()
    parse_header = not source_language or not target_language
    extractor = TmxExtractor(
        filepath,
        source_language,
        target_language if selected_target else None,
        domain,
        parse_header,
        mode,
    )
    # The caller checked the languages against the header when it read the
    # header.
    extractor._header_languages_checked = True
    try:
        yield from parallel_items(
            extractor,
            parallel_options,
            include_tags=include_tags,
            tag_syntax=tag_syntax,
            unsupported_tags=unsupported_tags,
            runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders,
            placeholder_syntaxes=placeholder_syntaxes,
        )
    finally:
        extractor.close()
