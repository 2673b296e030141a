"""Naming and committing the packages of a per-locale Office export.

`_target_output_names` names one file per target locale ("<locale>.docx")
and turns every naming failure into an Office error. `_commit_target_outputs`
moves the staged packages into the output directory as one unit: a missing
directory is the staging directory renamed into place; in an existing one
each target is replaced by rename, its previous file kept in the write's
journal, and any failure or cancellation puts every replaced file back.

Errors: `OfficeReinsertionError` for a locale list that cannot be named and
"Office target output is not a regular file: <filename>";
`AsyncExportCancelled`; the host's `OSError` of a move unchanged.
"""

from __future__ import annotations

import os
from pathlib import Path
from typing import Any

from varno.type_checks import expected_type_error
from varno.io.atomic import fsync_directory, commit_unless_cancelled, raise_if_cancelled, replace_unless_cancelled
from varno.io.target_journal import journaled_targets
from varno.io.filenames import (
    FILENAME_COLLISION,
    FILENAME_TOO_LONG,
    RESERVED_LOCALE,
    TOO_MANY_OUTPUTS,
    LocaleFilenameError,
    locale_output_names,
)
from varno.office.errors import OfficeReinsertionError

TargetList = tuple[tuple[str, str], ...]


def checked_tuple(value: object) -> tuple[Any, ...]:
    if not isinstance(value, tuple):
        raise expected_type_error("tuple", value)
    return value


def target_output_names(target_locales: tuple[str, ...], file_format: str) -> TargetList:
    checked_tuple(target_locales)
    if not isinstance(file_format, str):
        raise expected_type_error("str", file_format)
    try:
        return locale_output_names(target_locales, prefix="", suffix="." + file_format)
    except LocaleFilenameError as error:
        raise _naming_error(error) from error
_target_output_names = target_output_names


def _naming_error(error: LocaleFilenameError) -> OfficeReinsertionError:
    if error.reason == TOO_MANY_OUTPUTS:
        return OfficeReinsertionError("Office export supports at most 256 target locales")
    if error.reason == FILENAME_COLLISION:
        return OfficeReinsertionError("Office target locales produce colliding Unicode/case-insensitive filenames")
    if error.reason == RESERVED_LOCALE:
        return OfficeReinsertionError("Reserved Office target locale filename: " + repr(error.locale))
    if error.reason == FILENAME_TOO_LONG:
        return OfficeReinsertionError("Office target locale filename exceeds portable platform limits")
    return OfficeReinsertionError("Unsafe Office target locale filename: " + repr(error.locale))


def commit_target_outputs(staging_directory: Path, output_path: Path, targets: TargetList, cancellation: Any) -> None:
    checked_tuple(targets)
    staging = Path(staging_directory)
    output = Path(output_path)
    if not os.path.lexists(output):
        _commit_new_directory(staging, output, cancellation)
    else:
        _commit_into_directory(staging, output, targets, cancellation)
    fsync_directory(output)
    fsync_directory(output.parent)
_commit_target_outputs = commit_target_outputs


def _commit_new_directory(staging: Path, output: Path, cancellation: Any) -> None:
    replace_unless_cancelled(cancellation, staging, output)


def _commit_into_directory(staging: Path, output: Path, targets: TargetList, cancellation: Any) -> None:
    for _locale, filename in targets:
        destination = output / filename
        if destination.is_symlink() or (destination.exists() and not destination.is_file()):
            raise OfficeReinsertionError("Office target output is not a regular file: " + filename)
    # The packages of the locales are one write: a failure or a cancellation
    # puts back every file replaced so far.
    with journaled_targets():
        for _locale, filename in targets:
            raise_if_cancelled(cancellation)
            replace_unless_cancelled(cancellation, staging / filename, output / filename)
        # Every target is in place: from here the export is done.
        commit_unless_cancelled(cancellation, _nothing)


def _nothing() -> None:
    return None
