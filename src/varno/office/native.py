"""The item stream of a streamed Office document that can write itself as
XLIFF through the native writer.

`attach_native_office_items` puts a `NativeOfficeItems` in place of a
streaming document's items. Read as an iterator it hands the items through
unchanged and closes the wrapped stream when that ends or fails. While no
item has been read and the document's metadata is as it was when it was
attached, `export` lets the native module write the whole document into an
atomic output; when the native writer declines, nothing is written and the
stream stays unread for the general writer.

Errors: `TypeError` for wrongly typed arguments and items; errors of the
wrapped stream and of the native writer pass unchanged after the stream is
closed.
"""

from __future__ import annotations

from pathlib import Path
from typing import Any, Protocol

from varno.type_checks import expected_type_error
from varno.data.structure import Data, StreamingStructure
from varno.io.atomic import atomic_output_path
from varno.native_bridge.write.lanes import header_is_xml_text
from varno.native_bridge.read.items import NativeDocumentSnapshot
from varno.core.native_binding import native_module

ExtractItem = tuple[str, Data]


class _NamedBinaryStream(Protocol):
    name: str


class _ClosableIterator(Protocol):
    def close(self) -> None: ...


def _streaming(document: object) -> StreamingStructure:
    if not isinstance(document, StreamingStructure):
        raise expected_type_error("varno.data.structure.StreamingStructure", document)
    return document


class NativeOfficeItems:
    """Office items that an XLIFF export may write natively while unread."""

    _varno_native_office: bool = True
    _items: Any
    _snapshot: NativeDocumentSnapshot
    _started: bool
    _closed: bool
    _exporting: bool

    def __init__(self, items: Any, snapshot: NativeDocumentSnapshot) -> None:
        if not isinstance(snapshot, NativeDocumentSnapshot):
            raise expected_type_error("varno.parsers.interchange.NativeDocumentSnapshot", snapshot)
        self._varno_native_office = True
        self._items = items
        self._snapshot = snapshot
        self._started = False
        self._closed = False
        self._exporting = False

    def __iter__(self) -> NativeOfficeItems:
        return self

    def __next__(self) -> ExtractItem:
        if self._closed:
            raise StopIteration
        self._started = True
        try:
            item: object = next(self._items)
            if not (
                isinstance(item, tuple) and len(item) == 2 and isinstance(item[0], str) and isinstance(item[1], Data)
            ):
                raise expected_type_error("tuple[str, varno.data.structure.Data]", item)
            return item[0], item[1]
        except BaseException:
            self.close()
            raise

    def close(self) -> None:
        if self._closed:
            return
        self._closed = True
        close = getattr(self._items, "close", None)
        if close is not None:
            close()

    def takes(self, document: StreamingStructure, output_format: str) -> bool:
        """Whether the native XLIFF writer writes the stream now: nothing
        taken yet, the document's header as it was read, and a header it
        writes (an Office source, a source locale, one target locale or
        none, XML text throughout)."""
        _streaming(document)
        if not isinstance(output_format, str):
            raise expected_type_error("str", output_format)
        if output_format != "xliff" or self._started or self._closed or self._exporting:
            return False
        if not self._snapshot.matches(document):
            return False
        locales = document.target_locales
        return (
            document.extensions.get("input_format") in ("docx", "pptx")
            and bool(document.source_locale)
            and (len(locales) == 0 or (len(locales) == 1 and document.target_locale is not None))
            and header_is_xml_text(document)
        )

    def export(self, document: StreamingStructure, target_path: Any, output_format: str) -> int | None:
        """Write the stream natively where `takes` says it can, else None."""
        if not self.takes(document, output_format):
            return None
        self._exporting = True
        try:
            count = _export_native_office_stream(document, target_path)
        except BaseException:
            self.close()
            raise
        finally:
            self._exporting = False
        self.close()
        return count


def attach_native_office_items(document: StreamingStructure) -> None:
    checked = _streaming(document)
    snapshot = NativeDocumentSnapshot.from_document(checked)
    checked.items = NativeOfficeItems(iter(checked.items), snapshot)


def _export_native_office_stream(document: StreamingStructure, target_path: Any) -> int:
    _streaming(document)
    native: Any = native_module()
    export = native.export_stream_interchange
    with atomic_output_path(Path(target_path), "wb") as handle:
        name: object = handle.name
        if not isinstance(name, str):
            raise expected_type_error("str", name)
        count: object = export(document, name, "xliff")
        if count is None:
            # The output is abandoned with the error.
            raise RuntimeError("the native export_stream_interchange declined a document its check took")
        if not isinstance(count, int):
            raise expected_type_error("int", count)
    return count
