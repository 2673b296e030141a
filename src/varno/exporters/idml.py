"""Writer of translated IDML packages.

A translated package is a copy of the source package in which only the
story members with translated paragraphs are rewritten; every other member
is copied with its directory record (name, time, compression, attributes).
The source is checked against the reader's limits from its ZIP directory
first. The document is read once: every paragraph replacement of every
output locale goes to a private SQLite spool, and each package is then
written from the same open source archive and committed atomically.

Paragraphs are numbered as the IDML reader numbers them: per story, only
paragraphs that give a unit, in the order their end tags close, so a
paragraph nested in another (a table cell, a footnote) comes first. The
writer asks the reader itself whether a paragraph gives a unit.

Errors: `TypeError` for wrong argument types, `ValueError` with fixed texts
for unusable output plans, packages past their limits and damaged members,
`AsyncExportCancelled` when the cancellation event is set. Packages already
committed stay when a later one fails.
"""

from __future__ import annotations

import copy
import io
import json
import re
import sqlite3
import tempfile
import zipfile
from collections.abc import Coroutine, Generator, Iterable, Iterator
from dataclasses import dataclass
from pathlib import Path
from typing import IO, Any, Final, Protocol, TypeAlias

from varno.type_checks import checked_bool as _check_bool
from varno.type_checks import expected_type_error as _type_error
from varno.core.logger import logger
from varno.data.structure import BaseStructure, CodePart, Data, StreamingStructure, TextPart
from varno.data.tag_types import TieData
from varno.data.targets import _clone_for_target
from varno.export_projection import prepare_export_data
from varno.exporters.idml_paragraph import NUMBERED, ParagraphLayout, RangePiece, write_pieces, write_plain
from varno.exporters.idml_splice import ContentChange, splice_contents
from varno.exporters.input_checks import check_document, checked_unit_item, close_unit_items
from varno.io.doctype import outside_pointing_member
from varno.exporters.selection import unit_for_locale
from varno.exporters.source_export import SourceExportJob
from varno.io.atomic import atomic_output_path, raise_if_cancelled, run_cancellable_export
from varno.io.target_journal import journaled_targets
from varno.io.filenames import FILENAME_COLLISION, LocaleFilenameError, locale_output_names
from varno.io.input_files import input_path, open_input, open_input_zip
from varno.io.sqlite_spool import forget_database_name
from varno.io.text_faults import refuse_unwritable_text
from varno.io.xml_reading import xml_errors_located, xml_file_place
from varno.parsers.idml.extraction import (
    MAX_TEXT_NODE_BYTES,
    IdmlExtractor,
    StoryEntities,
    _checked_entries,
    _is_story,
    _story_name,
    _validate_member_name,
    character_ranges,
    code_key, is_paragraph,
    RANGE_KEY_SEPARATOR,
)
from varno.parsers.idml.paragraph_parts import OBJECT_PREFIX
from varno.parsers.idml.run_marks import stretch_texts

__all__ = ["export_idml", "export_idml_async"]

# lxml ships no type information; the binding is reached as an untyped module.
from lxml import etree as _etree  # type: ignore[import-untyped]

Structure: TypeAlias = BaseStructure | StreamingStructure
ExtractItem: TypeAlias = tuple[str, Data]
# A translation split by character style, in text order.
RangePieces: TypeAlias = tuple[RangePiece, ...]

_COPY_BUFFER_BYTES: Final = 1048576
_MAX_ZIP_ENTRIES: Final = 100000
_MAX_COMPRESSED_BYTES: Final = 2147483648
_MAX_UNCOMPRESSED_BYTES: Final = 8589934592
_MAX_MEMBER_BYTES: Final = 2147483648
_MAX_STORY_BYTES: Final = 536870912
_MAX_OUTPUT_STORY_BYTES: Final = 1073741824
_MAX_COMPRESSION_RATIO: Final = 1000.0
_MAX_MEMBER_NAME_BYTES: Final = 4096
_MAX_TRANSLATION_UNITS: Final = 10000000
_MAX_TARGET_LOCALES: Final = 256
_MAX_UNIT_ID_BYTES: Final = 4096
_MAX_SPOOL_BYTES: Final = 4294967296
_SINGLE_TARGET_KEY: Final = ""
_ZIP64_THRESHOLD: Final = 2000000000

# A document type declaration after the XML declaration and any comments or
# processing instructions, its internal subset included.
_DOCTYPE: Final = re.compile(
    rb"(?:\xef\xbb\xbf)?(?:<\?xml[^>]*\?>)?(?:\s|<!--.*?-->|<\?.*?\?>)*"
    rb"(<!DOCTYPE\b(?:[^\[>\"']|\"[^\"]*\"|'[^']*'|\[(?:[^\]\"']|\"[^\"]*\"|'[^']*')*\])*>)",
    re.DOTALL,
)

_READER_ID: Final = re.compile(r"(Story_[^/\\:]+):p[0-9]+")
_STORY_PREFIX: Final = "Stories/"
# A code known only by the reader's id of it ("t2") stands for the coded
# range of that number ("#1"); the ids of a range's pair are 2n and 2n+1.
_READER_CODE: Final = re.compile(r"t([0-9]+)")
_OBJECT_CODE: Final = re.compile(re.escape(OBJECT_PREFIX) + r"[0-9]+")
_TEMPORARY_PREFIX: Final = "varno-idml-export-"
_STAGED_SOURCE: Final = "source.idml"
_SPOOL_FILE: Final = "replacements.sqlite3"

