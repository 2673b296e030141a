"""Extractor of the package's own text document format.

The native `VarnoReader` reads the file; this class copies the document
header into its fields and hands the units out exactly as the reader built
them, without projection.
"""

from __future__ import annotations

from collections.abc import Generator
from typing import Any, Protocol, TypeAlias

from varno.type_checks import (
    expected_type_error as _type_error,
    checked_str as _str,
    checked_optional_str as _optional_str,
    checked_list as _list,
)
from varno.data.structure import Data
from varno.parsers.async_bridge import AsyncExtractionBridge
from varno.core.native_binding import native_attribute
from varno.io.decode_faults import varno_refusal

ExtractItem: TypeAlias = tuple[str, Data]

_NATIVE_BATCH_SIZE = 256
_ASYNC_BATCH_SIZE = 256



class NativeVarnoReader(Protocol):
    """What the extractor uses of the native `VarnoReader`."""

    @property
    def source_locale(self) -> str: ...
    @property
    def target_locale(self) -> str | None: ...
    @property
    def target_locales(self) -> list[str]: ...
    @property
    def format_version(self) -> str: ...
    @property
    def export_origin(self) -> str: ...
    @property
    def export_timestamp(self) -> str: ...
    @property
    def source_language(self) -> str | None: ...
    @property
    def target_language(self) -> str | None: ...
    @property
    def target_languages(self) -> list[str]: ...
    @property
    def extensions(self) -> dict[str, Any]: ...
    @property
    def closed(self) -> bool: ...
    def read_batch(self, batch_size: int = _NATIVE_BATCH_SIZE) -> list[ExtractItem]: ...
    def read_target_batch(
        self,
        locale: str,
        legacy_locale: str | None = None,
        include_missing: bool = True,
        batch_size: int = _NATIVE_BATCH_SIZE,
    ) -> list[ExtractItem]: ...
    def close(self) -> None: ...


def _close(reader: NativeVarnoReader) -> None:
    closer: Any = reader.close
    result: object = closer()
    if result is not None:
        raise _type_error("None", result)


class VarnoExtractor:
    """Units of one `.varno` file, in file order, with its header as fields."""

    filepath: str
    source_locale: str
    target_locale: str | None
    target_locales: tuple[str, ...]
    format_version: str
    export_origin: str
    export_timestamp: str
    source_language: str | None
    target_language: str | None
    target_languages: tuple[str, ...]
    extensions: dict[str, Any]
    _reader: NativeVarnoReader | None

    def __init__(self, filepath: str, *, eager: bool = True) -> None:
        checked_path: object = filepath
        if not isinstance(checked_path, str):
            raise _type_error("str", checked_path)
        checked_eager: object = eager
        if not isinstance(checked_eager, bool):
            raise _type_error("bool", checked_eager)
        self.filepath = filepath
        self.source_locale = ""
        self.target_locale = None
        self.target_locales = ()
        self.format_version = "0.1"
        self.export_origin = ""
        self.export_timestamp = ""
        self.source_language = None
        self.target_language = None
        self.target_languages = ()
        self.extensions = {}
        self._reader = None
        if eager:
            self._ensure_reader()

    def extract(self) -> Generator[ExtractItem, None, None]:
        """Every unit of the document, one at a time; the pass closes the reader."""
        reader = self._ensure_reader()
        try:
            while True:
                batch = _list(self._read(reader, _NATIVE_BATCH_SIZE))
                if not batch:
                    break
                yield from batch
        finally:
            _close(reader)

    def extract_async(self) -> AsyncExtractionBridge[ExtractItem]:
        """The units asynchronously, the native reader's lists as the bridge's batches."""
        return AsyncExtractionBridge.from_batches(self.extract_batches)

    def extract_batches(self) -> Generator[list[ExtractItem], None, None]:
        """The units as the native reader's lists, none of them empty."""
        reader = self._ensure_reader()
        try:
            while True:
                batch = _list(self._read(reader, _ASYNC_BATCH_SIZE))
                if not batch:
                    break
                yield batch
        finally:
            _close(reader)

    def _ensure_reader(self) -> NativeVarnoReader:
        reader = self._reader
        if reader is not None:
            closed: object = reader.closed
            if not isinstance(closed, bool):
                raise _type_error("bool", closed)
            if not closed:
                return reader
        opened = self._open_reader()
        self._reader = opened
        self._sync_metadata(opened)
        return opened

    def _open_reader(self) -> NativeVarnoReader:
        # A from-import of the one name, at each open: the module cache makes
        # it cheap, and a failed import is tried again next time.
        reader_class: Any = native_attribute("VarnoReader")
        try:
            reader: NativeVarnoReader = reader_class(self.filepath)
        except ValueError as error:
            raise varno_refusal(self.filepath, error) from None
        return reader

    def _read(self, reader: NativeVarnoReader, batch_size: int) -> list[ExtractItem]:
        try:
            return reader.read_batch(batch_size)
        except ValueError as error:
            raise varno_refusal(self.filepath, error) from None

    def _sync_metadata(self, reader: NativeVarnoReader) -> None:
        self.source_locale = _str(reader.source_locale)
        self.target_locale = _optional_str(reader.target_locale)
        self.target_locales = tuple(_list(reader.target_locales))
        self.format_version = _str(reader.format_version)
        self.export_origin = _str(reader.export_origin)
        self.export_timestamp = _str(reader.export_timestamp)
        self.source_language = _optional_str(reader.source_language)
        self.target_language = _optional_str(reader.target_language)
        self.target_languages = tuple(_list(reader.target_languages))
        extensions: object = reader.extensions
        if not isinstance(extensions, dict):
            raise _type_error("dict", extensions)
        self.extensions = dict(extensions)
