"""PresentationML text read in process: one unit per DrawingML paragraph,
comment text, translatable document property and alternative-text
attribute of a part.

Containers, areas and ids follow the worker's scheme ("slide/3", the slide
number read as an integer), since a document read here may be written back
by the worker; reinsertion recomputes them with these same functions. Where
two parts of one package would share a container (slide1 and slide01), the
later part takes a label built from its file name, so no id is given twice. A paragraph
that an mc:Fallback repeats from its mc:Choice gives no unit of its own.

Errors: `OfficePackageError` "PPTX text unit exceeds max_text_unit_chars";
`TypeError` for wrongly typed arguments.
"""

from __future__ import annotations

from typing import Any, Final

from varno.type_checks import expected_type_error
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
from varno.office.pptx_parts import is_hidden_slide, is_hidden_slide as _is_hidden_slide, slide_number_value, stem
from varno.office.inline_codes import source_tags
from varno.office.paragraph_marks import Mark, mark_codes, mark_order, pptx_marks
from varno.office.run_codes import pptx_codes
from varno.office.units import office_data, office_data as _office_data, OfficeUnit, OfficeUnit as _OfficeUnit

DRAWING_NS: Final = "http://schemas.openxmlformats.org/drawingml/2006/main"
_DRAWING_PREFIX: Final = "{" + DRAWING_NS + "}"
_PARAGRAPH: Final = _DRAWING_PREFIX + "p"
PPTX_METADATA_PROPERTIES: Final = frozenset(
    {
        "category",
        "contentStatus",
        "coverage",
        "creator",
        "description",
        "identifier",
        "keywords",
        "language",
        "publisher",
        "relation",
        "rights",
        "source",
        "subject",
        "title",
        "type",
    }
)
_AREAS: Final = (
    ("ppt/slides/slide", "slides"),
    ("ppt/notesSlides/notesSlide", "speaker_notes"),
    ("ppt/slideMasters/slideMaster", "slide_masters"),
    ("ppt/slideLayouts/slideLayout", "slide_layouts"),
    ("ppt/notesMasters/notesMaster", "notes_masters"),
    ("ppt/handoutMasters/handoutMaster", "handout_masters"),
    ("ppt/comments/comment", "comments"),
    ("ppt/charts/chart", "charts"),
    ("ppt/diagrams/data", "diagrams"),
)
_FOLDERS: Final = (
    ("ppt/slideLayouts/", "layout/"),
    ("ppt/slideMasters/", "master/"),
    ("ppt/notesMasters/", "notes-master/"),
    ("ppt/handoutMasters/", "handout-master/"),
    ("ppt/comments/", "comment/"),
    ("ppt/charts/", "chart/"),
    ("ppt/diagrams/", "diagram/"),
    ("docProps/", "metadata/"),
)


def _check_str(value: object) -> str:
    if not isinstance(value, str):
        raise expected_type_error("str", value)
    return value


def is_pptx_comment_part(part: str) -> bool:
    return _check_str(part).startswith("ppt/comments/comment")
_is_pptx_comment_part = is_pptx_comment_part


def is_pptx_metadata_part(part: str) -> bool:
    return _check_str(part).startswith("docProps/core") or part.startswith("docProps/custom")
_is_pptx_metadata_part = is_pptx_metadata_part


def pptx_area(part: str) -> str:
    _check_str(part)
    for prefix, area in _AREAS:
        if part.startswith(prefix):
            return area
    return "document_metadata" if is_pptx_metadata_part(part) else ""
_pptx_area = pptx_area


def pptx_area_enabled(part: str, options: OfficeImportOptions) -> bool:
    check_options(options)
    area = pptx_area(part)
    switches = {
        "slides": options.include_slides,
        "speaker_notes": options.include_speaker_notes and options.include_notes,
        "slide_masters": options.include_slide_masters and options.include_master_layout_content,
        "slide_layouts": options.include_slide_layouts and options.include_master_layout_content,
        "notes_masters": options.include_notes_masters,
        "handout_masters": options.include_handout_masters,
        "comments": options.include_comments,
        "charts": options.include_charts,
        "diagrams": options.include_diagrams,
        "document_metadata": options.include_document_metadata,
    }
    return switches.get(area, False)
_pptx_area_enabled = pptx_area_enabled


def pptx_container(part: str) -> str:
    _check_str(part)
    if part.startswith("ppt/slides/slide"):
        return "slide/" + str(slide_number_value(part))
    if part.startswith("ppt/notesSlides/notesSlide"):
        return "slide/" + str(slide_number_value(part)) + ":notes"
    for folder, label in _FOLDERS:
        if part.startswith(folder):
            return label + stem(part)
    return stem(part)
