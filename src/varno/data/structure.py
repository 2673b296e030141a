"""Document and unit records exchanged by every reader, exporter and the
translation memory, and the document operations that reach the exporters."""

from __future__ import annotations

from collections.abc import Iterable
from typing import TYPE_CHECKING, Any, ClassVar, Final, overload

from varno.compat import StrEnum
from varno.core import upward
from varno.core.records import Record
from varno.type_checks import checked_bool, checked_float, checked_optional_str, checked_str, expected_type_error
from varno.data.interchange_types import DEFAULT_DICT_FIELDS, DictField, StringMode, TranslationRow  # noqa: F401
from varno.data.lean_records import (
    OMITTED_DICT as OMITTED_DICT, OMITTED_LIST as OMITTED_LIST, adopt_compact_target_tags as adopt_compact_target_tags,
    as_extensions as _as_extensions, built_extensions as _built_extensions, built_tags as _built_tags,
    fresh_dict, fresh_list,
    held_comments as held_comments, held_dict as _held_dict, held_list as _held_list, held_targets as held_targets,
    held_unit_extensions as _held_extensions, holds_tags as holds_tags, keep_compact_tags as keep_compact_tags,
    same_container as _same, shown_container as _shown,
)

from varno.data.tag_types import copied_tie_map

if TYPE_CHECKING:
    from varno.data.tag_types import TieData

# Records' overloads, constructors and lean equality/repr are written from the field table of
# tools/record_checks.py (edit it and run it); lean containers are `varno.data.lean_records`.

def _held_meta(value: object) -> Meta | None:
    """The Meta given for a lean record; None for the omitted marker."""
    if value is OMITTED_META:
        return None
    if not isinstance(value, Meta):
        raise expected_type_error("varno.data.structure.Meta", value)
    return value


class TranslationStatus(StrEnum):
    NEW = "new"
    DRAFT = "draft"
    TRANSLATED = "translated"
    REVIEWED = "reviewed"
    APPROVED = "approved"
    REJECTED = "rejected"
    UNKNOWN = "unknown"


class PluralCategory(StrEnum):
    GENERIC = "generic"
    ZERO = "zero"
    ONE = "one"
    TWO = "two"
    FEW = "few"
    MANY = "many"
    OTHER = "other"


class Plural(Record):
    __slots__ = ("variant", "count", "category", "extensions")
    __match_args__: ClassVar[tuple[str, ...]] = ("variant", "count", "category", "extensions")

    variant: str
    count: int | None
    category: PluralCategory | None
    extensions: dict[str, str]

    # ---- from here to the end mark, written by tools/record_checks.py from its field table
    @overload  # type: ignore[misc]
    def __init__(
        self, variant: str, count: int | None = None, category: PluralCategory | None = None,
        extensions: dict[str, str] = ...,
    ) -> None: ...

    def __init__(
        self, variant: object, count: object = None, category: object = None, extensions: object = OMITTED_DICT,
    ) -> None:
        self.variant: str = checked_str(variant)
        if count is not None and not isinstance(count, int):
            raise expected_type_error("int or None", count)
        self.count = count
        if category is not None and not isinstance(category, PluralCategory):
            raise expected_type_error("varno.data.structure.PluralCategory or None", category)
        self.category = category
        self.extensions: dict[str, str] = fresh_dict(extensions)

    def _copy(self) -> Plural:
        return Plural(self.variant, self.count, self.category, dict(self.extensions))
    # ---- end of what tools/record_checks.py writes

    def __getnewargs__(self) -> tuple[str]:
        return (self.variant,)


