"""The runs of a WordprocessingML paragraph as the rewrite reads and writes
them: the element names, a paragraph's own text nodes and separators (not
those of a text box nested in it), and a run's text written with its tab
and line-break elements."""

from __future__ import annotations

from typing import Any, Final

from varno.office.docx import WORD_NS
from varno.office.package import _is_element, _local_name, etree


XML_SPACE: Final = "{http://www.w3.org/XML/1998/namespace}space"
_PARAGRAPH: Final = "{" + WORD_NS + "}p"
_RUN: Final = "{" + WORD_NS + "}r"
_TEXT: Final = "{" + WORD_NS + "}t"
_TAB: Final = "{" + WORD_NS + "}tab"
_BREAK: Final = "{" + WORD_NS + "}br"
_CARRIAGE_RETURN: Final = "{" + WORD_NS + "}cr"
_HYPERLINK: Final = "{" + WORD_NS + "}hyperlink"
_FIELD: Final = "{" + WORD_NS + "}fldSimple"
_RUN_PROPERTIES: Final = "{" + WORD_NS + "}rPr"
_BREAK_TYPE: Final = "{" + WORD_NS + "}type"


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
            reused = tabs if char == "\t" else breaks
            if reused:
                node = reused.pop(0)
                node.tail = None
                nodes.append(node)
            else:
                nodes.append(etree.Element(_TAB if char == "\t" else _BREAK))
        else:
            pieces.append(char)
    if pieces or not nodes:
        nodes.append(_text_element("".join(pieces)))
    return nodes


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


def _has_content_besides_properties(run: Any) -> bool:
    return any(_is_element(child) and child.tag != _RUN_PROPERTIES for child in run)


_EDITING_MARKS: Final = frozenset({"proofErr", "lastRenderedPageBreak"})


def _holds_only_properties(node: Any) -> bool:
    """Whether an element holds nothing but properties (w:sdtPr, w:sdtEndPr,
    w:smartTagPr, w:customXmlPr, a run's w:rPr) and the marks an editor
    leaves on the way (spell-check ranges, where a page last broke), none
    of which keeps a container alive."""
    for child in node:
        if not _is_element(child):
            continue
        local = _local_name(child.tag)
        if not local.endswith("Pr") and local not in _EDITING_MARKS:
            return False
    return True


# What stands between a run and its paragraph decides what a rewrite may do
# with the run's text. Every kind keeps its place where its own text appears
# in the translation, untouched.
