"""Asynchronous reading: one function per input format and `file` for any
format, each returning an asynchronous stream of (unit id, `Data`) pairs, and
the coroutine `to_dict` that collects flat rows.

The stream functions are ordinary functions: they check their arguments
(TypeError before anything is imported or read), import the import front end
at their first call and return its `AsyncExtractionBridge` unawaited; the
units are read on the bridge's worker thread while the caller iterates.
"""

from __future__ import annotations

from typing import Any

from varno import _api
from varno.compat import (
    argument_error,
    expect_bool,
    expect_instance,
    expect_member_or_str,
    expect_optional_str,
    expect_reader_options,
    expect_str,
    expect_tabular_options,
)
from varno.data.structure import Data
from varno.parsers.po.extraction import PoImportMode
from varno.parsers.tmx.models import TmxParseMode
from varno.types import DEFAULT_DICT_FIELDS, DictField, StringMode, TagSyntax, TranslationRow, UnsupportedTagPolicy

ExtractItem = tuple[str, Data]

__all__ = [
    "csv",
    "docx",
    "file",
    "html",
    "idml",
    "json_i18n",
    "po",
    "pptx",
    "tmx",
    "to_dict",
    "varno",
    "varno_json",
    "xliff",
    "xlsx",
]

_NATIVE = TagSyntax.NATIVE
_ERROR = UnsupportedTagPolicy.ERROR
_FULL = TmxParseMode.FULL
_AUTO = PoImportMode.AUTO
_SANITIZED = StringMode.SANITIZED

_OFFICE_IMPORT_OPTIONS = "varno.office.options.OfficeImportOptions or None"

_ReaderOptions = tuple[Any, Any, Any, Any, Any, Any]


def _call(front_end: str, arguments: tuple[Any, ...], reader: _ReaderOptions, **options: Any) -> Any:
    """Check the reader options and call the front end with everything."""
    include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, syntaxes = reader
    expect_reader_options(include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders)
    function = _api.back_end_function("varno.importers", front_end)
    return function(
        *arguments, **options, include_tags=include_tags, tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags, runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders, placeholder_syntaxes=syntaxes,
    )


def _locales(source_locale: object, target_locale: object) -> None:
    expect_str(source_locale)
    expect_optional_str(target_locale)