_NEEDS_SELECTED_LOCALE: Final = "IDML export needs a selected target locale for a single output path"
_COLLIDING_NAMES: Final = "IDML target locales produce colliding output filenames"
_UNSAFE_LOCALE: Final = "unsafe IDML target locale filename: "
_COMPRESSED_LIMIT: Final = "IDML package exceeds its compressed size limit"
_BAD_SPOOL_DATA: Final = "invalid IDML replacement spool data"
_NO_PAGE_SIZE: Final = "could not determine SQLite page size"

_SPOOL_SETTINGS: Final = ("PRAGMA journal_mode = OFF", "PRAGMA synchronous = OFF", "PRAGMA temp_store = FILE")
_SPOOL_TABLE: Final = (
    "CREATE TABLE replacements (locale TEXT NOT NULL, story TEXT NOT NULL, paragraph_index INTEGER NOT NULL, "
    "target_text TEXT NOT NULL, range_texts TEXT, plain_text TEXT, "
    "PRIMARY KEY (locale, story, paragraph_index)) WITHOUT ROWID"
)
_SPOOL_PUT: Final = (
    "INSERT OR REPLACE INTO replacements (locale, story, paragraph_index, target_text, range_texts, plain_text) "
    "VALUES (?, ?, ?, ?, ?, ?)"
)
_SPOOL_HAS_STORY: Final = "SELECT 1 FROM replacements WHERE locale = ? AND story = ? LIMIT 1"
_SPOOL_STORIES: Final = "SELECT DISTINCT story FROM replacements ORDER BY story"
_SPOOL_STORY: Final = (
    "SELECT paragraph_index, target_text, range_texts FROM replacements "
    "WHERE locale = ? AND story = ? ORDER BY paragraph_index"
)


class _ClosableIterator(Protocol):
    def close(self) -> None: ...


class _BinaryReader(Protocol):
    def read(self, size: int = -1, /) -> bytes: ...


class _BinaryWriter(Protocol):
    def write(self, data: bytes, /) -> int: ...


# --- entry points -------------------------------------------------------------


def export_idml(document: Structure, filepath: Any, source_idml: Any, *, resolve_placeholders: bool = True) -> None:
    """Write the document's translations into copies of `source_idml`."""
    check_document(document)
    _check_bool(resolve_placeholders)
    export_idml_checked(document, filepath, source_idml, resolve_placeholders=resolve_placeholders)


def export_idml_checked(document: Structure, filepath: Any, source_idml: Any, *, resolve_placeholders: bool = True) -> None:
    """`export_idml` with the document and the flag checked by the caller (the write door)."""
    _write_idml(document, filepath, source_idml, resolve_placeholders=resolve_placeholders, cancellation=None)


def export_idml_async(
    document: Structure, filepath: Any, source_idml: Any, *, resolve_placeholders: bool = True
) -> Coroutine[Any, Any, None]:
    """`export_idml` on a worker thread; cancelling the await stops the worker."""
    check_document(document)
    _check_bool(resolve_placeholders)
    return export_idml_async_checked(document, filepath, source_idml, resolve_placeholders=resolve_placeholders)


def export_idml_async_checked(
    document: Structure, filepath: Any, source_idml: Any, *, resolve_placeholders: bool = True
) -> Coroutine[Any, Any, None]:
    """`export_idml_async` with its arguments checked by the caller."""
    return _export_idml_async(SourceExportJob(_write_idml, document, filepath, source_idml, resolve_placeholders))


async def _export_idml_async(worker: SourceExportJob) -> None:
    await run_cancellable_export(worker.run)


def _export_idml(
    document: Any, filepath: Any, source_idml: Any, *, resolve_placeholders: bool, cancellation: Any
) -> None:
    """IDML regeneration's export: `_write_idml` of arguments checked here."""
    checked = check_document(document)
    _check_bool(resolve_placeholders)
    _write_idml(checked, filepath, source_idml, resolve_placeholders=resolve_placeholders, cancellation=cancellation)


def _write_idml(
    checked: Structure, filepath: Any, source_idml: Any, *, resolve_placeholders: bool, cancellation: Any
) -> None:
    """The one body of every IDML export and of IDML regeneration, of a
    checked document and flag."""
    output_path = Path(filepath)
    outputs = _resolve_outputs(checked, output_path)
    source_path = input_path(source_idml)
    locale_keys = tuple(key for key, _path in outputs)
    holder = tempfile.TemporaryDirectory(prefix=_TEMPORARY_PREFIX)
    with holder as directory:
        temporary = Path(directory)
        package = _stage_in_place_source(source_path, temporary, outputs, cancellation)
        with open_input_zip(package) as source:
            infos = _checked_entries(package, source)
            _refuse_outside_pointing_members(source)
            store = _ReplacementStore(temporary / _SPOOL_FILE)
            try:
                # Both files are open now: the directory goes, and with it
                # their names, so that a killed export leaves nothing behind.
                store.forget_name(holder)
                _spool_replacements(
                    checked, store, locale_keys, resolve_placeholders=resolve_placeholders, cancellation=cancellation
                )
                raise_if_cancelled(cancellation)
                # The packages of the locales are one write: a failure puts back every one.
                with journaled_targets():
                    for locale, path in outputs:
                        raise_if_cancelled(cancellation)
                        _write_package(source, infos, path, store, locale, cancellation)
                _report_missing_stories(store, infos, source_path)
            finally:
                store.close()


