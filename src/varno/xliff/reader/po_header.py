"""The PO header facts of an XLIFF file: the `prop` elements of its first
`header`, where the PO writers put a catalog's header, its comments and
flags. Read with a pull parser that stops at the first unit, so a large
file costs no more than its head."""

from __future__ import annotations

from typing import Any

# lxml ships no type information; the binding is reached as an untyped module.
from lxml import etree as _etree  # type: ignore[import-untyped]

from varno.io.input_files import open_held_input
from varno.io.xml_reading import is_xml_syntax_error, local_name, xml_file_place, xml_syntax_error
from varno.xliff.reader._elements import attribute
from varno.type_checks import checked_optional_str as _optional_str

# `prop-type` of a header `prop` element to the document extension it fills.
_HEADER_PROP_KEYS: dict[str, str] = {
    "x-po-metadata-json": "po_metadata_json",
    "x-po-header-translator-comments": "po_header_translator_comments",
    "x-po-header-extracted-comments": "po_header_extracted_comments",
    "x-po-header-flags": "po_header_flags",
    "x-po-header-previous": "po_header_previous",
}

_UNIT_ELEMENTS: frozenset[str] = frozenset({"trans-unit", "unit", "segment"})
_HEADER_CHUNK_BYTES = 16384


def read_po_header_extensions(filepath: str, extensions: dict[str, str]) -> None:
    """The PO header facts of the file's first `header` (a PO catalog's
    header, its comments and flags, as the PO writers put them there) into
    `extensions`; every road that reads the file whole or streamed reads them."""
    with open_held_input(filepath) as source:
        # An embedded skeleton before the first unit can be one text node
        # over libxml2's default 10 MB; entities stay unexpanded.
        # It stops at the first unit's start: the unit itself is the native
        # reader's, which counts its codes and depth as it reads them.
        parser: Any = _etree.XMLPullParser(
            events=("start", "end"), no_network=True, resolve_entities=False, huge_tree=True
        )
        while True:
            chunk = source.read(_HEADER_CHUNK_BYTES)
            if not chunk:
                # A truncated document fails here, before the parser's
                # own closing of the elements still open is looked at.
                try:
                    parser.close()
                except Exception as error:
                    if is_xml_syntax_error(error):
                        raise xml_syntax_error(error, xml_file_place(filepath)) from None
                    raise
                _apply_header_events(extensions, parser.read_events())
                return
            failure: BaseException | None = None
            try:
                parser.feed(chunk)
            except Exception as error:
                if not is_xml_syntax_error(error):
                    raise
                # The elements parsed before the fault still count: a
                # fault past the header or the first unit is not ours.
                failure = error
            if _apply_header_events(extensions, parser.read_events()):
                return
            if failure is not None:
                raise xml_syntax_error(failure, xml_file_place(filepath)) from None


def _apply_header_events(extensions: dict[str, str], events: Any) -> bool:
    """Take the header props from finished elements; true once reading can
    stop (the header ended or a unit began)."""
    for event, element in events:
        tag: object = element.tag
        if not isinstance(tag, str):
            continue
        name = tag.rsplit("}", 1)[-1]
        if event == "start":
            if name in _UNIT_ELEMENTS:
                return True
            continue
        if name == "header":
            for node in element.iter():
                if local_name(node.tag) != "prop":
                    continue
                key = _HEADER_PROP_KEYS.get(attribute(node, "prop-type") or "")
                if key is None:
                    continue
                text = _optional_str(node.text)
                extensions[key] = text if text is not None else ""
            return True
    return False
