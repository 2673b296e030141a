"""One-pass reading: one function per input format and `file` for any format,
each returning a `StreamingStructure` whose units are read while the caller
iterates; `to_dict` for a lazy iterator of flat rows and `write_jsonl` for
the JSON Lines stream of a file.

Each function checks its arguments (TypeError before anything is imported or
read), imports its back end at its first call and hands every argument,
defaults filled in, to one back-end function. Errors propagate unchanged.
"""

from __future__ import annotations

import asyncio
from typing import Any

from varno.formats import STREAM, iter_file_rows, read
from varno._front_end import checked_reader_options, expect_dict_options
from varno.core.event_loop import refuse_running_loop
from varno.io.stream_json import VarnoJsonContext
from varno.parsers.po.modes import PoImportMode
from varno.parsers.tmx.models import TmxParseMode
from varno.stream import async_
from varno.types import DEFAULT_DICT_FIELDS, DictField, StringMode, TagSyntax, TranslationRow, UnsupportedTagPolicy

__all__ = [
    "VarnoJsonContext",
    "async_",
    "csv",
    "docx",
    "file",
    "html",
    "idml",
    "json_i18n",
    "po",
    "pptx",
    "tmx",
    "tmx_parallel",
    "to_dict",
    "varno",
    "varno_json",
    "write_jsonl",
    "xliff",
    "xlsx",
]

_NATIVE = TagSyntax.NATIVE
_ERROR = UnsupportedTagPolicy.ERROR
_FULL = TmxParseMode.FULL
_AUTO = PoImportMode.AUTO
_SANITIZED = StringMode.SANITIZED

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
    return read(STREAM, "file", (filepath,), reader)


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
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return read(STREAM, "varno", (filepath,), reader)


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
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return read(STREAM, "varno_json", (filepath,), reader)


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
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return read(STREAM, "xliff", (filepath,), reader)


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
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return read(STREAM, "tmx", (filepath, source_language, target_language, domain, mode), reader)


def tmx_parallel(
    filepath: Any,
    source_language: Any = None,
    target_language: Any = None,
    domain: Any = None,
    mode: Any = _FULL,
    options: Any = None,
    *,
    include_tags: Any = False,
    tag_syntax: Any = _NATIVE,
    unsupported_tags: Any = _ERROR,
    runtime_placeholders: Any = True,
    inline_placeholders: Any = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return read(STREAM, "tmx_parallel", (filepath, source_language, target_language, domain, mode, options), reader)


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
    tabular = (header_mode, include_header_as_data, source_column, target_column, target_columns, id_column,
               status_column, comment_column, "", 0, preserve_extra_columns, strict_language_headers)
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return read(STREAM, "csv", (filepath, source_locale, target_locale), reader, tabular=tabular)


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
    tabular = (header_mode, include_header_as_data, source_column, target_column, target_columns, id_column,
               status_column, comment_column, sheet_name, sheet_index, preserve_extra_columns, strict_language_headers)
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return read(STREAM, "xlsx", (filepath, source_locale, target_locale), reader, tabular=tabular)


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
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return read(STREAM, "html", (filepath, source_locale, target_locale), reader)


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
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return read(STREAM, "idml", (filepath, source_locale, target_locale), reader)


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
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return read(STREAM, "json_i18n", (filepath, source_locale, target_locale, target_filepath, target_filepaths), reader)


def po(
    filepath: Any,
    source_locale: Any = "",
    target_locale: Any = None,
    mode: Any = _AUTO,
    *,
    include_tags: Any = False,
    tag_syntax: Any = _NATIVE,
    unsupported_tags: Any = _ERROR,
    runtime_placeholders: Any = True,
    inline_placeholders: Any = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return read(STREAM, "po", (filepath, source_locale, target_locale, mode), reader)


def docx(
    filepath: Any,
    source_locale: Any = "",
    target_locale: Any = None,
    options: Any = None,
    *,
    progress: Any = False,
    include_tags: Any = False,
    tag_syntax: Any = _NATIVE,
    unsupported_tags: Any = _ERROR,
    runtime_placeholders: Any = True,
    inline_placeholders: Any = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return read(STREAM, "docx", (filepath, source_locale, target_locale, options), reader, progress)


def pptx(
    filepath: Any,
    source_locale: Any = "",
    target_locale: Any = None,
    options: Any = None,
    *,
    progress: Any = False,
    include_tags: Any = False,
    tag_syntax: Any = _NATIVE,
    unsupported_tags: Any = _ERROR,
    runtime_placeholders: Any = True,
    inline_placeholders: Any = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return read(STREAM, "pptx", (filepath, source_locale, target_locale, options), reader, progress)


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
    expect_dict_options("stream.to_dict", source_language, target_language, domain, strings, runtime_placeholders, inline_placeholders)
    from varno.data.dict_projection import normalize_fields, normalize_string_mode

    chosen = normalize_fields(fields)
    mode = normalize_string_mode(strings)
    return iter_file_rows(
        filepath, source_language, target_language, domain, chosen, mode,
        runtime_placeholders=runtime_placeholders, inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def write_jsonl(
    filepath: Any,
    output: Any,
    context: Any = None,
    *,
    include_tags: Any = False,
    tag_syntax: Any = _NATIVE,
    unsupported_tags: Any = _ERROR,
    runtime_placeholders: Any = True,
    inline_placeholders: Any = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    """Write ``filepath`` as JSON Lines on an event loop of its own and
    return the path written; inside a running loop await
    `varno.stream.async_.write_jsonl` instead."""
    options = checked_reader_options(
        "stream.write_jsonl", include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders,
        placeholder_syntaxes,
    )
    refuse_running_loop("write_jsonl() cannot be called from a running event loop; await its asynchronous twin")
    from varno.stream.json_lines import write_json_lines

    return asyncio.run(write_json_lines(filepath, output, context, None, None, options))
