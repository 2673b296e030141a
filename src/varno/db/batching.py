"""Cutting a load's serialized units into batches: the byte estimate of a
unit, the batching by count and estimated bytes, the refusal of texts the
server cannot store, and the in-batch removal of exact repeats.

Everything here is synchronous and pure; it runs between the database
requests of one load. Oversize units, NUL characters and lone surrogates
raise ValueError naming the unit; wrongly typed records raise TypeError.
"""

from __future__ import annotations

import json
from collections.abc import Iterable, Iterator
from typing import Final

from varno.type_checks import expected_type_error
from varno.db.models import (
    CommentInsertRow,
    JsonValue,
    PartInsertRow,
    SerializedUnit,
    TagInsertRow,
    UnitInsertRow,
)

_COMPACT_JSON_ENCODER: Final = json.JSONEncoder(separators=(",", ":"), ensure_ascii=False)

_NUL: Final = "\x00"


def text_bytes(value: str | None) -> int:
    if value is None:
        return 2
    if value.isascii():
        return len(value)
    return len(value.encode("utf-8"))
_text_bytes = text_bytes


def integer_bytes(value: int | None) -> int:
    if value is None:
        return 2
    if isinstance(value, bool) or not isinstance(value, int):
        raise expected_type_error("int", value)
    return len(str(value))
_integer_bytes = integer_bytes


def json_column_text(value: dict[str, JsonValue]) -> str:
    """The compact JSON text of a map, as the staging COPY sends it to a
    jsonb column (an empty map, most units' case, without the encoder)."""
    if not value:
        return "{}"
    return _COMPACT_JSON_ENCODER.encode(value)


def json_bytes(value: dict[str, JsonValue]) -> int:
    if not value:
        return 2
    total = 0
    for piece in _COMPACT_JSON_ENCODER.iterencode(value):
        total += len(piece.encode("utf-8"))
    return total
_json_bytes = json_bytes


def unit_row_bytes(row: UnitInsertRow) -> int:
    if not isinstance(row, UnitInsertRow):
        raise expected_type_error("varno.db.models.UnitInsertRow", row)
    total = 20
    for text in (
        row.load_id,
        row.id,
        row.unit_key,
        row.source_text,
        row.source_match_text,
        row.placeholder_signature,
        row.target_text,
        row.source_locale,
        row.target_locale,
        row.status,
        row.previous_source,
        row.next_source,
        row.project,
        row.domain,
        row.plural_variant,
        row.plural_category,
    ):
        total += text_bytes(text)
    total += integer_bytes(row.placeholder_index_version)
    total += integer_bytes(row.usage_count)
    total += integer_bytes(row.plural_count)
    return total + json_bytes(row.extensions)
_unit_row_bytes = unit_row_bytes


def _tag_row_bytes(row: TagInsertRow) -> int:
    if not isinstance(row, TagInsertRow):
        raise expected_type_error("varno.db.models.TagInsertRow", row)
    total = 12 + 1
    for text in (
        row.load_id,
        row.source_locale,
        row.tag_id,
        row.tag_type,
        row.attribute_data,
        row.pair_id,
        row.original_name,
        row.original_text,
    ):
        total += text_bytes(text)
    total += integer_bytes(row.position) + integer_bytes(row.tag_order)
    return total + json_bytes(row.attributes)


def part_row_bytes(row: PartInsertRow) -> int:
    if not isinstance(row, PartInsertRow):
        raise expected_type_error("varno.db.models.PartInsertRow", row)
    total = 6 + 1
    for text in (row.load_id, row.source_locale, row.part_type, row.value):
        total += text_bytes(text)
    return total + integer_bytes(row.position)
_part_row_bytes = part_row_bytes


def _comment_row_bytes(row: CommentInsertRow) -> int:
    if not isinstance(row, CommentInsertRow):
        raise expected_type_error("varno.db.models.CommentInsertRow", row)
    total = 9
    for text in (
        row.load_id,
        row.source_locale,
        row.context,
        row.timestamp,
        row.context_key,
        row.system,
        row.project,
        row.creator_id,
    ):
        total += text_bytes(text)
    return total + json_bytes(row.extensions)


def serialized_unit_bytes(item: SerializedUnit) -> int:
    if not isinstance(item, SerializedUnit):
        raise expected_type_error("varno.db.models.SerializedUnit", item)
    total = unit_row_bytes(item.unit)
    for tag in item.tags:
        total += _tag_row_bytes(tag)
    for part in item.parts:
        total += part_row_bytes(part)
    for comment in item.comments:
        total += _comment_row_bytes(comment)
    return total
_serialized_unit_bytes = serialized_unit_bytes


def unstorable_reason(text: str) -> str | None:
    """Why PostgreSQL text cannot hold `text`, or None when it can: a NUL
    character, or a lone surrogate, which has no UTF-8 form."""
    if _NUL in text:
        return "a NUL character"
    if text.isascii():
        return None
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        return "a lone surrogate"
    return None


