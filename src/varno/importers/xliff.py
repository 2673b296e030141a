"""XLIFF 1.2, 2.0 and 2.1 imports.

Every road checks the root element first (its arguments come checked from
the doors and faces over the format table). A whole import lets the
native backend read the file in one call, advancing the progress bar batch
by batch; a file it declines goes through the XLIFF extractor. A stream
learns the target languages of every `file` at its opening, from a scan
of the markup; the units of a file of one target language or none are
then built natively batch by batch, as the whole import builds them, and
those of a file of several languages, like the asynchronous road's, come
from the extractor. A multilingual file (one `file` element per language
with the same units) folds into multi-target units on every
whole-document road.
"""

from __future__ import annotations

from collections.abc import Callable, Iterator
from typing import Any

from varno.core.collection import collection_paused
from varno.data.structure import BaseStructure, StreamingStructure
from varno.importers.assembly import (
    ProgressReport,
    build_xliff_structure, build_xliff_structure as _build_xliff_structure,
    built_under_bar,
    collect_items, collect_items as _collect_items,
    text_or,
    single_target_items,
)
from varno.data.read_edits import file_identity, note_read
from varno.data.targets import single_target_locale
from varno.importers.merge import merge_xliff_identities, merge_xliff_identities as _merge_xliff_identities, project_marked_materialized, xliff_native_syntax, xliff_native_syntax as _xliff_native_syntax
from varno.importers.root import validate_xml_root, validate_xml_root as _validate_xml_root
from varno.io.decode_faults import items_naming, refusals_naming
from varno.io.input_files import input_held, require_regular_file
from varno.parsers.async_bridge import AsyncExtractionBridge
from varno.native_bridge.read.items import attach_native_items
from varno.native_bridge.read.records import XliffLanguages, open_native_units, unit_batches, xliff_target_languages
from varno.native_bridge.read.whole import try_native_projected_materialize
from varno.parsers.projection import Projection, syntax_names
from varno.data.read_options import ReadOptions
from varno.xliff.reader import XliffExtractor, read_po_header_extensions
from varno.types.content import TagSyntax


# The options of a read whose units a regeneration from the file may copy
# unlooked-at: the default projection, which it writes back as read.
_PLAIN_READ = ReadOptions()
# Units handed from the reading thread to the event loop at a time.
_ASYNC_BATCH_SIZE = 64


def import_xliff_checked(filepath: str, progress: bool, options: ReadOptions) -> BaseStructure:
    """`import_xliff` with its arguments checked by the caller."""
    # The checks and the header read take a small file's bytes from one opening.
    with input_held(filepath):
        require_regular_file(filepath)
        validate_xml_root(filepath, "xliff")
        before = file_identity(filepath)
        document = _materialized_xliff(filepath, progress, options)
        if document is None:
            document = _extracted_xliff(filepath, progress, options)
        if options == _PLAIN_READ:
            # A regeneration from this file may copy the units nobody touches.
            note_read(document, "xliff", before, filepath)
        return document


def _extracted_xliff(filepath: str, progress: bool, options: ReadOptions) -> BaseStructure:
    """The whole file through the extractor, collected under the bar: the
    road of a file the native build declines (several target languages),
    which gives the same document."""
    extractor = XliffExtractor(filepath)
    items = extractor.extract(**options.keywords())
    with collection_paused():
        collected = collect_items(items, "Parsing XLIFF", progress, merge_xliff=False)
        if len(tuple(extractor.target_locales)) >= 2:
            collected = merge_xliff_identities(collected)
        return build_xliff_structure(extractor, collected)