_pptx_container = pptx_container


def _named_container(part: str) -> str:
    """The label of a slide or notes part that lost its number to another
    part of the same number (slide01 beside slide1)."""
    if part.startswith("ppt/notesSlides/notesSlide"):
        return "slide/" + stem(part) + ":notes"
    return "slide/" + stem(part)


def pptx_containers(parts: list[str]) -> dict[str, str]:
    """The container of every listed part, each used by one part only; the
    first part with a label keeps it."""
    containers: dict[str, str] = {}
    taken: set[str] = set()
    for part in parts:
        for candidate in (pptx_container(part), _named_container(part), "part/" + part):
            if candidate not in taken:
                break
        taken.add(candidate)
        containers[part] = candidate
    return containers


def _collect_text(element: Any, pieces: list[str]) -> None:
    for child in element:
        if not is_element(child):
            continue
        tag: str = child.tag
        if tag == _DRAWING_PREFIX + "fld":
            continue  # field text (slide numbers, dates) is not translatable
        if tag == _DRAWING_PREFIX + "t":
            pieces.append(text_content(child))
        elif tag == _DRAWING_PREFIX + "br":
            pieces.append("\n")
        else:
            _collect_text(child, pieces)


def pptx_paragraph_text(paragraph: Any) -> str:
    """The text of an a:p's runs and breaks; what else it holds (a text
    field, math, an element of another vocabulary) is a mark of it
    (`varno.office.paragraph_marks`), not text."""
    pieces: list[str] = []
    for child in paragraph:
        if not is_element(child):
            continue
        if child.tag == _DRAWING_PREFIX + "br":
            pieces.append("\n")
        elif child.tag == _DRAWING_PREFIX + "r":
            _collect_text(child, pieces)
    return "".join(pieces)
_pptx_paragraph_text = pptx_paragraph_text


def pptx_length(element: Any) -> int:
    """The length of the text an element of a paragraph, or of one of its
    runs, adds to the paragraph."""
    tag: str = element.tag
    if tag == _DRAWING_PREFIX + "t":
        return len(text_content(element))
    if tag == _DRAWING_PREFIX + "br":
        return 1
    if tag != _DRAWING_PREFIX + "r":
        return 0
    pieces: list[str] = []
    _collect_text(element, pieces)
    return sum(len(piece) for piece in pieces)


def pptx_mark_places(paragraph: Any) -> tuple[list[Mark], dict[int, int]]:
    """The paragraph's text fields and the text offset of each by its id."""
    marks = pptx_marks(paragraph)
    places: dict[int, int] = {}
    if marks:
        offset = 0
        for child in paragraph:
            if is_element(child):
                places[id(child)] = offset
                offset += pptx_length(child)
    return marks, places


def _validate_pptx_text(text: str, options: OfficeImportOptions) -> None:
    if len(text) > options.max_text_unit_chars:
        raise OfficePackageError("PPTX text unit exceeds max_text_unit_chars")


def _unit(unit_id: str, text: str, part: str, container: str, fingerprint: str, index: int, extra: dict[str, str]) -> OfficeUnit:
    data = office_data(text, "pptx", part, container, fingerprint)
    data.extensions.update(extra)
    return OfficeUnit(unit_id, data, part, index)


def _extract_pptx_paragraphs(
    root: Any, part: str, container: str, fingerprint: str, options: OfficeImportOptions
) -> list[OfficeUnit]:
    area = pptx_area(part)
    extra = {"office.area": area}
    if part.startswith("ppt/slides/slide") or part.startswith("ppt/notesSlides/notesSlide"):
        number = slide_number_value(part)
        if number > 0:
            extra["office.slide_number"] = str(number)
    units: list[OfficeUnit] = []
    paragraphs = list(root.iter(_PARAGRAPH))
    twins = alternate_twins(paragraphs, pptx_paragraph_text)
    for index, paragraph in enumerate(paragraphs):
        if index in twins:
            continue  # repeats its mc:Choice twin
        text = pptx_paragraph_text(paragraph)
        if not text or (area != "diagrams" and is_blank(text)):
            continue
        _validate_pptx_text(text, options)
        unit_id = "pptx:" + container + ":p/" + str(index)
        unit = _unit(unit_id, text, part, container, fingerprint, index, extra)
        codes = pptx_codes(paragraph, text)
        marks, places = pptx_mark_places(paragraph)
        order = mark_order(marks, len(codes))
        if marks:
            codes = codes + mark_codes(marks, places, len(codes))
        if codes:
            unit.data.tags = source_tags(text, codes, order)
        units.append(unit)
    return units


