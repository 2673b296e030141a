"""One-call file conversions: a TMX file (or, for `tmx_to_json`, any input)
to the JSON Lines stream, CSV, TMX or XLIFF; CSV and XLSX tables to XLIFF;
the package's JSON document to XLIFF or TMX.

Each function checks its arguments (TypeError before anything is imported or
opened), imports its back end at its first call and hands the work on; errors
propagate unchanged. `async_` holds the coroutine twins.
"""

from __future__ import annotations

import asyncio
from typing import Any

from varno import _api
from varno.core.event_loop import refuse_running_loop
from varno.quick_parse import async_
from varno.quick_parse.checks import (
    expect_json_conversion,
    expect_table_conversion,
    expect_tmx_conversion,
    refuse_languages_for_other_formats,
)
from varno.types import TagSyntax, UnsupportedTagPolicy

__all__ = [
    "async_",
    "csv_to_xliff",
    "tmx_from_json",
    "tmx_to_csv",
    "tmx_to_json",
    "tmx_to_tmx",
    "tmx_to_xliff",
    "xliff_from_json",
    "xlsx_to_xliff",
]

_NATIVE = TagSyntax.NATIVE
_ERROR = UnsupportedTagPolicy.ERROR


def tmx_to_json(
    source: Any,
    output: Any,
    *,
    source_language: Any = None,
    target_language: Any = None,
    include_tags: Any = False,
    tag_syntax: Any = _NATIVE,
    unsupported_tags: Any = _ERROR,
    runtime_placeholders: Any = True,
    inline_placeholders: Any = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    options = expect_json_conversion(
        "convert.tmx_to_json", source_language, target_language, include_tags, tag_syntax, unsupported_tags, runtime_placeholders,
        inline_placeholders, placeholder_syntaxes,
    )
    refuse_running_loop("tmx_to_json() cannot be called from a running event loop; await its asynchronous twin")
    writer = _api.back_end_function("varno.stream.json_lines", "write_json_lines")
    refuse_languages_for_other_formats(source, source_language, target_language)
    return asyncio.run(writer(source, output, None, source_language, target_language, options))


def _convert_tmx(name: str, source: Any, target: Any, source_language: Any, target_language: Any) -> Any:
    expect_tmx_conversion("convert." + name.removeprefix("convert_"), source, target, source_language, target_language)
    converter = _api.back_end_function("varno.importers", name)
    return converter(source, target, source_language=source_language, target_language=target_language)


def tmx_to_csv(source: Any, target: Any, *, source_language: Any = None, target_language: Any = None) -> Any:
    return _convert_tmx("convert_tmx_to_csv", source, target, source_language, target_language)


def tmx_to_tmx(source: Any, target: Any, *, source_language: Any = None, target_language: Any = None) -> Any:
    return _convert_tmx("convert_tmx_to_tmx", source, target, source_language, target_language)


def tmx_to_xliff(source: Any, target: Any, *, source_language: Any = None, target_language: Any = None) -> Any:
    return _convert_tmx("convert_tmx_to_xliff", source, target, source_language, target_language)


def _convert_table(name: str, source: Any, target: Any, source_locale: Any, target_locale: Any, progress: Any) -> None:
    door = "convert." + name.removeprefix("convert_")
    expect_table_conversion(door, source, target, source_locale, target_locale, progress)
    converter = _api.back_end_function("varno.importers", name)
    converter(source, target, source_locale=source_locale, target_locale=target_locale, progress=progress)


def csv_to_xliff(
    source: Any, target: Any, *, source_locale: Any = "", target_locale: Any = None, progress: Any = True
) -> None:
    _convert_table("convert_csv_to_xliff", source, target, source_locale, target_locale, progress)


def xlsx_to_xliff(
    source: Any, target: Any, *, source_locale: Any = "", target_locale: Any = None, progress: Any = True
) -> None:
    _convert_table("convert_xlsx_to_xliff", source, target, source_locale, target_locale, progress)


def xliff_from_json(source_json: Any, target_xliff: Any) -> None:
    _api.back_end_function("varno.exporters", "export_xliff_from_json")(source_json, target_xliff)


def tmx_from_json(source_json: Any, target_tmx: Any) -> None:
    _api.back_end_function("varno.exporters", "export_tmx_from_json")(source_json, target_tmx)
