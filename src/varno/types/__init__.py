"""Public namespace of the package's value types.

Each name loads its module when it is first asked for (`__all__`, a star
import and `dir()` list them all), so a reader that needs one enumeration of
`varno.types.content` does not load the placeholder records, the target
split or the match result.
"""

from __future__ import annotations

import importlib
from typing import TYPE_CHECKING, Any

if TYPE_CHECKING:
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
    from varno.data.targets import StreamingTargetSplit
    from varno.placeholders import (
        CanonicalPlaceholderText,
        PlaceholderOccurrence,
        PlaceholderProjection,
        PlaceholderRole,
        PlaceholderSyntax,
        PlaceholderValueType,
        ReformedTarget,
    )
    from varno.types.content import (
        ConversionDiagnostic,
        ConversionOutcome,
        ConversionReport,
        InlineCode,
        InlineCodeKind,
        InlineSemantic,
        NativeCode,
        Segment,
        TagAttribute,
        TagIntegrityError,
        TagSyntax,
        UnsupportedTagPolicy,
        iter_rendered,
        legacy_parts_match_text,
        render_segment,
        segment_from_legacy,
    )
    from varno.types.match import MatchResult

# Public name to the module that defines it.
_EXPORTS: dict[str, str] = {
    "DEFAULT_DICT_FIELDS": "varno.data.interchange_types",
    "DictField": "varno.data.interchange_types",
    "StringMode": "varno.data.interchange_types",
    "TranslationRow": "varno.data.interchange_types",
    "AdjacentContext": "varno.data.structure",
    "BaseStructure": "varno.data.structure",
    "CodePart": "varno.data.structure",
    "Comment": "varno.data.structure",
    "ConversionStats": "varno.data.structure",
    "Data": "varno.data.structure",
    "Meta": "varno.data.structure",
    "Origin": "varno.data.structure",
    "Plural": "varno.data.structure",
    "PluralCategory": "varno.data.structure",
    "StreamingStructure": "varno.data.structure",
    "Tags": "varno.data.structure",
    "TargetData": "varno.data.structure",
    "TargetTags": "varno.data.structure",
    "TextPart": "varno.data.structure",
    "TranslationStatus": "varno.data.structure",
    "TieData": "varno.data.tag_types",
    "TieType": "varno.data.tag_types",
    "StreamingTargetSplit": "varno.data.targets",
    "CanonicalPlaceholderText": "varno.placeholders",
    "PlaceholderOccurrence": "varno.placeholders",
    "PlaceholderProjection": "varno.placeholders",
    "PlaceholderRole": "varno.placeholders",
    "PlaceholderSyntax": "varno.placeholders",
    "PlaceholderValueType": "varno.placeholders",
    "ReformedTarget": "varno.placeholders",
    "ConversionDiagnostic": "varno.types.content",
    "ConversionOutcome": "varno.types.content",
    "ConversionReport": "varno.types.content",
    "InlineCode": "varno.types.content",
    "InlineCodeKind": "varno.types.content",
    "InlineSemantic": "varno.types.content",
    "NativeCode": "varno.types.content",
    "Segment": "varno.types.content",
    "TagAttribute": "varno.types.content",
    "TagIntegrityError": "varno.types.content",
    "TagSyntax": "varno.types.content",
    "UnsupportedTagPolicy": "varno.types.content",
    "iter_rendered": "varno.types.content",
    "legacy_parts_match_text": "varno.types.content",
    "render_segment": "varno.types.content",
    "segment_from_legacy": "varno.types.content",
    "MatchResult": "varno.types.match",
}

__all__ = [
    "DEFAULT_DICT_FIELDS",
    "AdjacentContext",
    "BaseStructure",
    "CanonicalPlaceholderText",
    "CodePart",
    "Comment",
    "ConversionDiagnostic",
    "ConversionOutcome",
    "ConversionReport",
    "ConversionStats",
    "Data",
    "DictField",
    "InlineCode",
    "InlineCodeKind",
    "InlineSemantic",
    "MatchResult",
    "Meta",
    "NativeCode",
    "Origin",
    "PlaceholderOccurrence",
    "PlaceholderProjection",
    "PlaceholderRole",
    "PlaceholderSyntax",
    "PlaceholderValueType",
    "Plural",
    "PluralCategory",
    "ReformedTarget",
    "Segment",
    "StreamingStructure",
    "StreamingTargetSplit",
    "StringMode",
    "TagAttribute",
    "TagIntegrityError",
    "TagSyntax",
    "Tags",
    "TargetData",
    "TargetTags",
    "TextPart",
    "TieData",
    "TieType",
    "TranslationRow",
    "TranslationStatus",
    "UnsupportedTagPolicy",
    "iter_rendered",
    "legacy_parts_match_text",
    "render_segment",
    "segment_from_legacy",
]


def __getattr__(name: str) -> Any:
    module = _EXPORTS.get(name)
    if module is not None:
        return getattr(importlib.import_module(module), name)
    if name in ("content", "match"):
        return importlib.import_module("varno.types." + name)
    raise AttributeError(f"module 'varno.types' has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(_EXPORTS))
