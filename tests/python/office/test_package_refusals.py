"""Packages that cannot be read are refused at read time, on both Office
roads and by the workbook reader, each refusal naming the file and the
cause: a Strict Office Open XML package (whose vocabulary no road reads,
and which would otherwise read as a document without text), a workbook
whose chosen sheet is a chart sheet (a sheet index counts worksheets only), a file that is no ZIP archive, a
member whose checksum is wrong, a part over the size limit (the message
gives the limit's value and the option that raises it). A property that
holds a value keeps it when written, and a translation that says otherwise
is named in the result."""

from __future__ import annotations

import io
import zipfile
from pathlib import Path

import docx
import openpyxl
import pptx
import pytest
from openpyxl.chart import BarChart, Reference

import varno
from varno.office import OfficeImportOptions, OfficeUnsupportedPackageError, export_pptx, import_docx, import_pptx, process
from varno.parsers.xlsx.extraction import XlsxExtractor
from varno.tabular import TabularImportOptions

pytestmark = pytest.mark.skipif(not process.worker_available(), reason="the varno-office worker is not built")

# The transitional namespaces and their Strict counterparts.
STRICT = {
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main": "http://purl.oclc.org/ooxml/wordprocessingml/main",
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main": "http://purl.oclc.org/ooxml/spreadsheetml/main",
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument":
        "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument",
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships":
        "http://purl.oclc.org/ooxml/officeDocument/relationships",
}  # fmt: skip


@pytest.fixture(params=["worker", "python"])
def road(request, monkeypatch):
    if request.param == "python":
        monkeypatch.setenv("VARNO_OFFICE_BACKEND", "python")
    else:
        monkeypatch.delenv("VARNO_OFFICE_BACKEND", raising=False)
    return request.param


def _rewrite(source: Path, target: Path, change) -> Path:
    with zipfile.ZipFile(source) as old, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as new:
        for info in old.infolist():
            new.writestr(info, change(info.filename, old.read(info)))
    return target


def _as_strict(name: str, data: bytes) -> bytes:
    if not (name.endswith(".xml") or name.endswith(".rels")):
        return data
    for transitional, strict in STRICT.items():
        data = data.replace(transitional.encode(), strict.encode())
    return data


def _docx(path: Path, *texts: str) -> Path:
    document = docx.Document()
    for text in texts:
        document.add_paragraph(text)
    document.save(str(path))
    return path


def _xlsx(path: Path, chart_first: bool = False) -> Path:
    workbook = openpyxl.Workbook()
    sheet = workbook.active
    sheet.title = "Texts"
    sheet.append(["en", "de"])
    sheet.append(["Test", ""])
    if chart_first:
        chart = BarChart()
        chart.add_data(Reference(sheet, min_col=1, min_row=1, max_row=2))
        workbook.create_chartsheet("Chart", 0).add_chart(chart)
    workbook.save(str(path))
    return path


def _bad_crc(source: Path, target: Path, member: str) -> Path:
    """A copy of `source` whose `member` is stored with one byte changed, its checksum left as it was."""
    with zipfile.ZipFile(source) as old:
        infos = old.infolist()
        data = {info.filename: old.read(info) for info in infos}
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_STORED) as new:
        for info in infos:
            new.writestr(info.filename, data[info.filename])
    raw = bytearray(buffer.getvalue())
    needle = data[member][-20:]
    at = raw.find(needle)
    raw[at] ^= 0x20
    target.write_bytes(bytes(raw))
    return target


def _bad_deflate(source: Path, target: Path, member: str) -> Path:
    """A copy of `source` whose `member` holds compressed data that does not inflate."""
    with zipfile.ZipFile(source) as old:
        data = {info.filename: old.read(info) for info in old.infolist()}
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as new:
        for name, content in data.items():
            new.writestr(name, content)
    raw = bytearray(buffer.getvalue())
    with zipfile.ZipFile(io.BytesIO(bytes(raw))) as archive:
        info = archive.getinfo(member)
        start = info.header_offset + 30 + len(info.filename.encode()) + len(info.extra)
    raw[start : start + 8] = b"\xff" * 8
    target.write_bytes(bytes(raw))
    return target


