"""Namespaces and size limits of regeneration.

Every limit is an ordinary module attribute read at each use, so that a
value rebound here takes effect at the next check. A value equal to its
limit passes; one more fails. The modules that check a limit call its
function below, which reads the attribute at that moment.
"""

from __future__ import annotations

XLIFF_NS = "urn:oasis:names:tc:xliff:document:1.2"
SHEET_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
PACKAGE_REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
OFFICE_REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
XML_NS = "http://www.w3.org/XML/1998/namespace"

_COPY_BUFFER_BYTES = 1_048_576
_MAX_ZIP_ENTRIES = 100_000
_MAX_COMPRESSED_BYTES = 2_147_483_648
_MAX_UNCOMPRESSED_BYTES = 8_589_934_592
_MAX_MEMBER_BYTES = 2_147_483_648
_MAX_WORKBOOK_XML_BYTES = 16_777_216
_MAX_RELATIONSHIPS_XML_BYTES = 16_777_216
_MAX_SHARED_STRINGS_XML_BYTES = 536_870_912
_MAX_STYLES_XML_BYTES = 268_435_456
_MAX_WORKSHEET_XML_BYTES = 536_870_912
_MAX_OUTPUT_WORKSHEET_BYTES = 4_294_967_296
_MAX_COMPRESSION_RATIO = 1000.0
_MAX_MEMBER_NAME_BYTES = 4_096
_MAX_SHARED_STRINGS = 10_000_000
_MAX_CELL_CHARACTERS = 32_767
_MAX_ROW_COLUMNS = 16_384
_SHARED_STRING_CACHE_ENTRIES = 256
_MAX_PO_BLOCK_CHARACTERS = 67_108_864
_MAX_XML_EPILOG_BYTES = 16_777_216
_MAX_XML_RECORD_ELEMENTS = 250_000
_MAX_XML_RECORD_CHARACTERS = 67_108_864
# The bytes before the root element that are kept to copy an internal DTD
# subset; a document type declaration longer than this is refused.
_MAX_XML_PROLOG_BYTES = 16_777_216


def copy_buffer_bytes() -> int:
    return _COPY_BUFFER_BYTES


def max_zip_entries() -> int:
    return _MAX_ZIP_ENTRIES


def max_compressed_bytes() -> int:
    return _MAX_COMPRESSED_BYTES


def max_uncompressed_bytes() -> int:
    return _MAX_UNCOMPRESSED_BYTES


def max_member_bytes() -> int:
    return _MAX_MEMBER_BYTES


def max_workbook_xml_bytes() -> int:
    return _MAX_WORKBOOK_XML_BYTES


def max_relationships_xml_bytes() -> int:
    return _MAX_RELATIONSHIPS_XML_BYTES


def max_shared_strings_xml_bytes() -> int:
    return _MAX_SHARED_STRINGS_XML_BYTES


def max_styles_xml_bytes() -> int:
    return _MAX_STYLES_XML_BYTES


def max_worksheet_xml_bytes() -> int:
    return _MAX_WORKSHEET_XML_BYTES


def max_output_worksheet_bytes() -> int:
    return _MAX_OUTPUT_WORKSHEET_BYTES


def max_compression_ratio() -> float:
    return _MAX_COMPRESSION_RATIO


def max_member_name_bytes() -> int:
    return _MAX_MEMBER_NAME_BYTES


def max_shared_strings() -> int:
    return _MAX_SHARED_STRINGS


def max_cell_characters() -> int:
    return _MAX_CELL_CHARACTERS


def max_row_columns() -> int:
    return _MAX_ROW_COLUMNS


def shared_string_cache_entries() -> int:
    return _SHARED_STRING_CACHE_ENTRIES


def max_po_block_characters() -> int:
    return _MAX_PO_BLOCK_CHARACTERS


def max_xml_epilog_bytes() -> int:
    return _MAX_XML_EPILOG_BYTES


def max_xml_record_elements() -> int:
    return _MAX_XML_RECORD_ELEMENTS


def max_xml_record_characters() -> int:
    return _MAX_XML_RECORD_CHARACTERS


def max_xml_prolog_bytes() -> int:
    return _MAX_XML_PROLOG_BYTES
