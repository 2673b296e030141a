"""Public namespace of the package's value types."""

from __future__ import annotations

from varno.data.interchange_types import DEFAULT_DICT_FIELDS, DictField, StringMode, TranslationRow
from varno.data.structure import (
    AdjacentContext,
    BaseStructure,
    CodePart,
    Comment,
    ConversionStats,
    Data,
    Meta,
    Origin,
    Plural,
    PluralCategory,
    StreamingStructure,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from varno.data.tag_types import TieData, TieType
from varno.types.match import MatchResult

__all__ = [
    "DEFAULT_DICT_FIELDS",
    "AdjacentContext",
    "BaseStructure",
    "CodePart",
    "Comment",
    "ConversionStats",
    "Data",
    "DictField",
    "MatchResult",
    "Meta",
    "Origin",
    "Plural",
    "PluralCategory",
    "StreamingStructure",
    "Tags",
    "TargetData",
    "TargetTags",
    "TextPart",
    "TieData",
    "TieType",
    "TranslationRow",
    "TranslationStatus",
]
