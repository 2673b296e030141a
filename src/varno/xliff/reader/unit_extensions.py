"""The extensions of an XLIFF unit element: its file's facts, its
`xml:space` and `restype`, the PO facts its `context` elements carry, and
the properties the XLIFF exporter wrote for a TMX unit."""

from __future__ import annotations

from typing import Any

from varno.io.xml_reading import local_name
from varno.tmx.prop_record import XLIFF_GROUP_NAME, is_unit_group, prop_type_of
from varno.xliff.reader._elements import XML_SPACE, attribute
from varno.xliff.reader.file_context import XliffFileContext, check_file_context
from varno.type_checks import checked_optional_str as _optional_str, checked_str as _str

# `context-type` of a unit's `context` element to the unit extension it fills.
_CONTEXT_KEYS: dict[str, str] = {
    "x-po-msgid": "po_msgid",
    "x-po-msgctxt": "po_msgctxt",
    "x-po-msgid-plural": "po_msgid_plural",
    "x-po-plural-index": "gettext_index",
    "x-po-entry-index": "po_entry_index",
    "x-po-flags": "flags",
    "x-po-references": "references",
    "x-po-previous": "po_previous",
}


def unit_extensions(element: Any, file_context: XliffFileContext, unit_id: str) -> dict[str, str]:
    context = check_file_context(file_context)
    extensions: dict[str, str] = {
        "resource": context.original,
        "resource_index": str(context.index),
        "unit_id": _str(unit_id),
    }
    if context.data_type:
        extensions["data_type"] = context.data_type
    space = attribute(element, XML_SPACE)
    if space:
        extensions["space"] = space
    restype = attribute(element, "restype")
    if restype:
        extensions["xliff_restype"] = restype
    # Filtered by lxml itself: the walk makes no object for the inline
    # codes and other elements in between.
    for node in element.iter("{*}context"):
        key = _CONTEXT_KEYS.get(attribute(node, "context-type") or "")
        if key is None:
            continue
        text = _optional_str(node.text)
        if text is None:
            # An empty msgctxt is a context of its own, apart from none;
            # an empty msgid is that of a message with a context.
            if key != "po_msgctxt" and key != "po_msgid":
                continue
            text = ""
        held = extensions.get(key)
        if key == "po_previous" and held is not None:
            extensions[key] = held + "\n" + text
        else:
            extensions[key] = text
    return extensions


def unit_properties(element: Any) -> list[tuple[str, str]]:
    """The unit's properties (type, value) written by the XLIFF exporter."""
    properties: list[tuple[str, str]] = []
    for group in element:
        if local_name(group.tag) != "context-group":
            continue
        if not is_unit_group(attribute(group, "name") or "", XLIFF_GROUP_NAME):
            continue
        for node in group:
            if local_name(node.tag) == "context":
                text = _optional_str(node.text)
                properties.append((prop_type_of(attribute(node, "context-type") or ""), text if text else ""))
    return properties


def has_fuzzy_flag(extensions: dict[str, str]) -> bool:
    flags = _optional_str(extensions.get("flags"))
    if not flags:
        return False
    for piece in flags.split(","):
        if piece.strip() == "fuzzy":
            return True
    return False