class Meta(Record):
    __slots__ = (
        "usage_count", "last_used", "first_used", "created", "updated", "max_length", "min_length", "_extensions"
    )

    __match_args__: ClassVar[tuple[str, ...]] = (
        "usage_count", "last_used", "first_used", "created", "updated", "max_length", "min_length", "extensions",
    )

    # ---- from here to the end mark, written by tools/record_checks.py from its field table
    @overload  # type: ignore[misc]
    def __init__(
        self, usage_count: int | None = None, last_used: str | None = None, first_used: str | None = None,
        created: str | None = None, updated: str | None = None, max_length: int | None = None,
        min_length: int | None = None, extensions: dict[str, str] = ...,
    ) -> None: ...

    def __init__(
        self, usage_count: object = None, last_used: object = None, first_used: object = None, created: object = None,
        updated: object = None, max_length: object = None, min_length: object = None, extensions: object = OMITTED_DICT,
    ) -> None:
        if usage_count is not None and not isinstance(usage_count, int):
            raise expected_type_error("int or None", usage_count)
        self.usage_count = usage_count
        self.last_used: str | None = checked_optional_str(last_used)
        self.first_used: str | None = checked_optional_str(first_used)
        self.created: str | None = checked_optional_str(created)
        self.updated: str | None = checked_optional_str(updated)
        if max_length is not None and not isinstance(max_length, int):
            raise expected_type_error("int or None", max_length)
        self.max_length = max_length
        if min_length is not None and not isinstance(min_length, int):
            raise expected_type_error("int or None", min_length)
        self.min_length = min_length
        self._extensions: dict[str, str] | None = _held_dict(extensions)

    def _copy(self) -> Meta:
        return Meta(
            self.usage_count, self.last_used, self.first_used, self.created, self.updated, self.max_length,
            self.min_length, dict(self.extensions),
        )

    @property
    def extensions(self) -> dict[str, str]:
        extensions = self._extensions
        if extensions is None:
            extensions = self._extensions = {}
        return extensions

    @extensions.setter
    def extensions(self, value: object) -> None:
        self._extensions = _held_dict(value)

    def __eq__(self, other: object) -> bool:
        if self is other:
            return True
        if not isinstance(other, Meta) or type(other) is not type(self):
            return NotImplemented
        return (
            self.usage_count == other.usage_count and self.last_used == other.last_used
            and self.first_used == other.first_used and self.created == other.created and self.updated == other.updated
            and self.max_length == other.max_length and self.min_length == other.min_length
            and _same(self._extensions, other._extensions, OMITTED_DICT)
        )

    def __repr__(self) -> str:
        return (
            f"{type(self).__qualname__}(usage_count={self.usage_count!r}, last_used={self.last_used!r}, "
            f"first_used={self.first_used!r}, created={self.created!r}, updated={self.updated!r}, "
            f"max_length={self.max_length!r}, min_length={self.min_length!r}, "
            f"extensions={_shown(self._extensions, OMITTED_DICT)})"
        )
    # ---- end of what tools/record_checks.py writes


# Marks an omitted `meta`: each record gets a Meta of its own, made when it
# is first read.
OMITTED_META: Final[Meta] = Meta()


class Origin(Record):
    __slots__ = ("system", "project", "creator_id", "extensions")
    __match_args__: ClassVar[tuple[str, ...]] = ("system", "project", "creator_id", "extensions")

    system: str | None
    project: str | None
    creator_id: str | None
    extensions: dict[str, str]

    # ---- from here to the end mark, written by tools/record_checks.py from its field table
    @overload  # type: ignore[misc]
    def __init__(
        self, system: str | None = None, project: str | None = None, creator_id: str | None = None,
        extensions: dict[str, str] = ...,
    ) -> None: ...

    def __init__(
        self, system: object = None, project: object = None, creator_id: object = None,
        extensions: object = OMITTED_DICT,
    ) -> None:
        self.system: str | None = checked_optional_str(system)
        self.project: str | None = checked_optional_str(project)
        self.creator_id: str | None = checked_optional_str(creator_id)
        self.extensions: dict[str, str] = fresh_dict(extensions)

    def _copy(self) -> Origin:
        return Origin(self.system, self.project, self.creator_id, dict(self.extensions))
    # ---- end of what tools/record_checks.py writes


class Comment(Record):
    __slots__ = ("context", "timestamp", "origin", "context_key", "_extensions")

    __match_args__: ClassVar[tuple[str, ...]] = ("context", "timestamp", "origin", "context_key", "extensions")

    # ---- from here to the end mark, written by tools/record_checks.py from its field table
    @overload  # type: ignore[misc]
    def __init__(
        self, context: str, timestamp: str | None = None, origin: Origin | None = None, context_key: str | None = None,
        extensions: dict[str, str] = ...,
    ) -> None: ...

    def __init__(
        self, context: object, timestamp: object = None, origin: object = None, context_key: object = None,
        extensions: object = OMITTED_DICT,
    ) -> None:
        self.context: str = checked_str(context)
        self.timestamp: str | None = checked_optional_str(timestamp)
        if origin is not None and not isinstance(origin, Origin):
            raise expected_type_error("varno.data.structure.Origin or None", origin)
        self.origin = origin
        self.context_key: str | None = checked_optional_str(context_key)
        self._extensions: dict[str, str] | None = _held_dict(extensions)

    def _copy(self) -> Comment:
        return Comment(
            self.context, self.timestamp, None if self.origin is None else self.origin._copy(), self.context_key,
            dict(self.extensions),
        )

    @property
    def extensions(self) -> dict[str, str]:
        extensions = self._extensions
        if extensions is None:
            extensions = self._extensions = {}
        return extensions

    @extensions.setter
    def extensions(self, value: object) -> None:
        self._extensions = _held_dict(value)

    def __eq__(self, other: object) -> bool:
        if self is other:
            return True
        if not isinstance(other, Comment) or type(other) is not type(self):
            return NotImplemented
        return (
            self.context == other.context and self.timestamp == other.timestamp and self.origin == other.origin
            and self.context_key == other.context_key and _same(self._extensions, other._extensions, OMITTED_DICT)
        )

    def __repr__(self) -> str:
        return (
            f"{type(self).__qualname__}(context={self.context!r}, timestamp={self.timestamp!r}, origin={self.origin!r}, "
            f"context_key={self.context_key!r}, extensions={_shown(self._extensions, OMITTED_DICT)})"
        )
    # ---- end of what tools/record_checks.py writes

    def __getnewargs__(self) -> tuple[str]:
        return (self.context,)


