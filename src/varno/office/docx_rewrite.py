"""Translations written into one parsed WordprocessingML part, in place.

Paragraphs find their translations by the unit id extraction gave them
("docx:" container ":p/" index over every w:p of the part). A translation
equal to the paragraph's text leaves it untouched. Otherwise a paragraph's
translation goes into its own first text element and its other own text
elements are emptied, except that a hyperlink is never emptied: it keeps its
place where its text appears in the translation, else it takes the stretch of
the translation it stood in; its tab and line-feed characters become w:tab and
w:br elements in place of the paragraph's own ones; a text-box paragraph nested inside it keeps its text
and gets its own translation under its own index, and tab-stop definitions
and math text are never touched. A translation whose inline codes fit the
paragraph (`varno.office.run_codes`) is laid out by them instead: each
stretch in a run with the properties (and inside a copy of the hyperlink) its
code stood for, the rest with the paragraph's base formatting. Alternative texts ("docx:" container
":alt/" n, with n counted as extraction counts it) are written back into
the attribute they were read from. Missing translations follow the
missing-translation policy.

Errors: `OfficeReinsertionError` "Missing translation for <unit id>" under
the ERROR policy; `AsyncExportCancelled`; the spool's errors unchanged;
`TypeError` for wrongly typed arguments.
"""

from __future__ import annotations

import copy
from collections.abc import Iterator
from typing import Any, Final

from varno.compat import checked_bool, checked_list, expected_type_error
from varno.io.atomic import raise_if_cancelled
from varno.office.docx import WORD_NS, _alt_candidate, _docx_container, _docx_paragraph_text, _shown_by_frame
from varno.office.errors import OfficeReinsertionError
from varno.office.models import OfficeWarning
from varno.office.options import MissingTranslationPolicy, OfficeExportOptions
from varno.office.inline_codes import CodeSpan
from varno.office.package import _elements, _is_blank, _is_element, _text_content, etree
from varno.office.run_codes import RunLayout, docx_layout
from varno.office.spool import _RewriteProgress, _TranslationSpool

XML_SPACE: Final = "{http://www.w3.org/XML/1998/namespace}space"
_PARAGRAPH: Final = "{" + WORD_NS + "}p"
_RUN: Final = "{" + WORD_NS + "}r"
_TEXT: Final = "{" + WORD_NS + "}t"
_TAB: Final = "{" + WORD_NS + "}tab"
_BREAK: Final = "{" + WORD_NS + "}br"
_CARRIAGE_RETURN: Final = "{" + WORD_NS + "}cr"
_HYPERLINK: Final = "{" + WORD_NS + "}hyperlink"
_RUN_PROPERTIES: Final = "{" + WORD_NS + "}rPr"


def _checked_text(value: object) -> str:
    if not isinstance(value, str):
        raise expected_type_error("str", value)
    return value


def _check_rewrite_arguments(part: object, translations: object, progress: object, options: object, warnings: object) -> None:
    _checked_text(part)
    if type(translations) is not _TranslationSpool:
        raise expected_type_error("varno.office.backend._TranslationSpool", translations)
    if type(progress) is not _RewriteProgress:
        raise expected_type_error("varno.office.backend._RewriteProgress", progress)
    if type(options) is not OfficeExportOptions:
        raise expected_type_error("varno.office.options.OfficeExportOptions", options)
    checked_list(warnings)


def _handle_missing_office_translation(
    unit_id: str,
    source: str,
    part: str,
    options: OfficeExportOptions,
    warnings: list[OfficeWarning],
    *,
    preserve_whitespace: bool = False,
) -> None:
    _checked_text(unit_id)
    _checked_text(source)
    _checked_text(part)
    if type(options) is not OfficeExportOptions:
        raise expected_type_error("varno.office.options.OfficeExportOptions", options)
    checked_list(warnings)
    checked_bool(preserve_whitespace)
    if not source or (not preserve_whitespace and _is_blank(source)):
        return
    policy = options.missing_translation_policy
    message = "Missing translation for " + unit_id
    if policy is MissingTranslationPolicy.ERROR:
        raise OfficeReinsertionError(message)
    if policy is MissingTranslationPolicy.WARN:
        warnings.append(OfficeWarning("office.missing_translation", message, unit_id, part))


