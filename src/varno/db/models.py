"""Records that carry translation-memory rows between the document model and
the PostgreSQL tables.

Field names are the column names on the database side: the load writes the
staging columns by field name, and the reads build these records from
columns of the same names. The compiled build checks every field's type on
construction and assignment ("str object expected; got int").
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import TypeAlias, TypedDict

JsonScalar: TypeAlias = str | int | float | bool | None
JsonValue: TypeAlias = JsonScalar | list["JsonValue"] | dict[str, "JsonValue"]
JsonDict: TypeAlias = dict[str, JsonValue]


class MatchInput(TypedDict):
    source: str
    source_locale: str
    target_locale: str
    previous_source: str
    next_source: str


@dataclass(slots=True)
class LoadStats:
    units_read: int
    units_written: int
    seconds: float


@dataclass(slots=True)
class UnitInsertRow:
    load_id: str
    id: str
    unit_key: str
    source_text: str
    target_text: str | None
    source_locale: str
    target_locale: str
    status: str
    previous_source: str
    next_source: str
    project: str
    domain: str
    usage_count: int
    plural_variant: str
    plural_count: int | None
    plural_category: str
    extensions: dict[str, JsonValue] = field(default_factory=dict)
    source_match_text: str = ""
    placeholder_signature: str = ""
    placeholder_index_version: int = 0
    # Which child tables hold rows of the unit (tags 1, parts 2, comments 4).
    child_rows: int = 7


@dataclass(slots=True)
class TagInsertRow:
    load_id: str
    source_locale: str
    tag_id: str
    tag_type: str
    position: int
    tag_order: int
    attribute_data: str
    pair_id: str
    original_name: str
    original_text: str
    attributes: dict[str, JsonValue]
    is_source: bool


@dataclass(slots=True)
class PartInsertRow:
    load_id: str
    source_locale: str
    is_source: bool
    position: int
    part_type: str
    value: str


@dataclass(slots=True)
class CommentInsertRow:
    load_id: str
    source_locale: str
    context: str
    timestamp: str
    context_key: str
    system: str
    project: str
    creator_id: str
    extensions: dict[str, JsonValue]


@dataclass(slots=True)
class SerializedUnit:
    unit: UnitInsertRow
    tags: list[TagInsertRow]
    parts: list[PartInsertRow]
    comments: list[CommentInsertRow]


@dataclass(slots=True)
class MatchRow:
    id: str
    unit_key: str
    source_text: str
    target_text: str
    status: str
    previous_source: str
    next_source: str
    score: float
    kind: str
    source_match_text: str = ""
    placeholder_signature: str = ""


@dataclass(slots=True)
class UnitFetchRow:
    id: str
    unit_key: str
    source_text: str
    target_text: str | None
    source_locale: str
    target_locale: str
    status: str
    previous_source: str
    next_source: str
    usage_count: int
    plural_variant: str
    plural_count: int | None
    plural_category: str
    extensions: dict[str, JsonValue]
    project: str = ""
    domain: str = ""
    child_rows: int = 7


@dataclass(slots=True)
class TagFetchRow:
    unit_id: str
    source_locale: str
    tag_id: str
    tag_type: str
    position: int
    tag_order: int
    attribute_data: str
    pair_id: str
    original_name: str
    original_text: str
    attributes: dict[str, JsonValue]
    is_source: bool


@dataclass(slots=True)
class PartFetchRow:
    unit_id: str
    source_locale: str
    is_source: bool
    position: int
    part_type: str
    value: str


@dataclass(slots=True)
class CommentFetchRow:
    unit_id: str
    source_locale: str
    context: str
    timestamp: str
    context_key: str
    system: str
    project: str
    creator_id: str
    extensions: dict[str, JsonValue]


@dataclass(slots=True)
class UnitWithChildren:
    unit: UnitFetchRow
    tags: list[TagFetchRow]
    parts: list[PartFetchRow]
    comments: list[CommentFetchRow]
