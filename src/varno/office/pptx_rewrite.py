"""Translations written into one parsed PresentationML or DrawingML part,
in place.

The part's name decides the walk: paragraphs (slides, notes, masters,
layouts, charts, diagram data), comment texts, or document properties; then,
with `include_alt_text`, the title and descr attributes of any element.
Every walk counts exactly as extraction counts, so the unit ids agree. A
paragraph's runs and breaks give way to one run per line of the
translation, each with a copy of the first run's properties that has no
formatting of its own, separated by the paragraph's own breaks as read (then
new ones); fields and paragraph properties stay. A translation whose inline
codes fit the paragraph (`varno.office.run_codes`) instead gives each of its
stretches the properties of the run its code stood for. Text fields (slide
number, date) stand where their codes put them, as in WordprocessingML
(`varno.office.paragraph_marks`).

Errors: as the DOCX rewrite: "Missing translation for <unit id>" under the
ERROR policy, `AsyncExportCancelled`, spool errors unchanged, `TypeError`.
"""

from __future__ import annotations

import copy
from typing import Any, Final

from varno.io.atomic import raise_if_cancelled
from varno.office.docx_rewrite import XML_SPACE, check_rewrite_arguments, checked_text, handle_missing_office_translation, handle_missing_office_translation as _handle_missing_office_translation
from varno.office.inline_codes import CodeSpan
from varno.office.models import OfficeWarning
from varno.office.options import OfficeExportOptions
from varno.office.package import alternate_twin_of, iter_elements, is_blank, local_name, local_name as _local_name, text_content, etree
from varno.office.pptx import (
    DRAWING_NS,
    is_pptx_comment_part, is_pptx_comment_part as _is_pptx_comment_part,
    is_pptx_metadata_part, is_pptx_metadata_part as _is_pptx_metadata_part,
    is_value_property,
    pptx_area, pptx_area as _pptx_area,
    pptx_area_enabled, pptx_area_enabled as _pptx_area_enabled,
    pptx_container, pptx_container as _pptx_container,
    pptx_metadata_property, pptx_metadata_property as _pptx_metadata_property,
    pptx_length,
    pptx_mark_places,
    pptx_paragraph_text, pptx_paragraph_text as _pptx_paragraph_text,
)
from varno.office.paragraph_marks import (
    detach,
    mark_codes,
    objects_after_text,
    place_marks,
    release,
    settle_places,
    split_codes,
)
from varno.office.pptx_kept_runs import write_kept_runs
from varno.office.pptx_parts import is_hidden_slide, is_hidden_slide as _is_hidden_slide
from varno.office.run_codes import is_plain, pptx_layout
from varno.office.xml_writer import writable_translation
from varno.office.spool import RewriteProgress, RewriteProgress as _RewriteProgress, TranslationSpool, TranslationSpool as _TranslationSpool

PARAGRAPH: Final = "{" + DRAWING_NS + "}p"
_RUN: Final = "{" + DRAWING_NS + "}r"
_BREAK: Final = "{" + DRAWING_NS + "}br"
_TEXT: Final = "{" + DRAWING_NS + "}t"
_RUN_PROPERTIES: Final = "{" + DRAWING_NS + "}rPr"
_LINK_PROPERTIES: Final = frozenset({"{" + DRAWING_NS + "}hlinkClick", "{" + DRAWING_NS + "}hlinkMouseOver"})
_END_PROPERTIES: Final = "{" + DRAWING_NS + "}endParaRPr"
ALT_ATTRIBUTES: Final = ("title", "descr")


def _paragraph_content(paragraph: Any) -> list[Any]:
    return [child for child in paragraph if child.tag == _RUN or child.tag == _BREAK]


def _run_properties(run: Any) -> Any:
    for child in run:
        if child.tag == _RUN_PROPERTIES:
            return child
    return None


def _is_link_run(run: Any) -> bool:
    properties = _run_properties(run)
    return properties is not None and any(child.tag in _LINK_PROPERTIES for child in properties)


