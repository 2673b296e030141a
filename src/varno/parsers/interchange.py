"""The package side of the native XLIFF, TMX and PO backend, under the one
name callers of the package know it by.

The bridges live in modules named for what they hold: the readers and
their records (`varno.parsers.native_readers`), whole files read into
documents (`varno.parsers.native_materialize`), streamed items converted
while untouched (`varno.parsers.native_items`), and documents written or
files converted natively (`varno.exporters.native_export`). This module
gathers their public names; the package's own modules import the bridges.
"""

from __future__ import annotations

from varno.exporters.native_export import (
    convert_native_path,
    try_native_base_export,
    try_native_base_po_export,
    try_native_base_po_interchange_export,
    try_native_interchange_export,
)
from varno.parsers.native_items import (
    NativeDocumentSnapshot,
    NativeInterchangeItems,
    attach_native_items,
    settle_streamed_header,
)
from varno.parsers.native_materialize import (
    try_native_materialize,
    try_native_po_materialize,
    try_native_projected_materialize,
)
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
