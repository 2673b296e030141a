"""A ZIP member copied as it stands from one package into another: its
directory record kept, its bytes streamed in pieces and held to the size its
record declares, so a member that lies about its size never reaches the
output."""

from __future__ import annotations

import copy
import zipfile
from typing import Any, Final

from varno.io.atomic import raise_if_cancelled

__all__ = ["copy_member"]

_COPY_BUFFER_BYTES: Final = 1048576
# Below the ZIP32 limit with room to spare: a member this large is written
# with its ZIP64 extra field from the start.
_ZIP64_THRESHOLD: Final = 2000000000


def copy_member(
    source: zipfile.ZipFile,
    target: zipfile.ZipFile,
    info: zipfile.ZipInfo,
    cancellation: Any,
    label: str,
    max_member_bytes: int,
) -> None:
    """Copy `info` from `source` into `target`; `label` names the package
    kind ("IDML", "XLSX") in the refusals."""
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
                if total > info.file_size or total > max_member_bytes:
                    raise ValueError(label + " ZIP entry exceeds its declared size: " + name)
                writer.write(chunk)
            if total != info.file_size:
                raise ValueError(label + " ZIP entry size does not match its directory record: " + name)
