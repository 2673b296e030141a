"""The PO writer's spool: every unit of one output file becomes a PO entry,
or one plural form of the entry of its group, kept in a private directory
so that memory stays at one batch of entries however large the document.
A batch (and the plural groups it opened) waits in memory, then its
entries go to the entry file as one serialized block, and what later units
can still change (plural sources and forms) to a SQLite database. The
(context, msgid) pairs in use are kept in a set while few, then in that
database, with a filter in memory so that most claims run no statement.

Entries come back in the order in which each first appeared. Context and
msgid stay unique across the file, as gettext requires: a unit that repeats
an earlier entry's pair (or the header's) is given its unit id as context.
The spool's directory ("varno-po-export-") goes when its block ends, on
success and on failure, also when closing the database or the file fails.
"""

from __future__ import annotations

import json
import marshal
import os
import sqlite3
import sys
import tempfile
from collections.abc import Callable, Generator, Iterator
from contextlib import AbstractContextManager
from pathlib import Path
from types import TracebackType
from typing import Any, BinaryIO, Final

from varno.type_checks import expected_type_error as _type_error
from varno.data.structure import Data, PluralCategory
from varno.po.writer.record import EntryRecord, record_of_row
from varno.po.writer.entries import (
    POEntry,
    apply_unit_id_marker, apply_unit_id_marker as _apply_unit_id_marker,
    build_entry, build_entry as _build_entry,
    entry_optional_fields, entry_optional_fields as _entry_optional_fields,
    plural_suffix, plural_suffix as _plural_suffix,
    validate_entry, validate_entry as _validate_entry,
)
from varno.po.writer.text import PLURAL_ENTRY, PLURAL_ENTRY as _PLURAL_ENTRY, SINGULAR_ENTRY, SINGULAR_ENTRY as _SINGULAR_ENTRY, validate_field, validate_field as _validate_field
from varno.po.writer.entry_rules import (
    HEADER_KEY,
    PENDING_CHARACTERS,
    PENDING_ENTRIES,
    check_separators,
    explicit_gettext_index, explicit_gettext_index as _explicit_gettext_index,
    has_marker,
    identity,
    mark_newline_mismatch,
    pair_key,
    plural_form_texts,
    plural_translations, plural_translations as _plural_translations,
)
from varno.io.atomic import raise_if_cancelled
from varno.io.sqlite_spool import forget_database_name
from varno.io.sqlite_text import json_storable
from varno.messages.plural_rules import gettext_category_indexes

_DIRECTORY_PREFIX: Final = "varno-po-export-"
_DATABASE_NAME: Final = "entries.sqlite3"
_SETTINGS: Final = (
    "PRAGMA journal_mode=OFF",
    "PRAGMA synchronous=OFF",
    "PRAGMA temp_store=FILE",
    "PRAGMA cache_size=-2048",
    "PRAGMA locking_mode=EXCLUSIVE",
)
_TABLES: Final = (
    # The entries themselves go to the entry file in batches; a plural entry
    # keeps here what later forms can still change.
    "CREATE TABLE plural_groups (sequence INTEGER PRIMARY KEY, group_key TEXT NOT NULL UNIQUE, "
    "msgid_plural TEXT NOT NULL)",
    "CREATE TABLE plural_forms (entry_sequence INTEGER NOT NULL, form_sequence INTEGER NOT NULL, "
    "gettext_index INTEGER, category TEXT, suffix_index INTEGER, target TEXT NOT NULL, unit_id TEXT NOT NULL, "
    "PRIMARY KEY (entry_sequence, form_sequence)) WITHOUT ROWID",
)
_INSERT_GROUP: Final = "INSERT INTO plural_groups (sequence, group_key, msgid_plural) VALUES (?, ?, ?)"
_INSERT_FORM: Final = (
    "INSERT INTO plural_forms (entry_sequence, form_sequence, gettext_index, category, suffix_index, target, "
    "unit_id) VALUES (?, ?, ?, ?, ?, ?, ?)"
)
_SELECT_GROUP: Final = "SELECT sequence FROM plural_groups WHERE group_key = ?"
_FILL_PLURAL_SOURCE: Final = "UPDATE plural_groups SET msgid_plural = ? WHERE sequence = ? AND msgid_plural = ''"
_SCAN_GROUPS: Final = "SELECT sequence, msgid_plural FROM plural_groups ORDER BY sequence"
_SCAN_FORMS: Final = (
    "SELECT entry_sequence, gettext_index, category, suffix_index, target, unit_id FROM plural_forms "
    "ORDER BY entry_sequence, form_sequence"
)
_CONTEXT_SEPARATOR: Final = "\x04"
_LENGTH_BYTES: Final = 8
# Where each field of an entry row is.
_ROW_SEQUENCE: Final = 0
_ROW_KIND: Final = 1
_ROW_BASE_TARGET: Final = 6


