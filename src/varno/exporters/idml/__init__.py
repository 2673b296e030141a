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

import tempfile
import zipfile
from collections.abc import Coroutine
from pathlib import Path
from typing import Any

from varno.type_checks import checked_bool as _check_bool
from varno.exporters.input_checks import check_document
from varno.io.doctype import outside_pointing_member
from varno.exporters.source_export import SourceExportJob
from varno.io.atomic import raise_if_cancelled
from varno.io.atomic import run_cancellable_export
from varno.io.target_journal import journaled_targets
from varno.io.filenames import FILENAME_COLLISION
from varno.io.filenames import LocaleFilenameError
from varno.io.filenames import locale_output_names
from varno.io.decode_faults import refusals_naming
from varno.io.zip_directory import damaged_package_naming
from varno.io.input_files import input_path
from varno.io.input_files import open_input
from varno.io.input_files import open_input_zip
from varno.parsers.idml.extraction import checked_entries
from varno.exporters.idml.limits import Structure, COLLIDING_NAMES, COMPRESSED_LIMIT, COPY_BUFFER_BYTES, COPY_BUFFER_BYTES as _COPY_BUFFER_BYTES, MAX_COMPRESSED_BYTES, MAX_COMPRESSED_BYTES as _MAX_COMPRESSED_BYTES, MAX_TARGET_LOCALES, MAX_TARGET_LOCALES as _MAX_TARGET_LOCALES, NEEDS_SELECTED_LOCALE, SINGLE_TARGET_KEY, SINGLE_TARGET_KEY as _SINGLE_TARGET_KEY, SPOOL_FILE, STAGED_SOURCE, TEMPORARY_PREFIX, UNSAFE_LOCALE
from varno.exporters.idml.spool import ReplacementStore, ReplacementStore as _ReplacementStore, spool_replacements, spool_replacements as _spool_replacements
from varno.exporters.idml.package import report_missing_stories, write_package, write_package as _write_package

from varno.exporters.idml.limits import (
    ExtractItem as ExtractItem,
    RangePieces as RangePieces,
    BAD_SPOOL_DATA as BAD_SPOOL_DATA,
    BinaryReader, BinaryReader as _BinaryReader,
    BinaryWriter, BinaryWriter as _BinaryWriter,
    ClosableIterator, ClosableIterator as _ClosableIterator,
    DOCTYPE as DOCTYPE,
    MAX_COMPRESSION_RATIO, MAX_COMPRESSION_RATIO as _MAX_COMPRESSION_RATIO,
    MAX_MEMBER_BYTES, MAX_MEMBER_BYTES as _MAX_MEMBER_BYTES,
    MAX_MEMBER_NAME_BYTES, MAX_MEMBER_NAME_BYTES as _MAX_MEMBER_NAME_BYTES,
    MAX_OUTPUT_STORY_BYTES, MAX_OUTPUT_STORY_BYTES as _MAX_OUTPUT_STORY_BYTES,
    MAX_SPOOL_BYTES, MAX_SPOOL_BYTES as _MAX_SPOOL_BYTES,
    MAX_STORY_BYTES, MAX_STORY_BYTES as _MAX_STORY_BYTES,
    MAX_TRANSLATION_UNITS, MAX_TRANSLATION_UNITS as _MAX_TRANSLATION_UNITS,
    MAX_UNCOMPRESSED_BYTES, MAX_UNCOMPRESSED_BYTES as _MAX_UNCOMPRESSED_BYTES,
    MAX_UNIT_ID_BYTES, MAX_UNIT_ID_BYTES as _MAX_UNIT_ID_BYTES,
    MAX_ZIP_ENTRIES, MAX_ZIP_ENTRIES as _MAX_ZIP_ENTRIES,
    NO_PAGE_SIZE as NO_PAGE_SIZE,
    OBJECT_CODE as OBJECT_CODE,
    READER_CODE as READER_CODE,
    READER_ID as READER_ID,
    SPOOL_HAS_STORY as SPOOL_HAS_STORY,
    SPOOL_PUT as SPOOL_PUT,
    SPOOL_SETTINGS as SPOOL_SETTINGS,
    SPOOL_STORIES as SPOOL_STORIES,
    SPOOL_STORY as SPOOL_STORY,
    SPOOL_TABLE as SPOOL_TABLE,
    STORY_PREFIX as STORY_PREFIX,
    ZIP64_THRESHOLD as ZIP64_THRESHOLD,
)
from varno.exporters.idml.plans import (
    ReplacementPlan, ReplacementPlan as _ReplacementPlan,
    checked_attributes as checked_attributes,
    plan_code_key as plan_code_key,
    decode_range_texts, decode_range_texts as _decode_range_texts,
    decoded_piece as decoded_piece,
    encode_range_texts as encode_range_texts,
    plan_object_code as plan_object_code,
    plan_paragraph_index, plan_paragraph_index as _paragraph_index,
    parts_sequence as parts_sequence,
    refuse_overlong_text_nodes as refuse_overlong_text_nodes,
    replacement_plan, replacement_plan as _replacement_plan,
    story_of_id as story_of_id,
    tagged_replacement_texts, tagged_replacement_texts as _tagged_replacement_texts,
    token_sequence as token_sequence,
)
from varno.exporters.idml.spool import (
    PlanCursor, PlanCursor as _PlanCursor,
    iter_items, iter_items as _iter_items,
    spool_unit as spool_unit,
    warn_plain_over_codes as warn_plain_over_codes,
)
from varno.exporters.idml.streams import (
    IdmlBoundedReader, IdmlBoundedReader as _BoundedReader,
    IdmlBoundedWriter, IdmlBoundedWriter as _BoundedWriter,
)
from varno.exporters.idml.story import (
    WriterStream as WriterStream,
    apply_plan, apply_plan as _apply_plan,
    apply_plans, apply_plans as _apply_plans,
    apply_translations, apply_translations as _apply_translations,
    clear_written_element, clear_written_element as _clear_written_element,
    doctype_of as doctype_of,
    element_local_name, element_local_name as _element_local_name,
    local_name, local_name as _local_name,
    paragraphs_in_end_order as paragraphs_in_end_order,
    replace_paragraph_text, replace_paragraph_text as _replace_paragraph_text,
    rewrite_story_member, rewrite_story_member as _rewrite_story_member,
    splice_story as splice_story,
    story_changes as story_changes,
    story_extractor as story_extractor,
    story_name_from_units, story_name_from_units as _story_name_from_units,
    stream_rewrite_story, stream_rewrite_story as _stream_rewrite_story,
    write_root_text as write_root_text,
)
from varno.exporters.idml.package import (
    copy_package_member, copy_package_member as _copy_member,
    write_members as write_members,
)

