"""CSV and XLSX files whose rows the native row writer lays out, against
the same CSV export with every unit left to the row plan and the csv
module, and against the workbook openpyxl writes cell by cell: documents
read by the readers (XLIFF, TMX, PO, JSON i18n, CSV, and the real files of
other tools beside the repository), each road reading the file itself so
that it meets the reader's compact tag records, or both given a deep copy
(built tag records), as read, edited, with the words of every translation
upper-cased around its tokens and after every field of every unit was
read, and in-memory units with cells
that need quoting, placeholders in both modes, case-different locale keys,
statuses taken from the targets, and the units the native writer leaves
(a cell over the field limit, a text UTF-8 cannot hold, a plain str status)."""

from __future__ import annotations

import copy
import inspect
import logging
import os
from collections.abc import Callable
from pathlib import Path
from typing import Any

import openpyxl
import pytest

import varno
from varno.data.structure import (
    BaseStructure,
    CodePart,
    Comment,
    Data,
    StreamingStructure,
    Tags,
    TargetData,
    TextPart,
    TranslationStatus,
)
from varno.data.tag_types import TieData, TieType
from varno.exporters import xlsx
from varno.exporters.csv import export_csv
from varno.exporters.table_export import TableExport, checked_table_options
from varno.exporters.xlsx import export_xlsx
from varno.tabular import CSV_FIELD_CHARACTERS

from importers.native_road_fixtures import (
    NOTED_PO_FILE, TOKEN_EDITS, TOKEN_PO_FILE, edit_document, python_road, token_edited, write_read_files,
)
from shared_data import REAL_FILES as SHARED_REAL_FILES, files_under, new_makers, real_files

T = TranslationStatus

CSV_FILE = 'id,en,de,status\r\na,"One, two","Eins, zwei",translated\r\nb,"say ""hi""",,\r\n'

REAL_FOLDERS = (real_files("interchange"), new_makers("interchange"))
REAL_SUFFIXES = (".xlf", ".xliff", ".sdlxliff", ".tmx")


def _per_unit_csv(document: Any, path: Path, **options: Any) -> None:
    with python_road("write_table_rows", b""):
        export_csv(document, path, **options)


def _openpyxl_xlsx(document: Any, path: Path, **options: Any) -> None:
    """The workbook as openpyxl writes it from the row plan's cells, cell by cell."""
    defaults = inspect.signature(export_xlsx).parameters
    names = list(defaults)[2:]
    opts = checked_table_options(document, tuple(options.get(name, defaults[name].default) for name in names))
    export = TableExport(document, path, **opts)
    plan = export.plan()
    items = list(export.items())
    with open(path, "w+b") as output:
        if not items:
            xlsx._write_header_only_xlsx(output, export.header())
            return
        workbook: Any = openpyxl.Workbook(write_only=True)
        sheet = workbook.create_sheet("Sheet1")
        rows_file = xlsx._give_unnamed_rows_file(sheet)
        try:
            if export.header():
                sheet.append([xlsx._text_cell(sheet, name) for name in export.header()])
            for unit_id, unit in items:
                cells = xlsx._checked_row(unit_id, plan.row(unit_id, unit))
                sheet.append([xlsx._text_cell(sheet, value) for value in cells])
        except BaseException:
            xlsx._discard_sheet(sheet)
            raise
        else:
            xlsx._save_reproducibly(workbook, output)
        finally:
            if rows_file is not None:
                os.close(rows_file)


ROADS = {"csv": (export_csv, _per_unit_csv), "xlsx": (export_xlsx, _openpyxl_xlsx)}


Outcome = tuple[Any, list[str]]


def _written(road: Callable[..., None], document: Any, path: Path, caplog: Any, **options: Any) -> Outcome:
    caplog.clear()
    try:
        road(document, path, **options)
    except ValueError as error:
        return ("refused", str(error)), _warnings(caplog)
    return path.read_bytes(), _warnings(caplog)


def _warnings(caplog: Any) -> list[str]:
    return [record.getMessage() for record in caplog.records if record.levelno >= logging.WARNING]


