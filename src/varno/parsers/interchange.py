"""The package side of the native XLIFF, TMX and PO backend.

Readers of the native module are opened and iterated in batches; whole files
are read, converted and exported natively where the native module accepts
them. A fast path declines by returning None, and the caller then takes the
package's own reader or exporter.

The native module is imported by each function that needs it, at each call,
so that loading this module never loads it and a failed import is tried
again by the next call.
"""

from __future__ import annotations

import importlib
from collections.abc import Callable, Generator, Iterator
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Protocol, TypeAlias

from varno.type_checks import (
    expected_type_error as _type_error,
    checked_str as _str,
    checked_optional_str as _optional_str,
    checked_bool as _bool,
    checked_list as _list,
)
from varno.core.collection import collection_paused
from varno.data.structure import BaseStructure, Data, StreamingStructure, held_targets, holds_tags
from varno.data.whole_documents import with_units
from varno.io.atomic import atomic_output_file
from varno.io.text_faults import is_character_error, unit_text_fault

NativeRecord: TypeAlias = tuple[bool, str, str, str | None, list[tuple[str, str]], str, dict[str, str], bytes | None]

_NATIVE_MODULE = "varno._interchange_native"
_ITEM_TYPE = "tuple[str, varno.data.structure.Data]"
_BASE_TYPE = "varno.data.structure.BaseStructure"
_STREAMING_TYPE = "varno.data.structure.StreamingStructure"


class NativeReader(Protocol):
    """What the package uses of the native XLIFF/TMX `Reader`."""

    @property
    def version(self) -> str: ...
    @property
    def source_locale(self) -> str | None: ...
    @property
    def target_locale(self) -> str | None: ...
    @property
    def source_language(self) -> str | None: ...
    @property
    def target_language(self) -> str | None: ...
    @property
    def target_locales(self) -> list[str]: ...
    @property
    def target_languages(self) -> list[str]: ...
    @property
    def export_origin(self) -> str: ...
    @property
    def export_timestamp(self) -> str: ...
    @property
    def extensions(self) -> dict[str, str]: ...
    # The TMX header's own `srclang` and `tgtlang`, as written.
    @property
    def header_srclang(self) -> str | None: ...
    @property
    def header_tgtlang(self) -> str | None: ...
    @property
    def closed(self) -> bool: ...
    def read_batch(self, batch_size: int = 256) -> list[NativeRecord]: ...
    def project_placeholders(
        self, runtime_placeholders: bool, inline_placeholders: bool, syntaxes: list[str] | None = None
    ) -> None: ...
    def close(self) -> None: ...


class NativePoReader(Protocol):
    """What the package uses of the native `PoReader`."""

    @property
    def source_locale(self) -> str: ...
    @property
    def target_locale(self) -> str | None: ...
    @property
    def source_language(self) -> str | None: ...
    @property
    def target_language(self) -> str | None: ...
    @property
    def target_locales(self) -> list[str]: ...
    @property
    def target_languages(self) -> list[str]: ...
    @property
    def export_origin(self) -> str: ...
    @property
    def export_timestamp(self) -> str: ...
    @property
    def extensions(self) -> dict[str, str]: ...
    @property
    def closed(self) -> bool: ...
    def read_batch(self, batch_size: int = 256) -> list[tuple[str, Data]]: ...
    def close(self) -> None: ...


_DEFAULT_BATCH_SIZE = 256


class _ClosableIterator(Protocol):
    def __next__(self) -> Any: ...
    def close(self) -> None: ...


class _NativeStreamingExporter(Protocol):
    def export(self, document: StreamingStructure, target_path: Any, output_format: str) -> int | None: ...


class _NativeConversionFallback(Exception):
    """The native call declined; the guarded write discards its output."""


# --- checks -----------------------------------------------------------------


def _int(value: object) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise _type_error("int", value)
    return value


def _dict(value: object) -> dict[Any, Any]:
    if not isinstance(value, dict):
        raise _type_error("dict", value)
    return value


