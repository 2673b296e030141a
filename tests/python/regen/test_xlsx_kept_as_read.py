"""XLSX regeneration keeps every cell as it was read when its translation
is the text it was read as: the untouched package comes back part by part,
numbers stay numbers, and an edited cell next to them takes its string."""

import re
import zipfile

import openpyxl
import pytest

from varno.data.structure import BaseStructure, Data
from varno.exporters.regen import regen_xlsx
from varno.parsers.xlsx.extraction import XlsxExtractor

from .tabular_fixtures import SHEET, SHEET_FR, build_xlsx

ISSUE_ROWS = [["key", "en", "fr"], ["greet", "Hello", "Bonjour"], ["zero", 0, 0], ["n2", "7", 7]]
MIXED_ROWS = [
    ["key", "en", "fr"],
    ["coded", "Hello <b>{name}</b>, %d new", "Bonjour <b>{name}</b>, %d nouveaux"],
    ["plain", "Plain text", "Texte simple"],
    ["float", 2.5, 2.5],
    ["flag", True, True],
    ["formula", "x", "=LEN(B2)"],
    ["empty", "y", None],
]


def openpyxl_book(path, rows):
    workbook = openpyxl.Workbook()
    for row in rows:
        workbook.active.append(row)
    workbook.save(path)
    return path


FIXTURES = {
    "issue rows": lambda path: openpyxl_book(path, ISSUE_ROWS),
    "mixed cells": lambda path: openpyxl_book(path, MIXED_ROWS),
    "shared strings": lambda path: build_xlsx(path, sheet=SHEET),
    "formula target": lambda path: build_xlsx(path, sheet=SHEET_FR),
}


def upper_but_codes(text):
    """Upper-cased text around its placeholders, which stay as written."""
    return "".join(part if index % 2 else part.upper() for index, part in enumerate(re.split(r"(\{[^}]*\}|%[a-z])", text)))


def members(path):
    with zipfile.ZipFile(path) as archive:
        return {info.filename: archive.read(info) for info in archive.infolist()}


def extracted(path):
    extractor = XlsxExtractor(str(path))
    units = dict(extractor.extract())
    return extractor, units


def cell_values(path):
    return [[(cell.value, cell.data_type) for cell in row] for row in openpyxl.load_workbook(path).active.iter_rows()]


@pytest.mark.parametrize("name", FIXTURES)
def test_unedited_workbook_comes_back_part_by_part(tmp_path, name):
    source = FIXTURES[name](tmp_path / "in.xlsx")
    extractor, units = extracted(source)
    document = BaseStructure(data=units, source_locale=extractor.source_locale or "", target_locale=extractor.target_locale)
    output = tmp_path / "out.xlsx"
    regen_xlsx(document, source, output)
    assert members(output) == members(source)
    assert cell_values(output) == cell_values(source)


@pytest.mark.parametrize("name", ["issue rows", "mixed cells"])
def test_one_edited_cell_changes_alone_and_reads_back(tmp_path, name):
    source = FIXTURES[name](tmp_path / "in.xlsx")
    extractor, units = extracted(source)
    edited = units["xlsx:0"]
    edited.target = upper_but_codes(edited.target)
    document = BaseStructure(data=units, source_locale=extractor.source_locale or "", target_locale=extractor.target_locale)
    output = tmp_path / "out.xlsx"
    regen_xlsx(document, source, output)
    before, after = cell_values(source), cell_values(output)
    assert after[1][2] == (upper_but_codes(before[1][2][0]), "s")
    assert after[:1] + after[2:] == before[:1] + before[2:]
    _, again = extracted(output)
    assert {key: (unit.source, unit.target) for key, unit in again.items()} == {
        key: (unit.source, unit.target) for key, unit in units.items()
    }
