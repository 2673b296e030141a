"""Coroutine twins of the one-call file conversions.

Arguments are checked at the call, before any coroutine exists; the back end
is imported at the coroutine's first step. Blocking conversions run on a
worker thread and write the target only when the awaiting coroutine resumes
normally: a cancelled call waits for the thread and leaves the target as it
was. `tmx_to_json` and `xliff_from_json` await the cancellable writers of the
JSON Lines stream and the XLIFF exporter.
"""

from __future__ import annotations

import asyncio
from typing import Any

from varno import _api
from varno.data.read_options import ReadOptions
from varno.type_checks import argument_error
from varno.quick_parse.checks import (
    expect_json_conversion,
    expect_table_conversion,
    expect_tmx_conversion,
    refuse_languages_for_other_formats,
)
from varno.quick_parse.staging import TargetCall, convert_staged
from varno.types import TagSyntax, UnsupportedTagPolicy

__all__ = [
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
        "async_.convert.tmx_to_json", source_language, target_language, include_tags, tag_syntax, unsupported_tags, runtime_placeholders,
        inline_placeholders, placeholder_syntaxes,
    )
    return _tmx_to_json(source, output, source_language, target_language, options)


async def _tmx_to_json(
    source: Any, output: Any, source_language: str | None, target_language: str | None, options: ReadOptions
) -> Any:
    writer = _api.back_end_function("varno.stream.json_lines", "write_json_lines")
    if source_language is not None or target_language is not None:
        await asyncio.to_thread(refuse_languages_for_other_formats, source, source_language, target_language)
    return await writer(source, output, None, source_language, target_language, options)


async def _convert_tmx(name: str, source: Any, target: Any, options: dict[str, Any]) -> Any:
    converter = _api.back_end_function("varno.importers", name)
    result = await convert_staged(TargetCall(converter, source, options), target)
    stats_class: Any = _api.back_end_function("varno.data.structure", "ConversionStats")
    if not isinstance(result, stats_class):
        raise argument_error("varno.data.structure.ConversionStats", result)
    return result


def tmx_to_csv(source: Any, target: Any, *, source_language: Any = None, target_language: Any = None) -> Any:
    expect_tmx_conversion("async_.convert.tmx_to_csv", source, target, source_language, target_language)
    options = {"source_language": source_language, "target_language": target_language}
    return _convert_tmx("convert_tmx_to_csv", source, target, options)


def tmx_to_tmx(source: Any, target: Any, *, source_language: Any = None, target_language: Any = None) -> Any:
    expect_tmx_conversion("async_.convert.tmx_to_tmx", source, target, source_language, target_language)
    options = {"source_language": source_language, "target_language": target_language}
    return _convert_tmx("convert_tmx_to_tmx", source, target, options)


def tmx_to_xliff(source: Any, target: Any, *, source_language: Any = None, target_language: Any = None) -> Any:
    expect_tmx_conversion("async_.convert.tmx_to_xliff", source, target, source_language, target_language)
    options = {"source_language": source_language, "target_language": target_language}
    return _convert_tmx("convert_tmx_to_xliff", source, target, options)


async def _convert_table(name: str, source: Any, target: Any, options: dict[str, Any]) -> None:
    converter = _api.back_end_function("varno.importers", name)
    await convert_staged(TargetCall(converter, source, options), target)


def csv_to_xliff(
    source: Any, target: Any, *, source_locale: Any = "", target_locale: Any = None, progress: Any = True
) -> Any:
    expect_table_conversion("async_.convert.csv_to_xliff", source, target, source_locale, target_locale, progress)
    options = {"source_locale": source_locale, "target_locale": target_locale, "progress": progress}
    return _convert_table("convert_csv_to_xliff", source, target, options)


def xlsx_to_xliff(
    source: Any, target: Any, *, source_locale: Any = "", target_locale: Any = None, progress: Any = True
) -> Any:
    expect_table_conversion("async_.convert.xlsx_to_xliff", source, target, source_locale, target_locale, progress)
    options = {"source_locale": source_locale, "target_locale": target_locale, "progress": progress}
    return _convert_table("convert_xlsx_to_xliff", source, target, options)


async def xliff_from_json(source_json: Any, target_xliff: Any) -> None:
    exporter = _api.back_end_function("varno.exporters", "export_xliff_from_json_async")
    await exporter(source_json, target_xliff)


async def tmx_from_json(source_json: Any, target_tmx: Any) -> None:
    exporter = _api.back_end_function("varno.exporters", "export_tmx_from_json")
    await convert_staged(TargetCall(exporter, source_json, {}), target_tmx)
