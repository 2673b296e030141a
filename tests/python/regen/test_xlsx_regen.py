"""XLSX regeneration: a hand-built workbook with shared strings, rich text,
a phonetic run, a formula column and a calculation chain, regenerated and
judged by openpyxl, the XLSX reader and the ZIP bytes of every member."""

import io
import shutil
import subprocess
import zipfile

import openpyxl
from lxml import etree
from pathlib import Path

import pytest

from varno.data.structure import BaseStructure, Data, StreamingStructure
from varno.exporters.regen import regen_xlsx, regen_xlsx_async
from varno.exporters.regen.shared_strings import _SharedStringStore
from varno.exporters.regen.xlsx_rows import _row_values
from varno.parsers.xlsx.extraction import XlsxExtractor

from .byte_diff import assert_only_replaced
from .tabular_fixtures import CALC_CHAIN, MAIN, RAW, SHEET, SHEET_FR, BlockingItems, build_xlsx, cancel_mid_run, spool_directories, upper_document

SHEET_MEMBER = "xl/worksheets/sheet1.xml"
CHAIN_MEMBER = "xl/calcChain.xml"


def empty_store():
    """A store over an archive without shared strings."""
    return _SharedStringStore(zipfile.ZipFile(io.BytesIO(b"PK\x05\x06" + bytes(18))), None, None)


def read_units(path, **options):
    return {key: (unit.source, unit.target) for key, unit in XlsxExtractor(str(path), **options).extract(**RAW)}


def members(path):
    with zipfile.ZipFile(path) as archive:
        return {info.filename: archive.read(info) for info in archive.infolist()}, archive.comment


@pytest.mark.parametrize("chain_first", [False, True])
def test_workbook_reads_back_upper_cased_and_other_members_unchanged(tmp_path, chain_first):
    source = build_xlsx(tmp_path / "in.xlsx", chain_first=chain_first)
    before = read_units(source)
    assert before == {"k1": ("Hello", "Hallo"), "k2": ("Bold start", "Fett")}
    output = tmp_path / "out.xlsx"
    regen_xlsx(upper_document(XlsxExtractor(str(source)), streaming=True), source, output)
    assert read_units(output) == {"k1": ("Hello", "HALLO"), "k2": ("Bold start", "FETT")}
    old, old_comment = members(source)
    new, new_comment = members(output)
    assert list(new) == list(old) and new_comment == old_comment == b"kept"
    assert [name for name in old if old[name] != new[name]] == [SHEET_MEMBER]
    workbook = openpyxl.load_workbook(output)
    rows = [[cell.value for cell in row] for row in workbook.active.iter_rows()]
    assert rows == [["id", "en", "de", "calc"], ["k1", "Hello", "HALLO", "=LEN(B2)"], ["k2", "Bold start", "FETT", None]]


@pytest.mark.parametrize("chain_first", [False, True])
def test_replaced_formula_leaves_the_calculation_chain(tmp_path, chain_first):
    # D2 of another sheet stays; D2 of this sheet goes, and so does the
    # entry after it, which inherits this sheet's id; B9 of this sheet
    # stays and takes over the id its dropped predecessors carried.
    chain = CALC_CHAIN.replace('<c r="D2" i="1"/>', '<c r="D2" i="2"/><c r="D2" i="1"/><c r="d2"/><c r="B9"/><c r="B10"/>')
    source = build_xlsx(tmp_path / "in.xlsx", sheet=SHEET_FR, chain_first=chain_first, chain=chain)
    document = BaseStructure(data={"k1": Data(source="Hello", target="SALUT")}, source_locale="en", target_locale="fr")
    output = tmp_path / "out.xlsx"
    regen_xlsx(document, source, output, target_locale="fr")
    new, _ = members(output)
    assert b"<f>" not in new[SHEET_MEMBER] and b'r="D2"' in new[SHEET_MEMBER]
    entries = etree.fromstring(new[CHAIN_MEMBER]).findall("{*}c")
    assert [(entry.get("r"), entry.get("i")) for entry in entries] == [("D2", "2"), ("B9", "1"), ("B10", None)]
    assert openpyxl.load_workbook(output).active["D2"].value == "SALUT"


