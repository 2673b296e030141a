"""Writer of the package's own text document format, through the native writer.

The units go to the native `VarnoWriter` one at a time. The file is committed
by a protocol of this module: the native writer fills a temporary file that
lives in a directory the package has just made for this one export (so no
other user can put anything in its place while the writer opens it by path),
the finished file is flushed, renamed over the target and the directory is
flushed. The replaced file's permission bits are carried over.
"""

from __future__ import annotations

import asyncio
import contextlib
import importlib
import os
import secrets
import shutil
import stat
import tempfile
import threading
from collections.abc import Coroutine, Iterator
from pathlib import Path
from types import TracebackType
from typing import Any, Protocol, TypeAlias

from varno.compat import checked_bool as _check_bool
from varno.compat import expected_type_error as _type_error
from varno.data.structure import BaseStructure, StreamingStructure
from varno.exporters.input_checks import checked_unit_item, close_unit_items
from varno.io.atomic import AsyncExportCancelled, _quiesce_cancelled_worker

Structure: TypeAlias = BaseStructure | StreamingStructure


class _FileModeSetter(Protocol):
    def __call__(self, descriptor: int, mode: int, /) -> None: ...


_FILE_MODE_SETTER: _FileModeSetter | None = getattr(os, "fchmod", None)

_NATIVE_MODULE = "varno._interchange_native"
_STRUCTURE_TYPE = "union[varno.data.structure.BaseStructure, varno.data.structure.StreamingStructure]"
_NAME_ATTEMPTS = 128
# Private directories beside the target hold one temporary file each.
_PRIVATE_DIRECTORY_PREFIX = "varno-"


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


# --- cancellation -------------------------------------------------------------


def _cancel_requested(cancellation: Any) -> bool:
    if cancellation is None:
        return False
    state: object = cancellation.is_set()
    if not isinstance(state, bool):
        raise _type_error("bool", state)
    return state


def _raise_if_cancelled(cancellation: Any) -> None:
    # The caller must learn that nothing was written: a cancelled export ends
    # with the package's cancellation error, never with a normal return.
    if _cancel_requested(cancellation):
        raise AsyncExportCancelled()


# --- the commit protocol ------------------------------------------------------


def _remove(path: Path) -> None:
    with contextlib.suppress(FileNotFoundError):
        path.unlink()


def _preserved_mode(path: Path) -> int | None:
    if os.name == "nt":
        return None
    try:
        return stat.S_IMODE(os.stat(path).st_mode)
    except FileNotFoundError:
        return None


def _create_temporary_path(path: Path, directory: Path) -> Path:
    """A new, empty, closed file in `directory` carrying the target's permission bits."""
    mode = _preserved_mode(path)
    flags = os.O_CREAT | os.O_EXCL | os.O_RDWR
    for _ in range(_NAME_ATTEMPTS):
        candidate = directory / ("." + path.name + "." + secrets.token_hex(8) + ".tmp")
        try:
            descriptor = os.open(candidate, flags, 0o666)
        except FileExistsError:
            continue
        try:
            if mode is not None:
                setter = _FILE_MODE_SETTER
                if setter is None:
                    raise OSError("descriptor mode preservation is unavailable on this platform")
                setter(descriptor, mode)
        except BaseException:
            os.close(descriptor)
            _remove(candidate)
            raise
        os.close(descriptor)
        return candidate
    raise FileExistsError(f"could not allocate a temporary output beside {path}")


def _fsync_file(path: Path) -> None:
    with open(path, "r+b") as stream:
        os.fsync(stream.fileno())


def _fsync_directory(path: Path) -> None:
    flag: int | None = getattr(os, "O_DIRECTORY", None)
    if flag is None:
        return
    descriptor = os.open(path, flag)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


