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

from typing import TYPE_CHECKING, Final

if TYPE_CHECKING:
    import zipfile

__all__ = ["OLE_CONTAINER_ERROR", "STRICT_PACKAGE_ERROR", "ole_container_fault", "strict_package_fault"]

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
    return STRICT_PACKAGE_ERROR if _STRICT_MAIN_DOCUMENT in data else None


def ole_container_fault(head: bytes) -> str | None:
    """The refusal of a file whose first bytes (`head`) are an OLE compound
    file's, or None for any other."""
    return OLE_CONTAINER_ERROR if head.startswith(_OLE_SIGNATURE) else None
