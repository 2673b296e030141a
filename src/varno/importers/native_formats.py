"""Imports of the package's own documents: the `.varno` text format, read
by the native reader, and the JSON document, read by the streaming loader.

The inline markup of such a document is read in the tag syntax of the
format its units first came from, recorded in the "input_format" extension.
"""

from __future__ import annotations

from collections.abc import Generator, Iterator
from typing import Any

from varno.type_checks import checked_str
from varno.data.structure import BaseStructure, Data, StreamingStructure
from varno.data.whole_documents import with_units
from varno.importers.assembly import build_varno_structure, build_varno_structure as _build_varno_structure, collect_items, collect_items as _collect_items
from varno.io.input_files import require_regular_file
from varno.importers.merge import xliff_native_syntax, xliff_native_syntax as _xliff_native_syntax
from varno.parsers.async_bridge import AsyncExtractionBridge
from varno.parsers.projection import project_items
from varno.data.read_options import ReadOptions
from varno.parsers.varno.extraction import VarnoExtractor
from varno.types.content import TagSyntax

_SYNTAX_BY_INPUT_FORMAT: dict[str, TagSyntax] = {
    "tmx": TagSyntax.TMX_14,
    "idml": TagSyntax.IDML,
    "docx": TagSyntax.DOCX,
    "pptx": TagSyntax.PPTX,
}


def _native_syntax_for_extensions(extensions: dict[str, str]) -> TagSyntax:
    input_format = checked_str(extensions.get("input_format", ""))
    if input_format == "xliff":
        return xliff_native_syntax(extensions)
    return _SYNTAX_BY_INPUT_FORMAT.get(input_format, TagSyntax.HTML)


def _projected(items: Any, extensions: dict[str, str], options: ReadOptions) -> Iterator[Any]:
    projected: Iterator[Any] = project_items(
        items, native_syntax=_native_syntax_for_extensions(extensions), **options.keywords()
    )
    return projected


def import_varno_checked(filepath: str, progress: bool, options: ReadOptions) -> BaseStructure:
    """`import_varno` with its arguments checked by the caller."""
    require_regular_file(filepath)
    extractor = VarnoExtractor(filepath)
    items = _projected(extractor.extract(), extractor.extensions, options)
    return build_varno_structure(extractor, collect_items(items, "Parsing Varno", progress))


def stream_varno_checked(filepath: str, options: ReadOptions) -> StreamingStructure:
    """`stream_varno` with its arguments checked by the caller."""
    require_regular_file(filepath)
    extractor = VarnoExtractor(filepath)
    return StreamingStructure(
        extractor.source_locale,
        extractor.target_locale,
        _projected(extractor.extract(), extractor.extensions, options),
        tuple(extractor.target_locales),
        extractor.format_version,
        extractor.export_origin,
        extractor.export_timestamp,
        extractor.source_language,
        extractor.target_language,
        tuple(extractor.target_languages),
        dict(extractor.extensions),
    )


def _project_varno_batches(filepath: str, options: ReadOptions) -> Generator[list[tuple[str, Data]], None, None]:
    extractor = VarnoExtractor(filepath, eager=False)
    for batch in extractor.extract_batches():
        yield list(_projected(batch, extractor.extensions, options))


def import_varno_async_checked(filepath: str, options: ReadOptions) -> AsyncExtractionBridge[Any]:
    """`import_varno_async` with its arguments checked by the caller: the
    native reader's lists of units, each projected on the worker thread."""
    require_regular_file(filepath)

    def batches() -> Iterator[list[tuple[str, Data]]]:
        return _project_varno_batches(filepath, options)

    bridge: AsyncExtractionBridge[Any] = AsyncExtractionBridge.from_batches(batches)
    return bridge


def stream_varno_json_checked(filepath: str, options: ReadOptions) -> StreamingStructure:
    """`stream_varno_json` with its arguments checked by the caller."""
    require_regular_file(filepath)
    # The loader of the JSON document loads with its first use.
    from varno.io.json_stream_reader import stream_varno_json as load

    document = load(filepath)
    document.items = _projected(document.items, document.extensions, options)
    return document


def import_varno_json_checked(filepath: str, progress: bool, options: ReadOptions) -> BaseStructure:
    """`import_varno_json` with its arguments checked by the caller: the
    stream of the document, collected."""
    document = stream_varno_json_checked(filepath, options)
    data = collect_items(document.items, "Parsing Varno JSON", progress)
    return with_units(document, data)


def import_varno_json_async_checked(filepath: str, options: ReadOptions) -> AsyncExtractionBridge[Any]:
    """`import_varno_json_async` with its arguments checked by the caller: the
    stream of the document, opened and read on the worker thread."""
    require_regular_file(filepath)

    def items() -> Iterator[Any]:
        units: Iterator[Any] = iter(stream_varno_json_checked(filepath, options).items)
        return units

    return AsyncExtractionBridge(items)