def _with_member(source: Path, target: Path, name: str, data: bytes) -> Path:
    """A copy of `source` with one more member."""
    with zipfile.ZipFile(source) as old, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as new:
        for info in old.infolist():
            new.writestr(info, old.read(info))
        new.writestr(name, data)
    return target


def _without(name: str):
    return lambda member, data: None if member == name else data


def _rewrite_dropping(source: Path, target: Path, change) -> Path:
    with zipfile.ZipFile(source) as old, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as new:
        for info in old.infolist():
            data = change(info.filename, old.read(info))
            if data is not None:
                new.writestr(info, data)
    return target


def _external_doctype(member: str, root: str):
    declaration = b'<!DOCTYPE ' + root.encode() + b' [<!ENTITY x SYSTEM "file:///etc/hostname">]>'
    return lambda name, data: declaration + data if name == member else data


def _encrypted(target: Path) -> Path:
    """A password-protected Office file as Office writes one: an OLE compound
    file (its signature, then what the ZIP reader cannot take)."""
    target.write_bytes(b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(504) + b"EncryptedPackage" * 64)
    return target


def test_a_strict_docx_is_refused_at_read_naming_file_and_cause(tmp_path, road):
    source = _rewrite(_docx(tmp_path / "t.docx", "Test"), tmp_path / "strict.docx", _as_strict)
    assert len(import_docx(_docx(tmp_path / "plain.docx", "Test"), "en", "de", progress=False).data) == 1
    with pytest.raises(OfficeUnsupportedPackageError) as caught:
        import_docx(source, "en", "de", progress=False)
    assert str(source) in str(caught.value) and "Strict Office Open XML" in str(caught.value)
    with pytest.raises(OfficeUnsupportedPackageError, match="Strict Office Open XML"):
        varno.parse.file(str(source))


@pytest.mark.parametrize(
    ("make", "cause"),
    [
        (lambda tmp: _rewrite(_xlsx(tmp / "t.xlsx"), tmp / "strict.xlsx", _as_strict), "Strict Office Open XML"),
        (lambda tmp: (tmp / "null.xlsx").write_bytes(b"not a zip") and tmp / "null.xlsx", "File is not a zip file"),
        (lambda tmp: _bad_crc(_xlsx(tmp / "t.xlsx"), tmp / "crc.xlsx", "xl/worksheets/sheet1.xml"), "Bad CRC-32"),
        (lambda tmp: _encrypted(tmp / "locked.xlsx"), "encrypted (password-protected)"),
        (lambda tmp: _with_member(_xlsx(tmp / "t.xlsx"), tmp / "twin.xlsx", "xl/Workbook.xml", b"<x/>"),
         "duplicate XLSX ZIP entry: xl/Workbook.xml (differs from xl/workbook.xml only in letter case)"),
        (lambda tmp: _rewrite_dropping(_xlsx(tmp / "t.xlsx"), tmp / "dtd.xlsx", _external_doctype("xl/workbook.xml", "workbook")),
         "XLSX part declares an external DTD or entity: xl/workbook.xml"),
        (lambda tmp: _rewrite_dropping(_xlsx(tmp / "t.xlsx"), tmp / "no-types.xlsx", _without("[Content_Types].xml")),
         "XLSX package is missing [Content_Types].xml"),
        (lambda tmp: _bad_deflate(_xlsx(tmp / "t.xlsx"), tmp / "deflate.xlsx", "xl/worksheets/sheet1.xml"),
         "damaged XLSX package: Error -3 while decompressing data"),
    ],
    ids=["strict", "not-a-zip", "bad-crc", "encrypted", "case-twin", "external-doctype", "no-content-types", "bad-deflate"],
)
def test_a_workbook_that_cannot_be_read_is_refused_naming_file_and_cause(tmp_path, make, cause):
    source = make(tmp_path)
    with pytest.raises((ValueError, zipfile.BadZipFile)) as caught:
        varno.parse.file(str(source))
    assert str(caught.value).startswith(str(source) + ": ") and cause in str(caught.value)
    if "strict" in source.name or "locked" in source.name or "null" in source.name:
        return
    # The regeneration into it refuses it in the same words.
    document = varno.parse.file(str(_xlsx(tmp_path / "good.xlsx")))
    with pytest.raises((ValueError, zipfile.BadZipFile)) as caught:
        document.regen.xlsx(str(source), str(tmp_path / "out.xlsx"))
    assert str(caught.value).startswith(str(source) + ": ") and cause in str(caught.value)
    assert not (tmp_path / "out.xlsx").exists()


