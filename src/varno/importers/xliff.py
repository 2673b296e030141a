"""XLIFF 1.2, 2.0 and 2.1 imports.

Every entry point checks the root element first. A whole import lets the
native backend read the file in one call, advancing the progress bar batch
by batch; a file it declines, and every stream, goes through the XLIFF
extractor. A multilingual file (one `file` element per language with the
same units) folds into multi-target units on every whole-document road.
"""

from __future__ import annotations

from typing import Any

from varno.core.collection import collection_paused
from varno.data.structure import BaseStructure, StreamingStructure
from varno.importers.assembly import ProgressReport, _build_xliff_structure, _built_under_bar, _collect_items, _text_or
from varno.importers.checks import check_flag, check_input_path, check_reader_options, reader_options
from varno.importers.merge import _merge_xliff_identities, _project_marked_materialized, _xliff_native_syntax
from varno.importers.root import _validate_xml_root
from varno.parsers.async_bridge import AsyncExtractionBridge
from varno.parsers.interchange import attach_native_items, try_native_projected_materialize
from varno.parsers.projection import syntax_names
from varno.parsers.xliff.extraction import XliffExtractor
from varno.types.content import TagSyntax, UnsupportedTagPolicy


def import_xliff(
    filepath: str,
    *,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    check_input_path(filepath)
    check_flag(progress)
    common = reader_options(
        include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes
    )
    _validate_xml_root(filepath, "xliff")
    materialized = _materialized_xliff(filepath, progress, common)
    if materialized is not None:
        return materialized
    return _extracted_xliff(filepath, progress, common)


def _extracted_xliff(
    filepath: str,
    progress: bool,
    common: dict[str, Any],
) -> BaseStructure:
    """The whole file through the extractor, collected under the bar: the
    road of a file the native build declines (several target languages),
    which gives the same document."""
    extractor = XliffExtractor(filepath)
    items = extractor.extract(**common)
    with collection_paused():
        collected = _collect_items(items, "Parsing XLIFF", progress, merge_xliff=False)
        if len(tuple(extractor.target_locales)) >= 2:
            collected = _merge_xliff_identities(collected)
        return _build_xliff_structure(extractor, collected)


def _materialized_xliff(
    filepath: str,
    progress: bool,
    common: dict[str, Any],
) -> BaseStructure | None:
    """The whole file built natively, with the plain units' placeholders
    projected as they are built and the bar advanced batch by batch; None
    when the native build declines."""

    def build(report: ProgressReport) -> BaseStructure | None:
        materialized = try_native_projected_materialize(
            filepath,
            "xliff",
            progress=report,
            runtime_placeholders=common["runtime_placeholders"],
            inline_placeholders=common["inline_placeholders"],
            placeholder_syntaxes=syntax_names(common["placeholder_syntaxes"]),
        )
        if materialized is None:
            return None
        # A multilingual file, whose units the identity merge folds, was
        # declined: the extractor road merges them.
        document, left = materialized
        return _project_marked_materialized(
            document, left, native_syntax=_xliff_native_syntax(document.extensions), **common
        )

    return _built_under_bar("Parsing XLIFF", progress, build)


def stream_xliff(
    filepath: str,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> StreamingStructure:
    check_input_path(filepath)
    check_reader_options(include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders)
    _validate_xml_root(filepath, "xliff")
    extractor = XliffExtractor(filepath)
    try:
        extractor._initialize_from_file()
    except BaseException:
        extractor.close()
        raise
    items = extractor.extract(
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )
    document = StreamingStructure(
        _text_or(extractor.source_locale, ""),
        extractor.target_locale,
        items,
        tuple(extractor.target_locales),
        export_origin=extractor.export_origin,
        export_timestamp=extractor.export_timestamp,
        source_language=extractor.source_language,
        target_language=extractor.target_language,
        target_languages=tuple(extractor.target_languages),
        extensions=dict(extractor.extensions),
    )
    attach_native_items(
        document,
        source_path=filepath,
        input_format="xliff",
        source_language=None,
        target_language=None,
        mode="full",
        copy_if_same=include_tags and tag_syntax is TagSyntax.NATIVE,
        close_source=extractor.close,
    )
    return document


def import_xliff_async(
    filepath: str,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[Any]:
    check_input_path(filepath)
    check_reader_options(include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders)
    _validate_xml_root(filepath, "xliff")
    extractor = XliffExtractor(filepath)
    bridge: AsyncExtractionBridge[Any] = extractor.extract_async(
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )
    return bridge
