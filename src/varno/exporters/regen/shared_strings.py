"""The workbook's shared-string table, spooled to SQLite at the first lookup.

"xl/sharedStrings.xml" may hold millions of entries; it is streamed once,
entry by entry, into a private database in a temporary directory, and
answered from there through a small least-recently-used cache. An entry's
text is what the XLSX reader reads: its plain text and the texts of its
rich-text runs, phonetic runs left out. A failed load closes the store
before its error propagates; closing removes the spool.
"""

from __future__ import annotations

import collections
import os
import sqlite3
import tempfile
import zipfile
from contextlib import AbstractContextManager
from types import TracebackType
from typing import Any


from varno.exporters.regen import limits
from varno.exporters.regen.bounded import RegenBoundedReader, RegenBoundedReader as _BoundedReader
from varno.exporters.regen.cells import validate_cell_text, validate_cell_text as _validate_cell_text
from varno.exporters.regen.limits import SHEET_NS
from varno.exporters.regen.xml_rewrite import clear_emitted_element, clear_emitted_element as _clear_emitted_element
from varno.io.atomic import raise_if_cancelled
from varno.io.sqlite_spool import forget_database_name
from varno.io.xml_reading import xml_errors_located, xml_file_place

from lxml import etree  # type: ignore[import-untyped]

_DIRECTORY_PREFIX = "varno-xlsx-regen-"
_DATABASE_NAME = "shared-strings.sqlite3"
_SETUP = (
    "PRAGMA journal_mode=OFF",
    "PRAGMA synchronous=OFF",
    "PRAGMA temp_store=FILE",
    "PRAGMA cache_size=-2048",
    "CREATE TABLE strings (position INTEGER PRIMARY KEY, value TEXT NOT NULL)",
)
_INSERT = "INSERT INTO strings(position, value) VALUES (?, ?)"
_SELECT = "SELECT value FROM strings WHERE position = ?"
_BATCH_ROWS = 1000
_LABEL = "XLSX sharedStrings.xml"
_T = "{" + SHEET_NS + "}t"
_R = "{" + SHEET_NS + "}r"


def string_item_text(item: Any) -> str:
    """The text of an `si` or `is` element: its own `t` and those of its runs."""
    parts: list[str] = []
    for child in item:
        if child.tag == _T:
            parts.append(child.text or "")
        elif child.tag == _R:
            for run_child in child:
                if run_child.tag == _T:
                    parts.append(run_child.text or "")
    return "".join(parts)


class SharedStringStore(AbstractContextManager["_SharedStringStore"]):
    _archive: zipfile.ZipFile
    _info: zipfile.ZipInfo | None
    _cancellation: Any
    _directory: tempfile.TemporaryDirectory[str] | None
    _connection: sqlite3.Connection | None
    _cache: collections.OrderedDict[int, str]
    _loaded: bool

    def __init__(self, archive: zipfile.ZipFile, info: zipfile.ZipInfo | None, cancellation: Any) -> None:
        self._archive = archive
        self._info = info
        self._cancellation = cancellation
        self._directory = None
        self._connection = None
        self._cache = collections.OrderedDict()
        self._loaded = False

    def __enter__(self) -> SharedStringStore:
        return self

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        self.close()

    def close(self) -> None:
        connection = self._connection
        directory = self._directory
        self._connection = None
        self._directory = None
        self._cache.clear()
        try:
            if connection is not None:
                connection.close()
        finally:
            if directory is not None:
                directory.cleanup()

    def get(self, index: int) -> str:
        if index < 0:
            return ""
        self._load()
        cache = self._cache
        cached = cache.get(index)
        if cached is not None:
            cache.move_to_end(index)
            return cached
        connection = self._connection
        if connection is None:
            return ""
        row: Any = connection.execute(_SELECT, (index,)).fetchone()
        if row is None:
            return ""
        text: str = row[0]
        cache[index] = text
        if len(cache) > limits.shared_string_cache_entries():
            cache.popitem(last=False)
        return text

    def _load(self) -> None:
        if self._loaded:
            return
        self._loaded = True
        info = self._info
        if info is None:
            return
        directory = tempfile.TemporaryDirectory(prefix=_DIRECTORY_PREFIX)
        try:
            connection = sqlite3.connect(os.path.join(directory.name, _DATABASE_NAME), check_same_thread=False)
        except BaseException:
            directory.cleanup()
            raise
        self._directory = directory
        self._connection = connection
        try:
            with xml_errors_located(xml_file_place(self._archive.filename, info.filename)):
                self._fill(connection, info)
        except BaseException:
            self.close()
            raise

    def _fill(self, connection: sqlite3.Connection, info: zipfile.ZipInfo) -> None:
        for statement in _SETUP:
            connection.execute(statement)
        directory = self._directory
        if directory is not None:
            forget_database_name(connection, directory)
        batch: list[tuple[int, str]] = []
        position = 0
        with self._archive.open(info, "r") as member:
            reader = RegenBoundedReader(member, min(info.file_size, limits.max_shared_strings_xml_bytes()), _LABEL, self._cancellation)
            events: Any = etree.iterparse(
                reader,
                events=("end",),
                tag="{" + SHEET_NS + "}si",
                resolve_entities=False,
                load_dtd=False,
                no_network=True,
                huge_tree=False,
            )
            for _event, item in events:
                raise_if_cancelled(self._cancellation)
                if position >= limits.max_shared_strings():
                    raise ValueError(_LABEL + " has more than " + str(limits.max_shared_strings()) + " entries")
                text = string_item_text(item)
                validate_cell_text(text, "XLSX shared string")
                batch.append((position, text))
                position += 1
                if len(batch) >= _BATCH_ROWS:
                    connection.executemany(_INSERT, batch)
                    batch = []
                clear_emitted_element(item)
            if reader.bytes_read != info.file_size:
                raise ValueError(_LABEL + " size does not match its directory record")
        if batch:
            connection.executemany(_INSERT, batch)
        connection.commit()
_SharedStringStore = SharedStringStore
