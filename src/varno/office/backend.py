"""DOCX and PPTX import: the entry points and the one backend behind them.

Each extraction materializes its source (a temporary copy for bytes and
streams, deleted at the end), chooses once between the `varno-office`
worker and the in-process reader (`VARNO_OFFICE_BACKEND=python`, or no
worker executable), links units to their neighbours within a part and
projects tags and placeholders. Item streams read nothing before their
first item and release the copy, the archive or the worker however they
end, also when they are dropped unfinished. The in-process readers and
package checks live in their own modules and are re-exported here.

Errors: those of materialization, the package checks, the readers, the
worker client and projection pass unchanged; `OfficeUnsupportedPackageError`
"Unsupported Office format: " for a format other than "docx" or "pptx";
`OfficePackageError` "Duplicate Office unit id: " when an in-memory import
meets an id twice; `TypeError` for wrongly typed arguments at the call.
"""

from __future__ import annotations

import functools
import importlib
import threading
from collections.abc import Coroutine, Iterator
from pathlib import Path
from typing import Any, Final, Protocol

from varno.type_checks import checked_bool, checked_optional_str, checked_str, expected_type_error
from varno.core.collection import collection_paused
from varno.core.progress import progress_bar
from varno.io.atomic import run_cancellable_export
from varno.data.locales import base_language
from varno.data.structure import BaseStructure, Data, StreamingStructure
from varno.office.errors import OfficePackageError, OfficeUnsupportedPackageError
from varno.office.package_refusals import refusals_named, refuse_strict_package
from varno.office.models import DocumentSink, DocumentSource, OfficeExportResult, OfficeRuntimeInfo
from varno.office.options import OfficeExportOptions, OfficeImportOptions
from varno.office.process import extract_linked_with_worker, extract_with_worker_iter
from varno.office.unit_frames import UnitFrames
from varno.office.runtime import load_runtime_info
from varno.office.source import COPY_BUFFER_BYTES, COPY_BUFFER_BYTES as _COPY_BUFFER_BYTES
from varno.office.source import materialize_source, materialize_source as _materialize_source
from varno.office.source import SourceFile, SourceFile as _SourceFile
from varno.office.units import ExtractItem as ExtractItem
from varno.office.units import office_data, office_data as _office_data
from varno.office.units import OfficeUnit, OfficeUnit as _OfficeUnit
from varno.office.units import with_adjacent_context, with_adjacent_context as _with_adjacent_context
from varno.office.units import with_adjacent_context_items, with_adjacent_context_items as _with_adjacent_context_items
from varno.office.worker_choice import use_worker, use_worker as _use_worker
from varno.parsers.async_bridge import AsyncExtractionBridge
from varno.office.code_projection import project_marked_office_items, project_office_items
from varno.parsers.projection import Projection, project_items
from varno.types.content import TagSyntax, UnsupportedTagPolicy

