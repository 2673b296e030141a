"""Gettext PO output: one file, or one file per target locale in a directory.

A single file is written in two passes: the units stream once into the
header state (gettext header units) and the entries; then the header and
the entries are written, as polib lays them out, into an atomic output
file, so the target holds the old or the complete new file. The units of a
document held in memory are built into entries and laid out by the native
writer a batch at a time, read in place; the units it leaves (plural
forms, header units, and units it cannot take as they stand) go one at a
time through the entry records, in their order. A streamed document's
entries go through the spool, so memory stays bounded. A document that
lists target locales but selects none is split per locale, every locale
named before anything is written.

Errors: `TypeError` for arguments of the wrong type, `ValueError` with the
writer's messages for mode, name and size faults; a cancelled export
(`AsyncExportCancelled`) ends quietly, the coroutine's own cancellation is
what its caller sees.
"""

from __future__ import annotations

import os
from collections.abc import Coroutine, Iterable, Iterator
from pathlib import Path
from typing import IO, Any, Final, Protocol, TypeAlias, cast

from varno.type_checks import checked_bool as _check_bool
from varno.type_checks import expected_type_error as _type_error
from varno.core.collection import collection_paused
from varno.core.lazy_logger import package_logger
from varno.data.structure import BaseStructure, Data, StreamingStructure, held_targets
from varno.data.targets import StreamingTargetSplit
from varno.exporters.input_checks import refuse_unwritable
from varno.core.native_binding import native_module
from varno.exporters.plain_units import UNDO_AS_THEY_STAND, UNDO_RESOLVE, next_batch, undo_mode
from varno.po.writer.header import checked_nplurals, HeaderState, HeaderState as _HeaderState, is_gettext_header, is_gettext_header as _is_gettext_header, render_header, render_header as _render_header
from varno.po.writer.entries import extension_alias, extension_alias as _extension_alias, plural_suffix, plural_suffix as _plural_suffix, render_entries
from varno.po.writer.memory_entries import MemoryEntries, NativeRun
from varno.po.writer.text import WRITE_CHUNK_CHARS, WRITE_CHUNK_CHARS as _WRITE_CHUNK_CHARS
from varno.io.atomic import AsyncExportCancelled, raise_if_cancelled, run_cancellable_export, write_atomically
from varno.io.target_journal import journaled_targets

__all__ = ["export_po", "export_po_async", "export_po_counted"]

Structure: TypeAlias = BaseStructure | StreamingStructure

_STRUCTURE_TYPE: Final = "union[varno.data.structure.BaseStructure, varno.data.structure.StreamingStructure]"
_ITEM_TYPE: Final = "tuple[str, varno.data.structure.Data]"
_PLURAL_GROUP_PREFIX: Final = "po-entry-"
_RENDER_BATCH_ENTRIES: Final = 256


class _Closable(Protocol):
    def close(self) -> None: ...


def _check_structure(document: object) -> Structure:
    if isinstance(document, (BaseStructure, StreamingStructure)) and (
        type(document) is BaseStructure or type(document) is StreamingStructure
    ):
        return document
    raise _type_error(_STRUCTURE_TYPE, document)


def export_po(document: Structure, filepath: str | os.PathLike[str], *, resolve_placeholders: bool = True) -> None:
    _check_structure(document)
    _check_bool(resolve_placeholders)
    _export_po(document, filepath, None, resolve_placeholders=resolve_placeholders)


def export_po_checked(
    document: Structure, filepath: str | os.PathLike[str], *, resolve_placeholders: bool = True
) -> None:
    """`export_po` with its arguments checked by the caller (the write door)."""
    _export_po(document, filepath, None, resolve_placeholders=resolve_placeholders)


def export_po_counted(document: BaseStructure, filepath: str | os.PathLike[str]) -> int:
    """`export_po` of a checked in-memory document that names its target
    locale or lists none (one file), its placeholders resolved; the number
    of entries written, the header not counted."""
    with collection_paused():
        return _write_from_memory(document, iter(document.data.items()), Path(filepath), None, UNDO_RESOLVE)


def export_po_async(
    document: Structure, filepath: str | os.PathLike[str], *, resolve_placeholders: bool = True
) -> Coroutine[Any, Any, None]:
    _check_structure(document)
    _check_bool(resolve_placeholders)
    return run_cancellable_export(_PoWorker(document, filepath, resolve_placeholders))