def _materialized_xliff(filepath: str, progress: bool, options: ReadOptions) -> BaseStructure | None:
    """The whole file built natively, with the plain units' placeholders
    projected as they are built and the bar advanced batch by batch; None
    when the native build declines."""

    def build(report: ProgressReport) -> BaseStructure | None:
        materialized = try_native_projected_materialize(
            filepath,
            "xliff",
            progress=report,
            runtime_placeholders=options.runtime_placeholders,
            inline_placeholders=options.inline_placeholders,
            placeholder_syntaxes=syntax_names(options.placeholder_syntaxes),
        )
        if materialized is None:
            return None
        # A multilingual file, whose units the identity merge folds, was
        # declined: the extractor road merges them.
        document, left = materialized
        # The PO catalog's header, as the extractor road reads it.
        read_po_header_extensions(filepath, document.extensions)
        with refusals_naming(filepath):
            return project_marked_materialized(document, left, options, xliff_native_syntax(document.extensions))

    return built_under_bar("Parsing XLIFF", progress, build)


def stream_xliff_checked(filepath: str, options: ReadOptions) -> StreamingStructure:
    """`stream_xliff` with its arguments checked by the caller."""
    require_regular_file(filepath)
    validate_xml_root(filepath, "xliff")
    extractor = _initialized_extractor(filepath)
    try:
        languages = _whole_file_languages(filepath)
    except BaseException:
        extractor.close()
        raise
    target_locale, target_language, target_locales, target_languages = languages
    try:
        items, close_source = _stream_road(filepath, extractor, options, languages)
    except BaseException:
        extractor.close()
        raise
    document = StreamingStructure(
        text_or(extractor.source_locale, ""),
        target_locale,
        items,
        target_locales,
        export_origin=extractor.export_origin,
        export_timestamp=extractor.export_timestamp,
        source_language=extractor.source_language,
        target_language=target_language,
        target_languages=target_languages,
        extensions=dict(extractor.extensions),
    )
    attach_native_items(
        document,
        source_path=filepath,
        input_format="xliff",
        source_language=None,
        target_language=None,
        mode="full",
        copy_if_same=options.include_tags and options.tag_syntax is TagSyntax.NATIVE,
        close_source=close_source,
    )
    return document


def _stream_road(
    filepath: str, extractor: XliffExtractor, options: ReadOptions, languages: XliffLanguages
) -> tuple[Iterator[Any], Callable[[], object]]:
    """The units of a stream and what closes their source. A file of one
    target language or none has its units built natively, batch by batch,
    in the form the whole read gives them; one of several languages keeps
    each translation under its language and is read by the extractor."""
    if len(languages[2]) >= 2:
        return _stream_items(extractor, options, languages), extractor.close
    # The extractor has read the header; the native units read the file again.
    extractor.close()
    units = open_native_units(
        filepath, options.runtime_placeholders, options.inline_placeholders, syntax_names(options.placeholder_syntaxes)
    )
    projection = Projection.of(options, xliff_native_syntax(extractor.extensions))
    return items_naming(filepath, projection.marked_batches(unit_batches(units))), units.close


def import_xliff_async_checked(filepath: str, options: ReadOptions) -> AsyncExtractionBridge[Any]:
    """`import_xliff_async` with its arguments checked by the caller."""
    require_regular_file(filepath)
    validate_xml_root(filepath, "xliff")

    def items() -> Iterator[Any]:
        extractor = _initialized_extractor(filepath)
        try:
            languages = _whole_file_languages(filepath)
        except BaseException:
            extractor.close()
            raise
        return _stream_items(extractor, options, languages)

    return AsyncExtractionBridge(items, batch_size=_ASYNC_BATCH_SIZE)


def _initialized_extractor(filepath: str) -> XliffExtractor:
    extractor = XliffExtractor(filepath)
    try:
        extractor._initialize_from_file()
    except BaseException:
        extractor.close()
        raise
    return extractor


def _stream_items(extractor: XliffExtractor, options: ReadOptions, languages: XliffLanguages) -> Iterator[Any]:
    """The units of the stream road: a file of one target locale gives
    each translation in the unit's own target fields on every door."""
    target_locale, _language, target_locales, _languages = languages
    locale = single_target_locale(target_locale, target_locales)
    return single_target_items(extractor.extract(**options.keywords()), locale)


def _whole_file_languages(filepath: str) -> XliffLanguages:
    """The target languages of the whole file, which XLIFF tells `file` by
    `file`, learnt before the first unit is read, so that a stream says
    from the start what the whole document says."""
    return xliff_target_languages(filepath)
