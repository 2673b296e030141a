"""Refusals of a DOCX or PPTX package that name the file, on both roads.

The reader of a package (the worker, or the in-process one) finds most of
its faults deep inside, where only the part is known: a damaged archive, a
part over a limit, malformed XML. The read of a named file passes each such
refusal on with the file's name in front, in the same class, so that a
caller's handler still catches it. A Strict package is refused here, before
either road reads it (`varno.io.strict_ooxml`).
"""

from __future__ import annotations

import contextlib
import os
from collections.abc import Iterator
from pathlib import Path

from varno.io.input_files import open_held_input
from varno.io.strict_ooxml import ole_container_fault, strict_package_fault
from varno.office.errors import OfficePackageError, OfficeUnsupportedPackageError, OfficeWorkerError

__all__ = ["refusals_named", "refuse_strict_package"]


@contextlib.contextmanager
def refusals_named(source: object, *, worker_faults: bool = True) -> Iterator[None]:
    """Raise a package refusal of the read of `source` (a path; bytes and
    streams have no name) with the file's name in front of its message;
    with `worker_faults`, every failure of the worker too (a regeneration
    names the package's faults only, as the in-process road raises them)."""
    import zipfile
    import zlib

    name = os.fspath(source) if isinstance(source, (str, Path)) else ""
    named: tuple[type[Exception], ...] = (OfficePackageError, zipfile.BadZipFile)
    if worker_faults:
        named = (*named, OfficeWorkerError)
    try:
        yield
    except named as error:
        message = str(error)
        if not name or name in message:
            raise
        raise type(error)(name + ": " + message) from error
    except (zlib.error, EOFError) as error:
        # A member whose compressed data does not inflate, or is cut short.
        raise OfficePackageError((name + ": " if name else "") + "damaged Office package member: " + str(error)) from error


def refuse_strict_package(path: Path) -> None:
    """Refuse a Strict Office Open XML package, whose vocabulary neither
    road reads, and an encrypted or binary Office file. Any other file that
    is no ZIP archive is left to the reader."""
    import zipfile

    try:
        # Opened as every input is (a regular file, no link followed), or
        # the bytes the read already holds for it.
        with open_held_input(path) as stream:
            fault = ole_container_fault(stream.read(8))
            if fault is None:
                stream.seek(0)
                with zipfile.ZipFile(stream) as archive:
                    fault = strict_package_fault(archive)
    except (zipfile.BadZipFile, OSError, EOFError, ValueError):
        return
    if fault is not None:
        raise OfficeUnsupportedPackageError(fault)
