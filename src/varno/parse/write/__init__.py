"""Writing a document: one function per output format, each handing the
document, the output path and the format's options to that format's exporter.

Arguments are checked before anything is imported or written (TypeError
"<expected> object expected; got <type>"); the exporter module is imported at
the first call, and everything it raises reaches the caller unchanged. The
submodules `async_` and `regen` hold the asynchronous twins and regeneration.
"""

from __future__ import annotations

from typing import Any

from varno.compat import expect_bool, expect_optional_str
from varno.data.structure import BaseStructure, StreamingStructure
from varno.parse.write import async_, regen
from varno.parse.write.checks import (
    call_back_end,
    expect_document,
    expect_office_export_options,
    expect_tabular_export_options,
)

Structure = BaseStructure | StreamingStructure

__all__ = [
    "async_",
    "csv",
    "docx",
    "html",
    "idml",
    "json",
    "json_i18n",
    "varno",
    "po",
    "pptx",
    "regen",
    "tmx",
    "xliff",
    "xlsx",
]


def _tabular(
    module: str,
    function: str,
    document: Any,
    filepath: Any,
    options: tuple[Any, Any, Any, Any, Any, Any, Any, Any, Any, Any],
) -> None:
    (header_style, write_header, source_column_name, target_column_name, include_id, include_status,
     include_comment, include_target, column_order, resolve_placeholders) = options
    expect_document(document)
    expect_tabular_export_options(
        header_style, write_header, source_column_name, target_column_name, include_id, include_status,
        include_comment, include_target, column_order,
    )
    expect_bool(resolve_placeholders)
    call_back_end(module, function, (document, filepath), {
        "header_style": header_style, "write_header": write_header, "source_column_name": source_column_name,
        "target_column_name": target_column_name, "include_id": include_id, "include_status": include_status,
        "include_comment": include_comment, "include_target": include_target, "column_order": column_order,
        "resolve_placeholders": resolve_placeholders,
    })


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
) -> None:
    options = (header_style, write_header, source_column_name, target_column_name, include_id, include_status,
               include_comment, include_target, column_order, resolve_placeholders)
    _tabular("varno.exporters.csv", "export_csv", document, filepath, options)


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
) -> None:
    options = (header_style, write_header, source_column_name, target_column_name, include_id, include_status,
               include_comment, include_target, column_order, resolve_placeholders)
    _tabular("varno.exporters.xlsx", "export_xlsx", document, filepath, options)


def _simple(module: str, function: str, document: Any, filepath: Any, resolve_placeholders: Any) -> None:
    expect_document(document)
    expect_bool(resolve_placeholders)
    call_back_end(module, function, (document, filepath), {"resolve_placeholders": resolve_placeholders})


def tmx(document: Any, filepath: Any, *, resolve_placeholders: Any = True) -> None:
    _simple("varno.exporters.tmx", "export_tmx", document, filepath, resolve_placeholders)


def xliff(document: Any, filepath: Any, *, group_by_resource: Any = False, resolve_placeholders: Any = True) -> None:
    expect_document(document)
    expect_bool(group_by_resource)
    expect_bool(resolve_placeholders)
    call_back_end("varno.exporters.xliff", "export_xliff", (document, filepath), {
        "group_by_resource": group_by_resource, "resolve_placeholders": resolve_placeholders,
    })


def html(document: Any, filepath: Any, source_html: Any = None, *, resolve_placeholders: Any = True) -> None:
    expect_document(document)
    expect_bool(resolve_placeholders)
    call_back_end("varno.exporters.html", "export_html", (document, filepath), {
        "source_html": source_html, "resolve_placeholders": resolve_placeholders,
    })


def po(document: Any, filepath: Any, *, resolve_placeholders: Any = True) -> None:
    _simple("varno.exporters.po", "export_po", document, filepath, resolve_placeholders)


def _json(document: Any, filepath: Any, nested: Any, resolve_placeholders: Any) -> None:
    expect_document(document)
    expect_bool(nested)
    expect_bool(resolve_placeholders)
    call_back_end("varno.exporters.json_i18n", "export_json_i18n", (document, filepath), {
        "nested": nested, "resolve_placeholders": resolve_placeholders,
    })


def json(document: Any, filepath: Any, nested: Any = True, *, resolve_placeholders: Any = True) -> None:
    _json(document, filepath, nested, resolve_placeholders)


def json_i18n(document: Any, filepath: Any, nested: Any = True, *, resolve_placeholders: Any = True) -> None:
    _json(document, filepath, nested, resolve_placeholders)


def varno(document: Any, filepath: Any, *, resolve_placeholders: Any = True) -> None:
    _simple("varno.exporters.varno", "export_varno", document, filepath, resolve_placeholders)


def idml(document: Any, filepath: Any, source_idml: Any, *, resolve_placeholders: Any = True) -> None:
    expect_document(document)
    expect_bool(resolve_placeholders)
    call_back_end("varno.exporters.idml", "export_idml", (document, filepath), {
        "source_idml": source_idml, "resolve_placeholders": resolve_placeholders,
    })


def _office(
    module: str, function: str, source_name: str, arguments: tuple[Any, Any, Any],
    target_locale: Any, options: Any, resolve_placeholders: Any,
) -> Any:
    document, filepath, source = arguments
    expect_document(document)
    expect_optional_str(target_locale)
    expect_office_export_options(options)
    expect_bool(resolve_placeholders)
    return call_back_end(module, function, (document, filepath), {
        source_name: source, "target_locale": target_locale, "options": options,
        "resolve_placeholders": resolve_placeholders,
    })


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
