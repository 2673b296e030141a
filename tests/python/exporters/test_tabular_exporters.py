"""CSV and XLSX exporters: round trips through the package's readers, the
exact CSV bytes, the header-only workbook, atomic commits and cancellation."""

import asyncio
import csv
import shutil
import subprocess
import threading
import zipfile

import openpyxl
from pathlib import Path

import pytest

from varno.data.structure import BaseStructure, Comment, Data, StreamingStructure, TargetData, TranslationStatus
from varno.exporters.commit_journal import run_journaled_export
from varno.exporters.csv import _export_csv, export_csv, export_csv_async
from varno.exporters.xlsx import _export_xlsx, _inline_string_cell, export_xlsx, export_xlsx_async
from varno.io.atomic import AsyncExportCancelled
from varno.parsers.csv.extraction import CsvExtractor
from varno.parsers.xlsx.extraction import XlsxExtractor
from varno.tabular import build_import_options

T = TranslationStatus
EXPORTERS = {"csv": export_csv, "xlsx": export_xlsx}
READERS = {"csv": CsvExtractor, "xlsx": XlsxExtractor}
STATUSES = [T.TRANSLATED, T.REVIEWED, T.NEW, T.APPROVED]
TEXTS = ["Hallo, Welt", 'Er sagte "ja"', "zwei\nZeilen", "=SUM(A1:A2)", "日本語 & <b>"]
LOCALES = ("de", "fr", "it")
BODY_OPTIONS = {
    "header_style": "generic",
    "write_header": True,
    "source_column_name": "",
    "target_column_name": "",
    "include_id": True,
    "include_status": True,
    "include_comment": True,
    "include_target": True,
    "column_order": (),
    "resolve_placeholders": True,
}


def multi_target_document(locales):
    data = {}
    for index, text in enumerate(TEXTS):
        status = STATUSES[index % len(STATUSES)]
        targets = {locale: TargetData(text=f"{locale}:{text}", status=status) for locale in locales}
        data[f"unit-{index}"] = Data(source=f"src {text}", targets=targets, status=status)
    if len(locales) == 1:
        # A single-target document as the readers make it: the text in `target`.
        only = locales[0]
        data = {
            key: Data(source=unit.source, target=unit.targets[only].text, status=unit.status)
            for key, unit in data.items()
        }
        return BaseStructure("en", only, data, (only,))
    return BaseStructure("en", None, data, tuple(locales))


def read_back(fmt, path, locales, header):
    """Units read by the package's reader: id to (source, texts by locale, status)."""
    if header:
        options = build_import_options(header_mode="present")
    else:
        letters = "CDEFG"
        targets = {locale: letters[index] for index, locale in enumerate(locales)}
        after = letters[len(locales)]
        options = build_import_options(
            header_mode="absent",
            id_column="A",
            source_column="B",
            target_columns=targets,
            status_column=after,
            comment_column=letters[len(locales) + 1],
        )
    single = locales[0] if len(locales) == 1 else None
    extractor = READERS[fmt](str(path), "en", single, options)
    result = {}
    for unit_id, unit in extractor.extract(runtime_placeholders=False, inline_placeholders=False):
        if single is not None:
            texts = {single: unit.target}
        else:
            texts = {locale: target.text for locale, target in unit.targets.items()}
        result[unit_id] = (unit.source, texts, unit.status)
    return result


def expected_units(document):
    locales = document.target_locales
    result = {}
    for unit_id, unit in document.data.items():
        if len(locales) == 1:
            texts = {locales[0]: unit.target}
        else:
            texts = {locale: unit.targets[locale].text for locale in locales}
        result[unit_id] = (unit.source, texts, unit.status)
    return result


@pytest.mark.parametrize("fmt", ["csv", "xlsx"])
@pytest.mark.parametrize("count", [1, 2, 3])
@pytest.mark.parametrize("header", [True, False])
def test_round_trip_keeps_ids_sources_targets_and_status(tmp_path, fmt, count, header):
    document = multi_target_document(LOCALES[:count])
    path = tmp_path / f"out.{fmt}"
    EXPORTERS[fmt](document, path, header_style="locale", write_header=header)
    assert read_back(fmt, path, LOCALES[:count], header) == expected_units(document)


@pytest.mark.parametrize("fmt", ["csv", "xlsx"])
def test_generic_headers_round_trip_through_named_selectors(tmp_path, fmt):
    document = multi_target_document(LOCALES[:2])
    path = tmp_path / f"out.{fmt}"
    EXPORTERS[fmt](document, path)
    options = build_import_options(target_columns={"de": "target_de", "fr": "target_fr"})
    units = dict(READERS[fmt](str(path), "en", None, options).extract(runtime_placeholders=False, inline_placeholders=False))
    assert {key: {loc: t.text for loc, t in unit.targets.items()} for key, unit in units.items()} == {
        key: {loc: t.text for loc, t in unit.targets.items()} for key, unit in document.data.items()
    }