# The in-process reader and the reinsertion side, under the backend's names.
# Each module loads at the first use of one of its names, so a read through
# the worker loads neither the XML libraries of the in-process reader nor
# the rewriting, spooling and regeneration modules of an export.
_LAZY_NAMES: Final[dict[str, tuple[str, str]]] = {
    "WORD_NS": ("varno.office.docx", "WORD_NS"),
    "_docx_container": ("varno.office.docx", "_docx_container"),
    "_docx_paragraph_text": ("varno.office.docx", "_docx_paragraph_text"),
    "_docx_parts": ("varno.office.docx", "_docx_parts"),
    "_extract_alt_text": ("varno.office.docx", "_extract_alt_text"),
    "_extract_docx_part": ("varno.office.docx", "_extract_docx_part"),
    "_MACRO_PACKAGE_ERROR": ("varno.office.package", "_MACRO_PACKAGE_ERROR"),
    "CONTENT_TYPES": ("varno.office.package", "CONTENT_TYPES"),
    "DOCX_MAIN_TYPES": ("varno.office.package", "DOCX_MAIN_TYPES"),
    "PPTX_MAIN_TYPES": ("varno.office.package", "PPTX_MAIN_TYPES"),
    "_detect_ooxml_format": ("varno.office.package", "_detect_ooxml_format"),
    "_is_macro_content_type": ("varno.office.package", "_is_macro_content_type"),
    "_is_vba_project_part": ("varno.office.package", "_is_vba_project_part"),
    "_local_name": ("varno.office.package", "_local_name"),
    "_normalize_part_name": ("varno.office.package", "_normalize_part_name"),
    "_parse_xml": ("varno.office.package", "_parse_xml"),
    "_preflight_zip": ("varno.office.package", "_preflight_zip"),
    "_read_office_xml": ("varno.office.package", "_read_office_xml"),
    "DRAWING_NS": ("varno.office.pptx", "DRAWING_NS"),
    "PPTX_METADATA_PROPERTIES": ("varno.office.pptx", "PPTX_METADATA_PROPERTIES"),
    "_extract_pptx_part": ("varno.office.pptx", "_extract_pptx_part"),
    "_is_pptx_comment_part": ("varno.office.pptx", "_is_pptx_comment_part"),
    "_is_pptx_metadata_part": ("varno.office.pptx", "_is_pptx_metadata_part"),
    "_pptx_area": ("varno.office.pptx", "_pptx_area"),
    "_pptx_area_enabled": ("varno.office.pptx", "_pptx_area_enabled"),
    "_pptx_container": ("varno.office.pptx", "_pptx_container"),
    "_pptx_containers": ("varno.office.pptx", "pptx_containers"),
    "_pptx_metadata_property": ("varno.office.pptx", "_pptx_metadata_property"),
    "_pptx_paragraph_text": ("varno.office.pptx", "_pptx_paragraph_text"),
    "PRESENTATION_NS": ("varno.office.pptx_parts", "PRESENTATION_NS"),
    "REL_NS": ("varno.office.pptx_parts", "REL_NS"),
    "_is_hidden_slide": ("varno.office.pptx_parts", "_is_hidden_slide"),
    "_pptx_parts": ("varno.office.pptx_parts", "_pptx_parts"),
    "_resolve_relationship_target": ("varno.office.pptx_parts", "_resolve_relationship_target"),
    "_slide_number": ("varno.office.pptx_parts", "_slide_number"),
    "_BoundedXmlWriter": ("varno.office.reinsert_exports", "_BoundedXmlWriter"),
    "_RewriteProgress": ("varno.office.reinsert_exports", "_RewriteProgress"),
    "_TranslationSpool": ("varno.office.reinsert_exports", "_TranslationSpool"),
    "_close_iterator": ("varno.office.reinsert_exports", "_close_iterator"),
    "_commit_target_outputs": ("varno.office.reinsert_exports", "_commit_target_outputs"),
    "_copy_zip_info": ("varno.office.reinsert_exports", "_copy_zip_info"),
    "_copy_zip_member": ("varno.office.reinsert_exports", "_copy_zip_member"),
    "_handle_missing_office_translation": ("varno.office.reinsert_exports", "_handle_missing_office_translation"),
    "_reinsert": ("varno.office.reinsert_exports", "reinsert"),
    "_replace_docx_paragraph": ("varno.office.reinsert_exports", "_replace_docx_paragraph"),
    "_replace_pptx_paragraph": ("varno.office.reinsert_exports", "_replace_pptx_paragraph"),
    "_rewrite_docx_part": ("varno.office.reinsert_exports", "_rewrite_docx_part"),
    "_rewrite_package": ("varno.office.reinsert_exports", "_rewrite_package"),
    "_rewrite_pptx_alt_text": ("varno.office.reinsert_exports", "_rewrite_pptx_alt_text"),
    "_rewrite_pptx_comments": ("varno.office.reinsert_exports", "_rewrite_pptx_comments"),
    "_rewrite_pptx_metadata": ("varno.office.reinsert_exports", "_rewrite_pptx_metadata"),
    "_rewrite_pptx_part": ("varno.office.reinsert_exports", "_rewrite_pptx_part"),
    "_rewrite_xml_part": ("varno.office.reinsert_exports", "_rewrite_xml_part"),
    "_selected_document": ("varno.office.reinsert_exports", "_selected_document"),
    "_serialize_xml_bounded": ("varno.office.reinsert_exports", "_serialize_xml_bounded"),
    "_serialized_xml_size": ("varno.office.reinsert_exports", "_serialized_xml_size"),
    "_source_document_from_extensions": ("varno.office.reinsert_exports", "_source_document_from_extensions"),
    "_target_output_names": ("varno.office.reinsert_exports", "_target_output_names"),
    "_temporary_output_path": ("varno.office.reinsert_exports", "_temporary_output_path"),
    "_translation_items_for": ("varno.office.reinsert_exports", "_translation_items_for"),
    "_translation_text": ("varno.office.reinsert_exports", "_translation_text"),
    "_validate_translation_limits": ("varno.office.reinsert_exports", "_validate_translation_limits"),
    "_validate_written_package": ("varno.office.reinsert_exports", "_validate_written_package"),
    "_write_output": ("varno.office.reinsert_exports", "_write_output"),
    "_write_target_outputs": ("varno.office.reinsert_exports", "_write_target_outputs"),
    "_write_xml": ("varno.office.reinsert_exports", "_write_xml"),
    "_check_export_document": ("varno.office.reinsert_exports", "check_document"),
    "_check_export_options_or_none": ("varno.office.reinsert_exports", "check_options_or_none"),
    "XML_SPACE": ("varno.office.docx_rewrite", "XML_SPACE"),
}
_EXTRACTION_MODULE: Final = "varno.office.extraction"
_REINSERTION_MODULE: Final = "varno.office.reinsert_exports"


