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
    export_async,
    flag_export_options,
    office_export_options,
    plain_export_options,
    source_export_options,
    tabular_export_options,
)

Structure = BaseStructure | StreamingStructure

__all__ = ["csv", "docx", "html", "idml", "json", "json_i18n", "varno", "po", "pptx", "tmx", "xliff", "xlsx"]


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
    return export_async("csv", (document, filepath), tabular_export_options(document, options))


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
    return export_async("xlsx", (document, filepath), tabular_export_options(document, options))


def tmx(document: Any, filepath: Any, *, resolve_placeholders: Any = True) -> Any:
    return export_async("tmx", (document, filepath), plain_export_options(document, resolve_placeholders))


def xliff(document: Any, filepath: Any, *, group_by_resource: Any = False, resolve_placeholders: Any = True) -> Any:
    return export_async(
        "xliff", (document, filepath),
        flag_export_options(document, "group_by_resource", group_by_resource, resolve_placeholders),
    )


def html(document: Any, filepath: Any, source_html: Any = None, *, resolve_placeholders: Any = True) -> Any:
    return export_async(
        "html", (document, filepath),
        source_export_options(document, "source_html", source_html, resolve_placeholders),
    )


def po(document: Any, filepath: Any, *, resolve_placeholders: Any = True) -> Any:
    return export_async("po", (document, filepath), plain_export_options(document, resolve_placeholders))


def json(document: Any, filepath: Any, nested: Any = True, *, resolve_placeholders: Any = True) -> Any:
    return export_async(
        "json", (document, filepath),
        flag_export_options(document, "nested", nested, resolve_placeholders),
    )


def json_i18n(document: Any, filepath: Any, nested: Any = True, *, resolve_placeholders: Any = True) -> Any:
    return export_async(
        "json_i18n", (document, filepath),
        flag_export_options(document, "nested", nested, resolve_placeholders),
    )


def varno(document: Any, filepath: Any, *, resolve_placeholders: Any = True) -> Any:
    return export_async("varno", (document, filepath), plain_export_options(document, resolve_placeholders))


def idml(document: Any, filepath: Any, source_idml: Any, *, resolve_placeholders: Any = True) -> Any:
    return export_async(
        "idml", (document, filepath),
        source_export_options(document, "source_idml", source_idml, resolve_placeholders),
    )


def docx(
    document: Any,
    filepath: Any,
    source_docx: Any = None,
    *,
    target_locale: Any = None,
    options: Any = None,
    resolve_placeholders: Any = True,
) -> Any:
    return export_async(
        "docx", (document, filepath),
        office_export_options(document, "source_docx", source_docx, target_locale, options, resolve_placeholders),
    )


def pptx(
    document: Any,
    filepath: Any,
    source_pptx: Any = None,
    *,
    target_locale: Any = None,
    options: Any = None,
    resolve_placeholders: Any = True,
) -> Any:
    return export_async(
        "pptx", (document, filepath),
        office_export_options(document, "source_pptx", source_pptx, target_locale, options, resolve_placeholders),
    )
