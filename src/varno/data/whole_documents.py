"""A whole document made of another document's header and a set of units,
and the check that a value is a document."""

from __future__ import annotations

from typing import Any, Final

from varno.data.structure import BaseStructure, Data, StreamingStructure
from varno.type_checks import expected_type_error

_DOCUMENT_TYPE: Final = "union[varno.data.structure.BaseStructure, varno.data.structure.StreamingStructure]"


def checked_document(document: object) -> BaseStructure | StreamingStructure:
    """`document`, a whole or a streaming document; TypeError for anything else."""
    if not isinstance(document, (BaseStructure, StreamingStructure)):
        raise expected_type_error(_DOCUMENT_TYPE, document)
    return document


def with_units(header: BaseStructure | StreamingStructure, data: dict[str, Data]) -> BaseStructure:
    """A whole document holding `data` under the locales, languages, version,
    origin and extensions of `header` (its extensions copied, so neither
    document sees the other's later changes)."""
    return BaseStructure(
        header.source_locale,
        header.target_locale,
        data,
        header.target_locales,
        header.format_version,
        header.export_origin,
        header.export_timestamp,
        header.source_language,
        header.target_language,
        header.target_languages,
        dict(header.extensions),
    )


def header_values(header: BaseStructure | StreamingStructure) -> tuple[Any, ...]:
    """The header of `header` in the order the native document writer takes
    it after its path: locales, version, origin, languages, extensions."""
    return (
        header.source_locale,
        header.target_locale,
        header.target_locales,
        header.format_version,
        header.export_origin,
        header.export_timestamp,
        header.source_language,
        header.target_language,
        header.target_languages,
        header.extensions,
    )
