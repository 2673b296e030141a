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
from varno.office.package import _parse_xml, _read_part_bytes
from varno.office.pptx import _pptx_area, _pptx_container, _pptx_paragraph_text
from varno.office.pptx_rewrite import _PARAGRAPH, _replace_pptx_paragraph
from varno.office.spool import _TranslationSpool
from varno.office.xml_writer import _writable_translation

_DRAWING_PREFIX: Final = "ppt/diagrams/drawing"

DiagramTexts = dict[str, tuple[str, list[CodeSpan]]]


def _is_diagram_drawing(name: str) -> bool:
    return name.startswith(_DRAWING_PREFIX) and name.endswith(".xml") and "/_rels/" not in name


def _diagram_texts(
    source: zipfile.ZipFile,
    parts: list[str],
    containers: dict[str, str],
    translations: _TranslationSpool,
    max_unit_bytes: int,
) -> DiagramTexts:
    """Source text to translation and codes, over the paragraphs of the
    diagram data parts among `parts` that have a translation."""
    texts: DiagramTexts = {}
    for part in parts:
        if _pptx_area(part) != "diagrams":
            continue
        root = _parse_xml(_read_part_bytes(source, part, max_unit_bytes), part)
        container = containers.get(part) or _pptx_container(part)
        for index, paragraph in enumerate(root.iter(_PARAGRAPH)):
            unit_id = "pptx:" + container + ":p/" + str(index)
            translation = _writable_translation(translations.lookup(unit_id), part)
            if translation is None:
                continue
            text = _pptx_paragraph_text(paragraph)
            if text and text not in texts:
                texts[text] = (translation, translations.codes(unit_id))
    return texts


def _rewrite_diagram_drawing(root: Any, texts: DiagramTexts) -> bool:
    """Writes the translations into the drawing's paragraphs that repeat a
    translated text; whether any was written."""
    changed = False
    for paragraph in list(root.iter(_PARAGRAPH)):
        found = texts.get(_pptx_paragraph_text(paragraph))
        if found is None:
            continue
        _replace_pptx_paragraph(paragraph, found[0], found[1])
        changed = True
    return changed
