"""The native road of the plain readers (JSON i18n, CSV), with the per-unit
road behind it.

A native reader reads the file, projects the units' placeholders and makes
the units in batches, so a unit never makes the round trip through Python
objects and back that a separate projection costs. It takes exactly the
files the per-unit road takes and gives the same units; where it cannot go
on (a fault whose message only the per-unit road gives, a text UTF-8 cannot
hold, a unit the placeholder engine refuses) it declines. The units it
handed out stay handed out: the per-unit road then reads the file from its
start, its first units, the same ones, are passed over, and the rest, or
its error, follow. Each decline is counted by reader and reason.
"""

from __future__ import annotations

from collections.abc import Callable, Generator, Iterator
from typing import Any, Final

from varno.core.native_binding import native_module_or_none
from varno.data.structure import Data
from varno.parsers.projection import Projection, check_extract_options
from varno.types.content import TagSyntax

Item = tuple[str, Data]

# Tests turn the road off to hold both roads to the same documents.
ENABLED = True

# Units a native read hands over at a time.
BATCH_UNITS: Final = 1024

# The reason given where the native reader refuses the placeholder options
# asked for: the per-unit road refuses them where it meets the first unit.
REFUSED_OPTIONS: Final = "placeholder options the engine refuses"

_declines: dict[tuple[str, str], int] = {}


def declined_reads() -> dict[tuple[str, str], int]:
    """How often each native reader declined, by (reader, reason)."""
    return dict(_declines)


def count_decline(reader: str, reason: str) -> None:
    key = (reader, reason)
    _declines[key] = _declines.get(key, 0) + 1


def native_road_module() -> Any:
    """The native module for the native road, or None where the road is off
    or the module cannot be imported (the per-unit road then reads alone)."""
    if not ENABLED:
        return None
    return native_module_or_none()


def native_module() -> Any:
    """The older name of `native_road_module`."""
    return native_road_module()


def read_native_first(
    reader_name: str,
    units: Any,
    fallback: Callable[[], Iterator[Item]],
    finish: Callable[[Item], Item] | None = None,
) -> Generator[Item, None, None]:
    """The units of a native reader (`read_batch`, `declined`), then, where
    it declined, those of `fallback` after the ones handed out already.
    `finish`, when given, completes each native unit (the tag rendering the
    per-unit road does after projection)."""
    handed = 0
    while True:
        batch: list[Item] = units.read_batch(BATCH_UNITS)
        if batch:
            handed += len(batch)
            if finish is None:
                yield from batch
            else:
                for item in batch:
                    yield finish(item)
        reason: str | None = units.declined
        if reason is not None:
            count_decline(reader_name, reason)
            yield from skipped(fallback(), handed)
            return
        if not batch:
            return


def html_projection(
    include_tags: bool,
    tag_syntax: Any,
    unsupported_tags: Any,
    runtime_placeholders: bool,
    inline_placeholders: bool,
    placeholder_syntaxes: Any,
) -> Projection:
    """The projection an `extract` call of a reader whose texts carry HTML
    markup asks for, its options checked as every extractor checks them."""
    check_extract_options(include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders)
    return Projection(
        include_tags, tag_syntax, TagSyntax.HTML, unsupported_tags, runtime_placeholders, inline_placeholders,
        placeholder_syntaxes,
    )


def rendering(options: Projection) -> Callable[[Item], Item] | None:
    """What completes a native unit under `options`: its markup rendered in
    the tag syntax asked for, as the per-unit road renders a projected unit;
    None where no tags are asked for."""
    if not options.include_tags:
        return None

    def render(item: Item) -> Item:
        return item[0], options.project(item[1], True)

    return render


def decline_to(reader_name: str, reason: str, fallback: Callable[[], Iterator[Item]]) -> Iterator[Item]:
    """The per-unit road alone, for a file the native road declined before
    handing out any unit."""
    count_decline(reader_name, reason)
    return fallback()


def skipped(items: Iterator[Item], count: int) -> Generator[Item, None, None]:
    """`items` after its first `count`; closed when done, as the source of
    a stream is."""
    try:
        passed = 0
        for item in items:
            if passed < count:
                passed += 1
                continue
            yield item
    finally:
        close: Any = getattr(items, "close", None)
        if close is not None:
            close()
