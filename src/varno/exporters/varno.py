"""Writer of the package's own text document format, through the native writer.

The units go to the native `VarnoWriter` one at a time. The native writer
fills the temporary file of `varno.io.atomic.atomic_output_file`, which
lives in a directory made for this one export (so no other user can put
anything in its place while the writer opens it by path) and is renamed
over the target only when complete; the replaced file's permission bits
are carried over.
"""

from __future__ import annotations

import contextlib
import importlib
import os
from collections.abc import Coroutine, Iterator
from pathlib import Path
from typing import Any, TypeAlias

from varno.core.unit_names import unit_name
from varno.type_checks import checked_bool as _check_bool
from varno.type_checks import expected_type_error as _type_error
from varno.data.structure import BaseStructure, StreamingStructure
from varno.data.whole_documents import header_values
from varno.exporters.input_checks import checked_unit_item, close_unit_items
from varno.io.atomic import atomic_output_file, raise_if_cancelled, run_cancellable_export
from varno.io.text_faults import raise_encode_fault
from varno.core.native_binding import native_attribute

Structure: TypeAlias = BaseStructure | StreamingStructure

_STRUCTURE_TYPE = "union[varno.data.structure.BaseStructure, varno.data.structure.StreamingStructure]"


def _check_structure(document: object) -> Structure:
    if type(document) is BaseStructure or type(document) is StreamingStructure:
        assert isinstance(document, (BaseStructure, StreamingStructure))
        return document
    raise _type_error(_STRUCTURE_TYPE, document)


def _target_path(filepath: object) -> Path:
    if isinstance(filepath, str):
        return Path(filepath)
    if isinstance(filepath, os.PathLike):
        name: object = os.fspath(filepath)
        if isinstance(name, str):
            return Path(name)
    raise _type_error("str or os.PathLike", filepath)


# --- the export body ----------------------------------------------------------


def _iter_items(document: Structure) -> Any:
    if isinstance(document, BaseStructure):
        return document.data.items()
    return document.items


def _native_writer_class() -> Any:
    return native_attribute("VarnoWriter")


def _open_writer(temporary: Path, document: Structure) -> Any:
    writer_class = _native_writer_class()
    return writer_class(str(temporary), *header_values(document))


def _write_units(writer: Any, items: Iterator[Any], cancellation: Any) -> None:
    try:
        for item in items:
            unit_id, data = checked_unit_item(item)
            raise_if_cancelled(cancellation)
            try:
                writer.write(unit_id, data)
            except UnicodeEncodeError as error:
                raise_encode_fault(".varno text", unit_id, error)
            except ValueError as error:
                if str(error).startswith(_OVERLONG_LINE):
                    # The writer's own message says how long, not whose.
                    raise ValueError(f".varno unit {unit_name(unit_id)} does not fit in one line: {error}") from error
                raise
        raise_if_cancelled(cancellation)
        writer.close()
        raise_if_cancelled(cancellation)
    except BaseException:
        with contextlib.suppress(BaseException):
            writer.abort()
        raise


# The file is UTF-8 and its escapes spell only whole characters: half a
# surrogate pair, which a JSON file may hold, has no form in it, and is
# refused naming the unit and the character (`raise_encode_fault`).
_OVERLONG_LINE = "canonical line is "


def _export_varno(document: Structure, filepath: Any, cancellation: Any) -> None:
    """Write the document's units as they come; raises AsyncExportCancelled,
    with the target untouched, when `cancellation` is set before the replace.
    The document is the prepared one the entry points made."""
    checked = document
    path = _target_path(filepath)
    items = iter(_iter_items(checked))
    try:
        with atomic_output_file(path, cancellation=cancellation) as temporary:
            writer = _open_writer(temporary, checked)
            _write_units(writer, items, cancellation)
    finally:
        close_unit_items(items)


def _write_varno_spool(document: Structure, path: Path, cancellation: Any) -> None:
    """Write the document's units into a spool file of the caller's, which
    no one else sees and so needs no commit (an unnamed file's /proc path)."""
    checked = _check_structure(document)
    items = iter(_iter_items(checked))
    try:
        _write_units(_open_writer(path, checked), items, cancellation)
    finally:
        close_unit_items(items)


def _prepared(document: Structure, resolve_placeholders: bool) -> Structure:
    projection: Any = importlib.import_module("varno.export_projection")
    prepared: Structure = projection.prepare_checked_document(document, resolve_placeholders=resolve_placeholders)
    return prepared


def export_varno(document: Structure, filepath: Any, *, resolve_placeholders: bool = True) -> None:
    """Write the document as a `.varno` file, its placeholders resolved or made literal."""
    _check_structure(document)
    _check_bool(resolve_placeholders)
    _target_path(filepath)
    export_varno_checked(document, filepath, resolve_placeholders=resolve_placeholders)


def export_varno_checked(document: Structure, filepath: Any, *, resolve_placeholders: bool = True) -> None:
    """`export_varno` with the document and the flag checked by the caller
    (the write door); the path is checked here, before a unit is read."""
    _target_path(filepath)
    _export_varno(_prepared(document, resolve_placeholders), filepath, None)


# --- asynchronous export -----------------------------------------------------


def export_varno_async(
    document: Structure, filepath: Any, *, resolve_placeholders: bool = True
) -> Coroutine[Any, Any, None]:
    """`export_varno` on a worker thread; a cancelled await stops the worker and
    raises CancelledError only once the worker thread has finished."""
    _check_structure(document)
    _check_bool(resolve_placeholders)
    return export_varno_async_checked(document, filepath, resolve_placeholders=resolve_placeholders)


def export_varno_async_checked(
    document: Structure, filepath: Any, *, resolve_placeholders: bool = True
) -> Coroutine[Any, Any, None]:
    """`export_varno_async` with its arguments checked by the caller."""
    return _export_varno_async(document, filepath, resolve_placeholders)


async def _export_varno_async(document: Structure, filepath: Any, resolve_placeholders: bool) -> None:
    prepared = _prepared(document, resolve_placeholders)
    await run_cancellable_export(lambda cancellation: _export_varno(prepared, filepath, cancellation))