def export_po_async_checked(
    document: Structure, filepath: str | os.PathLike[str], *, resolve_placeholders: bool = True
) -> Coroutine[Any, Any, None]:
    """`export_po_async` with its arguments checked by the caller."""
    return run_cancellable_export(_PoWorker(document, filepath, resolve_placeholders))


class _PoWorker:
    """The export body that runs on the worker thread of an async export."""

    _document: Structure
    _filepath: str | os.PathLike[str]
    _resolve_placeholders: bool

    def __init__(self, document: Structure, filepath: str | os.PathLike[str], resolve_placeholders: bool) -> None:
        self._document = document
        self._filepath = filepath
        self._resolve_placeholders = resolve_placeholders

    def __call__(self, cancellation: Any) -> None:
        _export_po(self._document, self._filepath, cancellation, resolve_placeholders=self._resolve_placeholders)


def _export_po(
    document: Structure, filepath: str | os.PathLike[str], cancellation: Any, *, resolve_placeholders: bool = True
) -> None:
    """The export of a checked document as the caller gave it: its units are
    made ready for export here."""
    checked = document
    path = Path(filepath)
    try:
        if type(checked) is BaseStructure and not _splits_per_locale(checked):
            raise_if_cancelled(cancellation)
            with collection_paused():
                _write_from_memory(checked, iter(checked.data.items()), path, cancellation, undo_mode(resolve_placeholders))
            return
        from varno.export_projection import prepare_export_document

        prepared = prepare_export_document(checked, resolve_placeholders=resolve_placeholders)
        _export_po_impl(prepared, path, cancellation)
    except AsyncExportCancelled:
        # Only a cancelled coroutine sets the event; it reports the
        # cancellation itself once this body has cleaned up.
        return


def _splits_per_locale(document: Structure) -> bool:
    return document.target_locale is None and bool(document.target_locales)


def _export_po_impl(document: StreamingStructure, path: Path, cancellation: Any) -> None:
    """The export of a prepared document, its units made ready for export as
    they are read."""
    raise_if_cancelled(cancellation)
    if _splits_per_locale(document):
        if path.suffix:
            raise ValueError("PO export needs a selected target locale for a single .po path")
        _export_per_locale(document, path, cancellation)
        return
    _write_single_file(document, path, cancellation, False)


def _export_per_locale(document: StreamingStructure, path: Path, cancellation: Any) -> None:
    _target_output_names(document.target_locales)
    with StreamingTargetSplit(document, _cancellation=cancellation) as documents:
        # The units may bring locales the document does not list: every
        # locale is named, and the names checked together, before any file.
        names = _target_output_names([*document.target_locales, *documents])
        path.mkdir(parents=True, exist_ok=True)
        # The catalogs of the locales are one write: a failure puts back every one.
        with journaled_targets():
            for locale, localized in documents.items():
                raise_if_cancelled(cancellation)
                _export_po_impl(localized, path / names[locale], cancellation)


def _target_output_names(locales: Iterable[str]) -> dict[str, str]:
    from varno.io import filenames

    try:
        return dict(filenames.locale_output_names(locales, suffix=".po"))
    except filenames.LocaleFilenameError as error:
        if error.reason == filenames.FILENAME_COLLISION:
            raise ValueError("Target locales produce colliding PO output filenames")
        if error.reason == filenames.TOO_MANY_OUTPUTS:
            raise ValueError("PO export supports at most 256 target locales")
        raise ValueError("Unsafe target locale for PO output filename: " + repr(error.locale))


def _write_single_file(document: Structure, path: Path, cancellation: Any, in_memory: bool) -> None:
    """The single file of a document whose units are ready for export; with
    `in_memory`, its entries are kept in memory rather than spooled."""
    if in_memory:
        with collection_paused():
            _write_from_memory(document, iter(_iter_items(document)), path, cancellation, UNDO_AS_THEY_STAND)
        return
    from varno.po.writer.spool import PoExportSpool, PoExportSpool as _PoExportSpool

    header = HeaderState.from_document(document)
    target_locale = document.target_locale
    with PoExportSpool(target_locale, in_memory=False) as spool:
        _spool_units(document, header, spool, cancellation)
        spool.finish()
        raise_if_cancelled(cancellation)
        _write_collected(path, header, target_locale, spool, cancellation)