class TextPart(Record):
    __slots__ = ("value",)
    __match_args__: ClassVar[tuple[str, ...]] = ("value",)

    value: str

    # ---- from here to the end mark, written by tools/record_checks.py from its field table
    @overload  # type: ignore[misc]
    def __init__(self, value: str) -> None: ...

    def __init__(self, value: object) -> None:
        self.value: str = checked_str(value)

    def _copy(self) -> TextPart:
        return TextPart(self.value)
    # ---- end of what tools/record_checks.py writes

    def __getnewargs__(self) -> tuple[str]:
        return (self.value,)


class CodePart(Record):
    __slots__ = ("ref",)
    __match_args__: ClassVar[tuple[str, ...]] = ("ref",)

    ref: str

    # ---- from here to the end mark, written by tools/record_checks.py from its field table
    @overload  # type: ignore[misc]
    def __init__(self, ref: str) -> None: ...

    def __init__(self, ref: object) -> None:
        self.ref: str = checked_str(ref)

    def _copy(self) -> CodePart:
        return CodePart(self.ref)
    # ---- end of what tools/record_checks.py writes

    def __getnewargs__(self) -> tuple[str]:
        return (self.ref,)


SegmentPart = TextPart | CodePart


# A lean record on its target side only: a unit with codes always has a
# source side, while a unit read without a target (or whose targets carry
# their own tags) has nothing on the other.
class Tags(Record):
    __slots__ = ("source_tag_map", "_target_tag_map", "source_parts", "_target_parts")

    __match_args__: ClassVar[tuple[str, ...]] = ("source_tag_map", "target_tag_map", "source_parts", "target_parts")

    # ---- from here to the end mark, written by tools/record_checks.py from its field table
    @overload  # type: ignore[misc]
    def __init__(
        self, source_tag_map: dict[str, TieData] = ..., target_tag_map: dict[str, TieData] = ...,
        source_parts: list[SegmentPart] = ..., target_parts: list[SegmentPart] = ...,
    ) -> None: ...

    def __init__(
        self, source_tag_map: object = OMITTED_DICT, target_tag_map: object = OMITTED_DICT,
        source_parts: object = OMITTED_LIST, target_parts: object = OMITTED_LIST,
    ) -> None:
        self.source_tag_map: dict[str, TieData] = fresh_dict(source_tag_map)
        self._target_tag_map: dict[str, TieData] | None = _held_dict(target_tag_map)
        self.source_parts: list[SegmentPart] = fresh_list(source_parts)
        self._target_parts: list[SegmentPart] | None = _held_list(target_parts)

    def _copy(self) -> Tags:
        return Tags(
            copied_tie_map(self.source_tag_map), copied_tie_map(self.target_tag_map), copied_parts(self.source_parts),
            copied_parts(self.target_parts),
        )

    @property
    def target_tag_map(self) -> dict[str, TieData]:
        target_tag_map = self._target_tag_map
        if target_tag_map is None:
            target_tag_map = self._target_tag_map = {}
        return target_tag_map

    @target_tag_map.setter
    def target_tag_map(self, value: object) -> None:
        self._target_tag_map = _held_dict(value)

    @property
    def target_parts(self) -> list[SegmentPart]:
        target_parts = self._target_parts
        if target_parts is None:
            target_parts = self._target_parts = []
        return target_parts

    @target_parts.setter
    def target_parts(self, value: object) -> None:
        self._target_parts = _held_list(value)

    def __eq__(self, other: object) -> bool:
        if self is other:
            return True
        if not isinstance(other, Tags) or type(other) is not type(self):
            return NotImplemented
        return (
            self.source_tag_map == other.source_tag_map
            and _same(self._target_tag_map, other._target_tag_map, OMITTED_DICT)
            and self.source_parts == other.source_parts and _same(self._target_parts, other._target_parts, OMITTED_LIST)
        )

    def __repr__(self) -> str:
        return (
            f"{type(self).__qualname__}(source_tag_map={self.source_tag_map!r}, "
            f"target_tag_map={_shown(self._target_tag_map, OMITTED_DICT)}, source_parts={self.source_parts!r}, "
            f"target_parts={_shown(self._target_parts, OMITTED_LIST)})"
        )
    # ---- end of what tools/record_checks.py writes