def test_a_chain_left_empty_goes_with_its_references(tmp_path):
    source = build_xlsx(tmp_path / "in.xlsx", sheet=SHEET_FR)
    document = BaseStructure(data={"k1": Data(source="Hello", target="SALUT")}, source_locale="en", target_locale="fr")
    output = tmp_path / "out.xlsx"
    regen_xlsx(document, source, output)
    new, _ = members(output)
    assert CHAIN_MEMBER not in new
    assert b"calcChain" not in new["[Content_Types].xml"] and b"calcChain" not in new["xl/_rels/workbook.xml.rels"]
    assert b"sharedStrings" in new["[Content_Types].xml"] and b"sharedStrings" in new["xl/_rels/workbook.xml.rels"]
    assert openpyxl.load_workbook(output).active["D2"].value == "SALUT"


def test_cells_sharing_a_replaced_formula_keep_their_values(tmp_path):
    sheet = SHEET_FR.replace("<f>LEN(B2)</f>", '<f t="shared" ref="D2:D3" si="0">LEN(B2)</f>').replace(
        '<c t="inlineStr"><is><t>Fett</t></is></c></row>',
        '<c t="inlineStr"><is><t>Fett</t></is></c><c s="0"><f t="shared" si="0"/><v>10</v></c></row>',
    )
    source = build_xlsx(tmp_path / "in.xlsx", sheet=sheet, chain=CALC_CHAIN.replace("</calcChain>", '<c r="D3"/></calcChain>'))
    document = BaseStructure(data={"k1": Data(source="Hello", target="SALUT")}, source_locale="en", target_locale="fr")
    output = tmp_path / "out.xlsx"
    regen_xlsx(document, source, output)
    new, _ = members(output)
    assert b"<f" not in new[SHEET_MEMBER] and b"<v>10</v>" in new[SHEET_MEMBER]
    assert CHAIN_MEMBER not in new
    active = openpyxl.load_workbook(output).active
    assert (active["D2"].value, active["D3"].value) == ("SALUT", 10)


def test_cells_and_rows_without_references_follow_the_previous_one(tmp_path):
    # Row 3 has no "r": its created fr cell must be D3, not D1.
    source = build_xlsx(tmp_path / "in.xlsx", sheet=SHEET_FR)
    document = BaseStructure(data={"k2": Data(source="Bold start", target="GRAS")}, source_locale="en", target_locale="fr")
    output = tmp_path / "out.xlsx"
    regen_xlsx(document, source, output)
    sheet = members(output)[0][SHEET_MEMBER]
    assert b'<c r="D3" t="inlineStr"><is><t>GRAS</t></is></c>' in sheet
    active = openpyxl.load_workbook(output).active
    assert active["D3"].value == "GRAS" and active["D1"].value == "fr"


@pytest.mark.parametrize(
    ("cells", "expected"),
    [
        ('<c r="C1"><v>3</v></c><c r="A1"><v>1</v></c>', ["1", "", "3"]),
        ('<c r="B1"><v>2</v></c><c><v>3</v></c>', ["", "2", "3"]),
        ('<c><v>1</v></c><c><v>2.50</v></c><c t="b"><v>1</v></c>', ["1", "2.5", "True"]),
        ('<c r="aa1" t="inlineStr"><is><r><t>Hel</t></r><r><t>lo</t></r></is></c>', [""] * 26 + ["Hello"]),
    ],
)
def test_row_values_place_cells_as_the_reader_does(cells, expected):
    from lxml import etree

    row = etree.fromstring(f'<row xmlns="{MAIN}">{cells}</row>')
    with empty_store() as store:
        assert _row_values(row, store) == expected


@pytest.mark.parametrize(
    ("cells", "message"),
    [
        ('<c r="B1"/><c r="B1"/>', "duplicate cell column B"),
        ('<c r="XFE1"/>', "16384-column worksheet limit"),
        ('<c r="ABCD1"/>', "must use spreadsheet letters"),
    ],
)
def test_bad_rows_are_refused(cells, message):
    from lxml import etree

    row = etree.fromstring(f'<row xmlns="{MAIN}">{cells}</row>')
    with empty_store() as store, pytest.raises(ValueError, match=message):
        _row_values(row, store)


