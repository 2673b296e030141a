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
from varno.formats import ASYNC, read
from varno._front_end import expect_dict_options
from varno.type_checks import argument_error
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
    return read(ASYNC, "file", (filepath,), reader)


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
    return read(ASYNC, "varno", (filepath,), reader)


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
    return read(ASYNC, "varno_json", (filepath,), reader)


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
    return read(ASYNC, "tmx", (filepath, source_language, target_language, domain, mode), reader)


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
    return read(ASYNC, "xliff", (filepath,), reader)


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
    return read(ASYNC, "csv", (filepath, source_locale, target_locale), reader, tabular=tabular)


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
    return read(ASYNC, "xlsx", (filepath, source_locale, target_locale), reader, tabular=tabular)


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
    return read(ASYNC, "html", (filepath, source_locale, target_locale), reader)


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
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return read(ASYNC, "po", (filepath, source_locale, target_locale, mode), reader)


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
    return read(ASYNC, "json_i18n", (filepath, source_locale, target_locale, target_filepath, target_filepaths), reader)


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
    return read(ASYNC, "idml", (filepath, source_locale, target_locale), reader)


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
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return read(ASYNC, "docx", (filepath, source_locale, target_locale, options), reader)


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
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return read(ASYNC, "pptx", (filepath, source_locale, target_locale, options), reader)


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
    expect_dict_options(source_language, target_language, domain, strings, runtime_placeholders, inline_placeholders)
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



