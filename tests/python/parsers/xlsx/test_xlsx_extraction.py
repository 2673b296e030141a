"""The XLSX extractor: sheet selection, cell texts, passes, metadata fields and failures."""

import asyncio
import datetime
import pathlib
import re
import xml.etree.ElementTree
import zipfile

import openpyxl
import pytest

import varno.parsers
from varno.data.structure import TranslationStatus
from varno.parsers.xlsx.extraction import XlsxExtractor, _cell_str
from varno.tabular import TabularImportOptions, build_import_options


def workbook(path: pathlib.Path, sheets: dict[str, list[list]]) -> str:
    book = openpyxl.Workbook()
    book.remove(book.active)
    for title, rows in sheets.items():
        sheet = book.create_sheet(title)
        for row_number, row in enumerate(rows, start=1):
            for column_number, value in enumerate(row, start=1):
                if value is not None:
                    sheet.cell(row=row_number, column=column_number, value=value)
    book.save(path)
    return str(path)


def without_sheets(tmp_path: pathlib.Path) -> str:
    source = workbook(tmp_path / "one.xlsx", {"Sheet": [["x"]]})
    path = tmp_path / "none.xlsx"
    with zipfile.ZipFile(source) as original, zipfile.ZipFile(path, "w") as copy:
        for info in original.infolist():
            data = original.read(info.filename)
            if info.filename == "xl/workbook.xml":
                data = re.sub(rb"<sheets>.*</sheets>", b"<sheets/>", data)
            copy.writestr(info.filename, data)
    return str(path)


def sources(extractor: XlsxExtractor) -> list:
    return [(unit_id, data.source) for unit_id, data in extractor.extract()]


def test_package_registry_and_fields():
    assert varno.parsers.XlsxExtractor is XlsxExtractor
    import varno.parsers.xlsx as package

    assert not hasattr(package, "XlsxExtractor")
    extractor = XlsxExtractor("books/en-US-de-DE.xlsx")
    assert (extractor.source_locale, extractor.target_locale) == ("en-US", "de-DE")
    assert (extractor.source_language, extractor.target_language) == ("en", "de")
    assert extractor.extensions == {"input_format": "xlsx"} and extractor.layout is None
    assert extractor.options == TabularImportOptions()
    assert XlsxExtractor("book.csv").extensions == {"input_format": "xlsx"}
    for args in ((pathlib.Path("a.xlsx"),), ("a.xlsx", 1), ("a.xlsx", "", 2), ("a.xlsx", "", None, {})):
        with pytest.raises(TypeError):
            XlsxExtractor(*args)


@pytest.mark.parametrize(
    ("value", "text"),
    [
        (None, ""),
        (1.0, "1.0"),
        (7, "7"),
        (True, "True"),
        ("", ""),
        (" x ", " x "),
        (datetime.datetime(2024, 5, 6, 7, 8, 9), "2024-05-06 07:08:09"),
        (datetime.date(2024, 5, 6), "2024-05-06"),
    ],
)
def test_cell_str(value, text):
    assert _cell_str(value) == text


def test_rows_header_and_cell_values(tmp_path):
    path = workbook(tmp_path / "book.xlsx", {
        "Terms": [
            ["ID", "Source", "Target", "Status", "Comment"],
            [7.5, "Hello", "Hallo", " reviewed ", " note "],
            [None, "Bye", None, None, None],
            [],
            [None, 3, True],
        ],
    })
    extractor = XlsxExtractor(path, "en", "de")
    units = list(extractor.extract())
    assert [u for u, _ in units] == ["7.5", "xlsx:1", "xlsx:2", "xlsx:3"]
    first = units[0][1]
    assert (first.source, first.target, first.status) == ("Hello", "Hallo", TranslationStatus.REVIEWED)
    assert [c.context for c in first.comments] == ["note"]
    assert units[1][1].target is None and units[2][1].source == ""
    assert (units[3][1].source, units[3][1].target) == ("3", "True")
    assert (extractor.source_locale, extractor.target_locale, extractor.target_locales) == ("en", "de", ("de",))
    assert extractor.layout.has_header