@pytest.mark.parametrize("options", [{}, {"sheet_index": 0}, {"sheet_name": "Texts"}])
def test_a_workbook_whose_first_sheet_is_a_chart_reads_its_first_worksheet(tmp_path, options):
    # A sheet index counts the sheets that hold cells, so the default reads
    # the worksheet behind the chart.
    source = _xlsx(tmp_path / "chart.xlsx", chart_first=True)
    units = dict(XlsxExtractor(str(source), "en", "de", TabularImportOptions(**options)).extract())
    assert [unit.source for unit in units.values()] == ["Test"]


def test_a_chart_sheet_asked_for_by_name_is_refused_naming_file_and_cause(tmp_path):
    source = _xlsx(tmp_path / "chart.xlsx", chart_first=True)
    with pytest.raises(ValueError) as caught:
        dict(XlsxExtractor(str(source), "en", "de", TabularImportOptions(sheet_name="Chart")).extract())
    assert str(source) in str(caught.value) and "'Chart' is a chart sheet" in str(caught.value)


@pytest.mark.parametrize(
    ("make", "cause"),
    [
        (lambda tmp: (tmp / "null.docx").write_bytes(b"not a zip") and tmp / "null.docx", "zip"),
        (lambda tmp: _bad_crc(_docx(tmp / "t.docx", "Some words"), tmp / "crc.docx", "word/document.xml"), "CRC"),
        (lambda tmp: _encrypted(tmp / "locked.docx"), "encrypted (password-protected)"),
        (lambda tmp: _with_member(_docx(tmp / "t.docx", "Some words"), tmp / "twin.docx", "word/Document.xml", b"<x/>"),
         "Duplicate Office ZIP entry: word/Document.xml (differs from word/document.xml only in letter case)"),
        # A Strict main part under root relationships of the transitional form.
        (lambda tmp: _rewrite(_docx(tmp / "t.docx", "Some words"), tmp / "strict-part.docx",
                              lambda name, data: _as_strict(name, data) if name == "word/document.xml" else data),
         "Strict Office Open XML"),
    ],
    ids=["not-a-zip", "bad-crc", "encrypted", "case-twin", "strict-part"],
)
def test_a_damaged_docx_is_refused_naming_file_and_cause(tmp_path, road, make, cause):
    source = make(tmp_path)
    with pytest.raises(Exception) as caught:
        import_docx(source, "en", "de", progress=False)
    assert str(caught.value).startswith(str(source) + ": ") and cause.lower() in str(caught.value).lower()


def test_a_part_over_the_limit_names_the_limit_its_value_and_the_option(tmp_path, road):
    source = _docx(tmp_path / "long.docx", "A paragraph of words. " * 200)
    with pytest.raises(Exception) as caught:
        import_docx(source, "en", "de", options=OfficeImportOptions(max_unit_bytes=4096), progress=False)
    message = str(caught.value)
    assert str(source) in message
    assert "Office XML part exceeds max_unit_bytes: word/document.xml" in message
    assert "4096 bytes" in message and "max_unit_bytes option" in message


def test_a_property_value_keeps_its_value_and_its_translation_is_named(tmp_path, road):
    presentation = pptx.Presentation()
    slide = presentation.slides.add_slide(presentation.slide_layouts[5])
    slide.shapes.title.text = "A title"
    presentation.core_properties.language = "de-DE"
    presentation.core_properties.title = "Deck"
    source = tmp_path / "deck.pptx"
    presentation.save(str(source))
    document = import_pptx(source, "en", "de", progress=False)
    language = next(unit_id for unit_id in document.data if "property/language" in unit_id)
    for unit in document.data.values():
        unit.target = unit.source
    same = export_pptx(document, tmp_path / "same.pptx", target_locale="de")
    assert not [w for w in same.warnings if w.code == "office.value_kept"]
    for unit in document.data.values():
        unit.target = unit.source.upper()
    result = export_pptx(document, tmp_path / "upper.pptx", target_locale="de")
    assert [(w.code, w.unit_id) for w in result.warnings if w.code == "office.value_kept"] == [("office.value_kept", language)]
    written = pptx.Presentation(str(tmp_path / "upper.pptx")).core_properties
    assert (written.language, written.title) == ("de-DE", "DECK")


