"""JSON i18n exporter: a document as flat or nested JSON, one file or one per target locale.

A streamed document's single flat file is written straight from the unit
stream. Otherwise the units are gathered first: an in-memory document's
into the native member tree, which takes its pairs in batches and writes
each file itself, with no Python object per member (where the native
module has no such tree, into the one of `json_i18n_tree`, as a streamed
document of up to 4,096 units is); a larger streamed one into a spool, a private SQLite
database in a temporary directory, which holds the units' texts per locale
and, for nested output, the tree of JSON members, so that memory holds one
unit, one row and one open-object flag per nesting level. Each file is then
written from the tree or the spool's rows, the same bytes either way. Every file is committed atomically. Two units whose JSON paths clash
(one path ends where the other passes through, or both are the same) are
refused with a `ValueError` naming both unit ids: neither text is dropped
silently. The spool is removed and the item stream closed on every way out.
"""

from __future__ import annotations

import json
import json.encoder
import threading
from contextlib import ExitStack
from collections.abc import Callable, Coroutine, Iterable, Iterator
from pathlib import Path
from types import TracebackType
from typing import TYPE_CHECKING, Any, Final, TypeAlias

from varno.type_checks import checked_bool as _checked_bool
from varno.type_checks import expected_type_error as _type_error
from varno.core.collection import collection_paused
from varno.data.structure import BaseStructure, Data, StreamingStructure
from varno.data.targets import same_locale, target_text
from varno.exporters.commit_journal import run_journaled_export
from varno.io.target_journal import journaled_targets
from varno.export_projection import prepare_checked_document
from varno.exporters.input_checks import checked_unit_item, close_unit_items
from varno.core.native_binding import native_module
from varno.exporters.plain_units import UNDO_RESOLVE, next_batch, prepared_pair, undo_mode
from varno.exporters.json_i18n_tree import MemoryTree, TreeNode, TreeValue
from varno.io.atomic import atomic_output_path, raise_if_cancelled
from varno.io.filenames import FILENAME_COLLISION, LocaleFilenameError, locale_output_names
from varno.io.sqlite_spool import SqliteSpool
from varno.io.sqlite_text import loaded, storable
from varno.tabular import locale_target_text

if TYPE_CHECKING:
    # Only a large streamed document is spooled: loading SQLite would cost
    # an in-memory export about a tenth of its time.
    import sqlite3

__all__ = ["export_json_i18n", "export_json_i18n_async"]

Structure: TypeAlias = BaseStructure | StreamingStructure
FlatRow: TypeAlias = tuple[str, str]
NestedRow: TypeAlias = tuple[int, str, int, "str | None"]

_BRANCH_NODE: Final = 0
_VALUE_NODE: Final = 1
_ROOT_NODE_ID: Final = 1
_MAX_JSON_DEPTH: Final = 256
_MAX_PATH_COMPONENT_CHARS: Final = 67108864
_MAX_TARGET_LOCALES: Final = 256
_JSON_WRITE_CHUNK_CHARS: Final = 65536
# Object members already placed, by parent and name, so that the units of one
# object find it without a query; cleared when full, to keep memory bounded.
_BRANCH_CACHE_SIZE: Final = 4096
# Unit and target rows are written this many units at a time.
_SPOOL_BATCH_UNITS: Final = 512
# A streamed document is held in memory up to this many units, then spooled.
_MEMORY_UNITS: Final = 4096

_encode_basestring: Callable[[str], str] = json.encoder.encode_basestring
_encode_basestring_ascii: Callable[[str], str] = json.encoder.encode_basestring_ascii

_STRUCTURE_TYPE: Final = "union[varno.data.structure.BaseStructure, varno.data.structure.StreamingStructure]"