def test_sheet_selection(tmp_path):
    path = workbook(tmp_path / "book.xlsx", {"One": [["a"], ["b"]], "Two": [["c"]], "Three": [["d"]]})
    assert sources(XlsxExtractor(path)) == [("xlsx:0", "a"), ("xlsx:1", "b")]
    by_index = XlsxExtractor(path, options=build_import_options(sheet_index=2))
    assert sources(by_index) == [("xlsx:0", "d")]
    by_name = XlsxExtractor(path, options=build_import_options(sheet_name="Two", sheet_index=-5))
    assert sources(by_name) == [("xlsx:0", "c")]
    for index in (-1, 3):
        extractor = XlsxExtractor(path, options=build_import_options(sheet_index=index))
        iterator = extractor.extract()
        with pytest.raises(ValueError, match=f": XLSX sheet index {index} does not resolve$"):
            next(iterator)
    missing = XlsxExtractor(path, options=build_import_options(sheet_name="Nope"))
    iterator = missing.extract()
    with pytest.raises(KeyError, match="book.xlsx: Worksheet Nope does not exist"):
        next(iterator)


def test_no_sheets_and_empty_sheet(tmp_path):
    for options in (TabularImportOptions(), build_import_options(sheet_name="Any", sheet_index=9)):
        extractor = XlsxExtractor(without_sheets(tmp_path), options=options)
        assert list(extractor.extract()) == []
        assert extractor.extract_targets() == {}
        assert extractor.layout is None and extractor.target_locales == ()
    empty = XlsxExtractor(workbook(tmp_path / "empty.xlsx", {"Sheet": []}))
    assert list(empty.extract()) == [] and list(empty.extract_target_rows()) == []
    assert empty.layout is None


def test_header_only_and_header_as_data(tmp_path):
    path = workbook(tmp_path / "book.xlsx", {"Sheet": [["en", "de", "fr"]]})
    extractor = XlsxExtractor(path)
    assert list(extractor.extract()) == []
    assert extractor.target_locales == ("de", "fr")
    assert extractor.extract_targets() == {"de": {}, "fr": {}}
    path = workbook(tmp_path / "two.xlsx", {"Sheet": [["source", "target"], ["A", "B"]]})
    as_data = XlsxExtractor(path, options=build_import_options(include_header_as_data=True))
    assert sources(as_data) == [("xlsx:0", "source"), ("xlsx:1", "A")]


def test_layout_errors_carry_the_label(tmp_path):
    path = workbook(tmp_path / "book.xlsx", {"Sheet": [["a", "b"]]})
    extractor = XlsxExtractor(path, options=build_import_options(source_column="C"))
    with pytest.raises(ValueError, match=": Source column index 2 is outside the xlsx row width$"):
        list(extractor.extract())


def test_extract_targets(tmp_path):
    path = workbook(tmp_path / "book.xlsx", {"Sheet": [
        ["id", "en", "de", "fr"], ["k", "Hi", "Hallo", "Salut"], [None, "Bye", "Tschüss", None],
    ]})
    extractor = XlsxExtractor(path)
    targets = extractor.extract_targets()
    assert list(targets) == ["de", "fr"]
    assert {u: d.target for u, d in targets["de"].items()} == {"k": "Hallo", "xlsx:1": "Tschüss"}
    assert {u: d.target for u, d in targets["fr"].items()} == {"k": "Salut", "xlsx:1": None}
    assert extractor.target_locales == ("de", "fr") and extractor.target_locale is None


