"""The native XLIFF, TMX and PO readers as the package reads them: the
readers opened, their records read in batches, the header they report put
on a document, and the version of the native module.
"""

from __future__ import annotations

from collections.abc import Generator, Iterator
from typing import Any, Protocol, TypeAlias

from varno.type_checks import (
    expected_type_error as _type_error,
    checked_str as _str,
    checked_optional_str as _optional_str,
    checked_bool as _bool,
    checked_list as _list,
)
from varno.core.collection import collection_paused
from varno.data.structure import Data, StreamingStructure
from varno.core.native_binding import native_attribute
from varno.native_bridge.checks import checked_dict, checked_int, checked_none, checked_streaming

NativeRecord: TypeAlias = tuple[bool, str, str, str | None, list[tuple[str, str]], str, dict[str, str], bytes | None]


class NativeHeader(Protocol):
    """The document's header as both native readers hand it over."""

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
    def close(self) -> None: ...


class NativeReader(NativeHeader, Protocol):
    """What the package uses of the native XLIFF/TMX `Reader`."""

    @property
    def version(self) -> str: ...
    @property
    def source_locale(self) -> str | None: ...
    # The TMX header's own `srclang` and `tgtlang`, as written.
    @property
    def header_srclang(self) -> str | None: ...
    @property
    def header_tgtlang(self) -> str | None: ...
    def read_batch(self, batch_size: int = 256) -> list[NativeRecord]: ...
    def project_placeholders(
        self, runtime_placeholders: bool, inline_placeholders: bool, syntaxes: list[str] | None = None,
        workers: int = 1,
    ) -> None: ...
    def read_to_end(self) -> None: ...


class NativePoReader(NativeHeader, Protocol):
    """What the package uses of the native `PoReader`."""

    @property
    def source_locale(self) -> str: ...
    def read_batch(self, batch_size: int = 256) -> list[tuple[str, Data]]: ...


DEFAULT_BATCH_SIZE = 256

# The native readers read the units with inline codes (and the XLIFF units
# with children the element road passes over) themselves; tests turn this
# off to hold that road to the element road, which then reads every such
# unit from its XML.
RICH_UNITS = True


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
    reader: NativeReader = native_attribute("Reader")(
        path, format_name, source_language, target_language, mode, rich_units=RICH_UNITS
    )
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
    reader: NativePoReader = native_attribute("PoReader")(path, source_locale, target_locale, mode)
    return reader


def iter_batches(reader: Any, batch_size: int) -> Generator[Any, None, None]:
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
        checked_none(reader.close())


def read_native_batch(reader: NativeReader, batch_size: int = DEFAULT_BATCH_SIZE) -> list[NativeRecord]:
    """The reader's next records; an empty list once they ran out. For a
    caller that walks the records itself, closing the reader with
    `close_native_reader` when it stops."""
    with collection_paused():
        return _list(reader.read_batch(batch_size))


def read_projected_batch(reader: NativeReader, batch_size: int = DEFAULT_BATCH_SIZE) -> list[object]:
    """`read_native_batch` of a reader told to project placeholders, whose
    records are 9-tuples ending with what its projection gave (or 8-tuples
    when both projection switches are off); each record is the caller's to
    check."""
    reading: Any = reader
    with collection_paused():
        return _list(reading.read_batch(batch_size))


def record_codes(last: object) -> tuple[object, list[object] | None, bool]:
    """What the last item of a reader's 9-item record says (None aside,
    which says nothing was done): the unit's compact tags and each target
    pair's (None, None when the record holds no codes) and whether the
    reader projected the record's placeholders."""
    if last is True:
        return None, None, True
    if isinstance(last, tuple) and len(last) == 3:
        targets: object = last[1]
        return last[0], _list(targets), _bool(last[2])
    raise _type_error("True or tuple of 3 items", last)


def close_native_reader(reader: NativeReader) -> None:
    closing: Any = reader
    checked_none(closing.close())


def read_native_to_end(reader: NativeReader) -> None:
    """Read the reader's units left to the file's end, none made into
    objects, for the header the whole file gives; the reader is closed in
    any case."""
    try:
        reading: Any = reader
        checked_none(reading.read_to_end())
    finally:
        close_native_reader(reader)