class TargetTags(Record):
    __slots__ = ("tag_map", "parts")
    __match_args__: ClassVar[tuple[str, ...]] = ("tag_map", "parts")

    tag_map: dict[str, TieData]
    parts: list[SegmentPart]

    # ---- from here to the end mark, written by tools/record_checks.py from its field table
    @overload  # type: ignore[misc]
    def __init__(self, tag_map: dict[str, TieData] = ..., parts: list[SegmentPart] = ...) -> None: ...

    def __init__(self, tag_map: object = OMITTED_DICT, parts: object = OMITTED_LIST) -> None:
        self.tag_map: dict[str, TieData] = fresh_dict(tag_map)
        self.parts: list[SegmentPart] = fresh_list(parts)

    def _copy(self) -> TargetTags:
        return TargetTags(copied_tie_map(self.tag_map), copied_parts(self.parts))
    # ---- end of what tools/record_checks.py writes


class TargetData(Record):
    __slots__ = ("_text", "status", "_tags", "_lean_tags", "plural", "_meta", "_comments", "_extensions", "_edited")

    __match_args__: ClassVar[tuple[str, ...]] = ("text", "status", "tags", "plural", "meta", "comments", "extensions")

    # ---- from here to the end mark, written by tools/record_checks.py from its field table
    @overload  # type: ignore[misc]
    def __init__(
        self, text: str | None = None, status: TranslationStatus = TranslationStatus.UNKNOWN,
        tags: TargetTags | None = None, plural: Plural | None = None, meta: Meta = ..., comments: list[Comment] = ...,
        extensions: dict[str, str] = ...,
    ) -> None: ...

    def __init__(
        self, text: object = None, status: object = TranslationStatus.UNKNOWN, tags: object = None,
        plural: object = None, meta: object = OMITTED_META, comments: object = OMITTED_LIST,
        extensions: object = OMITTED_DICT,
    ) -> None:
        self._text: str | None = checked_optional_str(text)
        if not isinstance(status, TranslationStatus):
            raise expected_type_error("varno.data.structure.TranslationStatus", status)
        self.status = status
        if tags is not None and not isinstance(tags, TargetTags):
            raise expected_type_error("varno.data.structure.TargetTags or None", tags)
        self._tags: TargetTags | None = tags
        # A reader's compact record of the tags, until they are first read.
        self._lean_tags: object = None
        if plural is not None and not isinstance(plural, Plural):
            raise expected_type_error("varno.data.structure.Plural or None", plural)
        self.plural = plural
        self._meta: Meta | None = _held_meta(meta)
        self._comments: list[Comment] | None = _held_list(comments)
        self._extensions: dict[str, str] | None = _held_dict(extensions)
        # Whether a field a regeneration writes from was set, or handed out
        # to be changed in place, since the record was made.
        self._edited: bool = False

    @property
    def text(self) -> str | None:
        return self._text

    @text.setter
    def text(self, value: str | None) -> None:
        self._edited = True
        self._text = checked_optional_str(value)

    @property
    def tags(self) -> TargetTags | None:
        self._edited = True
        return self._current_tags()

    @tags.setter
    def tags(self, value: object) -> None:
        self._edited = True
        if value is not None and not isinstance(value, TargetTags):
            raise expected_type_error("varno.data.structure.TargetTags or None", value)
        self._tags = value
        self._lean_tags = None

    def _current_tags(self) -> TargetTags | None:
        # The tags as they stand, built if need be, without marking the record.
        lean = self._lean_tags
        if lean is not None:
            self._tags = _built_tags(lean, TargetTags)
            self._lean_tags = None
        return self._tags

    @property
    def meta(self) -> Meta:
        meta = self._meta
        if meta is None:
            meta = self._meta = Meta()
        return meta

    @meta.setter
    def meta(self, value: object) -> None:
        self._meta = _held_meta(value)

    @property
    def comments(self) -> list[Comment]:
        comments = self._comments
        if comments is None:
            comments = self._comments = []
        return comments

    @comments.setter
    def comments(self, value: object) -> None:
        self._comments = _held_list(value)

    @property
    def extensions(self) -> dict[str, str]:
        extensions = self._extensions
        if extensions is None:
            extensions = self._extensions = {}
        return extensions

    @extensions.setter
    def extensions(self, value: object) -> None:
        self._extensions = _held_dict(value)

    def __eq__(self, other: object) -> bool:
        if self is other:
            return True
        if not isinstance(other, TargetData) or type(other) is not type(self):
            return NotImplemented
        return (
            self._text == other._text and self.status == other.status and self._current_tags() == other._current_tags()
            and self.plural == other.plural and _same(self._meta, other._meta, OMITTED_META)
            and _same(self._comments, other._comments, OMITTED_LIST)
            and _same(self._extensions, other._extensions, OMITTED_DICT)
        )

    def __repr__(self) -> str:
        return (
            f"{type(self).__qualname__}(text={self._text!r}, status={self.status!r}, tags={self._current_tags()!r}, "
            f"plural={self.plural!r}, meta={_shown(self._meta, OMITTED_META)}, "
            f"comments={_shown(self._comments, OMITTED_LIST)}, extensions={_shown(self._extensions, OMITTED_DICT)})"
        )
    # ---- end of what tools/record_checks.py writes