_SPOOL_PREFIX: Final = "varno-json-i18n-export-"
_SPOOL_FILE: Final = "export.sqlite3"
_SPOOL_PRAGMAS: Final = (
    "PRAGMA journal_mode=OFF",
    "PRAGMA synchronous=OFF",
    "PRAGMA temp_store=FILE",
    "PRAGMA cache_size=-2048",
)
# One row per unit carries its texts: the key, the source, the single-target
# text, the text for no locale, then one column per spool locale (t0, t1, ...).
# In flat output the row is a `units` row; in nested output it is the `nodes`
# row of the unit's string member, so that each unit costs one insert.
_TEXT_COLUMNS: Final = "key TEXT, source TEXT, legacy_target TEXT, default_target TEXT"
_TEXT_NAMES: Final = "key, source, legacy_target, default_target"
_NODE_COLUMNS: Final = (
    "id INTEGER PRIMARY KEY, parent_id INTEGER, name TEXT NOT NULL, kind INTEGER NOT NULL, "
    "created_sequence INTEGER NOT NULL, depth INTEGER NOT NULL, sort_key BLOB NOT NULL"
)
_NODE_NAMES: Final = "parent_id, name, kind, created_sequence, depth, sort_key"
_INSERT_ROOT: Final = (
    "INSERT INTO nodes (id, parent_id, name, kind, created_sequence, depth, sort_key) "
    "VALUES (?, NULL, '', ?, 0, 0, X'')"
)
_INSERT_BRANCH: Final = "INSERT INTO nodes (" + _NODE_NAMES + ") VALUES (?, ?, ?, ?, ?, ?)"
_SELECT_CHILD: Final = "SELECT id, kind, key, sort_key FROM nodes WHERE parent_id = ? AND name = ?"
_SELECT_CREATED: Final = "SELECT 1 FROM nodes WHERE created_sequence = ?"
_SELECT_VALUE_BELOW: Final = (
    "WITH RECURSIVE below(id, kind, key) AS (SELECT id, kind, key FROM nodes "
    "WHERE parent_id = ? UNION ALL SELECT nodes.id, nodes.kind, nodes.key FROM nodes "
    "JOIN below ON nodes.parent_id = below.id) SELECT key FROM below WHERE kind = 1 LIMIT 1"
)
# Each node's sort key is its parent's key, then its creation number in six
# big-endian bytes: in key order the nodes come depth first, each object's
# members in the order they were created.
_SORT_KEY_BYTES: Final = 6
_INDEX_SORT_KEY: Final = "CREATE INDEX nodes_by_sort_key ON nodes (sort_key)"
_TREE_ROWS: Final = "SELECT depth, name, kind, {value} FROM nodes WHERE depth > 0 ORDER BY sort_key"
_FLAT_ROWS: Final = "SELECT key, {value} FROM units ORDER BY sequence"


# ---------------------------------------------------------------------------
# Paths


def _unit_path(key: str, unit: Data) -> tuple[str, ...]:
    """The unit's JSON path: its "json_path" array of names, else its id split at "."."""
    raw: object = unit.extensions.get("json_path")
    if raw is not None and not isinstance(raw, str):
        raise _type_error("str or None", raw)
    if raw:
        decoded: object = json.loads(raw)
        if isinstance(decoded, list):
            names: list[str] = []
            for element in decoded:
                if not isinstance(element, str):
                    return tuple(key.split("."))
                names.append(element)
            return tuple(names)
    return tuple(key.split("."))


def _validate_path(path: tuple[str, ...]) -> None:
    if not path:
        raise ValueError("JSON i18n export paths must contain at least one component")
    if len(path) > _MAX_JSON_DEPTH:
        raise ValueError("JSON path exceeds the " + str(_MAX_JSON_DEPTH) + "-level safety limit")
    for component in path:
        if len(component) > _MAX_PATH_COMPONENT_CHARS:
            raise ValueError("JSON path component exceeds the 64-million-character safety limit")


def _clash(earlier: str, later: str) -> ValueError:
    return ValueError(
        "JSON i18n export cannot write both unit " + repr(earlier) + " and unit " + repr(later)
        + ": their JSON paths clash"
    )


# ---------------------------------------------------------------------------
# Spool


