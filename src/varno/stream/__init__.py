"""One-pass reading: one function per input format and `file` for any format,
each returning a `StreamingStructure` whose units are read while the caller
iterates; `to_dict` for a lazy iterator of flat rows and `write_jsonl` for
the JSON Lines stream of a file.

The function of each format is a face over the format table (`varno.row_doors`):
its arguments are checked once (TypeError before anything is imported or
read), its back end loads at the first call and gets every argument,
defaults filled in, on the format's stream road. Errors propagate unchanged.
"""

from __future__ import annotations

import asyncio
from typing import Any, Final

from varno.row_doors import CSV_NAMES, Face, JSON_I18N_OWN, LOCALES, OFFICE_OWN, PATH, PO_OWN, TABULAR_NAMES, TMX_OWN, TMX_PARALLEL
from varno.formats import STREAM, iter_file_rows
from varno.argument_checks import checked_reader_options, expect_dict_options
from varno.core.event_loop import refuse_running_loop
from varno.io.stream_json import VarnoJsonContext
from varno.po.reader.modes import PoImportMode
from varno.tmx.reader.models import TmxParseMode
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

_S: Final = "Read the file as a stream of units, each read when asked for."

file: Final = Face("", "file", "file", STREAM, (PATH,), positional=1, returns="Any", home=__name__, summary=_S)
varno: Final = Face("", "varno", "varno", STREAM, (PATH,), positional=1, returns="Any", home=__name__, summary=_S)
varno_json: Final = Face(
    "", "varno_json", "varno_json", STREAM, (PATH,),
    positional=1, returns="Any", home=__name__, summary=_S,
)
xliff: Final = Face("", "xliff", "xliff", STREAM, (PATH,), positional=1, returns="Any", home=__name__, summary=_S)
tmx: Final = Face("", "tmx", "tmx", STREAM, TMX_OWN, positional=5, returns="Any", home=__name__, summary=_S)
tmx_parallel: Final = Face(
    "", "tmx_parallel", "tmx_parallel", STREAM, TMX_PARALLEL,
    positional=6, returns="Any", home=__name__, summary=_S,
)
csv: Final = Face(
    "", "csv", "csv", STREAM, (PATH, *LOCALES),
    positional=3, returns="Any", tabular=CSV_NAMES, home=__name__, summary=_S,
)
xlsx: Final = Face(
    "", "xlsx", "xlsx", STREAM, (PATH, *LOCALES),
    positional=3, returns="Any", tabular=TABULAR_NAMES, home=__name__, summary=_S,
)
html: Final = Face("", "html", "html", STREAM, (PATH, *LOCALES), positional=3, returns="Any", home=__name__, summary=_S)
idml: Final = Face("", "idml", "idml", STREAM, (PATH, *LOCALES), positional=3, returns="Any", home=__name__, summary=_S)
json_i18n: Final = Face(
    "", "json_i18n", "json_i18n", STREAM, JSON_I18N_OWN,
    positional=5, returns="Any", home=__name__, summary=_S,
)
po: Final = Face("", "po", "po", STREAM, PO_OWN, positional=4, returns="Any", home=__name__, summary=_S)
# An Office stream reports its progress only when told to.
docx: Final = Face(
    "", "docx", "docx", STREAM, OFFICE_OWN,
    positional=4, returns="Any", progress=False, home=__name__, summary=_S,
)
pptx: Final = Face(
    "", "pptx", "pptx", STREAM, OFFICE_OWN,
    positional=4, returns="Any", progress=False, home=__name__, summary=_S,
)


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