def _refuse_outside_pointing_members(source: zipfile.ZipFile) -> None:
    """Refuse a package whose members would hand an external DTD or entity
    on: the members it does not translate are copied as they stand."""
    member = outside_pointing_member(source)
    if member is not None:
        raise ValueError("IDML package member declares an external DTD or entity: " + member)


def _has_suffix(path: Path) -> bool:
    name = path.name
    for position in range(1, len(name) - 1):
        if name[position] == ".":
            return True
    return False


def _resolve_outputs(document: Structure, output_path: Path) -> tuple[tuple[str, Path], ...]:
    """(locale key, path) of every package to write, in writing order."""
    target_locales = tuple(document.target_locales)
    if document.target_locale is not None or not target_locales:
        return ((_SINGLE_TARGET_KEY, output_path),)
    if _has_suffix(output_path):
        raise ValueError(_NEEDS_SELECTED_LOCALE)
    if len(target_locales) > _MAX_TARGET_LOCALES:
        raise ValueError("IDML export supports at most " + str(_MAX_TARGET_LOCALES) + " target locales")
    unique: list[str] = []
    for locale in target_locales:
        if locale not in unique:
            unique.append(locale)
    try:
        pairs = locale_output_names(unique, suffix=".idml")
    except LocaleFilenameError as error:
        if error.reason == FILENAME_COLLISION:
            raise ValueError(_COLLIDING_NAMES) from error
        raise ValueError(_UNSAFE_LOCALE + repr(error.locale)) from error
    return tuple((locale, output_path / name) for locale, name in pairs)


def _stage_in_place_source(
    source_path: Path, temporary_directory: Path, outputs: tuple[tuple[str, Path], ...], cancellation: Any
) -> Path:
    """The package to read: a private copy when an output would replace the source."""
    resolved = source_path.resolve()
    if not any(path.resolve() == resolved for _locale, path in outputs):
        return source_path
    if source_path.stat().st_size > _MAX_COMPRESSED_BYTES:
        raise ValueError(_COMPRESSED_LIMIT)
    staged = temporary_directory / _STAGED_SOURCE
    copied = 0
    with open_input(source_path, "rb") as reader, open(staged, "xb") as writer:
        while True:
            raise_if_cancelled(cancellation)
            chunk = reader.read(_COPY_BUFFER_BYTES)
            if not chunk:
                break
            copied += len(chunk)
            if copied > _MAX_COMPRESSED_BYTES:
                raise ValueError(_COMPRESSED_LIMIT)
            writer.write(chunk)
    return staged


# --- replacement plans ----------------------------------------------------------


@dataclass(frozen=True, slots=True)
class _ReplacementPlan:
    """One paragraph's translation: whole, or split by character style."""

    paragraph_index: int
    target_text: str
    range_texts: RangePieces | None


def _paragraph_index(unit_id: str, story: str) -> int | None:
    prefix = _story_name(story) + ":p"
    if not unit_id.startswith(prefix):
        return None
    rest = unit_id[len(prefix) :]
    if not rest or not rest.isascii() or not rest.isdigit():
        return None
    number = int(rest)
    return number if number < _MAX_TRANSLATION_UNITS else None


def _story_of_id(unit_id: str) -> str:
    """The story member a reader's unit id names ("Story_u1:p0"), or ""."""
    match = _READER_ID.fullmatch(unit_id)
    return "" if match is None else _STORY_PREFIX + match.group(1) + ".xml"


def _refuse_overlong_text_nodes(unit_id: str, plan: _ReplacementPlan) -> None:
    """Refuse a translation with a run of text (one character range's,
    between its objects) that would make a `Content` text node longer than
    the reader takes."""
    pieces = plan.range_texts
    texts = [plan.target_text] if pieces is None else [text for piece in pieces for text in piece.texts]
    for text in texts:
        size = len(text.encode("utf-8", "surrogatepass"))
        if size > MAX_TEXT_NODE_BYTES:
            raise ValueError(
                f"IDML text of unit {unit_id!r} has a run of {size} bytes; "
                f"an IDML text node holds at most {MAX_TEXT_NODE_BYTES}"
            )


def _replacement_plan(paragraph_index: int, unit: Data) -> _ReplacementPlan:
    target = unit.target or ""
    return _ReplacementPlan(paragraph_index, target, _tagged_replacement_texts(unit, target))


def _tagged_replacement_texts(unit: Data, target: str) -> RangePieces | None:
    """The translation split at its character-range codes, in text order,
    each piece with the object codes it holds.

    The codes come from the translation's parts when they spell its text,
    else from the source's placeholder tokens left in the text; None when
    the translation carries neither. A range code stands for the formatting
    its attributes name (`code_key`); one whose own entry names none takes
    the source's code of the same id, as codes that went through another
    format come back without their attributes. An object code is known by
    the reader's id of it.
    """
    tags = unit.tags
    if tags is None:
        return None
    sequence = _parts_sequence(tags.target_parts, tags.target_tag_map, target)
    if sequence is None:
        sequence = _token_sequence(target, tags.source_tag_map)
    if sequence is None:
        return None
    pieces: list[tuple[str | None, list[str], list[str]]] = []
    open_code = False
    for item in sequence:
        object_code: str | None = None
        if not isinstance(item, str):
            object_code = _object_code(item)
            if object_code is None:
                kind = str(item.type.value)
                if kind.endswith(".open"):
                    key = _code_key(item, tags.source_tag_map)
                    # A code that names no formatting keeps its text in a plain piece of its own.
                    pieces.append((key if key is not None else "", [""], []))
                    open_code = True
                elif kind.endswith(".close") and open_code:
                    open_code = False
                continue
        if not open_code and (not pieces or pieces[-1][0] is not None):
            pieces.append((None, [""], []))
        texts = pieces[-1][1]
        if isinstance(item, str):
            texts[-1] += item
        elif object_code is not None:
            pieces[-1][2].append(object_code)
            texts.append("")
    return tuple(RangePiece(key if key else None, tuple(texts), tuple(codes)) for key, texts, codes in pieces)


