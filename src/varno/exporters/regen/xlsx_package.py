"""The guarded door to an XLSX package: a preflight of its ZIP directory,
bounded reads of its small XML parts and byte-exact copies of its members.

The preflight screens every entry (names, encryption, links, sizes,
compression ratios, running totals) before any member is opened, with the
XLSX reader's own name rule and limits. Copies inflate and deflate each
member under a copy of its own directory record, so its content, name,
time, method and attributes stay as they were. Every failure is a
`ValueError` with a fixed text, apart from the ZIP and XML libraries' own.
"""

from __future__ import annotations

import copy
import zipfile
from pathlib import Path
from typing import Any


from varno.exporters.regen import limits
from varno.exporters.regen.bounded import RegenBoundedReader, RegenBoundedReader as _BoundedReader
from varno.io.atomic import raise_if_cancelled
from varno.io.zip_members import copy_member
from varno.io.zip_directory import case_twin

from lxml import etree  # type: ignore[import-untyped]

_SHARED_STRINGS = "xl/sharedStrings.xml"
_S_IFMT = 0o170000
_S_IFLNK = 0o120000


def _xlsx_reader_checks() -> Any:
    """The XLSX reader's module, whose name rule and size limit the preflight
    shares; it loads openpyxl, so it is imported at the first XLSX package
    rather than with regeneration."""
    import varno.parsers.xlsx.extraction as reader

    return reader


def validate_xlsx_member_name(name: str) -> None:
    _xlsx_reader_checks()._validate_member_name(name)
_validate_xlsx_member_name = validate_xlsx_member_name


def preflight_xlsx_package(
    source_path: Path, archive: zipfile.ZipFile
) -> tuple[tuple[zipfile.ZipInfo, ...], dict[str, zipfile.ZipInfo]]:
    _xlsx_reader_checks()._check_package_size(source_path.stat().st_size)
    infos = tuple(archive.infolist())
    if len(infos) > limits.max_zip_entries():
        raise ValueError("XLSX package has more than " + str(limits.max_zip_entries()) + " ZIP entries")
    entries: dict[str, zipfile.ZipInfo] = {}
    folded: dict[bytes, str] = {}
    compressed_total = 0
    uncompressed_total = 0
    for info in infos:
        name = info.filename
        validate_xlsx_member_name(name)
        if name in entries:
            raise ValueError("duplicate XLSX ZIP entry: " + name)
        twin = case_twin(name, folded)
        if twin is not None:
            raise ValueError("duplicate XLSX ZIP entry: " + twin)
        entries[name] = info
        _check_entry(info, name)
        compressed_total += info.compress_size
        uncompressed_total += info.file_size
        if compressed_total > limits.max_compressed_bytes():
            raise ValueError("XLSX package exceeds its compressed size limit")
        if uncompressed_total > limits.max_uncompressed_bytes():
            raise ValueError("XLSX package exceeds its decompression limit")
        size = info.file_size
        if size > 0 and (info.compress_size == 0 or size / info.compress_size > limits.max_compression_ratio()):
            raise ValueError("suspicious compression ratio in XLSX ZIP entry: " + name)
    return infos, entries
_preflight_xlsx_package = preflight_xlsx_package


def _check_entry(info: zipfile.ZipInfo, name: str) -> None:
    if info.flag_bits & 1:
        raise ValueError("encrypted XLSX ZIP entries are not supported")
    if ((info.external_attr >> 16) & _S_IFMT) == _S_IFLNK:
        raise ValueError("symbolic-link XLSX ZIP entry is not supported: " + name)
    if info.is_dir() and (info.file_size or info.compress_size):
        raise ValueError("XLSX directory entry contains data: " + name)
    if info.file_size > limits.max_member_bytes():
        raise ValueError("XLSX ZIP entry exceeds its size limit: " + name)
    if name == _SHARED_STRINGS and info.file_size > limits.max_shared_strings_xml_bytes():
        raise ValueError("XLSX sharedStrings.xml exceeds its decompression limit")


def required_xlsx_member(entries: dict[str, zipfile.ZipInfo], name: str) -> zipfile.ZipInfo:
    info = entries.get(name)
    if info is None or info.is_dir():
        raise ValueError("XLSX package is missing required member: " + name)
    return info
_required_xlsx_member = required_xlsx_member


def _read_xlsx_member(archive: zipfile.ZipFile, info: zipfile.ZipInfo, limit: int, label: str, cancellation: Any) -> bytes:
    if info.file_size > limit:
        raise ValueError(label + " exceeds its decompression limit")
    buffer = bytearray()
    with archive.open(info, "r") as member:
        reader = RegenBoundedReader(member, min(info.file_size, limit), label, cancellation)
        while True:
            chunk = reader.read(limits.copy_buffer_bytes())
            if not chunk:
                break
            buffer += chunk
        if reader.bytes_read != info.file_size:
            raise ValueError(label + " size does not match its directory record")
    return bytes(buffer)


def _locked_parser() -> Any:
    return etree.XMLParser(
        resolve_entities=False, load_dtd=False, no_network=True, huge_tree=False, remove_blank_text=False
    )


def parse_bounded_xml_member(
    archive: zipfile.ZipFile, info: zipfile.ZipInfo, limit: int, label: str, cancellation: Any
) -> Any:
    return etree.fromstring(_read_xlsx_member(archive, info, limit, label, cancellation), _locked_parser())
_parse_bounded_xml_member = parse_bounded_xml_member


def copy_xlsx_member(source: zipfile.ZipFile, target: zipfile.ZipFile, info: zipfile.ZipInfo, cancellation: Any) -> None:
    copy_member(source, target, info, cancellation, "XLSX", limits.max_member_bytes())
_copy_xlsx_member = copy_xlsx_member