def _owning_paragraph(element: Any) -> Any:
    node = element.getparent()
    while node is not None and node.tag != _PARAGRAPH:
        node = node.getparent()
    return node


def _own_text_nodes(paragraph: Any) -> list[Any]:
    """The w:t elements that belong to this paragraph and not to a paragraph
    nested in it (a text box), in document order."""
    return [node for node in paragraph.iter(_TEXT) if _owning_paragraph(node) is paragraph]


def _own_separators(paragraph: Any) -> list[Any]:
    """The tabs and breaks of the paragraph's own runs, which its text (and
    so its translation) spells as tab and line-feed characters. Tab-stop
    definitions and nested paragraphs are not among them."""
    return [
        node
        for node in paragraph.iter(_TAB, _BREAK, _CARRIAGE_RETURN)
        if node.getparent() is not None and node.getparent().tag == _RUN and _owning_paragraph(node) is paragraph
    ]


def _text_element(text: str) -> Any:
    node = etree.Element(_TEXT)
    node.text = text
    node.set(XML_SPACE, "preserve")
    return node


def _spelled_nodes(text: str, tabs: list[Any], breaks: list[Any]) -> list[Any]:
    """The translation as run content: text elements, with its tab and
    line-feed characters as tab and break elements. The paragraph's former
    separators are reused in order, so that a page or column break stays
    one where the translation keeps its line feed."""
    nodes: list[Any] = []
    pieces: list[str] = []
    for char in text:
        if char == "\t" or char == "\n":
            if pieces:
                nodes.append(_text_element("".join(pieces)))
                pieces = []
            if char == "\t":
                nodes.append(tabs.pop(0) if tabs else etree.Element(_TAB))
            else:
                nodes.append(breaks.pop(0) if breaks else etree.Element(_BREAK))
        else:
            pieces.append(char)
    if pieces or not nodes:
        nodes.append(_text_element("".join(pieces)))
    return nodes


def _has_content_besides_properties(run: Any) -> bool:
    return any(_is_element(child) and child.tag != _RUN_PROPERTIES for child in run)


def _write_docx_pieces(paragraph: Any, layout: RunLayout, codes: list[CodeSpan], text: str) -> None:
    """A translation whose codes fit: each piece in a new run with the
    properties of the stretch it stands for (a linked one inside a copy of
    its hyperlink, neighbours of one link sharing the copy), where the first
    text run stood. The old text, tabs and breaks then go, and every run and
    hyperlink left empty with them; runs holding anything else stay."""
    anchor = layout.texts[0].getparent()
    while anchor.getparent() is not paragraph and anchor.getparent().tag == _HYPERLINK:
        anchor = anchor.getparent()
    link_source: Any = None
    link_copy: Any = None
    for piece, stretch in layout.pieces(codes, text):
        properties = layout.base_properties if stretch is None else stretch.properties
        run = etree.Element(_RUN)
        if properties is not None:
            run.append(copy.deepcopy(properties))
        for node in _spelled_nodes(piece, [], []):
            run.append(node)
        link = None if stretch is None else stretch.link
        if link is None:
            link_source = None
            anchor.addprevious(run)
        else:
            if link is not link_source:
                link_copy = etree.Element(link.tag, dict(link.attrib))
                anchor.addprevious(link_copy)
                link_source = link
            link_copy.append(run)
    runs: list[Any] = []
    for node in layout.texts + layout.separators:
        holder = node.getparent()
        if holder.tag == _RUN and not any(holder is seen for seen in runs):
            runs.append(holder)
        holder.remove(node)
    for run in runs:
        if _has_content_besides_properties(run):
            continue
        parent = run.getparent()
        parent.remove(run)
        while parent is not paragraph and parent.tag == _HYPERLINK and not any(_is_element(c) for c in parent):
            above = parent.getparent()
            above.remove(parent)
            parent = above


