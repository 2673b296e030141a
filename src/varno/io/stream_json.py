"""JSON Lines records: the unit members a record may carry and how one unit
becomes one single-line JSON object. The writer that streams an input file
into such a file is `varno.stream.json_lines`.

The stream is an output format only; nothing in the package reads it back.
"""

from __future__ import annotations

import json
from collections.abc import Iterable
from typing import Any, Final

from varno.core.upward import moved_attribute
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


def normalize_context(context: Iterable[VarnoJsonContext | str] | None) -> tuple[VarnoJsonContext, ...]:
    if context is None:
        return DEFAULT_JSON_CONTEXT
    return tuple(_normalize_context_item(item) for item in context)
_normalize_context = normalize_context


def _normalize_context_item(item: VarnoJsonContext | str) -> VarnoJsonContext:
    if isinstance(item, VarnoJsonContext):
        return item
    if isinstance(item, str):
        return VarnoJsonContext(item)
    raise TypeError(f"context item must be VarnoJsonContext or str, not {type(item).__name__}")


def encode_record(unit_id: str, data: Data, selected: tuple[VarnoJsonContext, ...]) -> str:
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
_encode_record = encode_record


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


def __getattr__(name: str) -> Any:
    # The writer opens and reads an input file, which the reading roads
    # above the records do: it lives there, and the package root binds its home.
    return moved_attribute(__name__, name)