def _both_ways(tmp_path: Path, fmt: str, make: Callable[[], Any], caplog: Any, **options: Any) -> tuple[Outcome, Outcome]:
    """Each road's bytes (or refusal) and warnings, each given a document of its own."""
    new, old = ROADS[fmt]
    native = _written(new, make(), tmp_path / f"native.{fmt}", caplog, **options)
    python = _written(old, make(), tmp_path / f"python.{fmt}", caplog, **options)
    return native, python


def _read_every_field(data: Data) -> None:
    for value in (data.targets, data.meta, data.comments, data.extensions, data.previous_context, data.next_context,
                  data.plural, data.status):
        repr(value)
    if data.tags is not None:
        repr((data.tags.source_tag_map, data.tags.target_tag_map, data.tags.source_parts, data.tags.target_parts))


def _edit(document: Any, edit: str) -> None:
    edit_document(document, edit, _read_every_field)


def _read_files(tmp_path: Path) -> list[tuple[str, Path]]:
    return write_read_files(tmp_path, NOTED_PO_FILE, CSV_FILE)


def _reader(path: Path, edit: str, copied: bool) -> Callable[[], Any] | None:
    """A maker of the file's document as edited, each call reading it anew
    (or deep-copying one read), or None for a file its reader refuses."""
    try:
        read = varno.parse.file(str(path))
    except Exception:  # a fixture meant to be refused by its reader
        return None

    def make() -> Any:
        document = copy.deepcopy(read) if copied else varno.parse.file(str(path))
        _edit(document, edit)
        return document

    return make


EDITS = ["as read", "edited", "upper-cased", "every field read"]


@pytest.mark.parametrize("fmt", list(ROADS))
@pytest.mark.parametrize("resolve", [True, False])
@pytest.mark.parametrize("edit", EDITS)
@pytest.mark.parametrize("copied", [False, True], ids=["compact records", "deep copy"])
def test_documents_read_from_files(tmp_path, caplog, fmt, edit, resolve, copied):
    compared = 0
    for name, path in _read_files(tmp_path):
        make = _reader(path, edit, copied)
        if make is None:
            continue
        native, python = _both_ways(tmp_path, fmt, make, caplog, resolve_placeholders=resolve)
        assert native == python, name
        compared += 1
    assert compared >= 3


@pytest.mark.parametrize("fmt", list(ROADS))
@pytest.mark.parametrize("resolve", [True, False])
@pytest.mark.parametrize("edit", list(TOKEN_EDITS))
def test_translations_edited_around_their_tokens(tmp_path, caplog, fmt, edit, resolve):
    path = tmp_path / "tokens.po"
    path.write_text(TOKEN_PO_FILE, encoding="utf-8")
    native, python = _both_ways(tmp_path, fmt, token_edited(path, edit), caplog, resolve_placeholders=resolve)
    assert native == python


REAL = files_under(REAL_FOLDERS, "**/*", REAL_SUFFIXES)


@pytest.mark.skipif(not REAL, reason=f"no real files at {REAL_FOLDERS[0]}")
@pytest.mark.parametrize("resolve", [True, False])
@pytest.mark.parametrize("edit", ["as read", "upper-cased"])
def test_real_interchange_files(tmp_path, caplog, edit, resolve):
    # The CSV writer against the per-unit road on every file (the XLSX
    # writer shares the native rows, checked against openpyxl above).
    compared = 0
    for path in REAL:
        make = _reader(path, edit, copied=False)
        if make is None:
            continue
        native, python = _both_ways(tmp_path, "csv", make, caplog, resolve_placeholders=resolve)
        assert native == python, str(path.relative_to(SHARED_REAL_FILES.parent))
        compared += 1
    assert compared > 0


def _tagged(source: str, parts: list[Any], ties: dict[str, TieData], target: str | None = None) -> Data:
    tags = Tags(source_tag_map=ties, source_parts=parts)
    return Data(source=source, target=target, tags=tags)


