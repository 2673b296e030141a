"""How the HTML writer reads a page's encoding and writes its declaration:
the codec of the source, its prologue, and the declaration rewritten for
the output.
"""

from __future__ import annotations

import re
from pathlib import Path
from typing import Any, Final

from varno.type_checks import expected_type_error as _type_error
from varno.exporters.html.raw_tags import subset_residue
from varno.io.doctype import confined_doctype, doctype_end
from varno.io.atomic import raise_if_cancelled
from varno.io.input_files import open_input
from varno.parsers.html.page_encoding import ascii_codec, settled_encoding, xml_declared_encoding
from varno.exporters.html.kinds import READ_CHUNK_BYTES, READ_CHUNK_BYTES as _READ_CHUNK_BYTES
_XML_DECLARATION_BYTES: Final = 512
_PROLOGUE: Final = re.compile(
    rb"(?:\xef\xbb\xbf)?(?:[ \t\r\n]+|<\?.*?\?>|<!--.*?-->|<!DOCTYPE(?:[^\[>]|\[.*?\])*>)*", re.IGNORECASE | re.DOTALL
)

_DOCTYPE_START: Final = re.compile(r"<!DOCTYPE", re.IGNORECASE)
_UTF8_CONTENT: Final = re.compile(r"charset\s*=\s*[\"']?utf-?8[\"']?\s*$", re.IGNORECASE)


def parser_text(value: object) -> str:
    if isinstance(value, bytes):
        return value.decode("utf-8")
    if isinstance(value, str):
        return value
    raise _type_error("str", value)
_parser_text = parser_text


def declares_encoding(attributes: object) -> bool:
    """Whether a meta element's attributes declare the document's encoding."""
    source_attributes: Any = attributes
    for key, value in source_attributes.items():
        name = parser_text(key).lower()
        if name == "charset":
            return True
        if name == "http-equiv" and parser_text(value).strip().lower() == "content-type":
            return True
    return False


def is_ascii_file(path: Path, cancellation: Any) -> bool:
    with open_input(path, "rb") as stream:
        while True:
            raise_if_cancelled(cancellation)
            chunk = stream.read(READ_CHUNK_BYTES)
            if not chunk:
                return True
            if not chunk.isascii():
                return False


def source_codec(path: Path, declared_in_head: str | None) -> str:
    """The codec the page's text is read in: as the parser is told to read
    it (`varno.parsers.html.page_encoding`), else as the parser finds it,
    by a charset declaration further on in the head or, without one, as
    ISO-8859-1."""
    with open_input(path, "rb") as stream:
        settled = settled_encoding(stream.read(READ_CHUNK_BYTES), stream)
    told = None if settled is None or not settled[0] else settled[0]
    for name in (told, declared_in_head):
        codec = None if name is None else ascii_codec(name)
        if codec is not None:
            return codec
    return "iso8859-1"


def declared_xml_encoding(source: Path) -> str | None:
    """The encoding an XML declaration at the start of the source names."""
    with open_input(source, "rb") as stream:
        return xml_declared_encoding(stream.read(_XML_DECLARATION_BYTES))


def prologue(head: bytes, codec: str) -> tuple[str, str]:
    """What the source writes before its first element, as written: its
    byte-order mark, white space, XML declaration, doctype, comments and
    processing instructions. The parser reports these not as written (an
    XML declaration comes as a comment, a doctype after it not at all), so
    they are copied from the first bytes instead. A doctype keeps its
    external identifier and its internal declarations, less those that
    point outside the page (external and parameter entities); the second
    value is what the parser takes for the page's text of its internal
    subset (see `subset_residue`), white space left out."""
    match = _PROLOGUE.match(head)
    found = b"" if match is None else match.group(0)
    bom = ""
    if found.startswith(b"\xef\xbb\xbf"):
        found = found[3:]
        if codec == "utf-8":
            bom = "\ufeff"
    text = found.decode(codec, "replace")
    start = _DOCTYPE_START.search(text)
    if start is None:
        return bom + text, ""
    end = doctype_end(text, start.start())
    if end < 0:
        return bom + text, ""
    doctype = text[start.start() : end]
    residue = "".join(subset_residue(doctype).split())
    return bom + text[: start.start()] + confined_doctype(doctype)[0] + text[end:], residue


def normalize_html_encoding(attributes: dict[str, str]) -> None:
    """Make a charset declaration say UTF-8, the output's encoding; one that
    already says so stays as written."""
    names: dict[str, str] = {}
    for name in attributes:
        names[name.lower()] = name
    charset = names.get("charset")
    if charset is not None:
        if attributes[charset].strip().lower() not in ("utf-8", "utf8"):
            attributes[charset] = "utf-8"
        return
    equiv = names.get("http-equiv")
    if equiv is not None and attributes[equiv].strip().lower() == "content-type":
        content = names.get("content", "content")
        if _UTF8_CONTENT.search(attributes.get(content, "")) is None:
            attributes[content] = "text/html; charset=utf-8"
_normalize_html_encoding = normalize_html_encoding
