"""Finding the worksheet to rewrite: a workbook sheet chosen by name or
position, followed through the workbook's relationships to a package member
that must stay inside "xl/". Only the two small workbook parts are read.
Every failure is a `ValueError` with a fixed text.
"""

from __future__ import annotations

import posixpath
import zipfile
from typing import Any

from varno.type_checks import checked_str, expected_type_error
from varno.exporters.regen import limits
from varno.exporters.regen.limits import OFFICE_REL_NS, PACKAGE_REL_NS, SHEET_NS
from varno.exporters.regen.xlsx_package import parse_bounded_xml_member, parse_bounded_xml_member as _parse_bounded_xml_member, required_xlsx_member, required_xlsx_member as _required_xlsx_member, validate_xlsx_member_name, validate_xlsx_member_name as _validate_xlsx_member_name

_WORKBOOK = "xl/workbook.xml"
_WORKBOOK_RELS = "xl/_rels/workbook.xml.rels"


def _select_sheet(sheets: list[Any], sheet_name: str, sheet_index: int, worksheets: list[Any] | None = None) -> Any:
    """The sheet named `sheet_name`, else the one at `sheet_index` among
    `worksheets` (the sheets that hold cells; all of them when not given)."""
    if sheet_name:
        for sheet in sheets:
            if sheet.get("name") == sheet_name:
                return sheet
        raise ValueError("XLSX sheet " + repr(sheet_name) + " does not resolve")
    counted = sheets if worksheets is None else worksheets
    if 0 <= sheet_index < len(counted):
        return counted[sheet_index]
    raise ValueError("XLSX sheet index " + str(sheet_index) + " does not resolve")


def selected_sheet(archive: zipfile.ZipFile, entries: dict[str, zipfile.ZipInfo], sheet_name: str, sheet_index: int, cancellation: Any) -> Any:
    checked_str(sheet_name)
    checked: object = sheet_index
    if not isinstance(checked, int) or isinstance(checked, bool):
        raise expected_type_error("int", checked)
    workbook = parse_bounded_xml_member(
        archive, required_xlsx_member(entries, _WORKBOOK), limits.max_workbook_xml_bytes(), "XLSX workbook.xml", cancellation
    )
    sheets = list(workbook.iterfind(".//{" + SHEET_NS + "}sheet"))
    if not sheets:
        raise ValueError("XLSX workbook does not contain worksheets")
    worksheets = None if sheet_name else _cell_sheets(archive, entries, sheets, cancellation)
    return _select_sheet(sheets, sheet_name, sheet_index, worksheets)


def _cell_sheets(archive: zipfile.ZipFile, entries: dict[str, zipfile.ZipInfo], sheets: list[Any], cancellation: Any) -> list[Any]:
    """The sheets that hold cells, in workbook order, as the reader counts
    them: a chart sheet, or a sheet whose part is missing, is passed over."""
    info = entries.get(_WORKBOOK_RELS)
    if info is None:
        return sheets
    relationships = parse_bounded_xml_member(
        archive, info, limits.max_relationships_xml_bytes(), "XLSX workbook relationships", cancellation
    )
    targets: dict[str, tuple[str, str]] = {}
    for relationship in relationships.iterfind("{" + PACKAGE_REL_NS + "}Relationship"):
        targets[relationship.get("Id") or ""] = (relationship.get("Type") or "", relationship.get("Target") or "")
    kept: list[Any] = []
    for sheet in sheets:
        kind, target = targets.get(sheet.get("{" + OFFICE_REL_NS + "}id") or "", ("", ""))
        name = target.lstrip("/") if target.startswith("/") else posixpath.normpath(posixpath.join("xl", target))
        if kind.endswith("/chartsheet") or (target and name not in entries):
            continue
        kept.append(sheet)
    return kept


def _worksheet_info(
    archive: zipfile.ZipFile, entries: dict[str, zipfile.ZipInfo], sheet_name: str, sheet_index: int, cancellation: Any
) -> zipfile.ZipInfo:
    return worksheet_of_sheet(archive, entries, selected_sheet(archive, entries, sheet_name, sheet_index, cancellation), cancellation)


def worksheet_of_sheet(archive: zipfile.ZipFile, entries: dict[str, zipfile.ZipInfo], sheet: Any, cancellation: Any) -> zipfile.ZipInfo:
    relationship_id: object = sheet.get("{" + OFFICE_REL_NS + "}id")
    if not isinstance(relationship_id, str) or not relationship_id:
        raise ValueError("XLSX worksheet relationship is missing")
    relationships = parse_bounded_xml_member(
        archive,
        required_xlsx_member(entries, _WORKBOOK_RELS),
        limits.max_relationships_xml_bytes(),
        "XLSX workbook relationships",
        cancellation,
    )
    relationship: Any = None
    for candidate in relationships.iterfind("{" + PACKAGE_REL_NS + "}Relationship"):
        if candidate.get("Id") == relationship_id:
            relationship = candidate
            break
    unresolved = "XLSX worksheet relationship " + repr(relationship_id) + " does not resolve"
    if relationship is None:
        raise ValueError(unresolved)
    if (relationship.get("TargetMode") or "").lower() == "external":
        raise ValueError("external XLSX worksheet relationships are not supported")
    target: str = relationship.get("Target") or ""
    if not target:
        raise ValueError(unresolved)
    name = target.lstrip("/") if target.startswith("/") else posixpath.normpath(posixpath.join("xl", target))
    validate_xlsx_member_name(name)
    if not name.startswith("xl/"):
        raise ValueError("XLSX worksheet relationship escapes the workbook directory: " + repr(target))
    info = entries.get(name)
    if info is None or info.is_dir():
        raise ValueError("XLSX worksheet relationship resolves to a missing member: " + repr(name))
    if info.file_size > limits.max_worksheet_xml_bytes():
        raise ValueError("XLSX worksheet exceeds its decompression limit: " + name)
    return info