def __getattr__(name: str) -> Any:
    entry = _LAZY_NAMES.get(name)
    if entry is None:
        raise AttributeError(f"module 'varno.office.backend' has no attribute {name!r}")
    return getattr(importlib.import_module(entry[0]), entry[1])


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(_LAZY_NAMES))


def _reinsertion() -> Any:
    """The reinsertion side, loaded at the first export."""
    return importlib.import_module(_REINSERTION_MODULE)


def _iter_extract_units(
    path: Path, file_format: str, fingerprint: str, options: OfficeImportOptions
) -> Iterator[OfficeUnit]:
    """The units of the in-process reader, loaded at its first read."""
    units: Iterator[OfficeUnit] = importlib.import_module(_EXTRACTION_MODULE)._iter_extract_units(
        path, file_format, fingerprint, options
    )
    return units


class _ClosableIterator(Protocol):
    def __iter__(self) -> Iterator[ExtractItem]: ...

    def __next__(self) -> ExtractItem: ...

    def close(self) -> None: ...


def _close(items: object) -> None:
    close = getattr(items, "close", None)
    if close is not None:
        close()


def _native_syntax(file_format: str) -> TagSyntax:
    if file_format == "docx":
        return TagSyntax.DOCX
    if file_format == "pptx":
        return TagSyntax.PPTX
    raise OfficeUnsupportedPackageError("Unsupported Office format: " + file_format)


def _project_office_items(
    items: Iterator[ExtractItem],
    *,
    file_format: str,
    include_tags: bool,
    tag_syntax: TagSyntax,
    unsupported_tags: UnsupportedTagPolicy,
    runtime_placeholders: bool,
    inline_placeholders: bool,
    placeholder_syntaxes: Any,
) -> Iterator[ExtractItem]:
    native = _native_syntax(file_format)
    if not include_tags and runtime_placeholders and inline_placeholders and placeholder_syntaxes is None:
        # The defaults: run-coded units are projected without the engine.
        general = Projection(False, tag_syntax, native, unsupported_tags, True, True, None)
        return project_office_items(items, general)
    projected: Iterator[ExtractItem] = project_items(
        items,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        native_syntax=native,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )
    return projected


def _document_extensions(
    file_format: str, fingerprint: str, source_file: str, runtime: OfficeRuntimeInfo | None = None
) -> dict[str, str]:
    """The document's extensions; `runtime` is read afresh when not given."""
    record = load_runtime_info() if runtime is None else runtime
    extensions = {
        "input_format": file_format,
        "office.worker_version": record.worker_version,
        "office.protocol_version": str(record.protocol_major) + "." + str(record.protocol_minor),
    }
    if fingerprint:
        extensions["office.source_fingerprint"] = fingerprint
    if source_file:
        extensions["source_file"] = source_file
    if record.openxml_sdk_version:
        extensions["office.openxml_sdk_version"] = record.openxml_sdk_version
    return extensions


def _base_language(locale: str | None) -> str | None:
    return base_language(locale) if locale else None


def _source_file_text(source: object) -> str:
    return str(source) if isinstance(source, (str, Path)) else ""


def _progress_label(file_format: str) -> str:
    return "Parsing " + file_format.upper()