def _remove_directory(directory: tempfile.TemporaryDirectory[str]) -> None:
    directory.cleanup()


# The (context, msgid) pairs in use stay in a set up to these bounds; past
# either, they move into the spool's database, and the memory holds only a
# filter over the stored keys and a batch of new ones, which goes in at this
# count or at the byte bound above.
_KEY_MEMORY_COUNT: Final = 16384
_KEY_MEMORY_BYTES: Final = 2097152
_KEY_BATCH: Final = 4096
_KEY_TABLE: Final = "CREATE TABLE entry_keys (key TEXT PRIMARY KEY) WITHOUT ROWID"
# A batch goes in, and the possible hits of a claim are looked up, with one
# statement each: the keys travel as one JSON array.
_STORE_KEYS: Final = "INSERT INTO entry_keys (key) SELECT value FROM json_each(?)"
_FIND_KEYS: Final = "SELECT key FROM entry_keys WHERE key IN (SELECT value FROM json_each(?))"
_FIND_KEY: Final = "SELECT 1 FROM entry_keys WHERE key = ?"
# A Bloom filter over the stored keys answers most "is it taken?" questions
# without a statement: 2**23 bits (1 MiB), four probes.
_FILTER_BITS: Final = 1 << 23
_FILTER_MASK: Final = _FILTER_BITS - 1
_FILTER_PROBES: Final = 4