def file(
    filepath: Any,
    *,
    include_tags: Any = False,
    tag_syntax: Any = _NATIVE,
    unsupported_tags: Any = _ERROR,
    runtime_placeholders: Any = True,
    inline_placeholders: Any = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    expect_str(filepath)
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return _call("import_file_async", (filepath,), reader)


def varno(
    filepath: Any,
    *,
    include_tags: Any = False,
    tag_syntax: Any = _NATIVE,
    unsupported_tags: Any = _ERROR,
    runtime_placeholders: Any = True,
    inline_placeholders: Any = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    expect_str(filepath)
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return _call("import_varno_async", (filepath,), reader)


def varno_json(
    filepath: Any,
    *,
    include_tags: Any = False,
    tag_syntax: Any = _NATIVE,
    unsupported_tags: Any = _ERROR,
    runtime_placeholders: Any = True,
    inline_placeholders: Any = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    expect_str(filepath)
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return _call("import_varno_json_async", (filepath,), reader)


def tmx(
    filepath: Any,
    source_language: Any = None,
    target_language: Any = None,
    domain: Any = None,
    mode: Any = _FULL,
    *,
    include_tags: Any = False,
    tag_syntax: Any = _NATIVE,
    unsupported_tags: Any = _ERROR,
    runtime_placeholders: Any = True,
    inline_placeholders: Any = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    expect_str(filepath)
    expect_optional_str(source_language)
    expect_optional_str(target_language)
    expect_optional_str(domain)
    expect_instance(mode, TmxParseMode, "varno.parsers.tmx.models.TmxParseMode")
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return _call("import_tmx_async", (filepath, source_language, target_language, domain, mode), reader)


def xliff(
    filepath: Any,
    *,
    include_tags: Any = False,
    tag_syntax: Any = _NATIVE,
    unsupported_tags: Any = _ERROR,
    runtime_placeholders: Any = True,
    inline_placeholders: Any = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    expect_str(filepath)
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return _call("import_xliff_async", (filepath,), reader)


def csv(
    filepath: Any,
    source_locale: Any = "",
    target_locale: Any = None,
    *,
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
    include_tags: Any = False,
    tag_syntax: Any = _NATIVE,
    unsupported_tags: Any = _ERROR,
    runtime_placeholders: Any = True,
    inline_placeholders: Any = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    expect_str(filepath)
    _locales(source_locale, target_locale)
    expect_tabular_options(
        header_mode, include_header_as_data, source_column, target_column, target_columns, id_column,
        status_column, comment_column, "", 0, preserve_extra_columns, strict_language_headers,
    )
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return _call(
        "import_csv_async", (filepath, source_locale, target_locale), reader, header_mode=header_mode,
        include_header_as_data=include_header_as_data, source_column=source_column, target_column=target_column,
        target_columns=target_columns, id_column=id_column, status_column=status_column,
        comment_column=comment_column, preserve_extra_columns=preserve_extra_columns,
        strict_language_headers=strict_language_headers,
    )


def xlsx(
    filepath: Any,
    source_locale: Any = "",
    target_locale: Any = None,
    *,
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
    include_tags: Any = False,
    tag_syntax: Any = _NATIVE,
    unsupported_tags: Any = _ERROR,
    runtime_placeholders: Any = True,
    inline_placeholders: Any = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    expect_str(filepath)
    _locales(source_locale, target_locale)
    expect_tabular_options(
        header_mode, include_header_as_data, source_column, target_column, target_columns, id_column,
        status_column, comment_column, sheet_name, sheet_index, preserve_extra_columns, strict_language_headers,
    )
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return _call(
        "import_xlsx_async", (filepath, source_locale, target_locale), reader, header_mode=header_mode,
        include_header_as_data=include_header_as_data, source_column=source_column, target_column=target_column,
        target_columns=target_columns, id_column=id_column, status_column=status_column,
        comment_column=comment_column, sheet_name=sheet_name, sheet_index=sheet_index,
        preserve_extra_columns=preserve_extra_columns, strict_language_headers=strict_language_headers,
    )


def html(
    filepath: Any,
    source_locale: Any = "",
    target_locale: Any = None,
    *,
    include_tags: Any = False,
    tag_syntax: Any = _NATIVE,
    unsupported_tags: Any = _ERROR,
    runtime_placeholders: Any = True,
    inline_placeholders: Any = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    expect_str(filepath)
    _locales(source_locale, target_locale)
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return _call("import_html_async", (filepath, source_locale, target_locale), reader)


def po(
    filepath: Any,
    source_locale: Any = "",
    target_locale: Any = None,
    *,
    mode: Any = _AUTO,
    include_tags: Any = False,
    tag_syntax: Any = _NATIVE,
    unsupported_tags: Any = _ERROR,
    runtime_placeholders: Any = True,
    inline_placeholders: Any = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    expect_str(filepath)
    _locales(source_locale, target_locale)
    expect_member_or_str(mode, PoImportMode, "union[varno.parsers.po.extraction.PoImportMode, str]")
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return _call("import_po_async", (filepath, source_locale, target_locale), reader, mode=mode)


def json_i18n(
    filepath: Any,
    source_locale: Any = "",
    target_locale: Any = None,
    target_filepath: Any = None,
    target_filepaths: Any = None,
    *,
    include_tags: Any = False,
    tag_syntax: Any = _NATIVE,
    unsupported_tags: Any = _ERROR,
    runtime_placeholders: Any = True,
    inline_placeholders: Any = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    expect_str(filepath)
    _locales(source_locale, target_locale)
    expect_optional_str(target_filepath)
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    arguments = (filepath, source_locale, target_locale, target_filepath, target_filepaths)
    return _call("import_json_i18n_async", arguments, reader)


def idml(
    filepath: Any,
    source_locale: Any = "",
    target_locale: Any = None,
    *,
    include_tags: Any = False,
    tag_syntax: Any = _NATIVE,
    unsupported_tags: Any = _ERROR,
    runtime_placeholders: Any = True,
    inline_placeholders: Any = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    expect_str(filepath)
    _locales(source_locale, target_locale)
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return _call("import_idml_async", (filepath, source_locale, target_locale), reader)


def docx(
    filepath: Any,
    source_locale: Any = "",
    target_locale: Any = None,
    *,
    options: Any = None,
    include_tags: Any = False,
    tag_syntax: Any = _NATIVE,
    unsupported_tags: Any = _ERROR,
    runtime_placeholders: Any = True,
    inline_placeholders: Any = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    _locales(source_locale, target_locale)
    _api.expect_optional_back_end_instance(options, "varno.office.options", "OfficeImportOptions", _OFFICE_IMPORT_OPTIONS)
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return _call("import_docx_async", (filepath, source_locale, target_locale), reader, options=options)


def pptx(
    filepath: Any,
    source_locale: Any = "",
    target_locale: Any = None,
    *,
    options: Any = None,
    include_tags: Any = False,
    tag_syntax: Any = _NATIVE,
    unsupported_tags: Any = _ERROR,
    runtime_placeholders: Any = True,
    inline_placeholders: Any = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    _locales(source_locale, target_locale)
    _api.expect_optional_back_end_instance(options, "varno.office.options", "OfficeImportOptions", _OFFICE_IMPORT_OPTIONS)
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return _call("import_pptx_async", (filepath, source_locale, target_locale), reader, options=options)


def to_dict(
    filepath: Any,
    source_language: Any = "",
    target_language: Any = "",
    domain: Any = "",
    *,
    fields: Any = DEFAULT_DICT_FIELDS,
    strings: Any = _SANITIZED,
    runtime_placeholders: Any = True,
    inline_placeholders: Any = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    """A coroutine that resolves to the list of flat rows of ``filepath``."""
    expect_str(source_language)
    expect_str(target_language)
    expect_str(domain)
    expect_member_or_str(strings, StringMode, "union[varno.data.interchange_types.StringMode, str]")
    expect_bool(runtime_placeholders)
    expect_bool(inline_placeholders)
    arguments = (filepath, source_language, target_language, domain)
    options = (fields, strings, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return _collect_rows(arguments, options)


async def _collect_rows(arguments: tuple[Any, Any, Any, Any], options: tuple[Any, Any, Any, Any, Any]) -> list[Any]:
    stream_to_dict = _api.back_end_function("varno.stream.async_", "to_dict")
    fields, strings, runtime_placeholders, inline_placeholders, placeholder_syntaxes = options
    stream = stream_to_dict(
        *arguments, fields=fields, strings=strings, runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders, placeholder_syntaxes=placeholder_syntaxes,
    )
    rows: list[Any] = []
    async for row in stream:
        if not isinstance(row, dict):
            raise argument_error("dict", row)
        rows.append(row)
    return rows