def _none(value: object) -> None:
    if value is not None:
        raise _type_error("None", value)


def _optional_count(value: object) -> int | None:
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, int):
        raise _type_error("int or None", value)
    return value


def _base(document: object) -> BaseStructure:
    if type(document) is not BaseStructure:
        raise _type_error(_BASE_TYPE, document)
    assert isinstance(document, BaseStructure)
    return document


def _streaming(document: object) -> StreamingStructure:
    if type(document) is not StreamingStructure:
        raise _type_error(_STREAMING_TYPE, document)
    assert isinstance(document, StreamingStructure)
    return document


def _native(name: str) -> Any:
    """`from varno._interchange_native import <name>`, at each call."""
    module = importlib.import_module(_NATIVE_MODULE)
    try:
        return getattr(module, name)
    except AttributeError:
        raise ImportError(f"cannot import name {name!r} from {_NATIVE_MODULE!r}", name=_NATIVE_MODULE) from None


# --- readers and record iteration -------------------------------------------


def open_native_reader(
    path: str,
    format_name: str,
    source_language: str | None = None,
    target_language: str | None = None,
    mode: str = "full",
) -> NativeReader:
    _str(path)
    _str(format_name)
    _optional_str(source_language)
    _optional_str(target_language)
    _str(mode)
    reader: NativeReader = _native("Reader")(path, format_name, source_language, target_language, mode)
    return reader


def open_native_po_reader(
    path: str,
    source_locale: str | None = None,
    target_locale: str | None = None,
    mode: str = "auto",
) -> NativePoReader:
    _str(path)
    _optional_str(source_locale)
    _optional_str(target_locale)
    _str(mode)
    reader: NativePoReader = _native("PoReader")(path, source_locale, target_locale, mode)
    return reader


def _iter_batches(reader: Any, batch_size: int) -> Generator[Any, None, None]:
    if batch_size < 1:
        raise ValueError("batch_size must be at least 1")
    try:
        while True:
            with collection_paused():
                batch = _list(reader.read_batch(batch_size))
            if not batch:
                break
            yield from batch
    finally:
        _none(reader.close())


def read_native_batch(reader: NativeReader, batch_size: int = _DEFAULT_BATCH_SIZE) -> list[NativeRecord]:
    """The reader's next records; an empty list once they ran out. For a
    caller that walks the records itself, closing the reader with
    `close_native_reader` when it stops."""
    with collection_paused():
        return _list(reader.read_batch(batch_size))


def read_projected_batch(reader: NativeReader, batch_size: int = _DEFAULT_BATCH_SIZE) -> list[object]:
    """`read_native_batch` of a reader told to project placeholders, whose
    records are 9-tuples ending with what its projection gave (or 8-tuples
    when both projection switches are off); each record is the caller's to
    check."""
    reading: Any = reader
    with collection_paused():
        return _list(reading.read_batch(batch_size))


def close_native_reader(reader: NativeReader) -> None:
    closing: Any = reader
    _none(closing.close())


def iter_native_records(reader: NativeReader, batch_size: int = _DEFAULT_BATCH_SIZE) -> Iterator[NativeRecord]:
    """The reader's records, read in batches; the reader is closed when they stop."""
    _int(batch_size)
    return _iter_batches(reader, batch_size)


def iter_native_po_records(
    reader: NativePoReader, batch_size: int = _DEFAULT_BATCH_SIZE
) -> Iterator[tuple[str, Data]]:
    """The PO reader's pairs, read in batches; the reader is closed when they stop."""
    _int(batch_size)
    return _iter_batches(reader, batch_size)


def _apply_po_reader_metadata(document: StreamingStructure, reader: NativePoReader) -> None:
    """Copy the reader's document header onto the document, field by field."""
    target = _streaming(document)
    target.source_locale = _str(reader.source_locale)
    target.target_locale = _optional_str(reader.target_locale)
    target.target_locales = tuple(_list(reader.target_locales))
    target.export_origin = _str(reader.export_origin)
    target.export_timestamp = _str(reader.export_timestamp)
    target.source_language = _optional_str(reader.source_language)
    target.target_language = _optional_str(reader.target_language)
    target.target_languages = tuple(_list(reader.target_languages))
    _replace_extensions(target, reader.extensions)


