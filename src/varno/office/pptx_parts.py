"""Which parts of a presentation are read, and in which order.

Slides come in presentation order (hidden ones only when the options want
them), then the notes, layouts, masters, comments, charts and diagram data
found through the slides' relationships, then the document properties. Every
XML part read here goes through `_read_office_xml`, so `max_unit_bytes`
holds. Reinsertion lists parts with `_pptx_parts` too.

Errors: `OfficePackageError` "Relationship target escapes package: "
and the target; the errors of `_read_office_xml`.
"""

from __future__ import annotations

import zipfile
from typing import Any, Final

from varno.office.errors import OfficePackageError
from varno.office.options import OfficeImportOptions
from varno.office.package import iter_elements, read_office_xml, read_office_xml as _read_office_xml, check_options

PRESENTATION_NS: Final = "http://schemas.openxmlformats.org/presentationml/2006/main"
REL_NS: Final = "http://schemas.openxmlformats.org/package/2006/relationships"
_OFFICE_REL_NS: Final = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
_SLIDE_ID: Final = "{" + PRESENTATION_NS + "}sldId"
_RELATIONSHIP: Final = "{" + REL_NS + "}Relationship"
_RELATIONSHIP_ID: Final = "{" + _OFFICE_REL_NS + "}id"
_HIDDEN_VALUES: Final = frozenset({"0", "false", "no", "off"})
_ASCII_SPACE: Final = " \t\r\n\x0b\x0c"
_INT32_MAX: Final = 2147483647


def stem(part: str) -> str:
    name = part.rpartition("/")[2]
    return name.rpartition(".")[0] if "." in name else name


def _slide_number(part: str) -> str:
    """The ASCII digits of the part's file stem, in order."""
    return "".join(char for char in stem(part) if "0" <= char <= "9")


def slide_number_value(part: str) -> int:
    """The slide number as the worker reads it: 0 without digits or when
    it does not fit 32 bits."""
    digits = _slide_number(part)
    if not digits:
        return 0
    value = int(digits)
    return 0 if value > _INT32_MAX else value


def _pptx_numeric_part_key(part: str) -> tuple[int, str]:
    return slide_number_value(part), part


def _extend_distinct(parts: list[str], candidates: list[str]) -> None:
    for candidate in candidates:
        if candidate not in parts:
            parts.append(candidate)


def _matching_pptx_parts(names: set[str], prefix: str, *, numeric: bool = False) -> list[str]:
    found = [name for name in names if name.startswith(prefix) and name.endswith(".xml") and "/_rels/" not in name]
    if numeric:
        return sorted(found, key=_pptx_numeric_part_key)
    return sorted(found)


def _relationship_part(source_part: str) -> str:
    directory, _, name = source_part.rpartition("/")
    return (directory + "/" if directory else "") + "_rels/" + name + ".rels"


def _resolve_relationship_target(source_part: str, target: str) -> str:
    if target.startswith("/"):
        return target.lstrip("/")
    directory = source_part.rpartition("/")[0]
    segments: list[str] = [segment for segment in directory.split("/") if segment]
    for segment in target.split("/"):
        if segment in ("", "."):
            continue
        if segment == "..":
            if not segments:
                raise OfficePackageError("Relationship target escapes package: " + target)
            segments.pop()
        else:
            segments.append(segment)
    return "/".join(segments) if segments else "."


def _relationship_entries(zf: zipfile.ZipFile, part: str, options: OfficeImportOptions) -> list[Any]:
    root = read_office_xml(zf, part, options)
    return [element for element in iter_elements(root) if element.tag == _RELATIONSHIP]


def _read_relationships(zf: zipfile.ZipFile, part: str, options: OfficeImportOptions) -> dict[str, str]:
    table: dict[str, str] = {}
    for element in _relationship_entries(zf, part, options):
        rel_id = element.get("Id") or ""
        target = element.get("Target") or ""
        if rel_id and target and element.get("TargetMode") != "External":
            table[str(rel_id)] = str(target)
    return table


def _related_pptx_parts(
    zf: zipfile.ZipFile, names: set[str], source_parts: list[str], relationship_suffix: str, options: OfficeImportOptions
) -> list[str]:
    result: list[str] = []
    for source in source_parts:
        rels = _relationship_part(source)
        if rels not in names:
            continue
        for element in _relationship_entries(zf, rels, options):
            target = str(element.get("Target") or "")
            if not target or element.get("TargetMode") == "External":
                continue
            if not str(element.get("Type") or "").endswith(relationship_suffix):
                continue
            resolved = _resolve_relationship_target(source, target)
            if resolved in names and resolved not in result:
                result.append(resolved)
    return result


