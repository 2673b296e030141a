"""The root-element check of the XML imports.

A bounded probe (one read of at most 4096 bytes) finds the name of the first
element without parsing XML, in UTF-8 or, by their byte order mark or
declaration, UTF-16 and UTF-32 files.
"""

from __future__ import annotations

from varno.parsers.xml_root import peek_xml_root, probe_xml_root
from varno.io.input_files import open_held_input

_PROBE_BYTES = 4096


def _peek_xml_root(data: bytes) -> str:
    return peek_xml_root(data)


def _quoted(value: str) -> str:
    return repr(value)


def validate_xml_root(filepath: str, expected: str) -> None:
    with open_held_input(filepath) as handle:
        data = handle.read(_PROBE_BYTES)
    found = probe_xml_root(data)
    if found == expected:
        return
    shown = found if found else "unknown"
    raise ValueError(f"Expected {expected.upper()} XML root in {_quoted(filepath)}, found {_quoted(shown)}")
_validate_xml_root = validate_xml_root
