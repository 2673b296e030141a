"""Writing one translated package, or one per target locale, and putting
it where the caller asked.

Every package goes into a temporary file first, in a private directory of
its own (`varno.io.spools`: beside the target for a path, in the system
temporary directory for a stream; one a killed export left behind goes at
the next export of the same output), is written by the worker or by the
in-process rewrite, validated, and only then moved onto the target by one
rename after an fsync, or copied into the caller's stream in chunks of at
most 1 MiB. A multi-target export into a directory
writes each locale's package into a staging directory beside it and
commits them all together or not at all. The temporary file and the
staging directory are removed on every failure, cancellation included.

Errors: `OfficeReinsertionError` "<FORMAT> export needs a selected target
locale for a single output path", "Multi-target Office output path must be
a directory", "Office target locale was not found: <locale>", "Office
output sink stopped accepting data"; `OfficeValidationError` "Output Office
package is not a valid ZIP archive" and "Output package is not <FORMAT>";
`TypeError` for an output that is neither a path nor has `write`, checked
before anything is written; the writers' and the host's errors unchanged.
"""

from __future__ import annotations

import os
import stat
import tempfile
import zipfile
from pathlib import Path
from collections.abc import Callable, Iterator
from typing import Any, Final

from varno.type_checks import checked_bool, checked_optional_str, checked_str, expected_type_error
from varno.data.structure import BaseStructure, StreamingStructure
from varno.data.targets import StreamingTargetSplit
from varno.export_projection import prepare_export_document
from varno.io.doctype import outside_pointing_member
from varno.io.atomic import commit_finished_file, name_the_output, raise_if_cancelled
from varno.io.input_files import open_input_zip
from varno.io.spools import STAGING_MARK, PrivateDirectory, private_directory
from varno.office import process
from varno.office.commit import TargetList, checked_tuple, commit_target_outputs, commit_target_outputs as _commit_target_outputs, target_output_names, target_output_names as _target_output_names
from varno.office.errors import OfficePackageError, OfficeReinsertionError, OfficeValidationError
from varno.office.models import OfficeExportResult, OfficeWarning
from varno.office.options import OfficeExportOptions, OfficeValidationMode
from varno.office.package import detect_ooxml_format, detect_ooxml_format as _detect_ooxml_format, preflight_zip, preflight_zip as _preflight_zip
from varno.office.rewrite import rewrite_package, rewrite_package as _rewrite_package
from varno.office.source import COPY_BUFFER_BYTES, COPY_BUFFER_BYTES as _COPY_BUFFER_BYTES, SourceFile, SourceFile as _SourceFile
from varno.office.spool import TranslationSpool, TranslationSpool as _TranslationSpool
from varno.office.translation_records import OfficeTranslation, pair_translations
from varno.office.translations import translation_items_for, translation_items_for as _translation_items_for
from varno.office.worker_paths import is_text_path
from varno.office.worker_choice import use_worker, use_worker as _use_worker

DOCUMENT_TYPES = "union[varno.data.structure.BaseStructure, varno.data.structure.StreamingStructure]"
_OPTIONS_TYPE = "varno.office.options.OfficeExportOptions"
_SINK_TYPE = "str, pathlib.Path or writable binary stream"
_LOCALE_KEY = "office.target_locale"

# Makes the translation records of one output for a locale, with the
# output's cancellation event.
TranslationSource = Callable[[str | None, Any], Iterator[OfficeTranslation]]


def _check_export_options(options: object) -> OfficeExportOptions:
    if type(options) is not OfficeExportOptions:
        raise expected_type_error(_OPTIONS_TYPE, options)
    assert isinstance(options, OfficeExportOptions)
    return options


# The package's name in its private directory: short, so that the names the
# worker makes beside it ("." + name + 33 characters + ".tmp", a ".parts"
# spill, libzip's own temporary) always fit.
_PACKAGE_STEM: Final = "package"
_STREAM_STEM: Final = "varno-office-output"


def _package_directory(output_path: Path | None) -> PrivateDirectory:
    """The private directory of one package: beside a path output (on its
    file system, for the final rename), in the temporary directory for a
    stream. Directories a killed export left there go first."""
    if output_path is None:
        return private_directory(Path(tempfile.gettempdir()), _STREAM_STEM)
    stem = output_path.name if is_text_path(output_path.name) else _STREAM_STEM
    return private_directory(output_path.parent, stem)


def temporary_output_path(directory: Path, output_path: Path | None, suffix: str) -> Path:
    """A new empty file for the package in its private directory, made with
    the permission bits the output will have (the target's own when it
    exists, else those the umask leaves of 0666)."""
    checked_str(suffix)
    candidate = directory / (_PACKAGE_STEM + suffix)
    descriptor = os.open(candidate, os.O_CREAT | os.O_EXCL | os.O_RDWR | os.O_CLOEXEC, 0o666)
    try:
        if output_path is not None and output_path.exists():
            os.fchmod(descriptor, stat.S_IMODE(output_path.stat().st_mode))
    finally:
        os.close(descriptor)
    return candidate
