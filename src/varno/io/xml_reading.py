"""Small XML helpers shared by every XML-reading part of the package.

All helpers work on lxml elements and keep no state but one fragment parser
per thread (lxml parsers may not be shared between threads). Parsing always goes
through `iterparse_safe` or `parse_unit_fragment`, which turn off network
access and entity resolution so that a document cannot make the parser fetch
or expand anything. A malformed document raises ValueError with the position
of the fault (`xml_syntax_error`), never lxml's own error type.
"""

from __future__ import annotations

import contextlib
import threading
from collections.abc import Iterator
from typing import Any, Protocol

from varno.core.unit_names import unit_name

import sys
from importlib import import_module

_XML_NAMESPACE_DATA_PREFIX = "varno:xml-namespaces\n"
_LXML = "lxml.etree"


def _etree() -> Any:
    """lxml's tree module (untyped), loaded with the first parse: the
    package's roads that read no XML (PO, CSV, JSON) do without it."""
    etree: Any = sys.modules.get(_LXML)
    return etree if etree is not None else import_module(_LXML)

# Making an lxml parser costs more than parsing a unit's fragment with it.
_FRAGMENT_PARSERS = threading.local()


class _ElementWithNullablePrefix(Protocol):
    @property
    def prefix(self) -> str | None: ...


def _type_error(expected: str, value: object) -> TypeError:
    return TypeError(f"{expected} object expected; got {type(value).__name__}")


def local_name(tag: object) -> str:
    """The element name without its namespace; empty for non-text tags."""
    if not isinstance(tag, str):
        return ""
    if tag and tag[0] == "{":
        return tag.rsplit("}", 1)[-1]
    return tag


def _element_prefix(element: object) -> str:
    prefix: object = getattr(element, "prefix")
    if isinstance(prefix, str):
        return prefix
    return ""


def qualified_name(element: Any) -> str:
    """The prefix, ":" and the local name, or the local name alone."""
    name = local_name(element.tag)
    prefix = _element_prefix(element)
    if prefix:
        return f"{prefix}:{name}"
    return name


def _checked_nsmap(element: Any) -> list[tuple[str | None, str]]:
    nsmap: object = element.nsmap
    if not isinstance(nsmap, dict):
        raise _type_error("dict", nsmap)
    entries: list[tuple[str | None, str]] = []
    for key, value in nsmap.items():
        if key is not None and not isinstance(key, str):
            raise _type_error("str or None", key)
        if not isinstance(value, str):
            raise _type_error("str", value)
        entries.append((key, value))
    return entries


def _attribute_namespace(name: object) -> str | None:
    if isinstance(name, bytes):
        name = name.decode("utf-8")
    if not isinstance(name, str):
        raise _type_error("str", name)
    if not name.startswith("{") or "}" not in name:
        return None
    return name[1:].split("}", 1)[0]


def xml_namespace_data(element: Any) -> str:
    """The namespace declarations an inline element needs to be written back.

    Only prefixes that the element or its attributes use are kept, so that a
    re-written element does not drag every declaration in scope with it.
    """
    kept: set[str] = set()
    own_prefix = _element_prefix(element)
    if own_prefix:
        kept.add(own_prefix)
    entries = _checked_nsmap(element)
    attrib: Any = element.attrib
    for attribute_name in attrib.keys():
        namespace = _attribute_namespace(attribute_name)
        if namespace is None:
            continue
        for prefix, uri in entries:
            if prefix is not None and uri == namespace:
                kept.add(prefix)
                break
    if not kept:
        return ""
    lines = [f"{prefix}={uri}" for prefix, uri in entries if prefix is not None and prefix in kept]
    return _XML_NAMESPACE_DATA_PREFIX + "\n".join(lines)


def is_tag(element: Any, local: str) -> bool:
    """Whether the element's local name is `local`, in any namespace."""
    if not isinstance(local, str):
        raise _type_error("str", local)
    tag: object = element.tag
    if not isinstance(tag, str):
        raise _type_error("str", tag)
    return tag == local or (tag.startswith("{") and tag.endswith("}" + local))