# The target languages of a whole XLIFF file: its target locale (None where
# it names several or none), that locale's language, and every target locale
# and language in the order of the file.
XliffLanguages: TypeAlias = tuple[str | None, str | None, tuple[str, ...], tuple[str, ...]]


def xliff_target_languages(path: str) -> XliffLanguages:
    """The target languages of the whole XLIFF file at `path`, as the native
    reader reports them once it has read the file to its end. A scan of the
    markup alone tells them where it can; otherwise the reader reads every
    unit (none made into objects), and a fault of the file is raised."""
    _str(path)
    scanned: object = native_attribute("xliff_target_languages")(path)
    if scanned is not None:
        if not isinstance(scanned, tuple) or len(scanned) != 4:
            raise _type_error("tuple of 4 items or None", scanned)
        return (
            _optional_str(scanned[0]),
            _optional_str(scanned[1]),
            tuple(_str(locale) for locale in _list(scanned[2])),
            tuple(_str(language) for language in _list(scanned[3])),
        )
    reader = open_native_reader(path, "xliff")
    read_native_to_end(reader)
    return (
        _optional_str(reader.target_locale),
        _optional_str(reader.target_language),
        tuple(_list(reader.target_locales)),
        tuple(_list(reader.target_languages)),
    )


class NativeUnits(Protocol):
    """What the package uses of the native `InterchangeUnits`: an XLIFF
    stream's units, built natively batch by batch."""

    @property
    def closed(self) -> bool: ...
    def read_batch(self) -> tuple[list[tuple[str, Data]], list[int]] | None: ...
    def close(self) -> None: ...


# A batch of built units, and the positions among them of the units whose
# placeholders are left to the caller to project.
UnitBatch: TypeAlias = tuple[list[tuple[str, Data]], list[int]]


def open_native_units(
    path: str, runtime_placeholders: bool, inline_placeholders: bool, placeholder_syntaxes: list[str] | None
) -> NativeUnits:
    """The units of the XLIFF file at `path`, of one target language or
    none, built as the whole read builds them; the file is opened now."""
    _str(path)
    _bool(runtime_placeholders)
    _bool(inline_placeholders)
    units: NativeUnits = native_attribute("InterchangeUnits")(
        path,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
        rich_units=RICH_UNITS,
    )
    return units


def unit_batches(units: NativeUnits) -> Generator[UnitBatch, None, None]:
    """The batches of `units` until they run out; closing this closes them."""
    try:
        while True:
            batch: object = units.read_batch()
            if batch is None:
                return
            if not isinstance(batch, tuple) or len(batch) != 2:
                raise _type_error("tuple of 2 items or None", batch)
            yield _list(batch[0]), _list(batch[1])
    finally:
        closing: Any = units
        checked_none(closing.close())


def iter_native_records(reader: NativeReader, batch_size: int = DEFAULT_BATCH_SIZE) -> Iterator[NativeRecord]:
    """The reader's records, read in batches; the reader is closed when they stop."""
    checked_int(batch_size)
    return iter_batches(reader, batch_size)


def iter_native_po_records(
    reader: NativePoReader, batch_size: int = DEFAULT_BATCH_SIZE
) -> Iterator[tuple[str, Data]]:
    """The PO reader's pairs, read in batches; the reader is closed when they stop."""
    checked_int(batch_size)
    return iter_batches(reader, batch_size)


def apply_po_reader_metadata(document: StreamingStructure, reader: NativePoReader) -> None:
    """Copy the reader's document header onto the document, field by field."""
    target = checked_streaming(document)
    target.source_locale = _str(reader.source_locale)
    target.target_locale = _optional_str(reader.target_locale)
    target.target_locales = tuple(_list(reader.target_locales))
    target.export_origin = _str(reader.export_origin)
    target.export_timestamp = _str(reader.export_timestamp)
    target.source_language = _optional_str(reader.source_language)
    target.target_language = _optional_str(reader.target_language)
    target.target_languages = tuple(_list(reader.target_languages))
    replace_extensions(target, reader.extensions)


def replace_extensions(document: StreamingStructure, extensions: object) -> None:
    # The map object stays the document's own: holders of it see the change.
    checked = checked_dict(extensions)
    own = document.extensions
    own.clear()
    own.update(checked)


def native_backend_version() -> str:
    return _str(native_attribute("backend_version")())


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