def _replace_extensions(document: StreamingStructure, extensions: object) -> None:
    # The map object stays the document's own: holders of it see the change.
    checked = _dict(extensions)
    own = document.extensions
    own.clear()
    own.update(checked)


def native_backend_version() -> str:
    return _str(_native("backend_version")())


# --- materialisation and conversion -------------------------------------------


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
    materialize = _native("materialize_interchange")
    result: object = materialize(str(source_path), input_format, source_language, target_language, domain, mode)
    if result is None:
        return None
    if type(result) is not BaseStructure:
        raise _type_error("varno.data.structure.BaseStructure or None", result)
    assert isinstance(result, BaseStructure)
    return result


def try_native_projected_materialize(
    source_path: Any,
    input_format: str,
    *,
    runtime_placeholders: bool,
    inline_placeholders: bool,
    placeholder_syntaxes: list[str] | None,
    source_language: str | None = None,
    target_language: str | None = None,
    domain: str | None = None,
    mode: str = "full",
    progress: Callable[[int], object] | None = None,
) -> tuple[BaseStructure, list[str]] | None:
    """`try_native_materialize` with the placeholders of the plain units
    projected as they are built: the document and the ids of the units
    left to the caller to project, in document order, or None when
    declined. `progress`, when given, is called with the number of units
    of each batch once they are built."""
    _str(input_format)
    _optional_str(source_language)
    _optional_str(target_language)
    _optional_str(domain)
    _str(mode)
    materialize = _native("materialize_interchange")
    result: object = materialize(
        str(source_path),
        input_format,
        source_language,
        target_language,
        domain,
        mode,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
        progress=progress,
    )
    if result is None:
        return None
    if type(result) is BaseStructure:
        # Both switches off: nothing was projected, nothing is left.
        assert isinstance(result, BaseStructure)
        return result, []
    if not isinstance(result, tuple) or len(result) != 2:
        raise _type_error("tuple[varno.data.structure.BaseStructure, list[str]] or None", result)
    document: object = result[0]
    left: object = result[1]
    if type(document) is not BaseStructure or not isinstance(left, list):
        raise _type_error("tuple[varno.data.structure.BaseStructure, list[str]] or None", result)
    assert isinstance(document, BaseStructure)
    for unit_id in left:
        _str(unit_id)
    return document, left


def try_native_po_materialize(
    source_path: Any,
    *,
    source_locale: str = "",
    target_locale: str | None = None,
    mode: str = "auto",
    runtime_placeholders: bool = False,
    inline_placeholders: bool = False,
    placeholder_syntaxes: list[str] | None = None,
    progress: Callable[[int], object] | None = None,
) -> BaseStructure:
    """The whole PO file as a document, its units' placeholders projected
    as they are read when either switch is on; `progress`, when given, is
    called with the number of units of each batch once they are built.
    This path never declines."""
    _str(source_locale)
    _optional_str(target_locale)
    _str(mode)
    _bool(runtime_placeholders)
    _bool(inline_placeholders)
    materialize = _native("materialize_po")
    locale = source_locale if source_locale else None
    result: object = materialize(
        str(source_path),
        locale,
        target_locale,
        mode,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
        progress=progress,
    )
    if type(result) is not BaseStructure:
        raise _type_error(_BASE_TYPE, result)
    assert isinstance(result, BaseStructure)
    return result


def _guarded_native_write(
    function_name: str, target_path: Any, leading: tuple[Any, ...], trailing: tuple[Any, ...]
) -> int | None:
    """Let a native function fill a private temporary file, then commit it.

    The native module writes by path. The path it gets names a file no other
    user can open or replace (`atomic_output_file`); a declined or failed call
    never reaches the target. An I/O error of the write names the target,
    not the temporary file the caller never saw.
    """
    function = _native(function_name)
    target = Path(target_path)
    try:
        with atomic_output_file(target) as temporary:
            try:
                count = _optional_count(function(*leading, str(temporary), *trailing))
            except OSError as error:
                if error.filename == str(temporary):
                    error.filename = str(target)
                raise
            if count is None:
                raise _NativeConversionFallback()
    except _NativeConversionFallback:
        return None
    return count


