"""Hostile and oversized packages are refused before any part is read."""

import warnings
import zipfile

import pytest

from office_frames import READY, build_docx, extract, reinsert, units, wpara, write_zip

def docx_entries(tmp_path):
    path = build_docx(tmp_path / "base.docx", wpara("word"))
    with zipfile.ZipFile(path) as archive:
        return {name: archive.read(name) for name in archive.namelist()}


def with_entry(tmp_path, name, data=b"x", *, flag_bits=0, compress=zipfile.ZIP_DEFLATED):
    entries = docx_entries(tmp_path)
    path = tmp_path / "hostile.docx"
    with zipfile.ZipFile(path, "w", compress) as archive:
        for existing, content in entries.items():
            archive.writestr(existing, content)
        info = zipfile.ZipInfo(name)
        info.compress_type = compress
        info.flag_bits |= flag_bits
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            archive.writestr(info, data)
    if flag_bits:
        set_flag_bits(path, name, flag_bits)
    return path


def set_flag_bits(path, name, bits):
    """Sets general-purpose flag bits of the last entry called `name` (the writer clears them)."""
    data = bytearray(path.read_bytes())
    encoded = name.encode()
    central = data.rfind(b"PK\x01\x02" + bytes(0))
    while central != -1:
        name_length = int.from_bytes(data[central + 28:central + 30], "little")
        if data[central + 46:central + 46 + name_length] == encoded:
            data[central + 8] |= bits
            local = int.from_bytes(data[central + 42:central + 46], "little")
            data[local + 6] |= bits
            break
        central = data.rfind(b"PK\x01\x02", 0, central)
    path.write_bytes(bytes(data))


@pytest.mark.parametrize(
    "name, message, cls",
    [
        ("word/", "Unsafe Office ZIP entry name: word/", "OfficePackageException"),
        ("../evil.xml", "Unsafe Office ZIP entry name: ../evil.xml", "OfficePackageException"),
        ("/abs.xml", "Unsafe Office ZIP entry name: /abs.xml", "OfficePackageException"),
        ("a//b.xml", "Unsafe Office ZIP entry name: a//b.xml", "OfficePackageException"),
        ("a/./b.xml", "Unsafe Office ZIP entry name: a/./b.xml", "OfficePackageException"),
        ("a\\b.xml", "Unsafe Office ZIP entry name: a\\b.xml", "OfficePackageException"),
        ("word/document.xml", "Duplicate Office ZIP entry: word/document.xml", "OfficePackageException"),
        ("x/VBAPROJECT.BIN", "Macro-enabled Office packages are not supported", "OfficeUnsupportedPackageException"),
        ("vbaProject.bin", "Macro-enabled Office packages are not supported", "OfficeUnsupportedPackageException"),
    ],
)
def test_entry_refusals(tmp_path, name, message, cls):
    session = extract(with_entry(tmp_path, name), "docx")
    assert session.status == 1
    assert f"Varno.Office.Core.{cls}: {message}" in session.stderr
    assert session.types() == [READY]


def test_longer_name_is_no_macro_project(tmp_path):
    assert extract(with_entry(tmp_path, "x/vbaProject.bin.bak"), "docx").status == 0


def test_encrypted_entry_is_refused_and_reported_before_macro(tmp_path):
    session = extract(with_entry(tmp_path, "word/vbaProject.bin", flag_bits=0x1), "docx")
    assert "Encrypted Office packages are not supported" in session.stderr


def test_zip_bomb_is_refused_by_ratio_without_inflating(tmp_path):
    path = with_entry(tmp_path, "word/media/zeros.bin", b"\0" * 20_000_000)
    session = extract(path, "docx")
    assert "Suspicious compression ratio in Office ZIP entry: word/media/zeros.bin" in session.stderr


def test_ratio_limit_is_inclusive(tmp_path):
    path = with_entry(tmp_path, "a.bin", b"\0" * (2 << 20))
    info = zipfile.ZipFile(path).getinfo("a.bin")
    ratio = info.file_size / info.compress_size
    assert extract(path, "docx", {"max_compression_ratio": ratio}).status == 0
    assert "Suspicious compression ratio" in extract(path, "docx", {"max_compression_ratio": ratio * 0.999}).stderr


def test_ratio_is_judged_only_on_large_entries(tmp_path):
    # Office suites write repetitive numbering and style parts that compress
    # past 100:1 while staying small; only large entries can be a bomb.
    numbering = b'<w:numbering xmlns:w="urn:x">' + b'<w:abstractNum w:abstractNumId="0"/>' * 20_000 + b"</w:numbering>"
    assert len(numbering) < 1 << 20
    path = with_entry(tmp_path, "word/numbering.xml", numbering)
    info = zipfile.ZipFile(path).getinfo("word/numbering.xml")
    assert info.file_size / info.compress_size > 100
    session = extract(path, "docx")
    assert session.status == 0, session.stderr
    assert list(units(session).values()) == ["word"]


