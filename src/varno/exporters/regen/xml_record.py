"""The elements of one spliced record, found by their places in its text,
and the edits that replace an element's content or add an element there.

Nothing here re-serialises what it does not replace. Content written as
plain text is escaped as lxml escapes it, and content with inline codes
is built by the shared element-content code on the record as lxml parses it, then
cut out of lxml's serialisation, so both give the same characters.
"""

from __future__ import annotations

import copy
import re
import threading
from typing import Any

from varno.exporters.regen.kept_codes import drop_marks
from varno.exporters.regen.xml_splice import (
    EMPTY,
    END,
    OTHER,
    RECORD_MARKUP,
    START,
    START_TAG,
    SplicedRecord,
    Token,
    decode_references,
    escape_attribute,
    parse_attributes,
)

from lxml import etree  # type: ignore[import-untyped]

_WRAPPER = "varno-record"
# Parsed attributes by start tag: the tags of variants and targets repeat
# from record to record. Bounded; emptied when full.
_ATTRIBUTES_SEEN: dict[str, dict[str, str]] = {}
_MAX_ATTRIBUTES_SEEN = 2048
# Characters XML cannot hold: controls other than tab and line ends, surrogates, U+FFFE and U+FFFF.
_NOT_XML = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f" + chr(0xD800) + "-" + chr(0xDFFF) + "\ufffe\uffff]")


class RecordElement:
    """One element of a record: where its tags stand and what it holds."""

    name: str
    local: str
    open_start: int
    open_end: int
    close_start: int
    close_end: int
    empty: bool
    # Whether its content holds anything but character data and references.
    has_markup: bool
    children: list[RecordElement]
    # The index of the element among all elements of the record, in document order.
    order: int

    def __init__(self, name: str, open_start: int, open_end: int, empty: bool, order: int) -> None:
        self.name = name
        self.local = name.rpartition(":")[2]
        self.open_start = open_start
        self.open_end = open_end
        self.close_start = open_end
        self.close_end = open_end
        self.empty = empty
        self.has_markup = False
        self.children = []
        self.order = order

    def child(self, local: str) -> RecordElement | None:
        for child in self.children:
            if child.local == local:
                return child
        return None

    def attributes(self, text: str) -> dict[str, str]:
        """The attributes of its start tag; shared between equal tags, so read only."""
        tag = text[self.open_start : self.open_end]
        known = _ATTRIBUTES_SEEN.get(tag)
        if known is not None:
            return known
        parsed = parse_attributes(tag)
        if len(_ATTRIBUTES_SEEN) >= _MAX_ATTRIBUTES_SEEN:
            _ATTRIBUTES_SEEN.clear()
        _ATTRIBUTES_SEEN[tag] = parsed
        return parsed

    def prefix(self) -> str:
        prefix, separator, _local = self.name.rpartition(":")
        return prefix + ":" if separator else ""


def spliced_record(splicer: Any, index: int) -> SplicedRecord:
    """Record `index` of the native splicer's last step, as the Python road
    hands it over: its text, its tokens, the namespaces around it and the
    document's DTD."""
    source: Any = splicer.record_source(index)
    text: str = source[0]
    tokens: list[Token] = source[1]
    namespaces: dict[str, str] = source[2]
    doctype: str = source[3]
    return SplicedRecord(text, tokens, namespaces, doctype)


def record_tree(record: SplicedRecord) -> RecordElement:
    """The record's root element, with every element inside it."""
    if not record.tokenised:
        return _markup_tree(record.text)
    root: RecordElement | None = None
    stack: list[RecordElement] = []
    order = 0
    for kind, start, end, name in record.tokens:
        if kind == OTHER:
            if stack:
                stack[-1].has_markup = True
            continue
        if kind == END:
            finished = stack.pop()
            finished.close_start = start
            finished.close_end = end
            continue
        element = RecordElement(name, start, end, kind == EMPTY, order)
        order += 1
        if stack:
            stack[-1].children.append(element)
            stack[-1].has_markup = True
        else:
            root = element
        if kind == START:
            stack.append(element)
    if root is None:
        raise ValueError("XML record holds no element")
    return root