def test_requested_locale_without_a_column_is_refused(tmp_path):
    source = build_xlsx(tmp_path / "in.xlsx", sheet=SHEET_FR)
    output = tmp_path / "out.xlsx"
    document = BaseStructure(data={}, source_locale="en", target_locale="de")
    with pytest.raises(ValueError, match="Target locale 'es' has no target column"):
        regen_xlsx(document, source, output, target_locale="es")
    assert not output.exists()


def _package_with(tmp_path, name, data=b"<x/>", *, compress=zipfile.ZIP_DEFLATED):
    path = build_xlsx(tmp_path / "in.xlsx")
    with zipfile.ZipFile(path, "a", compress) as archive:
        archive.writestr(name, data)
    return path


@pytest.mark.parametrize(
    ("name", "data", "message"),
    [
        ("xl/../evil.xml", b"x", "unsafe XLSX ZIP entry: 'xl/../evil.xml'"),
        ("C:evil.xml", b"x", "unsafe XLSX ZIP entry"),
        ("xl/bomb.xml", b"0" * 2_000_000, "suspicious compression ratio in XLSX ZIP entry: xl/bomb.xml"),
        ("xl/workbook.xml", b"again", "duplicate XLSX ZIP entry: xl/workbook.xml"),
    ],
)
def test_preflight_refuses_unsafe_packages(tmp_path, name, data, message):
    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        source = _package_with(tmp_path, name, data)
    document = BaseStructure(data={}, source_locale="en", target_locale="de")
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(".", r"\.")):
        regen_xlsx(document, source, tmp_path / "out.xlsx")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.xlsx"]


def test_worksheet_without_rows_is_copied_unchanged(tmp_path):
    sheet = SHEET.split("<sheetData>")[0] + "<sheetData/></worksheet>"
    source = build_xlsx(tmp_path / "in.xlsx", sheet=sheet)
    output = tmp_path / "out.xlsx"
    regen_xlsx(BaseStructure(data={}, source_locale="en", target_locale="de"), source, output)
    assert members(output) == members(source)


def test_cancelling_the_async_twin_keeps_the_old_target(tmp_path):
    source = build_xlsx(tmp_path / "in.xlsx")
    output = tmp_path / "out.xlsx"
    output.write_bytes(b"old")
    blocking = BlockingItems([("k1", Data(source="Hello", target="A")), ("k2", Data(source="Bold start", target="B"))])
    document = StreamingStructure(items=blocking, source_locale="en", target_locale="de")
    before = spool_directories("varno-xlsx-regen-")
    cancel_mid_run(lambda: regen_xlsx_async(document, source, output), blocking)
    assert output.read_bytes() == b"old"
    assert spool_directories("varno-xlsx-regen-") == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.xlsx", "out.xlsx"]


# Spreadsheets need LibreOffice's Calc component, which a Writer/Impress-only
# installation lacks: it then fails every load of a spreadsheet.
@pytest.mark.skipif(
    shutil.which("soffice") is None or not Path("/usr/lib/libreoffice/program/libsclo.so").exists(),
    reason="LibreOffice Calc is not installed",
)
def test_libreoffice_converts_the_output(tmp_path):
    source = build_xlsx(tmp_path / "in.xlsx")
    output = tmp_path / "out.xlsx"
    regen_xlsx(upper_document(XlsxExtractor(str(source))), source, output)
    result = subprocess.run(
        ["soffice", "--headless", "--convert-to", "csv", "--outdir", str(tmp_path / "csv"), str(output)],
        capture_output=True,
        timeout=120,
        check=False,
    )
    assert result.returncode == 0
    assert "HALLO" in (tmp_path / "csv" / "out.csv").read_text(encoding="utf-8", errors="replace")


