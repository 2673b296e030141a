"""Strict Office Open XML packages, found before anything of them is read.

Word and Excel save the Strict form of their formats on request: the same
parts, under the `http://purl.oclc.org/ooxml/` namespaces instead of the
transitional ones. The readers know the transitional vocabulary only, so a
Strict package would read as one without text; it is refused instead,
naming the cause. The package says which form it is in its root
relationships (`_rels/.rels`), whose main document relationship has a
Strict type.
"""

from __future__ import annotations

import re
from typing import TYPE_CHECKING, Final

if TYPE_CHECKING:
    import zipfile

__all__ = ["OLE_CONTAINER_ERROR", "STRICT_PACKAGE_ERROR", "ole_container_fault", "package_part_fault", "strict_package_fault"]

# A password-protected Office file, and an Office file of the binary formats
# before Office Open XML, is an OLE compound file rather than a ZIP archive:
# told by its first eight bytes, where the ZIP reader can only say it is no
# archive.
OLE_CONTAINER_ERROR: Final = (
    "an encrypted (password-protected) or binary Office file, not an Office Open XML package; "
    "remove its password, or save it as an Office Open XML document"
)
_OLE_SIGNATURE: Final = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"

STRICT_PACKAGE_ERROR: Final = (
    "Strict Office Open XML packages (namespaces under http://purl.oclc.org/ooxml/) are not supported; "
    "save the file as a transitional Office Open XML document"
)
_ROOT_RELATIONSHIPS: Final = "_rels/.rels"
_STRICT_MAIN_DOCUMENT: Final = b"http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument"
# The root relationships of a package are a few hundred bytes; more is not read.
_MAX_ROOT_RELATIONSHIPS_BYTES: Final = 1048576
_MAIN_DOCUMENT: Final = re.compile(
    rb'<(?:[A-Za-z_][\w.-]*:)?Relationship\b[^>]*\bType="http://schemas\.openxmlformats\.org/officeDocument/2006/'
    rb'relationships/officeDocument"[^>]*>'
)
_TARGET: Final = re.compile(rb'\bTarget="([^"]*)"')
# The main part's root element, with its namespace declarations, stands in
# its first bytes; no more of it is read.
_MAX_ROOT_START_BYTES: Final = 65536
_ROOT_ELEMENT: Final = re.compile(rb"<(?![?!])[^>]*>")
_STRICT_NAMESPACE: Final = b'="http://purl.oclc.org/ooxml/'


def strict_package_fault(archive: zipfile.ZipFile) -> str | None:
    """The refusal of a Strict package, or None for any other. The package's
    directory has passed its limits; a missing or oversized root
    relationships part is left to the reader, which refuses it itself."""
    try:
        info = archive.getinfo(_ROOT_RELATIONSHIPS)
    except KeyError:
        return None
    if info.file_size > _MAX_ROOT_RELATIONSHIPS_BYTES:
        return None
    with archive.open(info) as stream:
        data = stream.read(_MAX_ROOT_RELATIONSHIPS_BYTES + 1)
    if _STRICT_MAIN_DOCUMENT in data:
        return STRICT_PACKAGE_ERROR
    return STRICT_PACKAGE_ERROR if _strict_main_part(archive, data) else None


def _strict_main_part(archive: zipfile.ZipFile, relationships: bytes) -> bool:
    """Whether the main part the root relationships name opens in a Strict
    namespace, under relationships of the transitional form (a package
    that a tool put together from both)."""
    found = _MAIN_DOCUMENT.search(relationships)
    target = None if found is None else _TARGET.search(found.group(0))
    if target is None:
        return False
    name = target.group(1).decode("utf-8", "replace").lstrip("/")
    try:
        info = archive.getinfo(name)
    except KeyError:
        return False
    with archive.open(info) as stream:
        start = stream.read(_MAX_ROOT_START_BYTES)
    root = _ROOT_ELEMENT.search(start)
    return root is not None and _STRICT_NAMESPACE in root.group(0)


def ole_container_fault(head: bytes) -> str | None:
    """The refusal of a file whose first bytes (`head`) are an OLE compound
    file's, or None for any other."""
    return OLE_CONTAINER_ERROR if head.startswith(_OLE_SIGNATURE) else None


_CONTENT_TYPES: Final = "[Content_Types].xml"
_DOCUMENT_TYPE: Final = re.compile(rb"<!DOCTYPE\b[^\[>]*(?:\[.*?\])?\s*>", re.DOTALL)
_EXTERNAL: Final = re.compile(rb"\b(?:SYSTEM|PUBLIC)\b")


def package_part_fault(archive: zipfile.ZipFile, kind: str) -> str | None:
    """The refusal of a package without its content types part, or with an
    XML part that declares an external document type or entity (whose
    reading would reach outside the package; every part is refused so, the
    ones no translation touches too), or None. Only the start of each part,
    where a document type declaration stands, is read."""
    names = set(archive.namelist())
    if _CONTENT_TYPES not in names:
        return kind + " package is missing " + _CONTENT_TYPES
    for info in archive.infolist():
        name = info.filename
        if info.is_dir() or not (name.endswith(".xml") or name.endswith(".rels") or name.endswith(".vml")):
            continue
        with archive.open(info) as stream:
            start = stream.read(_MAX_ROOT_START_BYTES)
        if b"<!DOCTYPE" not in start:
            continue
        found = _DOCUMENT_TYPE.search(start)
        if found is None or _EXTERNAL.search(found.group(0)):
            return kind + " part declares an external DTD or entity: " + name
    return None