class _NativeOutput:
    """Context of one native write: yields the temporary path, then commits or discards."""

    _path: Path
    _cancellation: Any
    _directory: Path | None
    _temporary: Path | None

    def __init__(self, path: Path, cancellation: Any) -> None:
        self._path = path
        self._cancellation = cancellation
        self._directory = None
        self._temporary = None

    def __enter__(self) -> Path:
        parent = self._path.parent
        parent.mkdir(parents=True, exist_ok=True)
        directory = Path(tempfile.mkdtemp(prefix=_PRIVATE_DIRECTORY_PREFIX, dir=parent))
        self._directory = directory
        try:
            temporary = _create_temporary_path(self._path, directory)
        except BaseException:
            self._discard()
            raise
        self._temporary = temporary
        return temporary

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        try:
            if exc_type is None:
                self._commit()
        finally:
            self._discard()

    def _commit(self) -> None:
        temporary = self._temporary
        assert temporary is not None
        _raise_if_cancelled(self._cancellation)
        _fsync_file(temporary)
        _raise_if_cancelled(self._cancellation)
        os.replace(temporary, self._path)
        # From here the file is the target and must never be removed.
        self._temporary = None
        self._discard()
        _fsync_directory(self._path.parent)

    def _discard(self) -> None:
        temporary = self._temporary
        if temporary is not None:
            self._temporary = None
            _remove(temporary)
        directory = self._directory
        if directory is not None:
            self._directory = None
            # Only the package writes into this directory; whatever a failed
            # native writer may have left there goes with it.
            shutil.rmtree(directory, ignore_errors=True)


def _atomic_native_path(path: Path, cancellation: Any) -> _NativeOutput:
    return _NativeOutput(path, cancellation)


# --- the export body ----------------------------------------------------------


def _iter_items(document: Structure) -> Any:
    if isinstance(document, BaseStructure):
        return document.data.items()
    return document.items


def _native_writer_class() -> Any:
    module = importlib.import_module(_NATIVE_MODULE)
    try:
        return getattr(module, "VarnoWriter")
    except AttributeError:
        raise ImportError(f"cannot import name 'VarnoWriter' from {_NATIVE_MODULE!r}", name=_NATIVE_MODULE) from None


def _open_writer(temporary: Path, document: Structure) -> Any:
    writer_class = _native_writer_class()
    return writer_class(
        str(temporary),
        document.source_locale,
        document.target_locale,
        document.target_locales,
        document.format_version,
        document.export_origin,
        document.export_timestamp,
        document.source_language,
        document.target_language,
        document.target_languages,
        document.extensions,
    )


def _write_units(writer: Any, items: Iterator[Any], cancellation: Any) -> None:
    try:
        for item in items:
            unit_id, data = checked_unit_item(item)
            _raise_if_cancelled(cancellation)
            writer.write(unit_id, data)
        _raise_if_cancelled(cancellation)
        writer.close()
        _raise_if_cancelled(cancellation)
    except BaseException:
        with contextlib.suppress(BaseException):
            writer.abort()
        raise


def _export_varno(document: Structure, filepath: Any, cancellation: Any) -> None:
    """Write the document's units as they come; raises AsyncExportCancelled,
    with the target untouched, when `cancellation` is set before the replace."""
    checked = _check_structure(document)
    path = _target_path(filepath)
    items = iter(_iter_items(checked))
    try:
        with _atomic_native_path(path, cancellation) as temporary:
            writer = _open_writer(temporary, checked)
            _write_units(writer, items, cancellation)
    finally:
        close_unit_items(items)


def _prepared(document: Structure, resolve_placeholders: bool) -> Structure:
    projection: Any = importlib.import_module("varno.export_projection")
    prepared: Structure = projection.prepare_export_document(document, resolve_placeholders=resolve_placeholders)
    return prepared


def export_varno(document: Structure, filepath: Any, *, resolve_placeholders: bool = True) -> None:
    """Write the document as a `.varno` file, its placeholders resolved or made literal."""
    _check_structure(document)
    _check_bool(resolve_placeholders)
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
    return _export_varno_async(document, filepath, resolve_placeholders)


async def _export_varno_async(document: Structure, filepath: Any, resolve_placeholders: bool) -> None:
    cancellation = threading.Event()
    prepared = _prepared(document, resolve_placeholders)
    worker: asyncio.Task[None] = asyncio.create_task(asyncio.to_thread(_export_varno, prepared, filepath, cancellation))
    was_cancelled = False
    try:
        await asyncio.shield(worker)
    except asyncio.CancelledError:
        was_cancelled = True
    if not was_cancelled:
        return None
    cancellation.set()
    await _quiesce_cancelled_worker(worker)
    raise asyncio.CancelledError()
