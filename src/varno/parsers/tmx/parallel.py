"""TMX extraction with the tag and placeholder projection on a thread pool.

`extract_tmx_parallel` parses the file on the consuming thread and projects
batches of units on a pool, delivering them strictly in file order; with one
worker, a window of one batch, or (in automatic mode) a sample of units too
cheap to project, it projects in line. At most `max_pending_batches`
batches are in flight, each bounded by `batch_units` and by an estimate of
the memory its units keep (`batch_bytes`). A unit is handed to the pool only
once the reader is done with it: the reader completes the first form of a
gettext plural group while it reads the later ones, so a group is held back
until the next unit starts another. Invalid options raise `ValueError` at
the first request; errors of reading or projecting reach the consumer in
order, after the clean-up (reader closed, pending batches cancelled, pool
stopped).
"""

from __future__ import annotations

import os
from collections import deque
from collections.abc import Generator, Iterable, Iterator
from concurrent.futures import Future, ThreadPoolExecutor
from dataclasses import dataclass
from typing import Any, Protocol, TypeAlias

from varno.core.collection import collection_paused
from varno.data.structure import (
    OMITTED_DICT,
    OMITTED_LIST,
    Data,
    SegmentPart,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    held_comments,
    held_extensions,
    held_targets,
)
from varno.data.tag_types import TieData
from varno.parsers.projection import Projection
from varno.parsers.tmx.extraction import TmxExtractor
from varno.parsers.tmx.groups import complete_plural_groups
from varno.parsers.tmx.models import TmxParseMode
from varno.types.content import TagSyntax, UnsupportedTagPolicy

__all__ = ["ParallelExtractItem", "TmxParallelOptions", "extract_tmx_parallel"]

ParallelExtractItem: TypeAlias = tuple[str, Data]

_MAX_WORKERS = 64
_THREAD_NAME_PREFIX = "varno-tmx-project"
_AUTO_SAMPLE_UNITS = 16
_AUTO_MIN_WORK_PER_UNIT = 1024
_TAG_WORK_WEIGHT = 32
_AUTO_MAX_WORKERS = 4


class _ClosableIterator(Protocol):
    def close(self) -> None: ...


@dataclass(frozen=True, slots=True)
class TmxParallelOptions:
    """Tuning of the parallel projection; `workers` 0 is automatic."""

    workers: int = 0
    batch_units: int = 5000
    batch_bytes: int = 16777216
    max_pending_batches: int = 2

    def resolved_workers(self) -> int:
        if self.workers > 0:
            return self.workers
        count = os.cpu_count()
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
    projection_options = Projection(
        include_tags,
        tag_syntax,
        TagSyntax.TMX_14,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        tuple(placeholder_syntaxes) if placeholder_syntaxes is not None else None,
    )
    parse_header = not source_language or not target_language
    extractor = TmxExtractor(
        filepath,
        source_language,
        target_language if selected_target else None,
        domain,
        parse_header,
        mode,
    )
    # The import that runs the pipeline checked the languages against the
    # header when it read the header.
    extractor._header_languages_checked = True
    raw_items: Iterator[ParallelExtractItem] = extractor._extract()
    pending: deque[Future[list[ParallelExtractItem]]] = deque()
    executor: ThreadPoolExecutor | None = None
    try:
        workers = parallel_options.resolved_workers()
        ordered_items: Iterator[ParallelExtractItem] = raw_items
        parallel = workers > 1 and parallel_options.max_pending_batches > 1
        if parallel and parallel_options.workers == 0:
            sampled = _sample_items(raw_items, parallel_options)
            ordered_items = _chain(sampled, raw_items)
            parallel = _sample_warrants_parallelism(sampled, projection_options)
        # Every path projects a unit only once the reader is done with it, so
        # that the paths agree whatever the batches.
        complete_items = complete_plural_groups(ordered_items)
        if not parallel:
            yield from _project_stream(complete_items, projection_options)
            return
        executor = ThreadPoolExecutor(max_workers=workers, thread_name_prefix=_THREAD_NAME_PREFIX)
        for batch in _iter_batches(complete_items, parallel_options):
            pending.append(executor.submit(_project_batch, batch, projection_options))
            if len(pending) >= parallel_options.max_pending_batches:
                yield from pending.popleft().result()
        while pending:
            yield from pending.popleft().result()
    finally:
        try:
            _close_iterator(raw_items)
        finally:
            try:
                extractor.close()
            finally:
                try:
                    for future in pending:
                        future.cancel()
                finally:
                    if executor is not None:
                        executor.shutdown(wait=True, cancel_futures=True)


def _chain(first: list[ParallelExtractItem], rest: Iterator[ParallelExtractItem]) -> Iterator[ParallelExtractItem]:
    yield from first
    yield from rest


def _sample_items(items: Iterator[ParallelExtractItem], options: TmxParallelOptions) -> list[ParallelExtractItem]:
    limit = min(_AUTO_SAMPLE_UNITS, options.batch_units)
    sample: list[ParallelExtractItem] = []
    total = 0
    while len(sample) < limit:
        if total >= options.batch_bytes:
            break
        item = next(items, None)
        if item is None:
            break
        sample.append(item)
        total += _estimated_item_bytes(item)
    return sample


def _sample_warrants_parallelism(sample: list[ParallelExtractItem], options: Projection) -> bool:
    if not sample:
        return False
    work = 0
    for item in sample:
        work += _projection_work(item, options)
    return work >= _AUTO_MIN_WORK_PER_UNIT * len(sample)