class _Projection:
    """The projection arguments of one call, checked once."""

    __slots__ = (
        "include_tags",
        "tag_syntax",
        "unsupported_tags",
        "runtime_placeholders",
        "inline_placeholders",
        "placeholder_syntaxes",
    )

    def __init__(
        self,
        include_tags: bool,
        tag_syntax: TagSyntax,
        unsupported_tags: UnsupportedTagPolicy,
        runtime_placeholders: bool,
        inline_placeholders: bool,
        placeholder_syntaxes: Any,
    ) -> None:
        self.include_tags = checked_bool(include_tags)
        if not isinstance(tag_syntax, TagSyntax):
            raise expected_type_error("varno.types.content.TagSyntax", tag_syntax)
        if not isinstance(unsupported_tags, UnsupportedTagPolicy):
            raise expected_type_error("varno.types.content.UnsupportedTagPolicy", unsupported_tags)
        self.tag_syntax = tag_syntax
        self.unsupported_tags = unsupported_tags
        self.runtime_placeholders = checked_bool(runtime_placeholders)
        self.inline_placeholders = checked_bool(inline_placeholders)
        self.placeholder_syntaxes = placeholder_syntaxes

    def is_default(self) -> bool:
        """Whether the projection is the default one, which run-coded and
        plain units need no engine for."""
        return (
            not self.include_tags
            and self.runtime_placeholders
            and self.inline_placeholders
            and self.placeholder_syntaxes is None
        )

    def finish(self, units: UnitFrames, file_format: str) -> Iterator[ExtractItem]:
        """The projected items of linked units, those the decoder projected
        as they are: each other one projected as it is reached, as `apply`
        would project it."""
        if not self.is_default():
            return self.apply(iter(units.items), file_format)
        general = Projection(
            False, self.tag_syntax, _native_syntax(file_format), self.unsupported_tags, True, True, None
        )
        return project_marked_office_items(units.items, units.unprojected, general)

    def apply(self, items: Iterator[ExtractItem], file_format: str) -> Iterator[ExtractItem]:
        return _project_office_items(
            items,
            file_format=file_format,
            include_tags=self.include_tags,
            tag_syntax=self.tag_syntax,
            unsupported_tags=self.unsupported_tags,
            runtime_placeholders=self.runtime_placeholders,
            inline_placeholders=self.inline_placeholders,
            placeholder_syntaxes=self.placeholder_syntaxes,
        )


def _check_request(
    file_format: object, source_locale: object, target_locale: object, options: object
) -> OfficeImportOptions | None:
    checked_str(file_format)
    checked_str(source_locale)
    checked_optional_str(target_locale)
    if options is not None and not isinstance(options, OfficeImportOptions):
        raise expected_type_error("varno.office.options.OfficeImportOptions or None", options)
    return options


def _open_items(
    source_file: SourceFile,
    file_format: str,
    source_locale: str,
    target_locale: str | None,
    options: OfficeImportOptions,
) -> Iterator[ExtractItem]:
    """The linked, unprojected items of one materialized source."""
    if use_worker():
        worker = extract_with_worker_iter(source_file.path, file_format, source_locale, target_locale, options)
        return with_adjacent_context_items(worker, source_file.fingerprint)
    units = _iter_extract_units(source_file.path, file_format, source_file.fingerprint, options)
    return with_adjacent_context(units)


def _extract_items(
    source: Any,
    file_format: str,
    source_locale: str,
    target_locale: str | None,
    options: OfficeImportOptions | None,
    projection: _Projection,
) -> Iterator[ExtractItem]:
    checked = OfficeImportOptions() if options is None else options
    with refusals_named(source), materialize_source(source, "." + file_format, checked) as source_file:
        _native_syntax(file_format)
        refuse_strict_package(source_file.path)
        items = _open_items(source_file, file_format, source_locale, target_locale, checked)
        projected = projection.apply(items, file_format)
        try:
            yield from projected
        finally:
            # Closing the projection does not reach the reader behind it.
            _close(projected)
            _close(items)


class _ItemStream:
    """An Office item stream that is closed when it is dropped unfinished,
    so that a forgotten stream gives back the worker and its copy."""

    _items: Iterator[ExtractItem]
    _closed: bool

    def __init__(self, items: Iterator[ExtractItem]) -> None:
        self._items = items
        self._closed = False

    def __iter__(self) -> _ItemStream:
        return self

    def __next__(self) -> ExtractItem:
        if self._closed:
            raise StopIteration
        try:
            return next(self._items)
        except BaseException:
            self.close()
            raise

    def close(self) -> None:
        if not self._closed:
            self._closed = True
            _close(self._items)

    def __del__(self) -> None:
        self.close()