def _units() -> dict[str, Data]:
    ph = TieData(id="1", type=TieType.PLACEHOLDER_STANDALONE, attributes={}, original_text="%s")
    return {
        "plain": Data(source="Hello", target="Hallo", status=T.TRANSLATED),
        "quotes": Data(source='say "hi", then\nleave', target="cr\rend", status=T.NEW,
                       comments=[Comment(context="one"), Comment(context=""), Comment(context="two; three")]),
        "empty": Data(source="", target=""),
        "unicode": Data(source="日本語 & <b> ß", target="Größe", status=T.APPROVED),
        "locales": Data(source="Menu", targets={"DE": TargetData(text="Menü", status=T.UNKNOWN),
                                                "fr": TargetData(text="Menu fr", status=T.REVIEWED)}),
        "tagged": _tagged("Hello %s", [TextPart(value="Hello "), CodePart(ref="1")], {"1": ph}),
    }


@pytest.mark.parametrize("fmt", list(ROADS))
@pytest.mark.parametrize("resolve", [True, False])
@pytest.mark.parametrize(
    "locales,target",
    [((), None), (("de",), "de"), (("de", "fr"), None), (("de", "fr"), "fr")],
    ids=["no targets", "one target", "two targets", "declared target"],
)
def test_in_memory_units(tmp_path, caplog, fmt, locales, target, resolve):
    document = BaseStructure("en", target, _units(), locales)
    for options in ({}, {"header_style": "locale", "write_header": False}, {"column_order": ("status", "de", "id")}):
        native, python = _both_ways(tmp_path, fmt, lambda: copy.deepcopy(document), caplog,
                                    resolve_placeholders=resolve, **options)
        assert native == python, options


LEFT_UNITS = {
    "long cell": Data(source="x" * (CSV_FIELD_CHARACTERS + 1)),
    "lone surrogate": Data(source="bad \ud800 text"),
    "str status": Data(source="odd"),
}


@pytest.mark.parametrize("fmt", list(ROADS))
@pytest.mark.parametrize("left", list(LEFT_UNITS))
def test_a_unit_the_native_writer_leaves_fails_or_writes_as_before(tmp_path, fmt, left):
    def document() -> BaseStructure:
        units = {f"u{i}": Data(source=f"unit {i}", target=f"Ziel {i}") for i in range(700)}
        bad = copy.deepcopy(LEFT_UNITS[left])
        if left == "str status":
            bad.status = "translated"  # type: ignore[assignment]
        units["u600"] = bad
        return BaseStructure("en", "de", units, ("de",))

    outcomes = []
    for road in ROADS[fmt]:
        path = tmp_path / f"{road.__name__}.{fmt}"
        try:
            road(document(), path)
            outcomes.append(("written", path.read_bytes()))
        except Exception as error:
            outcomes.append((type(error).__name__, str(error), fmt == "xlsx" or path.exists()))
    assert outcomes[0] == outcomes[1]
    if left != "str status":
        assert "u600" in outcomes[0][1]


CELLS = [
    "", " ", "  lead", "trail\t", "\u3000wide", "=SUM(A1:A2)", "#N/A", "#REF!", "a & <b> > c", "cr\r\nlf",
    "ctrl\x01\x1f", "_x0041_ literal", "\ufffe\uffff", "日本語", "emoji \U0001F600", "x" * 32_767, "\x01" * 20_000,
]


@pytest.mark.parametrize("write_header", [True, False])
def test_worksheet_cells_as_openpyxl_writes_them(tmp_path, caplog, write_header):
    units = {f"c{i}": Data(source=text, target=text[::-1]) for i, text in enumerate(CELLS)}
    document = BaseStructure("en", "de", units, ("de",))
    native, python = _both_ways(tmp_path, "xlsx", lambda: copy.deepcopy(document), caplog, write_header=write_header)
    assert native == python


def test_a_streamed_document_with_a_failing_stream_writes_nothing(tmp_path, monkeypatch):
    def items():
        for i in range(600):
            yield f"u{i}", Data(source=f"unit {i}")
        raise RuntimeError("stream broke")

    for fmt, (new, old) in ROADS.items():
        for road in (new, old) if fmt == "csv" else (new,):
            path = tmp_path / f"{road.__name__}.{fmt}"
            with pytest.raises(RuntimeError, match="stream broke"):
                road(StreamingStructure("en", None, items(), ()), path)
            assert not path.exists()
