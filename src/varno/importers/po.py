"""PO and POT imports, through the native PO reader.

The whole-file road reads the file in one native call that projects the
placeholders as it reads and advances the progress bar batch by batch; the
stream and asynchronous roads read 256 records at a time. The join of
targets reads a source catalog and one translated catalog per target locale
into one multi-target document. Each road takes its arguments checked: the
public entry points (`import_po` and the like) are faces over the format
table (`varno.importers.entry_points`).
"""

from __future__ import annotations

from collections.abc import Iterable, Iterator, Mapping
from typing import Any

from varno.type_checks import checked_str
from varno.data.structure import BaseStructure, Data, StreamingStructure, TargetData, TargetTags
from varno.importers.assembly import ProgressReport, built_under_bar
from varno.importers.checks import check_input_path
from varno.io.input_files import require_regular_file
from varno.parsers.async_bridge import AsyncExtractionBridge
from varno.native_bridge.read.items import attach_native_items
from varno.native_bridge.read.whole import try_native_po_materialize
from varno.native_bridge.read.records import iter_native_po_records, open_native_po_reader
from varno.po.reader.modes import PoImportMode, normalize_po_import_mode
from varno.parsers.projection import Projection, syntax_names
from varno.data.read_options import ReadOptions
from varno.types.content import TagSyntax

_NATIVE_PO_BATCH_SIZE = 2048


def _opened_reader(filepath: str, source_locale: str, target_locale: str | None, mode: str) -> Any:
    return open_native_po_reader(filepath, source_locale if source_locale else None, target_locale, mode)


def _projecting_reader(
    filepath: str, source_locale: str, target_locale: str | None, mode: str, options: ReadOptions
) -> tuple[Any, ReadOptions | None]:
    """An open reader that projects placeholders as it reads, and the
    options of the projection left for `project_items` (None: nothing left).

    The reader projects each record before it becomes a Python object, as
    the PO extractor has it do; only inline tags, when asked for, are still
    projected in Python.
    """
    reader = _opened_reader(filepath, source_locale, target_locale, mode)
    try:
        reader.project_placeholders(
            options.runtime_placeholders, options.inline_placeholders, syntax_names(options.placeholder_syntaxes)
        )
    except BaseException:
        reader.close()
        raise
    if not options.include_tags:
        return reader, None
    return reader, options.tags_only()


def import_po_checked(
    filepath: str, source_locale: str, target_locale: str | None, mode: str, progress: bool, options: ReadOptions
) -> BaseStructure:
    """`import_po` with its arguments checked by the caller; `mode` any
    spelling of a PO import mode."""
    require_regular_file(filepath)
    mode_value = normalize_po_import_mode(mode).value

    def build(report: ProgressReport) -> BaseStructure:
        document = try_native_po_materialize(
            filepath,
            source_locale=source_locale,
            target_locale=target_locale,
            mode=mode_value,
            runtime_placeholders=options.runtime_placeholders,
            inline_placeholders=options.inline_placeholders,
            placeholder_syntaxes=syntax_names(options.placeholder_syntaxes),
            progress=report,
        )
        # The reader projected every unit's placeholders; only inline tags,
        # when asked for, are rendered here.
        Projection.of(options.tags_only(), TagSyntax.HTML).units_in_place(document.data, ())
        return document

    document = built_under_bar("Parsing PO", progress, build)
    assert document is not None  # the PO build never declines
    return document


def _projected(records: Iterable[Any], left: ReadOptions | None) -> Iterator[Any]:
    """PO records with their tags and placeholders projected from HTML
    markup; as they are when the reader left nothing to project."""
    if left is None:
        return iter(records)
    projected: Iterator[Any] = Projection.of(left, TagSyntax.HTML).items(records)
    return projected