class AdjacentContext(Record):
    __slots__ = ("unit_id", "source", "target", "extensions")
    __match_args__: ClassVar[tuple[str, ...]] = ("unit_id", "source", "target", "extensions")

    unit_id: str | None
    source: str | None
    target: str | None
    extensions: dict[str, str]

    # ---- from here to the end mark, written by tools/record_checks.py from its field table
    @overload  # type: ignore[misc]
    def __init__(
        self, unit_id: str | None = None, source: str | None = None, target: str | None = None,
        extensions: dict[str, str] = ...,
    ) -> None: ...

    def __init__(
        self, unit_id: object = None, source: object = None, target: object = None, extensions: object = OMITTED_DICT,
    ) -> None:
        self.unit_id: str | None = checked_optional_str(unit_id)
        self.source: str | None = checked_optional_str(source)
        self.target: str | None = checked_optional_str(target)
        self.extensions: dict[str, str] = fresh_dict(extensions)

    def _copy(self) -> AdjacentContext:
        return AdjacentContext(self.unit_id, self.source, self.target, dict(self.extensions))
    # ---- end of what tools/record_checks.py writes


class Data(Record):
    __slots__ = (
        "source", "_target", "_targets", "plural", "_tags", "_lean_tags", "_meta", "status", "_comments",
        "previous_context", "next_context", "_extensions", "_edited",
    )
    __match_args__: ClassVar[tuple[str, ...]] = (
        "source", "target", "targets", "plural", "tags", "meta", "status", "comments", "previous_context",
        "next_context", "extensions",
    )

    # ---- from here to the end mark, written by tools/record_checks.py from its field table
    @overload  # type: ignore[misc]
    def __init__(
        self, source: str, target: str | None = None, targets: dict[str, TargetData] = ...,
        plural: Plural | None = None, tags: Tags | None = None, meta: Meta = ...,
        status: TranslationStatus = TranslationStatus.UNKNOWN, comments: list[Comment] = ...,
        previous_context: AdjacentContext | None = None, next_context: AdjacentContext | None = None,
        extensions: dict[str, str] = ...,
    ) -> None: ...

    def __init__(
        self, source: object, target: object = None, targets: object = OMITTED_DICT, plural: object = None,
        tags: object = None, meta: object = OMITTED_META, status: object = TranslationStatus.UNKNOWN,
        comments: object = OMITTED_LIST, previous_context: object = None, next_context: object = None,
        extensions: object = OMITTED_DICT,
    ) -> None:
        self.source: str = checked_str(source)
        self._target: str | None = checked_optional_str(target)
        self._targets: dict[str, TargetData] | None = _held_dict(targets)
        if plural is not None and not isinstance(plural, Plural):
            raise expected_type_error("varno.data.structure.Plural or None", plural)
        self.plural = plural
        if tags is not None and not isinstance(tags, Tags):
            raise expected_type_error("varno.data.structure.Tags or None", tags)
        self._tags: Tags | None = tags
        # A reader's compact record of the tags, until they are first read.
        self._lean_tags: object = None
        self._meta: Meta | None = _held_meta(meta)
        if not isinstance(status, TranslationStatus):
            raise expected_type_error("varno.data.structure.TranslationStatus", status)
        self.status = status
        self._comments: list[Comment] | None = _held_list(comments)
        if previous_context is not None and not isinstance(previous_context, AdjacentContext):
            raise expected_type_error("varno.data.structure.AdjacentContext or None", previous_context)
        self.previous_context = previous_context
        if next_context is not None and not isinstance(next_context, AdjacentContext):
            raise expected_type_error("varno.data.structure.AdjacentContext or None", next_context)
        self.next_context = next_context
        # A dict, None while there is none, or a reader's deferred record.
        self._extensions: object = _held_extensions(extensions)
        # Whether a field a regeneration writes from was set, or handed out
        # to be changed in place, since the record was made.
        self._edited: bool = False

    @property
    def target(self) -> str | None:
        return self._target

    @target.setter
    def target(self, value: str | None) -> None:
        self._edited = True
        self._target = checked_optional_str(value)

    @property
    def targets(self) -> dict[str, TargetData]:
        self._edited = True
        targets = self._targets
        if targets is None:
            targets = self._targets = {}
        return targets

    @targets.setter
    def targets(self, value: object) -> None:
        self._edited = True
        self._targets = _held_dict(value)

    @property
    def tags(self) -> Tags | None:
        self._edited = True
        return self._current_tags()

    @tags.setter
    def tags(self, value: object) -> None:
        self._edited = True
        if value is not None and not isinstance(value, Tags):
            raise expected_type_error("varno.data.structure.Tags or None", value)
        self._tags = value
        self._lean_tags = None

    def _current_tags(self) -> Tags | None:
        # The tags as they stand, built if need be, without marking the record.
        lean = self._lean_tags
        if lean is not None:
            self._tags = _built_tags(lean, Tags)
            self._lean_tags = None
        return self._tags

    @property
    def meta(self) -> Meta:
        meta = self._meta
        if meta is None:
            meta = self._meta = Meta()
        return meta

    @meta.setter
    def meta(self, value: object) -> None:
        self._meta = _held_meta(value)

    @property
    def comments(self) -> list[Comment]:
        comments = self._comments
        if comments is None:
            comments = self._comments = []
        return comments

    @comments.setter
    def comments(self, value: object) -> None:
        self._comments = _held_list(value)

    @property
    def extensions(self) -> dict[str, str]:
        extensions = self._extensions
        if extensions is None:
            made: dict[str, str] = {}
            self._extensions = made
            return made
        if type(extensions) is not dict:
            built = _built_extensions(extensions)
            self._extensions = built
            return built
        return _as_extensions(extensions)

    @extensions.setter
    def extensions(self, value: object) -> None:
        self._extensions = _held_dict(value)

    def __eq__(self, other: object) -> bool:
        if self is other:
            return True
        if not isinstance(other, Data) or type(other) is not type(self):
            return NotImplemented
        return (
            self.source == other.source and self._target == other._target
            and _same(self._targets, other._targets, OMITTED_DICT) and self.plural == other.plural
            and self._current_tags() == other._current_tags() and _same(self._meta, other._meta, OMITTED_META)
            and self.status == other.status and _same(self._comments, other._comments, OMITTED_LIST)
            and self.previous_context == other.previous_context and self.next_context == other.next_context
            and held_extensions(self) == held_extensions(other)
        )

    def __repr__(self) -> str:
        return (
            f"{type(self).__qualname__}(source={self.source!r}, target={self._target!r}, "
            f"targets={_shown(self._targets, OMITTED_DICT)}, plural={self.plural!r}, tags={self._current_tags()!r}, "
            f"meta={_shown(self._meta, OMITTED_META)}, status={self.status!r}, "
            f"comments={_shown(self._comments, OMITTED_LIST)}, previous_context={self.previous_context!r}, "
            f"next_context={self.next_context!r}, extensions={held_extensions(self)!r})"
        )
    # ---- end of what tools/record_checks.py writes

    def __getnewargs__(self) -> tuple[str]:
        return (self.source,)