def _template_properties(paragraph: Any, content: list[Any]) -> Any:
    """The properties a translation without codes takes: those of the
    paragraph's first run without formatting of its own (no link either),
    so that it is neither written bold because most of the paragraph is
    bold nor made a link; else of its first run that is no link, else of
    its first run."""
    runs = [element for element in content if element.tag == _RUN]
    for run in runs:
        if is_plain(_run_properties(run)):
            return _run_properties(run)
    for run in runs:
        if not _is_link_run(run):
            return _run_properties(run)
    return _run_properties(runs[0]) if runs else None


def _insertion_point(paragraph: Any, content: list[Any]) -> int:
    if content:
        return int(paragraph.index(content[0]))
    for position, child in enumerate(paragraph):
        if child.tag == _END_PROPERTIES:
            return position
    return len(paragraph)


def _coded_pieces(paragraph: Any, text: str, codes: list[CodeSpan] | None) -> list[tuple[str, Any]] | None:
    """The translation's pieces with the run properties of the stretches
    their codes name, when the codes fit the paragraph; else None."""
    if not codes:
        return None
    layout = pptx_layout(paragraph, pptx_paragraph_text(paragraph))
    if not layout.fits(codes, len(text)):
        return None
    if pptx_paragraph_text(paragraph) == text and codes == layout.codes():
        return []
    return [(piece, layout.base_properties if stretch is None else stretch.properties)
            for piece, stretch in layout.pieces(codes, text)]


def _next_break(breaks: list[Any]) -> Any:
    """A copy of the next of the paragraph's breaks, or a new one."""
    if not breaks:
        return etree.Element(_BREAK)
    node = copy.deepcopy(breaks.pop(0))
    node.tail = None
    return node


def replace_pptx_paragraph(paragraph: Any, text: str, codes: list[CodeSpan] | None = None) -> None:
    _write_pptx_paragraph(paragraph, text, codes)
_replace_pptx_paragraph = replace_pptx_paragraph


def _write_pptx_paragraph(paragraph: Any, text: str, codes: list[CodeSpan] | None) -> bool:
    """Writes a translation into a paragraph; True when some of its text
    fields stood inside the text and went after it, for want of codes
    placing them, or its links went around a translation without codes."""
    checked_text(text)
    marks, places = pptx_mark_places(paragraph)
    if not marks:
        return _replace_pptx_runs(paragraph, text, codes)
    source = pptx_paragraph_text(paragraph)
    formatting_codes = pptx_layout(paragraph, source).codes()
    count = len(formatting_codes)
    if source == text and (not codes or set(codes) == set(formatting_codes + mark_codes(marks, places, count))):
        return False
    formatting, placed = split_codes(codes or [], count)
    holder = detach(paragraph, marks)
    links_moved = _replace_pptx_runs(paragraph, text, formatting)
    tail = None
    for child in paragraph:
        if child.tag == _END_PROPERTIES:
            tail = child
    settled, moved = settle_places(mark_codes(marks, places, count), count, placed, len(source), len(text))
    place_marks(paragraph, marks, settled, len(text), pptx_length, tail)
    release(holder)
    return moved or links_moved


def _replace_pptx_runs(paragraph: Any, text: str, codes: list[CodeSpan] | None) -> bool:
    """True when a translation without codes left the paragraph's links,
    emptied, around its text: those that led the paragraph before it, the
    others after it."""
    content = _paragraph_content(paragraph)
    coded = _coded_pieces(paragraph, text, codes)
    source = pptx_paragraph_text(paragraph)
    if coded == [] or (coded is None and source == text):
        # The source's own text (and codes): every run stays as written.
        return False
    if write_kept_runs(paragraph, source, text, codes if coded is not None else None):
        return False
    template = _template_properties(paragraph, content)
    pieces = [(text, template)] if coded is None else coded
    # A paragraph of links alone gives the text a link's properties: the link is kept on it.
    linked = template is not None and any(child.tag in _LINK_PROPERTIES for child in template)
    leading, trailing = _links_around(content) if coded is None and not linked else ([], [])
    position = _insertion_point(paragraph, content)
    for element in content:
        paragraph.remove(element)
    nodes: list[Any] = [_emptied(link) for link in leading]
    # The paragraph's own breaks come back as read, in order (their run
    # properties set the height of an empty line); breaks beyond them are new.
    breaks = [element for element in content if element.tag == _BREAK]
    # One piece (plain text) gives a run for every line, empty ones included;
    # several give runs only for the text they hold, between the breaks.
    for piece, properties in pieces:
        for number, line in enumerate(piece.split("\n")):
            if number:
                nodes.append(_next_break(breaks))
            if not line and len(pieces) > 1:
                continue
            run = etree.Element(_RUN)
            if properties is not None:
                run.append(copy.deepcopy(properties))
            node = etree.SubElement(run, _TEXT)
            node.text = line
            node.set(XML_SPACE, "preserve")
            nodes.append(run)
    nodes.extend(_emptied(link) for link in trailing)
    for offset, node in enumerate(nodes):
        paragraph.insert(position + offset, node)
    return bool(leading or trailing)