def _write_from_memory(document: Structure, pairs: Iterator[Any], path: Path, cancellation: Any, undo: int) -> int:
    """The single file of the units `pairs` gives (the document's own, made
    ready for export as `undo` says): the spool's steps in the spool's order,
    the entries kept in memory, most laid out by the native writer. Returns
    the number of entries written."""
    header = HeaderState.from_document(document)
    target_locale = document.target_locale
    entries = MemoryEntries(target_locale)
    try:
        return _write_entries_from_memory(header, target_locale, entries, pairs, path, cancellation, undo)
    finally:
        entries.close()


def _write_entries_from_memory(
    header: HeaderState,
    target_locale: str | None,
    entries: MemoryEntries,
    pairs: Iterator[Any],
    path: Path,
    cancellation: Any,
    undo: int,
) -> int:
    folded = None if target_locale is None else target_locale.lower()
    write: Any = native_module().write_po_entries
    try:
        while True:
            batch, failure = next_batch(pairs)
            start = 0
            while start < len(batch):
                raise_if_cancelled(cancellation)
                # The records waiting claim their pairs before the native
                # writer claims the next ones.
                if entries.has_pending:
                    entries.finish()
                written: Any = write(batch, start, target_locale, folded, undo, entries.keys)
                text: bytes = written[0]
                stop: int = written[1]
                if text:
                    entries.add_run(text, written[2])
                if stop < len(batch):
                    if written[3] is not None:
                        # A plural form the native writer read, checked and made ready.
                        pair: tuple[str, Data] = batch[stop]
                        entries.add_native_form(pair[0], pair[1], written[3])
                    else:
                        unit_id, unit = _ready_pair(batch[stop], undo)
                        _add_unit(entries, header, unit_id, unit, target_locale)
                    stop += 1
                start = stop
            if failure is not None:
                raise failure
            if not batch:
                break
    finally:
        _close_iterator(pairs)
    entries.finish()
    raise_if_cancelled(cancellation)
    _write_collected(path, header, target_locale, entries, cancellation)
    return entries.entry_count


def _ready_pair(pair: object, undo: int) -> tuple[str, Data]:
    """A pair the native writer left, made ready as the projection makes it."""
    if undo == UNDO_AS_THEY_STAND:
        return _checked_item(pair)
    from varno.export_projection import prepare_export_item

    return _checked_item(prepare_export_item(pair, resolve_placeholders=undo == UNDO_RESOLVE))


class _CollectedEntries(Protocol):
    """What the spool and the in-memory entries both give once every unit is in."""

    @property
    def renamed_entries(self) -> int: ...

    @property
    def has_plural_entries(self) -> bool: ...

    def entries(
        self, target_locale: str | None, *, preserve_gettext_indexes: bool, nplurals: int | None, cancellation: Any
    ) -> Iterator[Any]: ...


def _write_collected(
    path: Path, header: HeaderState, target_locale: str | None, collected: _CollectedEntries, cancellation: Any
) -> None:
    """The file of the collected entries: the renames reported, the header
    completed for plural entries, then the header and every entry written."""
    if collected.renamed_entries:
        package_logger().info(
            "PO export: %d units repeated an earlier entry's context and msgid and were given their unit id "
            "as context",
            collected.renamed_entries,
        )
    if collected.has_plural_entries:
        header.ensure_plural_forms(target_locale)
    nplurals = checked_nplurals(header.metadata.get("Plural-Forms"))
    entries = collected.entries(
        target_locale,
        preserve_gettext_indexes=header.preserve_gettext_indexes,
        nplurals=nplurals,
        cancellation=cancellation,
    )
    try:
        write_atomically(path, _file_chunks(header, entries, cancellation), cancellation=cancellation)
    finally:
        # A failed write closes the spool's reader before the spool goes.
        _close_iterator(entries)


def _file_chunks(header: HeaderState, entries: Iterable[Any], cancellation: Any) -> Iterator[bytes]:
    """The file's UTF-8 text: the header, then every entry."""
    yield render_header(header)
    yield from _entry_chunks(entries, cancellation)
    raise_if_cancelled(cancellation)


