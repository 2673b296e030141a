"""A whole document made of another document's header and a set of units."""

from __future__ import annotations

from typing import Any

from varno.data.structure import BaseStructure, Data, StreamingStructure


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