def _links_around(content: list[Any]) -> tuple[list[Any], list[Any]]:
    """The paragraph's link runs: those before its first other run, and the rest."""
    leading: list[Any] = []
    trailing: list[Any] = []
    led = True
    for element in content:
        if element.tag != _RUN:
            continue
        if _is_link_run(element):
            (leading if led else trailing).append(element)
        else:
            led = False
    return leading, trailing


def _emptied(link: Any) -> Any:
    """A copy of a link run whose text is empty."""
    run = copy.deepcopy(link)
    run.tail = None
    for child in run:
        if child.tag == _TEXT:
            for inner in list(child):
                child.remove(inner)
            child.text = ""
    return run


def rewrite_pptx_part(
    root: Any,
    part: str,
    translations: TranslationSpool,
    progress: RewriteProgress,
    options: OfficeExportOptions,
    warnings: list[OfficeWarning],
    cancellation: Any,
    *,
    container: str | None = None,
) -> None:
    """`container` replaces the part's own label as extraction assigned it
    (a label another part of the package already took)."""
    check_rewrite_arguments(part, translations, progress, options, warnings)
    raise_if_cancelled(cancellation)
    if not options.include_hidden_slides and is_hidden_slide(root, part):
        return
    label = pptx_container(part) if container is None else container
    # Alternative-text ids count the part's elements as read, before any
    # paragraph gains or loses a run.
    elements = list(iter_elements(root)) if options.include_alt_text else []
    if pptx_area_enabled(part, options):
        if is_pptx_metadata_part(part):
            rewrite_pptx_metadata(root, part, label, translations, progress, options, warnings, cancellation)
        elif is_pptx_comment_part(part):
            rewrite_pptx_comments(root, part, label, translations, progress, options, warnings, cancellation)
        else:
            _rewrite_pptx_paragraphs(root, part, label, translations, progress, options, warnings, cancellation)
    if options.include_alt_text:
        rewrite_pptx_alt_text(root, part, label, translations, progress, options, warnings, cancellation, elements)
_rewrite_pptx_part = rewrite_pptx_part


def _rewrite_pptx_paragraphs(
    root: Any,
    part: str,
    container: str,
    translations: TranslationSpool,
    progress: RewriteProgress,
    options: OfficeExportOptions,
    warnings: list[OfficeWarning],
    cancellation: Any,
) -> None:
    paragraphs = list(root.iter(PARAGRAPH))
    # A fallback copy takes its choice's translation; both are found before
    # any paragraph changes.
    twins = alternate_twin_of(paragraphs, pptx_paragraph_text)
    for index, paragraph in enumerate(paragraphs):
        raise_if_cancelled(cancellation)
        unit_id = "pptx:" + container + ":p/" + str(index)
        translation = writable_translation(translations.consume(unit_id), part)
        if translation is not None:
            if _write_pptx_paragraph(paragraph, translation, translations.codes(unit_id)):
                warnings.append(objects_after_text(unit_id, part))
            progress.units_consumed += 1
            continue
        if index in twins:
            twin_id = "pptx:" + container + ":p/" + str(twins[index])
            twin = writable_translation(translations.lookup(twin_id), part)
            if twin is not None:
                _write_pptx_paragraph(paragraph, twin, translations.codes(twin_id))
            continue
        source = pptx_paragraph_text(paragraph)
        diagrams = pptx_area(part) == "diagrams"
        handle_missing_office_translation(unit_id, source, part, options, warnings, preserve_whitespace=diagrams)


