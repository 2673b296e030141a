"""Asynchronous one-pass reading: streams of (unit id, `Data`) pairs, TMX
units in lists (`tmx_batches`), flat rows (`to_dict`) and the JSON Lines
writer (`write_jsonl`).

The reading functions are those of `varno.parse.async_` (one implementation
of each front-end call). Every function checks its arguments at the call;
back ends load at the first call (`write_jsonl`: at the first step of its
coroutine). Errors of the back ends propagate unchanged.
"""

from __future__ import annotations

from typing import Any, Final

from varno.argument_checks import checked_reader_options, expect_dict_options
from varno.row_doors import Face, TMX_BATCHES_OWN
from varno.formats import ASYNC
from varno.data.read_options import ReadOptions
from varno.type_checks import checked_iterable_tuple
from varno.parse.async_ import csv, docx, file, html, idml, json_i18n, po, pptx, tmx, varno, varno_json, xliff, xlsx
# `DictField` names the members of the default fields as `to_dict` shows them
# (the reading door `varno` hides the package's name here).
from varno.types import DEFAULT_DICT_FIELDS, DictField, StringMode, TagSyntax, UnsupportedTagPolicy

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
    "tmx_batches",
    "to_dict",
    "varno",
    "varno_json",
    "write_jsonl",
    "xliff",
    "xlsx",
]

_NATIVE = TagSyntax.NATIVE
_ERROR = UnsupportedTagPolicy.ERROR
_SANITIZED = StringMode.SANITIZED

tmx_batches: Final = Face(
    "", "tmx_batches", "tmx_batches", ASYNC, TMX_BATCHES_OWN, positional=4, returns="Any",
    home=__name__, summary="Read the file as an asynchronous stream of batches of units.",
)

# Rows cross from the worker thread to the event loop in portions this big.
_ROW_BATCH = 256


class _RowFactory:
    """Opens the row iterator of `varno.stream.to_dict` on the bridge's
    worker thread, where the field names are checked and the file opened."""

    def __init__(self, arguments: tuple[Any, ...], options: dict[str, Any]) -> None:
        self._arguments = arguments
        self._options = options

    def __call__(self) -> Any:
        import varno.stream as streams

        return streams.to_dict(*self._arguments, **self._options)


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
    expect_dict_options("stream.async_.to_dict", source_language, target_language, domain, strings, runtime_placeholders, inline_placeholders)
    from varno.parsers.async_bridge import AsyncExtractionBridge

    chosen = checked_iterable_tuple(fields)
    options: dict[str, Any] = {
        "fields": chosen,
        "strings": strings,
        "runtime_placeholders": runtime_placeholders,
        "inline_placeholders": inline_placeholders,
        "placeholder_syntaxes": placeholder_syntaxes,
    }
    factory = _RowFactory((filepath, source_language, target_language, domain), options)
    return AsyncExtractionBridge(factory, batch_size=_ROW_BATCH)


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
    """A coroutine that writes ``filepath`` as JSON Lines and resolves to the
    path written."""
    options = checked_reader_options(
        "stream.async_.write_jsonl", include_tags, tag_syntax, unsupported_tags, runtime_placeholders,
        inline_placeholders, placeholder_syntaxes,
    )
    return _write_jsonl(filepath, output, context, options)


async def _write_jsonl(filepath: Any, output: Any, context: Any, options: ReadOptions) -> Any:
    # The writer loads at the coroutine's first step.
    from varno.stream.json_lines import write_json_lines

    return await write_json_lines(filepath, output, context, None, None, options)