def convert_native_path(
    source_path: Any,
    target_path: Any,
    input_format: str,
    output_format: str,
    *,
    source_language: str | None = None,
    target_language: str | None = None,
    mode: str = "full",
    copy_if_same: bool = False,
) -> int | None:
    """Convert one file into another natively; the units written, or None."""
    _str(input_format)
    _str(output_format)
    _optional_str(source_language)
    _optional_str(target_language)
    _str(mode)
    _bool(copy_if_same)
    return _guarded_native_write(
        "convert_interchange",
        target_path,
        (str(source_path),),
        (input_format, output_format, source_language, target_language, mode, copy_if_same),
    )


# --- export fast paths --------------------------------------------------------

# `export_projection.UnitNote`, named here so that a read does not load the
# export projection: (unit id, lost or invented a code, unpaired a code).
_UnitNote: TypeAlias = tuple[str | None, bool, bool]


def _has_tag_records(data: Data) -> bool:
    if holds_tags(data):
        return True
    for target in held_targets(data).values():
        if holds_tags(target):
            return True
    return False


def _resolved_document(document: BaseStructure, stale_units: list[_UnitNote]) -> BaseStructure:
    """`_resolved_for`, for a writer of codes in pairs only (PO)."""
    return _resolved_for(document, stale_units, False)


def _resolved_interchange_document(document: BaseStructure, stale_units: list[_UnitNote]) -> BaseStructure:
    """`_resolved_for`, for the XLIFF and TMX writers, which write a code left
    without its partner as an isolated code."""
    return _resolved_for(document, stale_units, True)


def _resolved_for(document: BaseStructure, stale_units: list[_UnitNote], keep_unpaired: bool) -> BaseStructure:
    """The document with the placeholders of its units resolved to their text.

    Readers project placeholders into tokens and tag records; the package's
    writers resolve them before writing, and the native writers must receive
    the same resolved units, or the tokens reach the output. Units without
    tag records are shared; the document itself is returned when none has any.
    Units written from their text instead of stale parts are noted in
    `stale_units`, for a warning once the native writer has taken them.
    """
    data: dict[str, Data] = document.data
    if not isinstance(data, dict):
        return document  # the native writer reports a data field of the wrong kind
    if not any(_has_tag_records(unit) for unit in data.values()):
        return document
    # The export projection's own step, so that edited translations and
    # texts read with their tags come out as on every other road.
    from varno.export_projection import prepare_export_data as prepare

    resolved: dict[str, Data] = {}
    for unit_id, unit in data.items():
        resolved[unit_id] = (
            prepare(
                unit,
                resolve_placeholders=True,
                unit_id=unit_id,
                stale_units=stale_units,
                keep_unpaired=keep_unpaired,
            )
            if _has_tag_records(unit)
            else unit
        )
    return with_units(document, resolved)


def _input_format(document: BaseStructure | StreamingStructure) -> str | None:
    return _optional_str(document.extensions.get("input_format"))


def try_native_base_export(
    document: BaseStructure, target_path: Any, output_format: str, *, group_by_resource: bool = False
) -> int | None:
    """Write an in-memory document as XLIFF or TMX natively, or decline.

    `group_by_resource` gives the form the exporter always writes: one
    `file` per run of units of one resource.
    """
    _base(document)
    _str(output_format)
    _bool(group_by_resource)
    if output_format == "tmx" and _has_target_of_no_locale(document):
        # The exporter refuses a translation it cannot name a language for;
        # the native writers would leave it out.
        return None
    if _input_format(document) == "po":
        count = try_native_base_po_interchange_export(document, target_path, output_format)
        if count is not None:
            return count
        return _naming_text_faults(document, output_format, lambda: _written_noting(
            _resolved_interchange_document, document, lambda resolved: _guarded_native_write(
                "export_base_interchange", target_path, (resolved,), (output_format,)
            ), True
        ))
    # The native writer makes the units ready itself, as the export
    # projection does, and names the units it wrote from their text.
    stale_units: list[_UnitNote] = []
    count = _naming_text_faults(document, output_format, lambda: _guarded_native_write(
        "export_base_interchange", target_path, (document,), (output_format, stale_units)
    ))
    if count is not None and stale_units:
        from varno.export_projection import warn_stale_units

        warn_stale_units(stale_units, True)
    return count