def _spool_units(document: Structure, header: HeaderState, spool: _EntryCollector, cancellation: Any) -> None:
    items = _iter_items(document)
    target_locale = document.target_locale
    try:
        for item in items:
            unit_id, unit = _checked_item(item)
            raise_if_cancelled(cancellation)
            _add_unit(spool, header, unit_id, unit, target_locale)
    finally:
        _close_iterator(items)


class _EntryCollector(Protocol):
    """Where the units of one file become entries: the spool or the memory."""

    def add_singular(self, unit_id: str, unit: Data) -> None: ...

    def add_plural(self, base_id: str, unit_id: str, unit: Data) -> None: ...


def _add_unit(
    collector: _EntryCollector, header: HeaderState, unit_id: str, unit: Data, target_locale: str | None
) -> None:
    """One unit ready for export, refused, merged into the header or given
    to the collector as an entry or a plural form."""
    _refuse_unfit(unit_id, unit, target_locale)
    if is_gettext_header(unit):
        header.merge_gettext_header(unit, target_locale)
    elif unit.plural is None:
        collector.add_singular(unit_id, unit)
    else:
        collector.add_plural(_plural_group_id(unit_id, unit), unit_id, unit)


def _refuse_unfit(unit_id: str, unit: Data, target_locale: str | None) -> None:
    """A unit the file cannot hold as it stands: texts no PO file carries, or
    several translations in a file of one language that names none of them."""
    refuse_unwritable("PO", unit_id, unit)
    if target_locale is None and len(held_targets(unit)) > 1:
        raise ValueError(
            "translation unit " + repr(unit_id) + " has multiple targets; select a target locale for PO export"
        )


def _plural_group_id(unit_id: str, unit: Data) -> str:
    entry_index = extension_alias(unit.extensions, ("po_entry_index",))
    suffix = plural_suffix(unit_id)
    if entry_index is not None:
        return _PLURAL_GROUP_PREFIX + entry_index
    if suffix is not None:
        return suffix[0]
    return unit_id


def _checked_item(item: object) -> tuple[str, Data]:
    if isinstance(item, tuple) and len(item) == 2:
        unit_id: object = item[0]
        unit: object = item[1]
        if isinstance(unit_id, str) and type(unit) is Data:
            return unit_id, unit
    raise _type_error(_ITEM_TYPE, item)


def _iter_items(document: Structure) -> Iterable[object]:
    if isinstance(document, BaseStructure):
        return iter(document.data.items())
    items: Iterable[object] = document.items
    return iter(items)


def _close_iterator(items: object) -> None:
    close: object = getattr(items, "close", None)
    if close is not None:
        cast(_Closable, items).close()


def _entry_chunks(entries: Iterable[Any], cancellation: Any) -> Iterator[bytes]:
    """Every entry's text after a blank line: the native writer's runs as
    they are, records rendered by batches of about `_WRITE_CHUNK_CHARS`
    characters of text."""
    batch: list[Any] = []
    characters = 0
    for entry in entries:
        raise_if_cancelled(cancellation)
        if isinstance(entry, NativeRun):
            if batch:
                yield render_entries(batch)
                batch = []
                characters = 0
            yield entry.text
            continue
        batch.append(entry)
        characters += _entry_characters(entry)
        if characters >= WRITE_CHUNK_CHARS or len(batch) >= _RENDER_BATCH_ENTRIES:
            yield render_entries(batch)
            batch = []
            characters = 0
    if batch:
        yield render_entries(batch)


def _entry_characters(entry: Any) -> int:
    """About how long the entry's text is."""
    count: int = len(entry.msgid) + len(entry.msgstr) + len(entry.comment) + len(entry.tcomment)
    plural: dict[int, str] = entry.msgstr_plural
    for text in plural.values():
        count += len(text)
    return count


def _utf8_chunks(value: str) -> Iterator[bytes]:
    for start in range(0, len(value), WRITE_CHUNK_CHARS):
        yield value[start : start + WRITE_CHUNK_CHARS].encode("utf-8")


def _write_utf8(output: IO[bytes], value: str) -> None:
    for chunk in _utf8_chunks(value):
        output.write(chunk)

