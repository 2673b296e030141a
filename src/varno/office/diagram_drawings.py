"""The cached drawings of SmartArt diagrams, written with their data's
translations.

A diagram's data part (ppt/diagrams/dataN.xml) holds the texts extraction
reads; its drawing part (ppt/diagrams/drawingN.xml) is a cached rendering
that repeats them, and the one an application shows until it lays the
diagram out again. A drawing paragraph that repeats the source text of a
translated data paragraph takes the same translation (the first one given
for that text) and its codes; the worker does the same. The drawings take no
unit of their own, so nothing is counted for them.

Errors: those of the part reader, the parser and the paragraph rewrite,
unchanged.
"""

from __future__ import annotations

import zipfile
from typing import Any, Final

from varno.office.inline_codes import CodeSpan
from varno.office.package import parse_xml, parse_xml as _parse_xml, read_part_bytes
from varno.office.pptx import pptx_area, pptx_area as _pptx_area, pptx_container, pptx_container as _pptx_container, pptx_paragraph_text, pptx_paragraph_text as _pptx_paragraph_text
from varno.office.pptx_rewrite import PARAGRAPH, replace_pptx_paragraph, replace_pptx_paragraph as _replace_pptx_paragraph
from varno.office.spool import TranslationSpool, TranslationSpool as _TranslationSpool
from varno.office.xml_writer import writable_translation

_DRAWING_PREFIX: Final = "ppt/diagrams/drawing"

DiagramTexts = dict[str, tuple[str, list[CodeSpan]]]


def is_diagram_drawing(name: str) -> bool:
    return name.startswith(_DRAWING_PREFIX) and name.endswith(".xml") and "/_rels/" not in name


def diagram_texts(
    source: zipfile.ZipFile,
    parts: list[str],
    containers: dict[str, str],
    translations: TranslationSpool,
    max_unit_bytes: int,
) -> DiagramTexts:
    """Source text to translation and codes, over the paragraphs of the
    diagram data parts among `parts` that have a translation."""
    texts: DiagramTexts = {}
    for part in parts:
        if pptx_area(part) != "diagrams":
            continue
        root = parse_xml(read_part_bytes(source, part, max_unit_bytes), part)
        container = containers.get(part) or pptx_container(part)
        for index, paragraph in enumerate(root.iter(PARAGRAPH)):
            unit_id = "pptx:" + container + ":p/" + str(index)
            translation = writable_translation(translations.lookup(unit_id), part)
            if translation is None:
                continue
            text = pptx_paragraph_text(paragraph)
            if text and text not in texts:
                texts[text] = (translation, translations.codes(unit_id))
    return texts


def rewrite_diagram_drawing(root: Any, texts: DiagramTexts) -> bool:
    """Writes the translations into the drawing's paragraphs that repeat a
    translated text; whether any was written."""
    changed = False
    for paragraph in list(root.iter(PARAGRAPH)):
        found = texts.get(pptx_paragraph_text(paragraph))
        if found is None:
            continue
        replace_pptx_paragraph(paragraph, found[0], found[1])
        changed = True
    return changed
