"""A code's whole content written back: the markup a reader kept for a code
whose content held more than text (a `sub` carrying an attribute's text),
and the checks that the output format holds it.

A segment the format cannot hold raises `CodeContentError`: a code whose
content has an element the format does not allow there, or codes nested
deeper than the readers read. The writers name the unit; no writer writes
a code cut short.
"""

from __future__ import annotations

from collections.abc import Mapping
from typing import Any

from lxml import etree  # type: ignore[import-untyped]

from varno.data.tag_types import TieData
from varno.parsers.code_content import CODE_MARKUP

# The most elements a segment nests inside it, as the readers read it.
MOST_SEGMENT_DEPTH = 200

XLIFF_NS = "urn:oasis:names:tc:xliff:document:1.2"

_XLIFF_CODE = frozenset({"id", "xid", "equiv-text"})
# The elements each format allows inside a code's content, with their attributes.
_CONTENT: dict[bool, dict[str, frozenset[str]]] = {
    True: {
        "sub": frozenset({"datatype", "type"}),
        "bpt": frozenset({"i", "x", "type"}),
        "ept": frozenset({"i"}),
        "it": frozenset({"pos", "x", "type"}),
        "ph": frozenset({"x", "assoc", "type"}),
        "hi": frozenset({"x", "type"}),
        "ut": frozenset({"x"}),
    },
    False: {
        "sub": frozenset({"datatype", "ctype", "xid"}),
        "g": _XLIFF_CODE | {"ctype", "clone", "css-style", "style", "class", "font", "color"},
        "mrk": frozenset({"mtype", "mid", "comment", "ts"}),
        "ph": _XLIFF_CODE | {"ctype", "crc", "assoc"},
        "bpt": _XLIFF_CODE | {"rid", "ctype", "crc"},
        "ept": _XLIFF_CODE | {"rid", "crc"},
        "it": _XLIFF_CODE | {"pos", "rid", "ctype", "crc"},
        "x": _XLIFF_CODE | {"ctype", "clone"},
        "bx": _XLIFF_CODE | {"rid", "ctype", "clone"},
        "ex": _XLIFF_CODE | {"rid"},
    },
}
_FORMAT_NAMES = {True: "TMX", False: "XLIFF 1.2"}


class CodeContentError(ValueError):
    """A segment whose codes the output format cannot hold whole."""


def depth_refusal() -> CodeContentError:
    return CodeContentError("its inline elements nest more than " + str(MOST_SEGMENT_DEPTH) + " deep")


def _parsed(markup: str, namespace: str) -> Any:
    declaration = ' xmlns="' + namespace + '"' if namespace else ""
    return etree.fromstring("<w" + declaration + ">" + markup + "</w>")


# The attributes an element of the other format's content gets, as the
# writers give them to its codes: TMX pairs by `i` and places an isolated
# tag at the begin or end, XLIFF by `id` (and `rid`) and at open or close.
_TMX_POSITIONS = {"open": "begin", "close": "end"}
_XLIFF_POSITIONS = {"begin": "open", "end": "close"}


def _fit_attributes(node: Any, local: str, tmx: bool, names: frozenset[str], number: int) -> None:
    """Keeps the attributes the format allows on the element, and gives it
    those the format requires, from the ones it had."""
    given = {str(key): str(value) for key, value in node.attrib.items()}
    node.attrib.clear()
    kept = {key: value for key, value in given.items() if key in names}
    if tmx:
        if local in ("bpt", "ept") and "i" not in kept:
            kept["i"] = given.get("rid") or given.get("id") or str(number)
        if local == "it":
            kept["pos"] = _TMX_POSITIONS.get(given.get("pos", ""), given.get("pos", "begin"))
    else:
        if local in ("ph", "bpt", "ept", "it", "x", "bx", "ex") and "id" not in kept:
            kept["id"] = given.get("x") or given.get("i") or str(number)
        if local in ("bpt", "ept") and "rid" not in kept and "i" in given:
            kept["rid"] = given["i"]
        if local == "it":
            kept["pos"] = _XLIFF_POSITIONS.get(given.get("pos", ""), given.get("pos", "open"))
    for key, value in kept.items():
        node.set(key, value)


def _depth(element: Any, code: TieData, tmx: bool, namespace: str) -> int:
    """How deep the content's elements nest, each fitted to the format;
    CodeContentError when one is not the format's at all."""
    deepest = 0
    allowed = _CONTENT[tmx]
    for number, node in enumerate(element):
        tag: object = node.tag
        if not isinstance(tag, str):
            continue
        uri, _, local = tag[1:].partition("}") if tag.startswith("{") else ("", "", tag)
        names = allowed.get(local)
        if uri != namespace or names is None:
            raise CodeContentError(
                "the content of its code " + repr(code.id) + " holds <" + local + ">, which " + _FORMAT_NAMES[tmx]
                + " does not allow there"
            )
        if any(str(key) not in names for key in node.attrib) or local in ("bpt", "ept", "it", "ph"):
            _fit_attributes(node, local, tmx, names, number)
        deepest = max(deepest, 1 + _depth(node, code, tmx, namespace))
    return deepest


def content_depth(code: TieData, *, tmx: bool) -> int:
    """The depth of the code's element with its content (1 for a code of text)."""
    markup = code.attributes.get(CODE_MARKUP)
    if markup is None:
        return 1
    return 1 + _depth(_parsed(markup, ""), code, tmx, "")


def check_depth(depth: int) -> None:
    if depth > MOST_SEGMENT_DEPTH:
        raise depth_refusal()


def set_code_content(element: Any, code: TieData, text: str | None, *, tmx: bool, namespace: str = "") -> None:
    """Fills a code's element: the content the reader kept whole (its
    elements in `namespace`, the one of the code's element), else `text`."""
    markup = code.attributes.get(CODE_MARKUP)
    if markup is None:
        element.text = text
        return
    held = _parsed(markup, namespace)
    _depth(held, code, tmx, namespace)
    element.text = held.text
    for child in list(held):
        element.append(child)


def writable_attributes(attributes: Mapping[str, str]) -> dict[str, str]:
    """The attributes written on an element: the package's own never are."""
    return {key: value for key, value in attributes.items() if not key.startswith("varno.")}