def _markup_tree(text: str) -> RecordElement:
    """The tree of a record that holds elements and character data only,
    read from its markup without keeping tokens."""
    root: RecordElement | None = None
    stack: list[RecordElement] = []
    order = 0
    at = 0
    while True:
        lt = text.find("<", at)
        if lt < 0:
            break
        gt = text.find(">", lt)
        name = _bare_tag_name(text, lt, gt)
        if name:
            closing = text[lt + 1] == "/"
            empty = not closing and text[gt - 1] == "/"
            start = lt
            end = gt + 1
        else:
            # A tag with attributes (or anything unusual) is read by the full pattern.
            match = RECORD_MARKUP.search(text, lt)
            if match is None:
                break
            slash, name, slashed = match.group(1, 2, 3)
            closing = bool(slash)
            empty = bool(slashed)
            start, end = match.span()
        at = end
        if closing:
            finished = stack.pop()
            finished.close_start = start
            finished.close_end = end
            continue
        element = RecordElement(name, start, end, empty, order)
        order += 1
        if stack:
            parent = stack[-1]
            parent.children.append(element)
            parent.has_markup = True
        else:
            root = element
        if not empty:
            stack.append(element)
    if root is None:
        raise ValueError("XML record holds no element")
    return root


def _bare_tag_name(text: str, lt: int, gt: int) -> str:
    """The name of the tag from `lt` to `gt` when it holds nothing but its
    name (start, end or empty-element tag), as `RECORD_MARKUP` reads it; else ""."""
    if gt < 0:
        return ""
    inner = text[lt + 1 : gt]
    if "<" in inner or '"' in inner or "'" in inner:
        return ""
    if inner.startswith("/"):
        inner = inner[1:]
    elif inner.endswith("/"):
        inner = inner[:-1]
    name = inner.rstrip()
    if not name or name[0] in "!?/" or "/" in name:
        return ""
    words = name.split()
    if len(words) != 1 or len(words[0]) != len(name):
        return ""
    return name


def element_text(record: SplicedRecord, element: RecordElement) -> str | None:
    """The character data of an element without markup, as a parser reads
    it; None when it holds markup or entities that only a DTD defines."""
    if element.has_markup:
        return _text_with_cdata(record, element)
    raw = record.text[element.open_end : element.close_start]
    return _normalized(raw)


def _normalized(raw: str) -> str | None:
    if "\r" in raw:
        raw = raw.replace("\r\n", "\n").replace("\r", "\n")
    return decode_references(raw)


def _text_with_cdata(record: SplicedRecord, element: RecordElement) -> str | None:
    """Character data split by CDATA sections, comments and processing
    instructions, which a reader passes over; None for any other markup."""
    if element.children:
        return None
    text = record.text
    pieces: list[str] = []
    at = element.open_end
    for _kind, start, end, _name in record.tokens:
        if start < element.open_end or end > element.close_start:
            continue
        cdata = text.startswith("<![CDATA[", start)
        if not cdata and not text.startswith("<!--", start) and not text.startswith("<?", start):
            return None
        decoded = _normalized(text[at:start])
        if decoded is None:
            return None
        pieces.append(decoded)
        if cdata:
            pieces.append(text[start + 9 : end - 3].replace("\r\n", "\n").replace("\r", "\n"))
        at = end
    decoded = _normalized(text[at : element.close_start])
    if decoded is None:
        return None
    pieces.append(decoded)
    return "".join(pieces)


def escape_text(value: str) -> str:
    """Character data as lxml writes it; refuses what XML cannot hold."""
    if _NOT_XML.search(value) is not None:
        raise ValueError("All strings must be XML compatible: Unicode or ASCII, no NULL bytes or control characters")
    return value.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace("\r", "&#13;")


def parsed_record(record: SplicedRecord) -> Any:
    """The record as lxml parses it, inside an element that declares the
    namespaces in scope around it (and after the document's DTD).

    A prefix the file never declares (some tools write one) is bound to a
    stand-in namespace, so that the record parses as the native splice
    reads it: only the content of what changes is rewritten, and the bytes
    around it stay as read. A record lxml refuses for another reason is
    refused as it was."""
    try:
        return _parsed(record, record.namespaces)
    except etree.XMLSyntaxError as refused:
        unbound = _unbound_prefixes(record)
        if not unbound:
            raise
        namespaces = dict(record.namespaces)
        for prefix in unbound:
            namespaces["xmlns:" + prefix] = UNDECLARED_NAMESPACE + prefix
        try:
            return _parsed(record, namespaces)
        except etree.XMLSyntaxError:
            raise refused from None


# The namespace a prefix the file never declares is read in.
UNDECLARED_NAMESPACE = "urn:varno:undeclared-prefix:"


def _parsed(record: SplicedRecord, namespaces: dict[str, str]) -> Any:
    declarations = "".join(" " + name + '="' + escape_attribute(uri) + '"' for name, uri in namespaces.items())
    text = record.doctype + "<" + _WRAPPER + declarations + ">" + record.text + "</" + _WRAPPER + ">"
    wrapper: Any = etree.fromstring(text, _record_parser())
    for child in wrapper:
        if isinstance(child.tag, str):
            return child
    raise ValueError("XML record holds no element")