def _has_target_of_no_locale(document: BaseStructure) -> bool:
    """Whether a unit's own target has no locale: the document names no
    target locale, nor a single declared one."""
    if document.target_locale is not None or len(set(document.target_locales)) == 1:
        return False
    for unit in document.data.values():
        if unit.target is not None:
            return True
    return False


def _po_interchange_export(document: BaseStructure, target_path: Any, output_format: str) -> int | None:
    return _guarded_native_write("export_base_po_interchange", target_path, (document,), (output_format,))


def try_native_base_po_interchange_export(document: BaseStructure, target_path: Any, output_format: str) -> int | None:
    """Write a document read from PO as XLIFF or TMX with its PO data, or decline."""
    _base(document)
    _str(output_format)
    return _naming_text_faults(document, output_format, lambda: _written_noting(
        _resolved_interchange_document,
        document,
        lambda resolved: _po_interchange_export(resolved, target_path, output_format),
        True,
    ))


def _naming_text_faults(document: BaseStructure, output_format: str, write: Callable[[], int | None]) -> int | None:
    """`write`, with the native writer's refusal of a character (which names
    neither the unit nor, for a lone surrogate, the character) replaced by
    one that names both."""
    try:
        return write()
    except (ValueError, UnicodeEncodeError) as error:
        if not is_character_error(error):
            raise
        subject = output_format.upper() + " text"
        for unit_id, unit in document.data.items():
            fault = unit_text_fault(subject, unit_id, unit, True)
            if fault is not None:
                raise fault from error
        raise


def _written_noting(
    resolve: Callable[[BaseStructure, list[_UnitNote]], BaseStructure],
    document: BaseStructure,
    write: Callable[[BaseStructure], int | None],
    keep_unpaired: bool,
) -> int | None:
    """`write` over the resolved document; the units written from their text
    are named in warnings only when the write was not declined."""
    stale_units: list[_UnitNote] = []
    count = write(resolve(document, stale_units))
    if count is not None and stale_units:
        from varno.export_projection import warn_stale_units

        warn_stale_units(stale_units, keep_unpaired)
    return count


def try_native_base_po_export(document: BaseStructure, target_path: Any, *, mode: str = "auto") -> int | None:
    """Write an in-memory document as PO natively, or decline."""
    _base(document)
    _str(mode)
    return _written_noting(_resolved_document, document, lambda resolved: _guarded_native_write(
        "export_base_po", target_path, (resolved,), (mode,)
    ), False)


def try_native_interchange_export(
    document: StreamingStructure, target_path: Any, output_format: str, *, group_by_resource: bool = False
) -> int | None:
    """Let a streaming document's item source export it natively, or decline."""
    _streaming(document)
    _str(output_format)
    _bool(group_by_resource)
    items: object = document.items
    if group_by_resource:
        return None
    if isinstance(items, NativeInterchangeItems):
        return items.export(document, target_path, output_format)
    try:
        marker: object = getattr(items, "_varno_native_office")
    except AttributeError:
        return None
    if marker is not True:
        return None
    exporter: Any = items
    return _optional_count(exporter.export(document, target_path, output_format))


# --- native item streams ------------------------------------------------------