@pytest.mark.parametrize("fmt", ["csv", "xlsx"])
def test_indonesian_target_round_trips_with_its_ids(tmp_path, fmt):
    data = {"k1": Data(source="Hello", target="Halo", status=T.TRANSLATED)}
    document = BaseStructure("en", "id", data, ("id",))
    path = tmp_path / f"out.{fmt}"
    EXPORTERS[fmt](document, path, header_style="locale")
    units = dict(READERS[fmt](str(path), "en", "id").extract(runtime_placeholders=False, inline_placeholders=False))
    assert list(units) == ["k1"]
    assert units["k1"].target == "Halo"


def test_csv_bytes_quoting_and_empty_documents(tmp_path):
    path = tmp_path / "out.csv"
    data = {"a": Data(source='x,"y"', target="line\r\nbreak", status=T.NEW), "b": Data(source="plain", target=None)}
    export_csv(BaseStructure("en", "de", data), path)
    assert path.read_bytes() == (
        b"id,source,target,status,comment\r\n"
        b'a,"x,""y""","line\r\nbreak",new,\r\n'
        b"b,plain,,,\r\n"
    )
    export_csv(BaseStructure("en", None, {}), path)
    assert path.read_bytes() == b"id,source,status,comment\r\n"
    export_csv(BaseStructure("en", None, {}), path, write_header=False)
    assert path.read_bytes() == b""
    export_csv(BaseStructure("en", None, {"a": Data(source="s")}), path, column_order=("comment",))
    assert path.read_bytes() == b'comment\r\n""\r\n'


def test_csv_streaming_document_is_closed_and_directory_created(tmp_path):
    closed = []

    def items():
        try:
            yield "a", Data(source="one")
            yield "b", Data(source="two")
        finally:
            closed.append(True)

    path = tmp_path / "new" / "dir" / "out.csv"
    export_csv(StreamingStructure("en", None, items()), path, include_status=False, include_comment=False)
    assert path.read_bytes() == b"id,source\r\na,one\r\nb,two\r\n"
    assert closed == [True]


def header_only_entries(path):
    with zipfile.ZipFile(path) as archive:
        return [info.filename for info in archive.infolist()], archive.read("xl/worksheets/sheet1.xml").decode()


def test_xlsx_header_only_package(tmp_path):
    path = tmp_path / "empty.xlsx"
    names = tuple(f"c{i}" for i in range(26)) + ("a&b", "<x>", "'\"")
    export_xlsx(BaseStructure("en", None, {}), path, column_order=names)
    entries, sheet = header_only_entries(path)
    assert entries == [
        "[Content_Types].xml",
        "_rels/.rels",
        "xl/workbook.xml",
        "xl/_rels/workbook.xml.rels",
        "xl/worksheets/sheet1.xml",
    ]
    assert '<c r="AA1" t="inlineStr"><is><t>a&amp;b</t></is></c>' in sheet
    assert '<c r="AB1" t="inlineStr"><is><t>&lt;x&gt;</t></is></c>' in sheet
    assert "<t>'\"</t>" in sheet
    workbook = openpyxl.load_workbook(path)
    assert workbook.sheetnames == ["Sheet1"]
    assert [cell.value for cell in next(workbook["Sheet1"].iter_rows())] == list(names)
    export_xlsx(BaseStructure("en", None, {}), path, write_header=False)
    assert header_only_entries(path)[1].endswith('<sheetData><row r="1"></row></sheetData></worksheet>')
    assert _inline_string_cell("B", 1, "x") == '<c r="B1" t="inlineStr"><is><t>x</t></is></c>'


def test_xlsx_opens_in_openpyxl_normal_mode_with_text_cells(tmp_path):
    path = tmp_path / "out.xlsx"
    data = {"a": Data(source="=1+1", target="  padded  ", status=T.TRANSLATED)}
    export_xlsx(BaseStructure("en", "de", data), path, write_header=False)
    sheet = openpyxl.load_workbook(path)["Sheet1"]
    rows = [[cell.value for cell in row] for row in sheet.iter_rows()]
    assert rows == [["a", "=1+1", "  padded  ", "translated", None]]
    assert sheet["B1"].data_type == "s"


