"""Asynchronous reading: one function per input format and `file` for any
format, each returning an asynchronous stream of (unit id, `Data`) pairs, and
the coroutine `to_dict` that collects flat rows.

The stream functions are twins of the whole-document readers of
`varno.parse` (`varno.row_doors.Twin`), with their signatures: they check
their arguments as those do (TypeError before anything is imported or
read), import the import front end at their
first call and return its `AsyncExtractionBridge` unawaited; the units are
read on the bridge's worker thread while the caller iterates.
"""

from __future__ import annotations

from typing import Any, Final

from varno import parse as _whole
from varno.row_doors import Twin
from varno.argument_checks import expect_dict_options
from varno.type_checks import argument_error
from varno.data.structure import Data
from varno.po.reader.modes import PoImportMode
from varno.tmx.reader.models import TmxParseMode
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

_SANITIZED = StringMode.SANITIZED

# Each reading function is the whole-document reader of `varno.parse` of the
# same name, called as its twin: the same arguments less ``progress``, checked
# by that function in the same order, on the asynchronous road of the format
# table.
_ASYNC: Final = "Read the file as an asynchronous stream of (unit id, Data) pairs, read on a worker thread."

file: Final = Twin(_whole.file, _ASYNC, __name__)
varno: Final = Twin(_whole.varno, _ASYNC, __name__)
varno_json: Final = Twin(_whole.varno_json, _ASYNC, __name__)
tmx: Final = Twin(_whole.tmx, _ASYNC, __name__)
xliff: Final = Twin(_whole.xliff, _ASYNC, __name__)
csv: Final = Twin(_whole.csv, _ASYNC, __name__)
xlsx: Final = Twin(_whole.xlsx, _ASYNC, __name__)
html: Final = Twin(_whole.html, _ASYNC, __name__)
idml: Final = Twin(_whole.idml, _ASYNC, __name__)
po: Final = Twin(_whole.po, _ASYNC, __name__)
json_i18n: Final = Twin(_whole.json_i18n, _ASYNC, __name__)
docx: Final = Twin(_whole.docx, _ASYNC, __name__)
pptx: Final = Twin(_whole.pptx, _ASYNC, __name__)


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
    expect_dict_options("parse.async_.to_dict", source_language, target_language, domain, strings, runtime_placeholders, inline_placeholders)
    arguments = (filepath, source_language, target_language, domain)
    options = (fields, strings, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return _collect_rows(arguments, options)


async def _collect_rows(arguments: tuple[Any, Any, Any, Any], options: tuple[Any, Any, Any, Any, Any]) -> list[Any]:
    from varno.stream.async_ import to_dict as stream_to_dict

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
