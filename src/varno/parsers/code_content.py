"""The whole content of an XLIFF or TMX code of one element (`bpt`, `ph`,
`it`, ...): a code whose content holds more than text, such as a `sub`
carrying an attribute's text, keeps all of it.

The code's own text is every piece of text inside it, in document order; its
content as markup goes under the reserved attribute `CODE_MARKUP`, escaped
as the writers escape XML, for the writers to write back. The native reader
builds the same two from the events of the same element.
"""

from __future__ import annotations

from typing import Any

from lxml import etree  # type: ignore[import-untyped]

from varno.io.xml_reading import local_name

CODE_MARKUP = "varno.code.markup"
_XML_NAMESPACE = "http://www.w3.org/XML/1998/namespace"
_TEXT_ESCAPES = str.maketrans({"&": "&amp;", "<": "&lt;", ">": "&gt;", "\r": "&#13;"})
_ATTRIBUTE_ESCAPES = str.maketrans(
    {"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "\t": "&#9;", "\n": "&#10;", "\r": "&#13;"}
)


def written_text(text: str) -> str:
    """Text as the writers escape it."""
    return text.translate(_TEXT_ESCAPES)


def code_content(element: Any) -> tuple[str | None, str | None]:
    """The code's own text (None when it holds none) and its content as
    markup (None when it holds nothing but text)."""
    head: object = element.text
    if len(element) == 0:
        return (head if isinstance(head, str) else None), None
    texts: list[str] = []
    markup: list[str] = []
    if isinstance(head, str) and head:
        texts.append(head)
        markup.append(written_text(head))
    home = _namespace(element.tag)
    for child in element:
        _append_node(child, home, texts, markup)
    own = "".join(texts) if texts else None
    # Processing instructions alone are no markup: the text is all there is.
    held = any(isinstance(child.tag, str) or child.tag is etree.Comment for child in element)
    return own, "".join(markup) if held else None


def _namespace(tag: object) -> str | None:
    if isinstance(tag, str) and tag.startswith("{"):
        return tag[1:].split("}", 1)[0]
    return None


def _prefixed(node: Any, uri: str, local: str, declarations: dict[str, str]) -> str:
    """`local` with the prefix the node binds to `uri`, noting its declaration."""
    for prefix, bound in node.nsmap.items():
        if bound == uri and prefix:
            declarations["xmlns:" + str(prefix)] = uri
            return str(prefix) + ":" + local
    declarations["xmlns"] = uri
    return local


def _append_node(node: Any, home: str | None, texts: list[str], markup: list[str]) -> None:
    tag: object = node.tag
    if tag is etree.Comment:
        markup.append("<!--" + str(node.text or "") + "-->")
    elif isinstance(tag, str):
        _append_element(node, tag, home, texts, markup)
    # A processing instruction is no content; the text after it is.
    tail: object = node.tail
    if isinstance(tail, str) and tail:
        texts.append(tail)
        markup.append(written_text(tail))


def _append_element(node: Any, tag: str, home: str | None, texts: list[str], markup: list[str]) -> None:
    declarations: dict[str, str] = {}
    uri = _namespace(tag)
    name = local_name(tag)
    if uri is not None and uri != home:
        name = _prefixed(node, uri, name, declarations)
    attributes: list[str] = []
    for raw, value in node.attrib.items():
        attribute = str(raw)
        attribute_uri = _namespace(attribute)
        if attribute_uri == _XML_NAMESPACE:
            attribute = "xml:" + local_name(attribute)
        elif attribute_uri is not None:
            attribute = _prefixed(node, attribute_uri, local_name(attribute), declarations)
        attributes.append(" " + attribute + '="' + str(value).translate(_ATTRIBUTE_ESCAPES) + '"')
    markup.append("<" + name)
    markup.extend(" " + key + '="' + value.translate(_ATTRIBUTE_ESCAPES) + '"' for key, value in declarations.items())
    markup.extend(attributes)
    head: object = node.text
    if len(node) == 0 and not head:
        markup.append("/>")
        return
    markup.append(">")
    if isinstance(head, str) and head:
        texts.append(head)
        markup.append(written_text(head))
    for child in node:
        _append_node(child, home, texts, markup)
    markup.append("</" + name + ">")
