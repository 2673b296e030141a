"""Asynchronous reading: one function per input format and `file` for any
format, each returning an asynchronous stream of (unit id, `Data`) pairs, and
the coroutine `to_dict` that collects flat rows.

The stream functions are ordinary functions made from the whole-document
readers of `varno.parse`: they check their arguments as those do (TypeError
before anything is imported or read), import the import front end at their
first call and return its `AsyncExtractionBridge` unawaited; the units are
read on the bridge's worker thread while the caller iterates.
"""

from __future__ import annotations

from typing import Any

from varno.formats import call_as_twin
from varno._front_end import expect_dict_options
from varno.type_checks import argument_error
from varno.data.structure import Data
from varno.parsers.po.modes import PoImportMode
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

_SANITIZED = StringMode.SANITIZED

# Each reading function is the whole-document reader of `varno.parse` of the
# same name, called as its twin: the same arguments less ``progress``, checked
# by that function in the same order, on the asynchronous road of the format
# table. `varno.parse` loads this module first, so each looks its twin up at
# its first call.


def file(*arguments: Any, **keywords: Any) -> Any:
    import varno.parse as whole_documents

    return call_as_twin(whole_documents.file, arguments, keywords, progress=True)


def varno(*arguments: Any, **keywords: Any) -> Any:
    import varno.parse as whole_documents

    return call_as_twin(whole_documents.varno, arguments, keywords, progress=True)


def varno_json(*arguments: Any, **keywords: Any) -> Any:
    import varno.parse as whole_documents

    return call_as_twin(whole_documents.varno_json, arguments, keywords, progress=True)


def tmx(*arguments: Any, **keywords: Any) -> Any:
    import varno.parse as whole_documents

    return call_as_twin(whole_documents.tmx, arguments, keywords, progress=True)


def xliff(*arguments: Any, **keywords: Any) -> Any:
    import varno.parse as whole_documents

    return call_as_twin(whole_documents.xliff, arguments, keywords, progress=True)


def csv(*arguments: Any, **keywords: Any) -> Any:
    import varno.parse as whole_documents

    return call_as_twin(whole_documents.csv, arguments, keywords, progress=True)


def xlsx(*arguments: Any, **keywords: Any) -> Any:
    import varno.parse as whole_documents

    return call_as_twin(whole_documents.xlsx, arguments, keywords, progress=True)


def html(*arguments: Any, **keywords: Any) -> Any:
    import varno.parse as whole_documents

    return call_as_twin(whole_documents.html, arguments, keywords, progress=True)


def idml(*arguments: Any, **keywords: Any) -> Any:
    import varno.parse as whole_documents

    return call_as_twin(whole_documents.idml, arguments, keywords, progress=True)


def po(*arguments: Any, **keywords: Any) -> Any:
    import varno.parse as whole_documents

    return call_as_twin(whole_documents.po, arguments, keywords, progress=True)


def json_i18n(*arguments: Any, **keywords: Any) -> Any:
    import varno.parse as whole_documents

    return call_as_twin(whole_documents.json_i18n, arguments, keywords, progress=True)


def docx(*arguments: Any, **keywords: Any) -> Any:
    import varno.parse as whole_documents

    return call_as_twin(whole_documents.docx, arguments, keywords, progress=True)


def pptx(*arguments: Any, **keywords: Any) -> Any:
    import varno.parse as whole_documents

    return call_as_twin(whole_documents.pptx, arguments, keywords, progress=True)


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