class _DocxSpan:
    """Consecutive own text elements of a paragraph under one hyperlink (or
    under none), with the text they hold and, for a link, where that text
    was found in the translation."""

    def __init__(self, link: Any) -> None:
        self.link = link
        self.texts: list[Any] = []
        self.text = ""
        self.located = False
        self.begin = 0


def _enclosing_hyperlink(node: Any, paragraph: Any) -> Any:
    holder = node.getparent()
    while holder is not None and holder is not paragraph:
        if holder.tag == _HYPERLINK:
            return holder
        holder = holder.getparent()
    return None


def _docx_spans(paragraph: Any, texts: list[Any]) -> list[_DocxSpan]:
    spans: list[_DocxSpan] = []
    for node in texts:
        link = _enclosing_hyperlink(node, paragraph)
        if not spans or spans[-1].link is not link:
            spans.append(_DocxSpan(link))
        spans[-1].texts.append(node)
        spans[-1].text += _text_content(node)
    return spans


def _write_run_text(first: Any, text: str, tabs: list[Any], breaks: list[Any]) -> None:
    """Writes a text into a w:t, its tabs and line feeds as w:tab and w:br
    elements with a fresh w:t after each, all inside the w:t's run."""
    spelled = _spelled_nodes(text, tabs, breaks)
    first.text = spelled[0].text if spelled[0].tag == _TEXT else ""
    first.set(XML_SPACE, "preserve")
    anchor = first
    for node in spelled[1:] if spelled[0].tag == _TEXT else spelled:
        anchor.addnext(node)
        anchor = node


def _locate_links(spans: list[_DocxSpan], text: str) -> None:
    cursor = 0
    for span in spans:
        if span.link is None or not span.text:
            continue
        at = text.find(span.text, cursor)
        if at < 0:
            continue
        span.located = True
        span.begin = at
        cursor = at + len(span.text)


def _stretch_holder(spans: list[_DocxSpan], piece: str) -> _DocxSpan | None:
    """The span that takes a stretch of the translation: its first link with
    a text, else its first plain span; a link never takes an empty stretch."""
    for span in spans:
        if span.link is not None and span.text:
            return span if piece else None
    for span in spans:
        if span.link is None:
            return span
    return None


def _write_around_hyperlinks(
    paragraph: Any, spans: list[_DocxSpan], text: str, tabs: list[Any], breaks: list[Any]
) -> None:
    """A plain translation in a paragraph with hyperlinks. A link keeps its
    place (and its text) where its text appears in the translation, in
    order, and the translation around it goes into the runs around it. The
    text of a stretch without such a link goes to the first link in it whose
    text was not found, so that the link keeps a text and stays a link, else
    to its first plain run, else to a new run beside the neighbouring link;
    other links there keep their own text, as a link is never emptied."""
    _locate_links(spans, text)
    gap_start = 0
    first = 0
    for index in range(len(spans) + 1):
        if index < len(spans) and not spans[index].located:
            continue
        gap_end = spans[index].begin if index < len(spans) else len(text)
        piece = text[gap_start:gap_end]
        stretch = spans[first:index]
        holder = _stretch_holder(stretch, piece)
        for span in stretch:
            if span is holder:
                _write_run_text(span.texts[0], piece, tabs, breaks)
                for node in span.texts[1:]:
                    node.text = ""
            elif span.link is None:
                for node in span.texts:
                    node.text = ""
        if holder is None and piece:
            _insert_stretch_run(paragraph, spans, index, piece, tabs, breaks)
        if index < len(spans):
            gap_start = spans[index].begin + len(spans[index].text)
            first = index + 1


def _insert_stretch_run(
    paragraph: Any, spans: list[_DocxSpan], index: int, piece: str, tabs: list[Any], breaks: list[Any]
) -> None:
    run = etree.Element(_RUN)
    for node in _spelled_nodes(piece, tabs, breaks):
        run.append(node)
    following = spans[index].link if index < len(spans) else None
    preceding = spans[index - 1].link if index > 0 else None
    if following is not None:
        following.addprevious(run)
    elif preceding is not None:
        preceding.addnext(run)
    else:
        paragraph.append(run)


