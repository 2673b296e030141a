"""The ZIP and XML layer of an Office package read in process.

`_preflight_zip` checks the central directory against the option limits
(entry count, names, duplicates, size sums, compression ratio, encryption,
macro parts) without inflating anything; `_detect_ooxml_format` classifies
the package from `[Content_Types].xml`; `_read_office_xml` inflates one part
under `max_unit_bytes` and `_parse_xml` parses it with entities, network,
huge trees and recovery off. The caller opens and closes the archive.
`_alternate_twins` finds the paragraphs that content saved twice (an
mc:Choice and its mc:Fallback) repeats, so that both readers make one unit.

Errors: `OfficePackageError` with a fixed message naming the limit or part;
`OfficeUnsupportedPackageError` for encrypted, macro-enabled and unknown
packages. Errors of the ZIP reader itself pass unchanged.
"""

from __future__ import annotations

import posixpath
import re
import zipfile
from collections.abc import Callable, Iterator
from typing import Any, Final

from varno.office.errors import OfficePackageError, OfficeUnsupportedPackageError
from varno.office.options import OfficeImportOptions
from varno.office.options import check_options as check_options
from varno.io.zip_directory import case_twin

from lxml import etree as etree  # type: ignore[import-untyped]

CONTENT_TYPES: Final = "[Content_Types].xml"
MARKUP_COMPATIBILITY_NS: Final = "http://schemas.openxmlformats.org/markup-compatibility/2006"
_CHOICE: Final = "{" + MARKUP_COMPATIBILITY_NS + "}Choice"
_FALLBACK: Final = "{" + MARKUP_COMPATIBILITY_NS + "}Fallback"
_ALTERNATE_CONTENT: Final = "{" + MARKUP_COMPATIBILITY_NS + "}AlternateContent"
_MACRO_PACKAGE_ERROR: Final = "Macro-enabled Office packages are not supported"
DOCX_MAIN_TYPES: Final = frozenset({"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"})
PPTX_MAIN_TYPES: Final = frozenset(
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"}
)

# The white space the worker treats as blank; kept identical so that both
# readers drop the same paragraphs.
_BLANK_CHARS: Final = frozenset(
    "\t\n\x0b\x0c\r \x85\xa0\u1680\u2028\u2029\u202f\u205f\u3000" + "".join(chr(c) for c in range(0x2000, 0x200B))
)


def is_blank(text: str) -> bool:
    """True when every character is white space (also for the empty text)."""
    for char in text:
        if char not in _BLANK_CHARS:
            return False
    return True


def _normalize_part_name(name: str) -> str:
    """The lexical normal form of an entry name, or "" when it is unsafe."""
    if name.startswith("/") or "\\" in name or "\0" in name:
        return ""
    # A drive letter ("C:...") names a place outside the package on some systems.
    if len(name) >= 2 and name[1] == ":" and name[0].isascii() and name[0].isalpha():
        return ""
    normal = posixpath.normpath(name)
    if normal in ("", ".", "..") or normal.startswith("../"):
        return ""
    return normal


def _is_vba_project_part(name: str) -> bool:
    return name.rpartition("/")[2].casefold() == "vbaproject.bin"


def _is_macro_content_type(content_type: str) -> bool:
    folded = content_type.casefold()
    return "macroenabled" in folded or "vbaproject" in folded


# Small entries of repetitive XML (an office suite's numbering or style
# parts) compress far beyond any ratio a bomb needs to be dangerous: the
# ratio is judged only for entries large enough to hurt, and the size totals
# bound the rest. The worker applies the same rule. A package this system has
# just written is no hostile input: its ratio is not judged (a long run of
# short repeated paragraphs compresses far beyond any limit a bomb check
# sets, and its translation must still be written).
_RATIO_FLOOR_BYTES: Final = 1_048_576


def _suspicious_ratio(uncompressed: int, compressed: int, limit: float) -> bool:
    return uncompressed > _RATIO_FLOOR_BYTES and compressed > 0 and uncompressed / compressed > limit


