"""The entry points that start from a bare path: detect the format, then
hand the path and the six common reader options to that format's import.

Every other parameter of the per-format function keeps its default, so a
file reached this way is read with the locales and layout it names itself.
"""

from __future__ import annotations

from collections.abc import Callable
from typing import Any

from varno.core.collection import collection_paused
from varno.data.structure import BaseStructure, StreamingStructure
from varno.format_detection import VarnoInputFormat, detect_format
import varno.importers.markup as markup
import varno.importers.native_formats as native_formats
import varno.importers.po as po
import varno.importers.sheets as sheets
import varno.importers.tmx as tmx
import varno.importers.xliff as xliff
from varno.importers.checks import check_input_path, check_reader_options
from varno.types.content import TagSyntax, UnsupportedTagPolicy

# Format, then its import, stream and asynchronous import, in the order the
# detected format is compared.
_Road = tuple[Callable[..., Any], Callable[..., Any], Callable[..., Any]]

_ROADS: tuple[tuple[VarnoInputFormat, _Road], ...] = (
    (VarnoInputFormat.VARNO, (native_formats.import_varno, native_formats.stream_varno, native_formats.import_varno_async)),
    (
        VarnoInputFormat.VARNO_JSON,
        (native_formats.import_varno_json, native_formats.stream_varno_json, native_formats.import_varno_json_async),
    ),
    (VarnoInputFormat.TMX, (tmx.import_tmx, tmx.stream_tmx, tmx.import_tmx_async)),
    (VarnoInputFormat.XLIFF, (xliff.import_xliff, xliff.stream_xliff, xliff.import_xliff_async)),
    (VarnoInputFormat.CSV, (sheets.import_csv, sheets.stream_csv, sheets.import_csv_async)),
    (VarnoInputFormat.XLSX, (sheets.import_xlsx, sheets.stream_xlsx, sheets.import_xlsx_async)),
    (VarnoInputFormat.DOCX, (markup.import_docx, markup.stream_docx, markup.import_docx_async)),
    (VarnoInputFormat.PPTX, (markup.import_pptx, markup.stream_pptx, markup.import_pptx_async)),
    (VarnoInputFormat.HTML, (markup.import_html, markup.stream_html, markup.import_html_async)),
    (VarnoInputFormat.PO, (po.import_po, po.stream_po, po.import_po_async)),
    (VarnoInputFormat.JSON_I18N, (markup.import_json_i18n, markup.stream_json_i18n, markup.import_json_i18n_async)),
    (VarnoInputFormat.IDML, (markup.import_idml, markup.stream_idml, markup.import_idml_async)),
)


def _dispatch(
    road: int,
    filepath: str,
    include_tags: bool,
    tag_syntax: TagSyntax,
    unsupported_tags: UnsupportedTagPolicy,
    runtime_placeholders: bool,
    inline_placeholders: bool,
    placeholder_syntaxes: Any,
) -> Any:
    check_input_path(filepath)
    check_reader_options(include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders)
    detected = detect_format(filepath)
    for kind, functions in _ROADS:
        if kind is detected:
            function = functions[road]
            return function(
                filepath,
                include_tags=include_tags,
                tag_syntax=tag_syntax,
                unsupported_tags=unsupported_tags,
                runtime_placeholders=runtime_placeholders,
                inline_placeholders=inline_placeholders,
                placeholder_syntaxes=placeholder_syntaxes,
            )
    raise ValueError(f"Unsupported input format: {filepath}")


def import_file(
    filepath: str,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    # The whole build, header and closing steps included, runs without
    # the cyclic collector: none of the objects it makes can form a cycle.
    with collection_paused():
        document: BaseStructure = _dispatch(
            0, filepath, include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders,
            placeholder_syntaxes,
        )
    return document


def stream_file(
    filepath: str,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> StreamingStructure:
    document: StreamingStructure = _dispatch(
        1, filepath, include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders,
        placeholder_syntaxes,
    )
    return document


def import_file_async(
    filepath: str,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    return _dispatch(
        2, filepath, include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders,
        placeholder_syntaxes,
    )
