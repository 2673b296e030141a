"""The JSON Lines writer: the units of any readable input file streamed into
a JSON Lines file, one record per unit (`varno.io.stream_json`), without
holding the document in memory.

`write_varno_json_stream` detects the input's format, opens its reader as
an asynchronous stream of units through the format table, and writes the
records in batches of 256 through an atomic output file, each batch on a
worker thread through the cancellable runner. `write_json_lines` places the
output by what exists first; the facade's dumps, the stream layer's
`write_jsonl` and the quick TMX conversions all take that road.
"""

from __future__ import annotations

import asyncio
import functools
import os
import uuid
from collections.abc import AsyncIterator, Coroutine, Iterable
from os import PathLike
from pathlib import Path
from typing import IO, Any, Final, Protocol

from varno.data.read_options import ReadOptions
from varno.data.structure import Data
from varno.formats import detect_input_format, units_for_json_lines
from varno.io.atomic import run_named, atomic_output_path, run_cancellable_export
from varno.io.stream_json import VarnoJsonContext, encode_record, encode_record as _encode_record, normalize_context, normalize_context as _normalize_context

_WRITE_BATCH_SIZE = 256

_DETECT_THREAD_NAME: Final = "varno-detect"

_FULL_TMX_ITEMS: Final = frozenset(
    {
        VarnoJsonContext.PLURAL,
        VarnoJsonContext.TAGS,
        VarnoJsonContext.META,
        VarnoJsonContext.COMMENTS,
        VarnoJsonContext.PREVIOUS_CONTEXT,
        VarnoJsonContext.NEXT_CONTEXT,
        VarnoJsonContext.EXTENSIONS,
    }
)


class _AsyncClosable(Protocol):
    async def aclose(self) -> None: ...


def _check_bool(name: str, value: object) -> None:
    if not isinstance(value, bool):
        raise TypeError(f"{name} must be bool, not {type(value).__name__}")


def _check_optional_str(name: str, value: object) -> None:
    if value is not None and not isinstance(value, str):
        raise TypeError(f"{name} must be str or None, not {type(value).__name__}")


def _reader_enum(name: str, enum_class: type, value: object, default: object) -> Any:
    """A reader option of the inline-code enumerations; None picks its default."""
    if value is None:
        return default
    if not isinstance(value, enum_class):
        raise TypeError(f"{name} must be {enum_class.__name__}, not {type(value).__name__}")
    return value