def _json_unstorable(value: JsonValue) -> str | None:
    if isinstance(value, str):
        return unstorable_reason(value)
    if isinstance(value, dict):
        for key, item in value.items():
            reason = unstorable_reason(key) or _json_unstorable(item)
            if reason is not None:
                return reason
        return None
    if isinstance(value, list):
        for item in value:
            reason = _json_unstorable(item)
            if reason is not None:
                return reason
    return None


def _first_unstorable(texts: Iterable[str | None]) -> str | None:
    for text in texts:
        if text is not None:
            reason = unstorable_reason(text)
            if reason is not None:
                return reason
    return None


def _unstorable_field(item: SerializedUnit) -> tuple[str, str] | None:
    """The first stored value of `item` that PostgreSQL text or jsonb cannot
    hold, as (where, why)."""
    unit = item.unit
    named: list[tuple[str, str | None]] = [
        ("unit_key", unit.unit_key),
        ("source_text", unit.source_text),
        ("target_text", unit.target_text),
        ("source_locale", unit.source_locale),
        ("target_locale", unit.target_locale),
        ("status", unit.status),
        ("previous_source", unit.previous_source),
        ("next_source", unit.next_source),
        ("project", unit.project),
        ("domain", unit.domain),
        ("plural_variant", unit.plural_variant),
        ("plural_category", unit.plural_category),
        ("source_match_text", unit.source_match_text),
        ("placeholder_signature", unit.placeholder_signature),
    ]
    for name, text in named:
        if text is not None:
            reason = unstorable_reason(text)
            if reason is not None:
                return name, reason
    reason = _json_unstorable(unit.extensions)
    if reason is not None:
        return "extensions", reason
    for tag in item.tags:
        texts = (tag.tag_id, tag.tag_type, tag.attribute_data, tag.pair_id, tag.original_name, tag.original_text)
        reason = _first_unstorable(texts) or _json_unstorable(tag.attributes)
        if reason is not None:
            return "tag " + repr(tag.tag_id), reason
    for part in item.parts:
        reason = _first_unstorable((part.value, part.part_type))
        if reason is not None:
            return "segment part " + str(part.position), reason
    for index, comment in enumerate(item.comments):
        texts = (
            comment.context,
            comment.timestamp,
            comment.context_key,
            comment.system,
            comment.project,
            comment.creator_id,
        )
        reason = _first_unstorable(texts) or _json_unstorable(comment.extensions)
        if reason is not None:
            return "comment " + str(index + 1), reason
    return None


def unstorable_unit_error(unit_key: str, where: str, why: str) -> ValueError:
    return ValueError(f"translation-memory unit {unit_key!r} holds {why} in {where}; PostgreSQL text cannot store it")


def _refuse_unstorable(item: SerializedUnit) -> None:
    found = _unstorable_field(item)
    if found is not None:
        raise unstorable_unit_error(item.unit.unit_key, found[0], found[1])


def iter_load_batches(
    units: Iterable[SerializedUnit], *, batch_size: int, max_batch_bytes: int
) -> Iterator[list[SerializedUnit]]:
    batch: list[SerializedUnit] = []
    batch_bytes = 0
    for item in units:
        _refuse_unstorable(item)
        item_bytes = serialized_unit_bytes(item)
        if item_bytes > max_batch_bytes:
            raise ValueError(
                f"translation-memory unit {item.unit.unit_key!r} requires {item_bytes} serialized bytes; "
                f"max_batch_bytes is {max_batch_bytes}"
            )
        if batch and (len(batch) >= batch_size or batch_bytes + item_bytes > max_batch_bytes):
            yield batch
            batch = []
            batch_bytes = 0
        batch.append(item)
        batch_bytes += item_bytes
    if batch:
        yield batch
_iter_load_batches = iter_load_batches


def deduplicate_batch(batch: list[SerializedUnit]) -> list[SerializedUnit]:
    """`batch` without exact repeats of an earlier unit's key texts (and,
    for an untranslated unit, its key).

    Texts are compared as they are: folding case here could disagree with
    the server's own folding. The merge removes what the server's unique key
    holds to be one unit (case folded and hashed by the server) after
    staging.
    """
    if not isinstance(batch, list):
        raise expected_type_error("list", batch)
    seen: set[tuple[str, str | None, str, str, str, str, str]] = set()
    kept: list[SerializedUnit] = []
    for item in batch:
        if not isinstance(item, SerializedUnit):
            raise expected_type_error("varno.db.models.SerializedUnit", item)
        unit = item.unit
        key = (
            unit.source_text,
            unit.target_text,
            unit.source_locale,
            unit.target_locale,
            unit.previous_source,
            unit.next_source,
            # Untranslated units are one only under one key, as across loads.
            unit.unit_key if unit.target_text is None else "",
        )
        if key in seen:
            continue
        seen.add(key)
        kept.append(item)
    return kept
_deduplicate_batch = deduplicate_batch