def _unbound_prefixes(record: SplicedRecord) -> list[str]:
    """The prefixes of the record's element and attribute names that neither
    the namespaces around it nor the record itself declare."""
    declared = {name[len("xmlns:") :] for name in record.namespaces if name.startswith("xmlns:")}
    used: list[str] = []
    text = record.text
    for kind, start, end, name in record.tokens:
        if kind != START and kind != EMPTY:
            continue
        names = [name]
        for attribute in parse_attributes(text[start:end]):
            if attribute.startswith("xmlns:"):
                declared.add(attribute[len("xmlns:") :])
            else:
                names.append(attribute)
        for written in names:
            prefix, colon, _local = written.partition(":")
            if colon and prefix not in ("xml", "xmlns") and prefix not in used:
                used.append(prefix)
    return [prefix for prefix in used if prefix not in declared]


# One parser of records per thread: making one costs more than parsing a record.
_PARSERS: Any = threading.local()


def _record_parser() -> Any:
    parser: Any = getattr(_PARSERS, "parser", None)
    if parser is None:
        parser = etree.XMLParser(
            no_network=True, resolve_entities=False, load_dtd=False, huge_tree=False, remove_blank_text=False
        )
        _PARSERS.parser = parser
    return parser


def parsed_element(root: Any, element: RecordElement) -> Any:
    """The lxml element at the same place as `element` in the parsed record."""
    for index, node in enumerate(root.iter(tag=etree.Element)):
        if index == element.order:
            return node
    raise ValueError("XML record changed while it was parsed")


def inner_markup(node: Any) -> str:
    """An lxml element's content as lxml serialises it, without its own tags."""
    serialised: str = etree.tostring(node, encoding=str, with_tail=False)
    start = START_TAG.match(serialised)
    if start is None:
        raise ValueError("lxml wrote an element without a start tag")
    if start.group(3) == "/":
        return ""
    return serialised[start.end() : serialised.rfind("</")]


def holds_comments(node: Any) -> bool:
    """Whether the element holds comments or processing instructions."""
    for _extra in node.iter(etree.Comment, etree.ProcessingInstruction):
        return True
    return False


def inner_markup_as_read(node: Any) -> str:
    """`inner_markup` of the element without the comments and processing
    instructions a reader passes over: what writing its unit back gives
    when nothing changed."""
    copied: Any = copy.deepcopy(node)
    drop_marks(copied)
    return inner_markup(copied)


class RecordEdits:
    """Replacements of ranges of one record's text, applied in one pass."""

    _text: str
    _edits: list[tuple[int, int, str]]

    def __init__(self, text: str) -> None:
        self._text = text
        self._edits = []

    @property
    def changed(self) -> bool:
        return bool(self._edits)

    def replace_content(self, element: RecordElement, content: str) -> None:
        """Make `content` (markup) the element's content; its tags stay as written."""
        if not element.empty:
            self._edits.append((element.open_end, element.close_start, content))
            return
        if not content:
            return
        tag = self._text[element.open_start : element.open_end]
        opened = tag[:-2].rstrip() + ">"
        self._edits.append((element.open_start, element.open_end, opened + content + "</" + element.name + ">"))

    def insert_after(self, element: RecordElement, markup: str) -> None:
        self._edits.append((element.close_end, element.close_end, markup))

    def insert_first(self, parent: RecordElement, markup: str) -> None:
        if not parent.empty:
            self._edits.append((parent.open_end, parent.open_end, markup))
            return
        tag = self._text[parent.open_start : parent.open_end]
        opened = tag[:-2].rstrip() + ">"
        self._edits.append((parent.open_start, parent.open_end, opened + markup + "</" + parent.name + ">"))

    def result(self) -> str:
        text = self._text
        edits = self._edits
        if len(edits) == 1:
            start, end, replacement = edits[0]
            return text[:start] + replacement + text[end:]
        pieces: list[str] = []
        at = 0
        for start, end, replacement in sorted(edits, key=_edit_start):
            pieces.append(text[at:start])
            pieces.append(replacement)
            at = end
        pieces.append(text[at:])
        return "".join(pieces)


def _edit_start(edit: tuple[int, int, str]) -> int:
    return edit[0]


def indentation_before(record: SplicedRecord, parent: RecordElement, element: RecordElement) -> str:
    """The whitespace that stands directly before `element` in its parent, or ""."""
    previous_end = parent.open_end
    for child in parent.children:
        if child is element:
            break
        previous_end = child.close_end
    for _kind, start, end, _name in record.tokens:
        if previous_end <= start and end <= element.open_start:
            previous_end = end
    between = record.text[previous_end : element.open_start]
    return between if between.isspace() else ""