def test_csv_refuses_a_field_its_reader_cannot_read_back(tmp_path):
    path = tmp_path / "out.csv"
    fits = {"a": Data(source="s", target="x" * 131_072, status=T.TRANSLATED)}
    export_csv(BaseStructure("en", "de", fits), path)
    [(_, unit)] = CsvExtractor(str(path), "en", "de").extract()
    assert len(unit.target) == 131_072
    path.write_bytes(b"old")
    too_long = {"a": Data(source="s", target="ok"), "b": Data(source="s", target="x" * 131_073)}
    with pytest.raises(ValueError, match="^CSV field of unit 'b' exceeds the 131072-character field limit"):
        export_csv(BaseStructure("en", "de", too_long), path)
    assert path.read_bytes() == b"old"


@pytest.mark.parametrize("data", [{"a": Data(source="s", target="t")}, {}], ids=["workbook", "header-only"])
def test_xlsx_of_one_document_is_the_same_package_at_any_moment(tmp_path, monkeypatch, data):
    import time as clock

    packages = []
    real = clock.time
    for shift in (0.0, 3600.0 * 24 * 400):
        # Another day and year: the ZIP dates and the core properties would differ.
        monkeypatch.setattr(clock, "time", lambda shift=shift: real() + shift)
        path = tmp_path / f"out{len(packages)}.xlsx"
        export_xlsx(BaseStructure("en", "de", dict(data)), path)
        packages.append(path.read_bytes())
    assert packages[0] == packages[1]
    with zipfile.ZipFile(tmp_path / "out0.xlsx") as archive:
        assert {info.date_time for info in archive.infolist()} == {(1980, 1, 1, 0, 0, 0)}
        assert archive.testzip() is None
    openpyxl.load_workbook(tmp_path / "out0.xlsx")


def test_xlsx_refuses_a_text_longer_than_a_cell_holds(tmp_path):
    path = tmp_path / "out.xlsx"
    path.write_bytes(b"old")
    fits = {"a": Data(source="s", target="x" * 32_767, status=T.TRANSLATED)}
    export_xlsx(BaseStructure("en", "de", fits), path, write_header=False)
    assert len(openpyxl.load_workbook(path)["Sheet1"]["C1"].value) == 32_767
    path.write_bytes(b"old")
    too_long = {"a": Data(source="s", target="ok"), "b": Data(source="s", target="x" * 32_768)}
    with pytest.raises(ValueError, match="^XLSX cell of unit b exceeds Excel's 32767-character limit$"):
        export_xlsx(BaseStructure("en", "de", too_long), path, write_header=False)
    assert path.read_bytes() == b"old"


# Spreadsheets need LibreOffice's Calc component, which a Writer/Impress-only
# installation lacks: it then fails every load of a spreadsheet.
@pytest.mark.skipif(
    shutil.which("soffice") is None or not Path("/usr/lib/libreoffice/program/libsclo.so").exists(),
    reason="LibreOffice Calc is not installed",
)
def test_xlsx_converts_with_libreoffice(tmp_path):
    path = tmp_path / "out.xlsx"
    export_xlsx(multi_target_document(LOCALES), path)
    result = subprocess.run(
        ["soffice", "--headless", "--convert-to", "csv", "--outdir", str(tmp_path), str(path)],
        capture_output=True,
        timeout=120,
    )
    assert result.returncode == 0
    assert (tmp_path / "out.csv").exists()


class Boom(Exception):
    pass


def failing_items():
    yield "a", Data(source="one")
    raise Boom()


@pytest.mark.parametrize("fmt", ["csv", "xlsx"])
def test_failure_and_preset_cancellation_keep_the_old_file(tmp_path, fmt):
    path = tmp_path / f"out.{fmt}"
    path.write_bytes(b"old")
    with pytest.raises(Boom):
        EXPORTERS[fmt](StreamingStructure("en", None, failing_items()), path)
    event = threading.Event()
    event.set()
    body = _export_csv if fmt == "csv" else _export_xlsx
    for data in ({}, {"a": Data(source="x")}):
        with pytest.raises(AsyncExportCancelled):
            body(BaseStructure("en", None, data), path, cancellation=event, **BODY_OPTIONS)
    assert path.read_bytes() == b"old"
    assert [p.name for p in tmp_path.iterdir()] == [path.name]


@pytest.mark.parametrize("fmt", ["csv", "xlsx"])
def test_bad_arguments_raise_before_any_file(tmp_path, fmt):
    target = tmp_path / "sub" / f"out.{fmt}"
    document = BaseStructure("en", None, {})
    with pytest.raises(ValueError):
        EXPORTERS[fmt](document, target, header_style="Locale")
    for kwargs in ({"write_header": 1}, {"column_order": ["id"]}, {"source_column_name": None}):
        with pytest.raises(TypeError):
            EXPORTERS[fmt](document, target, **kwargs)
    with pytest.raises(TypeError):
        EXPORTERS[fmt]({"a": Data(source="x")}, target)
    with pytest.raises(TypeError):
        # Checked at the call, before a coroutine exists.
        ASYNC_EXPORTERS[fmt](document, target, include_id="yes")
    assert not (tmp_path / "sub").exists()