def test_a_workbook_written_by_openpyxl_changes_only_in_its_target_cells(tmp_path):
    workbook = openpyxl.Workbook()
    sheet = workbook.active
    sheet.title = "Strings"
    sheet.append(["id", "en", "de"])
    for index in range(4):
        sheet.append([f"k{index}", f"Hello {index} & more", f"Hallo {index}"])
    sheet["E2"] = "=LEN(B2)"
    source = tmp_path / "in.xlsx"
    workbook.save(source)
    units = {key: Data(source=unit.source, target=("NEU " + unit.source) if key != "k3" else unit.target)
             for key, unit in XlsxExtractor(str(source)).extract(**RAW)}  # fmt: skip
    output = tmp_path / "out.xlsx"
    regen_xlsx(BaseStructure(data=units, source_locale="en", target_locale="de"), source, output)
    old, _ = members(source)
    new, _ = members(output)
    assert [name for name in old if old[name] != new[name]] == [SHEET_MEMBER]
    # Row k3 keeps its translation and its bytes.
    replacements = [(f">Hallo {index}<".encode(), f">NEU Hello {index} &amp; more<".encode()) for index in range(3)]
    assert_only_replaced(old[SHEET_MEMBER], new[SHEET_MEMBER], replacements)
    rows = [[cell.value for cell in row] for row in openpyxl.load_workbook(output).active.iter_rows()]
    assert [row[2] for row in rows] == ["de", "NEU Hello 0 & more", "NEU Hello 1 & more", "NEU Hello 2 & more", "Hallo 3"]


def _two_sheet_workbook(path, first):
    """A workbook whose strings sit on the sheet "Data", after a `first`
    sheet: "notes" (a worksheet of its own) or "chart" (a chart sheet)."""
    from openpyxl.chart import BarChart, Reference

    workbook = openpyxl.Workbook()
    data = workbook.active
    data.title = "Data"
    data.append(["id", "en", "de"])
    data.append(["k1", "Hello", ""])
    data.append(["k2", "World", ""])
    if first == "notes":
        notes = workbook.create_sheet("Notes", 0)
        notes.append(["id", "en", "de"])
        notes.append(["k1", "a note", ""])
    else:
        chart = BarChart()
        chart.add_data(Reference(data, min_col=2, min_row=1, max_row=3))
        workbook.create_chartsheet("Chart", 0).add_chart(chart)
    workbook.save(str(path))
    return path


@pytest.mark.parametrize(
    ("first", "read_options"),
    [("notes", {"sheet_name": "Data"}), ("notes", {"sheet_index": 1}), ("chart", {}), ("chart", {"sheet_name": "Data"})],
    ids=["by-name", "by-index", "chart-first-default", "chart-first-by-name"],
)
@pytest.mark.parametrize("streaming", [False, True])
def test_a_document_read_from_a_later_sheet_is_regenerated_into_that_sheet(tmp_path, first, read_options, streaming):
    import varno

    source = _two_sheet_workbook(tmp_path / "in.xlsx", first)
    if streaming:
        assert varno.stream.xlsx(str(source), **read_options).extensions["sheet_name"] == "Data"
    document = varno.parse.xlsx(str(source), **read_options)
    assert document.extensions["sheet_name"] == "Data"
    for unit in document.data.values():
        unit.target = unit.source.upper()
    if streaming:
        document = StreamingStructure(
            items=iter(list(document.data.items())), source_locale=document.source_locale,
            target_locale=document.target_locale, extensions=document.extensions,
        )
    output = tmp_path / "out.xlsx"
    regen_xlsx(document, source, output)
    written = openpyxl.load_workbook(output)
    assert [row[2] for row in written["Data"].iter_rows(min_row=2, values_only=True)] == ["HELLO", "WORLD"]
    if first == "notes":
        # The first sheet, whose first row has the id k1 too, is left alone.
        assert [row[2] for row in written["Notes"].iter_rows(min_row=2, values_only=True)] == [None]


def test_an_explicit_sheet_wins_over_the_one_the_document_was_read_from(tmp_path):
    import varno

    source = _two_sheet_workbook(tmp_path / "in.xlsx", "notes")
    document = varno.parse.xlsx(str(source), sheet_name="Data")
    for unit in document.data.values():
        unit.target = unit.source.upper()
    output = tmp_path / "out.xlsx"
    document.regen.xlsx(str(source), str(output), sheet_name="Notes")
    written = openpyxl.load_workbook(output)
    assert [row[2] for row in written["Notes"].iter_rows(min_row=2, values_only=True)] == ["HELLO"]
    assert [row[2] for row in written["Data"].iter_rows(min_row=2, values_only=True)] == [None, None]
