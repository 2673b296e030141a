"""What a ZIP package's central directory declares, checked before any
member is decompressed: how many entries, their names, encryption and
links, each member's size and the totals, and how far a member claims to
expand. The IDML and XLSX readers (and the writers that copy those
packages) hold a package to the same rules, each under its own limits and
with its own name in the refusals."""

from __future__ import annotations

import contextlib
import os
from collections.abc import Callable, Iterator, Sequence
from typing import TYPE_CHECKING, Final

from varno.type_checks import expected_type_error

if TYPE_CHECKING:
    import zipfile

__all__ = ["ZipLimits", "case_twin", "check_member_name", "check_zip_directory", "damaged_package_naming"]

_S_IFMT: Final = 0o170000
_S_IFLNK: Final = 0o120000


class ZipLimits:
    """The bounds of one package kind."""

    entries: int
    compressed_bytes: int
    uncompressed_bytes: int
    member_bytes: int
    compression_ratio: float
    member_name_bytes: int

    def __init__(
        self, entries: int, compressed_bytes: int, uncompressed_bytes: int, member_bytes: int,
        compression_ratio: float, member_name_bytes: int,
    ) -> None:
        self.entries = entries
        self.compressed_bytes = compressed_bytes
        self.uncompressed_bytes = uncompressed_bytes
        self.member_bytes = member_bytes
        self.compression_ratio = compression_ratio
        self.member_name_bytes = member_name_bytes


def check_member_name(name: str, label: str, max_bytes: int) -> None:
    """Refuse a name that is empty, too long, absolute, or climbs or hides a
    path; `label` names the kind of path in the message."""
    checked: object = name
    if not isinstance(checked, str):
        raise expected_type_error("str", checked)
    trimmed = name[:-1] if name.endswith("/") else name
    unsafe = (
        not trimmed
        or len(name.encode("utf-8", "surrogatepass")) > max_bytes
        or name.startswith("/")
        or "\\" in name
        or "\x00" in name
        or (len(name) >= 2 and name[1] == ":")
    )
    if not unsafe:
        for segment in trimmed.split("/"):
            if segment == "" or segment == "." or segment == "..":
                unsafe = True
                break
    if unsafe:
        raise ValueError("unsafe " + label + ": " + repr(name))


def case_twin(name: str, folded: dict[bytes, str]) -> str | None:
    """Part names are compared without regard to ASCII letter case: two that
    differ only so are one part told twice. The refusal's text for `name`
    when `folded` (the names seen so far, by their folded form, which this
    adds to) holds its twin, else None."""
    key = name.encode("utf-8", "surrogatepass").lower()
    seen = folded.get(key)
    if seen is not None:
        return name + " (differs from " + seen + " only in letter case)"
    folded[key] = name
    return None


def check_zip_directory(
    entries: Sequence[zipfile.ZipInfo], kind: str, limits: ZipLimits, part_fault: Callable[[str, int], str | None]
) -> None:
    """Refuse the package whose directory lists `entries` at its first fault;
    `kind` ("IDML", "XLSX") names it, and `part_fault(name, size)` gives the
    refusal of a part over a limit of its own, or None."""
    if len(entries) > limits.entries:
        raise ValueError(kind + " package has more than " + str(limits.entries) + " ZIP entries")
    seen: set[str] = set()
    folded: dict[bytes, str] = {}
    compressed_total = 0
    uncompressed_total = 0
    for entry in entries:
        name: str = entry.filename
        check_member_name(name, kind + " ZIP entry", limits.member_name_bytes)
        if name in seen:
            raise ValueError("duplicate " + kind + " ZIP entry: " + name)
        seen.add(name)
        twin = case_twin(name, folded)
        if twin is not None:
            raise ValueError("duplicate " + kind + " ZIP entry: " + twin)
        flag_bits: int = entry.flag_bits
        if flag_bits & 1:
            raise ValueError("encrypted " + kind + " ZIP entries are not supported")
        external_attr: int = entry.external_attr
        if ((external_attr >> 16) & _S_IFMT) == _S_IFLNK:
            raise ValueError("symbolic-link " + kind + " ZIP entry is not supported: " + name)
        size: int = entry.file_size
        compressed: int = entry.compress_size
        if size > limits.member_bytes:
            raise ValueError(kind + " ZIP entry exceeds its size limit: " + name)
        fault = part_fault(name, size)
        if fault is not None:
            raise ValueError(fault)
        compressed_total += compressed
        uncompressed_total += size
        if compressed_total > limits.compressed_bytes:
            raise ValueError(kind + " package exceeds its compressed size limit")
        if uncompressed_total > limits.uncompressed_bytes:
            raise ValueError(kind + " package exceeds its decompression limit")
        if size != 0 and (compressed == 0 or size / compressed > limits.compression_ratio):
            raise ValueError("suspicious compression ratio in " + kind + " ZIP entry: " + name)


@contextlib.contextmanager
def damaged_package_naming(path: object, kind: str) -> Iterator[None]:
    """A package that is no ZIP archive, or a member whose data does not
    inflate or fails its checksum, met in the block: refused naming the
    file at `path` and the cause (a damaged archive as `zipfile.BadZipFile`,
    a member that does not inflate as `ValueError`)."""
    import zipfile
    import zlib

    try:
        yield
    except (zipfile.BadZipFile, zlib.error, EOFError) as error:
        name = os.fspath(path) if isinstance(path, (str, os.PathLike)) else "<stream>"
        message = str(error)
        if name in message:
            raise
        if isinstance(error, zipfile.BadZipFile):
            # Kept in its class, which callers catch.
            raise zipfile.BadZipFile(f"{name}: {message}") from error
        raise ValueError(f"{name}: damaged {kind} package: {message}") from error
