"""An Office source as a file on disk with its fingerprint.

A text path or `Path` is used in place and hashed by reading it; bytes and
binary streams are copied into a temporary file while they are hashed, and
that file is deleted when the context ends, however it ends. Every read is
a chunk of `_COPY_BUFFER_BYTES`, and no more than `max_compressed_bytes`
bytes are taken from any source.

Errors: `OfficePackageError` "Office source exceeds max_compressed_bytes";
`AsyncExportCancelled` for a set cancellation event; `TypeError` for a
stream whose `read` gives no bytes; the host's `OSError` unchanged.
"""

from __future__ import annotations

import contextlib
import hashlib
import os
import tempfile
from collections.abc import Iterator
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Final

from varno.type_checks import expected_type_error
from varno.io.atomic import raise_if_cancelled
from varno.io.input_files import input_path, open_input
from varno.office.errors import OfficePackageError
from varno.office.options import OfficeImportOptions, check_options

_COPY_BUFFER_BYTES: Final = 1048576
COPY_BUFFER_BYTES = _COPY_BUFFER_BYTES
_OVER_LIMIT: Final = "Office source exceeds max_compressed_bytes"


@dataclass(frozen=True, slots=True)
class SourceFile:
    """The package file of one operation, valid inside its context only."""

    path: Path
    fingerprint: str
    cleanup: Path | None = None

    def __post_init__(self) -> None:
        fingerprint: object = self.fingerprint
        if not isinstance(fingerprint, str):
            raise expected_type_error("str", fingerprint)
_SourceFile = SourceFile


def _sha256_file(path: Path, limit: int, cancellation: Any) -> str:
    digest = hashlib.sha256()
    total = 0
    with open_input(path, "rb") as stream:
        while True:
            raise_if_cancelled(cancellation)
            chunk = stream.read(_COPY_BUFFER_BYTES)
            if not chunk:
                break
            total += len(chunk)
            if total > limit:
                raise OfficePackageError(_OVER_LIMIT)
            digest.update(chunk)
    return "sha256:" + digest.hexdigest()


def _copy_stream(source: Any, target: Any, limit: int, cancellation: Any) -> str:
    digest = hashlib.sha256()
    total = 0
    while True:
        raise_if_cancelled(cancellation)
        chunk: object = source.read(_COPY_BUFFER_BYTES)
        if not isinstance(chunk, bytes):
            raise expected_type_error("bytes", chunk)
        if not chunk:
            break
        total += len(chunk)
        if total > limit:
            raise OfficePackageError(_OVER_LIMIT)
        digest.update(chunk)
        target.write(chunk)
    return "sha256:" + digest.hexdigest()


def _copy_bytes(source: bytes, target: Any, limit: int) -> str:
    if len(source) > limit:
        raise OfficePackageError(_OVER_LIMIT)
    target.write(source)
    return "sha256:" + hashlib.sha256(source).hexdigest()


def _remove(path: Path | None) -> None:
    if path is None:
        return
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


@contextlib.contextmanager
def materialize_source(
    source: Any, suffix: str, options: OfficeImportOptions, cancellation: Any = None
) -> Iterator[SourceFile]:
    check_options(options)
    raise_if_cancelled(cancellation)
    limit = options.max_compressed_bytes
    if isinstance(source, (str, Path)):
        path = input_path(source)
        yield SourceFile(path, _sha256_file(path, limit, cancellation))
        return
    temporary: Path | None = None
    try:
        with tempfile.NamedTemporaryFile(suffix=suffix, delete=False) as target:
            temporary = Path(target.name)
            if isinstance(source, bytes):
                fingerprint = _copy_bytes(source, target, limit)
            else:
                fingerprint = _copy_stream(source, target, limit, cancellation)
        raise_if_cancelled(cancellation)
        yield SourceFile(temporary, fingerprint, temporary)
    finally:
        _remove(temporary)
_materialize_source = materialize_source
