"""Regeneration through the exporters and regenerators of other formats.

For JSON i18n, HTML, IDML, DOCX and PPTX a regeneration is one
call of that format's own code with the original file as its source. Each
back end is imported at the first call, so this module loads without them;
a back end that is not installed raises `ImportError` naming it. Argument
errors are `TypeError`s raised before any back end is touched; every other
error is the back end's own.
"""

from __future__ import annotations

import importlib
from typing import Any

from varno.core.shown_signatures import shows_signature_of
from varno.data.structure import BaseStructure, StreamingStructure
from varno.exporters.regen.checks import check_document, check_flag, check_indent, check_locale

_OFFICE_OPTIONS = "varno.office.options"


def _backend(module_name: str, name: str) -> Any:
    """`name` of the back end module `module_name`, imported now."""
    try:
        module = importlib.import_module(module_name)
    except ImportError as error:
        raise ImportError(
            "regeneration back end " + module_name + " is not available: " + str(error), name=module_name
        ) from error
    try:
        return getattr(module, name)
    except AttributeError:
        raise ImportError(
            "regeneration back end " + module_name + " has no " + name, name=module_name
        ) from None


def _check_options(value: object) -> Any:
    if value is None:
        return None
    options_class: Any = _backend(_OFFICE_OPTIONS, "OfficeExportOptions")
    if not isinstance(value, options_class):
        raise TypeError("varno.office.options.OfficeExportOptions or None object expected; got " + type(value).__name__)
    return value


def _projected(document: BaseStructure | StreamingStructure, resolve_placeholders: bool) -> Any:
    prepare: Any = _backend("varno.export_projection", "prepare_export_document")
    return prepare(document, resolve_placeholders=resolve_placeholders)


def _json_i18n_call(
    name: str,
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    target_locale: str | None,
    indent: int,
    resolve_placeholders: bool,
) -> Any:
    """The JSON i18n regenerator `name` called with checked arguments (a coroutine for the async door)."""
    checked = check_document(document)
    locale = check_locale(target_locale)
    width = check_indent(indent)
    flag = check_flag(resolve_placeholders)
    regenerate: Any = _backend("varno.exporters.json_i18n_regen", name)
    return regenerate(_projected(checked, flag), original_filepath, output_path, target_locale=locale, indent=width)


def regen_json_i18n(
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    indent: int = 2,
    resolve_placeholders: bool = True,
) -> None:
    _json_i18n_call(
        "regenerate_json_i18n", document, original_filepath, output_path, target_locale, indent, resolve_placeholders
    )


async def regen_json_i18n_async(
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    indent: int = 2,
    resolve_placeholders: bool = True,
) -> None:
    await _json_i18n_call(
        "regenerate_json_i18n_async", document, original_filepath, output_path, target_locale, indent, resolve_placeholders
    )


def _markup_call(
    module_name: str,
    name: str,
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    resolve_placeholders: bool,
    **extra: Any,
) -> Any:
    """The HTML or IDML exporter `name` called with checked arguments (a coroutine for the async door)."""
    checked = check_document(document)
    flag = check_flag(resolve_placeholders)
    export: Any = _backend(module_name, name)
    return export(checked, output_path, original_filepath, resolve_placeholders=flag, **extra)


def regen_html(
    document: BaseStructure | StreamingStructure, original_filepath: Any, output_path: Any, *, resolve_placeholders: bool = True
) -> None:
    _markup_call(
        "varno.exporters.html", "_export_html", document, original_filepath, output_path, resolve_placeholders, cancellation=None
    )


async def regen_html_async(
    document: BaseStructure | StreamingStructure, original_filepath: Any, output_path: Any, *, resolve_placeholders: bool = True
) -> None:
    await _markup_call(
        "varno.exporters.html", "export_html_async", document, original_filepath, output_path, resolve_placeholders
    )


def regen_idml(
    document: BaseStructure | StreamingStructure, original_filepath: Any, output_path: Any, *, resolve_placeholders: bool = True
) -> None:
    _markup_call(
        "varno.exporters.idml", "_export_idml", document, original_filepath, output_path, resolve_placeholders, cancellation=None
    )


async def regen_idml_async(
    document: BaseStructure | StreamingStructure, original_filepath: Any, output_path: Any, *, resolve_placeholders: bool = True
) -> None:
    await _markup_call(
        "varno.exporters.idml", "export_idml_async", document, original_filepath, output_path, resolve_placeholders
    )


def _office_call(
    name: str,
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    target_locale: str | None,
    options: Any,
    resolve_placeholders: bool,
) -> Any:
    """The Office exporter `name` (`export_docx`, `export_pptx_async`, ...)
    called with checked arguments (a coroutine for the async doors)."""
    checked = check_document(document)
    locale = check_locale(target_locale)
    checked_options = _check_options(options)
    flag = check_flag(resolve_placeholders)
    export: Any = _backend("varno.exporters." + name.split("_")[1], name)
    return export(
        checked, output_path, original_filepath, target_locale=locale, options=checked_options, resolve_placeholders=flag
    )


def regen_docx(
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    options: Any = None,
    resolve_placeholders: bool = True,
) -> Any:
    return _office_call("export_docx", document, original_filepath, output_path, target_locale, options, resolve_placeholders)


async def regen_docx_async(
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    options: Any = None,
    resolve_placeholders: bool = True,
) -> Any:
    return _office_result(
        await _office_call(
            "export_docx_async", document, original_filepath, output_path, target_locale, options, resolve_placeholders
        )
    )


def regen_pptx(
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    options: Any = None,
    resolve_placeholders: bool = True,
) -> Any:
    return _office_call("export_pptx", document, original_filepath, output_path, target_locale, options, resolve_placeholders)


async def regen_pptx_async(
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    options: Any = None,
    resolve_placeholders: bool = True,
) -> Any:
    return _office_result(
        await _office_call(
            "export_pptx_async", document, original_filepath, output_path, target_locale, options, resolve_placeholders
        )
    )


def _office_result(result: object) -> Any:
    result_class: Any = _backend("varno.office.models", "OfficeExportResult")
    if not isinstance(result, result_class):
        raise TypeError("varno.office.models.OfficeExportResult object expected; got " + type(result).__name__)
    return result


# Compiled, a coroutine function shows no parameters of its own.
shows_signature_of(regen_json_i18n_async, regen_json_i18n)
shows_signature_of(regen_html_async, regen_html)
shows_signature_of(regen_idml_async, regen_idml)
shows_signature_of(regen_docx_async, regen_docx)
shows_signature_of(regen_pptx_async, regen_pptx)
