"""The one road of every DOCX and PPTX export: `_reinsert`.

It settles what concerns the export as a whole (cancellation at entry,
default options, the source package given or named by the document's
"source_file" extension, the reduction of an in-memory multi-target
document to the requested locale, preparation for export) and hands the
writing to `_write_output`, with the source available as a fingerprinted
file for the length of the call. Only an in-memory document may go through
the worker.

Errors: `OfficeReinsertionError` "<FORMAT> export requires source_<format>
or document.extensions['source_file']"; `OfficeUnsupportedPackageError`
"Expected DOCX package, detected HTML" for a source that is no ZIP package;
`TypeError` for wrongly typed
arguments or a "source_file" that is not text; `AsyncExportCancelled`;
everything raised below passes unchanged.
"""

from __future__ import annotations

import os
from collections.abc import Iterator
from typing import Any

from varno.type_checks import checked_bool, checked_optional_str, checked_str, expected_type_error
from varno.data.structure import BaseStructure, StreamingStructure
from varno.data.targets import target_selection, target_selection as _select_target
from varno.export_projection import prepare_export_document
from varno.io.atomic import raise_if_cancelled
from varno.io.input_files import open_input
from varno.office.errors import OfficeReinsertionError, OfficeUnsupportedPackageError
from varno.office.models import OfficeExportResult
from varno.office.options import OfficeExportOptions
from varno.office.output import DOCUMENT_TYPES, write_output, write_output as _write_output
from varno.office.package_refusals import refusals_named, refuse_strict_package
from varno.office.source import materialize_source, materialize_source as _materialize_source
from varno.office.translation_records import OfficeTranslation, document_translations

_OPTIONS_OR_NONE = "varno.office.options.OfficeExportOptions or None"


def check_document(document: object) -> BaseStructure | StreamingStructure:
    if not isinstance(document, (BaseStructure, StreamingStructure)):
        raise expected_type_error(DOCUMENT_TYPES, document)
    return document


def check_options_or_none(options: object) -> OfficeExportOptions | None:
    if options is not None and type(options) is not OfficeExportOptions:
        raise expected_type_error(_OPTIONS_OR_NONE, options)
    assert options is None or isinstance(options, OfficeExportOptions)
    return options


def source_document_from_extensions(document: BaseStructure | StreamingStructure) -> str | None:
    value: object = document.extensions.get("source_file")
    if value is None:
        return None
    if not isinstance(value, str):
        raise expected_type_error("str or None", value)
    return value
_source_document_from_extensions = source_document_from_extensions


def _check_source_is_package(path: Any, file_format: str) -> None:
    """Refuse a source that is no ZIP package at all (an HTML original, a
    PO file) by the format it is, rather than with the ZIP reader's error."""
    import zipfile

    if isinstance(path, (str, bytes, os.PathLike)):
        with open_input(path, "rb") as stream:
            if zipfile.is_zipfile(stream):
                return
    elif zipfile.is_zipfile(path):
        return
    from varno.format_detection import detect_format

    try:
        detected = str(detect_format(path).value).upper()
    except (OSError, ValueError):
        detected = "no Office package"
    raise OfficeUnsupportedPackageError("Expected " + file_format.upper() + " package, detected " + detected)


def selected_document(
    document: BaseStructure | StreamingStructure, target_locale: str | None
) -> BaseStructure | StreamingStructure:
    if target_locale is None or not isinstance(document, BaseStructure) or target_locale == "":
        return document
    if target_locale not in document.target_locales:
        return document
    return target_selection(document, target_locale, include_missing=True)
_selected_document = selected_document


def reinsert(
    document: BaseStructure | StreamingStructure,
    output: Any,
    file_format: str,
    source_document: Any = None,
    target_locale: str | None = None,
    options: OfficeExportOptions | None = None,
    *,
    resolve_placeholders: bool = True,
    _cancellation: Any = None,
) -> OfficeExportResult:
    check_document(document)
    checked_str(file_format)
    checked_optional_str(target_locale)
    check_options_or_none(options)
    checked_bool(resolve_placeholders)
    raise_if_cancelled(_cancellation)
    resolved = OfficeExportOptions() if options is None else options
    allow_worker = isinstance(document, BaseStructure)
    source: Any = source_document if source_document else source_document_from_extensions(document)
    if source is None:
        raise OfficeReinsertionError(
            file_format.upper()
            + " export requires source_"
            + file_format
            + " or document.extensions['source_file']"
        )
    selected = selected_document(document, target_locale)
    prepared = prepare_export_document(selected, resolve_placeholders=resolve_placeholders)
    translations = _DocumentTranslations(selected, resolve_placeholders) if type(selected) is BaseStructure else None
    with materialize_source(source, "." + file_format, resolved, _cancellation) as source_file:
        _check_source_is_package(source_file.path, file_format)
        # A fault of the original met while writing the copy names it.
        with refusals_named(source, worker_faults=False):
            refuse_strict_package(source_file.path)
            return write_output(
                prepared, output, file_format, source_file, resolved, target_locale, _cancellation, allow_worker,
                translations,
            )


class _DocumentTranslations:
    """The translation records of an in-memory document, prepared once for
    the output rather than unit by unit."""

    __slots__ = ("document", "resolve_placeholders")

    document: BaseStructure
    resolve_placeholders: bool

    def __init__(self, document: BaseStructure, resolve_placeholders: bool) -> None:
        self.document = document
        self.resolve_placeholders = resolve_placeholders

    def __call__(self, target_locale: str | None, cancellation: Any) -> Iterator[OfficeTranslation]:
        return document_translations(self.document, target_locale, self.resolve_placeholders, cancellation)
