"""Package checks, format detection and XML parsing of the in-process path."""

from __future__ import annotations

import zipfile
from pathlib import Path

import pytest

from office_frames import DOCX_MAIN, PPTX_MAIN, content_types, write_zip
from varno.office import OfficeImportOptions, OfficePackageError, OfficeUnsupportedPackageError
from varno.office.package import (
    _detect_ooxml_format,
    _local_name,
    _parse_xml,
    _preflight_zip,
    _read_office_xml,
)

TYPES = content_types({})


def _preflight(path: Path, **limits) -> set[str]:
    with zipfile.ZipFile(path) as archive:
        return _preflight_zip(archive, OfficeImportOptions(**limits))


def _zip_with_names(path: Path, names: list[str]) -> Path:
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr("[Content_Types].xml", TYPES)
        for name in names:
            archive.writestr(zipfile.ZipInfo(name), b"x")
    return path


@pytest.mark.parametrize(
    "name",
    ["word/", "/word/document.xml", "word//a.xml", "word/./a.xml", "word/../a.xml", "..", "word\\a.xml"],
)
def test_unsafe_entry_names(tmp_path, name):
    path = _zip_with_names(tmp_path / "a.zip", [name])
    with pytest.raises(OfficePackageError, match="^Unsafe Office ZIP entry name: ") as caught:
        _preflight(path)
    assert str(caught.value) == "Unsafe Office ZIP entry name: " + repr(name)


def test_names_differing_in_case_or_not_at_all_are_refused_as_duplicates(tmp_path):
    with pytest.raises(OfficePackageError, match=r"^Duplicate Office ZIP entry: A.xml \(differs from a.xml only in letter case\)$"):
        _preflight(_zip_with_names(tmp_path / "a.zip", ["a.xml", "A.xml"]))
    with pytest.warns(UserWarning):
        path = _zip_with_names(tmp_path / "b.zip", ["a.xml", "a.xml"])
    with pytest.raises(OfficePackageError, match="^Duplicate Office ZIP entry: a.xml$"):
        _preflight(path)


@pytest.mark.parametrize(
    "limits, message",
    [
        ({"max_zip_entries": 1}, "Office package has too many ZIP entries"),
        ({"max_compressed_bytes": 100}, "Office package exceeds max_compressed_bytes"),
        ({"max_uncompressed_bytes": 100}, "Office package exceeds max_uncompressed_bytes"),
        ({"max_compression_ratio": 2.0}, "Suspicious compression ratio in Office ZIP entry: big.xml"),
    ],
)
def test_limits(tmp_path, limits, message):
    path = write_zip(tmp_path / "a.zip", {"[Content_Types].xml": TYPES, "big.xml": "a" * (2 << 20)})
    with pytest.raises(OfficePackageError, match="^" + message.replace("[", r"\[") + "$"):
        _preflight(path, **limits)


def test_limits_equal_to_the_size_pass(tmp_path):
    path = write_zip(tmp_path / "a.zip", {"[Content_Types].xml": TYPES, "b.xml": "b"}, zipfile.ZIP_STORED)
    total = sum(info.file_size for info in zipfile.ZipFile(path).infolist())
    assert _preflight(path, max_zip_entries=2, max_uncompressed_bytes=total, max_compression_ratio=1.0)


@pytest.mark.parametrize("name", ["word/vbaProject.bin", "VBAPROJECT.BIN", "x/y/vbaproject.bin"])
def test_macro_parts_refused(tmp_path, name):
    path = write_zip(tmp_path / "a.zip", {"[Content_Types].xml": TYPES, name: "x"})
    with pytest.raises(OfficeUnsupportedPackageError, match="^Macro-enabled Office packages are not supported$"):
        _preflight(path)


def test_names_that_only_begin_like_a_macro_part_pass(tmp_path):
    path = write_zip(tmp_path / "a.zip", {"[Content_Types].xml": TYPES, "vbaProject.bin.bak": "x",
                                          "vbaProject.bin/x": "x"})
    assert len(_preflight(path)) == 3


