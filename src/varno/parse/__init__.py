"""Whole-document reading: one function per input format, `file` for any
format, `files` for several inputs and `to_dict` for flat rows.

The function of each format is a face over the format table (`varno.row_doors`):
its arguments are checked once (TypeError "parse.po: source_locale must be
str, got int", before anything is imported or read), the import front end
loads at the first call and gets every argument, defaults filled in, on the
format's one road; its result is returned unchanged. Errors of the front end
propagate as they are.
"""

from __future__ import annotations

import importlib
from typing import Any, Final

from varno.row_doors import CSV_NAMES, Face, JSON_I18N_OWN, LOCALES, OFFICE_OWN, PATH, PER_TARGET_CSV_NAMES, PER_TARGET_XLSX_NAMES, PO_OWN, PO_TARGETS_OWN, SHEET_TARGETS_OWN, TABULAR_NAMES, TMX_OWN, TMX_PARALLEL
from varno.formats import WHOLE
from varno.argument_checks import expect_dict_options, expect_reader_options
from varno.po.reader.modes import PoImportMode
from varno.tmx.reader.models import TmxParseMode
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


_READ: Final = "Read the whole file into a document."
_PER_TARGET: Final = "Read a sheet into one document per target column."


file: Final[Face] = Face(
    "", "file", "file", WHOLE, (PATH,),
    positional=1, returns="Any", home=__name__, summary="Read a file of any detected format.",
)
varno: Final[Face] = Face(
    "", "varno", "varno", WHOLE, (PATH,),
    positional=1, returns="Any", progress=True, home=__name__, summary=_READ,
)
varno_json: Final[Face] = Face(
    "", "varno_json", "varno_json", WHOLE, (PATH,),
    positional=1, returns="Any", progress=True, home=__name__, summary=_READ,
)
tmx: Final[Face] = Face(
    "", "tmx", "tmx", WHOLE, TMX_OWN,
    positional=5, returns="Any", progress=True, home=__name__, summary=_READ,
)
tmx_parallel: Final[Face] = Face(
    "", "tmx_parallel", "tmx_parallel", WHOLE, TMX_PARALLEL, positional=6, returns="Any", progress=True,
    home=__name__, summary="Read the whole file, its units parsed by several worker processes.",
)
xliff: Final[Face] = Face(
    "", "xliff", "xliff", WHOLE, (PATH,),
    positional=1, returns="Any", progress=True, home=__name__, summary=_READ,
)
csv: Final[Face] = Face(
    "", "csv", "csv", WHOLE, (PATH, *LOCALES),
    positional=3, returns="Any", progress=True, tabular=CSV_NAMES, home=__name__, summary=_READ,
)
csv_targets: Final[Face] = Face(
    "", "csv_targets", "csv_targets", WHOLE, SHEET_TARGETS_OWN,
    positional=2, returns="Any", progress=True, tabular=PER_TARGET_CSV_NAMES,
    home=__name__, summary=_PER_TARGET,
)
xlsx: Final[Face] = Face(
    "", "xlsx", "xlsx", WHOLE, (PATH, *LOCALES),
    positional=3, returns="Any", progress=True, tabular=TABULAR_NAMES, home=__name__, summary=_READ,
)
xlsx_targets: Final[Face] = Face(
    "", "xlsx_targets", "xlsx_targets", WHOLE, SHEET_TARGETS_OWN,
    positional=2, returns="Any", progress=True, tabular=PER_TARGET_XLSX_NAMES,
    home=__name__, summary=_PER_TARGET,
)
html: Final[Face] = Face(
    "", "html", "html", WHOLE, (PATH, *LOCALES),
    positional=3, returns="Any", progress=True, home=__name__, summary=_READ,
)
idml: Final[Face] = Face(
    "", "idml", "idml", WHOLE, (PATH, *LOCALES),
    positional=3, returns="Any", progress=True, home=__name__, summary=_READ,
)
po: Final[Face] = Face(
    "", "po", "po", WHOLE, PO_OWN,
    positional=3, returns="Any", progress=True, home=__name__, summary=_READ,
)
po_targets: Final[Face] = Face(
    "", "po_targets", "po_targets", WHOLE,
    PO_TARGETS_OWN, positional=3,
    returns="Any", progress=True, home=__name__,
    summary="Join a source catalog and one translated catalog per target locale into one document.",
)
json_i18n: Final[Face] = Face(
    "", "json_i18n", "json_i18n", WHOLE, JSON_I18N_OWN,
    positional=5, returns="Any", progress=True, home=__name__, summary=_READ,
)
docx: Final[Face] = Face(
    "", "docx", "docx", WHOLE, OFFICE_OWN,
    positional=3, returns="Any", progress=True, home=__name__, summary=_READ,
)
pptx: Final[Face] = Face(
    "", "pptx", "pptx", WHOLE, OFFICE_OWN,
    positional=3, returns="Any", progress=True, home=__name__, summary=_READ,
)


def __getattr__(name: str) -> Any:
    # The parallel TMX option record lives with its pipeline, which loads
    # only when the record is asked for.
    if name == "TmxParallelOptions":
        from varno.tmx.reader.parallel import TmxParallelOptions

        return TmxParallelOptions
    # The writers and the asynchronous doors load at their first use: a
    # fresh process that only reads loads neither.
    if name in ("async_", "write"):
        return importlib.import_module("varno.parse." + name)
    raise AttributeError(f"module 'varno.parse' has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted(set(globals()) | {"async_", "write"})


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


