"""The document type declaration a regenerated file carries.

The readers never load an external DTD or resolve an external entity, and
refuse a reference to one; a regenerated file must not hand either to the
next tool that reads it. `confined_doctype` keeps a declaration's root name
and external identifier as written (the formats' own DTDs, "tmx14.dtd" and
the like, are named there), its internal entity, element, attribute and
notation declarations, comments and processing instructions, and drops
every external entity declaration, every parameter entity declaration and
every parameter entity reference. It returns the names of
the general entities it dropped: a document that still refers to one would
be broken by the drop, and `refuse_dropped_references` refuses it with the
readers' own message. Packages copied member by member (IDML, DOCX,
PPTX) are refused instead when one of their members declares such an
entity or any external DTD, which their parts never do
(`outside_pointing_member`).
"""

from __future__ import annotations

import re
import zipfile
from typing import Final

_DOCTYPE_HEAD: Final = re.compile(r"<!DOCTYPE\s+([^\s\[>]+)")
_ENTITY: Final = re.compile(r"<!ENTITY\s+(%\s+)?([^\s%>]+)\s+(SYSTEM|PUBLIC)?")


def confined_doctype(declaration: str) -> tuple[str, tuple[str, ...]]:
    """`declaration` (a whole `<!DOCTYPE ...>`) without the entities that
    point outside the document, and the names of the general entities
    dropped from it. Its name and external identifier stay as written."""
    head = _DOCTYPE_HEAD.match(declaration)
    if head is None:
        return declaration, ()
    subset_start = _subset_start(declaration, head.end())
    if subset_start < 0:
        return declaration, ()
    subset = declaration[subset_start + 1 : declaration.rfind("]")]
    kept, dropped = _confined_subset(subset)
    if len(kept) == len(subset):
        return declaration, ()
    if not kept.strip():
        return declaration[:subset_start].rstrip() + ">", dropped
    return declaration[:subset_start] + "[" + kept + "]>", dropped


class DroppedEntityReference(ValueError):
    """A document refers to an entity `confined_doctype` dropped."""


# Where "&name;" is text, not a reference: CDATA sections and comments.
_LITERAL_SECTIONS: Final = re.compile(r"<!\[CDATA\[.*?\]\]>|<!--.*?-->", re.DOTALL)


def refuse_dropped_references(text: str, dropped: tuple[str, ...]) -> None:
    """Refuse text that refers to an entity `confined_doctype` dropped; the
    same letters inside a CDATA section or a comment are text."""
    for name in dropped:
        reference = "&" + name + ";"
        if reference in text and reference in _LITERAL_SECTIONS.sub("", text):
            raise DroppedEntityReference("unresolved XML entity reference: " + reference)


def _first_unquoted(text: str, index: int, stops: str) -> int:
    """The index of the first character of `stops` at or after `index` that
    stands outside quotes; -1 without one."""
    quote = ""
    while index < len(text):
        char = text[index]
        if quote:
            if char == quote:
                quote = ""
        elif char in "\"'":
            quote = char
        elif char in stops:
            return index
        index += 1
    return -1


def _subset_start(declaration: str, index: int) -> int:
    """Where the internal subset opens, after any quoted identifiers; -1 without one."""
    found = _first_unquoted(declaration, index, "[>")
    return found if found >= 0 and declaration[found] == "[" else -1


def _markup_end(subset: str, start: int) -> int:
    """The end of the declaration at `start`, quotes taken into account."""
    found = _first_unquoted(subset, start + 2, ">")
    return found + 1 if found >= 0 else len(subset)


