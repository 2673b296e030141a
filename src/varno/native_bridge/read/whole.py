"""Whole XLIFF, TMX and PO files read natively into documents."""

from __future__ import annotations

from collections.abc import Callable
from typing import Any

from varno.type_checks import (
    expected_type_error as _type_error,
    checked_str as _str,
    checked_optional_str as _optional_str,
    checked_bool as _bool,
)
from varno.data.structure import BaseStructure
from varno.native_bridge.read import records as native_records
from varno.core.native_binding import native_attribute
from varno.native_bridge.checks import BASE_TYPE


def try_native_projected_materialize(
    source_path: Any,
    input_format: str,
    *,
    runtime_placeholders: bool,
    inline_placeholders: bool,
    placeholder_syntaxes: list[str] | None,
    source_language: str | None = None,
    target_language: str | None = None,
    domain: str | None = None,
    mode: str = "full",
    progress: Callable[[int], object] | None = None,
) -> tuple[BaseStructure, list[str]] | None:
    """The whole XLIFF or TMX file as a document, with the placeholders of
    the plain units projected as they are built: the document and the ids of the units
    left to the caller to project, in document order, or None when
    declined. `progress`, when given, is called with the number of units
    of each batch once they are built."""
    _str(input_format)
    _optional_str(source_language)
    _optional_str(target_language)
    _optional_str(domain)
    _str(mode)
    materialize = native_attribute("materialize_interchange")
    result: object = materialize(
        str(source_path),
        input_format,
        source_language,
        target_language,
        domain,
        mode,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
        progress=progress,
        rich_units=native_records.RICH_UNITS,
    )
    if result is None:
        return None
    if type(result) is BaseStructure:
        # Both switches off: nothing was projected, nothing is left.
        assert isinstance(result, BaseStructure)
        return result, []
    if not isinstance(result, tuple) or len(result) != 2:
        raise _type_error("tuple[varno.data.structure.BaseStructure, list[str]] or None", result)
    document: object = result[0]
    left: object = result[1]
    if type(document) is not BaseStructure or not isinstance(left, list):
        raise _type_error("tuple[varno.data.structure.BaseStructure, list[str]] or None", result)
    assert isinstance(document, BaseStructure)
    for unit_id in left:
        _str(unit_id)
    return document, left


def try_native_po_materialize(
    source_path: Any,
    *,
    source_locale: str = "",
    target_locale: str | None = None,
    mode: str = "auto",
    runtime_placeholders: bool = False,
    inline_placeholders: bool = False,
    placeholder_syntaxes: list[str] | None = None,
    progress: Callable[[int], object] | None = None,
) -> BaseStructure:
    """The whole PO file as a document, its units' placeholders projected
    as they are read when either switch is on; `progress`, when given, is
    called with the number of units of each batch once they are built.
    This path never declines."""
    _str(source_locale)
    _optional_str(target_locale)
    _str(mode)
    _bool(runtime_placeholders)
    _bool(inline_placeholders)
    materialize = native_attribute("materialize_po")
    locale = source_locale if source_locale else None
    result: object = materialize(
        str(source_path),
        locale,
        target_locale,
        mode,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
        progress=progress,
    )
    if type(result) is not BaseStructure:
        raise _type_error(BASE_TYPE, result)
    assert isinstance(result, BaseStructure)
    return result
