"""Dropping replaced formula cells from the workbook's calculation chain.

"xl/calcChain.xml" lists every formula cell by reference and sheet id; a
cell whose formula a translation replaced must leave it, or the spreadsheet
application reports the file as damaged. The chain is streamed entry by
entry and every other entry, and the root's other children, kept as they
are. An entry without a sheet id belongs to the sheet of the entry before,
so an entry that follows a dropped one carrying the id gets the id itself.
A chain left without entries is not valid: the member then goes, with its
content type and its workbook relationship.
"""

from __future__ import annotations

import copy
import zipfile
from typing import Any
from xml.sax.saxutils import quoteattr


from varno.exporters.regen import limits
from varno.exporters.regen.bounded import RegenBoundedReader, RegenBoundedReader as _BoundedReader
from varno.exporters.regen.xlsx_package import parse_bounded_xml_member, parse_bounded_xml_member as _parse_bounded_xml_member
from varno.io.atomic import raise_if_cancelled
from varno.io.xml_reading import local_name

from lxml import etree  # type: ignore[import-untyped]

CALC_CHAIN = "xl/calcChain.xml"
CONTENT_TYPES = "[Content_Types].xml"
WORKBOOK_RELS = "xl/_rels/workbook.xml.rels"
_LABEL = "XLSX calcChain.xml"


def _start_tag(root: Any) -> str:
    """The root's start tag, namespace declarations and attributes included."""
    qname = etree.QName(root)
    prefix = _prefix_of(root, qname.namespace)
    parts = ["<" + (prefix + ":" if prefix else "") + qname.localname]
    for declared, uri in root.nsmap.items():
        parts.append(" xmlns" + (":" + declared if declared else "") + "=" + quoteattr(uri))
    for name, value in root.attrib.items():
        attribute = etree.QName(name)
        attribute_prefix = _prefix_of(root, attribute.namespace) if attribute.namespace else None
        parts.append(" " + (attribute_prefix + ":" if attribute_prefix else "") + attribute.localname + "=" + quoteattr(value))
    return "".join(parts) + ">"


def _prefix_of(element: Any, namespace: str | None) -> str | None:
    if namespace is None:
        return None
    for prefix, uri in element.nsmap.items():
        if uri == namespace:
            found: str | None = prefix
            return found
    return None


def _end_tag(root: Any) -> str:
    qname = etree.QName(root)
    prefix = _prefix_of(root, qname.namespace)
    local: str = qname.localname
    return "</" + (prefix + ":" if prefix else "") + local + ">"


def _is_dropped(element: Any, current_sheet: str | None, sheet_id: str | None, dropped: set[str]) -> bool:
    reference = (element.get("r") or "").upper()
    return reference in dropped and (current_sheet is None or sheet_id is None or current_sheet == sheet_id)


def chain_keeps_entries(
    source: zipfile.ZipFile, info: zipfile.ZipInfo, sheet_id: str | None, dropped: set[str], cancellation: Any
) -> bool:
    """Whether any entry of the chain outlives the dropped cells."""
    with source.open(info, "r") as member:
        reader = RegenBoundedReader(member, min(info.file_size, limits.max_member_bytes()), _LABEL, cancellation)
        events: Any = etree.iterparse(
            reader, events=("end",), resolve_entities=False, load_dtd=False, no_network=True, huge_tree=False
        )
        current_sheet: str | None = None
        for _event, element in events:
            raise_if_cancelled(cancellation)
            parent = element.getparent()
            if parent is not None and parent.getparent() is None and local_name(element.tag) == "c":
                sheet = element.get("i")
                if sheet is not None:
                    current_sheet = sheet
                if not _is_dropped(element, current_sheet, sheet_id, dropped):
                    return True
                element.clear()
    return False


def write_without_chain(
    source: zipfile.ZipFile, target: zipfile.ZipFile, info: zipfile.ZipInfo, cancellation: Any
) -> None:
    """The content types or the workbook relationships, without the chain's entry."""
    root = parse_bounded_xml_member(source, info, limits.max_relationships_xml_bytes(), "XLSX " + info.filename, cancellation)
    for child in list(root):
        name = local_name(child.tag)
        if name == "Override" and (child.get("PartName") or "") == "/" + CALC_CHAIN:
            root.remove(child)
        elif name == "Relationship" and (child.get("Target") or "").lstrip("/") in ("calcChain.xml", CALC_CHAIN):
            root.remove(child)
    data: bytes = etree.tostring(root, xml_declaration=True, encoding="UTF-8", standalone=True)
    target.writestr(copy.copy(info), data)


def filter_calc_chain(
    source: zipfile.ZipFile,
    target: zipfile.ZipFile,
    info: zipfile.ZipInfo,
    sheet_id: str | None,
    dropped: set[str],
    cancellation: Any,
) -> None:
    record = copy.copy(info)
    with source.open(info, "r") as member, target.open(record, "w", force_zip64=True) as output:
        reader = RegenBoundedReader(member, min(info.file_size, limits.max_member_bytes()), _LABEL, cancellation)
        events: Any = etree.iterparse(
            reader, events=("start", "end"), resolve_entities=False, load_dtd=False, no_network=True, huge_tree=False
        )
        output.write(b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n')
        depth = 0
        root: Any = None
        current_sheet: str | None = None
        written_sheet: str | None = None
        for event, element in events:
            raise_if_cancelled(cancellation)
            if event == "start":
                if depth == 0:
                    root = element
                    output.write(_start_tag(element).encode("utf-8"))
                depth += 1
                continue
            depth -= 1
            if depth == 0:
                output.write(_end_tag(element).encode("utf-8"))
                break
            if depth != 1:
                continue
            keep = True
            if local_name(element.tag) == "c":
                sheet = element.get("i")
                if sheet is not None:
                    current_sheet = sheet
                keep = not _is_dropped(element, current_sheet, sheet_id, dropped)
                if keep and sheet is None and current_sheet is not None and current_sheet != written_sheet:
                    element.set("i", current_sheet)
                if keep:
                    written_sheet = current_sheet
            if keep:
                output.write(etree.tostring(element, encoding="utf-8", with_tail=False))
            element.clear()
            if root is not None:
                while element.getprevious() is not None:
                    del root[0]