def _presentation_slide_parts(zf: zipfile.ZipFile, names: set[str], options: OfficeImportOptions) -> list[str]:
    presentation = "ppt/presentation.xml"
    rels = "ppt/_rels/presentation.xml.rels"
    if presentation not in names or rels not in names:
        return []
    table = _read_relationships(zf, rels, options)
    root = read_office_xml(zf, presentation, options)
    slides: list[str] = []
    for element in root.iter(_SLIDE_ID):
        rel_id = element.get(_RELATIONSHIP_ID)
        if rel_id is None or str(rel_id) not in table:
            continue
        resolved = _resolve_relationship_target(presentation, table[str(rel_id)])
        if resolved in names and resolved not in slides:
            slides.append(resolved)
    return slides


def is_hidden_slide(root: Any, part: str) -> bool:
    if not part.startswith("ppt/slides/slide"):
        return False
    show = root.get("show")
    if show is None:
        return False
    return str(show).strip(_ASCII_SPACE).lower() in _HIDDEN_VALUES
_is_hidden_slide = is_hidden_slide


def _visible_pptx_slides(zf: zipfile.ZipFile, slides: list[str], options: OfficeImportOptions) -> list[str]:
    return [slide for slide in slides if not is_hidden_slide(read_office_xml(zf, slide, options), slide)]


def pptx_parts(zf: zipfile.ZipFile, names: set[str], options: OfficeImportOptions) -> list[str]:
    check_options(options)
    hidden = options.include_hidden_slides
    alt = options.include_alt_text
    slides = _presentation_slide_parts(zf, names, options) or _matching_pptx_parts(
        names, "ppt/slides/slide", numeric=True
    )
    if not hidden:
        slides = _visible_pptx_slides(zf, slides, options)
    if hidden:
        notes = _matching_pptx_parts(names, "ppt/notesSlides/notesSlide", numeric=True)
    else:
        notes = _related_pptx_parts(zf, names, slides, "/notesSlide", options)
    layouts = _related_pptx_parts(zf, names, slides, "/slideLayout", options)
    if not layouts and hidden:
        layouts = _matching_pptx_parts(names, "ppt/slideLayouts/slideLayout")
    masters = _related_pptx_parts(zf, names, layouts, "/slideMaster", options)
    if not masters and hidden:
        masters = _matching_pptx_parts(names, "ppt/slideMasters/slideMaster")
    notes_masters = _related_pptx_parts(zf, names, notes, "/notesMaster", options)
    if not notes_masters and hidden:
        notes_masters = _matching_pptx_parts(names, "ppt/notesMasters/notesMaster")
    layout_content = options.include_master_layout_content
    parts: list[str] = []
    if options.include_slides or alt:
        _extend_distinct(parts, slides)
    if (options.include_speaker_notes and options.include_notes) or alt:
        _extend_distinct(parts, notes)
    if (options.include_slide_layouts and layout_content) or alt:
        _extend_distinct(parts, layouts)
    if (options.include_slide_masters and layout_content) or alt:
        _extend_distinct(parts, masters)
    if options.include_notes_masters or alt:
        _extend_distinct(parts, notes_masters)
    if options.include_handout_masters or alt:
        _extend_distinct(parts, _matching_pptx_parts(names, "ppt/handoutMasters/handoutMaster"))
    groups = (
        (options.include_comments, "ppt/comments/comment", False, "/comments"),
        (options.include_charts, "ppt/charts/chart", True, "/chart"),
        (options.include_diagrams, "ppt/diagrams/data", True, "/diagramData"),
    )
    for wanted, prefix, numeric, suffix in groups:
        if not wanted:
            continue
        if hidden:
            _extend_distinct(parts, _matching_pptx_parts(names, prefix, numeric=numeric))
        else:
            _extend_distinct(parts, _related_pptx_parts(zf, names, slides, suffix, options))
    if options.include_document_metadata:
        _extend_distinct(parts, _matching_pptx_parts(names, "docProps/core"))
        _extend_distinct(parts, _matching_pptx_parts(names, "docProps/custom"))
    return parts
_pptx_parts = pptx_parts
