"""What the XLIFF element readers of this folder share: an attribute as
text, the character data of a subtree, and whether a parent is a gettext
plural group."""

from __future__ import annotations

from collections.abc import Iterator
from typing import Any

from varno.io.xml_reading import local_name
from varno.type_checks import checked_optional_str as _optional_str

XML_SPACE = "{http://www.w3.org/XML/1998/namespace}space"
GETTEXT_PLURALS_RESTYPE = "x-gettext-plurals"


def attribute(element: Any, name: str) -> str | None:
    return _optional_str(element.get(name))


def is_plural_group(parent: Any) -> bool:
    return (
        parent is not None
        and local_name(parent.tag) == "group"
        and attribute(parent, "restype") == GETTEXT_PLURALS_RESTYPE
    )


def text_pieces(element: Any) -> Iterator[str]:
    """All character data of the element's subtree in document order, the
    text of inline codes included; comments and processing instructions give
    only their tails."""
    text = _optional_str(element.text)
    if text:
        yield text
    for child in element:
        if isinstance(child.tag, str):
            yield from text_pieces(child)
        tail = _optional_str(child.tail)
        if tail:
            yield tail