class _JsonExportSpool:
    """The units of one export on disk: their texts per locale and, for
    nested output, the tree of JSON members; handed out again as rows."""

    _nested: bool
    _target_locales: tuple[str, ...]
    _legacy_locale: str | None
    _spool: SqliteSpool
    _connection: sqlite3.Connection
    _unit_sequence: int
    _node_sequence: int
    _branches: dict[tuple[int, str], tuple[int, bytes]]
    _insert_value: str
    _insert_unit: str
    _pending: list[tuple[object, ...]]
    _pending_keys: list[str]

    def __init__(self, *, nested: bool, target_locales: tuple[str, ...], legacy_locale: str | None = None) -> None:
        self._nested = _checked_bool(nested)
        self._target_locales = target_locales
        self._legacy_locale = legacy_locale
        locale_columns = "".join(", t" + str(index) + " TEXT" for index in range(len(target_locales)))
        locale_names = "".join(", t" + str(index) for index in range(len(target_locales)))
        marks = ", ?" * (4 + len(target_locales))
        self._insert_value = (
            "INSERT INTO nodes (" + _NODE_NAMES + ", " + _TEXT_NAMES + locale_names + ") VALUES (?, ?, ?, ?, ?, ?"
            + marks + ")"
        )
        self._insert_unit = "INSERT INTO units (sequence, " + _TEXT_NAMES + locale_names + ") VALUES (?" + marks + ")"
        self._spool = SqliteSpool(
            _SPOOL_PREFIX,
            _SPOOL_FILE,
            _SPOOL_PRAGMAS,
            (
                "CREATE TABLE units (sequence INTEGER PRIMARY KEY, " + _TEXT_COLUMNS + locale_columns + ")",
                "CREATE TABLE nodes (" + _NODE_COLUMNS + ", " + _TEXT_COLUMNS + locale_columns
                + ", UNIQUE (parent_id, name))",
            ),
        )  # fmt: skip
        self._connection = self._spool.connection
        try:
            self._connection.execute(_INSERT_ROOT, (_ROOT_NODE_ID, _BRANCH_NODE))
        except BaseException:
            self._spool.close()
            raise
        self._unit_sequence = 0
        self._node_sequence = 0
        self._branches = {}
        self._pending = []
        self._pending_keys = []

    def __enter__(self) -> _JsonExportSpool:
        return self

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        self._spool.close()

    def add(self, key: str, unit: Data) -> None:
        self._unit_sequence += 1
        legacy = self._legacy_locale
        # Texts with lone surrogates, which a JSON file may spell as escapes,
        # go in as their bytes: SQLite binds UTF-8 text only.
        texts: list[object] = [storable(key), storable(unit.source), storable(unit.target),
                               storable(target_text(unit, None))]
        for locale in self._target_locales:
            texts.append(storable(locale_target_text(unit, locale, legacy)))
        if self._nested:
            self._assign_path(_unit_path(key, unit), texts, key)
        else:
            self._pending.append((self._unit_sequence, *texts))
        if len(self._pending) >= _SPOOL_BATCH_UNITS:
            self._flush()

    def _assign_path(self, path: tuple[str, ...], texts: list[object], key: str) -> None:
        _validate_path(path)
        parent = _ROOT_NODE_ID
        parent_key = b""
        last = len(path) - 1
        for index, name in enumerate(path):
            if index == last:
                sort_key = self._sort_key(parent_key)
                self._pending.append(
                    (parent, storable(name), _VALUE_NODE, self._node_sequence, index + 1, sort_key, *texts)
                )
                self._pending_keys.append(key)
            else:
                parent, parent_key = self._branch(parent, parent_key, index + 1, name, key)

    def _sort_key(self, parent_key: bytes) -> bytes:
        self._node_sequence += 1
        return parent_key + self._node_sequence.to_bytes(_SORT_KEY_BYTES, "big")

    def _branch(self, parent: int, parent_key: bytes, depth: int, name: str, key: str) -> tuple[int, bytes]:
        """The id and sort key of the object member `name` of `parent`, created when new."""
        cached = self._branches.get((parent, name))
        if cached is not None:
            return cached
        # A queued string member may stand where this object would go.
        self._flush()
        connection = self._connection
        row: Any = connection.execute(_SELECT_CHILD, (parent, storable(name))).fetchone()
        found: tuple[int, bytes]
        if row is None:
            sort_key = self._sort_key(parent_key)
            cursor = connection.execute(
                _INSERT_BRANCH, (parent, storable(name), _BRANCH_NODE, self._node_sequence, depth, sort_key)
            )
            new_id: Any = cursor.lastrowid
            found = (int(new_id), sort_key)
        elif int(row[1]) == _VALUE_NODE:
            raise _clash(loaded(row[2]), key)
        else:
            stored: bytes = row[3]
            found = (int(row[0]), stored)
        if len(self._branches) >= _BRANCH_CACHE_SIZE:
            self._branches.clear()
        self._branches[(parent, name)] = found
        return found

    def _flush(self) -> None:
        """Write the queued rows as one batch."""
        import sqlite3

        pending = self._pending
        if not pending:
            return
        keys = self._pending_keys
        self._pending = []
        self._pending_keys = []
        connection = self._connection
        if not self._nested:
            connection.executemany(self._insert_unit, pending)
            return
        try:
            connection.executemany(self._insert_value, pending)
        except sqlite3.IntegrityError:
            # The rows before the clashing one are in; that one names the clash.
            for node, key in zip(pending, keys):
                if connection.execute(_SELECT_CREATED, (node[3],)).fetchone() is None:
                    self._clash_at(node, key)
            raise

    def _clash_at(self, node: tuple[object, ...], key: str) -> None:
        """Raise the clash of a string member whose place is taken."""
        row: Any = self._connection.execute(_SELECT_CHILD, (node[0], node[1])).fetchone()
        if row is None:
            return
        if int(row[1]) == _VALUE_NODE:
            raise _clash(loaded(row[2]), key)
        below: Any = self._connection.execute(_SELECT_VALUE_BELOW, (int(row[0]),)).fetchone()
        raise _clash(loaded(below[0]), key)

    def finish(self) -> None:
        self._flush()
        if self._nested:
            # Built once, after the last insert: every file then reads the
            # tree in key order without sorting it again.
            self._connection.execute(_INDEX_SORT_KEY)
        self._connection.commit()

    def _value_expression(self, locale: str | None) -> str:
        """The SQL text of a unit's value for `locale`: its text there, else its source."""
        if locale is None:
            return "COALESCE(NULLIF(default_target, ''), source)"
        if locale in self._target_locales:
            return "COALESCE(NULLIF(t" + str(self._target_locales.index(locale)) + ", ''), source)"
        if locale == self._legacy_locale:
            return "COALESCE(NULLIF(legacy_target, ''), source)"
        return "source"

    def flat_rows(self, locale: str | None) -> Iterator[FlatRow]:
        if self._nested:
            raise ValueError("a nested spool has no flat rows")
        for key, value in self._rows(_FLAT_ROWS.format(value=self._value_expression(locale))):
            yield loaded(key), loaded(value)

    def nested_rows(self, locale: str | None) -> Iterator[NestedRow]:
        if not self._nested:
            raise ValueError("a flat spool has no member tree")
        for depth, name, kind, value in self._rows(_TREE_ROWS.format(value=self._value_expression(locale))):
            yield depth, loaded(name), kind, None if value is None else loaded(value)

    def _rows(self, statement: str) -> Iterator[Any]:
        cursor = self._connection.execute(statement)
        try:
            while True:
                batch = cursor.fetchmany(512)
                if not batch:
                    return
                yield from batch
        finally:
            cursor.close()