class _ProgressItems:
    """Items counted by a progress bar; closing it closes the stream too."""

    _bar: Any
    _iterator: Iterator[ExtractItem]
    _items: _ItemStream

    def __init__(self, items: _ItemStream, file_format: str) -> None:
        self._items = items
        self._bar = progress_bar(items, _progress_label(file_format))
        self._iterator = iter(self._bar)

    def __iter__(self) -> _ProgressItems:
        return self

    def __next__(self) -> ExtractItem:
        item: ExtractItem = next(self._iterator)
        return item

    def close(self) -> None:
        self._bar.close()
        self._items.close()


def _item_stream(
    source: Any,
    file_format: str,
    source_locale: str,
    target_locale: str | None,
    options: OfficeImportOptions | None,
    projection: _Projection,
) -> _ItemStream:
    """The closable item stream of a checked request; nothing is read before
    its first item."""
    return _ItemStream(_extract_items(source, file_format, source_locale, target_locale, options, projection))


# Units counted between two advances of the progress bar.
_BAR_STEP: Final = 256


def _collect(items: Iterator[ExtractItem], progress: bool, file_format: str) -> dict[str, Data]:
    # The bar is advanced by hand, so tqdm loads only once the read has
    # lasted long enough for a bar to be drawn at all.
    bar: Any = progress_bar(None, _progress_label(file_format)) if progress else None
    data: dict[str, Data] = {}
    pending = 0
    try:
        for unit_id, unit in items:
            # Two units under one id could never both be written back.
            if unit_id in data:
                raise OfficePackageError("Duplicate Office unit id: " + unit_id)
            data[unit_id] = unit
            pending += 1
            if bar is not None and pending == _BAR_STEP:
                bar.update(pending)
                pending = 0
        if bar is not None and pending:
            bar.update(pending)
    finally:
        if bar is not None:
            bar.close()
        _close(items)
    return data


def _read_document(
    source: Any,
    file_format: str,
    source_locale: str,
    target_locale: str | None,
    options: OfficeImportOptions,
    projection: _Projection,
    progress: bool,
    runtime: OfficeRuntimeInfo,
) -> tuple[dict[str, Data], dict[str, str]]:
    """Every unit of one document, projected, and the document's extensions."""
    with refusals_named(source), materialize_source(source, "." + file_format, options) as source_file:
        refuse_strict_package(source_file.path)
        fingerprint = source_file.fingerprint
        items: Iterator[ExtractItem]
        projected: Iterator[ExtractItem]
        if use_worker():
            reported, linked = extract_linked_with_worker(
                source_path=source_file.path,
                file_format=file_format,
                source_locale=source_locale,
                target_locale=target_locale,
                options=options,
                fingerprint=source_file.fingerprint,
                project=projection.is_default(),
            )
            fingerprint = reported or fingerprint
            items = iter(linked.items)
            projected = projection.finish(linked, file_format)
        else:
            units_in_process = _iter_extract_units(source_file.path, file_format, fingerprint, options)
            items = with_adjacent_context(units_in_process)
            try:
                projected = projection.apply(items, file_format)
            except BaseException:
                _close(items)
                raise
        data = _collect(projected, progress, file_format)
        _close(items)
        source_text = str(source_file.path) if isinstance(source, (str, Path)) else ""
        return data, _document_extensions(file_format, fingerprint, source_text, runtime)


