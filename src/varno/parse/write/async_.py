"""Asynchronous twins of the write entry points: the same names, parameters
and checks, each returning a coroutine that awaits the asynchronous exporter
of its format.

The checks run at the call, so a wrong argument raises before any coroutine
exists; the exporter module is imported at the coroutine's first step. The
exporter runs the export on a worker thread with a cancellation event; its
errors and the cancellation reach the awaiting caller unchanged.
"""

from __future__ import annotations

from typing import Any

from varno.data.structure import BaseStructure, StreamingStructure
from varno.parse.write.checks import (
    TabularExportOptions,
    await_back_end,
    await_office_back_end,
    flag_export_options,
    office_export_options,
    plain_export_options,
    source_export_options,
    tabular_export_options,
)

Structure = BaseStructure | StreamingStructure

__all__ = ["csv", "docx", "html", "idml", "json", "json_i18n", "varno", "po", "pptx", "tmx", "xliff", "xlsx"]


def _tabular(module: str, function: str, document: Any, filepath: Any, options: TabularExportOptions) -> Any:
    return await_back_end(module, function + "_async", (document, filepath), tabular_export_options(document, options))


def csv(
    document: Any,
    filepath: Any,
    *,
    header_style: Any = "generic",
    write_header: Any = True,
    source_column_name: Any = "",
    target_column_name: Any = "",
    include_id: Any = True,
    include_status: Any = True,
    include_comment: Any = True,
    include_target: Any = True,
    column_order: Any = (),
    resolve_placeholders: Any = True,
) -> Any:
    options = (header_style, write_header, source_column_name, target_column_name, include_id, include_status,
               include_comment, include_target, column_order, resolve_placeholders)
    return _tabular("varno.exporters.csv", "export_csv", document, filepath, options)


def xlsx(
    document: Any,
    filepath: Any,
    *,
    header_style: Any = "generic",
    write_header: Any = True,
    source_column_name: Any = "",
    target_column_name: Any = "",
    include_id: Any = True,
    include_status: Any = True,
    include_comment: Any = True,
    include_target: Any = True,
    column_order: Any = (),
    resolve_placeholders: Any = True,
) -> Any:
    options = (header_style, write_header, source_column_name, target_column_name, include_id, include_status,
               include_comment, include_target, column_order, resolve_placeholders)
    return _tabular("varno.exporters.xlsx", "export_xlsx", document, filepath, options)


def _simple(module: str, function: str, document: Any, filepath: Any, resolve_placeholders: Any) -> Any:
    options = plain_export_options(document, resolve_placeholders)
    return await_back_end(module, function + "_async", (document, filepath), options)


def tmx(document: Any, filepath: Any, *, resolve_placeholders: Any = True) -> Any:
    return _simple("varno.exporters.tmx", "export_tmx", document, filepath, resolve_placeholders)


def xliff(document: Any, filepath: Any, *, group_by_resource: Any = False, resolve_placeholders: Any = True) -> Any:
    options = flag_export_options(document, "group_by_resource", group_by_resource, resolve_placeholders)
    return await_back_end("varno.exporters.xliff", "export_xliff_async", (document, filepath), options)


def html(document: Any, filepath: Any, source_html: Any = None, *, resolve_placeholders: Any = True) -> Any:
    options = source_export_options(document, "source_html", source_html, resolve_placeholders)
    return await_back_end("varno.exporters.html", "export_html_async", (document, filepath), options)


def po(document: Any, filepath: Any, *, resolve_placeholders: Any = True) -> Any:
    return _simple("varno.exporters.po", "export_po", document, filepath, resolve_placeholders)


def _json(document: Any, filepath: Any, nested: Any, resolve_placeholders: Any) -> Any:
    options = flag_export_options(document, "nested", nested, resolve_placeholders)
    return await_back_end("varno.exporters.json_i18n", "export_json_i18n_async", (document, filepath), options)


def json(document: Any, filepath: Any, nested: Any = True, *, resolve_placeholders: Any = True) -> Any:
    return _json(document, filepath, nested, resolve_placeholders)


def json_i18n(document: Any, filepath: Any, nested: Any = True, *, resolve_placeholders: Any = True) -> Any:
    return _json(document, filepath, nested, resolve_placeholders)


def varno(document: Any, filepath: Any, *, resolve_placeholders: Any = True) -> Any:
    return _simple("varno.exporters.varno", "export_varno", document, filepath, resolve_placeholders)


def idml(document: Any, filepath: Any, source_idml: Any, *, resolve_placeholders: Any = True) -> Any:
    options = source_export_options(document, "source_idml", source_idml, resolve_placeholders)
    return await_back_end("varno.exporters.idml", "export_idml_async", (document, filepath), options)


def _office(
    module: str, function: str, source_name: str, arguments: tuple[Any, Any, Any],
    target_locale: Any, options: Any, resolve_placeholders: Any,
) -> Any:
    document, filepath, source = arguments
    named = office_export_options(document, source_name, source, target_locale, options, resolve_placeholders)
    return await_office_back_end(module, function + "_async", (document, filepath), named)


def docx(
    document: Any,
    filepath: Any,
    source_docx: Any = None,
    *,
    target_locale: Any = None,
    options: Any = None,
    resolve_placeholders: Any = True,
) -> Any:
    arguments = (document, filepath, source_docx)
    return _office("varno.exporters.docx", "export_docx", "source_docx", arguments, target_locale, options,
                   resolve_placeholders)


def pptx(
    document: Any,
    filepath: Any,
    source_pptx: Any = None,
    *,
    target_locale: Any = None,
    options: Any = None,
    resolve_placeholders: Any = True,
) -> Any:
    arguments = (document, filepath, source_pptx)
    return _office("varno.exporters.pptx", "export_pptx", "source_pptx", arguments, target_locale, options,
                   resolve_placeholders)