class _KeySet:
    """Text keys claimed one after another, each at most once, in bounded
    memory: a set while small, then a table of the given database (created
    when first needed), new keys going in by batches. The database may be
    given as the function that opens it, called when the keys first spill."""

    _connection: sqlite3.Connection | None
    _open_database: Callable[[], sqlite3.Connection] | None
    _memory_count: int
    _memory_bytes: int
    _batch: int
    _keys: set[str]
    _key_bytes: int
    _spilled: bool
    _pending: set[str]
    _pending_bytes: int
    _filter: bytearray

    def __init__(
        self,
        connection: sqlite3.Connection | Callable[[], sqlite3.Connection],
        *,
        memory_count: int = _KEY_MEMORY_COUNT,
        memory_bytes: int = _KEY_MEMORY_BYTES,
        batch: int = _KEY_BATCH,
    ) -> None:
        if batch < 1:
            raise ValueError("key batch must be at least 1")
        if isinstance(connection, sqlite3.Connection):
            self._connection = connection
            self._open_database = None
        else:
            self._connection = None
            self._open_database = connection
        self._memory_count = memory_count
        self._memory_bytes = memory_bytes
        self._batch = batch
        self._keys = set()
        self._key_bytes = 0
        self._spilled = False
        self._pending = set()
        self._pending_bytes = 0
        self._filter = bytearray()

    def _database(self) -> sqlite3.Connection:
        connection = self._connection
        if connection is None:
            assert self._open_database is not None
            connection = self._open_database()
            self._connection = connection
        return connection

    @property
    def spilled(self) -> bool:
        """Whether the keys have moved to the database."""
        return self._spilled

    def claim(self, key: str) -> bool:
        """Take `key`; false (and nothing changes) when it is already taken."""
        if not self._spilled:
            if key in self._keys:
                return False
            if self._fits(key):
                return True
            self._spill()
        if key in self._pending:
            return False
        if self._may_hold(key) and self._database().execute(_FIND_KEY, (json_storable(key),)).fetchone() is not None:
            return False
        self._add_pending(key)
        self._store_if_full()
        return True

    def claim_each(self, keys: list[str], start: int) -> int:
        """Take keys[start:] in order up to the first one already taken (by
        an earlier claim or earlier in `keys`), which is left as it is; its
        index, or len(keys) when every key was new."""
        index = max(start, 0)
        count = len(keys)
        if not self._spilled:
            known = self._keys
            while index < count:
                key = keys[index]
                if key in known:
                    return index
                if not self._fits(key):
                    self._spill()
                    break
                index += 1
            if index >= count:
                return count
        return self._claim_each_spilled(keys, index)

    def _fits(self, key: str) -> bool:
        """Add a new key to the memory set if the bounds allow it."""
        size = _key_size(key)
        if len(self._keys) >= self._memory_count or self._key_bytes + size > self._memory_bytes:
            return False
        self._keys.add(key)
        self._key_bytes += size
        return True

    def _claim_each_spilled(self, keys: list[str], start: int) -> int:
        pending = self._pending
        # Only keys the filter may hold can be stored: one look-up for all.
        candidates = {json_storable(key): key for key in keys[start:] if key not in pending and self._may_hold(key)}
        stored: set[str] = set()
        if candidates:
            rows: list[Any] = self._database().execute(_FIND_KEYS, (json.dumps(list(candidates)),)).fetchall()
            stored = {candidates[row[0]] for row in rows}
        index = start
        count = len(keys)
        while index < count:
            key = keys[index]
            if key in pending or key in stored:
                break
            self._add_pending(key)
            index += 1
        self._store_if_full()
        return index

    def _add_pending(self, key: str) -> None:
        self._pending.add(key)
        self._pending_bytes += _key_size(key)
        bits = self._filter
        digest = hash(key)
        bit = digest & _FILTER_MASK
        step = ((digest >> 32) & 0xFFFFFFFF) | 1
        for _ in range(_FILTER_PROBES):
            bits[bit >> 3] |= 1 << (bit & 7)
            bit = (bit + step) & _FILTER_MASK

    def _may_hold(self, key: str) -> bool:
        bits = self._filter
        digest = hash(key)
        bit = digest & _FILTER_MASK
        step = ((digest >> 32) & 0xFFFFFFFF) | 1
        for _ in range(_FILTER_PROBES):
            if not bits[bit >> 3] & (1 << (bit & 7)):
                return False
            bit = (bit + step) & _FILTER_MASK
        return True

    def _store_if_full(self) -> None:
        if len(self._pending) >= self._batch or self._pending_bytes >= self._memory_bytes:
            stored = [json_storable(key) for key in self._pending]
            self._database().execute(_STORE_KEYS, (json.dumps(stored),))
            self._pending = set()
            self._pending_bytes = 0

    def _spill(self) -> None:
        self._database().execute(_KEY_TABLE)
        self._filter = bytearray(_FILTER_BITS // 8)
        self._spilled = True
        for key in self._keys:
            self._add_pending(key)
        self._keys = set()
        self._key_bytes = 0
        self._store_if_full()


def _key_size(key: str) -> int:
    return len(key.encode("utf-8", "surrogatepass"))


class PoExportSpool(AbstractContextManager["_PoExportSpool"]):
    """The spool of one output file; `in_memory` keeps everything in this
    process (a database in memory, the entry batches in a list) for a
    document that is in memory already, so no temporary file is made."""

    _temporary_directory: tempfile.TemporaryDirectory[str] | None
    _connection: sqlite3.Connection | None
    _entry_file: BinaryIO | None
    _batches: list[bytes] | None
    _keys: _KeySet
    _target_locale: str | None
    _entry_sequence: int
    _form_sequence: int
    _renamed_entries: int
    _has_plural_entries: bool
    _pending: list[_PendingEntry]
    _open_groups: dict[str, _PendingEntry]
    _pending_forms: list[tuple[int, int, int | None, str | None, int | None, str, str]]
    _pending_characters: int

    def __init__(self, target_locale: str | None, *, in_memory: bool = False) -> None:
        checked: object = target_locale
        if checked is not None and not isinstance(checked, str):
            raise _type_error("str or None", checked)
        self._target_locale = target_locale
        self._entry_sequence = 0
        self._form_sequence = 0
        self._renamed_entries = 0
        self._has_plural_entries = False
        self._pending = []
        self._open_groups = {}
        self._pending_forms = []
        self._pending_characters = 0
        if in_memory:
            self._open_in_memory()
        else:
            self._open_on_disk()

    def _open_in_memory(self) -> None:
        # The database in memory is made when plural entries first need it:
        # a small catalog without plurals never opens one. The units are in
        # memory already: their keys may be too.
        self._temporary_directory = None
        self._connection = None
        self._keys = _KeySet(self._database, memory_count=sys.maxsize, memory_bytes=sys.maxsize)
        self._keys.claim(HEADER_KEY)
        self._entry_file = None
        self._batches = []

    def _database(self) -> sqlite3.Connection:
        """The spool's database; in memory, opened at the first call."""
        connection = self._connection
        if connection is None:
            connection = sqlite3.connect(":memory:")
            try:
                for table in _TABLES:
                    connection.execute(table)
            except BaseException:
                connection.close()
                raise
            self._connection = connection
        return connection

    def _open_on_disk(self) -> None:
        directory = tempfile.TemporaryDirectory(prefix=_DIRECTORY_PREFIX)
        connection: sqlite3.Connection | None = None
        try:
            connection = sqlite3.connect(str(Path(directory.name) / _DATABASE_NAME))
            for setting in _SETTINGS:
                connection.execute(setting)
            for table in _TABLES:
                connection.execute(table)
            # The (context, msgid) pairs in use, each once, as gettext requires.
            keys = _KeySet(connection)
            keys.claim(HEADER_KEY)
            # Neither file keeps a name: the entries go to an unnamed file,
            # and the database loses its name with the directory.
            entry_file = tempfile.TemporaryFile("w+b", dir=directory.name)
            try:
                forget_database_name(connection, directory)
            except BaseException:
                entry_file.close()
                raise
        except BaseException:
            try:
                if connection is not None:
                    connection.close()
            finally:
                _remove_directory(directory)
            raise
        self._temporary_directory = None
        self._connection = connection
        self._keys = keys
        self._entry_file = entry_file
        self._batches = None

    def __enter__(self) -> PoExportSpool:
        return self

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        try:
            try:
                if self._connection is not None:
                    self._connection.close()
            finally:
                if self._entry_file is not None:
                    self._entry_file.close()
        finally:
            if self._temporary_directory is not None:
                _remove_directory(self._temporary_directory)

    @property
    def renamed_entries(self) -> int:
        """How many units were given their unit id as context."""
        return self._renamed_entries

    @property
    def has_plural_entries(self) -> bool:
        return self._has_plural_entries

    def add_singular(self, unit_id: str, unit: Data) -> None:
        entry = build_entry(unit_id, unit, target_locale=self._target_locale)
        check_separators(entry, unit_id)
        self._add_pending(_PendingEntry(self._next_sequence(), entry, None, SINGULAR_ENTRY, "", unit_id, unit))

    def add_plural(self, base_id: str, unit_id: str, unit: Data) -> None:
        plural_source, target = plural_form_texts(base_id, unit, self._target_locale)
        # The groups of the pending batch are in memory; an older one is in
        # the database.
        group = self._open_groups.get(base_id)
        if group is not None:
            sequence = group.sequence
            if plural_source and not group.entry.msgid_plural:
                group.entry.msgid_plural = plural_source
        else:
            # Without a database no group was stored yet.
            row: Any = None
            if self._connection is not None:
                row = self._connection.execute(_SELECT_GROUP, (base_id,)).fetchone()
            if row is None:
                entry = build_entry(base_id, unit, identity_unit_id=unit_id, target_locale=self._target_locale)
                entry.msgid_plural = plural_source
                entry.msgstr = ""
                check_separators(entry, unit_id)
                sequence = self._next_sequence()
                group = _PendingEntry(sequence, entry, base_id, PLURAL_ENTRY, target, unit_id, unit)
                self._open_groups[base_id] = group
                self._add_pending(group)
                self._has_plural_entries = True
            else:
                sequence = int(row[0])
                if plural_source:
                    self._database().execute(_FILL_PLURAL_SOURCE, (plural_source, sequence))
        suffix = plural_suffix(unit_id)
        plural = unit.plural
        category = None if plural is None or plural.category is None else plural.category.value
        self._form_sequence += 1
        self._pending_forms.append(
            (
                sequence,
                self._form_sequence,
                explicit_gettext_index(unit),
                category,
                None if suffix is None else suffix[1],
                target,
                unit_id,
            )
        )
        self._pending_characters += len(target) + len(unit_id)
        if self._pending_characters >= PENDING_CHARACTERS:
            self._flush()

    def _next_sequence(self) -> int:
        self._entry_sequence += 1
        return self._entry_sequence

    def _add_pending(self, pending: _PendingEntry) -> None:
        self._pending.append(pending)
        entry = pending.entry
        self._pending_characters += (
            len(entry.msgid) + len(entry.msgstr) + len(entry.comment) + len(entry.tcomment) + len(pending.base_target)
        )
        if len(self._pending) >= PENDING_ENTRIES or self._pending_characters >= PENDING_CHARACTERS:
            self._flush()

    def _claim_batch(self, pending: list[_PendingEntry]) -> None:
        """Claim the pairs of the batch in order: all at once up to the first
        one an earlier entry holds, which is renamed, and so on."""
        keys = [pair_key(item.entry.msgctxt, item.entry.msgid) for item in pending]
        start = 0
        while start < len(keys):
            taken = self._keys.claim_each(keys, start)
            if taken >= len(keys):
                return
            item = pending[taken]
            self._rename(item.entry, item.unit_id, item.unit)
            start = taken + 1

    def _rename(self, entry: EntryRecord, unit_id: str, unit: Data) -> None:
        """Give an entry whose (context, msgid) an earlier entry holds the
        unit's id as context (" #N" if that is taken too), and a marker."""
        msgid = entry.msgid
        base = identity(unit_id, unit).replace(_CONTEXT_SEPARATOR, "|")
        candidate = base
        number = 1
        while not self._claim(candidate, msgid):
            number += 1
            candidate = base + " #" + str(number)
        entry.msgctxt = candidate
        if not has_marker(entry):
            apply_unit_id_marker(entry, unit_id, unit)
        self._renamed_entries += 1

    def _claim(self, msgctxt: str | None, msgid: str) -> bool:
        """Take the pair for a new entry; false when an earlier entry holds it."""
        return self._keys.claim(pair_key(msgctxt, msgid))

    def finish(self) -> None:
        self._flush()
        if self._connection is not None:
            self._connection.commit()

    def _flush(self) -> None:
        """Write the pending batch: claims in order, then every row."""
        pending = self._pending
        self._pending = []
        self._open_groups = {}
        self._pending_characters = 0
        if pending:
            self._claim_batch(pending)
        rows: list[tuple[object, ...]] = []
        groups: list[tuple[int, str | None, str]] = []
        for item in pending:
            rows.append(_entry_row(item))
            if item.kind == PLURAL_ENTRY:
                groups.append((item.sequence, item.group_key, item.entry.msgid_plural))
        if rows:
            self._store_rows(rows)
        if groups:
            self._database().executemany(_INSERT_GROUP, groups)
        if self._pending_forms:
            self._database().executemany(_INSERT_FORM, self._pending_forms)
            self._pending_forms = []

    def _store_rows(self, rows: list[tuple[object, ...]]) -> None:
        # Serialized even in memory: a batch of bytes is one object that the
        # garbage collector need not walk, where the rows are thousands.
        data = marshal.dumps(rows)
        if self._batches is not None:
            self._batches.append(data)
            return
        assert self._entry_file is not None
        self._entry_file.write(len(data).to_bytes(_LENGTH_BYTES, "little"))
        self._entry_file.write(data)

    def _row_batches(self) -> Generator[list[Any], None, None]:
        """The stored batches of entry rows, in order."""
        if self._batches is not None:
            for batch in self._batches:
                loaded: list[Any] = marshal.loads(batch)
                yield loaded
            return
        assert self._entry_file is not None
        self._entry_file.flush()
        # The entries are all written; a second descriptor reads them from
        # the start (it shares the offset, which no write moves any more).
        stream = open(os.dup(self._entry_file.fileno()), "rb")
        stream.seek(0)
        try:
            while True:
                rows = _read_batch(stream)
                if rows is None:
                    return
                yield rows
        finally:
            stream.close()

    def entries(
        self,
        target_locale: str | None,
        *,
        preserve_gettext_indexes: bool,
        nplurals: int | None,
        cancellation: Any,
    ) -> Iterator[POEntry]:
        return self._entries(target_locale, preserve_gettext_indexes, nplurals, cancellation)

    def _entries(
        self, target_locale: str | None, preserve_gettext_indexes: bool, nplurals: int | None, cancellation: Any
    ) -> Iterator[POEntry]:
        category_indexes: dict[PluralCategory, int] = {}
        if target_locale is not None and not preserve_gettext_indexes:
            category_indexes = gettext_category_indexes(target_locale)
        self._flush()
        connection = self._connection
        # Plural sources and forms are walked beside the entries, in the same
        # order, instead of one query per entry; without a database there
        # are none.
        group_rows = _RowRun(None if connection is None else connection.execute(_SCAN_GROUPS))
        form_rows = _RowRun(None if connection is None else connection.execute(_SCAN_FORMS))
        batches = self._row_batches()
        try:
            for rows in batches:
                for row in rows:
                    raise_if_cancelled(cancellation)
                    entry = record_of_row(row, 2)
                    if row[_ROW_KIND] == PLURAL_ENTRY:
                        sequence: int = row[_ROW_SEQUENCE]
                        for found in group_rows.take(sequence):
                            entry.msgid_plural = found[1]
                        if not entry.msgid_plural:
                            entry.msgid_plural = entry.msgid
                        entry.msgstr_plural = plural_translations(
                            form_rows.take(sequence), row[_ROW_BASE_TARGET], category_indexes, nplurals, cancellation
                        )
                    mark_newline_mismatch(entry)
                    yield entry
        finally:
            batches.close()
            group_rows.close()
            form_rows.close()
_PoExportSpool = PoExportSpool


def _read_batch(stream: BinaryIO) -> list[Any] | None:
    """The next batch of entry rows of the entry file; None at its end."""
    head = stream.read(_LENGTH_BYTES)
    if not head:
        return None
    rows: list[Any] = marshal.loads(stream.read(int.from_bytes(head, "little")))
    return rows


class _PendingEntry:
    """An entry of the pending batch, with what its claim may need."""

    sequence: int
    entry: EntryRecord
    group_key: str | None
    kind: int
    base_target: str
    unit_id: str
    unit: Data

    def __init__(
        self,
        sequence: int,
        entry: EntryRecord,
        group_key: str | None,
        kind: int,
        base_target: str,
        unit_id: str,
        unit: Data,
    ) -> None:
        self.sequence = sequence
        self.entry = entry
        self.group_key = group_key
        self.kind = kind
        self.base_target = base_target
        self.unit_id = unit_id
        self.unit = unit


def _entry_row(item: _PendingEntry) -> tuple[object, ...]:
    entry = item.entry
    optional = entry_optional_fields(entry)
    validate_entry(entry, optional_fields=optional)
    validate_field(item.base_target, "plural target")
    obsolete: object = entry.obsolete
    if not isinstance(obsolete, bool):
        raise _type_error("bool", obsolete)
    return (
        item.sequence,
        item.kind,
        optional[0],
        entry.msgid,
        entry.msgid_plural,
        entry.msgstr,
        item.base_target,
        entry.comment,
        entry.tcomment,
        optional[1],
        optional[2],
        optional[3],
        obsolete,
        [_checked_text(flag) for flag in entry.flags],
        [_checked_occurrence(occurrence) for occurrence in entry.occurrences],
    )


class _RowRun:
    """Rows of a child table ordered by entry, handed out one entry at a time."""

    _cursor: sqlite3.Cursor | None
    _pending: Any

    def __init__(self, cursor: sqlite3.Cursor | None) -> None:
        self._cursor = cursor
        self._pending = None if cursor is None else cursor.fetchone()

    def take(self, entry_sequence: int) -> list[Any]:
        rows: list[Any] = []
        pending = self._pending
        while pending is not None and pending[0] <= entry_sequence:
            if pending[0] == entry_sequence:
                rows.append(pending)
            assert self._cursor is not None
            pending = self._cursor.fetchone()
        self._pending = pending
        return rows

    def close(self) -> None:
        if self._cursor is not None:
            self._cursor.close()


def _checked_text(value: object) -> str:
    if not isinstance(value, str):
        raise _type_error("str", value)
    return value


def _checked_occurrence(occurrence: object) -> tuple[str, str]:
    if not (
        isinstance(occurrence, tuple)
        and len(occurrence) == 2
        and isinstance(occurrence[0], str)
        and isinstance(occurrence[1], str)
    ):
        raise _type_error("tuple[str, str]", occurrence)
    return occurrence[0], occurrence[1]
