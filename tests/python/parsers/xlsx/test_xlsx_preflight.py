"""The XLSX package preflight: sizes, counts, names, ratios, encryption and links, from the central directory."""

import pathlib
import struct
import zipfile

import pytest

from varno.parsers.xlsx import extraction
from varno.parsers.xlsx.extraction import _preflight_workbook, _validate_member_name

GIB = 1 << 30
MIB = 1 << 20


def central_directory_only(entries: list[dict]) -> bytes:
    """A ZIP archive that declares `entries` in its central directory and holds no data.

    The preflight reads nothing but the directory, so declared sizes of any
    magnitude can be tested without writing them.
    """
    records = []
    for entry in entries:
        name = entry["name"].encode("utf-8")
        records.append(
            struct.pack(
                "<4s6H3L5H2L", b"PK\x01\x02", 20, 20, entry.get("flag_bits", 0) | 0x800, 0, 0, 0, 0,
                entry.get("compress_size", 0), entry.get("file_size", 0), len(name), 0, 0, 0, 0,
                entry.get("external_attr", 0), 0,
            )
            + name
        )
    central = b"".join(records)
    count = len(entries)
    zip64_end = struct.pack("<4sQ2H2L4Q", b"PK\x06\x06", 44, 45, 45, 0, 0, count, count, len(central), 0)
    locator = struct.pack("<4sLQL", b"PK\x06\x07", 0, len(central), 1)
    end = struct.pack("<4s4H2LH", b"PK\x05\x06", 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    return central + zip64_end + locator + end


def package(tmp_path: pathlib.Path, entries: list[dict], name: str = "book.xlsx") -> pathlib.Path:
    path = tmp_path / name
    path.write_bytes(central_directory_only(entries))
    return path


def entry(name: str, size: int = 100, compressed: int = 10, **fields) -> dict:
    return {"name": name, "file_size": size, "compress_size": compressed, **fields}


def test_limits():
    assert extraction._MAX_ZIP_ENTRIES == 100000
    assert extraction._MAX_COMPRESSED_BYTES == 2 * GIB
    assert extraction._MAX_UNCOMPRESSED_BYTES == 8 * GIB
    assert extraction._MAX_MEMBER_BYTES == 2 * GIB
    assert extraction._MAX_WORKSHEET_BYTES == 512 * MIB
    assert extraction._MAX_SHARED_STRINGS_BYTES == 512 * MIB
    assert extraction._MAX_COMPRESSION_RATIO == 1000.0
    assert extraction._MAX_MEMBER_NAME_BYTES == 4096


def test_file_size_limit(tmp_path):
    path = tmp_path / "sparse.xlsx"
    with open(path, "wb") as stream:
        stream.truncate(2 * GIB)
    # At the limit the size passes and the ZIP reader has its say.
    with pytest.raises(zipfile.BadZipFile):
        _preflight_workbook(path)
    with open(path, "r+b") as stream:
        stream.truncate(2 * GIB + 1)
    with pytest.raises(ValueError, match="^XLSX package exceeds its compressed size limit$"):
        _preflight_workbook(path)


def test_entry_count(tmp_path):
    _preflight_workbook(package(tmp_path, [entry(f"e{i}", 0, 0) for i in range(100000)]))
    with pytest.raises(ValueError, match="^XLSX package has more than 100000 ZIP entries$"):
        _preflight_workbook(package(tmp_path, [entry(f"e{i}", 0, 0) for i in range(100001)]))


@pytest.mark.parametrize(
    ("entries", "message"),
    [
        ([entry("a"), entry("b"), entry("a")], "duplicate XLSX ZIP entry: a"),
        ([entry("a", flag_bits=1)], "encrypted XLSX ZIP entries are not supported"),
        ([entry("link", external_attr=0o120777 << 16)], "symbolic-link XLSX ZIP entry is not supported: link"),
        ([entry("xl/worksheets/sheet1.xml", 3 * GIB, 4 * MIB)], "XLSX ZIP entry exceeds its size limit: xl/worksheets/sheet1.xml"),
        ([entry("xl/worksheets/sheet1.xml", 600 * MIB, 1 * MIB)],
         "XLSX worksheet exceeds its decompression limit: xl/worksheets/sheet1.xml"),
        ([entry("xl/worksheets/_rels/sheet1.xml.rels", 600 * MIB, 1 * MIB)],
         "XLSX worksheet exceeds its decompression limit: xl/worksheets/_rels/sheet1.xml.rels"),
        ([entry("xl/sharedStrings.xml", 600 * MIB, 1 * MIB)], "XLSX shared strings exceed their decompression limit"),
        ([entry(f"m{i}", 2 * GIB, 1 * GIB) for i in range(3)], "XLSX package exceeds its compressed size limit"),
        ([entry(f"m{i}", 2 * GIB, 4 * MIB) for i in range(5)], "XLSX package exceeds its decompression limit"),
        ([entry("a", 10, 0)], "suspicious compression ratio in XLSX ZIP entry: a"),
        ([entry("a", 1001, 1)], "suspicious compression ratio in XLSX ZIP entry: a"),
        ([entry("C:evil")], "unsafe XLSX ZIP entry: 'C:evil'"),
        # Part names that differ only in letter case name one part twice.
        ([entry("xl/a.xml"), entry("XL/a.xml")], "duplicate XLSX ZIP entry: XL/a.xml (differs from xl/a.xml only in letter case)"),
    ],
)
def test_refusals(tmp_path, entries, message):
    with pytest.raises(ValueError) as caught:
        _preflight_workbook(package(tmp_path, entries))
    assert str(caught.value) == message


@pytest.mark.parametrize(
    "entries",
    [
        [entry("xl/"), entry("xl/a.xml"), entry("xl/b.xml")],
        [entry("a", 0, 5), entry("b", 1000, 1)],
        [entry("xl/SharedStrings.xml", 600 * MIB, 1 * MIB)],
        [entry("xl/worksheets/sheet1.xml", 512 * MIB, 1 * MIB)],
        [entry("file", external_attr=0o100644 << 16)],
        [entry(f"m{i}", 2 * GIB, 1 * GIB - 1) for i in range(2)],
        [entry(f"m{i}", 2 * GIB, 4 * MIB) for i in range(4)],
    ],
)
def test_accepted(tmp_path, entries):
    _preflight_workbook(package(tmp_path, entries))


def test_a_passed_total_stops_at_once(tmp_path):
    # The entry after the one that broke the total is never examined.
    entries = [entry(f"m{i}", 2 * GIB, 4 * MIB) for i in range(5)] + [entry("bad", 10, 0)]
    with pytest.raises(ValueError, match="^XLSX package exceeds its decompression limit$"):
        _preflight_workbook(package(tmp_path, entries))


def test_real_zip_bomb_entry(tmp_path):
    path = tmp_path / "bomb.xlsx"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        archive.writestr("[Content_Types].xml", "<Types/>")
        archive.writestr("xl/worksheets/sheet1.xml", b"\0" * (4 * MIB))
    info = zipfile.ZipFile(path).getinfo("xl/worksheets/sheet1.xml")
    assert info.file_size / info.compress_size > 1000.0
    with pytest.raises(ValueError, match="^suspicious compression ratio in XLSX ZIP entry: xl/worksheets/sheet1.xml$"):
        _preflight_workbook(path)


def test_missing_and_foreign_files(tmp_path):
    with pytest.raises(FileNotFoundError):
        _preflight_workbook(tmp_path / "missing.xlsx")
    not_zip = tmp_path / "plain.xlsx"
    not_zip.write_text("id,source\n")
    with pytest.raises(zipfile.BadZipFile):
        _preflight_workbook(not_zip)
    with pytest.raises(TypeError):
        _preflight_workbook(str(not_zip))


@pytest.mark.parametrize(
    "name",
    [
        "xl/",
        "xl/workbook.xml",
        "x",
        ":",
        "a" * 4096,
        "é" * 2000,
        "xl/a..b.xml",
    ],
)
def test_safe_names(name):
    _validate_member_name(name)


@pytest.mark.parametrize(
    "name",
    [
        "",
        "/",
        "a" * 4097,
        "é" * 2049,
        "xl//x.xml",
        "xl/x.xml//",
        "./xl/workbook.xml",
        "xl/../x.xml",
        "xl/..",
        "/xl/workbook.xml",
        "xl\\workbook.xml",
        "xl/work\x00book.xml",
        "C:workbook.xml",
        "a:b",
    ],
)
def test_unsafe_names(name):
    with pytest.raises(ValueError) as caught:
        _validate_member_name(name)
    assert str(caught.value) == "unsafe XLSX ZIP entry: " + repr(name)
