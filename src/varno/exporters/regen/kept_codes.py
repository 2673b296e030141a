"""The segment markers of a target, kept through a translation without codes.

A target split into segments (`mrk mtype="seg"`, with the attributes a tool
keeps on each, such as its status) is read with the markers as codes. A
translation written as plain text has no place for them: left to themselves
they would go, an emptied target with them, without a word. `held_codes`
copies them before the target is rebuilt and `put_codes_after` puts them
back after the new text, in the order they stood, each with its attributes.
A marker keeps the elements inside it (a `g` whose content is text keeps its
elements only) but not its text, which the translation replaced; any other
code keeps its content as read, which is native data, not text. Comments and
processing instructions are left to `target_marks`.

So is one end of an XLIFF 2 annotation (`sm`, `em`) whose other end stands
in another segment of the unit: a translation that leaves it out would
leave the other end alone, which the format does not allow.
"""

from __future__ import annotations

import copy
import re
from typing import Any

from lxml import etree  # type: ignore[import-untyped]

__all__ = [
    "held_codes",
    "holds_annotation_ends",
    "holds_segment_markers",
    "lone_annotation_ends",
    "put_codes_after",
    "code_names",
]

# Codes whose content is the text they span.
_TEXT_CODES: frozenset[str] = frozenset({"g", "mrk", "pc", "hi"})
# A start tag that may be a segment marker's, in a target's markup as written.
_SEGMENT_MARKER = re.compile(r"""<(?:[\w.-]+:)?mrk\s[^>]*\bmtype\s*=\s*["']seg["']""")
# A start tag that may be an annotation end's, likewise.
_ANNOTATION_END = re.compile(r"<(?:[\w.-]+:)?[se]m[\s/>]")
_XLIFF2 = "urn:oasis:names:tc:xliff:document:2."


def holds_segment_markers(markup: str | None) -> bool:
    """Whether a target's markup, as written, may hold a segment marker:
    only such a target needs its markers kept (`held_codes` tells for sure)."""
    return markup is not None and _SEGMENT_MARKER.search(markup) is not None


def holds_annotation_ends(markup: str | None) -> bool:
    """Whether a target's markup, as written, may hold an XLIFF 2 annotation
    end (`lone_annotation_ends` tells which stand alone)."""
    return markup is not None and _ANNOTATION_END.search(markup) is not None


def lone_annotation_ends(target: Any) -> list[Any]:
    """The XLIFF 2 `sm` and `em` inside `target` whose other end it does not
    hold (it stands in another segment of the unit), in document order."""
    ends = [
        node
        for node in target.iterdescendants()
        if isinstance(node.tag, str) and node.tag.startswith("{" + _XLIFF2) and etree.QName(node).localname in ("sm", "em")
    ]
    starts = {node.get("id") for node in ends if etree.QName(node).localname == "sm"}
    closes = {node.get("startRef") for node in ends if etree.QName(node).localname == "em"}
    return [
        node
        for node in ends
        if (etree.QName(node).localname == "sm" and node.get("id") not in closes)
        or (etree.QName(node).localname == "em" and node.get("startRef") not in starts)
    ]


def kept_annotation_end(end: Any) -> Any:
    """A copy of an annotation end, without the text after it."""
    kept = copy.deepcopy(end)
    kept.tail = None
    return kept


def held_codes(target: Any) -> list[Any]:
    """Copies of the segment markers inside `target`, in order, without the
    text the translation replaces and without comments or processing
    instructions. A marker a tool put inside other codes (a `g` around the
    whole segment) keeps those codes around it, emptied of everything else,
    so that it stands where the file's schema looks for it. Other codes go
    where the translation leaves them out: they are its own, and the
    preparation of an edited unit warns of them (an emptied translation is
    no translation yet)."""
    codes: list[Any] = []
    lone = lone_annotation_ends(target)
    for child in target:
        if not isinstance(child.tag, str):
            continue
        if _is_segment_marker(child):
            codes.append(_kept_marker(child))
        elif _holds_segment_marker(child):
            codes.append(_kept_around_markers(child))
        else:
            # An annotation end, or one inside a code the translation drops.
            codes.extend(kept_annotation_end(end) for end in lone if end is child or end in child.iterdescendants())
    return codes


def _kept_marker(marker: Any) -> Any:
    kept = copy.deepcopy(marker)
    kept.tail = None
    drop_marks(kept)
    if etree.QName(kept).localname in _TEXT_CODES:
        _drop_text(kept)
    return kept


def _holds_segment_marker(element: Any) -> bool:
    return any(isinstance(node.tag, str) and _is_segment_marker(node) for node in element.iterdescendants())


def _kept_around_markers(code: Any) -> Any:
    """An empty copy of `code` holding, in order, its segment markers and the
    codes around them."""
    shell = etree.Element(code.tag, dict(code.attrib), nsmap=code.nsmap)
    for child in code:
        if not isinstance(child.tag, str):
            continue
        if _is_segment_marker(child):
            shell.append(_kept_marker(child))
        elif _holds_segment_marker(child):
            shell.append(_kept_around_markers(child))
    return shell


def put_codes_after(target: Any, codes: list[Any]) -> None:
    """Append `codes` to the content of `target`, after its text."""
    for code in codes:
        target.append(code)


def code_names(codes: list[Any]) -> str:
    """The segment markers of kept codes as a warning names them: `mrk '1', mrk '2'`."""
    names: list[str] = []
    # A code kept around markers is named by the markers it holds.
    markers = [
        node
        for code in codes
        for node in code.iter()
        if isinstance(node.tag, str) and (_is_segment_marker(node) or etree.QName(node).localname in ("sm", "em"))
    ]
    for code in markers:
        name: str = etree.QName(code).localname
        key = code.get("id") or code.get("mid") or code.get("startRef") or code.get("i") or code.get("x")
        names.append(name + " " + repr(key) if key else name)
    return ", ".join(names)


def _is_segment_marker(element: Any) -> bool:
    return bool(etree.QName(element).localname == "mrk" and element.get("mtype") == "seg")


def _drop_text(element: Any) -> None:
    element.text = None
    for child in element:
        child.tail = None
        if isinstance(child.tag, str) and etree.QName(child).localname in _TEXT_CODES:
            _drop_text(child)


def drop_marks(element: Any) -> None:
    """Takes the comments and processing instructions out of the element's
    tree, keeping the text around each."""
    for mark in list(element.iter(etree.Comment, etree.ProcessingInstruction)):
        parent: Any = mark.getparent()
        if parent is None:
            continue
        # The text after the mark joins the text before it.
        tail: str = mark.tail or ""
        previous: Any = mark.getprevious()
        if previous is not None:
            previous.tail = (previous.tail or "") + tail
        else:
            parent.text = (parent.text or "") + tail
        parent.remove(mark)
