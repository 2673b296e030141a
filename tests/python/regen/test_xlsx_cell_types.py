"""A cell whose translation is the text it was read as keeps its stored
type and value through regeneration, whatever the type: every kind of
value the spreadsheet library writes (numbers, dates, times, date-times,
durations, booleans, inline and shared strings, rich text, formulas plain,
array and shared, errors), in a 1900 and a 1904 workbook and one that
stores dates as ISO text."""

import datetime as dt
import re
import zipfile

import openpyxl
import pytest
from openpyxl.cell.rich_text import CellRichText, TextBlock
from openpyxl.cell.text import InlineFont
from openpyxl.utils.datetime import CALENDAR_MAC_1904
from openpyxl.worksheet.formula import ArrayFormula

import varno

SHEET = "xl/worksheets/sheet1.xml"

# Each value the library writes, and the text the reader gives it.
VALUES = [
    (42, "42"),
    (-3.25, "-3.25"),
    (dt.date(2024, 5, 1), "2024-05-01 00:00:00"),
    (dt.datetime(2024, 5, 1, 13, 45, 30), "2024-05-01 13:45:30"),
    (dt.time(12, 30), "12:30:00"),
    (dt.timedelta(days=1, hours=2), "1 day, 2:00:00"),
    (True, "True"),
    (False, "False"),
    ("plain inline", "plain inline"),
    ("shared text", "shared text"),  # moved to the shared strings below
    (CellRichText(["a ", TextBlock(InlineFont(b=True), "bold")]), "a bold"),
    ("=SUM(1,2)", "=SUM(1,2)"),
    (ArrayFormula("B14:B14", "=SUM(A2:A3)"), "=SUM(A2:A3)"),
    ("#N/A", "#N/A"),
]
# Excel's shared formula: written in one cell, moved into the next.
SHARED_FORMULA = ('<c r="B16"><f t="shared" ref="B16:B17" si="0">A16*2</f><v>8</v></c>',
                  '<c r="B17"><f t="shared" si="0"/><v>10</v></c>')  # fmt: skip


def workbook(path, variant: str):
    """A two-column workbook: each value in the source and the target column."""
    book = openpyxl.Workbook()
    if variant == "1904":
        book.epoch = CALENDAR_MAC_1904
    if variant == "iso":
        book.iso_dates = True
    sheet = book.active
    sheet.append(["source", "target"])
    for value, _text in VALUES:
        sheet.append([value if not isinstance(value, ArrayFormula) else "x", value])
    sheet.append([4, 0])
    sheet.append([5, 0])
    book.save(path)
    with zipfile.ZipFile(path) as archive:
        members = {info.filename: archive.read(info) for info in archive.infolist()}
    xml = members[SHEET].decode()
    # A cell of a shared string, as spreadsheet programs write them.
    xml = xml.replace('r="B11" t="inlineStr"><is><t>shared text</t></is>', 'r="B11" t="s"><v>0</v>')
    xml = re.sub(r'<c r="B16"[^>]*>.*?</c>', SHARED_FORMULA[0], xml)
    xml = re.sub(r'<c r="B17"[^>]*>.*?</c>', SHARED_FORMULA[1], xml)
    members[SHEET] = xml.encode()
    members["xl/sharedStrings.xml"] = (
        b'<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="1" uniqueCount="1">'
        b"<si><t>shared text</t></si></sst>"
    )
    members["[Content_Types].xml"] = members["[Content_Types].xml"].replace(
        b"</Types>",
        b'<Override PartName="/xl/sharedStrings.xml" '
        b'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>',
    )
    members["xl/_rels/workbook.xml.rels"] = members["xl/_rels/workbook.xml.rels"].replace(
        b"</Relationships>",
        b'<Relationship Id="rIdS" Target="sharedStrings.xml" '
        b'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings"/></Relationships>',
    )
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in members.items():
            archive.writestr(name, data)
    return path


def members(path):
    with zipfile.ZipFile(path) as archive:
        return {info.filename: archive.read(info) for info in archive.infolist()}


def target_values(path):
    sheet = openpyxl.load_workbook(path).active
    return [
        (value.ref, value.text) if isinstance(value, ArrayFormula) else value
        for (_source, value) in sheet.iter_rows(min_row=2, values_only=True)
    ]


@pytest.mark.parametrize("variant", ["1900", "1904", "iso"])
def test_a_cell_given_back_as_read_keeps_its_type_and_value(tmp_path, variant):
    source = workbook(tmp_path / "book.xlsx", variant)
    document = varno.parse.xlsx(str(source))
    units = list(document.data.values())
    expected = [text for _value, text in VALUES] + ["=A16*2", "=A17*2"]
    if variant == "iso":
        expected[2] = "2024-05-01"  # an ISO date without a time reads as a date
    assert [unit.target for unit in units] == expected
    for unit in units:
        unit.target = unit.target  # what was read, stated as the translation
    document.regen.xlsx(str(source), str(tmp_path / "unedited.xlsx"))
    assert members(tmp_path / "unedited.xlsx") == members(source)
    # A translation that differs is written as text, and only that cell changes.
    units[0].target = "forty-two"
    units[8].target = "PLAIN INLINE"
    document.regen.xlsx(str(source), str(tmp_path / "edited.xlsx"))
    before, after = target_values(source), target_values(tmp_path / "edited.xlsx")
    assert after[0] == "forty-two" and after[8] == "PLAIN INLINE"
    assert [value for index, value in enumerate(after) if index not in (0, 8)] == [
        value for index, value in enumerate(before) if index not in (0, 8)
    ]
    old, new = members(source), members(tmp_path / "edited.xlsx")
    assert [name for name in old if old[name] != new[name]] == [SHEET]
