"""The package side of the native XLIFF, TMX and PO backend, under the one
name callers of the package know it by.

The bridges live in modules named for what they hold: the readers and
their records (`varno.native_bridge.read.records`), whole files read into
documents (`varno.native_bridge.read.whole`), streamed items converted
while untouched (`varno.native_bridge.read.items`), and documents written or
files converted natively (`varno.native_bridge.write.lanes`). This module
gathers their public names; the package's own modules import the bridges,
ask each writer first whether it takes a document, and read through the
projecting materialisation. Two roads only callers of the package take are
kept here: a whole file read without projection (`try_native_materialize`)
and an in-memory document written as PO (`try_native_base_po_export`), by
the PO exporter, so that every road writes one PO layout.
"""

from __future__ import annotations

from typing import Any

from varno.type_checks import (
    expected_type_error as _type_error,
    checked_str as _str,
    checked_optional_str as _optional_str,
)
from varno.data.structure import BaseStructure, Data
from varno.data.whole_documents import with_units
from varno.native_bridge.write.lanes import (
    convert_native_path,
    po_export_takes,
    try_native_base_export,
    try_native_base_po_interchange_export,
    try_native_interchange_export,
)
from varno.native_bridge.read.items import (
    NativeDocumentSnapshot,
    NativeInterchangeItems,
    attach_native_items,
    settle_streamed_header,
)
from varno.native_bridge.read.whole import try_native_po_materialize, try_native_projected_materialize
from varno.core.native_binding import native_attribute
from varno.native_bridge.checks import checked_base
from varno.native_bridge.read.records import (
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
    materialize = native_attribute("materialize_interchange")
    result: object = materialize(str(source_path), input_format, source_language, target_language, domain, mode)
    if result is None:
        return None
    if type(result) is not BaseStructure:
        raise _type_error("varno.data.structure.BaseStructure or None", result)
    assert isinstance(result, BaseStructure)
    return result


def try_native_base_po_export(document: BaseStructure, target_path: Any, *, mode: str = "auto") -> int | None:
    """Write an in-memory document as PO, as `export_po` writes it, and
    return the number of entries written (the header not counted); or
    decline: a document that lists target locales but names none of them,
    which the PO exporter writes one catalog per locale.

    `mode` names how the document was read: "auto", "gettext" (also
    "msgid_as_source") and "source" write the document as it stands;
    "target_as_source" (also "msgid_as_id") writes each unit's id as its
    msgid where the unit names no msgid of its own. The native module's
    `export_base_po` is this function."""
    checked_base(document)
    if not isinstance(document.data, dict):
        raise ValueError("BaseStructure.data must be a dict")
    ids_as_msgids = _ids_as_msgids(_str(mode))
    if not po_export_takes(document):
        return None
    from varno.po.writer import export_po_counted

    return export_po_counted(_with_id_msgids(document) if ids_as_msgids else document, target_path)


_PO_MODES: dict[str, bool] = {
    "auto": False,
    "gettext": False,
    "msgid_as_source": False,
    "source": False,
    "target_as_source": True,
    "msgid_as_id": True,
}


def _ids_as_msgids(mode: str) -> bool:
    """Whether `mode` writes unit ids as msgids; a mode of no meaning is refused."""
    ids = _PO_MODES.get(mode)
    if ids is None:
        raise ValueError(
            "PO mode must be 'auto', 'gettext', 'source', or 'target_as_source', got " + repr(mode)
        )
    return ids


def _with_id_msgids(document: BaseStructure) -> BaseStructure:
    """The document whose units take their unit id as msgid, where a unit
    would take its source: it names no msgid, and its id holds no context."""
    data: object = document.data
    if not isinstance(data, dict):
        return document  # the writer names the fault
    units: dict[str, Data] = {}
    for unit_id, unit in data.items():
        units[unit_id] = (
            _msgid_named(unit_id, unit)
            if isinstance(unit_id, str) and type(unit) is Data and _takes_source_msgid(unit_id, unit)
            else unit
        )
    return with_units(document, units)


def _takes_source_msgid(unit_id: str, unit: Data) -> bool:
    return "\x04" not in unit_id and "po_msgid" not in unit.extensions


def _msgid_named(unit_id: str, unit: Data) -> Data:
    extensions: dict[str, str] = dict(unit.extensions)
    extensions["po_msgid"] = unit_id
    return Data(
        unit.source,
        unit.target,
        unit.targets,
        unit.plural,
        unit.tags,
        unit.meta,
        unit.status,
        unit.comments,
        unit.previous_context,
        unit.next_context,
        extensions,
    )