def write_varno_json_stream(
    filepath: object,
    output: object,
    context: Iterable[VarnoJsonContext | str] | None = None,
    *,
    source_language: str | None = None,
    target_language: str | None = None,
    include_tags: bool = False,
    tag_syntax: Any = None,
    unsupported_tags: Any = None,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> Coroutine[Any, Any, Path]:
    """Stream the units of any readable input file into a JSON Lines file.

    Returns the coroutine of the run; argument kinds are checked here, and
    nothing else happens until it is awaited. ``tag_syntax`` and
    ``unsupported_tags`` default to ``TagSyntax.NATIVE`` and
    ``UnsupportedTagPolicy.ERROR``.
    """
    _check_optional_str("source_language", source_language)
    _check_optional_str("target_language", target_language)
    _check_bool("include_tags", include_tags)
    _check_bool("runtime_placeholders", runtime_placeholders)
    _check_bool("inline_placeholders", inline_placeholders)
    # The inline-code enumerations load with the first call.
    from varno.types.content import TagSyntax, UnsupportedTagPolicy

    syntax = _reader_enum("tag_syntax", TagSyntax, tag_syntax, TagSyntax.NATIVE)
    policy = _reader_enum("unsupported_tags", UnsupportedTagPolicy, unsupported_tags, UnsupportedTagPolicy.ERROR)
    options = ReadOptions(include_tags, syntax, policy, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return _write_stream(filepath, output, context, source_language, target_language, options)


def _as_path(name: str, value: object) -> Path:
    if isinstance(value, (str, PathLike)):
        return Path(value)
    raise TypeError(f"{name} must be str or a path, not {type(value).__name__}")


async def _write_stream(
    filepath: object,
    output: object,
    context: Iterable[VarnoJsonContext | str] | None,
    source_language: str | None,
    target_language: str | None,
    options: ReadOptions,
) -> Path:
    input_path = _as_path("filepath", filepath)
    output_path = _resolve_output_path(input_path, _as_path("output", output))
    selected = normalize_context(context)
    input_format = await _detect_format(input_path)
    with atomic_output_path(output_path, "w", encoding="utf-8", newline="\n") as stream:
        units = _stream_units(input_path, input_format, selected, source_language, target_language, options)
        # The units are closed outside the handler: the compiled build keeps
        # an exception caught around an await in a `finally` block pending on
        # the thread, and every later call would raise it again.
        failure: BaseException | None = None
        try:
            await _write_units(stream, units, selected, not options.include_tags)
        except BaseException as error:
            failure = error
        try:
            await _close_units(units)
        except BaseException as close_error:
            if failure is not None and close_error.__context__ is None:
                close_error.__context__ = failure
            raise
        if failure is not None:
            raise failure
    return output_path


async def _detect_format(input_path: Path) -> Any:
    # The format table detects and reads: it is the one place that knows
    # how each format is read.
    return await asyncio.to_thread(run_named, _DETECT_THREAD_NAME, detect_input_format, input_path)


async def _write_units(
    stream: IO[str], units: AsyncIterator[Any], selected: tuple[VarnoJsonContext, ...], resolve: bool
) -> None:
    """The records of `units`. With `resolve`, a unit's placeholders and codes
    are written as the text they stand for, never as the reader's tokens; a
    read that included tags has written them into the texts as markup."""
    from varno.export_projection import prepare_export_data

    batch: list[str] = []
    async for item in units:
        unit_id, unit = item
        if not isinstance(unit_id, str) or not isinstance(unit, Data):
            raise TypeError(
                f"reader must yield (str, Data) pairs, not ({type(unit_id).__name__}, {type(unit).__name__})"
            )
        if resolve:
            unit = prepare_export_data(unit, resolve_placeholders=True, unit_id=unit_id)
        batch.append(encode_record(unit_id, unit, selected))
        if len(batch) >= _WRITE_BATCH_SIZE:
            await _write_batch_quiescent(stream, batch)
            batch = []
    if batch:
        await _write_batch_quiescent(stream, batch)


async def _close_units(units: Any) -> None:
    if hasattr(units, "aclose"):
        closable: _AsyncClosable = units
        await closable.aclose()


def _resolve_output_path(input_path: Path, output: Path) -> Path:
    """``output`` itself when it has a suffix, else a directory for the file."""
    if output.suffix:
        return output
    return output / (input_path.stem + ".jsonl")


def _stream_units(
    input_path: Path,
    input_format: Any,
    selected: tuple[VarnoJsonContext, ...],
    source_language: str | None,
    target_language: str | None,
    options: ReadOptions,
) -> Any:
    return units_for_json_lines(str(input_path), input_format, source_language, target_language, _tmx_mode(selected), options)


def _tmx_mode(selected: tuple[VarnoJsonContext, ...]) -> str:
    """Read only as much of each TMX unit as the selection shows (the value
    of a TMX parse mode)."""
    for item in selected:
        if item in _FULL_TMX_ITEMS:
            return "full"
    if VarnoJsonContext.STATUS in selected:
        return "text_status"
    return "text"


async def _write_batch_quiescent(stream: IO[str], lines: list[str]) -> None:
    """Write one batch on a worker thread; a started batch is written whole,
    since the work ignores the runner's cancellation event."""
    await run_cancellable_export(functools.partial(_write_batch_ignoring_event, stream, lines))


def _write_batch_ignoring_event(stream: IO[str], lines: list[str], cancellation: object) -> None:
    _write_batch(stream, lines)


def _write_batch(stream: IO[str], lines: list[str]) -> None:
    stream.writelines(lines)


def _jsonl_target(filepath: Any, output: Any) -> tuple[Path, Path | None]:
    """Where the JSON Lines file goes, with what exists looked at first: an
    existing directory receives <stem>.jsonl even when its name has a dot,
    and an existing file is replaced even when its name has none. Returns
    the path to hand the writer and, for a suffix-less existing file, the
    file to move its result onto."""
    chosen = Path(output)
    if chosen.is_dir():
        return chosen / (Path(filepath).stem + ".jsonl"), None
    if chosen.exists() and not chosen.suffix:
        staging = chosen.with_name(f".{chosen.name}.varno-{uuid.uuid4().hex[:12]}.jsonl")
        return staging, chosen
    return chosen, None


async def write_json_lines(
    filepath: Any,
    output: Any,
    context: Any,
    source_language: str | None,
    target_language: str | None,
    options: ReadOptions,
) -> Path:
    """The JSON Lines road of every door, its arguments checked there: the
    output placed by what exists, then the writer's run."""
    written, final = _jsonl_target(filepath, output)
    if final is None:
        return await _write_stream(filepath, written, context, source_language, target_language, options)
    try:
        await _write_stream(filepath, written, context, source_language, target_language, options)
        os.replace(written, final)
    finally:
        if written.exists():
            written.unlink()
    return final