_temporary_output_path = temporary_output_path


def _file_mode(path: Path) -> int:
    return stat.S_IMODE(path.stat().st_mode)


def validate_written_package(path: Path, file_format: str, options: OfficeExportOptions, cancellation: Any) -> None:
    checked_str(file_format)
    _check_export_options(options)
    raise_if_cancelled(cancellation)
    if options.validation_mode == OfficeValidationMode.OFF:
        return
    try:
        with zipfile.ZipFile(path, "r") as archive:
            names = preflight_zip(archive, options, written=True)
            raise_if_cancelled(cancellation)
            detected = detect_ooxml_format(archive, names, options)
    except zipfile.BadZipFile as error:
        raise OfficeValidationError("Output Office package is not a valid ZIP archive") from error
    if detected != file_format:
        raise OfficeValidationError("Output package is not " + file_format.upper())
_validate_written_package = validate_written_package


def _refuse_outside_pointing_parts(source: Path) -> None:
    """Refuse a package whose parts declare an external DTD or entity: the
    parts that are not translated are copied as they stand, and would hand
    it on (a package's parts hold no DTD of their own accord)."""
    try:
        with open_input_zip(source) as archive:
            part = outside_pointing_member(archive)
    except zipfile.BadZipFile:
        return  # the reinsertion refuses it with its own message
    if part is not None:
        raise OfficePackageError("Office part declares an external DTD or entity: " + part)


def _check_sink(output: object) -> Path | None:
    """The output path, or None for a stream; an object that is neither is
    refused before any package is written."""
    if isinstance(output, (str, Path)):
        return Path(output)
    if not callable(getattr(output, "write", None)):
        raise expected_type_error(_SINK_TYPE, output)
    return None


def write_output(
    document: BaseStructure | StreamingStructure,
    output: Any,
    file_format: str,
    source_file: SourceFile,
    options: OfficeExportOptions,
    target_locale: str | None,
    cancellation: Any,
    allow_worker_reinsertion: bool,
    translations: TranslationSource | None = None,
) -> OfficeExportResult:
    """`translations`, when given, makes the records of a single output in
    place of the document's prepared units (the multi-target road reads
    the document)."""
    if not isinstance(document, (BaseStructure, StreamingStructure)):
        raise expected_type_error(DOCUMENT_TYPES, document)
    checked_str(file_format)
    if not isinstance(source_file, SourceFile):
        raise expected_type_error("varno.office.backend._SourceFile", source_file)
    _check_export_options(options)
    checked_optional_str(target_locale)
    checked_bool(allow_worker_reinsertion)
    raise_if_cancelled(cancellation)
    output_path = _check_sink(output)
    _refuse_outside_pointing_parts(source_file.path)
    if target_locale is None and output_path is not None and document.target_locale is None and document.target_locales:
        if output_path.suffix:
            raise OfficeReinsertionError(
                file_format.upper() + " export needs a selected target locale for a single output path"
            )
        targets = target_output_names(tuple(document.target_locales), file_format)
        # The driver always hands over a prepared stream; an in-memory
        # document given directly is read as one.
        streaming = document if isinstance(document, StreamingStructure) else _as_stream(document)
        return write_target_outputs(
            streaming, output_path, targets, file_format, source_file, options, cancellation, allow_worker_reinsertion
        )
    temporary: Path | None = None
    try:
        with _package_directory(output_path) as directory:
            temporary = temporary_output_path(directory.path, output_path, "." + file_format)
            return _write_package(
                document, output, output_path, temporary, file_format, source_file, options, target_locale,
                cancellation, allow_worker_reinsertion, translations,
            )
    except OSError as error:
        raise _name_the_target(error, temporary, output_path) from None
_write_output = write_output


def _name_the_target(error: OSError, temporary: Path | None, output_path: Path | None) -> OSError:
    """The error of a package write, naming the output the caller gave, not
    the temporary file the package was written to nor the hidden working
    directory beside the output it was made in."""
    if output_path is None:
        if temporary is not None and error.filename == str(temporary):
            error.filename = None
        return error
    target = str(output_path)
    if _is_working_name(error.filename, temporary, output_path):
        error.filename = target
    second = error.filename2
    if second is not None and (_is_working_name(second, temporary, output_path) or second == error.filename):
        # A rename of the package onto the target names the target once:
        # the same error without its second name.
        named = OSError(error.errno, error.strerror, error.filename)
        for note in getattr(error, "__notes__", ()):
            named.add_note(note)
        error = named
    name_the_output(error, output_path)
    return error


def _is_working_name(name: object, temporary: Path | None, output_path: Path) -> bool:
    """Whether `name` is the package's temporary file or lies in a hidden
    working directory beside `output_path` (".o.docx.<mark>…")."""
    if not isinstance(name, str):
        return False
    if temporary is not None and name == str(temporary):
        return True
    path = Path(name)
    parent = output_path.parent
    if path.parent != parent and parent not in path.parents:
        return False
    first = path.relative_to(parent).parts[0] if path != parent else ""
    return first.startswith("." + output_path.name + ".")


