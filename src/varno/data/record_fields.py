"""The field tables of the package's record classes, as `dataclasses` reads
them (`fields`, `asdict`, `replace`, `is_dataclass`).

Each record of `TWINS` is a plain class (`varno.core.records`); its twin here
is a dataclass declaring the same fields with the same defaults and options,
whose `__dataclass_fields__` and `__dataclass_params__` the record hands out.
This module, and `dataclasses` with it, is imported the first time a record's
table is asked for. A field added to a record is added to its twin.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any, Final

from varno.data.structure import (
    AdjacentContext,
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
    TranslationStatus,
)
from varno.data.tag_types import TieData, TieType
from varno.types.content import (
    ConversionDiagnostic,
    ConversionOutcome,
    InlineCode,
    InlineCodeKind,
    InlineSemantic,
    NativeCode,
    TagAttribute,
    TagSyntax,
    UnsupportedTagPolicy,
)

# ---------------------------------------------------------------- the records' twins (tools/record_checks.py)


@dataclass(slots=True)
class PluralFields:
    variant: str
    count: int | None = None
    category: PluralCategory | None = None
    extensions: dict[str, str] = field(default_factory=dict)


@dataclass(slots=True)
class MetaFields:
    usage_count: int | None = None
    last_used: str | None = None
    first_used: str | None = None
    created: str | None = None
    updated: str | None = None
    max_length: int | None = None
    min_length: int | None = None
    extensions: dict[str, str] = field(default_factory=dict)


@dataclass(slots=True)
class OriginFields:
    system: str | None = None
    project: str | None = None
    creator_id: str | None = None
    extensions: dict[str, str] = field(default_factory=dict)


@dataclass(slots=True)
class CommentFields:
    context: str
    timestamp: str | None = None
    origin: Origin | None = None
    context_key: str | None = None
    extensions: dict[str, str] = field(default_factory=dict)


@dataclass(slots=True)
class TextPartFields:
    value: str


@dataclass(slots=True)
class CodePartFields:
    ref: str


@dataclass(slots=True)
class TagsFields:
    source_tag_map: dict[str, TieData] = field(default_factory=dict)
    target_tag_map: dict[str, TieData] = field(default_factory=dict)
    source_parts: list[SegmentPart] = field(default_factory=list)
    target_parts: list[SegmentPart] = field(default_factory=list)


@dataclass(slots=True)
class TargetTagsFields:
    tag_map: dict[str, TieData] = field(default_factory=dict)
    parts: list[SegmentPart] = field(default_factory=list)


@dataclass(slots=True)
class TargetDataFields:
    text: str | None = None
    status: TranslationStatus = TranslationStatus.UNKNOWN
    tags: TargetTags | None = None
    plural: Plural | None = None
    meta: Meta = field(default_factory=Meta)
    comments: list[Comment] = field(default_factory=list)
    extensions: dict[str, str] = field(default_factory=dict)


@dataclass(slots=True)
class AdjacentContextFields:
    unit_id: str | None = None
    source: str | None = None
    target: str | None = None
    extensions: dict[str, str] = field(default_factory=dict)


@dataclass(slots=True)
class DataFields:
    source: str
    target: str | None = None
    targets: dict[str, TargetData] = field(default_factory=dict)
    plural: Plural | None = None
    tags: Tags | None = None
    meta: Meta = field(default_factory=Meta)
    status: TranslationStatus = TranslationStatus.UNKNOWN
    comments: list[Comment] = field(default_factory=list)
    previous_context: AdjacentContext | None = None
    next_context: AdjacentContext | None = None
    extensions: dict[str, str] = field(default_factory=dict)


@dataclass(slots=True)
class BaseStructureFields:
    source_locale: str
    target_locale: str | None
    data: dict[str, Data]
    target_locales: tuple[str, ...] = ()
    format_version: str = "0.1"
    export_origin: str = ""
    export_timestamp: str = ""
    source_language: str | None = None
    target_language: str | None = None
    target_languages: tuple[str, ...] = ()
    extensions: dict[str, str] = field(default_factory=dict)


@dataclass(slots=True)
class StreamingStructureFields:
    source_locale: str
    target_locale: str | None
    items: Any
    target_locales: tuple[str, ...] = ()
    format_version: str = "0.1"
    export_origin: str = ""
    export_timestamp: str = ""
    source_language: str | None = None
    target_language: str | None = None
    target_languages: tuple[str, ...] = ()
    extensions: dict[str, str] = field(default_factory=dict)


@dataclass(slots=True)
class ConversionStatsFields:
    units_read: int
    units_written: int
    input_bytes: int
    output_bytes: int
    seconds: float


# ---------------------------------------------------------------- end of the records' twins


@dataclass(slots=True)
class TieDataFields:
    id: str
    type: TieType
    attributes: dict[str, str] = field(default_factory=dict)
    attribute_data: str = ""
    position: int = 0
    order: int = 0
    pair_id: str | None = None
    original_name: str | None = None
    original_text: str | None = None
    # Written out so that it is compiled: readers build one per inline tag.
    # It checks its `object` parameters itself, so that a tuple is named
    # "tuple" as in every record message; callers are checked against the
    # typed overload (a lone overload, hence the ignore).


@dataclass(frozen=True, slots=True)
class ReadOptionsFields:
    include_tags: bool = False
    tag_syntax: TagSyntax = TagSyntax.NATIVE
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR
    runtime_placeholders: bool = True
    inline_placeholders: bool = True
    placeholder_syntaxes: Any = None


@dataclass(frozen=True, slots=True)
class TagAttributeFields:
    namespace: str | None
    name: str
    value: str


@dataclass(frozen=True, slots=True)
class NativeCodeFields:
    syntax: TagSyntax
    name: str
    namespace: str | None = None
    attributes: tuple[TagAttribute, ...] = ()
    payload: str | None = None
    equivalent_text: str | None = None


@dataclass(frozen=True, slots=True)
class InlineCodeFields:
    id: str
    kind: InlineCodeKind
    semantic: InlineSemantic
    pair_id: str | None
    alignment_id: str | None
    text_offset: int
    order: int
    native: NativeCode


@dataclass(frozen=True, slots=True)
class ConversionDiagnosticFields:
    code_id: str
    source_syntax: TagSyntax
    destination_syntax: TagSyntax
    outcome: ConversionOutcome
    message: str


@dataclass(frozen=True, slots=True)
class ConversionReportFields:
    diagnostics: tuple[ConversionDiagnostic, ...] = ()


@dataclass(slots=True)
class SegmentFields:
    parts: list[SegmentPart] = field(default_factory=list)
    codes: dict[str, InlineCode] = field(default_factory=dict)


@dataclass(slots=True)
class MatchResultFields:
    unit_id: str
    score: float
    kind: str
    source_equal: bool
    tags_equal: bool
    previous_equal: bool
    next_equal: bool
    translation: str | None = None
    placeholders_reformed: bool = False
    can_apply: bool = False
    # The constructor checks its `object` parameters itself, so that a tuple
    # is named "tuple" as in every record message; callers are checked
    # against the typed overload (a lone overload, hence the ignore).


TWINS: Final[dict[str, type]] = {
    "varno.data.structure.Plural": PluralFields,
    "varno.data.structure.Origin": OriginFields,
    "varno.data.structure.TextPart": TextPartFields,
    "varno.data.structure.CodePart": CodePartFields,
    "varno.data.structure.TargetTags": TargetTagsFields,
    "varno.data.structure.AdjacentContext": AdjacentContextFields,
    "varno.data.structure.BaseStructure": BaseStructureFields,
    "varno.data.structure.StreamingStructure": StreamingStructureFields,
    "varno.data.structure.ConversionStats": ConversionStatsFields,
    "varno.data.structure.Meta": MetaFields,
    "varno.data.structure.Comment": CommentFields,
    "varno.data.structure.Tags": TagsFields,
    "varno.data.structure.TargetData": TargetDataFields,
    "varno.data.structure.Data": DataFields,
    "varno.data.tag_types.TieData": TieDataFields,
    "varno.data.read_options.ReadOptions": ReadOptionsFields,
    "varno.types.content.TagAttribute": TagAttributeFields,
    "varno.types.content.NativeCode": NativeCodeFields,
    "varno.types.content.InlineCode": InlineCodeFields,
    "varno.types.content.ConversionDiagnostic": ConversionDiagnosticFields,
    "varno.types.content.ConversionReport": ConversionReportFields,
    "varno.types.content.Segment": SegmentFields,
    "varno.types.match.MatchResult": MatchResultFields,
}
