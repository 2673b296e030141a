"""The size check of a part before it is rewritten.

The estimate is the part's present serialized size plus one non-negative
growth figure per element that has a translation in the spool: the
translation at its largest escaped size, plus the markup the rewrite adds,
minus the text it removes. The walks visit, select and number elements
exactly as the DOCX and PPTX rewrites do, but only look translations up
(nothing is consumed) and change nothing. They are lazy: the first figure
that takes the estimate past `max_unit_bytes` ends the work, and a part
without any translated element is never serialized.

Errors: `OfficeReinsertionError` "Office rewritten XML part exceeds
max_unit_bytes: <part>"; the serializer's and spool's errors unchanged;
`AsyncExportCancelled`; `TypeError` for wrongly typed arguments.
"""

from __future__ import annotations

import copy
from collections.abc import Iterator
from typing import Any, Final

from varno.compat import checked_bool, expected_type_error
from varno.io.atomic import raise_if_cancelled
from varno.office.docx import WORD_NS, _docx_container, _docx_paragraph_text
from varno.office.docx_rewrite import _PARAGRAPH as _DOCX_PARAGRAPH
from varno.office.docx_rewrite import _checked_text, _docx_alt_targets, _own_text_nodes
from varno.office.errors import OfficeReinsertionError
from varno.office.options import OfficeExportOptions
from varno.office.package import _elements, _is_blank, _local_name, _text_content, etree
from varno.office.pptx import (
    _is_pptx_comment_part,
    _is_pptx_metadata_part,
    _pptx_area_enabled,
    _pptx_container,
    _pptx_metadata_property,
)
from varno.office.pptx_parts import _is_hidden_slide
from varno.office.pptx_rewrite import ALT_ATTRIBUTES, _PARAGRAPH, _TEXT, _paragraph_content, _template_properties
from varno.office.run_codes import docx_layout
from varno.office.spool import _TranslationSpool
from varno.office.xml_writer import _serialized_xml_size

_DOCX_WITH_TEXT: Final = 64
_DOCX_WITHOUT_TEXT: Final = 256
_DOCX_SEPARATOR: Final = 64
_DOCX_CONTAINER: Final = 256
_HYPERLINK: Final = "{" + WORD_NS + "}hyperlink"
_RUN: Final = "{" + WORD_NS + "}r"
_PPTX_LINE: Final = 192
_PPTX_BREAK: Final = 64


def _check_spool(translations: object) -> _TranslationSpool:
    if type(translations) is not _TranslationSpool:
        raise expected_type_error("varno.office.backend._TranslationSpool", translations)
    assert isinstance(translations, _TranslationSpool)
    return translations


def _check_options(options: object) -> OfficeExportOptions:
    if type(options) is not OfficeExportOptions:
        raise expected_type_error("varno.office.options.OfficeExportOptions", options)
    assert isinstance(options, OfficeExportOptions)
    return options


def _utf8_text_bytes(text: str) -> int:
    _checked_text(text)
    total = 0
    for char in text:
        code = ord(char)
        total += 1 if code <= 0x7F else 2 if code <= 0x7FF else 3 if code <= 0xFFFF else 4
    return total


def _xml_escaped_upper_bytes(text: str, *, attribute: bool = False) -> int:
    _checked_text(text)
    checked_bool(attribute)
    total = 0
    for char in text:
        if char == "&" or char == "\r":
            total += 5
        elif char == "<" or char == ">":
            total += 4
        elif attribute and char == '"':
            total += 6
        elif attribute and (char == "\t" or char == "\n"):
            total += 5
        else:
            total += _utf8_text_bytes(char)
    return total


def _preflight_xml_rewrite(
    root: Any,
    part: str,
    file_format: str,
    translations: _TranslationSpool,
    options: OfficeExportOptions,
    cancellation: Any,
    *,
    container: str | None = None,
) -> None:
    _checked_text(part)
    _checked_text(file_format)
    _check_spool(translations)
    _check_options(options)
    walk: Iterator[int]
    if file_format == "docx":
        walk = _docx_rewrite_growth(root, part, translations, cancellation, include_alt_text=options.include_alt_text)
    else:
        walk = _pptx_rewrite_growth(root, part, translations, options, cancellation, container=container)
    limit = options.max_unit_bytes
    estimate = -1
    for figure in walk:
        if estimate < 0:
            estimate = _serialized_xml_size(root, limit, part)
        estimate += figure
        if estimate > limit:
            raise OfficeReinsertionError("Office rewritten XML part exceeds max_unit_bytes: " + part)


def _run_container_count(paragraph: Any) -> int:
    """Elements below the paragraph that hold runs, and every hyperlink."""
    count = 0
    for element in paragraph.iter(tag=etree.Element):
        if element is paragraph or element.tag == _DOCX_PARAGRAPH:
            continue
        if element.tag == _HYPERLINK or any(child.tag == _RUN for child in element):
            count += 1
    return count


def _alone_size(element: Any) -> int:
    """The element serialized on its own, with only the namespace
    declarations it needs."""
    return len(etree.tostring(copy.deepcopy(element), with_tail=False))


def _codes_overhead(paragraph: Any, runs: int) -> int:
    """What `runs` new runs may add, each with the paragraph's largest
    run properties (and hyperlink) and a run's own markup."""
    largest = 0
    for stretch in docx_layout(paragraph).stretches:
        size = 0 if stretch.properties is None else _alone_size(stretch.properties)
        if stretch.link is not None:
            size += _alone_size(stretch.link)
        largest = max(largest, size)
    return (runs + 1) * (largest + _DOCX_WITHOUT_TEXT)


