"""The Office item streams behind the DOCX and PPTX doors.

One materialized source is read through the `varno-office` worker or the
in-process reader (loaded at its first read), its units linked to their
neighbours and projected with the call's options, checked once. A stream
reads nothing before its first item and gives back the copy, the archive
or the worker however it ends, also when it is dropped unfinished; a whole
read collects the units, refusing an id met twice.
"""

from __future__ import annotations

import importlib
from collections.abc import Iterator
from pathlib import Path
from typing import Any, Final, Protocol

from varno.core.progress import progress_bar
from varno.data.locales import base_language
from varno.data.structure import Data
from varno.office.code_projection import project_marked_office_items, project_office_items
from varno.office.errors import OfficePackageError, OfficeUnsupportedPackageError
from varno.office.models import OfficeRuntimeInfo
from varno.office.options import OfficeImportOptions
from varno.office.package_refusals import refusals_named, refuse_strict_package
from varno.office.process import extract_linked_with_worker, extract_with_worker_iter
from varno.office.runtime import load_runtime_info
from varno.office.source import SourceFile, materialize_source
from varno.office.unit_frames import UnitFrames
from varno.office.units import ExtractItem, OfficeUnit, with_adjacent_context, with_adjacent_context_items
from varno.office.worker_choice import use_worker
from varno.parsers.projection import Projection, project_items
from varno.type_checks import checked_bool, checked_optional_str, checked_str, expected_type_error
from varno.types.content import TagSyntax, UnsupportedTagPolicy

_EXTRACTION_MODULE: Final = "varno.office.extraction"


def iter_extract_units(
    path: Path, file_format: str, fingerprint: str, options: OfficeImportOptions
) -> Iterator[OfficeUnit]:
    """The units of the in-process reader, loaded at its first read."""
    units: Iterator[OfficeUnit] = importlib.import_module(_EXTRACTION_MODULE)._iter_extract_units(
        path, file_format, fingerprint, options
    )
    return units


class ClosableItems(Protocol):
    def __iter__(self) -> Iterator[ExtractItem]: ...

    def __next__(self) -> ExtractItem: ...

    def close(self) -> None: ...


def close_items(items: object) -> None:
    close = getattr(items, "close", None)
    if close is not None:
        close()


def _native_syntax(file_format: str) -> TagSyntax:
    if file_format == "docx":
        return TagSyntax.DOCX
    if file_format == "pptx":
        return TagSyntax.PPTX
    raise OfficeUnsupportedPackageError("Unsupported Office format: " + file_format)


def projected_office_items(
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


def document_extensions(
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


def base_language_or_none(locale: str | None) -> str | None:
    return base_language(locale) if locale else None


def source_file_text(source: object) -> str:
    return str(source) if isinstance(source, (str, Path)) else ""


def _progress_label(file_format: str) -> str:
    return "Parsing " + file_format.upper()


class ProjectionRequest:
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
        return projected_office_items(
            items,
            file_format=file_format,
            include_tags=self.include_tags,
            tag_syntax=self.tag_syntax,
            unsupported_tags=self.unsupported_tags,
            runtime_placeholders=self.runtime_placeholders,
            inline_placeholders=self.inline_placeholders,
            placeholder_syntaxes=self.placeholder_syntaxes,
        )


def check_request(
    file_format: object, source_locale: object, target_locale: object, options: object
) -> OfficeImportOptions | None:
    checked_str(file_format)
    checked_str(source_locale)
    checked_optional_str(target_locale)
    if options is not None and not isinstance(options, OfficeImportOptions):
        raise expected_type_error("varno.office.options.OfficeImportOptions or None", options)
    return options


def open_items(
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
    units = iter_extract_units(source_file.path, file_format, source_file.fingerprint, options)
    return with_adjacent_context(units)


def _extract_items(
    source: Any,
    file_format: str,
    source_locale: str,
    target_locale: str | None,
    options: OfficeImportOptions | None,
    projection: ProjectionRequest,
) -> Iterator[ExtractItem]:
    checked = OfficeImportOptions() if options is None else options
    with refusals_named(source), materialize_source(source, "." + file_format, checked) as source_file:
        _native_syntax(file_format)
        refuse_strict_package(source_file.path)
        items = open_items(source_file, file_format, source_locale, target_locale, checked)
        projected = projection.apply(items, file_format)
        try:
            yield from projected
        finally:
            # Closing the projection does not reach the reader behind it.
            close_items(projected)
            close_items(items)


class ItemStream:
    """An Office item stream that is closed when it is dropped unfinished,
    so that a forgotten stream gives back the worker and its copy."""

    _items: Iterator[ExtractItem]
    _closed: bool

    def __init__(self, items: Iterator[ExtractItem]) -> None:
        self._items = items
        self._closed = False

    def __iter__(self) -> ItemStream:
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
            close_items(self._items)

    def __del__(self) -> None:
        self.close()


class ProgressItems:
    """Items counted by a progress bar; closing it closes the stream too."""

    _bar: Any
    _iterator: Iterator[ExtractItem]
    _items: ItemStream

    def __init__(self, items: ItemStream, file_format: str) -> None:
        self._items = items
        self._bar = progress_bar(items, _progress_label(file_format))
        self._iterator = iter(self._bar)

    def __iter__(self) -> ProgressItems:
        return self

    def __next__(self) -> ExtractItem:
        item: ExtractItem = next(self._iterator)
        return item

    def close(self) -> None:
        self._bar.close()
        self._items.close()


def item_stream(
    source: Any,
    file_format: str,
    source_locale: str,
    target_locale: str | None,
    options: OfficeImportOptions | None,
    projection: ProjectionRequest,
) -> ItemStream:
    """The closable item stream of a checked request; nothing is read before
    its first item."""
    return ItemStream(_extract_items(source, file_format, source_locale, target_locale, options, projection))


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
        close_items(items)
    return data


def read_document(
    source: Any,
    file_format: str,
    source_locale: str,
    target_locale: str | None,
    options: OfficeImportOptions,
    projection: ProjectionRequest,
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
            units_in_process = iter_extract_units(source_file.path, file_format, fingerprint, options)
            items = with_adjacent_context(units_in_process)
            try:
                projected = projection.apply(items, file_format)
            except BaseException:
                close_items(items)
                raise
        data = _collect(projected, progress, file_format)
        close_items(items)
        source_text = str(source_file.path) if isinstance(source, (str, Path)) else ""
        return data, document_extensions(file_format, fingerprint, source_text, runtime)