def _extract_pptx_comments(
    root: Any, part: str, container: str, fingerprint: str, options: OfficeImportOptions
) -> list[OfficeUnit]:
    units: list[OfficeUnit] = []
    extra = {"office.area": "comments", "office.node_kind": "comment"}
    for index, element in enumerate(iter_elements(root)):
        if local_name(element.tag) != "text":
            continue
        text = text_content(element)
        if is_blank(text):
            continue
        _validate_pptx_text(text, options)
        unit_id = "pptx:" + container + ":comment/" + str(index)
        units.append(_unit(unit_id, text, part, container, fingerprint, index, extra))
    return units


def pptx_metadata_property(element: Any, part: str) -> str | None:
    tag: object = element.tag
    if not isinstance(tag, str):
        raise expected_type_error("str", tag)
    if _check_str(part).startswith("docProps/core"):
        local = local_name(tag)
        return local if local in PPTX_METADATA_PROPERTIES else None
    parent = element.getparent()
    if parent is None or local_name(parent.tag) != "property":
        return None
    if any(is_element(child) for child in element):
        return None
    # A present but empty name gives no property, as the worker reads it.
    name = parent.get("name")
    if name is not None:
        return str(name) or None
    return local_name(tag)
_pptx_metadata_property = pptx_metadata_property


# The value types of a custom property that are not text: numbers, dates,
# flags and identifiers.
_VALUE_TYPES: Final = frozenset(
    {"i1", "i2", "i4", "i8", "int", "ui1", "ui2", "ui4", "ui8", "uint", "r4", "r8", "decimal", "bool", "date",
     "filetime", "cy", "error", "clsid"}
)  # fmt: skip


def is_value_property(element: Any, part: str) -> bool:
    """Whether a property element holds a value that is not text (the
    document's language tag, a number, date or flag of a custom property):
    offered as a unit, but a translation never changes it."""
    local = local_name(element.tag)
    if _check_str(part).startswith("docProps/core"):
        return local == "language"
    return local in _VALUE_TYPES


def _extract_pptx_metadata(
    root: Any, part: str, container: str, fingerprint: str, options: OfficeImportOptions
) -> list[OfficeUnit]:
    units: list[OfficeUnit] = []
    for index, element in enumerate(iter_elements(root)):
        name = pptx_metadata_property(element, part)
        if name is None:
            continue
        text = text_content(element)
        if is_blank(text):
            continue
        _validate_pptx_text(text, options)
        unit_id = "pptx:" + container + ":property/" + name + "/" + str(index)
        extra = {"office.area": "document_metadata", "office.node_kind": "metadata", "office.property": name}
        units.append(_unit(unit_id, text, part, container, fingerprint, index, extra))
    return units


def _extract_pptx_alt_text(
    root: Any, part: str, container: str, fingerprint: str, options: OfficeImportOptions
) -> list[OfficeUnit]:
    units: list[OfficeUnit] = []
    for index, element in enumerate(iter_elements(root)):
        for attribute in ("title", "descr"):
            value = element.get(attribute)
            if value is None or is_blank(str(value)):
                continue
            text = str(value)
            _validate_pptx_text(text, options)
            unit_id = "pptx:" + container + ":alt/" + str(index) + "/" + attribute
            extra = {"office.area": "alt_text", "office.alt_text": "true", "office.attribute": attribute}
            units.append(_unit(unit_id, text, part, container, fingerprint, index, extra))
    return units


def extract_pptx_part(
    root: Any, part: str, fingerprint: str, options: OfficeImportOptions, *, container: str | None = None
) -> list[OfficeUnit]:
    """The units of one part: its area's units, then its alternative texts.
    `container` replaces the part's own label (see `_pptx_containers`)."""
    _check_str(part)
    _check_str(fingerprint)
    check_options(options)
    if not options.include_hidden_slides and is_hidden_slide(root, part):
        return []
    label = pptx_container(part) if container is None else container
    units: list[OfficeUnit] = []
    if pptx_area_enabled(part, options):
        if is_pptx_metadata_part(part):
            units.extend(_extract_pptx_metadata(root, part, label, fingerprint, options))
        elif is_pptx_comment_part(part):
            units.extend(_extract_pptx_comments(root, part, label, fingerprint, options))
        else:
            units.extend(_extract_pptx_paragraphs(root, part, label, fingerprint, options))
    if options.include_alt_text:
        units.extend(_extract_pptx_alt_text(root, part, label, fingerprint, options))
    return units
_extract_pptx_part = extract_pptx_part