def preflight_zip(zf: zipfile.ZipFile, options: OfficeImportOptions, *, written: bool = False) -> set[str]:
    """The set of entry names, once every central-directory check has passed;
    `written` for a package this system wrote, whose compression ratio is
    not judged."""
    check_options(options)
    entries = zf.infolist()
    if len(entries) > options.max_zip_entries:
        raise OfficePackageError("Office package has too many ZIP entries")
    names: set[str] = set()
    folded: dict[bytes, str] = {}
    folders: set[str] = set()
    compressed = 0
    uncompressed = 0
    for entry in entries:
        name = entry.filename
        # A folder entry ("word/", as some tools write them) holds no data
        # and is no part: it is checked like a name and passed by, and the
        # writer copies it as it stands.
        folder = len(name) > 1 and name.endswith("/") and entry.file_size == 0
        named = name[:-1] if folder else name
        if _normalize_part_name(named) != named:
            raise OfficePackageError("Unsafe Office ZIP entry name: " + repr(name))
        if folder:
            if named in folders or named in names:
                raise OfficePackageError("Duplicate Office ZIP entry: " + name)
            folders.add(named)
            continue
        if name in names or name in folders:
            raise OfficePackageError("Duplicate Office ZIP entry: " + name)
        twin = case_twin(name, folded)
        if twin is not None:
            raise OfficePackageError("Duplicate Office ZIP entry: " + twin)
        names.add(name)
        if entry.flag_bits & 0x1:
            raise OfficeUnsupportedPackageError("Encrypted Office packages are not supported")
        if _is_vba_project_part(name):
            raise OfficeUnsupportedPackageError(_MACRO_PACKAGE_ERROR)
        compressed += entry.compress_size
        uncompressed += entry.file_size
        if compressed > options.max_compressed_bytes:
            raise OfficePackageError("Office package exceeds max_compressed_bytes")
        if uncompressed > options.max_uncompressed_bytes:
            raise OfficePackageError("Office package exceeds max_uncompressed_bytes")
        if not written and _suspicious_ratio(entry.file_size, entry.compress_size, options.max_compression_ratio):
            raise OfficePackageError("Suspicious compression ratio in Office ZIP entry: " + name)
    if CONTENT_TYPES not in names:
        raise OfficePackageError("Office package is missing [Content_Types].xml")
    return names
_preflight_zip = preflight_zip


# libxml2's code for a reference to an entity it has no text for: an
# external one is never loaded, so it counts as undeclared.
_UNDECLARED_ENTITY: Final = 26
_EXTERNAL_DECLARATION: Final = re.compile(rb"<!ENTITY\s+[^\s%]+\s+(?:SYSTEM|PUBLIC)\b")


def _new_parser() -> Any:
    # The entities an internal DTD subset declares are text of the part and
    # are expanded; an external one is never fetched.
    return etree.XMLParser(resolve_entities="internal", no_network=True, huge_tree=False, recover=False)


def parse_xml(data: bytes, part: str) -> Any:
    """The root element of one part; a syntax error names the part (an
    entity that is external or not declared is one)."""
    try:
        return etree.fromstring(data, _new_parser())
    except etree.XMLSyntaxError as error:
        raise OfficePackageError("Malformed XML in Office part " + part + _refusal_cause(error, data)) from error
_parse_xml = parse_xml


def _refusal_cause(error: Any, data: bytes) -> str:
    """What follows the part's name in a refusal: why, for an entity that
    is never fetched, else where the parser found the part wrong."""
    code: object = getattr(error, "code", None)
    if code == _UNDECLARED_ENTITY and _EXTERNAL_DECLARATION.search(data) is not None:
        return ": external entity, which is never fetched"
    return _error_position(error)


def _error_position(error: Any) -> str:
    """Where the parser found the part wrong, as " at line L, column C".

    The parser's own words stay with the attached error: the worker's
    parser library words them differently, and both roads refuse a part
    with one message."""
    position: object = getattr(error, "position", None)
    if isinstance(position, tuple) and len(position) == 2:
        line, column = position
        if isinstance(line, int) and isinstance(column, int) and (line, column) != (0, 0):
            return " at line " + str(line) + ", column " + str(column)
    return ""


def read_part_bytes(zf: zipfile.ZipFile, part: str, limit: int) -> bytes:
    # One byte more than the limit tells "exactly the limit" from "over it".
    with zf.open(part) as stream:
        data = stream.read(limit + 1)
    if len(data) > limit:
        raise OfficePackageError(part_over_limit(part, limit))
    return data


def part_over_limit(part: str, limit: int) -> str:
    """The refusal of a part over the limit: the part, the limit's value and
    the option that raises it, so that a caller knows what to change."""
    return (
        "Office XML part exceeds max_unit_bytes: " + part + " (over " + str(limit)
        + " bytes; raise the max_unit_bytes option to read it)"
    )