# ---------------------------------------------------------------------------
# Writers


def _json_literal(value: str) -> bytes:
    """`value` as one JSON string literal in UTF-8, quotes included.

    Escaped as the standard encoder does without ASCII escaping; a long value
    is escaped and encoded 64 Ki characters at a time, and no escape spans a
    cut, so the cuts never show."""
    if len(value) <= _JSON_WRITE_CHUNK_CHARS:
        return _encoded_piece(_encode_basestring(value))
    pieces: list[bytes] = [b'"']
    start = 0
    while start < len(value):
        piece = value[start : start + _JSON_WRITE_CHUNK_CHARS]
        pieces.append(_encoded_piece(_encode_basestring(piece))[1:-1])
        start += _JSON_WRITE_CHUNK_CHARS
    pieces.append(b'"')
    return b"".join(pieces)


def _encoded_piece(quoted: str) -> bytes:
    try:
        return quoted.encode("utf-8")
    except UnicodeEncodeError:
        # A lone surrogate has no UTF-8 form; its JSON escape reads back to
        # the same text.
        return _encode_basestring_ascii(json.loads(quoted)).encode("ascii")


def _write_json_string(output: Any, value: str) -> None:
    output.write(_json_literal(value))


def _checked_flat_row(row: object) -> FlatRow:
    if isinstance(row, tuple) and len(row) == 2:
        key: object = row[0]
        value: object = row[1]
        if isinstance(key, str) and isinstance(value, str):
            return key, value
    raise _type_error("tuple[str, str]", row)


def _write_flat_rows(path: Path, rows: Iterable[object], cancellation: Any) -> None:
    with atomic_output_path(path, "wb", cancellation=cancellation) as output:
        output.write(b"{")
        first = True
        for row in rows:
            key, value = _checked_flat_row(row)
            raise_if_cancelled(cancellation)
            output.write((b"\n  " if first else b",\n  ") + _json_literal(key) + b": " + _json_literal(value))
            first = False
        output.write(b"}\n" if first else b"\n}\n")


