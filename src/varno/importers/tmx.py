"""TMX imports: whole, streamed, in parallel, asynchronous and in batches.

A TMX file is read by two roads, one per shape. The whole document is built
natively in one call, the progress bar advanced batch by batch (the units
whose markup the records cannot hold take the element road inside it, and
are counted). Every other door is a face over the stream road, one pass of
the native reader through the TMX extractor: the parallel doors are that
road with each batch projected on native workers, the asynchronous doors
its units (or lists of them) through the asynchronous bridge, the JSON
Lines rows its units encoded. Every road first checks, with a bounded
probe of the file's first bytes, that the root element is `tmx`.

The public names (`varno.importers.import_tmx` and the like) are faces over
the format table (`varno.importers.entry_points`), which check the arguments once
and call the roads here; `process_tmx_async`, which drives a callback
rather than reading into a result, stays a function over the batches road
and checks its own arguments.
"""

from __future__ import annotations

from collections.abc import Awaitable, Callable, Generator, Iterable, Iterator
from typing import Any

from varno.data.structure import BaseStructure, Data, StreamingStructure
from varno.importers.assembly import (
    ProgressReport,
    build_tmx_structure, build_tmx_structure as _build_tmx_structure,
    built_under_bar,
    collect_items, collect_items as _collect_items,
    resolved_target_locale, resolved_target_locale as _resolved_target_locale,
    text_or,
    carry_single_targets,
    single_target_items,
)
from varno.importers.checks import check_input_path, check_instance, check_int, check_optional_text, reader_options
from varno.importers.merge import project_marked_materialized
from varno.importers.root import validate_xml_root, validate_xml_root as _validate_xml_root
from varno.core.shown_signatures import shows_signature_of
from varno.io.decode_faults import refusals_naming
from varno.io.input_files import input_held, require_regular_file
from varno.parsers.async_bridge import AsyncExtractionBridge
from varno.native_bridge.read.items import attach_native_items
from varno.native_bridge.read.whole import try_native_projected_materialize
from varno.native_bridge.read.records import read_native_to_end
from varno.parsers.projection import syntax_names
from varno.data.read_edits import file_identity, note_read
from varno.data.read_options import ReadOptions
from varno.tmx.reader import TmxExtractor, normalize_po_header_extensions
from varno.tmx.reader.models import TmxParseMode
from varno.data.targets import single_target_locale
from varno.types.content import TagSyntax, UnsupportedTagPolicy

TmxBatch = list[tuple[str, Data]]


def _parallel_or_default(options: Any) -> Any:
    """The parallel doors' options: None asks for the defaults."""
    if options is not None:
        return options
    from varno.tmx.reader.parallel import TmxParallelOptions

    return TmxParallelOptions()


# Units handed from the reading thread to the event loop at a time.
_ASYNC_BATCH_SIZE = 512
# The options of a read whose units a regeneration from the file may copy
# unlooked-at: the default projection, which it writes back as read.
_PLAIN_READ = ReadOptions()


def _stream_items(extractor: TmxExtractor, options: ReadOptions, parallel: Any = None) -> Iterator[Any]:
    """The units of the stream road, one pass of the native reader through
    the extractor: serial, or with `parallel` (`TmxParallelOptions`) each
    batch projected on native workers."""
    if parallel is None:
        return extractor.extract(**options.keywords())
    from varno.tmx.reader.parallel import parallel_items

    items: Iterator[Any] = parallel_items(extractor, parallel, **options.keywords())
    return items


def _parse_header(source_language: str | None, target_language: str | None) -> bool:
    return not (source_language and target_language)


def _extractor(
    filepath: str, source_language: str | None, target_language: str | None, domain: str | None, mode: TmxParseMode
) -> TmxExtractor:
    return TmxExtractor(
        filepath, source_language, target_language, domain, _parse_header(source_language, target_language), mode
    )