def iterparse_safe(
    source: object, events: tuple[str, ...], tag: str | tuple[str, ...] | None = None, *, huge_tree: bool = False
) -> Any:
    """lxml's incremental parser without network access or entity resolution.

    `huge_tree` lifts libxml2's 10 MB limit on one text node (an embedded
    skeleton file, say); entities stay unexpanded, so it opens no door to
    expansion attacks."""
    if not isinstance(events, tuple):
        raise _type_error("tuple", events)
    if tag is not None and not isinstance(tag, (str, tuple)):
        raise _type_error("str, tuple or None", tag)
    if not isinstance(huge_tree, bool):
        raise _type_error("bool", huge_tree)
    return _etree().iterparse(
        source, events=events, tag=tag, no_network=True, resolve_entities=False, huge_tree=huge_tree
    )


def is_xml_syntax_error(error: BaseException) -> bool:
    """Whether `error` is lxml's syntax error, which callers turn into ValueError."""
    # An error raised before lxml was first loaded is not one of its own.
    etree: Any = sys.modules.get(_LXML)
    return etree is not None and isinstance(error, etree.XMLSyntaxError)


def xml_syntax_error(error: BaseException, where: str = "") -> ValueError:
    """A ValueError for lxml's syntax error, "invalid XML: " and lxml's text
    with the line and column, as the native reader words its own; `where`
    ends it and says what was parsed when it is not the file itself."""
    message: object = getattr(error, "msg", None)
    text = message if isinstance(message, str) and message else str(error)
    position: object = getattr(error, "position", None)
    located = ""
    if isinstance(position, tuple) and len(position) == 2:
        line, column = position
        if isinstance(line, int) and isinstance(column, int) and (line, column) != (0, 0):
            located = f" at line {line}, column {column}"
            if text.endswith(f", line {line}, column {column}"):
                text = text[: -len(f", line {line}, column {column}")]
    return ValueError(f"invalid XML: {text}{located}{where}")


def xml_file_place(path: object, member: str | None = None) -> str:
    """The end of a message that names the file parsed (and the member of
    a package) for `xml_syntax_error` and `xml_errors_located`."""
    return f" in {member} of {path}" if member is not None else f" in {path}"


@contextlib.contextmanager
def xml_errors_located(where: str) -> Iterator[None]:
    """lxml's syntax errors of the block (a malformed file, an entity that
    would grow without bound) as `xml_syntax_error`s ending in `where`."""
    try:
        yield
    except Exception as error:
        if is_xml_syntax_error(error):
            raise xml_syntax_error(error, where) from None
        raise


def parse_unit_fragment(xml: bytes, unit_id: str, path: str | None = None) -> Any:
    """The root of one unit's XML as the native reader cut it out of the
    file at `path`.

    The native reader has already bounded every text node, so libxml2's own
    10 MB limit is lifted; lxml's stricter checks (namespace prefixes, say)
    raise ValueError naming the unit and the file, positions counted within
    the unit."""
    if not isinstance(xml, bytes):
        raise _type_error("bytes", xml)
    if path is not None and not isinstance(path, str):
        raise _type_error("str or None", path)
    parser: Any = getattr(_FRAGMENT_PARSERS, "parser", None)
    if parser is None:
        parser = _etree().XMLParser(no_network=True, resolve_entities=False, huge_tree=True)
        _FRAGMENT_PARSERS.parser = parser
    try:
        return _etree().fromstring(xml, parser)
    except Exception as error:
        if is_xml_syntax_error(error):
            unit = f"translation unit {unit_name(unit_id)}"
            raise xml_syntax_error(error, xml_file_place(path, unit) if path is not None else " in " + unit) from None
        raise


def element_children(element: Any, name: str | None = None) -> Iterator[Any]:
    """The element's children in document order, optionally by local name."""
    if name is not None and not isinstance(name, str):
        raise _type_error("str or None", name)
    return _children(element, name)


def _children(element: Any, name: str | None) -> Iterator[Any]:
    for child in element:
        if name is None or local_name(child.tag) == name:
            yield child


def find_child(element: Any, name: str) -> Any:
    """The first child with the local name `name`, or None."""
    if not isinstance(name, str):
        raise _type_error("str", name)
    for child in _children(element, name):
        return child
    return None


def clear_element(element: Any) -> None:
    """Release a processed element and the siblings before it.

    Incremental readers call this on every finished record so that the tree
    in memory holds little more than the record being handled.
    """
    element.clear()
    parent: Any = element.getparent()
    if parent is None:
        return
    while element.getprevious() is not None:
        del parent[0]