def _checked_nested_row(row: object) -> tuple[int, str, int, str | None]:
    if isinstance(row, tuple) and len(row) == 4:
        depth: object = row[0]
        name: object = row[1]
        kind: object = row[2]
        value: object = row[3]
        if (
            isinstance(depth, int)
            and isinstance(name, str)
            and isinstance(kind, int)
            and (value is None or isinstance(value, str))
        ):
            return depth, name, kind, value
    raise _type_error("tuple[int, str, int, str | None]", row)


def _close_objects(output: Any, stack: list[bool], depth: int) -> None:
    while len(stack) > depth:
        had_members = stack.pop()
        if had_members:
            output.write(b"\n" + b"  " * len(stack))
        output.write(b"}")


def _write_nested_rows(path: Path, rows: Iterable[object], cancellation: Any) -> None:
    with atomic_output_path(path, "wb", cancellation=cancellation) as output:
        output.write(b"{")
        stack: list[bool] = [False]
        for row in rows:
            depth, name, kind, value = _checked_nested_row(row)
            raise_if_cancelled(cancellation)
            _close_objects(output, stack, max(depth, 1))
            if depth != len(stack):
                raise ValueError("Invalid JSON i18n path ordering in export spool")
            member = (b",\n" if stack[-1] else b"\n") + b"  " * depth + _json_literal(name) + b": "
            if kind == _BRANCH_NODE:
                output.write(member + b"{")
                stack[-1] = True
                stack.append(False)
            elif kind == _VALUE_NODE and value is not None:
                output.write(member + _json_literal(value))
                stack[-1] = True
            else:
                raise ValueError("Invalid value node in JSON i18n export spool")
        _close_objects(output, stack, 1)
        output.write(b"\n}\n" if stack[0] else b"}\n")


def _unit_text(unit: Data, locale: str | None, legacy_locale: str | None) -> str:
    """What a file for `locale` shows for the unit: its target there, else its source."""
    text = target_text(unit, None) if locale is None else locale_target_text(unit, locale, legacy_locale)
    return text if text else unit.source


def _iter_flat_rows(items: Iterator[object], locale: str | None, legacy_locale: str | None = None) -> Iterator[FlatRow]:
    for item in items:
        unit_id, unit = checked_unit_item(item)
        yield unit_id, _unit_text(unit, locale, legacy_locale)


def _write_spooled(spool: _JsonExportSpool, path: Path, nested: bool, locale: str | None, cancellation: Any) -> None:
    if nested:
        rows: Iterator[Any] = spool.nested_rows(locale)
        try:
            _write_nested_rows(path, rows, cancellation)
        finally:
            close_unit_items(rows)
    else:
        flat: Iterator[Any] = spool.flat_rows(locale)
        try:
            _write_flat_rows(path, flat, cancellation)
        finally:
            close_unit_items(flat)


# ---------------------------------------------------------------------------
# Entry points


def _iter_items(document: Structure) -> Iterable[Any]:
    if isinstance(document, BaseStructure):
        return document.data.items()
    items: Iterable[Any] = document.items
    return items


def _document_target_locales(document: Structure) -> tuple[str, ...]:
    """The distinct target locales to export, in first-seen order; an empty
    locale names no locale."""
    locales = document.target_locales
    if not locales and document.target_locale is not None:
        locales = (document.target_locale,)
    if len(locales) > _MAX_TARGET_LOCALES:
        raise ValueError("JSON i18n export supports at most " + str(_MAX_TARGET_LOCALES) + " target locales")
    distinct: list[str] = []
    for locale in locales:
        if locale and locale not in distinct:
            distinct.append(locale)
    return tuple(distinct)


def _legacy_locale(document: Structure, locales: tuple[str, ...]) -> str | None:
    """The locale that the units' single-target text belongs to."""
    if document.target_locale:
        return document.target_locale
    if len(locales) == 1:
        return locales[0]
    return None


def _locale_output_names(locales: tuple[str, ...]) -> dict[str, str]:
    try:
        return dict(locale_output_names(locales, suffix=".json"))
    except LocaleFilenameError as error:
        if error.reason == FILENAME_COLLISION:
            raise ValueError("Target locales produce colliding JSON filenames") from error
        raise ValueError("Unsafe target locale for JSON filename: " + repr(error.locale)) from error