def copied_parts(values: list[SegmentPart]) -> list[SegmentPart]:
    copies: list[SegmentPart] = []
    for value in values:
        part: object = value
        if isinstance(part, TextPart):
            copies.append(part._copy())
        elif isinstance(part, CodePart):
            copies.append(part._copy())
        else:
            raise expected_type_error("union[varno.data.structure.TextPart, varno.data.structure.CodePart]", part)
    return copies


def held_meta(record: Data | TargetData) -> Meta:
    """The record's meta, or OMITTED_META while it holds none (read only)."""
    meta = record._meta
    return OMITTED_META if meta is None else meta


def held_extensions(record: Data | TargetData | Meta | Comment) -> dict[str, str]:
    """The record's extensions, or OMITTED_DICT while it holds none (read
    only); a unit's deferred extensions are built."""
    extensions: object = record._extensions
    if extensions is None:
        return OMITTED_DICT
    if type(extensions) is dict:
        return extensions
    if isinstance(record, Data):
        return record.extensions
    raise expected_type_error("dict", extensions)


@overload
def current_tags(record: Data) -> Tags | None: ...


@overload
def current_tags(record: TargetData) -> TargetTags | None: ...


def current_tags(record: Data | TargetData) -> Tags | TargetTags | None:
    """The record's tags, built if need be, for a reader that changes
    nothing: unlike the field, they count as no edit of the record."""
    return record._current_tags()


def compact_tags_spell(record: Data | TargetData) -> bool | None:
    """While the record's tags are still a reader's compact record, whether
    their parts spell its texts (a side without parts always does); None
    once they are built, or when it has none."""
    lean = record._lean_tags
    if lean is None or isinstance(lean, (Tags, TargetTags)):
        return None
    checker: Any = lean
    spelled: object = checker.spells(record.source, record.target) if isinstance(record, Data) else checker.spells(record.text)
    return spelled is True


