"""Whole-document reading: one function per input format, `file` for any
format, `files` for several inputs and `to_dict` for flat rows.

Each function checks its arguments (TypeError "<expected> object expected;
got <type>", before anything is imported or read), imports the import front
end at its first call and hands every argument, defaults filled in, to one
front-end function whose result it returns unchanged. Errors of the front end
propagate as they are.
"""

from __future__ import annotations

from typing import Any

from varno import _api
from varno._front_end import (
    CSV_OPTIONS,
    CSV_TARGETS_OPTIONS,
    XLSX_OPTIONS,
    XLSX_TARGETS_OPTIONS,
    ReaderOptions,
    call,
    call_office,
    call_tabular,
    expect_dict_options,
    expect_locales,
    expect_tmx_options,
)
from varno.compat import expect_bool, expect_member_or_str, expect_optional_str, expect_reader_options, expect_str
from varno.parse import async_
from varno.parse import write
from varno.parsers.po.extraction import PoImportMode
from varno.parsers.tmx.models import TmxParseMode
from varno.types import DEFAULT_DICT_FIELDS, DictField, StringMode, TagSyntax, TranslationRow, UnsupportedTagPolicy

__all__ = [
    "TmxParallelOptions",
    "TmxParseMode",
    "async_",
    "csv",
    "csv_targets",
    "docx",
    "file",
    "files",
    "html",
    "idml",
    "json_i18n",
    "po",
    "po_targets",
    "pptx",
    "tmx",
    "tmx_parallel",
    "to_dict",
    "varno",
    "varno_json",
    "write",
    "xliff",
    "xlsx",
    "xlsx_targets",
]

_NATIVE = TagSyntax.NATIVE
_ERROR = UnsupportedTagPolicy.ERROR
_FULL = TmxParseMode.FULL
_AUTO = PoImportMode.AUTO
_SANITIZED = StringMode.SANITIZED

_PARALLEL = "varno.parsers.tmx.parallel"
_PO_MODE = "union[varno.parsers.po.extraction.PoImportMode, str]"
_PARALLEL_OPTIONS = "varno.parsers.tmx.parallel.TmxParallelOptions or None"

def __getattr__(name: str) -> Any:
    # The parallel TMX option record lives with its pipeline, which loads
    # only when the record is asked for.
    if name == "TmxParallelOptions":
        return _api.back_end_function(_PARALLEL, name)
    raise AttributeError(f"module 'varno.parse' has no attribute {name!r}")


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
    return call("import_file", (filepath,), reader)


def files(
    filepaths: Any,
    *,
    include_tags: Any = False,
    tag_syntax: Any = _NATIVE,
    unsupported_tags: Any = _ERROR,
    runtime_placeholders: Any = True,
    inline_placeholders: Any = True,
    placeholder_syntaxes: Any = None,
) -> list[Any]:
    expect_reader_options(include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders)
    if isinstance(filepaths, str):
        raise TypeError("filepaths must be a sequence of paths, not a single path")
    if isinstance(filepaths, (bytes, bytearray, memoryview)):
        # Iterating bytes would read one "path" per byte value; a bytes path
        # is one path, not a sequence.
        raise TypeError("filepaths must be a sequence of paths, not a single path")
    documents: list[Any] = []
    for item in filepaths:
        documents.append(
            file(
                _path_text(item), include_tags=include_tags, tag_syntax=tag_syntax,
                unsupported_tags=unsupported_tags, runtime_placeholders=runtime_placeholders,
                inline_placeholders=inline_placeholders, placeholder_syntaxes=placeholder_syntaxes,
            )
        )
    return documents


def _path_text(item: object) -> str:
    """A path item of `files` as text; a bytes path is decoded as the file
    system encodes names, never turned into its printed form "b'...'"."""
    import os

    if isinstance(item, (bytes, os.PathLike)):
        decoded = os.fsdecode(item)
        if isinstance(decoded, str):
            return decoded
    return str(item)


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
) -> list[Any]:
    expect_dict_options(source_language, target_language, domain, strings, runtime_placeholders, inline_placeholders)
    rows = _api.back_end_function("varno.stream", "to_dict")(
        filepath, source_language, target_language, domain, fields=fields, strings=strings,
        runtime_placeholders=runtime_placeholders, inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )
    return list(rows)


