"""The steps that the reading entry points (`varno.parse`, `varno.stream` and
their asynchronous twins) share: the argument checks they all make and the
call of one import front-end function with every reader option.

Each entry point keeps its own typed signature and hands its arguments here
as they came, most of them through the table of `varno.formats`. The checks raise the TypeError of `varno.type_checks`; the front end
`varno.importers` is imported only after every check has passed, and its
result and errors reach the caller unchanged.
"""

from __future__ import annotations

from typing import Any

from varno import _api
from varno.type_checks import (
    expect_bool,
    expect_instance,
    expect_member_or_str,
    expect_optional_str,
    expect_reader_options,
    expect_str,
    expect_tabular_options,
)
from varno.parsers.tmx.models import TmxParseMode
from varno.types import StringMode

# include_tags, tag_syntax, unsupported_tags, runtime_placeholders,
# inline_placeholders, placeholder_syntaxes
ReaderOptions = tuple[Any, Any, Any, Any, Any, Any]

# The tabular options in the order `expect_tabular_options` takes them.
TabularOptions = tuple[Any, Any, Any, Any, Any, Any, Any, Any, Any, Any, Any, Any]

# Which tabular options a front end takes: a CSV one has no sheet, a
# several-targets one no single target column.
CSV_OPTIONS: frozenset[str] = frozenset(["sheet_name", "sheet_index"])
XLSX_OPTIONS: frozenset[str] = frozenset()
CSV_TARGETS_OPTIONS: frozenset[str] = frozenset(["sheet_name", "sheet_index", "target_column"])
XLSX_TARGETS_OPTIONS: frozenset[str] = frozenset(["target_column"])

_TABULAR_NAMES: tuple[str, ...] = (
    "header_mode", "include_header_as_data", "source_column", "target_column", "target_columns", "id_column",
    "status_column", "comment_column", "sheet_name", "sheet_index", "preserve_extra_columns",
    "strict_language_headers",
)

TMX_MODE = "varno.parsers.tmx.models.TmxParseMode"
_STRING_MODE = "union[varno.data.interchange_types.StringMode, str]"
_OFFICE_OPTIONS = "varno.office.options"
_OFFICE_IMPORT_OPTIONS = "varno.office.options.OfficeImportOptions or None"


def call(front_end: str, arguments: tuple[Any, ...], reader: ReaderOptions, **options: Any) -> Any:
    """Check the reader options, then call the front end with everything."""
    include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, syntaxes = reader
    expect_reader_options(include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders)
    function = _api.back_end_function("varno.importers", front_end)
    return function(
        *arguments, **options, include_tags=include_tags, tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags, runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders, placeholder_syntaxes=syntaxes,
    )


def call_tabular(
    front_end: str,
    arguments: tuple[Any, ...],
    reader: ReaderOptions,
    tabular: TabularOptions,
    left_out: frozenset[str],
    **options: Any,
) -> Any:
    """Check the tabular options, then `call` with those the front end takes
    (all but ``left_out``)."""
    (header_mode, include_header_as_data, source_column, target_column, target_columns, id_column,
     status_column, comment_column, sheet_name, sheet_index, preserve_extra_columns,
     strict_language_headers) = tabular
    expect_tabular_options(
        header_mode, include_header_as_data, source_column, target_column, target_columns, id_column,
        status_column, comment_column, sheet_name, sheet_index, preserve_extra_columns, strict_language_headers,
    )
    for name, value in zip(_TABULAR_NAMES, tabular):
        if name not in left_out:
            options[name] = value
    return call(front_end, arguments, reader, **options)


def expect_locales(source_locale: object, target_locale: object) -> None:
    expect_str(source_locale)
    expect_optional_str(target_locale)


def expect_tmx_options(source_language: object, target_language: object, domain: object, mode: object) -> None:
    expect_optional_str(source_language)
    expect_optional_str(target_language)
    expect_optional_str(domain)
    expect_instance(mode, TmxParseMode, TMX_MODE)


def expect_office_options(options: object) -> None:
    _api.expect_optional_back_end_instance(options, _OFFICE_OPTIONS, "OfficeImportOptions", _OFFICE_IMPORT_OPTIONS)


def expect_dict_options(
    source_language: object,
    target_language: object,
    domain: object,
    strings: object,
    runtime_placeholders: object,
    inline_placeholders: object,
) -> None:
    """The checks of every `to_dict`: the row fields are checked where the
    rows are made."""
    expect_str(source_language)
    expect_str(target_language)
    expect_str(domain)
    expect_member_or_str(strings, StringMode, _STRING_MODE)
    expect_bool(runtime_placeholders)
    expect_bool(inline_placeholders)