def _object_code(entry: TieData) -> str | None:
    """The reader's id of an inline object's code, or None for any other code."""
    for candidate in (entry.attributes.get("id"), entry.id):
        if isinstance(candidate, str) and _OBJECT_CODE.fullmatch(candidate) is not None:
            return candidate
    return None


def _code_key(entry: TieData, source_tag_map: dict[str, TieData]) -> str | None:
    key = code_key(_checked_attributes(entry))
    if key is None:
        source = source_tag_map.get(entry.id)
        if source is not None:
            key = code_key(_checked_attributes(source))
    if key is None:
        # Back from another format (an XLIFF `bx` with the id "t2"): the
        # reader's id numbers the coded range.
        reader_id = entry.attributes.get("id", entry.id)
        number = _READER_CODE.fullmatch(reader_id) if isinstance(reader_id, str) else None
        if number is not None:
            return NUMBERED + str(int(number.group(1)) // 2)
    if key is not None and key == RANGE_KEY_SEPARATOR:
        return None
    return key


def _checked_attributes(entry: TieData) -> dict[str, str]:
    for value in entry.attributes.values():
        checked: object = value
        if not isinstance(checked, str):
            raise _type_error("str", checked)
    return entry.attributes


def _parts_sequence(parts: list[Any], tag_map: dict[str, TieData], target: str) -> list[str | TieData] | None:
    """Texts and codes in the order of the parts, or None when the parts are
    missing or do not spell the text."""
    if not parts:
        return None
    sequence: list[str | TieData] = []
    spelled: list[str] = []
    for part in parts:
        if isinstance(part, TextPart):
            spelled.append(part.value)
            sequence.append(part.value)
            continue
        if not isinstance(part, CodePart):
            raise _type_error("varno.data.structure.TextPart or varno.data.structure.CodePart", part)
        entry: object = tag_map.get(part.ref)
        if entry is None:
            continue
        if not isinstance(entry, TieData):
            raise _type_error("varno.data.tag_types.TieData", entry)
        sequence.append(entry)
    if "".join(spelled) != target:
        return None
    return sequence


def _token_sequence(target: str, source_tag_map: dict[str, TieData]) -> list[str | TieData] | None:
    """Texts and codes of a translation that still spells the source's codes
    as their placeholder tokens, or None when it holds none of them."""
    tokens: dict[str, TieData] = {}
    for entry in source_tag_map.values():
        token = entry.attributes.get("varno.placeholder.token")
        if token:
            tokens[token] = entry
    if not tokens:
        return None
    pattern = re.compile("|".join(re.escape(token) for token in sorted(tokens, key=len, reverse=True)))
    sequence: list[str | TieData] = []
    position = 0
    for match in pattern.finditer(target):
        if match.start() > position:
            sequence.append(target[position : match.start()])
        sequence.append(tokens[match.group(0)])
        position = match.end()
    if position == 0:
        return None
    if position < len(target):
        sequence.append(target[position:])
    return sequence


def _decode_range_texts(value: object) -> RangePieces | None:
    if value is None:
        return None
    if not isinstance(value, str):
        raise _type_error("str or None", value)
    decoded: object = json.loads(value)
    if not isinstance(decoded, list):
        raise ValueError(_BAD_SPOOL_DATA)
    return tuple(_decoded_piece(entry) for entry in decoded)


def _decoded_piece(entry: object) -> RangePiece:
    if not isinstance(entry, list) or len(entry) != 3:
        raise ValueError(_BAD_SPOOL_DATA)
    key: object = entry[0]
    texts: object = entry[1]
    codes: object = entry[2]
    if key is not None and not isinstance(key, str):
        raise ValueError(_BAD_SPOOL_DATA)
    if not isinstance(texts, list) or not isinstance(codes, list) or len(texts) != len(codes) + 1:
        raise ValueError(_BAD_SPOOL_DATA)
    if not all(isinstance(text, str) for text in texts) or not all(isinstance(code, str) for code in codes):
        raise ValueError(_BAD_SPOOL_DATA)
    return RangePiece(key, tuple(str(text) for text in texts), tuple(str(code) for code in codes))


def _encode_range_texts(value: RangePieces | None) -> str | None:
    if value is None:
        return None
    return json.dumps(
        [[piece.key, list(piece.texts), list(piece.codes)] for piece in value], ensure_ascii=False, separators=(",", ":")
    )


# --- replacement spool -----------------------------------------------------------


class _ReplacementStore:
    """Every plan of one export, by locale key, story and paragraph, on disk."""

    _connection: sqlite3.Connection

    def __init__(self, path: Path) -> None:
        self._connection = sqlite3.connect(str(path))
        try:
            self._configure()
            self._connection.execute(_SPOOL_TABLE)
        except BaseException:
            self._connection.close()
            raise

    def forget_name(self, directory: tempfile.TemporaryDirectory[str]) -> None:
        """Remove the directory holding the spool's file, which stays open."""
        forget_database_name(self._connection, directory)

    def _configure(self) -> None:
        for statement in _SPOOL_SETTINGS:
            self._connection.execute(statement)
        row: Any = self._connection.execute("PRAGMA page_size").fetchone()
        if row is None:
            raise RuntimeError(_NO_PAGE_SIZE)
        pages = max(_MAX_SPOOL_BYTES // int(row[0]), 1)
        self._connection.execute("PRAGMA max_page_count = " + str(pages))

    def put(self, locale: str, story: str, plan: _ReplacementPlan) -> None:
        self._connection.execute(
            _SPOOL_PUT,
            (locale, story, plan.paragraph_index, plan.target_text, _encode_range_texts(plan.range_texts), None),
        )

    def finish(self) -> None:
        self._connection.commit()

    def rollback(self) -> None:
        self._connection.rollback()

    def has_story(self, locale: str, story: str) -> bool:
        return self._connection.execute(_SPOOL_HAS_STORY, (locale, story)).fetchone() is not None

    def iter_story(self, locale: str, story: str) -> Generator[_ReplacementPlan, None, None]:
        cursor = self._connection.execute(_SPOOL_STORY, (locale, story))
        try:
            for row in cursor:
                target: object = row[1]
                if not isinstance(target, str):
                    raise ValueError(_BAD_SPOOL_DATA)
                yield _ReplacementPlan(int(row[0]), target, _decode_range_texts(row[2]))
        finally:
            cursor.close()

    def stories(self) -> list[str]:
        """Every story that holds a plan, in name order."""
        return [str(row[0]) for row in self._connection.execute(_SPOOL_STORIES)]

    def close(self) -> None:
        self._connection.close()


class _PlanCursor:
    """Forward-only reader of one story's plans, in paragraph order."""

    _plans: Iterator[_ReplacementPlan]
    _current: _ReplacementPlan | None
    taken: int
    skipped: int

    def __init__(self, plans: Iterator[_ReplacementPlan]) -> None:
        self._plans = plans
        self._current = next(plans, None)
        self.taken = 0
        self.skipped = 0

    def take(self, paragraph_index: int) -> _ReplacementPlan | None:
        while self._current is not None and self._current.paragraph_index < paragraph_index:
            self._current = next(self._plans, None)
            self.skipped += 1
        current = self._current
        if current is None or current.paragraph_index != paragraph_index:
            return None
        self._current = next(self._plans, None)
        self.taken += 1
        return current

    def remaining(self) -> int:
        """Plans never reached: counted by draining the cursor."""
        count = self.skipped
        while self._current is not None:
            count += 1
            self._current = next(self._plans, None)
        return count

    def close(self) -> None:
        close_unit_items(self._plans)


def _iter_items(document: Structure) -> Iterable[object]:
    if isinstance(document, BaseStructure):
        return document.data.items()
    items: Iterable[object] = document.items
    return items


def _spool_replacements(
    document: Structure,
    store: _ReplacementStore,
    locale_keys: tuple[str, ...],
    *,
    resolve_placeholders: bool,
    cancellation: Any,
) -> None:
    """Read the document once and spool one plan per paragraph and locale key."""
    target_locales = tuple(document.target_locales)
    if len(target_locales) > _MAX_TARGET_LOCALES:
        raise ValueError("IDML export supports at most " + str(_MAX_TARGET_LOCALES) + " target locales")
    multi_locale = locale_keys != (_SINGLE_TARGET_KEY,)
    distinct = list(dict.fromkeys(target_locales))
    sole_locale = distinct[0] if len(distinct) == 1 else None
    selected_locale = document.target_locale
    items = iter(_iter_items(document))
    try:
        try:
            count = 0
            for item in items:
                raise_if_cancelled(cancellation)
                count += 1
                if count > _MAX_TRANSLATION_UNITS:
                    raise ValueError("IDML export exceeds " + str(_MAX_TRANSLATION_UNITS) + " translation units")
                unit_id, unit = checked_unit_item(item)
                _spool_unit(
                    store, unit_id, unit, locale_keys, multi_locale, sole_locale, selected_locale, resolve_placeholders
                )
            store.finish()
        except BaseException:
            store.rollback()
            raise
    finally:
        close_unit_items(items)


def _spool_unit(
    store: _ReplacementStore,
    unit_id: str,
    unit: Data,
    locale_keys: tuple[str, ...],
    multi_locale: bool,
    sole_locale: str | None,
    selected_locale: str | None,
    resolve_placeholders: bool,
) -> None:
    if len(unit_id.encode("utf-8", "surrogatepass")) > _MAX_UNIT_ID_BYTES:
        raise ValueError("IDML translation unit ID exceeds its size limit")
    story: object = unit.extensions.get("story", "")
    if not isinstance(story, str):
        raise _type_error("str", story)
    if not story:
        # A unit read back from another format (XLIFF, say) has the reader's id only.
        story = _story_of_id(unit_id)
        if not story:
            return
    _validate_member_name(story, "IDML translation story path")
    paragraph = _paragraph_index(unit_id, story)
    if paragraph is None:
        return
    for locale in locale_keys:
        if multi_locale:
            keep_legacy = sole_locale is not None and unit.target is not None and locale == sole_locale
            candidate = _clone_for_target(unit, unit.targets.get(locale), keep_legacy=keep_legacy)
        else:
            candidate = unit_for_locale(unit, selected_locale)
        if candidate.target is None:
            continue  # no translation; "" is one
        if candidate.target == candidate.source:
            # The paragraph as read is its translation: it keeps its ranges
            # and their texts as they stand.
            continue
        projected = prepare_export_data(candidate, resolve_placeholders=resolve_placeholders, unit_id=unit_id)
        # Stories are written after the whole document is spooled: a text no
        # story can hold is refused here, where its unit is known.
        refuse_unwritable_text("IDML text", unit_id, projected.target, True)
        plan = _replacement_plan(paragraph, projected)
        _refuse_overlong_text_nodes(unit_id, plan)
        _warn_plain_over_codes(unit_id, candidate, plan)
        store.put(locale, story, plan)


def _warn_plain_over_codes(unit_id: str, unit: Data, plan: _ReplacementPlan) -> None:
    """Say so when a translation without codes goes to a paragraph read with
    them: it cannot say where its formatting and objects stand."""
    tags = unit.tags
    if plan.range_texts is not None or not plan.target_text or tags is None or not tags.source_tag_map:
        return
    logger.warning(
        "IDML unit %r: its translation has no inline codes, so it is written where the paragraph's text "
        "starts, line by line across its line breaks; the ranges it does not reach are emptied, and the inline "
        "objects keep their places, each that holds text with its own where the paragraph has text outside them",
        unit_id,
    )


# --- package writer ---------------------------------------------------------------


class _BoundedReader:
    """A reader that fails once more than `limit` bytes came through it."""

    _stream: _BinaryReader
    _limit: int
    _label: str
    _cancellation: Any
    bytes_read: int

    def __init__(self, stream: _BinaryReader, limit: int, label: str, cancellation: Any) -> None:
        self._stream = stream
        self._limit = limit
        self._label = label
        self._cancellation = cancellation
        self.bytes_read = 0

    def read(self, size: int = -1) -> bytes:
        raise_if_cancelled(self._cancellation)
        # One byte past the limit is asked for, so that an overrun shows
        # itself without reading further.
        allowance = self._limit - self.bytes_read + 1
        if size < 0 or size > allowance:
            size = allowance
        chunk: object = self._stream.read(max(size, 0))
        if not isinstance(chunk, bytes):
            raise _type_error("bytes", chunk)
        self.bytes_read += len(chunk)
        if self.bytes_read > self._limit:
            raise ValueError(self._label + " exceeds its decompression limit")
        return chunk


class _BoundedWriter:
    """A writer that refuses a write that would pass `limit` bytes in total."""

    _stream: _BinaryWriter
    _limit: int
    _label: str
    _cancellation: Any
    bytes_written: int

    def __init__(self, stream: _BinaryWriter, limit: int, label: str, cancellation: Any) -> None:
        self._stream = stream
        self._limit = limit
        self._label = label
        self._cancellation = cancellation
        self.bytes_written = 0

    def write(self, data: bytes) -> int:
        raise_if_cancelled(self._cancellation)
        checked: object = data
        if not isinstance(checked, bytes):
            raise _type_error("bytes", checked)
        if self.bytes_written + len(data) > self._limit:
            raise ValueError(self._label + " exceeds its output limit")
        written: object = self._stream.write(data)
        if not isinstance(written, int):
            raise _type_error("int", written)
        self.bytes_written += written
        return written


def _write_package(
    source: zipfile.ZipFile,
    infos: tuple[zipfile.ZipInfo, ...],
    output_path: Path,
    store: _ReplacementStore,
    locale: str,
    cancellation: Any,
) -> None:
    """One translated package at `output_path`, committed when complete.

    A rewritten story that deflates beyond the ratio the reader takes for a
    ZIP bomb (a very repetitive translation) is written again, stored
    uncompressed, so that the package reads back."""
    with atomic_output_path(output_path, "w+b", cancellation=cancellation) as handle:
        stored: set[str] = set()
        while True:
            too_compressed = _write_members(handle, source, infos, store, locale, stored, cancellation)
            if not too_compressed:
                return
            stored.update(too_compressed)
            handle.seek(0)
            handle.truncate()


def _write_members(
    handle: IO[bytes],
    source: zipfile.ZipFile,
    infos: tuple[zipfile.ZipInfo, ...],
    store: _ReplacementStore,
    locale: str,
    stored: set[str],
    cancellation: Any,
) -> list[str]:
    """Write the package; the rewritten stories its reader would refuse for
    their compression ratio."""
    too_compressed: list[str] = []
    with zipfile.ZipFile(handle, "w", allowZip64=True) as target:
        target.comment = source.comment
        for info in infos:
            raise_if_cancelled(cancellation)
            if _is_story(info.filename) and store.has_story(locale, info.filename):
                record = copy.copy(info)
                if info.filename in stored:
                    record.compress_type = zipfile.ZIP_STORED
                _rewrite_story_member(source, target, info, record, store, locale, cancellation)
                written = target.infolist()[-1]
                if written.file_size != 0 and (
                    written.compress_size == 0 or written.file_size / written.compress_size > _MAX_COMPRESSION_RATIO
                ):
                    too_compressed.append(info.filename)
            else:
                _copy_member(source, target, info, cancellation)
    return too_compressed


def _report_missing_stories(store: _ReplacementStore, infos: tuple[zipfile.ZipInfo, ...], source_path: Path) -> None:
    """Warn about translations of stories that the source package does not hold."""
    present = {info.filename for info in infos if _is_story(info.filename)}
    missing = [story for story in store.stories() if story not in present]
    if missing:
        logger.warning(
            "IDML export: %s holds no story %s; its translations were not written",
            str(source_path),
            ", ".join(missing[:5]) + (", ..." if len(missing) > 5 else ""),
        )


def _copy_member(source: zipfile.ZipFile, target: zipfile.ZipFile, info: zipfile.ZipInfo, cancellation: Any) -> None:
    record = copy.copy(info)
    if info.is_dir():
        target.writestr(record, b"")
        return
    name = info.filename
    with source.open(info, "r") as reader:
        with target.open(record, "w", force_zip64=info.file_size >= _ZIP64_THRESHOLD) as writer:
            total = 0
            while True:
                raise_if_cancelled(cancellation)
                chunk = reader.read(_COPY_BUFFER_BYTES)
                if not chunk:
                    break
                total += len(chunk)
                if total > info.file_size or total > _MAX_MEMBER_BYTES:
                    raise ValueError("IDML ZIP entry exceeds its declared size: " + name)
                writer.write(chunk)
            if total != info.file_size:
                raise ValueError("IDML ZIP entry size does not match its directory record: " + name)


# --- story rewriting --------------------------------------------------------------


def _rewrite_story_member(
    source: zipfile.ZipFile,
    target: zipfile.ZipFile,
    info: zipfile.ZipInfo,
    record: zipfile.ZipInfo,
    store: _ReplacementStore,
    locale: str,
    cancellation: Any,
) -> None:
    name = info.filename
    # The parser holds the whole story as a tree anyway; its bytes are held
    # beside it, so that the unchanged ones can be copied.
    chunks: list[bytes] = []
    with source.open(info, "r") as input_member:
        reader = _BoundedReader(input_member, min(info.file_size, _MAX_STORY_BYTES), name, cancellation)
        while True:
            chunk = reader.read(_COPY_BUFFER_BYTES)
            if not chunk:
                break
            chunks.append(chunk)
        if reader.bytes_read != info.file_size:
            raise ValueError("IDML Story size does not match its directory record: " + name)
    with target.open(record, "w") as output_member, xml_errors_located(xml_file_place(source.filename, name)):
        writer = _BoundedWriter(output_member, _MAX_OUTPUT_STORY_BYTES, name, cancellation)
        unplaced = _splice_story(b"".join(chunks), writer, store, locale, name, cancellation)
    if unplaced:
        logger.warning(
            "IDML export: %d translated paragraph(s) of %s match no paragraph of the source and were not written",
            unplaced,
            name,
        )


def _splice_story(
    data: bytes, writer: _BoundedWriter, store: _ReplacementStore, locale: str, name: str, cancellation: Any
) -> int:
    """Write the story with its translations into its own bytes, or through
    the serializer when its bytes cannot be matched; the plans left unplaced."""
    plans = _PlanCursor(store.iter_story(locale, name))
    try:
        changes, count, entities = _story_changes(data, plans, name, cancellation)
        unplaced = plans.remaining()
    finally:
        plans.close()
    raise_if_cancelled(cancellation)
    if splice_contents(data, changes, count, writer.write, entities):
        return unplaced
    plans = _PlanCursor(store.iter_story(locale, name))
    try:
        reader = _BoundedReader(io.BytesIO(data), len(data), name, cancellation)
        _stream_rewrite_story(reader, writer, plans, cancellation, _doctype_of(data))
        return plans.remaining()
    finally:
        plans.close()


def _story_changes(
    data: bytes, plans: _PlanCursor, name: str, cancellation: Any
) -> tuple[dict[int, ContentChange], int, dict[str, str]]:
    """The old and new texts of the stretches of every `Content` element a
    plan changes, by the element's number in document order, how many there
    are, and the story's text entities."""
    parser: Any = _etree.XMLParser(resolve_entities=False, load_dtd=False, no_network=True, huge_tree=False)
    root: Any = _etree.fromstring(data, parser)
    contents = [node for node in root.iter() if _element_local_name(node) == "Content"]
    # Each pass over the story's texts expands its entities once at most.
    texts = StoryEntities(2 * len(data), name)
    before = [tuple(stretch_texts(node, texts)) for node in contents]
    raise_if_cancelled(cancellation)
    _apply_plans(root, 0, plans, _story_extractor(len(data), name))
    changes: dict[int, ContentChange] = {}
    for number, node in enumerate(contents):
        after = tuple(stretch_texts(node, texts))
        if after != before[number]:
            changes[number] = (before[number], after)
    return changes, len(contents), texts.table(root)


def _story_extractor(size: int, name: str) -> IdmlExtractor:
    """The reader's paragraph step for one story of `size` bytes."""
    extractor = IdmlExtractor("")
    # A sum, not a product: a story at the size bound would leave the
    # compiled small-integer range in a multiplication (see `_probes` of
    # the PO reader's id index).
    extractor._entities = StoryEntities(size + size, name)
    return extractor


def _doctype_of(data: bytes) -> str | None:
    """The story's document type declaration as written, or None.

    Its internal subset declares the entities the story's references name;
    a story written without it would not be well-formed.
    """
    match = _DOCTYPE.match(data)
    if match is None:
        return None
    try:
        return match.group(1).decode("utf-8")
    except UnicodeDecodeError:
        return None


def _stream_rewrite_story(
    source: _BoundedReader, target: _BoundedWriter, plans: _PlanCursor, cancellation: Any, doctype: str | None = None
) -> None:
    parser: Any = _etree.iterparse(
        source,
        events=("start", "end", "comment", "pi"),
        resolve_entities=False,
        load_dtd=False,
        no_network=True,
        huge_tree=False,
    )
    events: Iterator[tuple[str, Any]] = iter(parser)
    root: Any = None
    for event, node in events:
        if event == "start":
            root = node
            break
    if root is None:
        raise ValueError("IDML Story XML has no document element")
    attributes = dict(root.attrib)
    namespaces = dict(root.nsmap)
    extractor = _story_extractor(source._limit, source._label)
    paragraph_index = 0
    root_text_written = False
    root_closed = False
    output = _WriterStream(target)
    with _etree.xmlfile(output, encoding="UTF-8") as document:
        document.write_declaration(version="1.0")
        if doctype is not None:
            document.write_doctype(doctype)
        with document.element(root.tag, attributes, nsmap=namespaces):
            for event, node in events:
                raise_if_cancelled(cancellation)
                if node is root:
                    if event == "end":
                        root_text_written = _write_root_text(document, root, root_text_written)
                        root_closed = True
                    continue
                if node.getparent() is not root:
                    continue
                root_text_written = _write_root_text(document, root, root_text_written)
                if event == "end":
                    paragraph_index = _apply_plans(node, paragraph_index, plans, extractor)
                    document.write(node)
                    _clear_written_element(node)
                elif event in ("comment", "pi"):
                    document.write(node)
        document.flush()
    if not root_closed:
        raise ValueError("IDML Story XML ended before its document element closed")


class _WriterStream:
    """The file-like face of a bounded writer that lxml's writer expects."""

    _writer: _BoundedWriter

    def __init__(self, writer: _BoundedWriter) -> None:
        self._writer = writer

    def write(self, data: bytes) -> int:
        return self._writer.write(bytes(data))

    def flush(self) -> None:
        return None


def _write_root_text(document: Any, root: Any, written: bool) -> bool:
    if written:
        return True
    text: object = root.text
    if isinstance(text, str) and text:
        document.write(text)
        return True
    return False


def _paragraphs_in_end_order(element: Any) -> Iterator[Any]:
    """The paragraphs (`is_paragraph`) in and under `element`, in the order their end tags close."""
    for child in element:
        if isinstance(child.tag, str):
            yield from _paragraphs_in_end_order(child)
    if is_paragraph(element):
        yield element


def _apply_plans(element: Any, paragraph_index: int, plans: _PlanCursor, extractor: IdmlExtractor) -> int:
    """Apply the plans of the paragraphs in `element`; the next paragraph number.

    A paragraph takes a number when the reader gives it a unit; its nested
    paragraphs' text is not its own, so the order the plans are applied in
    does not change what the reader sees.
    """
    for paragraph in list(_paragraphs_in_end_order(element)):
        if extractor._extract_paragraph(paragraph, "", "", 0) is None:
            continue
        plan = plans.take(paragraph_index)
        if plan is not None:
            _apply_plan(paragraph, plan, extractor._story_entities())
        paragraph_index += 1
    return paragraph_index


def _clear_written_element(element: Any) -> None:
    parent: Any = element.getparent()
    tail: object = element.tail
    element.clear()
    element.tail = tail
    if parent is not None:
        while element.getprevious() is not None:
            del parent[0]


# --- paragraph text -----------------------------------------------------------------


def _local_name(tag: object) -> str:
    if isinstance(tag, bytes):
        tag = tag.decode("utf-8")
    if not isinstance(tag, str):
        return ""
    position = tag.find("}")
    return tag[position + 1 :] if position >= 0 else tag


def _element_local_name(element: Any) -> str:
    tag: object = getattr(element, "tag", "")
    return _local_name(tag)


def _apply_plan(psr: Any, plan: _ReplacementPlan, entities: StoryEntities | None = None) -> None:
    char_ranges = character_ranges(psr)
    if not char_ranges:
        return
    layout = ParagraphLayout(char_ranges, entities if entities is not None else StoryEntities(_MAX_STORY_BYTES, ""))
    if plan.range_texts is None:
        write_plain(layout, plan.target_text)
    else:
        write_pieces(layout, plan.range_texts)


def _replace_paragraph_text(psr: Any, unit: Data) -> None:
    """Apply a unit's translation to one paragraph, as a plan of it would be."""
    _apply_plan(psr, _replacement_plan(0, unit))


def _story_name_from_units(units: dict[str, Data]) -> str:
    for unit_id in units:
        return unit_id.split(":", 1)[0]
    return ""


def _apply_translations(root: Any, units: dict[str, Data], *, resolve_placeholders: bool) -> None:
    """Apply units to a story tree held in memory, numbering paragraphs as the reader does."""
    story = _story_name_from_units(units)
    extractor = IdmlExtractor("")
    number = 0
    for paragraph in list(_paragraphs_in_end_order(root)):
        if extractor._extract_paragraph(paragraph, "", "", 0) is None:
            continue
        unit_id = story + ":p" + str(number)
        unit = units.get(unit_id)
        number += 1
        if unit is None or unit.target is None:
            continue
        _replace_paragraph_text(
            paragraph, prepare_export_data(unit, resolve_placeholders=resolve_placeholders, unit_id=unit_id)
        )
