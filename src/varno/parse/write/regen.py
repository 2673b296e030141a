"""Regeneration: a translated copy of an existing file, one function per
format, each forwarding to the regeneration of that format, and a coroutine
twin (`<format>_async`) of each.

Arguments are checked at the call, before anything is imported or written;
the regeneration module is imported at the first call (for the twins, at the
coroutine's first step), and everything it raises reaches the caller
unchanged.
"""

from __future__ import annotations

from typing import Any

from varno.type_checks import expect_bool, expect_int, expect_optional_str, expect_str, expect_tabular_options
from varno.data.structure import BaseStructure, StreamingStructure
from varno.parse.write.checks import (
    await_back_end,
    await_office_back_end,
    call_back_end,
    expect_document,
    expect_office_export_options,
    plain_export_options,
)

Structure = BaseStructure | StreamingStructure

__all__ = [
    "csv", "csv_async", "docx", "docx_async", "html", "html_async", "idml", "idml_async",
    "json", "json_async", "json_i18n", "json_i18n_async", "po", "po_async", "pptx", "pptx_async",
    "tmx", "tmx_async", "xliff", "xliff_async", "xlsx", "xlsx_async",
]

_REGEN = "varno.exporters.regen"

_Call = tuple[str, tuple[Any, ...], dict[str, Any]]


def _tabular(
    name: str,
    paths: tuple[Any, Any, Any],
    target_locale: Any,
    source_locale: Any,
    layout: tuple[Any, Any, Any, Any, Any, Any, Any, Any, Any, Any, Any, Any],
    resolve_placeholders: Any,
    sheet: bool,
) -> _Call:
    (header_mode, include_header_as_data, source_column, target_column, target_columns, id_column,
     status_column, comment_column, sheet_name, sheet_index, preserve_extra_columns,
     strict_language_headers) = layout
    expect_document(paths[0])
    expect_optional_str(target_locale)
    expect_str(source_locale)
    expect_tabular_options(
        header_mode, include_header_as_data, source_column, target_column, None, id_column, status_column,
        comment_column, sheet_name, sheet_index, preserve_extra_columns, strict_language_headers,
    )
    expect_bool(resolve_placeholders)
    options: dict[str, Any] = {
        "target_locale": target_locale, "source_locale": source_locale, "header_mode": header_mode,
        "include_header_as_data": include_header_as_data, "source_column": source_column,
        "target_column": target_column, "target_columns": target_columns, "id_column": id_column,
        "status_column": status_column, "comment_column": comment_column,
    }
    if sheet:
        options["sheet_name"] = sheet_name
        options["sheet_index"] = sheet_index
    options["preserve_extra_columns"] = preserve_extra_columns
    options["strict_language_headers"] = strict_language_headers
    options["resolve_placeholders"] = resolve_placeholders
    return name, paths, options


def _localised(name: str, paths: tuple[Any, Any, Any], target_locale: Any, resolve_placeholders: Any) -> _Call:
    expect_document(paths[0])
    expect_optional_str(target_locale)
    expect_bool(resolve_placeholders)
    return name, paths, {"target_locale": target_locale, "resolve_placeholders": resolve_placeholders}


def _json(paths: tuple[Any, Any, Any], target_locale: Any, indent: Any, resolve_placeholders: Any) -> _Call:
    expect_document(paths[0])
    expect_optional_str(target_locale)
    expect_int(indent)
    expect_bool(resolve_placeholders)
    options: dict[str, Any] = {
        "target_locale": target_locale, "indent": indent, "resolve_placeholders": resolve_placeholders,
    }
    return "regen_json_i18n", paths, options


def _plain(name: str, paths: tuple[Any, Any, Any], resolve_placeholders: Any) -> _Call:
    return name, paths, plain_export_options(paths[0], resolve_placeholders)


def _office(name: str, paths: tuple[Any, Any, Any], target_locale: Any, options: Any, resolve_placeholders: Any) -> _Call:
    expect_document(paths[0])
    expect_optional_str(target_locale)
    expect_office_export_options(options)
    expect_bool(resolve_placeholders)
    arguments: dict[str, Any] = {
        "target_locale": target_locale, "options": options, "resolve_placeholders": resolve_placeholders,
    }
    return name, paths, arguments


def _run(call: _Call) -> Any:
    name, paths, options = call
    return call_back_end(_REGEN, name, paths, options)