def test_a_workbook_whose_sheets_the_regeneration_cannot_find_is_refused_naming_it(tmp_path):
    def no_sheets(name: str, data: bytes) -> bytes:
        if name != "xl/workbook.xml":
            return data
        start, end = data.index(b"<sheets>"), data.index(b"</sheets>") + len(b"</sheets>")
        return data[:start] + b"<sheets/>" + data[end:]

    source = _rewrite(_xlsx(tmp_path / "t.xlsx"), tmp_path / "no-sheets.xlsx", no_sheets)
    document = varno.parse.file(str(_xlsx(tmp_path / "read.xlsx")))
    with pytest.raises(ValueError) as caught:
        document.regen.xlsx(str(source), str(tmp_path / "out.xlsx"))
    assert str(caught.value).startswith(str(source) + ": ") and "does not contain worksheets" in str(caught.value)


@pytest.mark.parametrize(
    ("make", "cause"),
    [
        # Members only the regeneration reads: the styles, the document's own part.
        (lambda tmp: _bad_crc(_docx(tmp / "t.docx", "Some words"), tmp / "crc.docx", "word/styles.xml"), "CRC"),
        (lambda tmp: _rewrite_dropping(_docx(tmp / "t.docx", "Some words"), tmp / "no-types.docx",
                                       _without("[Content_Types].xml")), "missing [Content_Types].xml"),
        (lambda tmp: _rewrite_dropping(_docx(tmp / "t.docx", "Some words"), tmp / "dtd.docx",
                                       _external_doctype("word/document.xml", "w:document")),
         "external DTD or entity: word/document.xml"),
        (lambda tmp: _with_member(_docx(tmp / "t.docx", "Some words"), tmp / "twin.docx", "word/Document.xml", b"<x/>"),
         "only in letter case"),
    ],
    ids=["bad-crc-unread-part", "no-content-types", "external-entity", "case-twin"],
)
def test_a_damaged_original_is_refused_by_the_regeneration_naming_it(tmp_path, road, make, cause):
    from varno.office import OfficeError, export_docx

    document = import_docx(_docx(tmp_path / "good.docx", "Some words"), "en", "de", progress=False)
    for unit in document.data.values():
        unit.target = unit.source.upper()
    source = make(tmp_path)
    with pytest.raises((OfficeError, ValueError, zipfile.BadZipFile)) as caught:
        export_docx(document, tmp_path / "out.docx", source_docx=source, target_locale="de")
    message = str(caught.value)
    assert message.startswith(str(source) + ": ") and cause in message and "ended unexpectedly" not in message
    assert not (tmp_path / "out.docx").exists()


@pytest.mark.parametrize("damage", ["not-a-zip", "bad-deflate"])
def test_a_damaged_idml_is_refused_naming_file_and_cause(tmp_path, damage):
    from shared_data import real_files

    good = real_files("documents", "idml", "00-primary-text-frame-with-different-breaking-symbols.idml")
    if not good.is_file():
        pytest.skip("the shared IDML documents are not here")
    if damage == "not-a-zip":
        source = tmp_path / "null.idml"
        source.write_bytes(b"not a zip")
        cause = "File is not a zip file"
    else:
        with zipfile.ZipFile(good) as package:
            story = next(name for name in package.namelist() if name.startswith("Stories/"))
        source = _bad_deflate(good, tmp_path / "deflate.idml", story)
        cause = "damaged IDML package: Error -3 while decompressing data"
    for attempt in (lambda: varno.parse.file(str(source)),
                    lambda: varno.parse.file(str(good)).regen.idml(str(source), str(tmp_path / "out.idml"))):
        with pytest.raises((ValueError, zipfile.BadZipFile)) as caught:
            attempt()
        assert str(caught.value).startswith(str(source) + ": ") and cause in str(caught.value)