def test_stored_empty_entry_is_never_ratio_tested(tmp_path):
    path = with_entry(tmp_path, "empty.bin", b"", compress=zipfile.ZIP_STORED)
    assert extract(path, "docx", {"max_compression_ratio": 0.0001}).status == 0
    big = with_entry(tmp_path, "big.bin", b"\0" * (2 << 20))
    assert extract(big, "docx", {"max_compression_ratio": 1.0}).status == 1  # a large entry is tested
    entries = docx_entries(tmp_path)
    stored = tmp_path / "stored.docx"
    write_zip(stored, {**entries, "empty.bin": b""}, compression=zipfile.ZIP_STORED)
    assert extract(stored, "docx", {"max_compression_ratio": 1.0}).status == 0


def test_limits_on_entries_and_sizes(tmp_path):
    path = build_docx(tmp_path / "a.docx", wpara("word"))
    with zipfile.ZipFile(path) as archive:
        infos = archive.infolist()
    count = len(infos)
    compressed = sum(i.compress_size for i in infos)
    uncompressed = sum(i.file_size for i in infos)
    size = path.stat().st_size
    cases = [
        ({"max_zip_entries": count}, None),
        ({"max_zip_entries": count - 1}, "Office package has too many ZIP entries"),
        ({"max_compressed_bytes": size}, None),
        ({"max_compressed_bytes": size - 1}, "Office source exceeds max_compressed_bytes"),
        ({"max_uncompressed_bytes": uncompressed}, None),
        ({"max_uncompressed_bytes": uncompressed - 1}, "Office package exceeds max_uncompressed_bytes"),
    ]
    assert compressed < size
    for options, message in cases:
        session = extract(path, "docx", options)
        if message is None:
            assert session.status == 0, (options, session.stderr)
        else:
            assert message in session.stderr, options


def test_content_types_part_must_exist_with_exact_case(tmp_path):
    entries = docx_entries(tmp_path)
    entries["[content_types].xml"] = entries.pop("[Content_Types].xml")
    path = write_zip(tmp_path / "c.docx", entries)
    assert "Office package is missing [Content_Types].xml" in extract(path, "docx").stderr


def test_macro_content_type_is_refused(tmp_path):
    entries = docx_entries(tmp_path)
    entries["[Content_Types].xml"] = entries["[Content_Types].xml"].replace(
        b'<Default Extension="xml"', b'<Default Extension="bin" ContentType="application/X-MACROENABLED"/><Default Extension="xml"')
    path = write_zip(tmp_path / "m.docx", entries)
    assert "Macro-enabled Office packages are not supported" in extract(path, "docx").stderr


def test_not_a_zip_and_reinsertion_refusal_leave_nothing(tmp_path):
    junk = tmp_path / "junk.docx"
    junk.write_bytes(b"not a zip at all")
    assert extract(junk, "docx").status == 1
    out = tmp_path / "out" / "result.docx"
    session = reinsert(with_entry(tmp_path, "word/"), out, "docx", {})
    assert "Unsafe Office ZIP entry name: word/" in session.stderr
    assert list((tmp_path / "out").iterdir()) == []


def understate_size(path, name, size):
    """Rewrites the declared uncompressed size of entry `name` in both headers."""
    data = bytearray(path.read_bytes())
    encoded = name.encode()
    central = data.find(b"PK\x01\x02")
    while central != -1:
        name_length = int.from_bytes(data[central + 28:central + 30], "little")
        if data[central + 46:central + 46 + name_length] == encoded:
            data[central + 24:central + 28] = size.to_bytes(4, "little")
            local = int.from_bytes(data[central + 42:central + 46], "little")
            data[local + 22:local + 26] = size.to_bytes(4, "little")
        central = data.find(b"PK\x01\x02", central + 4)
    path.write_bytes(bytes(data))


def test_understated_part_is_bounded_by_its_real_inflated_size(tmp_path):
    path = build_docx(tmp_path / "a.docx", wpara("x" * 5000))
    understate_size(path, "word/document.xml", 10)
    session = extract(path, "docx", {"max_unit_bytes": 1000})
    assert session.status == 1
    assert "Office XML part exceeds max_unit_bytes: word/document.xml" in session.stderr


def test_entry_count_is_judged_from_the_end_record_before_the_directory_is_read(tmp_path):
    path = build_docx(tmp_path / "a.docx", wpara("word"))
    data = bytearray(path.read_bytes())
    end = data.rfind(b"PK\x05\x06")
    data[end + 8:end + 12] = (60_000).to_bytes(2, "little") * 2
    path.write_bytes(bytes(data))
    session = extract(path, "docx")
    assert session.status == 1
    assert "Office package has too many ZIP entries" in session.stderr