def _await(call: _Call) -> Any:
    name, paths, options = call
    return await_back_end(_REGEN, name + "_async", paths, options)


def _await_office(call: _Call) -> Any:
    name, paths, options = call
    return await_office_back_end(_REGEN, name + "_async", paths, options)


def csv(
    document: Any,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: Any = None,
    source_locale: Any = "",
    header_mode: Any = "auto",
    include_header_as_data: Any = False,
    source_column: Any = "auto",
    target_column: Any = "auto",
    target_columns: Any = None,
    id_column: Any = "auto",
    status_column: Any = "auto",
    comment_column: Any = "auto",
    preserve_extra_columns: Any = True,
    strict_language_headers: Any = True,
    resolve_placeholders: Any = True,
) -> None:
    layout = (header_mode, include_header_as_data, source_column, target_column, target_columns, id_column,
              status_column, comment_column, "", 0, preserve_extra_columns, strict_language_headers)
    paths = (document, original_filepath, output_path)
    _run(_tabular("regen_csv", paths, target_locale, source_locale, layout, resolve_placeholders, False))


def xlsx(
    document: Any,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: Any = None,
    source_locale: Any = "",
    header_mode: Any = "auto",
    include_header_as_data: Any = False,
    source_column: Any = "auto",
    target_column: Any = "auto",
    target_columns: Any = None,
    id_column: Any = "auto",
    status_column: Any = "auto",
    comment_column: Any = "auto",
    sheet_name: Any = "",
    sheet_index: Any = 0,
    preserve_extra_columns: Any = True,
    strict_language_headers: Any = True,
    resolve_placeholders: Any = True,
) -> None:
    layout = (header_mode, include_header_as_data, source_column, target_column, target_columns, id_column,
              status_column, comment_column, sheet_name, sheet_index, preserve_extra_columns, strict_language_headers)
    paths = (document, original_filepath, output_path)
    _run(_tabular("regen_xlsx", paths, target_locale, source_locale, layout, resolve_placeholders, True))


def xliff(
    document: Any, original_filepath: Any, output_path: Any, *, target_locale: Any = None,
    resolve_placeholders: Any = True,
) -> None:
    _run(_localised("regen_xliff", (document, original_filepath, output_path), target_locale, resolve_placeholders))


def tmx(
    document: Any, original_filepath: Any, output_path: Any, *, target_locale: Any = None,
    resolve_placeholders: Any = True,
) -> None:
    _run(_localised("regen_tmx", (document, original_filepath, output_path), target_locale, resolve_placeholders))


def po(
    document: Any, original_filepath: Any, output_path: Any, *, target_locale: Any = None,
    resolve_placeholders: Any = True,
) -> None:
    _run(_localised("regen_po", (document, original_filepath, output_path), target_locale, resolve_placeholders))


def json_i18n(
    document: Any, original_filepath: Any, output_path: Any, *, target_locale: Any = None, indent: Any = 2,
    resolve_placeholders: Any = True,
) -> None:
    _run(_json((document, original_filepath, output_path), target_locale, indent, resolve_placeholders))


def json(
    document: Any, original_filepath: Any, output_path: Any, *, target_locale: Any = None, indent: Any = 2,
    resolve_placeholders: Any = True,
) -> None:
    json_i18n(
        document, original_filepath, output_path, target_locale=target_locale, indent=indent,
        resolve_placeholders=resolve_placeholders,
    )


def html(document: Any, original_filepath: Any, output_path: Any, *, resolve_placeholders: Any = True) -> None:
    _run(_plain("regen_html", (document, original_filepath, output_path), resolve_placeholders))


def idml(document: Any, original_filepath: Any, output_path: Any, *, resolve_placeholders: Any = True) -> None:
    _run(_plain("regen_idml", (document, original_filepath, output_path), resolve_placeholders))


def docx(
    document: Any, original_filepath: Any, output_path: Any, *, target_locale: Any = None, options: Any = None,
    resolve_placeholders: Any = True,
) -> Any:
    paths = (document, original_filepath, output_path)
    return _run(_office("regen_docx", paths, target_locale, options, resolve_placeholders))


def pptx(
    document: Any, original_filepath: Any, output_path: Any, *, target_locale: Any = None, options: Any = None,
    resolve_placeholders: Any = True,
) -> Any:
    paths = (document, original_filepath, output_path)
    return _run(_office("regen_pptx", paths, target_locale, options, resolve_placeholders))