def _as_stream(document: BaseStructure) -> StreamingStructure:
    return prepare_export_document(document, resolve_placeholders=True)


def _write_package(
    document: BaseStructure | StreamingStructure,
    output: Any,
    output_path: Path | None,
    temporary: Path,
    file_format: str,
    source_file: SourceFile,
    options: OfficeExportOptions,
    target_locale: str | None,
    cancellation: Any,
    allow_worker_reinsertion: bool,
    translations: TranslationSource | None,
) -> OfficeExportResult:
    items: Iterator[OfficeTranslation]
    if translations is None:
        items = pair_translations(translation_items_for(document, target_locale, cancellation), target_locale)
    else:
        items = translations(target_locale, cancellation)
    fingerprint = source_file.fingerprint
    # The worker replaces the file it is given; the mode it was made with
    # is put back once the package is written.
    mode = _file_mode(temporary)
    if allow_worker_reinsertion and use_worker():
        result = process.reinsert_records_with_worker(
            source_file.path, temporary, file_format, items, target_locale, options, cancellation
        )
        warnings = list(result.warnings)
        units_written = result.units_written
        fingerprint = result.source_fingerprint or fingerprint
    else:
        spool = TranslationSpool(items, target_locale, options, cancellation)
        try:
            warnings, units_written = rewrite_package(
                source_file.path, temporary, file_format, spool, options, cancellation
            )
        finally:
            spool.close()
    raise_if_cancelled(cancellation)
    os.chmod(temporary, mode)
    validate_written_package(temporary, file_format, options, cancellation)
    raise_if_cancelled(cancellation)
    if output_path is not None:
        _commit_path(temporary, output_path, cancellation)
        size = output_path.stat().st_size
    else:
        _copy_to_stream(temporary, output, cancellation)
        size = temporary.stat().st_size
    return OfficeExportResult(output_path, units_written, tuple(warnings), fingerprint, size)


def _commit_path(temporary: Path, output_path: Path, cancellation: Any) -> None:
    output_path.parent.mkdir(parents=True, exist_ok=True)
    commit_finished_file(temporary, output_path, cancellation)


def _copy_to_stream(temporary: Path, output: Any, cancellation: Any) -> None:
    with open(temporary, "rb") as stream:
        while True:
            raise_if_cancelled(cancellation)
            chunk = stream.read(COPY_BUFFER_BYTES)
            if not chunk:
                break
            offset = 0
            while offset < len(chunk):
                raise_if_cancelled(cancellation)
                accepted: object = output.write(chunk[offset:])
                if not isinstance(accepted, int) or isinstance(accepted, bool) or accepted <= 0:
                    raise OfficeReinsertionError("Office output sink stopped accepting data")
                offset += accepted
    raise_if_cancelled(cancellation)


def _with_locale(warning: OfficeWarning, locale: str) -> OfficeWarning:
    """The warning marked with the locale of the package it came from, so
    that the merged warnings of a per-locale export stay attributable."""
    extensions = dict(warning.extensions)
    extensions[_LOCALE_KEY] = locale
    return OfficeWarning(warning.code, warning.message, warning.unit_id, warning.part, extensions)


def write_target_outputs(
    document: StreamingStructure,
    output_path: Path,
    targets: TargetList,
    file_format: str,
    source_file: SourceFile,
    options: OfficeExportOptions,
    cancellation: Any,
    allow_worker_reinsertion: bool,
) -> OfficeExportResult:
    checked_tuple(targets)
    checked_str(file_format)
    output = Path(output_path)
    if output.exists() and not output.is_dir():
        raise OfficeReinsertionError("Multi-target Office output path must be a directory")
    output.parent.mkdir(parents=True, exist_ok=True)
    warnings: list[OfficeWarning] = []
    units = 0
    size = 0
    try:
        # Staged like a single package: a killed export's staging directory
        # goes at the next export into the same output.
        staging_directory = private_directory(output.parent, output.name, STAGING_MARK)
    except OSError as error:
        raise _name_the_target(error, None, output) from None
    staging = staging_directory.path
    try:
        with StreamingTargetSplit(document, (), include_missing=True, _cancellation=cancellation) as split:
            for locale, filename in targets:
                raise_if_cancelled(cancellation)
                locale_document = split.get(locale)
                if locale_document is None:
                    raise OfficeReinsertionError("Office target locale was not found: " + locale)
                result = write_output(
                    locale_document, staging / filename, file_format, source_file, options, locale, cancellation,
                    allow_worker_reinsertion,
                )
                units += result.units_written
                size += result.output_bytes
                warnings.extend(_with_locale(warning, locale) for warning in result.warnings)
        raise_if_cancelled(cancellation)
        if not os.path.lexists(output):
            # The staging directory becomes the output itself.
            staging_directory.unmark()
        commit_target_outputs(staging, output, targets, cancellation)
    finally:
        staging_directory.close()
    return OfficeExportResult(output, units, tuple(warnings), source_file.fingerprint, size)
_write_target_outputs = write_target_outputs
