"""Argument checks and exporter calls shared by the write and regeneration
entry points, and the table of the write entry points' exporters that
`varno.parse.write` and its asynchronous twins both call through.

`document` must be exactly a `BaseStructure` or a `StreamingStructure`;
Office options exactly an `OfficeExportOptions`, whose module loads only when
options are given. Exporters and regenerations are imported at the first call
that needs them; a missing one raises ModuleNotFoundError naming it.
"""

from __future__ import annotations

from typing import Any

from varno import _api
from varno.type_checks import argument_error, expect_bool, expect_optional_str, expect_str, expect_tuple
from varno.data.structure import BaseStructure, StreamingStructure

_DOCUMENT = "union[varno.data.structure.BaseStructure, varno.data.structure.StreamingStructure]"
_OFFICE_OPTIONS = "varno.office.options.OfficeExportOptions or None"
_OFFICE_RESULT = "varno.office.models.OfficeExportResult"


def expect_document(document: object) -> None:
    kind = type(document)
    if kind is not BaseStructure and kind is not StreamingStructure:
        raise argument_error(_DOCUMENT, document)


def expect_office_export_options(options: object) -> None:
    if options is None:
        return
    kind: Any = _api.back_end_function("varno.office.options", "OfficeExportOptions")
    if type(options) is not kind:
        raise argument_error(_OFFICE_OPTIONS, options)


def expect_tabular_export_options(
    header_style: object,
    write_header: object,
    source_column_name: object,
    target_column_name: object,
    include_id: object,
    include_status: object,
    include_comment: object,
    include_target: object,
    column_order: object,
) -> None:
    expect_str(header_style)
    expect_bool(write_header)
    expect_str(source_column_name)
    expect_str(target_column_name)
    expect_bool(include_id)
    expect_bool(include_status)
    expect_bool(include_comment)
    expect_bool(include_target)
    expect_tuple(column_order)


def call_back_end(module: str, function: str, arguments: tuple[Any, ...], options: dict[str, Any]) -> Any:
    """Call a back-end function, importing its module at the first call."""
    return _api.back_end_function(module, function)(*arguments, **options)


async def await_back_end(module: str, function: str, arguments: tuple[Any, ...], options: dict[str, Any]) -> None:
    """Await a back-end coroutine and resolve to None."""
    await _api.back_end_function(module, function)(*arguments, **options)


async def await_office_back_end(module: str, function: str, arguments: tuple[Any, ...], options: dict[str, Any]) -> Any:
    """Await an Office back-end coroutine and resolve to its export result."""
    result = await _api.back_end_function(module, function)(*arguments, **options)
    kind: Any = _api.back_end_function("varno.office.models", "OfficeExportResult")
    if not isinstance(result, kind):
        raise argument_error(_OFFICE_RESULT, result)
    return result


# Each output format's exporter module; its functions are ``export_<format>``
# and ``export_<format>_async``. `json` writes through the JSON i18n exporter.
_EXPORTERS: dict[str, str] = {
    "csv": "csv", "xlsx": "xlsx", "tmx": "tmx", "xliff": "xliff", "html": "html", "po": "po",
    "json": "json_i18n", "json_i18n": "json_i18n", "varno": "varno", "idml": "idml", "docx": "docx", "pptx": "pptx",
}

# The Office exports resolve to an export result; the others to None.
_OFFICE_FORMATS = frozenset(["docx", "pptx"])


def export(name: str, arguments: tuple[Any, Any], options: dict[str, Any]) -> Any:
    """Write ``arguments`` (document, path) with the exporter of format
    ``name`` and the checked ``options``."""
    exporter = _EXPORTERS[name]
    return call_back_end("varno.exporters." + exporter, "export_" + exporter, arguments, options)


def export_async(name: str, arguments: tuple[Any, Any], options: dict[str, Any]) -> Any:
    """The coroutine that writes as `export` does, on the exporter's worker."""
    exporter = _EXPORTERS[name]
    module = "varno.exporters." + exporter
    if name in _OFFICE_FORMATS:
        return await_office_back_end(module, "export_" + exporter + "_async", arguments, options)
    return await_back_end(module, "export_" + exporter + "_async", arguments, options)


# header_style, write_header, source_column_name, target_column_name,
# include_id, include_status, include_comment, include_target, column_order,
# resolve_placeholders
TabularExportOptions = tuple[Any, Any, Any, Any, Any, Any, Any, Any, Any, Any]


def tabular_export_options(document: object, options: TabularExportOptions) -> dict[str, Any]:
    """Check a document and the options of a CSV or XLSX export; the options
    by name."""
    (header_style, write_header, source_column_name, target_column_name, include_id, include_status,
     include_comment, include_target, column_order, resolve_placeholders) = options
    expect_document(document)
    expect_tabular_export_options(
        header_style, write_header, source_column_name, target_column_name, include_id, include_status,
        include_comment, include_target, column_order,
    )
    expect_bool(resolve_placeholders)
    return {
        "header_style": header_style, "write_header": write_header, "source_column_name": source_column_name,
        "target_column_name": target_column_name, "include_id": include_id, "include_status": include_status,
        "include_comment": include_comment, "include_target": include_target, "column_order": column_order,
        "resolve_placeholders": resolve_placeholders,
    }


def plain_export_options(document: object, resolve_placeholders: object) -> dict[str, Any]:
    """Check a document and the one option every export takes."""
    expect_document(document)
    expect_bool(resolve_placeholders)
    return {"resolve_placeholders": resolve_placeholders}


def flag_export_options(document: object, name: str, flag: object, resolve_placeholders: object) -> dict[str, Any]:
    """Check a document, one flag of its format (``name``) and the
    placeholder option."""
    expect_document(document)
    expect_bool(flag)
    expect_bool(resolve_placeholders)
    return {name: flag, "resolve_placeholders": resolve_placeholders}


def source_export_options(document: object, name: str, source: object, resolve_placeholders: object) -> dict[str, Any]:
    """Check a document and the placeholder option of an export that reads an
    original file (``name``), which its exporter checks itself."""
    expect_document(document)
    expect_bool(resolve_placeholders)
    return {name: source, "resolve_placeholders": resolve_placeholders}


def office_export_options(
    document: object, source_name: str, source: object, target_locale: object, options: object,
    resolve_placeholders: object,
) -> dict[str, Any]:
    """Check a document and the options of a DOCX or PPTX export."""
    expect_document(document)
    expect_optional_str(target_locale)
    expect_office_export_options(options)
    expect_bool(resolve_placeholders)
    return {
        source_name: source, "target_locale": target_locale, "options": options,
        "resolve_placeholders": resolve_placeholders,
    }
