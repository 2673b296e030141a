"""WordprocessingML text read in process: which parts, their container
labels, paragraph text, and one unit per paragraph and per picture's
alternative text. A paragraph's objects and anchors are codes of its unit
after its formatting codes, and what they hold is no text of it
(`varno.office.paragraph_marks`). A paragraph that an mc:Fallback repeats from its
mc:Choice gives no unit of its own (its index still counts).

The ids follow the worker's scheme exactly ("docx:" container ":p/" index),
since a document read here may be written back by the worker and the other
way round; reinsertion recomputes them with these same functions.

Errors: `OfficePackageError` "DOCX text unit exceeds max_text_unit_chars".
"""

from __future__ import annotations

from collections.abc import Callable, Iterator
from typing import Any, Final

from varno.office.errors import OfficePackageError
from varno.office.options import OfficeImportOptions
from varno.office.package import (
    alternate_twins,
    iter_elements,
    is_blank,
    is_element,
    local_name, local_name as _local_name,
    text_content,
    check_options,
)
from varno.office.hyphens import HYPHENS
from varno.office.inline_codes import source_tags
from varno.office.paragraph_marks import LengthOf, Mark, docx_marks, mark_codes, mark_order, marked_elements
from varno.office.run_codes import docx_codes
from varno.office.units import office_data, office_data as _office_data, OfficeUnit, OfficeUnit as _OfficeUnit

WORD_NS: Final = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
_PARAGRAPH: Final = "{" + WORD_NS + "}p"
_TABS: Final = "{" + WORD_NS + "}tabs"
_RUN: Final = "{" + WORD_NS + "}r"
_TEXT_ELEMENTS: Final = frozenset({"t", "tab", "br", "cr", *HYPHENS})
# A drawing's own properties and its picture's non-visual properties both
# carry the description; the drawing's is the one that is shown and edited.
_DRAWING_FRAMES: Final = frozenset({"inline", "anchor"})


def docx_parts(names: set[str], options: OfficeImportOptions) -> list[str]:
    check_options(options)
    parts = ["word/document.xml"]
    if options.include_headers_footers:
        parts.extend(
            sorted(
                name
                for name in names
                if (name.startswith("word/header") or name.startswith("word/footer")) and name.endswith(".xml")
            )
        )
    if options.include_comments and "word/comments.xml" in names:
        parts.append("word/comments.xml")
    for name in ("word/footnotes.xml", "word/endnotes.xml"):
        if name in names:
            parts.append(name)
    return parts
_docx_parts = docx_parts


def _stem(part: str) -> str:
    name = part.rpartition("/")[2]
    return name.rpartition(".")[0] if "." in name else name


def docx_container(part: str) -> str:
    if part == "word/document.xml":
        return "body"
    # As the worker labels them: every occurrence of the word is removed, and
    # word/header.xml is plain "header/".
    if part.startswith("word/header"):
        return "header/" + _stem(part).replace("header", "")
    if part.startswith("word/footer"):
        return "footer/" + _stem(part).replace("footer", "")
    if part == "word/comments.xml":
        return "comment"
    return _stem(part)
_docx_container = docx_container


class _TextWalk:
    """The text of a paragraph's own runs, read past its marks: each mark
    element's text offset is noted instead of its text."""

    def __init__(self, marked: dict[int, Any]) -> None:
        self.pieces: list[str] = []
        self.length = 0
        self.marked = marked
        self.places: dict[int, int] = {}

    def add(self, text: str) -> None:
        self.pieces.append(text)
        self.length += len(text)


def docx_paragraph_text(paragraph: Any) -> str:
    """The paragraph's own text: runs, tabs, breaks and hyphens (as U+2011
    and U+00AD, `varno.office.hyphens`) of WordprocessingML.

    A paragraph nested in this one (a text box) is a unit of its own and is
    not repeated here; tab-stop definitions and math text are no text, and
    neither is what a mark holds (`varno.office.paragraph_marks`)."""
    walk = _TextWalk(marked_elements(docx_marks(paragraph)))
    _collect_text(paragraph, walk)
    return "".join(walk.pieces)
_docx_paragraph_text = docx_paragraph_text


def docx_text_and_marks(paragraph: Any) -> tuple[str, list[Mark], dict[int, int]]:
    """The paragraph's text, its marks, and the text offset of each mark
    element by its id."""
    marks = docx_marks(paragraph)
    walk = _TextWalk(marked_elements(marks))
    _collect_text(paragraph, walk)
    return "".join(walk.pieces), marks, walk.places


def docx_text_past(paragraph: Any, marks: list[Mark]) -> tuple[str, dict[int, int]]:
    """The paragraph's text past `marks`, and the text offset of each mark
    element by its id."""
    walk = _TextWalk(marked_elements(marks))
    _collect_text(paragraph, walk)
    return "".join(walk.pieces), walk.places