@dataclass(frozen=True, slots=True)
class NativeDocumentSnapshot:
    """The ten metadata fields of a streaming document at one moment."""

    source_locale: str
    target_locale: str | None
    target_locales: tuple[Any, ...]
    format_version: str
    export_origin: str
    export_timestamp: str
    source_language: str | None
    target_language: str | None
    target_languages: tuple[Any, ...]
    extensions: tuple[Any, ...]

    @classmethod
    def from_document(cls, document: StreamingStructure) -> NativeDocumentSnapshot:
        checked = _streaming(document)
        return cls(
            source_locale=checked.source_locale,
            target_locale=checked.target_locale,
            target_locales=checked.target_locales,
            format_version=checked.format_version,
            export_origin=checked.export_origin,
            export_timestamp=checked.export_timestamp,
            source_language=checked.source_language,
            target_language=checked.target_language,
            target_languages=checked.target_languages,
            extensions=tuple(sorted(checked.extensions.items(), key=_pair_key)),
        )

    def matches(self, document: StreamingStructure) -> bool:
        return self == NativeDocumentSnapshot.from_document(document)


def _pair_key(pair: tuple[str, Any]) -> str:
    return pair[0]


class NativeInterchangeItems:
    """The items of a streamed XLIFF, TMX or PO file, handed through unchanged.

    While nothing has been taken and the document's metadata is unchanged,
    `export` converts the source file natively instead of reading the items.
    """

    def __init__(
        self,
        items: Any,
        source_path: str,
        input_format: str,
        source_language: str | None,
        target_language: str | None,
        mode: str,
        copy_if_same: bool,
        snapshot: NativeDocumentSnapshot,
        close_source: Callable[[], object],
        settle_header: Callable[[StreamingStructure], None] | None = None,
    ) -> None:
        _str(source_path)
        _str(input_format)
        _optional_str(source_language)
        _optional_str(target_language)
        _str(mode)
        _bool(copy_if_same)
        checked_snapshot: object = snapshot
        if not isinstance(checked_snapshot, NativeDocumentSnapshot):
            raise _type_error("varno.parsers.interchange.NativeDocumentSnapshot", checked_snapshot)
        self._items: Any = items
        self._source_path = source_path
        self._input_format = input_format
        self._source_language = source_language
        self._target_language = target_language
        self._mode = mode
        self._copy_if_same = copy_if_same
        self._snapshot = snapshot
        self._close_source = close_source
        self._settle_header = settle_header
        self._started = False
        self._closed = False
        self._exporting = False

    def __iter__(self) -> NativeInterchangeItems:
        return self

    def __next__(self) -> tuple[str, Data]:
        if self._closed:
            raise StopIteration
        self._started = True
        try:
            item: object = next(self._items)
            if not (isinstance(item, tuple) and len(item) == 2 and isinstance(item[0], str) and isinstance(item[1], Data)):
                raise _type_error(_ITEM_TYPE, item)
            unit_id: str = item[0]
            data: Data = item[1]
            return unit_id, data
        except BaseException:
            self.close()
            raise

    def close(self) -> None:
        if self._closed:
            return
        self._closed = True
        close: object = getattr(self._items, "close", None)
        if close is not None:
            closer: Any = close
            closer()
        self._close_source()

    def export(self, document: StreamingStructure, target_path: Any, output_format: str) -> int | None:
        """Convert the source file natively; None when that is not possible now."""
        _streaming(document)
        _str(output_format)
        if self._started or self._closed or self._exporting:
            return None
        if not self._snapshot.matches(document):
            return None
        if self._input_format == "po" and output_format == "tmx" and not _names_a_target_locale(document):
            # A catalog of no language: its translations have no `tuv` to go
            # to, and the whole catalog's writer says so, as it does for the
            # document read whole.
            return None
        self._exporting = True
        try:
            count = convert_native_path(
                self._source_path,
                target_path,
                self._input_format,
                output_format,
                source_language=self._source_language,
                target_language=self._target_language,
                mode=self._mode,
                copy_if_same=self._copy_if_same and self._input_format == output_format,
            )
            if count is None:
                self._refresh_document_metadata(document)
        except BaseException:
            try:
                self.close()
            finally:
                self._exporting = False
            raise
        self._exporting = False
        if count is None:
            return None
        self.close()
        return count

    def settle_header(self, document: StreamingStructure) -> None:
        """Give the document, before any of its units is read, the header the
        whole file gives, where its format learns it from the units (the
        target languages of TMX); once, and only while the items are untouched
        and the document's header is the reader's."""
        settle = self._settle_header
        if settle is None or self._started or self._closed or not self._snapshot.matches(document):
            return
        self._settle_header = None
        settle(document)
        self._snapshot = NativeDocumentSnapshot.from_document(document)

    def _refresh_document_metadata(self, document: StreamingStructure) -> None:
        """Copy the header a native reader reports after the whole source onto
        the document, for the exporter that takes over after a decline."""
        checked = _streaming(document)
        if self._settle_header is not None:
            self.settle_header(checked)
            return
        if self._input_format == "po":
            po_reader = open_native_po_reader(self._source_path, self._source_language, self._target_language, self._mode)
            _read_to_end_then(po_reader, lambda: _apply_po_reader_metadata(checked, po_reader))
            return
        reader = open_native_reader(
            self._source_path, self._input_format, self._source_language, self._target_language, self._mode
        )
        _read_to_end_then(reader, lambda: self._apply_reader_metadata(checked, reader))

    def _apply_reader_metadata(self, document: StreamingStructure, reader: NativeReader) -> None:
        source_locale = _optional_str(reader.source_locale)
        document.source_locale = source_locale if source_locale is not None else ""
        document.target_locale = _optional_str(reader.target_locale)
        document.target_locales = tuple(_list(reader.target_locales))
        document.export_origin = _str(reader.export_origin)
        document.export_timestamp = _str(reader.export_timestamp)
        document.source_language = _optional_str(reader.source_language)
        document.target_language = _optional_str(reader.target_language)
        document.target_languages = tuple(_list(reader.target_languages))
        extensions = dict(_dict(reader.extensions))
        if self._input_format == "xliff":
            extensions["xliff_version"] = _str(reader.version)
        _replace_extensions(document, extensions)