def _initialized_extractor(
    filepath: str, source_language: str | None, target_language: str | None, domain: str | None, mode: TmxParseMode
) -> TmxExtractor:
    extractor = _extractor(filepath, source_language, target_language, domain, mode)
    try:
        extractor._initialize_from_file()
    except BaseException:
        extractor.close()
        raise
    return extractor


def _checked_tmx_file(filepath: str) -> None:
    """The checks of the file itself: a regular file whose root is `tmx`."""
    require_regular_file(filepath)
    validate_xml_root(filepath, "tmx")


def import_tmx_checked(
    filepath: str,
    source_language: str | None,
    target_language: str | None,
    domain: str | None,
    mode: TmxParseMode,
    progress: bool,
    options: ReadOptions,
) -> BaseStructure:
    """`import_tmx` with its arguments checked by the caller."""
    # The checks take a small file's bytes from one opening.
    with input_held(filepath):
        _checked_tmx_file(filepath)
        before = file_identity(filepath)
        document = _materialized_tmx(filepath, source_language, target_language, domain, mode, progress, options)
        if document is None:
            document = _extracted_tmx(filepath, source_language, target_language, domain, mode, progress, options)
        if source_language is None and target_language is None and options == _PLAIN_READ:
            # A regeneration from this file may copy the units nobody touches.
            note_read(document, "tmx", before, filepath)
        return document


def _extracted_tmx(
    filepath: str,
    source_language: str | None,
    target_language: str | None,
    domain: str | None,
    mode: TmxParseMode,
    progress: bool,
    options: ReadOptions,
    parallel: Any = None,
) -> BaseStructure:
    """The stream road collected under the bar into the whole document: the
    parallel import, and the road of a file the native build declines,
    which gives the same document."""
    extractor = _initialized_extractor(filepath, source_language, target_language, domain, mode)
    items = _stream_items(extractor, options, parallel)
    return build_tmx_structure(extractor, collect_items(items, "Parsing TMX", progress))


def _materialized_tmx(
    filepath: str,
    source_language: str | None,
    target_language: str | None,
    domain: str | None,
    mode: TmxParseMode,
    progress: bool,
    options: ReadOptions,
) -> BaseStructure | None:
    """The whole file built natively, with the plain units' placeholders
    projected as they are built and the bar advanced batch by batch; None
    when the native build declines."""

    def build(report: ProgressReport) -> BaseStructure | None:
        materialized = try_native_projected_materialize(
            filepath,
            "tmx",
            source_language=source_language,
            target_language=target_language,
            domain=domain,
            mode=mode.value,
            progress=report,
            runtime_placeholders=options.runtime_placeholders,
            inline_placeholders=options.inline_placeholders,
            placeholder_syntaxes=syntax_names(options.placeholder_syntaxes),
        )
        if materialized is None:
            return None
        document, left = materialized
        _apply_header_rule(document, source_language, target_language)
        with refusals_naming(filepath):
            projected = project_marked_materialized(document, left, options, TagSyntax.TMX_14)
        carry_single_targets(projected)
        return projected

    return built_under_bar("Parsing TMX", progress, build)


def _apply_header_rule(document: BaseStructure, source_language: str | None, target_language: str | None) -> None:
    """The header facts the extractor road keeps: none when the caller
    named both languages, else the header's with its gettext properties
    under the keys a document read from PO carries."""
    if _parse_header(source_language, target_language):
        normalize_po_header_extensions(document.extensions)
        return
    document.export_origin = ""
    document.export_timestamp = ""
    document.extensions.clear()


def import_tmx_parallel_checked(
    filepath: str,
    source_language: str | None,
    target_language: str | None,
    domain: str | None,
    mode: TmxParseMode,
    parallel: Any,
    progress: bool,
    options: ReadOptions,
) -> BaseStructure:
    """`import_tmx_parallel` with its arguments checked by the caller."""
    _checked_tmx_file(filepath)
    return _extracted_tmx(
        filepath, source_language, target_language, domain, mode, progress, options, _parallel_or_default(parallel)
    )


