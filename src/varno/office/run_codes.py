"""The formatting stretches of a paragraph read in process, as the worker
finds them, so that both readers give a unit the same inline codes.

A paragraph's text is cut into stretches of consecutive runs that share
their formatting (and, in DOCX, their hyperlink). The formatting that covers
most of the unlinked text is the base; every other stretch that is not
blank, and every linked one, is numbered from 1 and becomes one code pair
(`varno.office.inline_codes.source_tags`). Run properties that say nothing of
how the text looks (proofing language, spell-check marks, tracked property
changes) are left out of the comparison. A paragraph whose text is not all
in runs gives no codes. Nothing here raises.
"""

from __future__ import annotations

from typing import Any, Final

from varno.office.inline_codes import CodeSpan
from varno.office.package import _is_blank, _is_element, _local_name, _text_content

_WORD: Final = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
_DRAWING: Final = "{http://schemas.openxmlformats.org/drawingml/2006/main}"
_IGNORED_DOCX_PROPERTIES: Final = frozenset({"lang", "noProof", "rPrChange"})
_IGNORED_DOCX_ATTRIBUTES: Final = frozenset({"hint"})
_IGNORED_PPTX_ATTRIBUTES: Final = frozenset({"lang", "altLang", "dirty", "err", "noProof", "smtClean", "smtId"})


class _Stretch:
    def __init__(self, linked: bool, link: object, signature: str, start: int) -> None:
        self.linked = linked
        self.link = link
        self.signature = signature
        self.start = start
        self.end = start
        self.blank = True


class _Layout:
    def __init__(self) -> None:
        self.stretches: list[_Stretch] = []
        self.length = 0
        self.usable = True

    def add_run(self, link: Any, signature: str, text: str) -> None:
        stretches = self.stretches
        if not stretches or stretches[-1].link is not link or stretches[-1].signature != signature:
            stretches.append(_Stretch(link is not None, link, signature, self.length))
        stretch = stretches[-1]
        self.length += len(text)
        stretch.end = self.length
        if not _is_blank(text):
            stretch.blank = False

    def codes(self) -> list[CodeSpan]:
        if not self.usable:
            return []
        totals: dict[str, int] = {}
        for stretch in self.stretches:
            if not stretch.linked:
                totals[stretch.signature] = totals.get(stretch.signature, 0) + stretch.end - stretch.start
        base: str | None = None
        most = 0
        for signature, size in totals.items():
            if base is None or size > most:
                base = signature
                most = size
        spans: list[CodeSpan] = []
        for stretch in self.stretches:
            if stretch.linked:
                coded = stretch.end > stretch.start
            else:
                coded = stretch.signature != base and not stretch.blank
            if coded:
                spans.append((len(spans) + 1, stretch.start, stretch.end))
        return spans


def _signature(properties: Any, docx: bool) -> str:
    if properties is None:
        return ""
    pieces: list[str] = []
    _append_signature(properties, True, docx, pieces)
    return "".join(pieces)


def _append_signature(element: Any, top: bool, docx: bool, pieces: list[str]) -> None:
    pieces.append("<" + str(element.tag))
    for name, value in element.attrib.items():
        local = _local_name(str(name))
        if docx and local in _IGNORED_DOCX_ATTRIBUTES:
            continue
        if not docx and top and local in _IGNORED_PPTX_ATTRIBUTES:
            continue
        pieces.append(" " + str(name) + "=" + str(value) + "\x1f")
    pieces.append(">")
    if element.text:
        pieces.append(str(element.text))
    for child in element:
        if _is_element(child):
            if not (docx and top and _local_name(str(child.tag)) in _IGNORED_DOCX_PROPERTIES):
                _append_signature(child, False, docx, pieces)
        if child.tail:
            pieces.append(str(child.tail))
    pieces.append("</>")


def _first_child(element: Any, tag: str) -> Any:
    for child in element:
        if _is_element(child) and child.tag == tag:
            return child
    return None


def _walk_docx(element: Any, paragraph: Any, link: Any, layout: _Layout) -> None:
    for child in element:
        if not _is_element(child):
            continue
        tag: str = child.tag
        if tag == _WORD + "p":
            continue
        if tag == _WORD + "t":
            run = child.getparent()
            if run.tag != _WORD + "r":
                layout.usable = False
            layout.add_run(link, _signature(_first_child(run, _WORD + "rPr"), True), _text_content(child))
        elif tag == _WORD + "tab":
            if element.tag != _WORD + "tabs":
                layout.length += 1
        elif tag == _WORD + "br" or tag == _WORD + "cr":
            layout.length += 1
        else:
            inner = child if tag == _WORD + "hyperlink" else link
            _walk_docx(child, paragraph, inner, layout)


def docx_codes(paragraph: Any) -> list[CodeSpan]:
    """The code pairs of a w:p's own text; empty for one formatting."""
    layout = _Layout()
    _walk_docx(paragraph, paragraph, None, layout)
    return layout.codes()


def pptx_codes(paragraph: Any, text: str) -> list[CodeSpan]:
    """The code pairs of an a:p whose text is `text`; empty for one formatting."""
    layout = _Layout()
    pieces: list[str] = []
    for child in paragraph:
        if not _is_element(child):
            continue
        if child.tag == _DRAWING + "r":
            run_text = "".join(_text_content(t) for t in child if _is_element(t) and t.tag == _DRAWING + "t")
            layout.add_run(None, _signature(_first_child(child, _DRAWING + "rPr"), False), run_text)
            pieces.append(run_text)
        elif child.tag == _DRAWING + "br":
            layout.length += 1
            pieces.append("\n")
    layout.usable = "".join(pieces) == text
    return layout.codes()
