"""The items of a streamed XLIFF, TMX or PO file, handed through as the
native reader gives them, and converted natively while untouched."""

from __future__ import annotations

from collections.abc import Callable
from typing import Any, ClassVar

from varno.type_checks import (
    expected_type_error as _type_error,
    checked_str as _str,
    checked_optional_str as _optional_str,
    checked_bool as _bool,
    checked_list as _list,
)
from varno.core.records import FrozenRecord, register_fields_twin
from varno.data.structure import Data, StreamingStructure
from varno.native_bridge.checks import checked_dict, checked_none, checked_streaming
from varno.native_bridge.read.records import (
    DEFAULT_BATCH_SIZE,
    NativeReader,
    apply_po_reader_metadata,
    open_native_po_reader,
    open_native_reader,
    replace_extensions,
)

_ITEM_TYPE = "tuple[str, varno.data.structure.Data]"


class NativeDocumentSnapshot(FrozenRecord):
    """The ten metadata fields of a streaming document at one moment."""

    __slots__ = (
        "source_locale", "target_locale", "target_locales", "format_version", "export_origin", "export_timestamp",
        "source_language", "target_language", "target_languages", "extensions",
    )
    __match_args__: ClassVar[tuple[str, ...]] = (
        "source_locale", "target_locale", "target_locales", "format_version", "export_origin", "export_timestamp",
        "source_language", "target_language", "target_languages", "extensions",
    )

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

    def __new__(cls, *args: object, **kwargs: object) -> NativeDocumentSnapshot:
        # Made without its constructor (as pickle and copy make it), an
        # instance has its fields unset.
        return object.__new__(cls)

    def __init__(
        self,
        source_locale: str,
        target_locale: str | None,
        target_locales: tuple[Any, ...],
        format_version: str,
        export_origin: str,
        export_timestamp: str,
        source_language: str | None,
        target_language: str | None,
        target_languages: tuple[Any, ...],
        extensions: tuple[Any, ...],
    ) -> None:
        object.__setattr__(self, "source_locale", source_locale)
        object.__setattr__(self, "target_locale", target_locale)
        object.__setattr__(self, "target_locales", target_locales)
        object.__setattr__(self, "format_version", format_version)
        object.__setattr__(self, "export_origin", export_origin)
        object.__setattr__(self, "export_timestamp", export_timestamp)
        object.__setattr__(self, "source_language", source_language)
        object.__setattr__(self, "target_language", target_language)
        object.__setattr__(self, "target_languages", target_languages)
        object.__setattr__(self, "extensions", extensions)

    @classmethod
    def from_document(cls, document: StreamingStructure) -> NativeDocumentSnapshot:
        checked = checked_streaming(document)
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

    _varno_native_interchange: bool = True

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
        self._varno_native_interchange = True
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

    def takes(self, document: StreamingStructure, output_format: str) -> bool:
        """Whether the source file converts natively into `output_format`
        ("xliff" or "tmx") for this document now: nothing taken yet, and the
        document's header as it was read."""
        checked_streaming(document)
        _str(output_format)
        if output_format not in ("xliff", "tmx") or self._started or self._closed or self._exporting:
            return False
        if not self._snapshot.matches(document):
            return False
        # A catalog of no language: its translations have no `tuv` to go to,
        # and the whole catalog's writer says so, as it does for the document
        # read whole.
        return not (self._input_format == "po" and output_format == "tmx" and not _names_a_target_locale(document))

    def export(self, document: StreamingStructure, target_path: Any, output_format: str) -> int | None:
        """Convert the source file natively, where `takes` says it can; None
        when it cannot now, or when the conversion meets a unit the native
        converter leaves to the package's readers (its document then has the
        header of the whole file, for the writer that takes over)."""
        if not self.takes(document, output_format):
            return None
        self._exporting = True
        # Loaded here, at the first export: reading a stream needs no writer.
        from varno.native_bridge.write import lanes

        try:
            count = lanes.convert_native_path(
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
        checked = checked_streaming(document)
        if self._settle_header is not None:
            self.settle_header(checked)
            return
        if self._input_format == "po":
            po_reader = open_native_po_reader(self._source_path, self._source_language, self._target_language, self._mode)
            _read_to_end_then(po_reader, lambda: apply_po_reader_metadata(checked, po_reader))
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
        extensions = dict(checked_dict(reader.extensions))
        if self._input_format == "xliff":
            extensions["xliff_version"] = _str(reader.version)
        replace_extensions(document, extensions)


def _names_a_target_locale(document: StreamingStructure) -> bool:
    return document.target_locale is not None or bool(document.target_locales)


def _read_to_end_then(reader: Any, apply: Callable[[], None]) -> None:
    """Read the reader to its end, apply its header, and close it in any case;
    a failing close replaces the error of the steps."""
    try:
        while _list(reader.read_batch(DEFAULT_BATCH_SIZE)):
            pass
        apply()
    finally:
        checked_none(reader.close())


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
    checked = checked_streaming(document)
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


# The field tables `dataclasses` reads of these records (`varno.core.records`), made at the first ask.
register_fields_twin(
    "varno.native_bridge.read.items.NativeDocumentSnapshot", __name__, "NativeDocumentSnapshotFields",
    [("source_locale", "str"), ("target_locale", "str | None"), ("target_locales", "tuple[Any, ...]"),
     ("format_version", "str"), ("export_origin", "str"), ("export_timestamp", "str"),
     ("source_language", "str | None"), ("target_language", "str | None"), ("target_languages", "tuple[Any, ...]"),
     ("extensions", "tuple[Any, ...]")],
    frozen=True, slots=True,
)