def _tmx_stream_document(extractor: TmxExtractor, items: Any) -> StreamingStructure:
    target_locales = tuple(extractor.target_locales)
    return StreamingStructure(
        text_or(extractor.source_locale, extractor.native_source),
        resolved_target_locale(extractor.target_locale, target_locales, extractor.native_target),
        items,
        target_locales,
        export_origin=extractor.export_origin,
        export_timestamp=extractor.export_timestamp,
        source_language=extractor.source_language,
        target_language=extractor.target_language,
        target_languages=tuple(extractor.target_languages),
        extensions=dict(extractor.extensions),
    )


def _header_settler(
    filepath: str, source_language: str | None, target_language: str | None, domain: str | None, mode: TmxParseMode
) -> Callable[[StreamingStructure], None]:
    """What gives a streamed TMX document the header of the whole file: its
    target languages are known only once every unit has been read, so the
    native reader reads the file to its end (its units stay unread)."""

    def settle(document: StreamingStructure) -> None:
        extractor = _extractor(filepath, source_language, target_language, domain, mode)
        # The file's languages were checked against the caller's on opening.
        extractor._header_languages_checked = True
        reader = extractor._ensure_native_reader()
        read_native_to_end(reader)
        extractor._sync_native_metadata(reader)
        whole = _tmx_stream_document(extractor, None)
        document.source_locale = whole.source_locale
        document.target_locale = whole.target_locale
        document.target_locales = whole.target_locales
        document.export_origin = whole.export_origin
        document.export_timestamp = whole.export_timestamp
        document.source_language = whole.source_language
        document.target_language = whole.target_language
        document.target_languages = whole.target_languages

    return settle


def stream_tmx_checked(
    filepath: str,
    source_language: str | None,
    target_language: str | None,
    domain: str | None,
    mode: TmxParseMode,
    options: ReadOptions,
    parallel: Any = None,
) -> StreamingStructure:
    """`stream_tmx` with its arguments checked by the caller; with
    `parallel`, each batch projected on native workers."""
    _checked_tmx_file(filepath)
    extractor = _initialized_extractor(filepath, source_language, target_language, domain, mode)
    items = _stream_items(extractor, options, parallel)
    document = _settled_stream(extractor, items, filepath, source_language, target_language, domain, mode)
    attach_native_items(
        document,
        source_path=filepath,
        input_format="tmx",
        source_language=source_language,
        target_language=target_language,
        mode=mode.value,
        copy_if_same=options.include_tags and options.tag_syntax is TagSyntax.NATIVE and mode is TmxParseMode.FULL,
        close_source=extractor.close,
        settle_header=_header_settler(filepath, source_language, target_language, domain, mode),
    )
    return document


def _settled_stream(
    extractor: TmxExtractor,
    items: Iterable[Any],
    filepath: str,
    source_language: str | None,
    target_language: str | None,
    domain: str | None,
    mode: TmxParseMode,
) -> StreamingStructure:
    """A streamed TMX document that says from the start what the whole one
    says: its target languages, which TMX tells only in its units, read
    natively to the file's end first; a document of one target locale hands
    out every unit with its translation in the unit's own target fields;
    a source language the header does not name is read to the end too, as
    the language of the sources is known only then."""
    document = _tmx_stream_document(extractor, None)
    # An empty target language names none, as no target language does.
    if not target_language or extractor.header_source_disagrees:
        _header_settler(filepath, source_language, target_language, domain, mode)(document)
    locale = single_target_locale(document.target_locale, tuple(document.target_locales))
    document.items = single_target_items(items, locale)
    return document


def stream_tmx_parallel_checked(
    filepath: str,
    source_language: str | None,
    target_language: str | None,
    domain: str | None,
    mode: TmxParseMode,
    parallel: Any,
    options: ReadOptions,
) -> StreamingStructure:
    """`stream_tmx_parallel` with its arguments checked by the caller."""
    return stream_tmx_checked(
        filepath, source_language, target_language, domain, mode, options, _parallel_or_default(parallel)
    )