def docx_text_of(marked: dict[int, Any]) -> Callable[[Any], str]:
    """The text an element adds to its paragraph, past `marked`."""

    def text_of(element: Any) -> str:
        walk = _TextWalk(marked)
        _collect_child(element, "", walk)
        return "".join(walk.pieces)

    return text_of


def docx_length_of(marked: dict[int, Any]) -> LengthOf:
    """The length of the text an element adds to its paragraph, past `marked`."""

    def length_of(element: Any) -> int:
        walk = _TextWalk(marked)
        _collect_child(element, "", walk)
        return walk.length

    return length_of


def _collect_text(element: Any, walk: _TextWalk) -> None:
    tag: str = element.tag
    for child in element:
        if is_element(child):
            _collect_child(child, tag, walk)


def _collect_child(child: Any, parent_tag: str, walk: _TextWalk) -> None:
    if id(child) in walk.marked:
        # A mark inside another (an object in a link emptied for want of
        # its text) stands where that one does.
        for node in child.iter():
            if id(node) in walk.marked:
                walk.places[id(node)] = walk.length
        return
    tag: str = child.tag
    if not tag.startswith("{" + WORD_NS + "}"):
        _collect_text(child, walk)
        return
    local = local_name(tag)
    if local == "p":
        return
    if local not in _TEXT_ELEMENTS:
        _collect_text(child, walk)
    elif local == "t":
        walk.add(text_content(child))
    elif local == "tab":
        if parent_tag != _TABS:
            walk.add("\t")
    elif local in HYPHENS:
        if parent_tag == _RUN:
            walk.add(HYPHENS[local])
    else:
        walk.add("\n")


def extract_docx_part(root: Any, part: str, fingerprint: str, options: OfficeImportOptions) -> list[OfficeUnit]:
    check_options(options)
    container = docx_container(part)
    units: list[OfficeUnit] = []
    paragraphs = list(root.iter(_PARAGRAPH))
    twins = alternate_twins(paragraphs, docx_paragraph_text)
    for index, paragraph in enumerate(paragraphs):
        if index in twins:
            continue
        text, marks, places = docx_text_and_marks(paragraph)
        if is_blank(text):
            continue
        if len(text) > options.max_text_unit_chars:
            raise OfficePackageError("DOCX text unit exceeds max_text_unit_chars")
        data = office_data(text, "docx", part, container, fingerprint)
        codes = docx_codes(paragraph)
        order = mark_order(marks, len(codes))
        if marks:
            codes = codes + mark_codes(marks, places, len(codes))
        if codes:
            data.tags = source_tags(text, codes, order)
        units.append(OfficeUnit("docx:" + container + ":p/" + str(index), data, part, index))
    if options.include_alt_text:
        units.extend(_extract_alt_text(root, "docx", part, container, fingerprint, len(units)))
    return units
_extract_docx_part = extract_docx_part


def _alt_candidate(element: Any) -> str | None:
    descr = element.get("descr")
    if descr:
        return str(descr)
    title = element.get("title")
    return None if title is None else str(title)


def _shown_by_frame(element: Any) -> bool:
    """True for a picture's own properties inside a drawing frame whose
    properties already give the alternative text."""
    if local_name(element.tag) != "cNvPr":
        return False
    for ancestor in element.iterancestors():
        if local_name(ancestor.tag) in _DRAWING_FRAMES:
            for child in ancestor:
                if is_element(child) and local_name(child.tag) == "docPr":
                    candidate = _alt_candidate(child)
                    return candidate is not None and not is_blank(candidate)
            return False
    return False


def _extract_alt_text(
    root: Any, file_format: str, part: str, container: str, fingerprint: str, offset: int
) -> list[OfficeUnit]:
    units: list[OfficeUnit] = []
    for position, element in enumerate(iter_elements(root)):
        candidate = _alt_candidate(element)
        if candidate is None or is_blank(candidate) or _shown_by_frame(element):
            continue
        data = office_data(candidate, file_format, part, container, fingerprint)
        data.extensions["office.alt_text"] = "true"
        unit_id = file_format + ":" + container + ":alt/" + str(offset + position)
        units.append(OfficeUnit(unit_id, data, part, -1))
    return units


def docx_alt_targets(root: Any, offset: int) -> Iterator[tuple[int, Any, str]]:
    """(alt index, element, attribute) of every alternative text that
    extraction made a unit of; the index follows extraction's count."""
    for position, element in enumerate(iter_elements(root)):
        candidate = _alt_candidate(element)
        if candidate is None or is_blank(candidate) or _shown_by_frame(element):
            continue
        attribute = "descr" if element.get("descr") else "title"
        yield offset + position, element, attribute


def showing_frame(element: Any) -> Any:
    """The frame properties (docPr) that give the alternative text of a
    picture's own properties (cNvPr), or None."""
    if not _shown_by_frame(element):
        return None
    for ancestor in element.iterancestors():
        if local_name(ancestor.tag) in ("inline", "anchor"):
            for child in ancestor:
                if is_element(child) and local_name(child.tag) == "docPr":
                    return child
    return None