def _has_file_suffix(path: Path) -> bool:
    name = path.name
    dot = name.rfind(".")
    return 0 < dot < len(name) - 1


def _check_document(document: object) -> None:
    if type(document) is not BaseStructure and type(document) is not StreamingStructure:
        raise _type_error(_STRUCTURE_TYPE, document)


def export_json_i18n(document: Structure, filepath: Any, nested: bool = True, *, resolve_placeholders: bool = True) -> None:
    """Write `document` as JSON i18n: one file, or a directory of one file per target locale."""
    _check_document(document)
    _checked_bool(nested)
    _checked_bool(resolve_placeholders)
    export_json_i18n_checked(document, filepath, nested, resolve_placeholders=resolve_placeholders)


def export_json_i18n_checked(
    document: Structure, filepath: Any, nested: bool = True, *, resolve_placeholders: bool = True
) -> None:
    """`export_json_i18n` with its arguments checked by the caller (the write door)."""
    _export_document(document, filepath, nested, resolve_placeholders, None)


def _export_document(
    document: Structure, filepath: Any, nested: bool, resolve_placeholders: bool, cancellation: Any
) -> None:
    prepared = prepare_checked_document(document, resolve_placeholders=resolve_placeholders)
    # An in-memory document's own units go to the native text reader, which
    # makes most of them ready itself.
    own = document if type(document) is BaseStructure else None
    _export_json_i18n(prepared, filepath, nested, cancellation, own=own, undo=undo_mode(resolve_placeholders))


class _JsonJob:
    def __init__(self, document: Structure, filepath: Any, nested: bool, resolve_placeholders: bool) -> None:
        self.document = document
        self.filepath = filepath
        self.nested = nested
        self.resolve_placeholders = resolve_placeholders

    def __call__(self, cancellation: threading.Event) -> None:
        _export_document(self.document, self.filepath, self.nested, self.resolve_placeholders, cancellation)


def export_json_i18n_async(
    document: Structure, filepath: Any, nested: bool = True, *, resolve_placeholders: bool = True
) -> Coroutine[Any, Any, None]:
    """`export_json_i18n` on a worker thread; arguments are checked at the call.
    A cancelled export leaves every target as it was."""
    _check_document(document)
    _checked_bool(nested)
    _checked_bool(resolve_placeholders)
    return export_json_i18n_async_checked(document, filepath, nested, resolve_placeholders=resolve_placeholders)


def export_json_i18n_async_checked(
    document: Structure, filepath: Any, nested: bool = True, *, resolve_placeholders: bool = True
) -> Coroutine[Any, Any, None]:
    """`export_json_i18n_async` with its arguments checked by the caller."""
    return run_journaled_export(_JsonJob(document, filepath, nested, resolve_placeholders))


def _export_json_i18n(
    document: Structure,
    filepath: Any,
    nested: bool,
    cancellation: Any,
    *,
    own: BaseStructure | None = None,
    undo: int = UNDO_RESOLVE,
) -> None:
    path = Path(filepath)
    locales = _document_target_locales(document)
    directory_output = not document.target_locale and len(locales) > 1
    if directory_output and _has_file_suffix(path):
        raise ValueError("JSON i18n export needs a target locale or directory output for multi-target documents")
    single: str | None = None
    if document.target_locale:
        single = document.target_locale
    elif locales:
        single = locales[0]
    legacy = _legacy_locale(document, locales)
    names: dict[str, str] = _locale_output_names(locales) if directory_output else {}
    # A flat single file is written straight from the unit stream, but for
    # an in-memory document the native tree takes: the same rows, in order.
    if not directory_output and not nested and (own is None or _native_tree_type() is None):
        _write_flat_items(document, path, single, legacy, cancellation)
        return
    spool_locales = locales if directory_output else (() if single is None else (single,))
    # The locale of each file, in order: a unit's texts hold one per file.
    files: tuple[str | None, ...] = locales if directory_output else (single,)
    texts = _FileTexts(files, legacy)
    with ExitStack() as stack:
        held: MemoryTree | _NativeTree | _JsonExportSpool
        if own is not None:
            stack.enter_context(collection_paused())
            held = _gather_own_units(own, nested, texts, undo, cancellation)
        else:
            held = _gather_units(document, nested, texts, spool_locales, stack, cancellation)
        raise_if_cancelled(cancellation)
        targets = [(path / names[locale], locale) for locale in locales] if directory_output else [(path, single)]
        if directory_output:
            path.mkdir(parents=True, exist_ok=True)
        # The files of the locales are one write: a failure puts back every one.
        with journaled_targets():
            for index, (target, locale) in enumerate(targets):
                raise_if_cancelled(cancellation)
                if isinstance(held, _NativeTree):
                    _write_native_tree(held, target, index, cancellation)
                elif isinstance(held, MemoryTree):
                    _write_held(held, target, nested, index, cancellation)
                else:
                    _write_spooled(held, target, nested, locale, cancellation)


