"""The encoding an HTML page is read in, settled before the parser starts.

libxml2's HTML parser takes a page's encoding from a byte-order mark or a
`meta` charset, but passes over an XML declaration: an XHTML page that
names ISO-8859-1 there is read as UTF-8, and each of its accented letters
becomes U+FFFD without a word. A page that declares nothing it reads as
ISO-8859-1, a UTF-8 one too (`Café` becomes `CafÃ©`). The reader and the
HTML exporter therefore find the encoding in the page's first bytes and
hand it to the parser: a UTF-8 byte-order mark, else the XML declaration
(it comes first in the page), else the first `meta` charset declaration,
else UTF-8 where the first chunk holds more than ASCII and reads as UTF-8.
Any other page (ASCII at first, or not UTF-8), and one that declares an
encoding unknown here or one that cannot have spelled its own declaration
in ASCII (UTF-16, say), is left to the parser.

`DecodeCheck` decodes the bytes the parser reads in that encoding and
refuses the first that do not decode, naming their offset and line: the
parser would replace them and read on.
"""

from __future__ import annotations

import codecs
import re
from typing import Final

_UTF8_BOM: Final = b"\xef\xbb\xbf"
_XML_DECLARATION: Final = re.compile(
    rb"(?:\xef\xbb\xbf)?[ \t\r\n]*<\?xml[ \t\r\n][^>]*?encoding[ \t\r\n]*=[ \t\r\n]*[\"']([A-Za-z0-9._:-]+)[\"']"
)
# A comment is passed over, so that a declaration commented out is not taken.
_META_OR_COMMENT: Final = re.compile(rb"<!--.*?-->|<meta[\s/][^>]*>", re.IGNORECASE | re.DOTALL)
# `charset="x"`, or `content="text/html; charset=x"` of a Content-Type declaration.
_META_CHARSET: Final = re.compile(rb"[\s;\"']charset\s*=\s*[\"']?\s*([A-Za-z0-9._:-]+)", re.IGNORECASE)
# How much of the page is looked at: the reader's first chunk, so that every
# reading of a page settles the same encoding whatever its chunks.
_HEAD_BYTES: Final = 65536
_ASCII_PROBE: Final = "<a =&;>\"'/"
_BY_DECLARATION: Final = "the encoding the page declares"
_BY_MARK: Final = "the encoding its byte-order mark names"
_BY_CONTENT: Final = "the encoding its first bytes are in (it declares none)"


def xml_declared_encoding(head: bytes) -> str | None:
    """The encoding the XML declaration at the start of `head` names, or None."""
    declaration = _XML_DECLARATION.match(head)
    return None if declaration is None else declaration.group(1).decode("ascii")


def page_encoding(head: bytes) -> str | None:
    """The encoding of the page whose first bytes are `head`, as the page
    names it, or None where the parser is left to find it."""
    found = _page_encoding(head)
    return None if found is None else found[0]


def _page_encoding(head: bytes) -> tuple[str, str] | None:
    """The encoding and how it was found (said in a refusal)."""
    head = head[:_HEAD_BYTES]
    if head.startswith(_UTF8_BOM):
        return "UTF-8", _BY_MARK
    declared = xml_declared_encoding(head)
    if declared is not None:
        return _usable(declared)
    for found in _META_OR_COMMENT.finditer(head):
        charset = _META_CHARSET.search(found.group(0))
        if charset is not None and not found.group(0).startswith(b"<!--"):
            return _usable(charset.group(1).decode("ascii"))
    if not head.isascii() and _reads_as_utf8(head):
        return "UTF-8", _BY_CONTENT
    return None


def _reads_as_utf8(head: bytes) -> bool:
    """Whether `head` is UTF-8, but for a sequence the chunk cut short."""
    try:
        codecs.getincrementaldecoder("utf-8")("strict").decode(head, False)
    except UnicodeDecodeError:
        return False
    return True


def _usable(name: str) -> tuple[str, str] | None:
    return None if ascii_codec(name) is None else (name, _BY_DECLARATION)


def ascii_codec(name: str) -> str | None:
    """The codec `name` names, where it spells ASCII as ASCII (so a page in
    it can have declared it), else None."""
    try:
        codec = codecs.lookup(name).name
    except LookupError:
        return None
    if codec.startswith(("utf-16", "utf-32", "utf-7")):
        return None
    try:
        if _ASCII_PROBE.encode(codec) != _ASCII_PROBE.encode("ascii"):
            return None
    except UnicodeError:
        return None
    return codec


def decode_check(head: bytes) -> DecodeCheck | None:
    """The check of a page whose first bytes are `head`, None where its
    encoding is left to the parser."""
    found = _page_encoding(head)
    return None if found is None else DecodeCheck(found[0], found[1])


class DecodeCheck:
    """The page's bytes decoded in its encoding as they are read; the first
    that do not decode raise `ValueError` with their offset and line."""

    _name: str
    _found: str
    _decoder: codecs.IncrementalDecoder
    _offset: int
    _lines: int

    def __init__(self, encoding: str, found: str = _BY_DECLARATION) -> None:
        self._name = encoding
        self._found = found
        self._decoder = codecs.getincrementaldecoder(encoding)("strict")
        self._offset = 0
        self._lines = 1

    def feed(self, chunk: bytes, final: bool = False) -> None:
        try:
            self._decoder.decode(chunk, final)
        except UnicodeDecodeError as error:
            # The decoder may hold the start of a sequence from the chunk before.
            held = len(error.object) - len(chunk) if len(error.object) > len(chunk) else 0
            at = self._offset - held + error.start
            line = self._lines + chunk[: max(0, error.start - held)].count(b"\n")
            bad = error.object[error.start : error.end]
            raise ValueError(
                "HTML source bytes "
                + bad.hex(" ").upper()
                + " at offset "
                + str(at)
                + " (line "
                + str(line)
                + ") do not decode as "
                + self._name
                + ", "
                + self._found
            ) from None
        self._offset += len(chunk)
        self._lines += chunk.count(b"\n")
