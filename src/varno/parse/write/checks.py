"""Argument checks shared by the write and regeneration entry points.

`document` must be exactly a `BaseStructure` or a `StreamingStructure`;
Office options exactly an `OfficeExportOptions`, whose module loads only when
options are given. The writers themselves are the format table's
(`varno.formats`).
"""

from __future__ import annotations

from typing import Any

from varno.type_checks import argument_error, expect_bool, expect_optional_str, expect_str, expect_tuple
from varno.data.structure import BaseStructure, StreamingStructure

_DOCUMENT = "union[varno.data.structure.BaseStructure, varno.data.structure.StreamingStructure]"
_OFFICE_OPTIONS = "varno.office.options.OfficeExportOptions or None"


def expect_document(document: object) -> None:
    kind = type(document)
    if kind is not BaseStructure and kind is not StreamingStructure:
        raise argument_error(_DOCUMENT, document)


def expect_office_export_options(options: object) -> None:
    if options is None:
        return
    from varno.office.options import OfficeExportOptions

    if type(options) is not OfficeExportOptions:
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
