"""Dropping replaced formula cells from the workbook's calculation chain.

"xl/calcChain.xml" lists every formula cell by reference and sheet id; a
cell whose formula a translation replaced must leave it, or the spreadsheet
application reports the file as damaged. The chain is streamed entry by
entry and every other entry, and the root's other children, kept as they
are. An entry without a sheet id belongs to the sheet of the entry before.
"""

from __future__ import annotations

import importlib
import copy
import zipfile
from typing import Any
from xml.sax.saxutils import quoteattr


from varno.exporters.regen import limits
from varno.exporters.regen.bounded import _BoundedReader
from varno.io.atomic import raise_if_cancelled
from varno.parsers.tmx.xml_utils import local_name

etree: Any = importlib.import_module("lxml.etree")

CALC_CHAIN = "xl/calcChain.xml"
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


def _filter_calc_chain(
    source: zipfile.ZipFile,
    target: zipfile.ZipFile,
    info: zipfile.ZipInfo,
    sheet_id: str | None,
    dropped: set[str],
    cancellation: Any,
) -> None:
    record = copy.copy(info)
    with source.open(info, "r") as member, target.open(record, "w", force_zip64=True) as output:
        reader = _BoundedReader(member, min(info.file_size, limits._MAX_MEMBER_BYTES), _LABEL, cancellation)
        events: Any = etree.iterparse(
            reader, events=("start", "end"), resolve_entities=False, load_dtd=False, no_network=True, huge_tree=False
        )
        output.write(b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n')
        depth = 0
        root: Any = None
        current_sheet: str | None = None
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
                reference = (element.get("r") or "").upper()
                if reference in dropped and (current_sheet is None or sheet_id is None or current_sheet == sheet_id):
                    keep = False
            if keep:
                output.write(etree.tostring(element, encoding="utf-8", with_tail=False))
            element.clear()
            if root is not None:
                while element.getprevious() is not None:
                    del root[0]
