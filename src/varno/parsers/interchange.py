"""The package side of the native XLIFF, TMX and PO backend, under the one
name callers of the package know it by.

The bridges live in modules named for what they hold: the readers and
their records (`varno.parsers.native_readers`), whole files read into
documents (`varno.parsers.native_materialize`), streamed items converted
while untouched (`varno.parsers.native_items`), and documents written or
files converted natively (`varno.exporters.native_export`). This module
gathers their public names; the package's own modules import the bridges,
ask each writer first whether it takes a document, and read through the
projecting materialisation. Two roads only callers of the package take are
kept here: a whole file read without projection (`try_native_materialize`)
and an in-memory document written as PO (`try_native_base_po_export`).
"""

from __future__ import annotations

from typing import Any

from varno.type_checks import (
    expected_type_error as _type_error,
    checked_str as _str,
    checked_optional_str as _optional_str,
)
from varno.data.structure import BaseStructure
from varno.exporters.native_export import (
    committed_native_write,
    convert_native_path,
    po_export_takes,
    resolved_document,
    try_native_base_export,
    try_native_base_po_interchange_export,
    try_native_interchange_export,
    written_noting,
)
from varno.parsers.native_items import (
    NativeDocumentSnapshot,
    NativeInterchangeItems,
    attach_native_items,
    settle_streamed_header,
)
from varno.parsers.native_materialize import try_native_po_materialize, try_native_projected_materialize
from varno.parsers.native_module import checked_base, native
from varno.parsers.native_readers import (
    DEFAULT_BATCH_SIZE as _DEFAULT_BATCH_SIZE,
    RICH_UNITS,
    MarkedItem,
    NativePoReader,
    NativeReader,
    NativeRecord,
    apply_po_reader_metadata as _apply_po_reader_metadata,
    close_native_reader,
    iter_native_po_records,
    iter_native_records,
    native_backend_version,
    open_native_po_reader,
    open_native_reader,
    read_native_batch,
    read_projected_batch,
    record_codes,
    unmarked_items,
)

__all__ = [
    "MarkedItem",
    "NativeDocumentSnapshot",
    "NativeInterchangeItems",
    "NativePoReader",
    "NativeReader",
    "NativeRecord",
    "RICH_UNITS",
    "attach_native_items",
    "close_native_reader",
    "convert_native_path",
    "iter_native_po_records",
    "iter_native_records",
    "native_backend_version",
    "open_native_po_reader",
    "open_native_reader",
    "read_native_batch",
    "read_projected_batch",
    "record_codes",
    "settle_streamed_header",
    "try_native_base_export",
    "try_native_base_po_export",
    "try_native_base_po_interchange_export",
    "try_native_interchange_export",
    "try_native_materialize",
    "try_native_po_materialize",
    "try_native_projected_materialize",
    "unmarked_items",
]


def try_native_materialize(
    source_path: Any,
    input_format: str,
    *,
    source_language: str | None = None,
    target_language: str | None = None,
    domain: str | None = None,
    mode: str = "full",
) -> BaseStructure | None:
    """The whole XLIFF or TMX file as a document, or None when declined."""
    _str(input_format)
    _optional_str(source_language)
    _optional_str(target_language)
    _optional_str(domain)
    _str(mode)
    materialize = native("materialize_interchange")
    result: object = materialize(str(source_path), input_format, source_language, target_language, domain, mode)
    if result is None:
        return None
    if type(result) is not BaseStructure:
        raise _type_error("varno.data.structure.BaseStructure or None", result)
    assert isinstance(result, BaseStructure)
    return result


def try_native_base_po_export(document: BaseStructure, target_path: Any, *, mode: str = "auto") -> int | None:
    """Write an in-memory document as PO natively, or decline: a document
    that lists target locales but names none of them, which the package's
    PO exporter writes one catalog per locale."""
    checked_base(document)
    _str(mode)
    if not po_export_takes(document):
        return None
    return written_noting(resolved_document, document, lambda resolved: committed_native_write(
        "export_base_po", target_path, (resolved,), (mode,)
    ), False)
