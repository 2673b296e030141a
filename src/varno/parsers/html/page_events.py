"""The events of an HTML page, read in chunks through libxml2's incremental
HTML parser in the encoding the page's first bytes settle; the reader and
the HTML exporter both parse every page through here, so they see the same
elements."""

from __future__ import annotations

import os
from collections.abc import Generator
from typing import Any, Final, Protocol

# lxml ships no type information; the binding is reached as an untyped module.
from lxml import etree as _etree  # type: ignore[import-untyped]

from varno.io.decode_faults import source_name
from varno.io.input_files import open_input
from varno.parsers.html.page_encoding import DecodeCheck, LateUtf8Check, PageFault, settled_encoding
from varno.type_checks import expected_type_error as _type_error

_READ_CHUNK: Final = 65536
# libxml2 stops at this nesting depth even with its huge-document option,
# and says nothing: the rest of the document would be lost unseen.
_MAX_PARSER_DEPTH: Final = 2048
_TOO_DEEP: Final = "HTML element nesting exceeds the parser's limit of " + str(_MAX_PARSER_DEPTH) + " levels"



class _ReadableHtml(Protocol):
    """A source stream: the parser reads the document through `read`."""

    def read(self, size: int = -1, /) -> bytes | str: ...


def _open_source(source: object) -> tuple[Any, bool]:
    """The binary or text stream of a source, and whether it is ours to close."""
    if isinstance(source, (str, bytes, os.PathLike)):
        return open_input(source, "rb"), True
    if callable(getattr(source, "read", None)):
        return source, False
    raise _type_error("str, os.PathLike or a readable stream", source)


def html_parser_options(head: bytes, stream: Any = None) -> tuple[dict[str, Any], DecodeCheck | LateUtf8Check | None]:
    """The parser options for a page whose first bytes are `head` and whose
    other bytes `stream` holds from where it stands, and the check of its
    bytes against the encoding settled for it (None where the parser finds
    it). The reader and the HTML exporter make every parser of a page
    through here, so they all read it in one encoding."""
    options: dict[str, Any] = {"recover": True, "no_network": True, "huge_tree": True}
    settled = settled_encoding(head, stream)
    if settled is None:
        return options, None
    encoding, check = settled
    if not encoding:
        return options, check
    try:
        _etree.HTMLParser(encoding=encoding)
    except LookupError:
        return options, None  # a name libxml2 does not know: it finds the encoding itself
    options["encoding"] = encoding
    return options, check


def html_events(source: object, name: str | None = None) -> Generator[tuple[str, Any], None, None]:
    """The start and end events of a whole HTML document, read in chunks.

    The huge-document option is on, so a long text or a deep tree is read
    whole instead of cut short without a word; nesting beyond what the
    parser can hold raises `ValueError` naming the line, and so do bytes
    that are not of the encoding the page declares. The reader and the
    HTML exporter both parse through here, so they see the same elements.
    A refusal of the page's bytes names it: `name`, else the source's own.
    """
    try:
        yield from _page_events(source)
    except PageFault as fault:
        raise fault.named(name if name is not None else source_name(source)) from None


def _page_events(source: object) -> Generator[tuple[str, Any], None, None]:
    stream, owned = _open_source(source)
    try:
        parser: Any = None
        check: DecodeCheck | LateUtf8Check | None = None
        depth = 0
        finished = False
        while not finished:
            chunk: object = stream.read(_READ_CHUNK)
            if parser is None:
                parser, check = _pull_parser(chunk, stream)
            if chunk:
                if check is not None and isinstance(chunk, bytes):
                    check.feed(chunk)
                parser.feed(chunk)
            else:
                if check is not None:
                    check.feed(b"", final=True)
                parser.close()
                finished = True
            for event, element in parser.read_events():
                if event == "start":
                    depth += 1
                    if depth > _MAX_PARSER_DEPTH:
                        raise ValueError(_TOO_DEEP + " (line " + str(element.sourceline) + ")")
                else:
                    depth -= 1
                yield event, element
    finally:
        if owned:
            stream.close()


def _pull_parser(first: object, stream: Any) -> tuple[Any, DecodeCheck | LateUtf8Check | None]:
    """The event parser of a page whose first chunk is `first`; a page read
    as text has no encoding of its own to settle."""
    if isinstance(first, bytes):
        options, check = html_parser_options(first, stream)
    else:
        options, check = html_parser_options(b"")
    return _etree.HTMLPullParser(events=("start", "end"), **options), check