def _names_a_target_locale(document: StreamingStructure) -> bool:
    return document.target_locale is not None or bool(document.target_locales)


def _read_to_end_then(reader: Any, apply: Callable[[], None]) -> None:
    """Read the reader to its end, apply its header, and close it in any case;
    a failing close replaces the error of the steps."""
    try:
        while _list(reader.read_batch(_DEFAULT_BATCH_SIZE)):
            pass
        apply()
    finally:
        _none(reader.close())


def attach_native_items(
    document: StreamingStructure,
    *,
    source_path: str,
    input_format: str,
    source_language: str | None,
    target_language: str | None,
    mode: str,
    copy_if_same: bool,
    close_source: Callable[[], object],
    settle_header: Callable[[StreamingStructure], None] | None = None,
) -> None:
    """Put a native item stream in the place of the document's items;
    ``settle_header`` gives the document the header of the whole file before
    it is written (`settle_streamed_header`)."""
    checked = _streaming(document)
    items = iter(checked.items)
    snapshot = NativeDocumentSnapshot.from_document(checked)
    checked.items = NativeInterchangeItems(
        items, source_path, input_format, source_language, target_language, mode, copy_if_same, snapshot, close_source,
        settle_header,
    )


def settle_streamed_header(document: StreamingStructure) -> None:
    """Before a streaming document is written: a native item stream whose
    format learns its header from the units gives it the whole file's."""
    items: object = document.items
    if isinstance(items, NativeInterchangeItems):
        items.settle_header(document)


# A unit as a reader that may project placeholders hands it out: whether
# its placeholders were projected already rides along.
MarkedItem: TypeAlias = tuple[str, Data, bool]


def unmarked_items(marked: Generator[MarkedItem, None, None]) -> Generator[tuple[str, Data], None, None]:
    """The units of `marked` without their marks; closing this closes it, so
    a consumer that stops early closes the reader behind it."""
    try:
        for unit_id, data, _ in marked:
            yield unit_id, data
    finally:
        marked.close()
