"""The row layout of a translation-memory unit: one unit and one target
locale to staged rows, a document to a lazy sequence of them, and fetched
rows back to a unit.

What the unit model holds beyond the columns travels in the unit row's
`extensions` map under reserved "_varno_" keys. Unit extensions of the
caller's own whose names begin with that prefix are stored under
`USER_KEY_PREFIX` so that they can never be read as one of the reserved
entries, and come back under their own names.

Writing checks the model's types and raises TypeError; reading is lenient:
a missing or wrongly typed payload reads as its empty value, and unknown
statuses, plural categories and tag types take fixed fallbacks.
"""

from __future__ import annotations

import json
import os
from collections.abc import Iterator
from typing import Final, Protocol, TypeAlias

from varno.type_checks import checked_str, expected_type_error
from varno.data.structure import (
    AdjacentContext,
    BaseStructure,
    CodePart,
    Comment,
    Data,
    Meta,
    OMITTED_DICT,
    OMITTED_LIST,
    OMITTED_META,
    Origin,
    Plural,
    PluralCategory,
    SegmentPart,
    StreamingStructure,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from varno.data.tag_types import TieData, TieType
from varno.db.batching import unstorable_reason, unstorable_unit_error
from varno.db.matching import PLACEHOLDER_INDEX_VERSION, canonical_match_text
from varno.db.placeholder_texts import plain_reading
from varno.db.schema import CHILD_COMMENTS, CHILD_PARTS, CHILD_TAGS
from varno.placeholders import CanonicalPlaceholderText
from varno.db.models import (
    CommentFetchRow,
    CommentInsertRow,
    JsonValue,
    PartFetchRow,
    PartInsertRow,
    SerializedUnit,
    TagFetchRow,
    UnitFetchRow,
    TagInsertRow,
    UnitInsertRow,
    UnitWithChildren,
)

Structure: TypeAlias = BaseStructure | StreamingStructure

META_KEY: Final = "_varno_meta"
PLURAL_PRESENT_KEY: Final = "_varno_plural_present"
PLURAL_EXTENSIONS_KEY: Final = "_varno_plural_extensions"
PREVIOUS_CONTEXT_KEY: Final = "_varno_previous_context"
NEXT_CONTEXT_KEY: Final = "_varno_next_context"
TAG_ORIGINAL_TEXT_PRESENCE_KEY: Final = "_varno_tag_original_text_presence"
# The source and target as the unit spelled them, placeholder tokens and
# all, when the row stores their plain reading instead.
CODED_TEXTS_KEY: Final = "_varno_coded_texts"
# How a reader's placeholder token begins ("{VARNO_P1}").
READER_TOKEN_MARK: Final = "{VARNO_P"
RESERVED_PREFIX: Final = "_varno_"
# A unit extension of the caller's own named with the reserved prefix is
# stored under this prefix followed by its name.
USER_KEY_PREFIX: Final = "_varno_user:"
_RESERVED_KEYS: Final = frozenset(
    {
        META_KEY,
        PLURAL_PRESENT_KEY,
        PLURAL_EXTENSIONS_KEY,
        PREVIOUS_CONTEXT_KEY,
        NEXT_CONTEXT_KEY,
        TAG_ORIGINAL_TEXT_PRESENCE_KEY,
        CODED_TEXTS_KEY,
    }
)
_COMPACT_JSON: Final = json.JSONEncoder(ensure_ascii=False, separators=(",", ":"))


# A random (version 4) UUID in its text form, made without a `uuid.UUID`:
# a load makes two per row, and the object's checks cost more than the
# random bytes.
_UUID_CLEAR: Final = ~((0xF000 << 64) | (0xC000 << 48)) & ((1 << 128) - 1)
_UUID_SET: Final = (0x4000 << 64) | (0x8000 << 48)


def _new_uuid() -> str:
    value = (int.from_bytes(os.urandom(16), "big") & _UUID_CLEAR) | _UUID_SET
    digits = f"{value:032x}"
    return f"{digits[:8]}-{digits[8:12]}-{digits[12:16]}-{digits[16:20]}-{digits[20:]}"


class _ClosableIterator(Protocol):
    def close(self) -> None: ...


# ---------------------------------------------------------------- writing


def _str_dict_json(values: dict[str, str]) -> dict[str, JsonValue]:
    if not isinstance(values, dict):
        raise expected_type_error("dict", values)
    copy: dict[str, JsonValue] = {}
    for key, value in values.items():
        copy[checked_str(key)] = checked_str(value)
    return copy


def _put_optional_int(payload: dict[str, JsonValue], key: str, value: int | None) -> None:
    if value is not None:
        payload[key] = value


def _put_optional_str(payload: dict[str, JsonValue], key: str, value: str | None) -> None:
    if value is not None:
        payload[key] = value


def _meta_payload(meta: Meta) -> dict[str, JsonValue]:
    payload: dict[str, JsonValue] = {}
    _put_optional_int(payload, "usage_count", meta.usage_count)
    _put_optional_str(payload, "last_used", meta.last_used)
    _put_optional_str(payload, "first_used", meta.first_used)
    _put_optional_str(payload, "created", meta.created)
    _put_optional_str(payload, "updated", meta.updated)
    _put_optional_int(payload, "max_length", meta.max_length)
    _put_optional_int(payload, "min_length", meta.min_length)
    if meta.extensions:
        payload["extensions"] = _str_dict_json(meta.extensions)
    return payload


def _context_payload(context: AdjacentContext | None) -> dict[str, JsonValue]:
    payload: dict[str, JsonValue] = {}
    if context is None:
        return payload
    _put_optional_str(payload, "unit_id", context.unit_id)
    _put_optional_str(payload, "target", context.target)
    if context.extensions:
        payload["extensions"] = _str_dict_json(context.extensions)
    return payload


def _empty_original_text_keys(tag_map: dict[str, TieData]) -> list[JsonValue]:
    keys: list[JsonValue] = []
    for key, tag in tag_map.items():
        if isinstance(tag, TieData) and tag.original_text == "":
            keys.append(key)
    return keys


def _tag_original_text_presence(tags: Tags | None) -> dict[str, JsonValue]:
    payload: dict[str, JsonValue] = {}
    if tags is None:
        return payload
    source = _empty_original_text_keys(tags.source_tag_map)
    if source:
        payload["source"] = source
    target = _empty_original_text_keys(tags.target_tag_map)
    if target:
        payload["target"] = target
    return payload


def _stored_extension_key(key: str) -> str:
    return USER_KEY_PREFIX + key if key.startswith(RESERVED_PREFIX) else key


def _data_extensions(data: Data) -> dict[str, JsonValue]:
    payload: dict[str, JsonValue] = {}
    for key, value in _str_dict_json(data.extensions).items():
        payload[_stored_extension_key(key)] = value
    meta = _meta_payload(data.meta)
    if meta:
        payload[META_KEY] = meta
    if data.plural is not None:
        payload[PLURAL_PRESENT_KEY] = True
        if data.plural.extensions:
            payload[PLURAL_EXTENSIONS_KEY] = _str_dict_json(data.plural.extensions)
    previous = _context_payload(data.previous_context)
    if previous:
        payload[PREVIOUS_CONTEXT_KEY] = previous
    following = _context_payload(data.next_context)
    if following:
        payload[NEXT_CONTEXT_KEY] = following
    presence = _tag_original_text_presence(data.tags)
    if presence:
        payload[TAG_ORIGINAL_TEXT_PRESENCE_KEY] = presence
    return payload


def _serialize_tag(load_id: str, source_locale: str, tag_id: str, tag: TieData, is_source: bool) -> TagInsertRow:
    if not isinstance(tag, TieData):
        raise expected_type_error("varno.data.tag_types.TieData", tag)
    return TagInsertRow(
        load_id=load_id,
        source_locale=source_locale,
        tag_id=checked_str(tag_id),
        tag_type=tag.type.value,
        position=tag.position,
        tag_order=tag.order,
        attribute_data=tag.attribute_data,
        pair_id=tag.pair_id or "",
        original_name=tag.original_name or "",
        original_text=tag.original_text or "",
        attributes=_str_dict_json(tag.attributes),
        is_source=is_source,
    )


def _serialize_parts(load_id: str, source_locale: str, parts: list[SegmentPart], is_source: bool) -> list[PartInsertRow]:
    rows: list[PartInsertRow] = []
    for position, part in enumerate(parts):
        if isinstance(part, CodePart):
            part_type, value = "code", part.ref
        elif isinstance(part, TextPart):
            part_type, value = "text", part.value
        else:
            raise expected_type_error("union[varno.data.structure.TextPart, varno.data.structure.CodePart]", part)
        rows.append(PartInsertRow(load_id, source_locale, is_source, position, part_type, value))
    return rows


def _serialize_tags(load_id: str, source_locale: str, tags: Tags | None) -> tuple[list[TagInsertRow], list[PartInsertRow]]:
    if tags is None:
        return [], []
    tag_rows: list[TagInsertRow] = []
    for tag_id, tag in tags.source_tag_map.items():
        tag_rows.append(_serialize_tag(load_id, source_locale, tag_id, tag, True))
    for tag_id, tag in tags.target_tag_map.items():
        tag_rows.append(_serialize_tag(load_id, source_locale, tag_id, tag, False))
    part_rows = _serialize_parts(load_id, source_locale, tags.source_parts, True)
    part_rows.extend(_serialize_parts(load_id, source_locale, tags.target_parts, False))
    return tag_rows, part_rows


def _serialize_comments(load_id: str, source_locale: str, comments: list[Comment]) -> list[CommentInsertRow]:
    rows: list[CommentInsertRow] = []
    for comment in comments:
        if not isinstance(comment, Comment):
            raise expected_type_error("varno.data.structure.Comment", comment)
        origin = comment.origin
        rows.append(
            CommentInsertRow(
                load_id=load_id,
                source_locale=source_locale,
                context=comment.context,
                timestamp=comment.timestamp or "",
                context_key=comment.context_key or "",
                system=(origin.system or "") if origin is not None else "",
                project=(origin.project or "") if origin is not None else "",
                creator_id=(origin.creator_id or "") if origin is not None else "",
                extensions=_str_dict_json(comment.extensions),
            )
        )
    return rows


def _context_source(context: AdjacentContext | None) -> str:
    if context is None or context.source is None:
        return ""
    return context.source


def _comment_project(comments: list[Comment]) -> str:
    for comment in comments:
        if comment.origin is not None and comment.origin.project is not None:
            return comment.origin.project
    return ""


def _extension_text(data: Data, key: str) -> str:
    value: object = data.extensions.get(key, "")
    return checked_str(value)


def _gettext_flags(data: Data) -> str | None:
    # A unit read from a catalog keeps its flags ("python-format, fuzzy")
    # among its extensions, which a load stores as they are.
    flags: object = data.extensions.get("flags")
    return flags if isinstance(flags, str) and flags else None


def _plain_source(data: Data) -> str:
    return _plain_text(data.source, data.tags, True)


def _plain_target(data: Data) -> str | None:
    if data.target is None:
        return None
    return _plain_text(data.target, data.tags, False)


def _plain_text(text: str, tags: Tags | None, is_source: bool) -> str:
    if tags is None:
        return text
    if is_source:
        return plain_reading(text, tags.source_tag_map, tags.source_parts)
    return plain_reading(text, tags.target_tag_map, tags.target_parts)


def _coded_texts(data: Data, source: str, target: str | None) -> dict[str, JsonValue]:
    return _coded_payload(data.source, data.target, source, target)


def _coded_payload(source: str, target: str | None, plain_source: str, plain_target: str | None) -> dict[str, JsonValue]:
    payload: dict[str, JsonValue] = {}
    # A stored source that keeps a reader's token is kept aside as well,
    # even unchanged: the memory refuses such a row without it, as the
    # row of a release that stored tokens in place of their spelling.
    if plain_source != source or READER_TOKEN_MARK in plain_source:
        payload["source"] = source
    if plain_target != target and target is not None:
        payload["target"] = target
    return payload


def plain_stored_texts(
    source: str,
    target: str | None,
    extensions: dict[str, JsonValue],
    tag_rows: list[TagFetchRow],
    part_rows: list[PartFetchRow],
) -> tuple[str, str | None, dict[str, JsonValue]]:
    """The source, translation and extensions a load stores for a row that
    holds its texts as a reader spelled them (placeholder tokens and all):
    their plain readings, and the spelling kept beside them, as
    `serialize_unit` writes a unit with those codes."""
    tags = _deserialize_tags(tag_rows, part_rows, extensions)
    plain_source = _plain_text(source, tags, True)
    plain_target = _plain_text(target, tags, False) if target is not None else None
    updated = dict(extensions)
    coded = _coded_payload(source, target, plain_source, plain_target)
    if coded:
        updated[CODED_TEXTS_KEY] = coded
    return plain_source, plain_target, updated


def _source_canonical(unit_key: str, data: Data) -> CanonicalPlaceholderText:
    # The placeholder engine cannot read what has no UTF-8 form either; the
    # load refuses every other field before it stages the unit.
    reason = unstorable_reason(data.source)
    if reason is not None:
        raise unstorable_unit_error(unit_key, "source_text", reason)
    flags = _gettext_flags(data)
    if flags is not None:
        reason = unstorable_reason(flags)
        if reason is not None:
            raise unstorable_unit_error(unit_key, "flags", reason)
    # The row is compared in the reading its placeholder codes give.
    return canonical_match_text(_plain_source(data))


def serialize_unit(
    unit_key: str,
    data: Data,
    source_locale: str,
    target_locale: str,
    project: str = "",
    domain: str = "",
) -> SerializedUnit:
    return _serialize_unit(unit_key, data, source_locale, target_locale, project, domain, None)


def _serialize_unit(
    unit_key: str,
    data: Data,
    source_locale: str,
    target_locale: str,
    project: str,
    domain: str,
    canonical: CanonicalPlaceholderText | None,
) -> SerializedUnit:
    if not isinstance(data, Data):
        raise expected_type_error("varno.data.structure.Data", data)
    load_id = _new_uuid()
    row_id = _new_uuid()
    previous_source = _context_source(data.previous_context)
    next_source = _context_source(data.next_context)
    unit_project = project or _extension_text(data, "project") or _comment_project(data.comments)
    unit_domain = domain or _extension_text(data, "domain")
    if canonical is None:
        canonical = _source_canonical(unit_key, data)
    plural = data.plural
    category = plural.category if plural is not None else None
    source_text = _plain_source(data)
    target_text = _plain_target(data)
    extensions = _data_extensions(data)
    coded = _coded_texts(data, source_text, target_text)
    if coded:
        extensions[CODED_TEXTS_KEY] = coded
    row = UnitInsertRow(
        load_id=load_id,
        id=row_id,
        unit_key=unit_key,
        source_text=source_text,
        target_text=target_text,
        source_locale=source_locale,
        target_locale=target_locale,
        status=data.status.value,
        previous_source=previous_source,
        next_source=next_source,
        project=unit_project,
        domain=unit_domain,
        usage_count=data.meta.usage_count or 0,
        plural_variant=plural.variant if plural is not None else "",
        plural_count=plural.count if plural is not None else None,
        plural_category=category.value if category is not None else "",
        extensions=extensions,
        source_match_text=canonical.text,
        placeholder_signature=canonical.signature,
        placeholder_index_version=PLACEHOLDER_INDEX_VERSION,
    )
    tags, parts = _serialize_tags(load_id, source_locale, data.tags)
    comments = _serialize_comments(load_id, source_locale, data.comments)
    row.child_rows = (
        (CHILD_TAGS if tags else 0) | (CHILD_PARTS if parts else 0) | (CHILD_COMMENTS if comments else 0)
    )
    return SerializedUnit(row, tags, parts, comments)


# ---------------------------------------------------------------- documents


def _iter_document(document: Structure) -> Iterator[tuple[str, Data]]:
    if isinstance(document, BaseStructure):
        return iter(document.data.items())
    if isinstance(document, StreamingStructure):
        items: Iterator[tuple[str, Data]] = iter(document.items)
        return items
    raise expected_type_error(
        "union[varno.data.structure.BaseStructure, varno.data.structure.StreamingStructure]", document
    )


def _tags_for_target(base: Tags | None, target: TargetTags | None) -> Tags | None:
    if base is None and target is None:
        return None
    return Tags(
        source_tag_map=dict(base.source_tag_map) if base is not None else {},
        target_tag_map=dict(target.tag_map) if target is not None else {},
        source_parts=list(base.source_parts) if base is not None else [],
        target_parts=list(target.parts) if target is not None else [],
    )


def _merge_meta(base: Meta, target: Meta) -> Meta:
    if (
        target.usage_count is None
        and target.last_used is None
        and target.first_used is None
        and target.created is None
        and target.updated is None
        and target.max_length is None
        and target.min_length is None
        and not target.extensions
    ):
        return base
    extensions = dict(base.extensions)
    extensions.update(target.extensions)
    return Meta(
        usage_count=target.usage_count if target.usage_count is not None else base.usage_count,
        last_used=target.last_used if target.last_used is not None else base.last_used,
        first_used=target.first_used if target.first_used is not None else base.first_used,
        created=target.created if target.created is not None else base.created,
        updated=target.updated if target.updated is not None else base.updated,
        max_length=target.max_length if target.max_length is not None else base.max_length,
        min_length=target.min_length if target.min_length is not None else base.min_length,
        extensions=extensions,
    )


def _data_for_target(data: Data, target: TargetData) -> Data:
    extensions = dict(data.extensions)
    extensions.update(target.extensions)
    return Data(
        source=data.source,
        target=target.text,
        plural=target.plural if target.plural is not None else data.plural,
        tags=_tags_for_target(data.tags, target.tags),
        meta=_merge_meta(data.meta, target.meta),
        status=data.status if target.status == TranslationStatus.UNKNOWN else target.status,
        comments=target.comments if target.comments else data.comments,
        previous_context=data.previous_context,
        next_context=data.next_context,
        extensions=extensions,
    )


def iter_serialized_units(document: Structure, *, project: str = "", domain: str = "") -> Iterator[SerializedUnit]:
    if not isinstance(document, (BaseStructure, StreamingStructure)):
        raise expected_type_error(
            "union[varno.data.structure.BaseStructure, varno.data.structure.StreamingStructure]", document
        )
    checked_str(project)
    checked_str(domain)
    return _serialized_units(document, project, domain)


def _serialized_units(document: Structure, project: str, domain: str) -> Iterator[SerializedUnit]:
    source_locale = document.source_locale
    target_locale = document.target_locale or ""
    items = _iter_document(document)
    try:
        for item in items:
            if not (isinstance(item, tuple) and len(item) == 2 and isinstance(item[0], str) and isinstance(item[1], Data)):
                raise expected_type_error("tuple[str, varno.data.structure.Data]", item)
            unit_key, data = item
            if data.targets:
                # Every target shares the unit's source, and so its match
                # text; a target with flags of its own has them checked.
                shared = _source_canonical(unit_key, data)
                for locale, target in data.targets.items():
                    if not isinstance(locale, str):
                        raise expected_type_error("str", locale)
                    if not isinstance(target, TargetData):
                        raise expected_type_error("varno.data.structure.TargetData", target)
                    canonical = None if "flags" in target.extensions else shared
                    row_data = _data_for_target(data, target)
                    yield _serialize_unit(unit_key, row_data, source_locale, locale, project, domain, canonical)
            else:
                yield serialize_unit(unit_key, data, source_locale, target_locale, project, domain)
    finally:
        close = getattr(items, "close", None)
        if callable(close):
            close()


# ---------------------------------------------------------------- reading


def _json_dict(value: JsonValue) -> dict[str, JsonValue]:
    return value if isinstance(value, dict) else {}


def _json_str(value: JsonValue) -> str:
    if value is None:
        return ""
    if isinstance(value, str):
        return value
    if isinstance(value, (bool, list, dict)):
        # JSON values that are not text come back in their JSON spelling
        # ("true", not Python's "True").
        return _COMPACT_JSON.encode(value)
    return str(value)


def _json_str_dict(value: JsonValue) -> dict[str, str]:
    if not isinstance(value, dict):
        return {}
    return {key: _json_str(item) for key, item in value.items()}


def _json_str_set(value: JsonValue) -> set[str]:
    if not isinstance(value, list):
        return set()
    return {item for item in value if isinstance(item, str)}


def _json_str_or_none(value: JsonValue) -> str | None:
    return None if value is None else _json_str(value)


def _json_int(value: JsonValue) -> int | None:
    if isinstance(value, bool):
        return 1 if value else 0
    if isinstance(value, int):
        return value
    if isinstance(value, str) and value:
        return int(value, 10)
    return None


def _json_bool(value: JsonValue) -> bool:
    if isinstance(value, bool):
        return value
    if isinstance(value, str):
        return value.lower() == "true"
    return False


# Looked up by value once per row read back: a map costs a tenth of the
# enum's own lookup.
_STATUSES: Final[dict[str, TranslationStatus]] = {status.value: status for status in TranslationStatus}


def _translation_status(value: str) -> TranslationStatus:
    return _STATUSES.get(value, TranslationStatus.UNKNOWN)


def _plural_category(value: str) -> PluralCategory | None:
    try:
        return PluralCategory(value)
    except ValueError:
        return None


def _tie_type(value: str) -> TieType:
    try:
        return TieType(value)
    except ValueError:
        return TieType.CUSTOM_STANDALONE


def _deserialize_parts(rows: list[PartFetchRow], is_source: bool) -> list[SegmentPart]:
    parts: list[SegmentPart] = []
    for row in rows:
        if not isinstance(row, PartFetchRow):
            raise expected_type_error("varno.db.models.PartFetchRow", row)
        if row.is_source != is_source:
            continue
        parts.append(CodePart(row.value) if row.part_type == "code" else TextPart(row.value))
    return parts


def _deserialize_tags(
    tag_rows: list[TagFetchRow], part_rows: list[PartFetchRow], extensions: dict[str, JsonValue]
) -> Tags | None:
    if not tag_rows and not part_rows:
        return None
    presence = _json_dict(extensions.get(TAG_ORIGINAL_TEXT_PRESENCE_KEY))
    source_ids = _json_str_set(presence.get("source"))
    target_ids = _json_str_set(presence.get("target"))
    source_map: dict[str, TieData] = {}
    target_map: dict[str, TieData] = {}
    for row in tag_rows:
        if not isinstance(row, TagFetchRow):
            raise expected_type_error("varno.db.models.TagFetchRow", row)
        ids = source_ids if row.is_source else target_ids
        original_text: str | None = row.original_text
        if not row.original_text:
            original_text = "" if row.tag_id in ids else None
        tag = TieData(
            id=row.tag_id,
            type=_tie_type(row.tag_type),
            attributes=_json_str_dict(row.attributes),
            attribute_data=row.attribute_data,
            position=row.position,
            order=row.tag_order,
            pair_id=row.pair_id or None,
            original_name=row.original_name or None,
            original_text=original_text,
        )
        (source_map if row.is_source else target_map)[row.tag_id] = tag
    return Tags(
        source_tag_map=source_map,
        target_tag_map=target_map,
        source_parts=_deserialize_parts(part_rows, True),
        target_parts=_deserialize_parts(part_rows, False),
    )


def _deserialize_plural(row: UnitFetchRow) -> Plural | None:
    present = _json_bool(row.extensions.get(PLURAL_PRESENT_KEY))
    if not present and not row.plural_variant and row.plural_count is None and not row.plural_category:
        return None
    return Plural(
        variant=row.plural_variant,
        count=row.plural_count,
        category=_plural_category(row.plural_category) if row.plural_category else None,
        extensions=_json_str_dict(row.extensions.get(PLURAL_EXTENSIONS_KEY)),
    )


def _deserialize_meta(row: UnitFetchRow) -> Meta:
    meta_value = row.extensions.get(META_KEY)
    if meta_value is None:
        # Most units carry no metadata: no record at all until it is read.
        return Meta(usage_count=row.usage_count) if row.usage_count != 0 else OMITTED_META
    payload = _json_dict(meta_value)
    payload_count = _json_int(payload.get("usage_count"))
    return Meta(
        usage_count=row.usage_count if row.usage_count != 0 else payload_count,
        last_used=_json_str_or_none(payload.get("last_used")),
        first_used=_json_str_or_none(payload.get("first_used")),
        created=_json_str_or_none(payload.get("created")),
        updated=_json_str_or_none(payload.get("updated")),
        max_length=_json_int(payload.get("max_length")),
        min_length=_json_int(payload.get("min_length")),
        extensions=_json_str_dict(payload.get("extensions")),
    )


def _deserialize_comments(rows: list[CommentFetchRow]) -> list[Comment]:
    if not rows:
        # No list until it is read, as for a unit made without comments.
        return OMITTED_LIST
    comments: list[Comment] = []
    for row in rows:
        if not isinstance(row, CommentFetchRow):
            raise expected_type_error("varno.db.models.CommentFetchRow", row)
        origin: Origin | None = None
        if row.system or row.project or row.creator_id:
            origin = Origin(system=row.system or None, project=row.project or None, creator_id=row.creator_id or None)
        comments.append(
            Comment(
                context=row.context,
                timestamp=row.timestamp or None,
                origin=origin,
                context_key=row.context_key or None,
                extensions=_json_str_dict(row.extensions),
            )
        )
    return comments


def _deserialize_context(source: str, extensions: dict[str, JsonValue], key: str) -> AdjacentContext | None:
    if not source and key not in extensions:
        return None
    payload = _json_dict(extensions.get(key))
    if not source and not payload:
        return None
    return AdjacentContext(
        unit_id=_json_str_or_none(payload.get("unit_id")),
        source=source or None,
        target=_json_str_or_none(payload.get("target")),
        extensions=_json_str_dict(payload.get("extensions")),
    )


def _deserialize_data_extensions(extensions: dict[str, JsonValue], project: str, domain: str) -> dict[str, str]:
    if not extensions and not project and not domain:
        return OMITTED_DICT
    result: dict[str, str] = {}
    for key, value in extensions.items():
        if key.startswith(USER_KEY_PREFIX):
            result[key[len(USER_KEY_PREFIX) :]] = _json_str(value)
        elif key not in _RESERVED_KEYS:
            result[key] = _json_str(value)
    if project:
        result["project"] = project
    if domain:
        result["domain"] = domain
    return result


def deserialize_unit(children: UnitWithChildren) -> tuple[str, Data]:
    if not isinstance(children, UnitWithChildren):
        raise expected_type_error("varno.db.models.UnitWithChildren", children)
    row = children.unit
    extensions = row.extensions
    tags = _deserialize_tags(children.tags, children.parts, extensions)
    # A row stores the plain reading of a text with placeholder tokens;
    # the unit gets its own spelling back.
    source: JsonValue = None
    target: JsonValue = None
    coded = extensions.get(CODED_TEXTS_KEY)
    if isinstance(coded, dict):
        source = coded.get("source")
        target = coded.get("target")
    data = Data(
        source=source if isinstance(source, str) else row.source_text,
        target=target if isinstance(target, str) and row.target_text is not None else row.target_text,
        tags=tags,
        plural=_deserialize_plural(row),
        meta=_deserialize_meta(row),
        status=_translation_status(row.status),
        comments=_deserialize_comments(children.comments),
        previous_context=_deserialize_context(row.previous_source, extensions, PREVIOUS_CONTEXT_KEY),
        next_context=_deserialize_context(row.next_source, extensions, NEXT_CONTEXT_KEY),
        extensions=_deserialize_data_extensions(extensions, row.project, row.domain),
    )
    return row.unit_key, data