def _docx_rewrite_growth(
    root: Any, part: str, translations: _TranslationSpool, cancellation: Any, *, include_alt_text: bool = False
) -> Iterator[int]:
    _checked_text(part)
    _check_spool(translations)
    return _docx_figures(root, part, translations, cancellation, include_alt_text)


def _docx_figures(
    root: Any, part: str, translations: _TranslationSpool, cancellation: Any, include_alt_text: bool
) -> Iterator[int]:
    container = _docx_container(part)
    paragraph_units = 0
    for index, paragraph in enumerate(root.iter(_DOCX_PARAGRAPH)):
        raise_if_cancelled(cancellation)
        if include_alt_text and not _is_blank(_docx_paragraph_text(paragraph)):
            paragraph_units += 1
        replacement = translations.lookup("docx:" + container + ":p/" + str(index))
        if replacement is None:
            continue
        unit_id = "docx:" + container + ":p/" + str(index)
        nodes = _own_text_nodes(paragraph)
        removed = sum(_utf8_text_bytes(node.text or "") for node in nodes)
        structure = _DOCX_WITH_TEXT if nodes else _DOCX_WITHOUT_TEXT
        # Each tab or line feed becomes an element, and may split the text;
        # each container of runs may gain a run beside it.
        separators = (replacement.count("\t") + replacement.count("\n")) * _DOCX_SEPARATOR
        containers = _run_container_count(paragraph)
        overhead = structure + separators + containers * _DOCX_CONTAINER
        codes = len(translations.codes(unit_id))
        if codes:
            # Laid out by codes, each stretch of the translation (coded or
            # not) may take a run of its own, and so may the side of each
            # container.
            overhead += _codes_overhead(paragraph, 2 * codes + containers)
        yield max(0, overhead + _xml_escaped_upper_bytes(replacement) - removed)
    if not include_alt_text:
        return
    for alt_index, element, attribute in _docx_alt_targets(root, paragraph_units):
        raise_if_cancelled(cancellation)
        replacement = translations.lookup("docx:" + container + ":alt/" + str(alt_index))
        if replacement is not None:
            source = str(element.get(attribute, ""))
            yield max(0, _xml_escaped_upper_bytes(replacement, attribute=True) - _utf8_text_bytes(source))


def _pptx_rewrite_growth(
    root: Any,
    part: str,
    translations: _TranslationSpool,
    options: OfficeExportOptions,
    cancellation: Any,
    *,
    container: str | None = None,
) -> Iterator[int]:
    _checked_text(part)
    _check_spool(translations)
    _check_options(options)
    return _pptx_figures(root, part, translations, options, cancellation, container)


def _pptx_figures(
    root: Any,
    part: str,
    translations: _TranslationSpool,
    options: OfficeExportOptions,
    cancellation: Any,
    container: str | None,
) -> Iterator[int]:
    raise_if_cancelled(cancellation)
    if not options.include_hidden_slides and _is_hidden_slide(root, part):
        return
    label = _pptx_container(part) if container is None else container
    if _pptx_area_enabled(part, options):
        if _is_pptx_metadata_part(part):
            yield from _pptx_text_figures(root, part, label, translations, cancellation, metadata=True)
        elif _is_pptx_comment_part(part):
            yield from _pptx_text_figures(root, part, label, translations, cancellation, metadata=False)
        else:
            yield from _pptx_paragraph_figures(root, part, label, translations, options, cancellation)
    if options.include_alt_text:
        yield from _pptx_alt_figures(root, label, translations, cancellation)


def _pptx_text_figures(
    root: Any, part: str, container: str, translations: _TranslationSpool, cancellation: Any, *, metadata: bool
) -> Iterator[int]:
    for index, element in enumerate(_elements(root)):
        raise_if_cancelled(cancellation)
        if metadata:
            name = _pptx_metadata_property(element, part)
            if name is None:
                continue
            unit_id = "pptx:" + container + ":property/" + name + "/" + str(index)
        else:
            if _local_name(element.tag) != "text":
                continue
            unit_id = "pptx:" + container + ":comment/" + str(index)
        replacement = translations.lookup(unit_id)
        if replacement is not None:
            yield max(0, _xml_escaped_upper_bytes(replacement) - _utf8_text_bytes(_text_content(element)))


def _pptx_paragraph_figures(
    root: Any, part: str, container: str, translations: _TranslationSpool, options: OfficeExportOptions, cancellation: Any
) -> Iterator[int]:
    for index, paragraph in enumerate(root.iter(_PARAGRAPH)):
        raise_if_cancelled(cancellation)
        replacement = translations.lookup("pptx:" + container + ":p/" + str(index))
        if replacement is None:
            continue
        content = _paragraph_content(paragraph)
        properties = _template_properties(content)
        properties_bytes = 0 if properties is None else _serialized_xml_size(properties, options.max_unit_bytes, part)
        lines = replacement.count("\n") + 1
        structure = lines * (properties_bytes + _PPTX_LINE) + (lines - 1) * _PPTX_BREAK
        removed = sum(_utf8_text_bytes(node.text or "") for element in content for node in element.iter(_TEXT))
        yield max(0, _xml_escaped_upper_bytes(replacement) + structure - removed)


def _pptx_alt_figures(root: Any, container: str, translations: _TranslationSpool, cancellation: Any) -> Iterator[int]:
    for index, element in enumerate(_elements(root)):
        raise_if_cancelled(cancellation)
        for attribute in ALT_ATTRIBUTES:
            source = str(element.get(attribute, ""))
            if _is_blank(source):
                continue
            replacement = translations.lookup("pptx:" + container + ":alt/" + str(index) + "/" + attribute)
            if replacement is not None:
                yield max(0, _xml_escaped_upper_bytes(replacement, attribute=True) - _utf8_text_bytes(source))
