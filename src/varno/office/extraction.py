"""The in-process reader of one DOCX or PPTX file.

`_iter_extract_units` opens the file as a ZIP archive at its first unit,
checks and classifies the package, lists the parts to read and yields the
units of each part in turn. It holds one part's tree and units at a time and
closes the archive however it ends.

Errors: the package errors of preflight, detection and the part readers;
`OfficeUnsupportedPackageError` "Expected DOCX package, detected PPTX"
when the package is of another kind; the ZIP reader's and the host's
errors unchanged.
"""

from __future__ import annotations

from collections.abc import Iterator
from pathlib import Path

from varno.type_checks import expected_type_error
from varno.io.input_files import open_input_zip
from varno.office.docx import docx_parts, docx_parts as _docx_parts, extract_docx_part, extract_docx_part as _extract_docx_part
from varno.office.errors import OfficeUnsupportedPackageError
from varno.office.options import OfficeImportOptions
from varno.office.package import detect_ooxml_format, detect_ooxml_format as _detect_ooxml_format, parse_xml, parse_xml as _parse_xml, preflight_zip, preflight_zip as _preflight_zip, read_part_bytes, check_options
from varno.office.pptx import extract_pptx_part, extract_pptx_part as _extract_pptx_part, pptx_containers
from varno.office.pptx_parts import pptx_parts, pptx_parts as _pptx_parts
from varno.office.units import OfficeUnit, OfficeUnit as _OfficeUnit


def _iter_extract_units(
    path: Path, file_format: str, fingerprint: str, options: OfficeImportOptions
) -> Iterator[OfficeUnit]:
    if not isinstance(file_format, str):
        raise expected_type_error("str", file_format)
    if not isinstance(fingerprint, str):
        raise expected_type_error("str", fingerprint)
    check_options(options)
    return _read_units(path, file_format, fingerprint, options)


def _read_units(path: Path, file_format: str, fingerprint: str, options: OfficeImportOptions) -> Iterator[OfficeUnit]:
    with open_input_zip(path) as zf:
        names = preflight_zip(zf, options)
        detected = detect_ooxml_format(zf, names, options)
        if detected != file_format:
            raise OfficeUnsupportedPackageError(
                "Expected " + file_format.upper() + " package, detected " + detected.upper()
            )
        docx = file_format == "docx"
        parts = docx_parts(names, options) if docx else pptx_parts(zf, names, options)
        containers = {} if docx else pptx_containers([part for part in parts if part in names])
        for part in parts:
            if part not in names:
                continue
            root = parse_xml(read_part_bytes(zf, part, options.max_unit_bytes), part)
            if docx:
                units = extract_docx_part(root, part, fingerprint, options)
            else:
                units = extract_pptx_part(root, part, fingerprint, options, container=containers[part])
            del root
            yield from units