def test_missing_content_types(tmp_path):
    with pytest.raises(OfficePackageError, match=r"^Office package is missing \[Content_Types\].xml$"):
        _preflight(write_zip(tmp_path / "a.zip", {"a.xml": "x"}))


def _detect(path: Path, **limits) -> str:
    with zipfile.ZipFile(path) as archive:
        options = OfficeImportOptions(**limits)
        return _detect_ooxml_format(archive, _preflight_zip(archive, options), options)


@pytest.mark.parametrize(
    "overrides, names, detected",
    [
        ({"x.xml": PPTX_MAIN}, ["word/document.xml"], "docx"),
        ({"main.xml": DOCX_MAIN}, [], "docx"),
        ({}, ["ppt/presentation.xml"], "pptx"),
        ({}, ["xl/workbook.xml"], "xlsx"),
        ({}, ["Stories/Story_1.xml"], "idml"),
    ],
)
def test_format_detection(tmp_path, overrides, names, detected):
    entries = {"[Content_Types].xml": content_types(overrides)} | {name: "<x/>" for name in names}
    assert _detect(write_zip(tmp_path / "a.zip", entries)) == detected


def test_detection_refusals(tmp_path):
    unknown = write_zip(tmp_path / "a.zip", {"[Content_Types].xml": TYPES})
    with pytest.raises(OfficeUnsupportedPackageError, match="^Unsupported OOXML package type$"):
        _detect(unknown)
    macro = TYPES.replace("application/xml", "application/vnd.ms-word.template.MacroEnabledTemplate.main+xml")
    with pytest.raises(OfficeUnsupportedPackageError, match="^Macro-enabled Office packages are not supported$"):
        _detect(write_zip(tmp_path / "b.zip", {"[Content_Types].xml": macro}))
    size = len(TYPES.encode())
    assert _detect(write_zip(tmp_path / "c.zip", {"[Content_Types].xml": TYPES, "xl/workbook.xml": "<x/>"}),
                   max_unit_bytes=size) == "xlsx"
    with pytest.raises(OfficePackageError, match=r"^Office XML part exceeds max_unit_bytes: \[Content_Types\].xml \(over \d+ bytes; raise the max_unit_bytes option to read it\)$"):
        _detect(unknown, max_unit_bytes=size - 1)


@pytest.mark.parametrize(
    "tag, name", [("p", "p"), ("{urn:x}p", "p"), ("{a}b}c", "b}c"), (b"{urn:x}t", "t")]
)
def test_local_name(tag, name):
    assert _local_name(tag) == name


def test_local_name_of_comments_and_instructions_is_empty():
    root = _parse_xml(b"<r><!-- c --><?pi x?></r>", "x.xml")
    assert [_local_name(node.tag) for node in root] == ["", ""]


def test_internal_entities_are_expanded_and_malformed_xml_named():
    root = _parse_xml(b'<!DOCTYPE r [<!ENTITY e "expanded">]><r>&e;</r>', "word/document.xml")
    assert root.text == "expanded"
    for external in (b'<!DOCTYPE r [<!ENTITY e SYSTEM "file:///etc/hostname">]><r>&e;</r>',
                     b'<!DOCTYPE r SYSTEM "r.dtd"><r>&e;</r>'):
        with pytest.raises(OfficePackageError, match="^Malformed XML in Office part word/document.xml[: ]"):
            _parse_xml(external, "word/document.xml")
    with pytest.raises(OfficePackageError, match="^Malformed XML in Office part word/document.xml at line 1, column 8$") as caught:
        _parse_xml(b"<a></b>", "word/document.xml")
    assert caught.value.__cause__ is not None


def test_part_read_is_bounded(tmp_path):
    path = write_zip(tmp_path / "a.zip", {"p.xml": "<r/>"})
    with zipfile.ZipFile(path) as archive:
        assert _read_office_xml(archive, "p.xml", OfficeImportOptions(max_unit_bytes=4)).tag == "r"
        with pytest.raises(OfficePackageError, match=r"^Office XML part exceeds max_unit_bytes: p.xml \(over 3 bytes; raise the max_unit_bytes option to read it\)$"):
            _read_office_xml(archive, "p.xml", OfficeImportOptions(max_unit_bytes=3))