def import_tmx_async_checked(
    filepath: str,
    source_language: str | None,
    target_language: str | None,
    domain: str | None,
    mode: TmxParseMode,
    options: ReadOptions,
) -> AsyncExtractionBridge[Any]:
    """`import_tmx_async` with its arguments checked by the caller."""
    _checked_tmx_file(filepath)

    def items() -> Iterator[Any]:
        return _settled_items(filepath, source_language, target_language, domain, mode, options)

    return AsyncExtractionBridge(items, batch_size=_ASYNC_BATCH_SIZE)


def _settled_items(
    filepath: str,
    source_language: str | None,
    target_language: str | None,
    domain: str | None,
    mode: TmxParseMode,
    options: ReadOptions,
) -> Iterator[Any]:
    """The units of the stream road as the streamed document hands them
    out, its target languages settled first: a file of one target locale
    gives each translation in the unit's own target fields on every door."""
    extractor = _initialized_extractor(filepath, source_language, target_language, domain, mode)
    try:
        items = _stream_items(extractor, options)
        document = _settled_stream(extractor, items, filepath, source_language, target_language, domain, mode)
    except BaseException:
        extractor.close()
        raise
    settled: Iterator[Any] = iter(document.items)
    return settled


def _iter_batches(items: Iterable[Any], batch_size: int) -> Generator[TmxBatch, None, None]:
    if batch_size < 1:
        raise ValueError("batch_size must be at least 1")
    batch: TmxBatch = []
    for item in items:
        batch.append(item)
        if len(batch) >= batch_size:
            yield batch
            batch = []
    if batch:
        yield batch


def import_tmx_batches_async_checked(
    filepath: str,
    source_language: str | None,
    target_language: str | None,
    domain: str | None,
    batch_size: int,
    mode: TmxParseMode,
    options: ReadOptions,
) -> AsyncExtractionBridge[TmxBatch]:
    """`import_tmx_batches_async` with its arguments checked by the caller."""
    _checked_tmx_file(filepath)

    def batches() -> Iterator[TmxBatch]:
        return _iter_batches(_settled_items(filepath, source_language, target_language, domain, mode, options), batch_size)

    return AsyncExtractionBridge(batches, batch_size=1)


async def process_tmx_async(
    filepath: str,
    callback: Callable[[TmxBatch], Awaitable[Any]],
    source_language: str | None = None,
    target_language: str | None = None,
    domain: str | None = None,
    *,
    batch_size: int = 1000,
    mode: object = TmxParseMode.FULL,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> None:
    """Hand each batch of the file's units to ``callback`` and await it.

    A compiled function refuses an argument of the wrong type at its typed
    parameters, before its body runs, in the form "str or None object
    expected; got int"; the checks here word every refusal so, that both
    builds refuse alike. The mode is checked here, not at its parameter: the
    expected-type text names the mode's documented module, which is not the
    one its class is compiled in."""
    check_input_path(filepath)
    for language in (source_language, target_language, domain):
        check_optional_text(language)
    check_int(batch_size)
    parse_mode: TmxParseMode = check_instance(mode, TmxParseMode, "varno.parsers.tmx.models.TmxParseMode")
    options = reader_options(
        include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes
    )
    bridge = import_tmx_batches_async_checked(
        filepath, source_language, target_language, domain, batch_size, parse_mode, options
    )
    async for batch in bridge:
        await callback(batch)


def _process_tmx_parameters(
    filepath: str,
    callback: Callable[[TmxBatch], Awaitable[Any]],
    source_language: str | None = None,
    target_language: str | None = None,
    domain: str | None = None,
    *,
    batch_size: int = 1000,
    mode: TmxParseMode = TmxParseMode.FULL,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> None:
    """The parameters `process_tmx_async` takes, which it has no synchronous
    twin to show for it (a test holds the two alike)."""


# Compiled, a coroutine function shows no parameters of its own.
shows_signature_of(process_tmx_async, _process_tmx_parameters)
