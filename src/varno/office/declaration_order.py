"""Namespace declarations kept where the source wrote them among a start
tag's attributes.

The XML library keeps an element's namespace declarations apart from its
attributes and writes them first, so a part that declares a namespace after
an attribute (`<mc:Choice Requires="c14" xmlns:c14="...">`, as Office
writes charts) would come back with that start tag respelled, while the
worker writes it as read. The source's order is noted before a part is
rewritten, for the elements whose start tag has such a late declaration
(the common part has none, and then nothing is scanned), and the
serialized start tags of those elements are put back in that order. The
bytes only move within a start tag, so the size of the output stays.
Nothing here raises: where the source's tags and the parsed elements do not
agree in number, the order is left as the library writes it.
"""

from __future__ import annotations

import re
from typing import Any, Final

# Markup that may hold a "<" without being a start tag, then a start tag
# (name, attributes, and "/" when it has no content).
_MARKUP: Final = re.compile(
    rb"<!--.*?-->|<!\[CDATA\[.*?\]\]>|<\?.*?\?>|<!DOCTYPE(?:[^\[>]|\[.*?\])*>"
    rb"|<([^\s/>!?][^\s/>]*)((?:\s+[^\s=/>]+\s*=\s*(?:\"[^\"]*\"|'[^']*'))*)\s*(/?)>",
    re.DOTALL,
)
_ATTRIBUTE: Final = re.compile(rb"([^\s=/>]+)\s*=\s*(\"[^\"]*\"|'[^']*')")
# A start tag with a namespace declaration after an attribute.
_LATE_DECLARATION: Final = re.compile(
    rb"<[^\s/>!?][^\s/>]*(?:\s+[^\s=/>]+\s*=\s*(?:\"[^\"]*\"|'[^']*'))*?"
    rb"\s+(?!xmlns[:=])[^\s=/>]+\s*=\s*(?:\"[^\"]*\"|'[^']*')\s+xmlns[:=]"
)

# id of an element -> (the element, its attribute names as the source wrote them)
DeclarationOrders = dict[int, tuple[Any, list[bytes]]]


def _is_declaration(name: bytes) -> bool:
    return name == b"xmlns" or name.startswith(b"xmlns:")


def _late(names: list[bytes]) -> bool:
    seen_attribute = False
    for name in names:
        if _is_declaration(name):
            if seen_attribute:
                return True
        else:
            seen_attribute = True
    return False


def _elements(root: Any) -> list[Any]:
    return [node for node in root.iter() if isinstance(node.tag, str)]


def source_declaration_orders(data: bytes, root: Any) -> DeclarationOrders:
    """The attribute order of every element of `root` (parsed from `data`)
    whose start tag declares a namespace after an attribute."""
    if _LATE_DECLARATION.search(data) is None:
        return {}
    tags = [match for match in _MARKUP.finditer(data) if match.group(1) is not None]
    elements = _elements(root)
    if len(tags) != len(elements):
        return {}
    orders: DeclarationOrders = {}
    for tag, element in zip(tags, elements):
        names = [found.group(1) for found in _ATTRIBUTE.finditer(tag.group(2))]
        if _late(names):
            orders[id(element)] = (element, names)
    return orders


def restore_declaration_orders(output: bytes, root: Any, orders: DeclarationOrders) -> bytes:
    """`output` (the serialized `root`) with the noted start tags in the
    source's order: the attributes the source wrote first, in its order,
    then any others as written."""
    if not orders:
        return output
    tags = [match for match in _MARKUP.finditer(output) if match.group(1) is not None]
    elements = _elements(root)
    if len(tags) != len(elements):
        return output
    pieces: list[bytes] = []
    cursor = 0
    for tag, element in zip(tags, elements):
        noted = orders.get(id(element))
        if noted is None or noted[0] is not element:
            continue
        written = {found.group(1): found.group(2) for found in _ATTRIBUTE.finditer(tag.group(2))}
        ordered = [name for name in noted[1] if name in written]
        ordered += [name for name in written if name not in noted[1]]
        attributes = b"".join(b" " + name + b"=" + written[name] for name in ordered)
        pieces.append(output[cursor : tag.start()])
        pieces.append(b"<" + tag.group(1) + attributes + (b"/>" if tag.group(3) else b">"))
        cursor = tag.end()
    pieces.append(output[cursor:])
    return b"".join(pieces)
