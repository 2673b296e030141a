"""Writing one translated package, or one per target locale, and putting
it where the caller asked.

Every package goes into a hidden temporary file first (beside the target
for a path, in the system temporary directory for a stream), is written by
the worker or by the in-process rewrite, validated, and only then moved
onto the target by one rename after an fsync, or copied into the caller's
stream in chunks of at most 1 MiB. A multi-target export into a directory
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
import secrets
import shutil
import stat
import tempfile
import zipfile
from pathlib import Path
from typing import Any, Final

from varno.type_checks import checked_bool, checked_optional_str, checked_str, expected_type_error
from varno.data.structure import BaseStructure, StreamingStructure
from varno.data.targets import StreamingTargetSplit
from varno.export_projection import prepare_export_document
from varno.io.atomic import _fsync_directory, raise_if_cancelled, temporary_prefix
from varno.office import process
from varno.office.commit import TargetList, _checked_tuple, _commit_target_outputs, _target_output_names
from varno.office.errors import OfficeReinsertionError, OfficeValidationError
from varno.office.models import OfficeExportResult, OfficeWarning
from varno.office.options import OfficeExportOptions, OfficeValidationMode
from varno.office.package import _detect_ooxml_format, _preflight_zip
from varno.office.rewrite import _rewrite_package
from varno.office.source import _COPY_BUFFER_BYTES, _SourceFile
from varno.office.spool import _TranslationSpool
from varno.office.translations import _translation_items_for
from varno.office.worker_paths import is_text_path

_DOCUMENT_TYPES = "union[varno.data.structure.BaseStructure, varno.data.structure.StreamingStructure]"
_OPTIONS_TYPE = "varno.office.options.OfficeExportOptions"
_SINK_TYPE = "str, pathlib.Path or writable binary stream"
_LOCALE_KEY = "office.target_locale"


_WORKER_NAME_GROWTH = 48


def _use_worker() -> bool:
    if os.environ.get("VARNO_OFFICE_BACKEND", "").lower() == "python":
        return False
    return process.worker_available()


def _check_export_options(options: object) -> OfficeExportOptions:
    if type(options) is not OfficeExportOptions:
        raise expected_type_error(_OPTIONS_TYPE, options)
    assert isinstance(options, OfficeExportOptions)
    return options


def _remove_file(path: Path) -> None:
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


_NAME_ATTEMPTS: Final = 128


def _worker_prefix(base: str, suffix: str) -> str:
    if not is_text_path(base):
        # The worker is told the name as text; the directory may be any name.
        base = "office-output"
    # The worker names its own files after this one: "." + name + 33
    # characters + ".tmp", a ".parts" spill beside that, and libzip's
    # temporary file adds seven more.
    return temporary_prefix(base, suffix + ".tmp", reserve=_WORKER_NAME_GROWTH)


def _temporary_output_path(output_path: Path | None, suffix: str) -> Path:
    """A new empty file for the package: beside a path output, made with the
    permission bits the output will have (the target's own when it exists,
    else those the umask leaves of 0666); in the temporary directory for a
    stream."""
    checked_str(suffix)
    if output_path is None:
        prefix = _worker_prefix("office-output", suffix)
        handle = tempfile.NamedTemporaryFile(prefix=prefix, suffix=suffix + ".tmp", delete=False)
        handle.close()
        return Path(handle.name)
    target = Path(output_path)
    target.parent.mkdir(parents=True, exist_ok=True)
    prefix = _worker_prefix(target.name, suffix)
    for _ in range(_NAME_ATTEMPTS):
        # Eight random characters, as tempfile gives, within the room left.
        candidate = target.parent / (prefix + secrets.token_hex(4) + suffix + ".tmp")
        try:
            descriptor = os.open(candidate, os.O_CREAT | os.O_EXCL | os.O_RDWR, 0o666)
        except FileExistsError:
            continue
        try:
            if target.exists():
                os.fchmod(descriptor, stat.S_IMODE(target.stat().st_mode))
        finally:
            os.close(descriptor)
        return candidate
    raise FileExistsError("could not allocate a temporary output beside " + str(target))


def _file_mode(path: Path) -> int:
    return stat.S_IMODE(path.stat().st_mode)


def _validate_written_package(path: Path, file_format: str, options: OfficeExportOptions, cancellation: Any) -> None:
    checked_str(file_format)
    _check_export_options(options)
    raise_if_cancelled(cancellation)
    if options.validation_mode == OfficeValidationMode.OFF:
        return
    try:
        with zipfile.ZipFile(path, "r") as archive:
            names = _preflight_zip(archive, options)
            raise_if_cancelled(cancellation)
            detected = _detect_ooxml_format(archive, names, options)
    except zipfile.BadZipFile as error:
        raise OfficeValidationError("Output Office package is not a valid ZIP archive") from error
    if detected != file_format:
        raise OfficeValidationError("Output package is not " + file_format.upper())


def _check_sink(output: object) -> Path | None:
    """The output path, or None for a stream; an object that is neither is
    refused before any package is written."""
    if isinstance(output, (str, Path)):
        return Path(output)
    if not callable(getattr(output, "write", None)):
        raise expected_type_error(_SINK_TYPE, output)
    return None


def _write_output(
    document: BaseStructure | StreamingStructure,
    output: Any,
    file_format: str,
    source_file: _SourceFile,
    options: OfficeExportOptions,
    target_locale: str | None,
    cancellation: Any,
    allow_worker_reinsertion: bool,
) -> OfficeExportResult:
    if not isinstance(document, (BaseStructure, StreamingStructure)):
        raise expected_type_error(_DOCUMENT_TYPES, document)
    checked_str(file_format)
    if not isinstance(source_file, _SourceFile):
        raise expected_type_error("varno.office.backend._SourceFile", source_file)
    _check_export_options(options)
    checked_optional_str(target_locale)
    checked_bool(allow_worker_reinsertion)
    raise_if_cancelled(cancellation)
    output_path = _check_sink(output)
    if target_locale is None and output_path is not None and document.target_locale is None and document.target_locales:
        if output_path.suffix:
            raise OfficeReinsertionError(
                file_format.upper() + " export needs a selected target locale for a single output path"
            )
        targets = _target_output_names(tuple(document.target_locales), file_format)
        # The driver always hands over a prepared stream; an in-memory
        # document given directly is read as one.
        streaming = document if isinstance(document, StreamingStructure) else _as_stream(document)
        return _write_target_outputs(
            streaming, output_path, targets, file_format, source_file, options, cancellation, allow_worker_reinsertion
        )
    temporary = _temporary_output_path(output_path, "." + file_format)
    try:
        return _write_package(
            document, output, output_path, temporary, file_format, source_file, options, target_locale, cancellation,
            allow_worker_reinsertion,
        )
    finally:
        # A committed path output has already been renamed away.
        _remove_file(temporary)


def _as_stream(document: BaseStructure) -> StreamingStructure:
    return prepare_export_document(document, resolve_placeholders=True)


def _write_package(
    document: BaseStructure | StreamingStructure,
    output: Any,
    output_path: Path | None,
    temporary: Path,
    file_format: str,
    source_file: _SourceFile,
    options: OfficeExportOptions,
    target_locale: str | None,
    cancellation: Any,
    allow_worker_reinsertion: bool,
) -> OfficeExportResult:
    items = _translation_items_for(document, target_locale, cancellation)
    fingerprint = source_file.fingerprint
    # The worker replaces the file it is given; the mode it was made with
    # is put back once the package is written.
    mode = _file_mode(temporary)
    if allow_worker_reinsertion and _use_worker():
        result = process.reinsert_with_worker(
            source_file.path, temporary, file_format, items, target_locale, options, cancellation
        )
        warnings = list(result.warnings)
        units_written = result.units_written
        fingerprint = result.source_fingerprint or fingerprint
    else:
        spool = _TranslationSpool(items, target_locale, options, cancellation)
        try:
            warnings, units_written = _rewrite_package(
                source_file.path, temporary, file_format, spool, options, cancellation
            )
        finally:
            spool.close()
    raise_if_cancelled(cancellation)
    os.chmod(temporary, mode)
    _validate_written_package(temporary, file_format, options, cancellation)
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
    # The package is made durable before it replaces the target, so that a
    # crash leaves the old file or the complete new one.
    with open(temporary, "rb") as stream:
        os.fsync(stream.fileno())
    raise_if_cancelled(cancellation)
    os.replace(temporary, output_path)
    _fsync_directory(output_path.parent)


def _copy_to_stream(temporary: Path, output: Any, cancellation: Any) -> None:
    with open(temporary, "rb") as stream:
        while True:
            raise_if_cancelled(cancellation)
            chunk = stream.read(_COPY_BUFFER_BYTES)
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


def _write_target_outputs(
    document: StreamingStructure,
    output_path: Path,
    targets: TargetList,
    file_format: str,
    source_file: _SourceFile,
    options: OfficeExportOptions,
    cancellation: Any,
    allow_worker_reinsertion: bool,
) -> OfficeExportResult:
    _checked_tuple(targets)
    checked_str(file_format)
    output = Path(output_path)
    if output.exists() and not output.is_dir():
        raise OfficeReinsertionError("Multi-target Office output path must be a directory")
    output.parent.mkdir(parents=True, exist_ok=True)
    warnings: list[OfficeWarning] = []
    units = 0
    size = 0
    staging = Path(tempfile.mkdtemp(prefix="." + output.name + ".office-targets-", dir=str(output.parent)))
    try:
        with StreamingTargetSplit(document, (), include_missing=True, _cancellation=cancellation) as split:
            for locale, filename in targets:
                raise_if_cancelled(cancellation)
                locale_document = split.get(locale)
                if locale_document is None:
                    raise OfficeReinsertionError("Office target locale was not found: " + locale)
                result = _write_output(
                    locale_document, staging / filename, file_format, source_file, options, locale, cancellation,
                    allow_worker_reinsertion,
                )
                units += result.units_written
                size += result.output_bytes
                warnings.extend(_with_locale(warning, locale) for warning in result.warnings)
        raise_if_cancelled(cancellation)
        _commit_target_outputs(staging, output, targets, cancellation)
    finally:
        shutil.rmtree(staging, ignore_errors=True)
    return OfficeExportResult(output, units, tuple(warnings), source_file.fingerprint, size)