def _replace_docx_paragraph(paragraph: Any, text: str, codes: list[CodeSpan] | None = None) -> None:
    _checked_text(text)
    if codes:
        layout = docx_layout(paragraph)
        if layout.fits(codes, len(text)):
            if _docx_paragraph_text(paragraph) != text or codes != layout.codes():
                _write_docx_pieces(paragraph, layout, codes, text)
            return
    # A translation that repeats the source (a name, a number) keeps every
    # run and its formatting as it stands.
    if _docx_paragraph_text(paragraph) == text:
        return
    nodes = _own_text_nodes(paragraph)
    # The translation carries the paragraph's tabs and breaks as characters;
    # keeping the old elements where they stood would repeat them.
    tabs: list[Any] = []
    breaks: list[Any] = []
    for separator in _own_separators(paragraph):
        separator.getparent().remove(separator)
        separator.tail = None
        (tabs if separator.tag == _TAB else breaks).append(separator)
    if not nodes:
        run = etree.SubElement(paragraph, _RUN)
        for node in _spelled_nodes(text, tabs, breaks):
            run.append(node)
        return
    spans = _docx_spans(paragraph, nodes)
    if any(span.link is not None for span in spans):
        _write_around_hyperlinks(paragraph, spans, text, tabs, breaks)
        return
    _write_run_text(nodes[0], text, tabs, breaks)
    for node in nodes[1:]:
        node.text = ""


def _docx_alt_targets(root: Any, offset: int) -> Iterator[tuple[int, Any, str]]:
    """(alt index, element, attribute) of every alternative text that
    extraction made a unit of; the index follows extraction's count."""
    for position, element in enumerate(_elements(root)):
        candidate = _alt_candidate(element)
        if candidate is None or _is_blank(candidate) or _shown_by_frame(element):
            continue
        attribute = "descr" if element.get("descr") else "title"
        yield offset + position, element, attribute


def _rewrite_docx_part(
    root: Any,
    part: str,
    translations: _TranslationSpool,
    progress: _RewriteProgress,
    options: OfficeExportOptions,
    warnings: list[OfficeWarning],
    cancellation: Any,
) -> None:
    _check_rewrite_arguments(part, translations, progress, options, warnings)
    container = _docx_container(part)
    # Alternative texts are numbered after the paragraph units, which are
    # counted from the source texts, before any paragraph is rewritten.
    paragraph_units = 0
    for index, paragraph in enumerate(list(root.iter(_PARAGRAPH))):
        raise_if_cancelled(cancellation)
        unit_id = "docx:" + container + ":p/" + str(index)
        source = _docx_paragraph_text(paragraph)
        if not _is_blank(source):
            paragraph_units += 1
        translation = translations.consume(unit_id)
        if translation is not None:
            _replace_docx_paragraph(paragraph, translation, translations.codes(unit_id))
            progress.units_consumed += 1
        else:
            _handle_missing_office_translation(unit_id, source, part, options, warnings)
    if options.include_alt_text:
        _rewrite_docx_alt_text(root, part, container, paragraph_units, translations, progress, options, warnings, cancellation)


def _rewrite_docx_alt_text(
    root: Any,
    part: str,
    container: str,
    offset: int,
    translations: _TranslationSpool,
    progress: _RewriteProgress,
    options: OfficeExportOptions,
    warnings: list[OfficeWarning],
    cancellation: Any,
) -> None:
    for index, element, attribute in list(_docx_alt_targets(root, offset)):
        raise_if_cancelled(cancellation)
        unit_id = "docx:" + container + ":alt/" + str(index)
        translation = translations.consume(unit_id)
        if translation is not None:
            element.set(attribute, translation)
            progress.units_consumed += 1
        else:
            _handle_missing_office_translation(unit_id, str(element.get(attribute, "")), part, options, warnings)


def _docx_paragraph_unit_count(root: Any) -> int:
    return sum(1 for paragraph in root.iter(_PARAGRAPH) if not _is_blank(_docx_paragraph_text(paragraph)))