def csv_async(
    document: Any,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: Any = None,
    source_locale: Any = "",
    header_mode: Any = "auto",
    include_header_as_data: Any = False,
    source_column: Any = "auto",
    target_column: Any = "auto",
    target_columns: Any = None,
    id_column: Any = "auto",
    status_column: Any = "auto",
    comment_column: Any = "auto",
    preserve_extra_columns: Any = True,
    strict_language_headers: Any = True,
    resolve_placeholders: Any = True,
) -> Any:
    layout = (header_mode, include_header_as_data, source_column, target_column, target_columns, id_column,
              status_column, comment_column, "", 0, preserve_extra_columns, strict_language_headers)
    paths = (document, original_filepath, output_path)
    return _await(_tabular("regen_csv", paths, target_locale, source_locale, layout, resolve_placeholders, False))


def xlsx_async(
    document: Any,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: Any = None,
    source_locale: Any = "",
    header_mode: Any = "auto",
    include_header_as_data: Any = False,
    source_column: Any = "auto",
    target_column: Any = "auto",
    target_columns: Any = None,
    id_column: Any = "auto",
    status_column: Any = "auto",
    comment_column: Any = "auto",
    sheet_name: Any = "",
    sheet_index: Any = 0,
    preserve_extra_columns: Any = True,
    strict_language_headers: Any = True,
    resolve_placeholders: Any = True,
) -> Any:
    layout = (header_mode, include_header_as_data, source_column, target_column, target_columns, id_column,
              status_column, comment_column, sheet_name, sheet_index, preserve_extra_columns, strict_language_headers)
    paths = (document, original_filepath, output_path)
    return _await(_tabular("regen_xlsx", paths, target_locale, source_locale, layout, resolve_placeholders, True))


def xliff_async(
    document: Any, original_filepath: Any, output_path: Any, *, target_locale: Any = None,
    resolve_placeholders: Any = True,
) -> Any:
    paths = (document, original_filepath, output_path)
    return _await(_localised("regen_xliff", paths, target_locale, resolve_placeholders))


def tmx_async(
    document: Any, original_filepath: Any, output_path: Any, *, target_locale: Any = None,
    resolve_placeholders: Any = True,
) -> Any:
    return _await(_localised("regen_tmx", (document, original_filepath, output_path), target_locale, resolve_placeholders))


def po_async(
    document: Any, original_filepath: Any, output_path: Any, *, target_locale: Any = None,
    resolve_placeholders: Any = True,
) -> Any:
    return _await(_localised("regen_po", (document, original_filepath, output_path), target_locale, resolve_placeholders))


def json_i18n_async(
    document: Any, original_filepath: Any, output_path: Any, *, target_locale: Any = None, indent: Any = 2,
    resolve_placeholders: Any = True,
) -> Any:
    return _await(_json((document, original_filepath, output_path), target_locale, indent, resolve_placeholders))


def json_async(
    document: Any, original_filepath: Any, output_path: Any, *, target_locale: Any = None, indent: Any = 2,
    resolve_placeholders: Any = True,
) -> Any:
    return json_i18n_async(
        document, original_filepath, output_path, target_locale=target_locale, indent=indent,
        resolve_placeholders=resolve_placeholders,
    )


def html_async(document: Any, original_filepath: Any, output_path: Any, *, resolve_placeholders: Any = True) -> Any:
    return _await(_plain("regen_html", (document, original_filepath, output_path), resolve_placeholders))


def idml_async(document: Any, original_filepath: Any, output_path: Any, *, resolve_placeholders: Any = True) -> Any:
    return _await(_plain("regen_idml", (document, original_filepath, output_path), resolve_placeholders))


def docx_async(
    document: Any, original_filepath: Any, output_path: Any, *, target_locale: Any = None, options: Any = None,
    resolve_placeholders: Any = True,
) -> Any:
    paths = (document, original_filepath, output_path)
    return _await_office(_office("regen_docx", paths, target_locale, options, resolve_placeholders))


def pptx_async(
    document: Any, original_filepath: Any, output_path: Any, *, target_locale: Any = None, options: Any = None,
    resolve_placeholders: Any = True,
) -> Any:
    paths = (document, original_filepath, output_path)
    return _await_office(_office("regen_pptx", paths, target_locale, options, resolve_placeholders))