class OfficeBackend:
    """The reading (and writing) operations of DOCX and PPTX documents."""

    def extract(
        self,
        source: DocumentSource,
        file_format: str,
        source_locale: str,
        target_locale: str | None,
        options: OfficeImportOptions | None = None,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Any = None,
    ) -> Iterator[ExtractItem]:
        checked = _check_request(file_format, source_locale, target_locale, options)
        projection = _Projection(
            include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes
        )
        return _item_stream(source, file_format, source_locale, target_locale, checked, projection)

    def stream(
        self,
        source: DocumentSource,
        file_format: str,
        source_locale: str,
        target_locale: str | None,
        options: OfficeImportOptions | None = None,
        progress: bool = False,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Any = None,
    ) -> StreamingStructure:
        checked = _check_request(file_format, source_locale, target_locale, options)
        checked_bool(progress)
        extensions = _document_extensions(file_format, "", _source_file_text(source))
        projection = _Projection(
            include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes
        )
        stream = _item_stream(source, file_format, source_locale, target_locale, checked, projection)
        items: Any = _ProgressItems(stream, file_format) if progress else stream
        document = StreamingStructure(
            source_locale=source_locale,
            target_locale=target_locale,
            items=items,
            source_language=_base_language(source_locale),
            target_language=_base_language(target_locale),
            extensions=extensions,
        )
        if not progress:
            from varno.office.native import attach_native_office_items

            attach_native_office_items(document)
        return document

    def extract_async(
        self,
        source: DocumentSource,
        file_format: str,
        source_locale: str,
        target_locale: str | None,
        options: OfficeImportOptions | None = None,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Any = None,
    ) -> AsyncExtractionBridge[ExtractItem]:
        checked = _check_request(file_format, source_locale, target_locale, options)
        projection = _Projection(
            include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes
        )
        # The stream opens on the bridge's worker thread.
        factory = functools.partial(_item_stream, source, file_format, source_locale, target_locale, checked, projection)
        return AsyncExtractionBridge(factory)

    def import_document(
        self,
        source: DocumentSource,
        file_format: str,
        source_locale: str,
        target_locale: str | None,
        options: OfficeImportOptions | None = None,
        progress: bool = True,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Any = None,
    ) -> BaseStructure:
        checked = _check_request(file_format, source_locale, target_locale, options)
        checked_bool(progress)
        projection = _Projection(
            include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes
        )
        resolved = OfficeImportOptions() if checked is None else checked
        # A broken runtime record fails here, before any unit is read.
        runtime = load_runtime_info()
        # The units and their records hold no cycles: the collector would
        # only walk them again and again while they pile up.
        with collection_paused():
            data, extensions = _read_document(source, file_format, source_locale, target_locale, resolved,
                                              projection, progress, runtime)
        return BaseStructure(
            source_locale=source_locale,
            target_locale=target_locale,
            data=data,
            source_language=_base_language(source_locale),
            target_language=_base_language(target_locale),
            extensions=extensions,
        )


    def reinsert(
        self,
        document: BaseStructure | StreamingStructure,
        output: DocumentSink,
        file_format: str,
        source_document: DocumentSource | None = None,
        target_locale: str | None = None,
        options: OfficeExportOptions | None = None,
        *,
        resolve_placeholders: bool = True,
        _cancellation: Any = None,
    ) -> OfficeExportResult:
        """Write the document's translations into a copy of the source package."""
        result: OfficeExportResult = _reinsertion().reinsert(
            document,
            output,
            file_format,
            source_document,
            target_locale,
            options,
            resolve_placeholders=resolve_placeholders,
            _cancellation=_cancellation,
        )
        return result


_BACKEND: Final = OfficeBackend()