def _set_element_text(
    element: Any,
    unit_id: str,
    part: str,
    translations: TranslationSpool,
    progress: RewriteProgress,
    options: OfficeExportOptions,
    warnings: list[OfficeWarning],
) -> None:
    translation = writable_translation(translations.consume(unit_id), part)
    if translation is not None:
        element.text = translation
        progress.units_consumed += 1
    else:
        handle_missing_office_translation(unit_id, text_content(element), part, options, warnings)


def rewrite_pptx_comments(
    root: Any,
    part: str,
    container: str,
    translations: TranslationSpool,
    progress: RewriteProgress,
    options: OfficeExportOptions,
    warnings: list[OfficeWarning],
    cancellation: Any,
) -> None:
    check_rewrite_arguments(part, translations, progress, options, warnings)
    for index, element in enumerate(list(iter_elements(root))):
        raise_if_cancelled(cancellation)
        if local_name(element.tag) != "text":
            continue
        unit_id = "pptx:" + container + ":comment/" + str(index)
        _set_element_text(element, unit_id, part, translations, progress, options, warnings)
_rewrite_pptx_comments = rewrite_pptx_comments


def value_kept_message(unit_id: str) -> str:
    return (
        unit_id + ": a language tag, number, date or flag stays as read; its translation is not written"
    )


def rewrite_pptx_metadata(
    root: Any,
    part: str,
    container: str,
    translations: TranslationSpool,
    progress: RewriteProgress,
    options: OfficeExportOptions,
    warnings: list[OfficeWarning],
    cancellation: Any,
) -> None:
    check_rewrite_arguments(part, translations, progress, options, warnings)
    for index, element in enumerate(list(iter_elements(root))):
        raise_if_cancelled(cancellation)
        name = pptx_metadata_property(element, part)
        if name is None:
            continue
        unit_id = "pptx:" + container + ":property/" + name + "/" + str(index)
        if not is_value_property(element, part):
            _set_element_text(element, unit_id, part, translations, progress, options, warnings)
            continue
        translation = translations.consume(unit_id)
        if translation is not None:
            # A language tag or a count stays as read, whatever the
            # translation says; one that says otherwise is named.
            progress.units_consumed += 1
            if translation != text_content(element):
                warnings.append(OfficeWarning("office.value_kept", value_kept_message(unit_id), unit_id, part))
        else:
            handle_missing_office_translation(unit_id, text_content(element), part, options, warnings)
_rewrite_pptx_metadata = rewrite_pptx_metadata


def rewrite_pptx_alt_text(
    root: Any,
    part: str,
    container: str,
    translations: TranslationSpool,
    progress: RewriteProgress,
    options: OfficeExportOptions,
    warnings: list[OfficeWarning],
    cancellation: Any,
    elements: list[Any] | None = None,
) -> None:
    """`elements`: the part's elements as read, when its paragraphs were
    rewritten first (the ids count those)."""
    check_rewrite_arguments(part, translations, progress, options, warnings)
    for index, element in enumerate(list(iter_elements(root)) if elements is None else elements):
        raise_if_cancelled(cancellation)
        for attribute in ALT_ATTRIBUTES:
            raise_if_cancelled(cancellation)
            value = str(element.get(attribute, ""))
            if is_blank(value):
                continue
            unit_id = "pptx:" + container + ":alt/" + str(index) + "/" + attribute
            translation = writable_translation(translations.consume(unit_id), part)
            if translation is not None:
                element.set(attribute, translation)
                progress.units_consumed += 1
            else:
                handle_missing_office_translation(unit_id, value, part, options, warnings)
_rewrite_pptx_alt_text = rewrite_pptx_alt_text