def read_office_xml(zf: zipfile.ZipFile, part: str, options: OfficeImportOptions) -> Any:
    return parse_xml(read_part_bytes(zf, part, check_options(options).max_unit_bytes), part)
_read_office_xml = read_office_xml


def local_name(tag: object) -> str:
    """The name after the namespace of a Clark-notation tag.

    Comments and processing instructions have no text tag; they give ""
    so that callers can pass over them like any other unnamed node."""
    if isinstance(tag, bytes):
        tag = tag.decode("utf-8")
    if not isinstance(tag, str):
        return ""
    return tag.partition("}")[2] if "}" in tag else tag
_local_name = local_name


def is_element(node: Any) -> bool:
    return isinstance(node.tag, str)


def iter_elements(root: Any) -> Iterator[Any]:
    """The root and every element below it in document order, without
    comments and processing instructions."""
    elements: Iterator[Any] = iter(root.iter(tag=etree.Element))
    return elements


def text_content(element: Any) -> str:
    """The text of an element and of every element below it, without the
    text of comments and processing instructions."""
    pieces: list[str] = []
    if element.text:
        pieces.append(element.text)
    for child in element.iterdescendants():
        if is_element(child) and child.text:
            pieces.append(child.text)
        if child.tail:
            pieces.append(child.tail)
    return "".join(pieces)


def detect_ooxml_format(zf: zipfile.ZipFile, names: set[str], options: OfficeImportOptions) -> str:
    """ "docx", "pptx", "xlsx" or "idml", from the content types and names."""
    root = read_office_xml(zf, CONTENT_TYPES, options)
    declared: dict[str, str] = {}
    for child in root:
        kind = local_name(child.tag)
        if kind != "Default" and kind != "Override":
            continue
        content_type = str(child.get("ContentType", ""))
        if _is_macro_content_type(content_type):
            raise OfficeUnsupportedPackageError(_MACRO_PACKAGE_ERROR)
        if kind == "Override":
            declared[str(child.get("PartName", "")).lstrip("/")] = content_type
    types = set(declared.values())
    if types & DOCX_MAIN_TYPES or "word/document.xml" in names:
        return "docx"
    if types & PPTX_MAIN_TYPES or "ppt/presentation.xml" in names:
        return "pptx"
    if "xl/workbook.xml" in names:
        return "xlsx"
    if any(name.startswith("Stories/") for name in names):
        return "idml"
    raise OfficeUnsupportedPackageError("Unsupported OOXML package type")
_detect_ooxml_format = detect_ooxml_format


def _alternate_branch(paragraph: Any) -> Any:
    """The nearest mc:Choice or mc:Fallback holding the paragraph, or None."""
    for ancestor in paragraph.iterancestors():
        if ancestor.tag == _CHOICE or ancestor.tag == _FALLBACK:
            return ancestor
    return None


def alternate_twins(paragraphs: list[Any], text: Callable[[Any], str]) -> set[int]:
    """The indexes of `_alternate_twin_of`."""
    return set(alternate_twin_of(paragraphs, text))


def alternate_twin_of(paragraphs: list[Any], text: Callable[[Any], str]) -> dict[int, int]:
    """The indexes of the paragraphs of an mc:Fallback that repeat their
    mc:Choice: the branches hold as many paragraphs, and the paragraph at
    the same place among its branch's paragraphs has the same text. Such a
    paragraph (a text box saved in a modern and a legacy form) gives no unit
    of its own, and takes the translation of the paragraph it repeats (its
    index, by the repeat's); the worker makes the same choice."""
    branches: dict[Any, list[int]] = {}
    fallbacks: list[Any] = []
    for index, paragraph in enumerate(paragraphs):
        branch = _alternate_branch(paragraph)
        if branch is None:
            continue
        members = branches.get(branch)
        if members is None:
            members = []
            branches[branch] = members
            if branch.tag == _FALLBACK:
                fallbacks.append(branch)
        members.append(index)
    twins: dict[int, int] = {}
    for fallback in fallbacks:
        alternate = fallback.getparent()
        if alternate is None or alternate.tag != _ALTERNATE_CONTENT:
            continue
        choice: list[int] | None = None
        for child in alternate:
            if child.tag == _CHOICE and child in branches:
                choice = branches[child]
                break
        repeats = branches[fallback]
        if choice is None or len(choice) != len(repeats):
            continue
        for repeat, original in zip(repeats, choice):
            if text(paragraphs[repeat]) == text(paragraphs[original]):
                twins[repeat] = original
    return twins
