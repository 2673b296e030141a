"""The members of the package's own JSON document (format version "0.1")
turned into records: the builders the whole-document loader
(`varno.io.json`) and the streaming reader (`varno.io.json_stream_reader`)
share, so both accept the same members with the same defaults and errors. A
member or unit of the wrong shape is refused with a ValueError that names
the file, the member or unit, its character offset and the cause; the
offset is looked for only then, through the reader's `MemberPlaces`.
"""

from __future__ import annotations

from collections.abc import Callable, Mapping
from typing import Any, Protocol, TypeVar

from varno.core.unit_names import unit_name
from varno.data.structure import (
    AdjacentContext,
    BaseStructure,
    CodePart,
    Comment,
    Data,
    Meta,
    Origin,
    Plural,
    PluralCategory,
    SegmentPart,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from varno.data.tag_types import TieData, TieType
from varno.io.json_root import value_kind

JsonScalar = str | int | float | bool | None
JsonValue = Any
JsonObject = Mapping[str, Any]
T = TypeVar("T")


def _type_name(value: object) -> str:
    return type(value).__name__


def _as_object(value: Any) -> dict[str, Any]:
    if not isinstance(value, dict):
        raise TypeError("expected a JSON object, not " + value_kind(value))
    return value


def _as_list(value: Any) -> list[Any]:
    if not isinstance(value, list):
        raise TypeError("expected a JSON array, not " + value_kind(value))
    return value


class MemberPlaces(Protocol):
    """Where a member of the document begins, for the refusals that name
    it: the character offset of the value at a path of member names, or
    None when it cannot be told."""

    def offset(self, names: tuple[str, ...]) -> int | None: ...


def _cause(error: Exception) -> str:
    if isinstance(error, KeyError):
        return "the member " + repr(_text(error.args[0]) if error.args else "") + " is missing"
    return str(error)


def shape_refusal(origin: str, place: str, offset: int | None, error: Exception) -> ValueError:
    """A member whose value the document cannot hold, named with its file
    and place: "<file>: <place> at character offset <n>: <cause>"."""
    at = "" if offset is None else " at character offset " + str(offset)
    return ValueError(origin + ": " + place + at + ": " + _cause(error))


def as_document(value: Any, origin: str) -> dict[str, Any]:
    if not isinstance(value, dict):
        raise shape_refusal(origin, "the document", None, TypeError("expected a JSON object, not " + value_kind(value)))
    return value


def _member(raw: JsonObject, name: str, origin: str, places: MemberPlaces | None, convert: Callable[[Any], T]) -> T:
    """One top-level member converted; a value of the wrong shape is
    refused naming the file, the member and its place."""
    try:
        return convert(raw.get(name))
    except (TypeError, KeyError, ValueError) as error:
        offset = places.offset((name,)) if places is not None else None
        raise shape_refusal(origin, "member " + repr(name), offset, error) from None


def parse_unit(origin: str, unit_id: str, raw: Any, offset: int | None) -> Data:
    """One unit of the document's "data"; a unit of the wrong shape is
    refused naming the file, the unit and, when known, its offset."""
    try:
        return _parse_data(_as_object(raw))
    except (TypeError, KeyError, ValueError) as error:
        raise shape_refusal(origin, "unit " + unit_name(unit_id), offset, error) from None


def _text(value: Any) -> str:
    return value if isinstance(value, str) else str(value)


def _required_text(raw: JsonObject, name: str) -> str:
    """A member that the record cannot do without.

    A null there is refused: turning it into the text "None" would load a
    missing value as real content.
    """
    value = raw[name]
    if value is None:
        raise TypeError(f"Required JSON member {name!r} is null")
    return _text(value)


def _text_or_default(raw: JsonObject, name: str, default: str) -> str:
    if name not in raw:
        return default
    return _text(raw[name])


def _optional_str(value: Any) -> str | None:
    if value is None:
        return None
    return _text(value)


def _optional_int(value: Any) -> int | None:
    if value is None:
        return None
    if isinstance(value, bool):
        return 1 if value else 0
    if isinstance(value, int):
        return value
    if isinstance(value, str):
        return int(value)
    raise TypeError("Expected int-compatible value, got " + _type_name(value))


def _int_or_default(value: Any, default: int) -> int:
    result = _optional_int(value)
    return default if result is None else result


def _str_tuple(value: Any) -> tuple[str, ...]:
    if value is None:
        return ()
    return tuple(_text(item) for item in _as_list(value))


def _str_dict(value: Any) -> dict[str, str]:
    if value is None:
        return {}
    return {_text(key): _text(item) for key, item in _as_object(value).items()}


def _source_locale(raw: JsonObject, origin: str) -> str:
    """The document's source locale, which it cannot do without: a string."""
    if "source_locale" not in raw:
        raise ValueError(f"{origin}: the document has no source_locale")
    value = raw["source_locale"]
    if not isinstance(value, str):
        raise ValueError(f"{origin}: source_locale must be a string, not {value_kind(value)}")
    return value


def parse_base(raw: JsonObject, origin: str, places: MemberPlaces | None = None) -> BaseStructure:
    """The document of the decoded top-level object read from ``origin``
    (the file's path, as refusals name it); `places` tells where a refused
    member stands."""
    units = _member(raw, "data", origin, places, _as_object) if "data" in raw else {}
    source_locale = _source_locale(raw, origin)
    target_locale = _member(raw, "target_locale", origin, places, _optional_str)
    data: dict[str, Data] = {}
    for unit_id, unit in units.items():
        key = _text(unit_id)
        try:
            data[key] = _parse_data(_as_object(unit))
        except (TypeError, KeyError, ValueError) as error:
            # The unit's place is looked for only once it is refused.
            offset = places.offset(("data", key)) if places is not None else None
            raise shape_refusal(origin, "unit " + unit_name(key), offset, error) from None
    target_locales = _member(raw, "target_locales", origin, places, _str_tuple)
    format_version = _text_or_default(raw, "format_version", "0.1")
    export_origin = _text_or_default(raw, "export_origin", "")
    export_timestamp = _text_or_default(raw, "export_timestamp", "")
    source_language = _member(raw, "source_language", origin, places, _optional_str)
    target_language = _member(raw, "target_language", origin, places, _optional_str)
    target_languages = _member(raw, "target_languages", origin, places, _str_tuple)
    extensions = _member(raw, "extensions", origin, places, _str_dict)
    return BaseStructure(
        source_locale=source_locale,
        target_locale=target_locale,
        data=data,
        target_locales=target_locales,
        format_version=format_version,
        export_origin=export_origin,
        export_timestamp=export_timestamp,
        source_language=source_language,
        target_language=target_language,
        target_languages=target_languages,
        extensions=extensions,
    )
_parse_base = parse_base


def _status(raw: JsonObject) -> TranslationStatus:
    if "status" not in raw:
        return TranslationStatus.UNKNOWN
    return TranslationStatus(_text(raw["status"]))


def _meta_of(raw: JsonObject) -> Meta:
    return _parse_meta(_as_object(raw["meta"]) if "meta" in raw else {})


def _comments_of(raw: JsonObject) -> list[Comment]:
    if "comments" not in raw:
        return []
    return [_parse_comment(_as_object(item)) for item in _as_list(raw["comments"])]


class _MemberFault(ValueError):
    """A unit's member whose value the unit cannot hold, and why."""

    def __init__(self, member: str, cause: Exception) -> None:
        super().__init__("member " + repr(member) + ": " + _cause(cause))


def _unit_member(name: str, convert: Callable[[Any], T], value: Any) -> T:
    try:
        return convert(value)
    except (TypeError, KeyError, ValueError) as error:
        raise _MemberFault(name, error) from None


def _parse_data(raw: JsonObject) -> Data:
    """One unit; a member of the wrong shape raises `ValueError` naming it."""
    source = _required_text(raw, "source")
    target = _unit_member("target", _optional_str, raw.get("target"))
    targets = _unit_member("targets", _parse_targets, raw.get("targets"))
    plural = _unit_member("plural", _parse_plural, raw.get("plural"))
    tags = _unit_member("tags", _parse_tags, raw.get("tags"))
    meta = _unit_member("meta", _meta_of, raw)
    status = _unit_member("status", _status, raw)
    comments = _unit_member("comments", _comments_of, raw)
    previous_context = _unit_member("previous_context", _parse_adjacent_context, raw.get("previous_context"))
    next_context = _unit_member("next_context", _parse_adjacent_context, raw.get("next_context"))
    extensions = _unit_member("extensions", _str_dict, raw.get("extensions"))
    return Data(
        source=source,
        target=target,
        targets=targets,
        plural=plural,
        tags=tags,
        meta=meta,
        status=status,
        comments=comments,
        previous_context=previous_context,
        next_context=next_context,
        extensions=extensions,
    )


def _parse_targets(raw: Any) -> dict[str, TargetData]:
    if raw is None:
        return {}
    return {_text(locale): _parse_target_data(_as_object(item)) for locale, item in _as_object(raw).items()}


def _parse_target_data(raw: JsonObject) -> TargetData:
    text = _optional_str(raw.get("text"))
    status = _status(raw)
    tags = _parse_target_tags(raw.get("tags"))
    plural = _parse_plural(raw.get("plural"))
    meta = _meta_of(raw)
    comments = _comments_of(raw)
    extensions = _str_dict(raw.get("extensions"))
    return TargetData(
        text=text,
        status=status,
        tags=tags,
        plural=plural,
        meta=meta,
        comments=comments,
        extensions=extensions,
    )


def _parse_target_tags(raw: Any) -> TargetTags | None:
    if raw is None:
        return None
    tags = _as_object(raw)
    tag_map = _parse_tag_map(tags.get("tag_map"))
    parts = _parse_parts(tags.get("parts"))
    return TargetTags(tag_map=tag_map, parts=parts)


def _parse_tags(raw: Any) -> Tags | None:
    if raw is None:
        return None
    tags = _as_object(raw)
    source_tag_map = _parse_tag_map(tags.get("source_tag_map"))
    target_tag_map = _parse_tag_map(tags.get("target_tag_map"))
    source_parts = _parse_parts(tags.get("source_parts"))
    target_parts = _parse_parts(tags.get("target_parts"))
    return Tags(
        source_tag_map=source_tag_map,
        target_tag_map=target_tag_map,
        source_parts=source_parts,
        target_parts=target_parts,
    )


def _parse_tag_map(raw: Any) -> dict[str, TieData]:
    if not raw:
        return {}
    return {_text(tag_id): _parse_tie_data(_as_object(item)) for tag_id, item in _as_object(raw).items()}


def _parse_tie_data(raw: JsonObject) -> TieData:
    tag_id = _required_text(raw, "id")
    tag_type = TieType(_text(raw["type"]))
    attributes = _str_dict(raw.get("attributes"))
    attribute_data = _text_or_default(raw, "attribute_data", "")
    position = _int_or_default(raw.get("position"), 0)
    order = _int_or_default(raw.get("order"), 0)
    pair_id = _optional_str(raw.get("pair_id"))
    original_name = _optional_str(raw.get("original_name"))
    original_text = _optional_str(raw.get("original_text"))
    return TieData(
        id=tag_id,
        type=tag_type,
        attributes=attributes,
        attribute_data=attribute_data,
        position=position,
        order=order,
        pair_id=pair_id,
        original_name=original_name,
        original_text=original_text,
    )


def _parse_parts(raw: Any) -> list[SegmentPart]:
    if not raw:
        return []
    parts: list[SegmentPart] = []
    for item in _as_list(raw):
        part = _as_object(item)
        if "ref" in part:
            parts.append(CodePart(ref=_text(part["ref"])))
        else:
            parts.append(TextPart(value=_text_or_default(part, "value", "")))
    return parts


def _parse_plural(raw: Any) -> Plural | None:
    if raw is None:
        return None
    plural = _as_object(raw)
    category_value = plural.get("category")
    variant = _required_text(plural, "variant")
    count = _optional_int(plural.get("count"))
    category = None if category_value is None else PluralCategory(_text(category_value))
    extensions = _str_dict(plural.get("extensions"))
    return Plural(variant=variant, count=count, category=category, extensions=extensions)


def _parse_meta(raw: JsonObject) -> Meta:
    usage_count = _optional_int(raw.get("usage_count"))
    last_used = _optional_str(raw.get("last_used"))
    first_used = _optional_str(raw.get("first_used"))
    created = _optional_str(raw.get("created"))
    updated = _optional_str(raw.get("updated"))
    max_length = _optional_int(raw.get("max_length"))
    min_length = _optional_int(raw.get("min_length"))
    extensions = _str_dict(raw.get("extensions"))
    return Meta(
        usage_count=usage_count,
        last_used=last_used,
        first_used=first_used,
        created=created,
        updated=updated,
        max_length=max_length,
        min_length=min_length,
        extensions=extensions,
    )


def _parse_comment(raw: JsonObject) -> Comment:
    context = _text_or_default(raw, "context", "")
    timestamp = _optional_str(raw.get("timestamp"))
    origin = _parse_origin(raw.get("origin"))
    context_key = _optional_str(raw.get("context_key"))
    extensions = _str_dict(raw.get("extensions"))
    return Comment(context=context, timestamp=timestamp, origin=origin, context_key=context_key, extensions=extensions)


def _parse_origin(raw: Any) -> Origin | None:
    if raw is None:
        return None
    origin = _as_object(raw)
    system = _optional_str(origin.get("system"))
    project = _optional_str(origin.get("project"))
    creator_id = _optional_str(origin.get("creator_id"))
    extensions = _str_dict(origin.get("extensions"))
    return Origin(system=system, project=project, creator_id=creator_id, extensions=extensions)


def _parse_adjacent_context(raw: Any) -> AdjacentContext | None:
    if raw is None:
        return None
    context = _as_object(raw)
    unit_id = _optional_str(context.get("unit_id"))
    source = _optional_str(context.get("source"))
    target = _optional_str(context.get("target"))
    extensions = _str_dict(context.get("extensions"))
    return AdjacentContext(unit_id=unit_id, source=source, target=target, extensions=extensions)