def varno(
    filepath: Any,
    *,
    progress: Any = True,
    include_tags: Any = False,
    tag_syntax: Any = _NATIVE,
    unsupported_tags: Any = _ERROR,
    runtime_placeholders: Any = True,
    inline_placeholders: Any = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    expect_str(filepath)
    expect_bool(progress)
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return call("import_varno", (filepath,), reader, progress=progress)


def varno_json(
    filepath: Any,
    *,
    progress: Any = True,
    include_tags: Any = False,
    tag_syntax: Any = _NATIVE,
    unsupported_tags: Any = _ERROR,
    runtime_placeholders: Any = True,
    inline_placeholders: Any = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    expect_str(filepath)
    expect_bool(progress)
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return call("import_varno_json", (filepath,), reader, progress=progress)


def tmx(
    filepath: Any,
    source_language: Any = None,
    target_language: Any = None,
    domain: Any = None,
    mode: Any = _FULL,
    *,
    progress: Any = True,
    include_tags: Any = False,
    tag_syntax: Any = _NATIVE,
    unsupported_tags: Any = _ERROR,
    runtime_placeholders: Any = True,
    inline_placeholders: Any = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    expect_str(filepath)
    expect_tmx_options(source_language, target_language, domain, mode)
    expect_bool(progress)
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return call("import_tmx", (filepath, source_language, target_language, domain, mode), reader, progress=progress)


def tmx_parallel(
    filepath: Any,
    source_language: Any = None,
    target_language: Any = None,
    domain: Any = None,
    mode: Any = _FULL,
    options: Any = None,
    *,
    progress: Any = True,
    include_tags: Any = False,
    tag_syntax: Any = _NATIVE,
    unsupported_tags: Any = _ERROR,
    runtime_placeholders: Any = True,
    inline_placeholders: Any = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    expect_str(filepath)
    expect_tmx_options(source_language, target_language, domain, mode)
    _api.expect_optional_back_end_instance(options, _PARALLEL, "TmxParallelOptions", _PARALLEL_OPTIONS)
    expect_bool(progress)
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    arguments = (filepath, source_language, target_language, domain, mode, options)
    return call("import_tmx_parallel", arguments, reader, progress=progress)


def xliff(
    filepath: Any,
    *,
    progress: Any = True,
    include_tags: Any = False,
    tag_syntax: Any = _NATIVE,
    unsupported_tags: Any = _ERROR,
    runtime_placeholders: Any = True,
    inline_placeholders: Any = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    expect_str(filepath)
    expect_bool(progress)
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return call("import_xliff", (filepath,), reader, progress=progress)


def csv(
    filepath: Any,
    source_locale: Any = "",
    target_locale: Any = None,
    *,
    progress: Any = True,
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
    expect_locales(source_locale, target_locale)
    expect_bool(progress)
    tabular = (header_mode, include_header_as_data, source_column, target_column, target_columns, id_column,
               status_column, comment_column, "", 0, preserve_extra_columns, strict_language_headers)
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    arguments = (filepath, source_locale, target_locale)
    return call_tabular("import_csv", arguments, reader, tabular, CSV_OPTIONS, progress=progress)


def csv_targets(
    filepath: Any,
    source_locale: Any = "",
    *,
    progress: Any = True,
    header_mode: Any = "auto",
    include_header_as_data: Any = False,
    source_column: Any = "auto",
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
    expect_str(source_locale)
    expect_bool(progress)
    tabular = (header_mode, include_header_as_data, source_column, "auto", target_columns, id_column,
               status_column, comment_column, "", 0, preserve_extra_columns, strict_language_headers)
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    arguments = (filepath, source_locale)
    return call_tabular("import_csv_targets", arguments, reader, tabular, CSV_TARGETS_OPTIONS, progress=progress)


def xlsx(
    filepath: Any,
    source_locale: Any = "",
    target_locale: Any = None,
    *,
    progress: Any = True,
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
    expect_locales(source_locale, target_locale)
    expect_bool(progress)
    tabular = (header_mode, include_header_as_data, source_column, target_column, target_columns, id_column,
               status_column, comment_column, sheet_name, sheet_index, preserve_extra_columns, strict_language_headers)
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    arguments = (filepath, source_locale, target_locale)
    return call_tabular("import_xlsx", arguments, reader, tabular, XLSX_OPTIONS, progress=progress)


def xlsx_targets(
    filepath: Any,
    source_locale: Any = "",
    *,
    progress: Any = True,
    header_mode: Any = "auto",
    include_header_as_data: Any = False,
    source_column: Any = "auto",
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
    expect_str(source_locale)
    expect_bool(progress)
    tabular = (header_mode, include_header_as_data, source_column, "auto", target_columns, id_column,
               status_column, comment_column, sheet_name, sheet_index, preserve_extra_columns, strict_language_headers)
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    arguments = (filepath, source_locale)
    return call_tabular("import_xlsx_targets", arguments, reader, tabular, XLSX_TARGETS_OPTIONS, progress=progress)


def _markup(
    front_end: str,
    filepath: Any,
    source_locale: Any,
    target_locale: Any,
    progress: Any,
    reader_options: ReaderOptions,
) -> Any:
    expect_str(filepath)
    expect_locales(source_locale, target_locale)
    expect_bool(progress)
    return call(front_end, (filepath, source_locale, target_locale), reader_options, progress=progress)


def html(
    filepath: Any,
    source_locale: Any = "",
    target_locale: Any = None,
    *,
    progress: Any = True,
    include_tags: Any = False,
    tag_syntax: Any = _NATIVE,
    unsupported_tags: Any = _ERROR,
    runtime_placeholders: Any = True,
    inline_placeholders: Any = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    options = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return _markup("import_html", filepath, source_locale, target_locale, progress, options)


def idml(
    filepath: Any,
    source_locale: Any = "",
    target_locale: Any = None,
    *,
    progress: Any = True,
    include_tags: Any = False,
    tag_syntax: Any = _NATIVE,
    unsupported_tags: Any = _ERROR,
    runtime_placeholders: Any = True,
    inline_placeholders: Any = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    options = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return _markup("import_idml", filepath, source_locale, target_locale, progress, options)


def po(
    filepath: Any,
    source_locale: Any = "",
    target_locale: Any = None,
    *,
    mode: Any = _AUTO,
    progress: Any = True,
    include_tags: Any = False,
    tag_syntax: Any = _NATIVE,
    unsupported_tags: Any = _ERROR,
    runtime_placeholders: Any = True,
    inline_placeholders: Any = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    expect_str(filepath)
    expect_locales(source_locale, target_locale)
    expect_member_or_str(mode, PoImportMode, _PO_MODE)
    expect_bool(progress)
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return call("import_po", (filepath, source_locale, target_locale), reader, mode=mode, progress=progress)


def po_targets(
    source_filepath: Any,
    target_filepaths: Any,
    source_locale: Any = "",
    *,
    progress: Any = True,
    include_tags: Any = False,
    tag_syntax: Any = _NATIVE,
    unsupported_tags: Any = _ERROR,
    runtime_placeholders: Any = True,
    inline_placeholders: Any = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    expect_str(source_filepath)
    expect_str(source_locale)
    expect_bool(progress)
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return call("import_po_targets", (source_filepath, target_filepaths, source_locale), reader, progress=progress)


def json_i18n(
    filepath: Any,
    source_locale: Any = "",
    target_locale: Any = None,
    target_filepath: Any = None,
    target_filepaths: Any = None,
    *,
    progress: Any = True,
    include_tags: Any = False,
    tag_syntax: Any = _NATIVE,
    unsupported_tags: Any = _ERROR,
    runtime_placeholders: Any = True,
    inline_placeholders: Any = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    expect_str(filepath)
    expect_locales(source_locale, target_locale)
    expect_optional_str(target_filepath)
    expect_bool(progress)
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    arguments = (filepath, source_locale, target_locale, target_filepath, target_filepaths)
    return call("import_json_i18n", arguments, reader, progress=progress)


def docx(
    filepath: Any,
    source_locale: Any = "",
    target_locale: Any = None,
    *,
    options: Any = None,
    progress: Any = True,
    include_tags: Any = False,
    tag_syntax: Any = _NATIVE,
    unsupported_tags: Any = _ERROR,
    runtime_placeholders: Any = True,
    inline_placeholders: Any = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return call_office("import_docx", (filepath, source_locale, target_locale), options, progress, reader)


def pptx(
    filepath: Any,
    source_locale: Any = "",
    target_locale: Any = None,
    *,
    options: Any = None,
    progress: Any = True,
    include_tags: Any = False,
    tag_syntax: Any = _NATIVE,
    unsupported_tags: Any = _ERROR,
    runtime_placeholders: Any = True,
    inline_placeholders: Any = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return call_office("import_pptx", (filepath, source_locale, target_locale), options, progress, reader)
