"""The runs of a WordprocessingML paragraph as the rewrite reads and writes
them: the element names, a paragraph's own text nodes and separators (not
those of a text box nested in it), and a run's text written with its tab
and line-break elements."""

from __future__ import annotations

from typing import Any, Final

from varno.office.docx import WORD_NS
from varno.office.package import is_element, local_name, local_name as _local_name, etree


XML_SPACE: Final = "{http://www.w3.org/XML/1998/namespace}space"
PARAGRAPH: Final = "{" + WORD_NS + "}p"
RUN: Final = "{" + WORD_NS + "}r"
TEXT: Final = "{" + WORD_NS + "}t"
TAB: Final = "{" + WORD_NS + "}tab"
BREAK: Final = "{" + WORD_NS + "}br"
CARRIAGE_RETURN: Final = "{" + WORD_NS + "}cr"
HYPERLINK: Final = "{" + WORD_NS + "}hyperlink"
FIELD: Final = "{" + WORD_NS + "}fldSimple"
_RUN_PROPERTIES: Final = "{" + WORD_NS + "}rPr"
BREAK_TYPE: Final = "{" + WORD_NS + "}type"


def owning_paragraph(element: Any) -> Any:
    node = element.getparent()
    while node is not None and node.tag != PARAGRAPH:
        node = node.getparent()
    return node


def own_text_nodes(paragraph: Any) -> list[Any]:
    """The w:t elements that belong to this paragraph and not to a paragraph
    nested in it (a text box), in document order."""
    return [node for node in paragraph.iter(TEXT) if owning_paragraph(node) is paragraph]


def own_separators(paragraph: Any) -> list[Any]:
    """The tabs and breaks of the paragraph's own runs, which its text (and
    so its translation) spells as tab and line-feed characters. Tab-stop
    definitions and nested paragraphs are not among them."""
    return [
        node
        for node in paragraph.iter(TAB, BREAK, CARRIAGE_RETURN)
        if node.getparent() is not None and node.getparent().tag == RUN and owning_paragraph(node) is paragraph
    ]


def _text_element(text: str) -> Any:
    node = etree.Element(TEXT)
    node.text = text
    node.set(XML_SPACE, "preserve")
    return node


def spelled_nodes(text: str, tabs: list[Any], breaks: list[Any]) -> list[Any]:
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
                nodes.append(etree.Element(TAB if char == "\t" else BREAK))
        else:
            pieces.append(char)
    if pieces or not nodes:
        nodes.append(_text_element("".join(pieces)))
    return nodes


def write_run_text(first: Any, text: str, tabs: list[Any], breaks: list[Any]) -> None:
    """Writes a text into a w:t, its tabs and line feeds as w:tab and w:br
    elements with a fresh w:t after each, all inside the w:t's run."""
    spelled = spelled_nodes(text, tabs, breaks)
    first.text = spelled[0].text if spelled[0].tag == TEXT else ""
    first.set(XML_SPACE, "preserve")
    anchor = first
    for node in spelled[1:] if spelled[0].tag == TEXT else spelled:
        anchor.addnext(node)
        anchor = node


def has_content_besides_properties(run: Any) -> bool:
    return any(is_element(child) and child.tag != _RUN_PROPERTIES for child in run)


_EDITING_MARKS: Final = frozenset({"proofErr", "lastRenderedPageBreak"})


def holds_only_properties(node: Any) -> bool:
    """Whether an element holds nothing but properties (w:sdtPr, w:sdtEndPr,
    w:smartTagPr, w:customXmlPr, a run's w:rPr) and the marks an editor
    leaves on the way (spell-check ranges, where a page last broke), none
    of which keeps a container alive."""
    for child in node:
        if not is_element(child):
            continue
        local = local_name(child.tag)
        if not local.endswith("Pr") and local not in _EDITING_MARKS:
            return False
    return True


# What stands between a run and its paragraph decides what a rewrite may do
# with the run's text. Every kind keeps its place where its own text appears
# in the translation, untouched.