class BaseStructure(Record):
    __slots__ = (
        "source_locale", "target_locale", "data", "target_locales", "format_version", "export_origin",
        "export_timestamp", "source_language", "target_language", "target_languages", "extensions", "_read_mark",
    )
    __match_args__: ClassVar[tuple[str, ...]] = (
        "source_locale", "target_locale", "data", "target_locales", "format_version", "export_origin",
        "export_timestamp", "source_language", "target_language", "target_languages", "extensions",
    )
    source_locale: str
    target_locale: str | None
    data: dict[str, Data]
    target_locales: tuple[str, ...]
    format_version: str
    export_origin: str
    export_timestamp: str
    source_language: str | None
    target_language: str | None
    target_languages: tuple[str, ...]
    extensions: dict[str, str]

    def __new__(cls, *args: object, **kwargs: object) -> BaseStructure:
        # Made without its constructor, an instance has its fields unset.
        return object.__new__(cls)

    # ---- from here to the end mark, written by tools/record_checks.py from its field table
    @overload  # type: ignore[misc]
    def __init__(
        self, source_locale: str, target_locale: str | None, data: dict[str, Data],
        target_locales: tuple[str, ...] = (), format_version: str = "0.1", export_origin: str = "",
        export_timestamp: str = "", source_language: str | None = None, target_language: str | None = None,
        target_languages: tuple[str, ...] = (), extensions: dict[str, str] = ...,
    ) -> None: ...

    def __init__(
        self, source_locale: object, target_locale: object, data: object, target_locales: object = (),
        format_version: object = "0.1", export_origin: object = "", export_timestamp: object = "",
        source_language: object = None, target_language: object = None, target_languages: object = (),
        extensions: object = OMITTED_DICT,
    ) -> None:
        self.source_locale: str = checked_str(source_locale)
        self.target_locale: str | None = checked_optional_str(target_locale)
        if not isinstance(data, dict):
            raise expected_type_error("dict", data)
        self.data = data
        if not isinstance(target_locales, tuple):
            raise expected_type_error("tuple", target_locales)
        self.target_locales = target_locales
        self.format_version: str = checked_str(format_version)
        self.export_origin: str = checked_str(export_origin)
        self.export_timestamp: str = checked_str(export_timestamp)
        self.source_language: str | None = checked_optional_str(source_language)
        self.target_language: str | None = checked_optional_str(target_language)
        if not isinstance(target_languages, tuple):
            raise expected_type_error("tuple", target_languages)
        self.target_languages = target_languages
        self.extensions: dict[str, str] = fresh_dict(extensions)
        # What a reader noted of the file the units were read from (`varno.data.read_edits`).
        self._read_mark: object = None
    # ---- end of what tools/record_checks.py writes

    @property
    def export(self) -> Any:
        """A new `ExportProxy` over this document (`varno.parse.write`)."""
        return upward.bound("export")(self)

    @property
    def regen(self) -> Any:
        """A new `RegenProxy` over this document (`varno.parse.write.regen`)."""
        return upward.bound("regen")(self)

    def to_dict(
        self,
        source_language: str = "",
        target_language: str = "",
        domain: str = "",
        *,
        fields: Iterable[DictField | str] | None = None,
        strings: StringMode | str = StringMode.SANITIZED,
    ) -> list[dict[str, str]]:
        view = StreamingStructure(
            self.source_locale, self.target_locale, self.data.items(), self.target_locales, self.format_version,
            self.export_origin, self.export_timestamp, self.source_language, self.target_language,
            self.target_languages, self.extensions,
        )
        from varno.data.dict_projection import document_rows

        return list(document_rows(view, source_language, target_language, domain, fields, strings))

    def split_targets(self, target_locales: tuple[str, ...] = (), *, include_missing: bool = True) -> dict[str, BaseStructure]:
        from varno.data.targets import split_targets

        result: dict[str, BaseStructure] = split_targets(self, target_locales, include_missing=include_missing)
        return result