class _FileTexts:
    """What each file of an export shows for a unit: its text for the
    file's locale, else its source."""

    def __init__(self, files: tuple[str | None, ...], legacy: str | None) -> None:
        self.files = files
        self.legacy = legacy

    def of(self, unit: Data) -> tuple[str, ...]:
        legacy = self.legacy
        return tuple(_unit_text(unit, locale, legacy) for locale in self.files)

    def native_arguments(self) -> tuple[tuple[str | None, ...], tuple[str, ...], tuple[bool, ...]]:
        """The files' locales, each lowered (as the lookup of a locale's entry
        compares keys), and whether the single-target text stands for it."""
        legacy = self.legacy
        folded = tuple("" if locale is None else locale.lower() for locale in self.files)
        stands = tuple(
            locale is not None and legacy is not None and same_locale(legacy, locale) for locale in self.files
        )
        return self.files, folded, stands


def _place(tree: MemoryTree, unit_id: str, unit: Data, texts: tuple[str, ...], nested: bool) -> None:
    path: tuple[str, ...] | None = None
    if nested:
        path = _unit_path(unit_id, unit)
        _validate_path(path)
    tree.add(unit_id, texts, path)


class _NativeTree:
    """The member tree of an in-memory document, held and written natively."""

    def __init__(self, tree: Any) -> None:
        self.tree = tree


def _native_tree_type() -> Any:
    """The native member tree's class, or None where the native module has none."""
    return getattr(native_module(), "JsonI18nTree", None)


def _gather_own_units(
    document: BaseStructure, nested: bool, texts: _FileTexts, undo: int, cancellation: Any
) -> MemoryTree | _NativeTree:
    """Every unit of an in-memory document in a tree, in order: the native
    side takes most units in batches, texts and paths and all; a unit it
    leaves is made ready by the projection, which gives the same texts, or
    raises its error, and goes in on its own."""
    tree_type = _native_tree_type()
    if tree_type is None:
        return _gather_own_units_in_python(document, nested, texts, undo, cancellation)
    locales, folded, stands = texts.native_arguments()
    tree: Any = tree_type(locales, folded, stands, undo, nested)
    pairs = iter(document.data.items())
    while True:
        batch, failure = next_batch(pairs)
        start = 0
        while start < len(batch):
            raise_if_cancelled(cancellation)
            stop: int = tree.take(batch, start)
            if stop < len(batch):
                unit_id, unit = prepared_pair(batch[stop], undo)
                path: tuple[str, ...] | None = None
                if nested:
                    path = _unit_path(unit_id, unit)
                    _validate_path(path)
                tree.add(unit_id, texts.of(unit), path)
                stop += 1
            start = stop
        if failure is not None:
            raise failure
        if not batch:
            return _NativeTree(tree)


def _gather_own_units_in_python(
    document: BaseStructure, nested: bool, texts: _FileTexts, undo: int, cancellation: Any
) -> MemoryTree:
    """`_gather_own_units` into a tree of Python objects: the native reader
    makes the texts of most units ready, the rest is done here."""
    tree = MemoryTree(_clash)
    locales, folded, stands = texts.native_arguments()
    read: Any = native_module().json_i18n_texts
    pairs = iter(document.data.items())
    while True:
        batch, failure = next_batch(pairs)
        start = 0
        while start < len(batch):
            raise_if_cancelled(cancellation)
            result: Any = read(batch, start, locales, folded, stands, undo)
            ready: list[tuple[str, ...]] = result[0]
            stop: int = result[1]
            for offset, unit_texts in enumerate(ready):
                unit_id, unit = batch[start + offset]
                _place(tree, unit_id, unit, unit_texts, nested)
            if stop < len(batch):
                unit_id, unit = prepared_pair(batch[stop], undo)
                _place(tree, unit_id, unit, texts.of(unit), nested)
                stop += 1
            start = stop
        if failure is not None:
            raise failure
        if not batch:
            return tree