def test_failures_come_at_the_first_request(tmp_path):
    bomb = tmp_path / "bomb.xlsx"
    with zipfile.ZipFile(bomb, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        archive.writestr("xl/worksheets/sheet1.xml", b"\0" * (4 << 20))
    extractor = XlsxExtractor(str(bomb))
    iterator = extractor.extract()
    with pytest.raises(ValueError, match="^" + re.escape(str(bomb)) + ": suspicious compression ratio in XLSX ZIP entry: "):
        next(iterator)
    missing = XlsxExtractor(str(tmp_path / "missing.xlsx")).extract()
    with pytest.raises(FileNotFoundError):
        next(missing)
    not_zip = tmp_path / "plain.xlsx"
    not_zip.write_text("source\n")
    with pytest.raises(zipfile.BadZipFile):
        list(XlsxExtractor(str(not_zip)).extract_target_rows())


def test_any_suffix_is_read(tmp_path):
    path = workbook(tmp_path / "book.xlsx", {"Sheet": [["a"]]})
    renamed = tmp_path / "upload.bin"
    pathlib.Path(path).rename(renamed)
    assert sources(XlsxExtractor(str(renamed))) == [("xlsx:0", "a")]


def test_rows_beyond_a_wrong_dimension_are_read(tmp_path):
    path = workbook(tmp_path / "book.xlsx", {"Sheet": [["source", "target"], ["a", "b"], ["c", "d", "e"]]})
    damaged = tmp_path / "damaged.xlsx"
    with zipfile.ZipFile(path) as original, zipfile.ZipFile(damaged, "w") as copy:
        for info in original.infolist():
            data = original.read(info.filename)
            if info.filename.startswith("xl/worksheets/"):
                data = re.sub(rb'<dimension ref="[^"]*"/>', b'<dimension ref="A1"/>', data)
            copy.writestr(info.filename, data)
    extractor = XlsxExtractor(str(damaged))
    assert [(d.source, d.target) for _, d in extractor.extract()] == [("a", "b"), ("c", "d")]
    assert list(extractor._rows()) == [["source", "target"], ["a", "b"], ["c", "d", "e"]]


def test_passes_repeat_and_close(tmp_path):
    path = workbook(tmp_path / "book.xlsx", {"Sheet": [["en", "de"], ["a", "b"], ["c", "d"]]})
    extractor = XlsxExtractor(path)
    assert list(extractor.extract()) == list(extractor.extract())
    rows = extractor._rows()
    assert next(rows) == ["en", "de"]
    rows.close()
    iterator = extractor.extract()
    next(iterator)
    iterator.close()
    with pytest.raises(StopIteration):
        next(iterator)


def test_extract_async(tmp_path):
    path = workbook(tmp_path / "en-de.xlsx", {"Sheet": [["source", "target"], ["a", "b"]]})
    extractor = XlsxExtractor(path)

    async def collect():
        return [item async for item in extractor.extract_async()]

    [(unit_id, data)] = asyncio.run(collect())
    assert (unit_id, data.source, data.target) == ("xlsx:0", "a", "b")
    assert (extractor.source_locale, extractor.target_locale) == ("en", "de")

    failing = XlsxExtractor(path, options=build_import_options(sheet_index=4))

    async def fail():
        return [item async for item in failing.extract_async()]

    with pytest.raises(ValueError, match=": XLSX sheet index 4 does not resolve$"):
        asyncio.run(fail())


def test_entity_expansion_in_a_sheet_is_refused(tmp_path):
    source = workbook(tmp_path / "plain.xlsx", {"Sheet": [["source"], ["x"]]})
    entities = '<!DOCTYPE lolz [<!ENTITY lol0 "lollollollollollollollollollol">' + "".join(
        f'<!ENTITY lol{i} "{f"&lol{i - 1};" * 10}">' for i in range(1, 10)
    ) + "]>"
    path = tmp_path / "lol.xlsx"
    with zipfile.ZipFile(source) as original, zipfile.ZipFile(path, "w") as copy:
        for info in original.infolist():
            data = original.read(info.filename)
            if info.filename.startswith("xl/worksheets/sheet"):
                text = data.decode("utf-8")
                declaration_end = text.index("?>") + 2 if text.startswith("<?xml") else 0
                text = text[:declaration_end] + entities + text[declaration_end:]
                bomb_row = '<row r="9"><c r="A9" t="inlineStr"><is><t>&lol9;</t></is></c></row>'
                data = text.replace("<sheetData>", "<sheetData>" + bomb_row, 1).encode()
            copy.writestr(info.filename, data)
    with pytest.raises(ValueError, match=": XLSX workbook part is not well-formed XML: .*amplification") as raised:
        list(XlsxExtractor(str(path)).extract())
    assert isinstance(raised.value.__cause__, xml.etree.ElementTree.ParseError)
