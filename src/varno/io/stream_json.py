"""JSON Lines output: one single-line JSON object per unit, and the writer
that streams any readable input file into such a file.

The stream is an output format only; nothing in the package reads it back.
"""

from __future__ import annotations

import asyncio
import functools
import json
from collections.abc import AsyncIterator, Coroutine, Iterable
from os import PathLike
from pathlib import Path
from typing import IO, Any, Final, Protocol

from varno.compat import StrEnum
from varno.data.structure import (
    AdjacentContext,
    CodePart,
    Comment,
    Data,
    Meta,
    Origin,
    Plural,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
)
from varno.data.tag_types import TieData
from varno.data.targets import target_status, target_text
from varno.io.atomic import _run_named, atomic_output_path, run_cancellable_export


class VarnoJsonContext(StrEnum):
    """The unit members a JSON Lines record may carry."""

    SOURCE = "source"
    TARGET = "target"
    PLURAL = "plural"
    TAGS = "tags"
    META = "meta"
    STATUS = "status"
    COMMENTS = "comments"
    PREVIOUS_CONTEXT = "previous_context"
    NEXT_CONTEXT = "next_context"
    EXTENSIONS = "extensions"


DEFAULT_JSON_CONTEXT: Final[tuple[VarnoJsonContext, ...]] = (VarnoJsonContext.SOURCE, VarnoJsonContext.TARGET)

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

# Field names of each record, in declaration order: the keys of its object.
_RECORD_FIELDS: Final[dict[type, tuple[str, ...]]] = {
    Plural: ("variant", "count", "category", "extensions"),
    Tags: ("source_tag_map", "target_tag_map", "source_parts", "target_parts"),
    TieData: (
        "id",
        "type",
        "attributes",
        "attribute_data",
        "position",
        "order",
        "pair_id",
        "original_name",
        "original_text",
    ),
    TextPart: ("value",),
    CodePart: ("ref",),
    Meta: ("usage_count", "last_used", "first_used", "created", "updated", "max_length", "min_length", "extensions"),
    Comment: ("context", "timestamp", "origin", "context_key", "extensions"),
    Origin: ("system", "project", "creator_id", "extensions"),
    AdjacentContext: ("unit_id", "source", "target", "extensions"),
    TargetTags: ("tag_map", "parts"),
    TargetData: ("text", "status", "tags", "plural", "meta", "comments", "extensions"),
    Data: (
        "source",
        "target",
        "targets",
        "plural",
        "tags",
        "meta",
        "status",
        "comments",
        "previous_context",
        "next_context",
        "extensions",
    ),
}

_ENCODER: Final = json.JSONEncoder(ensure_ascii=False, separators=(",", ":"), default=str)


# ---------------------------------------------------------------- records


def _normalize_context(context: Iterable[VarnoJsonContext | str] | None) -> tuple[VarnoJsonContext, ...]:
    if context is None:
        return DEFAULT_JSON_CONTEXT
    return tuple(_normalize_context_item(item) for item in context)


def _normalize_context_item(item: VarnoJsonContext | str) -> VarnoJsonContext:
    if isinstance(item, VarnoJsonContext):
        return item
    if isinstance(item, str):
        return VarnoJsonContext(item)
    raise TypeError(f"context item must be VarnoJsonContext or str, not {type(item).__name__}")


def _encode_record(unit_id: str, data: Data, selected: tuple[VarnoJsonContext, ...]) -> str:
    """The unit's line, LF included."""
    if selected == DEFAULT_JSON_CONTEXT:
        # The common case, encoded without building an object.
        return (
            '{"id":'
            + _ENCODER.encode(unit_id)
            + ',"source":'
            + _ENCODER.encode(data.source)
            + ',"target":'
            + _ENCODER.encode(target_text(data, None))
            + "}\n"
        )
    record: dict[str, Any] = {"id": unit_id}
    for key in selected:
        record[str(key)] = _json_value(data, key)
    return _ENCODER.encode(record) + "\n"


def _json_value(data: Data, key: VarnoJsonContext) -> Any:
    if key == VarnoJsonContext.SOURCE:
        return data.source
    if key == VarnoJsonContext.TARGET:
        # A bilingual file keeps its translation under its locale.
        return target_text(data, None)
    if key == VarnoJsonContext.PLURAL:
        return _to_jsonable(data.plural)
    if key == VarnoJsonContext.TAGS:
        return _to_jsonable(data.tags)
    if key == VarnoJsonContext.META:
        return _to_jsonable(data.meta)
    if key == VarnoJsonContext.STATUS:
        return str(target_status(data, None))
    if key == VarnoJsonContext.COMMENTS:
        return _to_jsonable(data.comments)
    if key == VarnoJsonContext.PREVIOUS_CONTEXT:
        return _to_jsonable(data.previous_context)
    if key == VarnoJsonContext.NEXT_CONTEXT:
        return _to_jsonable(data.next_context)
    return _to_jsonable(data.extensions)


def _to_jsonable(value: Any) -> Any:
    names = _RECORD_FIELDS.get(type(value))
    if names is not None:
        return _record_object(value, names)
    if isinstance(value, list):
        return [_to_jsonable(item) for item in value]
    if isinstance(value, dict):
        converted: dict[str, Any] = {}
        for key, item in value.items():
            converted[str(key)] = _to_jsonable(item)
        return converted
    return value


def _record_object(record: Any, names: tuple[str, ...]) -> dict[str, Any]:
    return {name: _record_member(getattr(record, name)) for name in names}


def _record_member(value: Any) -> Any:
    """A value inside a record: walked deeply, map keys left to the encoder."""
    names = _RECORD_FIELDS.get(type(value))
    if names is not None:
        return _record_object(value, names)
    if isinstance(value, (list, tuple)):
        return [_record_member(item) for item in value]
    if isinstance(value, dict):
        return {key: _record_member(item) for key, item in value.items()}
    return value


# ----------------------------------------------------------------- writer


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
    return _write_stream(
        filepath,
        output,
        context,
        source_language,
        target_language,
        include_tags,
        syntax,
        policy,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )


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
    include_tags: bool,
    tag_syntax: Any,
    unsupported_tags: Any,
    runtime_placeholders: bool,
    inline_placeholders: bool,
    placeholder_syntaxes: Any,
) -> Path:
    input_path = _as_path("filepath", filepath)
    output_path = _resolve_output_path(input_path, _as_path("output", output))
    selected = _normalize_context(context)
    input_format = await _detect_format(input_path)
    with atomic_output_path(output_path, "w", encoding="utf-8", newline="\n") as stream:
        units = _stream_units(
            input_path,
            input_format,
            selected,
            source_language,
            target_language,
            include_tags,
            tag_syntax,
            unsupported_tags,
            runtime_placeholders,
            inline_placeholders,
            placeholder_syntaxes,
        )
        # The units are closed outside the handler: the compiled build keeps
        # an exception caught around an await in a `finally` block pending on
        # the thread, and every later call would raise it again.
        failure: BaseException | None = None
        try:
            await _write_units(stream, units, selected, not include_tags)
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
    from varno.formats import detect_input_format

    return await asyncio.to_thread(_run_named, _DETECT_THREAD_NAME, detect_input_format, input_path)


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
        batch.append(_encode_record(unit_id, unit, selected))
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
    include_tags: bool,
    tag_syntax: Any,
    unsupported_tags: Any,
    runtime_placeholders: bool,
    inline_placeholders: bool,
    placeholder_syntaxes: Any,
) -> Any:
    from varno.data.read_options import ReadOptions
    from varno.formats import units_for_json_lines

    options = ReadOptions(
        include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes
    )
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