def _confined_subset(subset: str) -> tuple[str, tuple[str, ...]]:
    kept: list[str] = []
    dropped: list[str] = []
    index = 0
    while index < len(subset):
        if subset.startswith("<!--", index):
            end = subset.find("-->", index + 4)
            end = len(subset) if end < 0 else end + 3
        elif subset.startswith("<?", index):
            end = subset.find("?>", index + 2)
            end = len(subset) if end < 0 else end + 2
        elif subset.startswith("<!", index):
            end = _markup_end(subset, index)
            entity = _ENTITY.match(subset, index)
            if entity is not None and (entity.group(1) or entity.group(3)):
                if not entity.group(1):
                    dropped.append(entity.group(2))
                index = end
                continue
        elif subset[index] == "%":
            # A parameter entity reference: what it would pull in is outside.
            end = subset.find(";", index)
            index = len(subset) if end < 0 else end + 1
            continue
        else:
            end = index + 1
        kept.append(subset[index:end])
        index = end
    return "".join(kept), tuple(dropped)


def points_outside(declaration: str) -> bool:
    """Whether `declaration` holds anything `confined_doctype` drops."""
    head = _DOCTYPE_HEAD.match(declaration)
    if head is None:
        return False
    subset_start = _subset_start(declaration, head.end())
    identifier = declaration[head.end() : subset_start if subset_start >= 0 else len(declaration) - 1]
    if identifier.strip():
        return True
    if subset_start < 0:
        return False
    subset = declaration[subset_start + 1 : declaration.rfind("]")]
    kept, dropped = _confined_subset(subset)
    return bool(dropped) or len(kept) != len(subset)


# How much of a package member is read to find its document type
# declaration: a first look, and all a declaration may take.
_FIRST_BYTES: Final = 4096
_ROOT_START: Final = re.compile(rb"<[A-Za-z_]")
_MEMBER_HEAD_BYTES: Final = 1048576


def member_doctype(data: bytes) -> str:
    """The document type declaration at the head of an XML member (its first
    bytes), or "" when it has none before its root element."""
    if data.startswith((b"\xff\xfe", b"\xfe\xff")):
        text = data.decode("utf-16", "replace")
    else:
        text = data.decode("utf-8", "replace")
    start = text.find("<!DOCTYPE")
    if start < 0:
        return ""
    element = re.search(r"<[^?!]", text)
    if element is not None and element.start() < start:
        return ""
    end = doctype_end(text, start)
    return text[start:end] if end > start else text[start:]


def doctype_end(text: str, start: int) -> int:
    """The end of the `<!DOCTYPE ...>` at `start`, or -1 when it is not complete."""
    index = start + len("<!DOCTYPE")
    quote = ""
    in_subset = False
    length = len(text)
    while index < length:
        char = text[index]
        if quote:
            if char == quote:
                quote = ""
        elif char == '"' or char == "'":
            quote = char
        elif in_subset and text.startswith("<!--", index):
            end = text.find("-->", index + 4)
            if end < 0:
                return -1
            index = end + 3
            continue
        elif in_subset and text.startswith("<?", index):
            # A processing instruction in the subset may hold "]" or ">".
            end = text.find("?>", index + 2)
            if end < 0:
                return -1
            index = end + 2
            continue
        elif char == "[":
            in_subset = True
        elif char == "]":
            in_subset = False
        elif char == ">" and not in_subset:
            return index + 1
        index += 1
    return -1


def outside_pointing_member(archive: zipfile.ZipFile) -> str | None:
    """The first XML member of a package whose document type declaration
    points outside it (None when there is none): a package that is copied
    member by member would hand it on."""
    for info in archive.infolist():
        if info.is_dir() or not info.filename.lower().endswith((".xml", ".rels")):
            continue
        declaration = member_doctype(_member_head(archive, info))
        if declaration and points_outside(declaration):
            return info.filename
    return None


def _member_head(archive: zipfile.ZipFile, info: zipfile.ZipInfo) -> bytes:
    """The bytes of a member up to its root element, as far as a declaration may reach."""
    with archive.open(info, "r") as member:
        head = member.read(_FIRST_BYTES)
        root = _ROOT_START.search(head)
        if root is not None and b"<!DOCTYPE" not in head[: root.start()]:
            return head[: root.start()]  # the root begins before any declaration
        return head + member.read(_MEMBER_HEAD_BYTES - len(head))