__all__ = ["export_idml", "export_idml_async"]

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
    # A damaged original (no archive, a member that does not inflate) is refused naming it.
    with damaged_package_naming(source_idml, "IDML"):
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
    holder = tempfile.TemporaryDirectory(prefix=TEMPORARY_PREFIX)
    with holder as directory:
        temporary = Path(directory)
        package = _stage_in_place_source(source_path, temporary, outputs, cancellation)
        with open_input_zip(package) as source:
            with refusals_naming(source_path):
                infos = checked_entries(package, source)
            _refuse_outside_pointing_members(source)
            store = ReplacementStore(temporary / SPOOL_FILE)
            try:
                # Both files are open now: the directory goes, and with it
                # their names, so that a killed export leaves nothing behind.
                store.forget_name(holder)
                spool_replacements(
                    checked, store, locale_keys, resolve_placeholders=resolve_placeholders, cancellation=cancellation
                )
                raise_if_cancelled(cancellation)
                # The packages of the locales are one write: a failure puts back every one.
                with journaled_targets():
                    for locale, path in outputs:
                        raise_if_cancelled(cancellation)
                        write_package(source, infos, path, store, locale, cancellation)
                report_missing_stories(store, infos, source_path)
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
        return ((SINGLE_TARGET_KEY, output_path),)
    if _has_suffix(output_path):
        raise ValueError(NEEDS_SELECTED_LOCALE)
    if len(target_locales) > MAX_TARGET_LOCALES:
        raise ValueError("IDML export supports at most " + str(MAX_TARGET_LOCALES) + " target locales")
    unique: list[str] = []
    for locale in target_locales:
        if locale not in unique:
            unique.append(locale)
    try:
        pairs = locale_output_names(unique, suffix=".idml")
    except LocaleFilenameError as error:
        if error.reason == FILENAME_COLLISION:
            raise ValueError(COLLIDING_NAMES) from error
        raise ValueError(UNSAFE_LOCALE + repr(error.locale)) from error
    return tuple((locale, output_path / name) for locale, name in pairs)


def _stage_in_place_source(
    source_path: Path, temporary_directory: Path, outputs: tuple[tuple[str, Path], ...], cancellation: Any
) -> Path:
    """The package to read: a private copy when an output would replace the source."""
    resolved = source_path.resolve()
    if not any(path.resolve() == resolved for _locale, path in outputs):
        return source_path
    if source_path.stat().st_size > MAX_COMPRESSED_BYTES:
        raise ValueError(f"{source_path}: {COMPRESSED_LIMIT}")
    staged = temporary_directory / STAGED_SOURCE
    copied = 0
    with open_input(source_path, "rb") as reader, open(staged, "xb") as writer:
        while True:
            raise_if_cancelled(cancellation)
            chunk = reader.read(COPY_BUFFER_BYTES)
            if not chunk:
                break
            copied += len(chunk)
            if copied > MAX_COMPRESSED_BYTES:
                raise ValueError(f"{source_path}: {COMPRESSED_LIMIT}")
            writer.write(chunk)
    return staged