def _po_document(reader: Any, units: dict[str, Data]) -> BaseStructure:
    return BaseStructure(
        reader.source_locale,
        reader.target_locale,
        units,
        tuple(reader.target_locales),
        export_origin=reader.export_origin,
        export_timestamp=reader.export_timestamp,
        source_language=reader.source_language,
        target_language=reader.target_language,
        target_languages=tuple(reader.target_languages),
        extensions=dict(reader.extensions),
    )


def stream_po_checked(
    filepath: str, source_locale: str, target_locale: str | None, mode: str, options: ReadOptions
) -> StreamingStructure:
    """`stream_po` with its arguments checked by the caller."""
    require_regular_file(filepath)
    mode_value = normalize_po_import_mode(mode).value
    reader, left = _projecting_reader(filepath, source_locale, target_locale, mode_value, options)
    items = _projected(iter_native_po_records(reader), left)
    metadata = _po_document(reader, {})
    document = StreamingStructure(
        metadata.source_locale,
        metadata.target_locale,
        items,
        metadata.target_locales,
        export_origin=metadata.export_origin,
        export_timestamp=metadata.export_timestamp,
        source_language=metadata.source_language,
        target_language=metadata.target_language,
        target_languages=metadata.target_languages,
        extensions=metadata.extensions,
    )
    attach_native_items(
        document,
        source_path=filepath,
        input_format="po",
        source_language=source_locale if source_locale else None,
        target_language=target_locale,
        mode=mode_value,
        copy_if_same=False,
        close_source=reader.close,
    )
    return document


def import_po_async_checked(
    filepath: str, source_locale: str, target_locale: str | None, mode: str, options: ReadOptions
) -> AsyncExtractionBridge[Any]:
    """`import_po_async` with its arguments checked by the caller: the reader
    opens on the worker thread, at the first request for a unit."""
    require_regular_file(filepath)
    mode_value = normalize_po_import_mode(mode).value

    def items() -> Iterator[Any]:
        reader, left = _projecting_reader(filepath, source_locale, target_locale, mode_value, options)
        return _projected(iter_native_po_records(reader), left)

    return AsyncExtractionBridge(items)


def import_po_targets_checked(
    source_filepath: str,
    target_filepaths: Mapping[str, str],
    source_locale: str,
    progress: bool,
    options: ReadOptions,
) -> BaseStructure:
    """`import_po_targets` with its arguments checked by the caller: the
    source catalog, then each translated catalog, read as `import_po` reads
    them."""
    document = import_po_checked(source_filepath, source_locale, None, PoImportMode.SOURCE, progress, options)
    locales: list[str] = []
    for locale, path in target_filepaths.items():
        checked_locale = checked_str(locale)
        translated = import_po_checked(
            check_input_path(path), document.source_locale, checked_locale, PoImportMode.GETTEXT, progress, options
        )
        locales.append(checked_locale)
        _join_targets(document, translated, checked_locale)
    document.target_locale = None
    document.target_locales = tuple(locales)
    document.target_language = None
    # The language table loads only for a join of targets, not for a plain read.
    from varno.tabular import parse_base_lang

    document.target_languages = tuple(parse_base_lang(locale) for locale in locales)
    return document


def _join_targets(document: BaseStructure, translated: BaseStructure, locale: str) -> None:
    units = document.data
    for unit_id, unit in translated.data.items():
        own = units.get(unit_id)
        if own is None:
            own = Data(unit.source)
            units[unit_id] = own
        own.targets[locale] = target_unit_as_target(unit)


def target_unit_as_target(unit: Data) -> TargetData:
    """A unit read from a translated catalog as one target of a unit.

    The unit's target-side inline codes come along: a target without them
    could not be rendered back with its markup.
    """
    tags = unit.tags
    target_tags = None
    if tags is not None and (tags.target_tag_map or tags.target_parts):
        target_tags = TargetTags(dict(tags.target_tag_map), list(tags.target_parts))
    return TargetData(
        unit.target,
        unit.status,
        target_tags,
        unit.plural,
        unit.meta,
        list(unit.comments),
        dict(unit.extensions),
    )
