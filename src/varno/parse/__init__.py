"""Whole-document reading: one function per input format, `file` for any
format, `files` for several inputs and `to_dict` for flat rows.

Each function checks its arguments (TypeError "<expected> object expected;
got <type>", before anything is imported or read), imports the import front
end at its first call and hands every argument, defaults filled in, to one
front-end function whose result it returns unchanged. Errors of the front end
propagate as they are.
"""

from __future__ import annotations

import importlib
from typing import Any

from varno.formats import WHOLE, read
from varno._front_end import expect_dict_options, expect_reader_options
from varno.parsers.po.modes import PoImportMode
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


def __getattr__(name: str) -> Any:
    # The parallel TMX option record lives with its pipeline, which loads
    # only when the record is asked for.
    if name == "TmxParallelOptions":
        from varno.parsers.tmx.parallel import TmxParallelOptions

        return TmxParallelOptions
    # The writers and the asynchronous doors load at their first use: a
    # fresh process that only reads loads neither.
    if name in ("async_", "write"):
        return importlib.import_module("varno.parse." + name)
    raise AttributeError(f"module 'varno.parse' has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted(set(globals()) | {"async_", "write"})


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
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return read(WHOLE, "file", (filepath,), reader)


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
    expect_reader_options("parse.files", include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders)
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
    expect_dict_options("parse.to_dict", source_language, target_language, domain, strings, runtime_placeholders, inline_placeholders)
    from varno.stream import to_dict as stream_to_dict

    rows = stream_to_dict(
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
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return read(WHOLE, "varno", (filepath,), reader, progress)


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
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return read(WHOLE, "varno_json", (filepath,), reader, progress)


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
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return read(WHOLE, "tmx", (filepath, source_language, target_language, domain, mode), reader, progress)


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
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return read(WHOLE, "tmx_parallel", (filepath, source_language, target_language, domain, mode, options), reader, progress)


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
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return read(WHOLE, "xliff", (filepath,), reader, progress)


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
    tabular = (header_mode, include_header_as_data, source_column, target_column, target_columns, id_column,
               status_column, comment_column, "", 0, preserve_extra_columns, strict_language_headers)
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return read(WHOLE, "csv", (filepath, source_locale, target_locale), reader, progress, tabular)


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
    tabular = (header_mode, include_header_as_data, source_column, "auto", target_columns, id_column,
               status_column, comment_column, "", 0, preserve_extra_columns, strict_language_headers)
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return read(WHOLE, "csv_targets", (filepath, source_locale), reader, progress, tabular)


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
    tabular = (header_mode, include_header_as_data, source_column, target_column, target_columns, id_column,
               status_column, comment_column, sheet_name, sheet_index, preserve_extra_columns, strict_language_headers)
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return read(WHOLE, "xlsx", (filepath, source_locale, target_locale), reader, progress, tabular)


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
    tabular = (header_mode, include_header_as_data, source_column, "auto", target_columns, id_column,
               status_column, comment_column, sheet_name, sheet_index, preserve_extra_columns, strict_language_headers)
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return read(WHOLE, "xlsx_targets", (filepath, source_locale), reader, progress, tabular)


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
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return read(WHOLE, "html", (filepath, source_locale, target_locale), reader, progress)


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
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return read(WHOLE, "idml", (filepath, source_locale, target_locale), reader, progress)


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
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return read(WHOLE, "po", (filepath, source_locale, target_locale, mode), reader, progress)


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
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return read(WHOLE, "po_targets", (source_filepath, target_filepaths, source_locale), reader, progress)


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
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return read(WHOLE, "json_i18n", (filepath, source_locale, target_locale, target_filepath, target_filepaths), reader, progress)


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
    return read(WHOLE, "docx", (filepath, source_locale, target_locale, options), reader, progress)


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
    return read(WHOLE, "pptx", (filepath, source_locale, target_locale, options), reader, progress)