def blocking_items(started, release):
    yield "a", Data(source="one")
    started.set()
    release.wait(10)
    for index in range(50):
        yield f"u{index}", Data(source="more")


ASYNC_EXPORTERS = {"csv": export_csv_async, "xlsx": export_xlsx_async}


@pytest.mark.asyncio
@pytest.mark.parametrize("fmt", ["csv", "xlsx"])
async def test_cancelled_async_export_leaves_old_file_and_no_temporary(tmp_path, fmt):
    path = tmp_path / f"out.{fmt}"
    path.write_bytes(b"old")
    started, release = threading.Event(), threading.Event()
    task = asyncio.create_task(
        ASYNC_EXPORTERS[fmt](StreamingStructure("en", None, blocking_items(started, release)), path)
    )
    assert await asyncio.to_thread(started.wait, 10)
    task.cancel()
    await asyncio.sleep(0.05)
    release.set()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert path.read_bytes() == b"old"
    assert [p.name for p in tmp_path.iterdir()] == [path.name]




@pytest.mark.asyncio
@pytest.mark.parametrize("fmt", ["csv", "xlsx"])
@pytest.mark.parametrize("existed", [True, False])
async def test_cancel_after_commit_restores_the_target(tmp_path, fmt, existed):
    """A cancellation that reaches the runner only after the file was
    committed is still reported as one, so the commit is undone."""
    path = tmp_path / f"out.{fmt}"
    if existed:
        path.write_bytes(b"old")
    committed, release = threading.Event(), threading.Event()
    body_function = _export_csv if fmt == "csv" else _export_xlsx

    def body(cancellation):
        document = BaseStructure("en", None, {"a": Data(source="x")})
        body_function(document, path, cancellation=cancellation, **BODY_OPTIONS)
        committed.set()
        release.wait(10)

    task = asyncio.create_task(run_journaled_export(body))
    assert await asyncio.to_thread(committed.wait, 10)
    assert path.read_bytes() != b"old"
    task.cancel()
    await asyncio.sleep(0.02)
    release.set()
    with pytest.raises(asyncio.CancelledError):
        await task
    if existed:
        assert path.read_bytes() == b"old"
        assert [p.name for p in tmp_path.iterdir()] == [path.name]
    else:
        assert list(tmp_path.iterdir()) == []


@pytest.mark.asyncio
@pytest.mark.parametrize("fmt", ["csv", "xlsx"])
async def test_async_export_writes_like_the_sync_one(tmp_path, fmt):
    document = multi_target_document(LOCALES[:2])
    await ASYNC_EXPORTERS[fmt](document, tmp_path / f"a.{fmt}", header_style="locale")
    export = EXPORTERS[fmt]
    export(document, tmp_path / f"b.{fmt}", header_style="locale")
    assert read_back(fmt, tmp_path / f"a.{fmt}", LOCALES[:2], True) == read_back(fmt, tmp_path / f"b.{fmt}", LOCALES[:2], True)


def test_failed_xlsx_export_leaves_no_rows_file_in_the_temporary_directory(tmp_path, monkeypatch):
    import tempfile

    scratch = tmp_path / "scratch"
    scratch.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(scratch))
    path = tmp_path / "out.xlsx"
    with pytest.raises(Boom):
        export_xlsx(StreamingStructure("en", None, failing_items()), path)
    assert list(scratch.iterdir()) == []
    assert not path.exists()


def test_xlsx_cells_carry_control_characters_in_escapes(tmp_path):
    # A PO unit id joins msgctxt and msgid with U+0004, which XML cannot hold;
    # a literal text that looks like an escape must survive as written.
    from varno.parsers.xlsx.extraction import XlsxExtractor

    units = {
        "menu\x04Open": Data(source="Open", target="Öffnen"),
        "lit": Data(source="keep _x0041_ as typed", target="bell \x07 here"),
    }
    path = tmp_path / "ctl.xlsx"
    export_xlsx(BaseStructure("en", "de", units, ("de",)), path)
    openpyxl.load_workbook(path)  # a package every reader opens
    read = dict(XlsxExtractor(str(path), "en", "de").extract())
    assert set(read) == set(units)
    assert read["lit"].source == "keep _x0041_ as typed"
    assert read["lit"].target == "bell \x07 here"
    assert read["menu\x04Open"].target == "Öffnen"