def import_docx(
    source: DocumentSource,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    options: OfficeImportOptions | None = None,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    return _BACKEND.import_document(
        source,
        "docx",
        source_locale,
        target_locale,
        options,
        progress,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def import_pptx(
    source: DocumentSource,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    options: OfficeImportOptions | None = None,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    return _BACKEND.import_document(
        source,
        "pptx",
        source_locale,
        target_locale,
        options,
        progress,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def stream_docx(
    source: DocumentSource,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    options: OfficeImportOptions | None = None,
    progress: bool = False,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> StreamingStructure:
    return _BACKEND.stream(
        source,
        "docx",
        source_locale,
        target_locale,
        options,
        progress,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def stream_pptx(
    source: DocumentSource,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    options: OfficeImportOptions | None = None,
    progress: bool = False,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> StreamingStructure:
    return _BACKEND.stream(
        source,
        "pptx",
        source_locale,
        target_locale,
        options,
        progress,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def import_docx_async(
    source: DocumentSource,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    options: OfficeImportOptions | None = None,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[ExtractItem]:
    return _BACKEND.extract_async(
        source,
        "docx",
        source_locale,
        target_locale,
        options,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def import_pptx_async(
    source: DocumentSource,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    options: OfficeImportOptions | None = None,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[ExtractItem]:
    return _BACKEND.extract_async(
        source,
        "pptx",
        source_locale,
        target_locale,
        options,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


# ------------------------------------------------------------------ export


def _check_export_arguments(document: object, target_locale: object, options: object, resolve_placeholders: object) -> None:
    reinsertion = _reinsertion()
    reinsertion.check_document(document)
    checked_optional_str(target_locale)
    reinsertion.check_options_or_none(options)
    checked_bool(resolve_placeholders)


def export_office_checked(
    file_format: str,
    document: BaseStructure | StreamingStructure,
    output: DocumentSink,
    source: DocumentSource | None,
    target_locale: str | None,
    options: OfficeExportOptions | None,
    resolve_placeholders: bool,
) -> OfficeExportResult:
    """A DOCX or PPTX export (``file_format``) of arguments the caller
    checked (the write door)."""
    return _BACKEND.reinsert(
        document, output, file_format, source, target_locale, options, resolve_placeholders=resolve_placeholders
    )


def export_office_async_checked(
    file_format: str,
    document: BaseStructure | StreamingStructure,
    output: DocumentSink,
    source: DocumentSource | None,
    target_locale: str | None,
    options: OfficeExportOptions | None,
    resolve_placeholders: bool,
) -> Coroutine[Any, Any, OfficeExportResult]:
    """`export_office_checked` on a worker thread that a cancelled await stops."""
    call = _ExportCall(document, output, file_format, source, target_locale, options, resolve_placeholders)
    return run_cancellable_export(call)


class _ExportCall:
    """The work of one asynchronous export, run with its cancellation event."""

    __slots__ = ("document", "output", "file_format", "source", "target_locale", "options", "resolve_placeholders")

    def __init__(
        self,
        document: BaseStructure | StreamingStructure,
        output: DocumentSink,
        file_format: str,
        source: DocumentSource | None,
        target_locale: str | None,
        options: OfficeExportOptions | None,
        resolve_placeholders: bool,
    ) -> None:
        self.document = document
        self.output = output
        self.file_format = file_format
        self.source = source
        self.target_locale = target_locale
        self.options = options
        self.resolve_placeholders = resolve_placeholders

    def __call__(self, cancellation: threading.Event) -> OfficeExportResult:
        return _BACKEND.reinsert(
            self.document,
            self.output,
            self.file_format,
            self.source,
            self.target_locale,
            self.options,
            resolve_placeholders=self.resolve_placeholders,
            _cancellation=cancellation,
        )


def export_docx(
    document: BaseStructure | StreamingStructure,
    output: DocumentSink,
    *,
    source_docx: DocumentSource | None = None,
    target_locale: str | None = None,
    options: OfficeExportOptions | None = None,
    resolve_placeholders: bool = True,
) -> OfficeExportResult:
    _check_export_arguments(document, target_locale, options, resolve_placeholders)
    return export_office_checked("docx", document, output, source_docx, target_locale, options, resolve_placeholders)


def export_pptx(
    document: BaseStructure | StreamingStructure,
    output: DocumentSink,
    *,
    source_pptx: DocumentSource | None = None,
    target_locale: str | None = None,
    options: OfficeExportOptions | None = None,
    resolve_placeholders: bool = True,
) -> OfficeExportResult:
    _check_export_arguments(document, target_locale, options, resolve_placeholders)
    return export_office_checked("pptx", document, output, source_pptx, target_locale, options, resolve_placeholders)


def export_docx_async(
    document: BaseStructure | StreamingStructure,
    output: DocumentSink,
    *,
    source_docx: DocumentSource | None = None,
    target_locale: str | None = None,
    options: OfficeExportOptions | None = None,
    resolve_placeholders: bool = True,
) -> Coroutine[Any, Any, OfficeExportResult]:
    _check_export_arguments(document, target_locale, options, resolve_placeholders)
    return export_office_async_checked("docx", document, output, source_docx, target_locale, options, resolve_placeholders)


def export_pptx_async(
    document: BaseStructure | StreamingStructure,
    output: DocumentSink,
    *,
    source_pptx: DocumentSource | None = None,
    target_locale: str | None = None,
    options: OfficeExportOptions | None = None,
    resolve_placeholders: bool = True,
) -> Coroutine[Any, Any, OfficeExportResult]:
    _check_export_arguments(document, target_locale, options, resolve_placeholders)
    return export_office_async_checked("pptx", document, output, source_pptx, target_locale, options, resolve_placeholders)