def _gather_units(
    document: Structure,
    nested: bool,
    texts: _FileTexts,
    spool_locales: tuple[str, ...],
    stack: ExitStack,
    cancellation: Any,
) -> MemoryTree | _JsonExportSpool:
    """Every unit of a streamed document, read once: in a tree in memory
    while it is small, else in a spool that `stack` closes."""
    tree = MemoryTree(_clash)
    held: list[tuple[str, Data]] = []
    spool: _JsonExportSpool | None = None
    items = iter(_iter_items(document))
    try:
        for item in items:
            unit_id, unit = checked_unit_item(item)
            raise_if_cancelled(cancellation)
            if spool is not None:
                spool.add(unit_id, unit)
                continue
            _place(tree, unit_id, unit, texts.of(unit), nested)
            held.append((unit_id, unit))
            if len(held) > _MEMORY_UNITS:
                spool = stack.enter_context(
                    _JsonExportSpool(nested=nested, target_locales=spool_locales, legacy_locale=texts.legacy)
                )
                for held_id, held_unit in held:
                    spool.add(held_id, held_unit)
                held = []
                tree = MemoryTree(_clash)
    finally:
        close_unit_items(items)
    if spool is None:
        return tree
    spool.finish()
    return spool


def _write_held(tree: MemoryTree, path: Path, nested: bool, file: int, cancellation: Any) -> None:
    if not nested:
        rows = ((value.key, value.texts[file]) for value in tree.values)
        _write_flat_rows(path, rows, cancellation)
        return
    with atomic_output_path(path, "wb", cancellation=cancellation) as output:
        writer = _TreeWriter(output, file, cancellation)
        if tree.root:
            writer.members(tree.root, 1)
            writer.pieces.append("\n}\n")
        else:
            writer.pieces.append("}\n")
        writer.flush()


def _write_native_tree(held: _NativeTree, path: Path, file: int, cancellation: Any) -> None:
    tree: Any = held.tree
    with atomic_output_path(path, "wb", cancellation=cancellation) as output:
        tree.begin(file)
        while True:
            raise_if_cancelled(cancellation)
            chunk: bytes = tree.chunk()
            if not chunk:
                return
            output.write(chunk)


class _TreeWriter:
    """The members of an in-memory tree as the spooled writer lays them out.

    The text is gathered as str pieces, every string literal a piece of its
    own, and encoded a slice at a time; a slice that holds a lone surrogate
    is encoded piece by piece, as `_json_literal` encodes such a literal."""

    pieces: list[str]
    _size: int

    def __init__(self, output: Any, file: int, cancellation: Any) -> None:
        self._output = output
        self._file = file
        self._cancellation = cancellation
        self.pieces = ["{"]
        self._size = 1

    def members(self, node: dict[str, TreeNode], depth: int) -> None:
        indent = "  " * depth
        separator = "\n" + indent
        pieces = self.pieces
        file = self._file
        for name, child in node.items():
            pieces.append(separator)
            separator = ",\n" + indent
            name_literal = _encode_basestring(name)
            pieces.append(name_literal)
            if isinstance(child, TreeValue):
                raise_if_cancelled(self._cancellation)
                pieces.append(": ")
                text = _encode_basestring(child.texts[file])
                pieces.append(text)
                self._size += len(name_literal) + len(text) + depth * 2 + 4
                if self._size >= _JSON_WRITE_CHUNK_CHARS:
                    self.flush()
            elif child:
                pieces.append(": {")
                self.members(child, depth + 1)
                pieces.append("\n" + indent + "}")
            else:
                pieces.append(": {}")

    def flush(self) -> None:
        pieces = self.pieces
        if pieces:
            try:
                self._output.write("".join(pieces).encode("utf-8"))
            except UnicodeEncodeError:
                self._output.write(b"".join(_encoded_piece(piece) for piece in pieces))
            pieces.clear()
        self._size = 0


def _write_flat_items(
    document: Structure, path: Path, locale: str | None, legacy_locale: str | None, cancellation: Any
) -> None:
    items = iter(_iter_items(document))
    try:
        _write_flat_rows(path, _iter_flat_rows(items, locale, legacy_locale), cancellation)
    finally:
        close_unit_items(items)