class StreamingStructure(Record):
    __slots__ = (
        "source_locale", "target_locale", "items", "target_locales", "format_version", "export_origin",
        "export_timestamp", "source_language", "target_language", "target_languages", "extensions",
    )
    __match_args__: ClassVar[tuple[str, ...]] = (
        "source_locale", "target_locale", "items", "target_locales", "format_version", "export_origin",
        "export_timestamp", "source_language", "target_language", "target_languages", "extensions",
    )
    source_locale: str
    target_locale: str | None
    items: Any
    target_locales: tuple[str, ...]
    format_version: str
    export_origin: str
    export_timestamp: str
    source_language: str | None
    target_language: str | None
    target_languages: tuple[str, ...]
    extensions: dict[str, str]

    def __new__(cls, *args: object, **kwargs: object) -> StreamingStructure:
        # Made without its constructor, an instance has its fields unset.
        return object.__new__(cls)

    # ---- from here to the end mark, written by tools/record_checks.py from its field table
    @overload  # type: ignore[misc]
    def __init__(
        self, source_locale: str, target_locale: str | None, items: Any, target_locales: tuple[str, ...] = (),
        format_version: str = "0.1", export_origin: str = "", export_timestamp: str = "",
        source_language: str | None = None, target_language: str | None = None, target_languages: tuple[str, ...] = (),
        extensions: dict[str, str] = ...,
    ) -> None: ...

    def __init__(
        self, source_locale: object, target_locale: object, items: Any, target_locales: object = (),
        format_version: object = "0.1", export_origin: object = "", export_timestamp: object = "",
        source_language: object = None, target_language: object = None, target_languages: object = (),
        extensions: object = OMITTED_DICT,
    ) -> None:
        self.source_locale: str = checked_str(source_locale)
        self.target_locale: str | None = checked_optional_str(target_locale)
        self.items = items
        if not isinstance(target_locales, tuple):
            raise expected_type_error("tuple", target_locales)
        self.target_locales = target_locales
        self.format_version: str = checked_str(format_version)
        self.export_origin: str = checked_str(export_origin)
        self.export_timestamp: str = checked_str(export_timestamp)
        self.source_language: str | None = checked_optional_str(source_language)
        self.target_language: str | None = checked_optional_str(target_language)
        if not isinstance(target_languages, tuple):
            raise expected_type_error("tuple", target_languages)
        self.target_languages = target_languages
        self.extensions: dict[str, str] = fresh_dict(extensions)
    # ---- end of what tools/record_checks.py writes

    @property
    def export(self) -> Any:
        """A new `ExportProxy` over this document (`varno.parse.write`)."""
        return upward.bound("export")(self)

    @property
    def regen(self) -> Any:
        """A new `RegenProxy` over this document (`varno.parse.write.regen`)."""
        return upward.bound("regen")(self)

    def to_dict(
        self,
        source_language: str = "",
        target_language: str = "",
        domain: str = "",
        *,
        fields: Iterable[DictField | str] | None = None,
        strings: StringMode | str = StringMode.SANITIZED,
    ) -> Any:
        from varno.data.dict_projection import document_rows

        return document_rows(self, source_language, target_language, domain, fields, strings)

    def split_targets(self, target_locales: tuple[str, ...] = (), *, include_missing: bool = True) -> Any:
        from varno.data.targets import StreamingTargetSplit

        return StreamingTargetSplit(self, target_locales, include_missing=include_missing)


class ConversionStats(Record):
    __slots__ = ("units_read", "units_written", "input_bytes", "output_bytes", "seconds")
    __match_args__: ClassVar[tuple[str, ...]] = (
        "units_read", "units_written", "input_bytes", "output_bytes", "seconds",
    )

    units_read: int
    units_written: int
    input_bytes: int
    output_bytes: int
    seconds: float

    def __new__(cls, *args: object, **kwargs: object) -> ConversionStats:
        # Made without its constructor, an instance has its fields unset.
        return object.__new__(cls)

    # ---- from here to the end mark, written by tools/record_checks.py from its field table
    @overload  # type: ignore[misc]
    def __init__(
        self, units_read: int, units_written: int, input_bytes: int, output_bytes: int, seconds: float,
    ) -> None: ...

    def __init__(
        self, units_read: object, units_written: object, input_bytes: object, output_bytes: object, seconds: object,
    ) -> None:
        if not isinstance(units_read, int):
            raise expected_type_error("int", units_read)
        self.units_read = units_read
        if not isinstance(units_written, int):
            raise expected_type_error("int", units_written)
        self.units_written = units_written
        if not isinstance(input_bytes, int):
            raise expected_type_error("int", input_bytes)
        self.input_bytes = input_bytes
        if not isinstance(output_bytes, int):
            raise expected_type_error("int", output_bytes)
        self.output_bytes = output_bytes
        self.seconds = checked_float(seconds)
    # ---- end of what tools/record_checks.py writes


# A document's `export`/`regen` proxy classes, offered by name, bound from the write doors.
_PROXY_BINDINGS: Final = {"ExportProxy": "export", "RegenProxy": "regen"}


def __getattr__(name: str) -> Any:
    if name == "Path":  # offered as always; loaded at the first ask, so a small read skips pathlib
        from pathlib import Path

        return Path
    binding = _PROXY_BINDINGS.get(name)
    if binding is None:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    return upward.bound(binding)