def _iter_batches(
    items: Iterable[ParallelExtractItem], options: TmxParallelOptions
) -> Iterator[list[ParallelExtractItem]]:
    batch: list[ParallelExtractItem] = []
    total = 0
    for item in items:
        size = _estimated_item_bytes(item)
        if batch and total + size > options.batch_bytes:
            yield batch
            batch = []
            total = 0
        batch.append(item)
        total += size
        if len(batch) >= options.batch_units or total >= options.batch_bytes:
            yield batch
            batch = []
            total = 0
    if batch:
        yield batch


def _project_batch(batch: list[ParallelExtractItem], options: Projection) -> list[ParallelExtractItem]:
    # A batch makes thousands of fresh acyclic objects while others are in
    # flight: collections would walk them all again and again.
    with collection_paused():
        return list(_project_stream(iter(batch), options))


def _project_stream(items: Iterator[ParallelExtractItem], options: Projection) -> Iterator[ParallelExtractItem]:
    projected: Iterator[ParallelExtractItem] = options.items(items)
    return projected


def _close_iterator(items: object) -> None:
    closer: Any = getattr(items, "close", None)
    if closer is not None:
        closer()


# --- size and work estimates ------------------------------------------------------


def _string_bytes(*values: str | None) -> int:
    total = 0
    for value in values:
        if value is not None:
            total += value.__sizeof__()
    return total


def _mapping_string_bytes(values: dict[str, str]) -> int:
    total = 0
    for key, value in values.items():
        total += _string_bytes(key, value)
    return total


def _tie_map_bytes(tag_map: dict[str, TieData]) -> int:
    total: int = tag_map.__sizeof__()
    for key, tie in tag_map.items():
        total += tie.__sizeof__()
        total += _string_bytes(key, tie.id, tie.attribute_data, tie.pair_id, tie.original_name, tie.original_text)
        total += tie.attributes.__sizeof__() + _mapping_string_bytes(tie.attributes)
    return total


def _parts_bytes(parts: list[SegmentPart]) -> int:
    total: int = parts.__sizeof__()
    for part in parts:
        total += part.__sizeof__()
        total += _string_bytes(part.value) if isinstance(part, TextPart) else _string_bytes(part.ref)
    return total


def _tags_bytes(tags: Tags) -> int:
    return (
        tags.__sizeof__()
        + _tie_map_bytes(tags.source_tag_map)
        + _tie_map_bytes(tags.target_tag_map)
        + _parts_bytes(tags.source_parts)
        + _parts_bytes(tags.target_parts)
    )


def _target_tags_bytes(tags: TargetTags) -> int:
    return tags.__sizeof__() + _tie_map_bytes(tags.tag_map) + _parts_bytes(tags.parts)


def _held_dict_bytes(values: dict[str, str]) -> int:
    if values is OMITTED_DICT:
        return 0
    total: int = values.__sizeof__()
    return total + _mapping_string_bytes(values)


def _held_tags_bytes(record: Data | TargetData) -> int:
    """The memory of the record's tags as it holds them now: a reader's
    compact record by its own size; tags are never built for the estimate."""
    lean: object = record._lean_tags
    if isinstance(lean, Tags):
        return _tags_bytes(lean)
    if isinstance(lean, TargetTags):
        return _target_tags_bytes(lean)
    if lean is not None:
        size: int = lean.__sizeof__()
        return size
    tags = record._tags
    if isinstance(tags, Tags):
        return _tags_bytes(tags)
    if isinstance(tags, TargetTags):
        return _target_tags_bytes(tags)
    return 0


def _estimated_item_bytes(item: ParallelExtractItem) -> int:
    # Containers a unit does not hold are neither made nor counted.
    unit_id, data = item
    total: int = data.__sizeof__() + _string_bytes(unit_id, data.source, data.target)
    total += _held_dict_bytes(held_extensions(data))
    targets = held_targets(data)
    if targets is not OMITTED_DICT:
        total += targets.__sizeof__()
    for locale, target in targets.items():
        total += target.__sizeof__() + _string_bytes(locale, target.text)
        total += _held_dict_bytes(held_extensions(target))
        total += _held_tags_bytes(target)
    total += _held_tags_bytes(data)
    plural = data.plural
    if plural is not None:
        total += plural.__sizeof__() + _string_bytes(plural.variant)
        total += plural.extensions.__sizeof__() + _mapping_string_bytes(plural.extensions)
    comments = held_comments(data)
    if comments is not OMITTED_LIST:
        total += comments.__sizeof__()
    for comment in comments:
        total += comment.__sizeof__() + _string_bytes(comment.context, comment.timestamp, comment.context_key)
        total += _held_dict_bytes(held_extensions(comment))
    for context in (data.previous_context, data.next_context):
        if context is not None:
            total += context.__sizeof__() + _string_bytes(context.unit_id, context.source, context.target)
            total += context.extensions.__sizeof__() + _mapping_string_bytes(context.extensions)
    return max(1, total)


def _projection_work(item: ParallelExtractItem, options: Projection) -> int:
    data = item[1]
    if not (options.runtime_placeholders or options.inline_placeholders or options.include_tags):
        return 0
    work = len(data.source)
    if data.target is not None:
        work += len(data.target)
    for target in data.targets.values():
        if target.text is not None:
            work += len(target.text)
    if not (options.inline_placeholders or options.include_tags):
        return work
    weight: int = _TAG_WORK_WEIGHT
    tags = data.tags
    if tags is not None:
        count = len(tags.source_tag_map) + len(tags.target_tag_map) + len(tags.source_parts) + len(tags.target_parts)
        work += weight * count
    for target in data.targets.values():
        target_tags = target.tags
        if target_tags is not None:
            work += weight * (len(target_tags.tag_map) + len(target_tags.parts))
    return work
