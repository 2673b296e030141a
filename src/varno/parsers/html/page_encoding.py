"""The encoding an HTML page is read in, settled before the parser starts.

libxml2's HTML parser takes a page's encoding from a byte-order mark (but
not one of UTF-32) or a `meta` charset, but passes over an XML declaration: an XHTML page that
names ISO-8859-1 there is read as UTF-8, and each of its accented letters
becomes U+FFFD without a word. A page that declares nothing it reads as
ISO-8859-1, a UTF-8 one too (`Café` becomes `CafÃ©`). The reader and the
HTML exporter therefore find the encoding in the page's first bytes and
hand it to the parser: a byte-order mark, else the NUL bytes of a UTF-16
or UTF-32 page without one (`unmarked_wide_encoding`), else the XML declaration
(it comes first in the page), else the first `meta` charset declaration,
else UTF-8 where the first chunk holds more than ASCII and reads as UTF-8.
A page whose first chunk is ASCII is settled from the whole input
(`settled_encoding`): UTF-8 where what follows holds more than ASCII and
reads as UTF-8. A page read from a stream that cannot be read ahead is
refused at the first bytes past its ASCII start that read as UTF-8
(`LateUtf8Check`), which the parser would take for ISO-8859-1. Any other
page (ASCII, or not UTF-8), and one that declares an encoding unknown here
or one that cannot have spelled its own declaration in ASCII (UTF-16,
say), is left to the parser.

`DecodeCheck` decodes the bytes the parser reads in that encoding and
refuses the first that do not decode, naming their offset and line: the
parser would replace them and read on. Its refusals, and the others of the
page's bytes, are `PageFault`s, which the reader names the page in.
"""

from __future__ import annotations

import codecs
import re
from typing import Any, Final

from varno.io.decode_faults import undecoded_message

_UTF8_BOM: Final = b"\xef\xbb\xbf"
# Longest marks first: a UTF-32-LE mark begins with the UTF-16-LE one.
_WIDE_MARKS: Final = (
    (codecs.BOM_UTF32_LE, "UTF-32LE"),
    (codecs.BOM_UTF32_BE, "UTF-32BE"),
    (codecs.BOM_UTF16_LE, "UTF-16LE"),
    (codecs.BOM_UTF16_BE, "UTF-16BE"),
)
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
_BY_PATTERN: Final = "the encoding its first bytes are in and it declares"
_BY_CONTENT: Final = "the encoding its first bytes are in (it declares none)"
_BY_WHOLE: Final = "the encoding its bytes are in (it declares none)"
_SCAN_BYTES: Final = 1048576
_NON_ASCII: Final = re.compile(rb"[\x80-\xff]")
# The first characters of a page are markup or white space, ASCII: in
# UTF-16 or UTF-32 each stands beside NUL bytes in the order of its
# encoding. UTF-32LE comes before UTF-16LE, whose pattern its own begins.
_NUL_PATTERNS: Final = (
    (re.compile(rb"[\x01-\x7f]\x00\x00\x00"), "UTF-32LE"),
    (re.compile(rb"\x00\x00\x00[\x01-\x7f]"), "UTF-32BE"),
    (re.compile(rb"[\x01-\x7f]\x00[\x01-\x7f]\x00"), "UTF-16LE"),
    (re.compile(rb"\x00[\x01-\x7f]\x00[\x01-\x7f]"), "UTF-16BE"),
)


class PageFault(ValueError):
    """A refusal of the page's bytes, at a line of it; `named` puts the
    page's name before it, as every reader's refusal begins."""

    line: int
    detail: str

    def __init__(self, line: int, detail: str) -> None:
        super().__init__("line " + str(line) + ": " + detail)
        self.line = line
        self.detail = detail

    def named(self, name: str) -> ValueError:
        return ValueError(name + ":" + str(self.line) + ": " + self.detail)


def undecoded_fault(bad: bytes, offset: int, line: int, encoding: str, found: str) -> PageFault:
    """The refusal of the bytes `bad` at `offset`, which `encoding`, found as
    `found` says, does not decode."""
    return PageFault(line, undecoded_message("HTML input", encoding.upper(), bad[0] if bad else 0, offset) + " (" + found + ")")


def xml_declared_encoding(head: bytes) -> str | None:
    """The encoding the XML declaration at the start of `head` names, or None."""
    declaration = _XML_DECLARATION.match(head)
    return None if declaration is None else declaration.group(1).decode("ascii")


def wide_mark_encoding(head: bytes) -> str | None:
    """The encoding a UTF-16 or UTF-32 byte-order mark at the start of
    `head` names, or None."""
    for mark, name in _WIDE_MARKS:
        if head.startswith(mark):
            return name
    return None


def unmarked_wide_encoding(head: bytes) -> str | None:
    """The UTF-16 or UTF-32 encoding of a page without a byte-order mark
    whose first bytes are `head`, where they hold ASCII characters beside
    NUL bytes in that encoding's order and the page, read so, declares it;
    None where they are not so. Such bytes without a declaration of that
    encoding raise `ValueError`: read any other way each NUL would become a
    replacement character, and a guess of the encoding is not made."""
    head = head[:_HEAD_BYTES]
    codec = next((name for pattern, name in _NUL_PATTERNS if pattern.match(head)), None)
    if codec is None:
        return None
    width = 4 if codec.startswith("UTF-32") else 2
    text = head[: len(head) - len(head) % width].decode(codec, "replace")
    declared = _declared_name(text.encode("ascii", "replace"))
    lead = (
        "HTML page has no byte-order mark and its first bytes are "
        + codec
        + " (ASCII characters beside NUL bytes), but it declares "
    )
    if declared is None:
        raise PageFault(1, lead + "no encoding: give it a byte-order mark or declare " + codec[:6])
    if not _names_codec(declared, codec):
        raise PageFault(1, lead + declared + ": give it a byte-order mark or declare " + codec[:6])
    return codec


def _names_codec(declared: str, codec: str) -> bool:
    """Whether `declared` names `codec`, or its family without a byte order."""
    try:
        name = codecs.lookup(declared).name
    except LookupError:
        return False
    exact = codecs.lookup(codec).name
    return name in (exact, exact[:6])


def _declared_name(head: bytes) -> str | None:
    """The encoding the XML declaration or else the first `meta` charset
    declaration of the page whose first bytes are `head` names, or None."""
    declared = xml_declared_encoding(head)
    if declared is not None:
        return declared
    for found in _META_OR_COMMENT.finditer(head):
        charset = _META_CHARSET.search(found.group(0))
        if charset is not None and not found.group(0).startswith(b"<!--"):
            return charset.group(1).decode("ascii")
    return None


def wide_encoding(head: bytes) -> tuple[str, str] | None:
    """The UTF-16 or UTF-32 encoding of the page whose first bytes are
    `head`, by its byte-order mark or its NUL bytes and declaration, and how
    it was found (said in a refusal); None for any other page."""
    marked = wide_mark_encoding(head)
    if marked is not None:
        return marked, _BY_MARK
    unmarked = unmarked_wide_encoding(head)
    return None if unmarked is None else (unmarked, _BY_PATTERN)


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
    wide = wide_encoding(head)
    if wide is not None:
        return wide
    _refuse_nul(head)
    declared = _declared_name(head)
    if declared is not None:
        return _usable(declared)
    if not head.isascii() and _reads_as_utf8(head):
        return "UTF-8", _BY_CONTENT
    return None


def _refuse_nul(head: bytes) -> None:
    """A NUL byte among the first bytes of a page in an encoding that spells
    ASCII as ASCII is no text of it: such a page is most likely UTF-16 or
    UTF-32 whose first characters are not ASCII, and read as another
    encoding each NUL would become a replacement character."""
    at = head.find(b"\x00")
    if at < 0:
        return
    raise PageFault(
        head.count(b"\n", 0, at) + 1,
        "HTML source byte 00 at offset "
        + str(at)
        + " (line "
        + str(head.count(b"\n", 0, at) + 1)
        + ") is no text of a page: a page in UTF-16 or UTF-32 needs a byte-order mark, or markup and a "
        + "declaration of its encoding first",
    )


def _reads_as_utf8(head: bytes) -> bool:
    """Whether `head` is UTF-8, but for a sequence the chunk cut short."""
    try:
        codecs.getincrementaldecoder("utf-8")("strict").decode(head, False)
    except UnicodeDecodeError:
        return False
    return True


def _usable(name: str) -> tuple[str, str] | None:
    if names_wide_codec(name):
        # A page that spelled its declaration in ASCII is not in UTF-16 or
        # UTF-32, whatever it says; browsers read it as UTF-8.
        return "UTF-8", _BY_DECLARATION
    return None if ascii_codec(name) is None else (name, _BY_DECLARATION)


def names_wide_codec(name: str) -> bool:
    """Whether `name` names UTF-16 or UTF-32."""
    try:
        return codecs.lookup(name).name.startswith(("utf-16", "utf-32"))
    except LookupError:
        return False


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


def settled_encoding(head: bytes, stream: Any) -> tuple[str, DecodeCheck | LateUtf8Check] | None:
    """The encoding of the page whose first bytes are `head` and whose
    other bytes `stream` holds from where it stands, with the check of its
    bytes; None where the parser is left to find it. A stream that can be
    read ahead is read to its end and put back where it stood."""
    found = _page_encoding(head)
    if found is not None:
        return found[0], DecodeCheck(found[0], found[1])
    if not head[:_HEAD_BYTES].isascii():
        return None
    seekable = getattr(stream, "seekable", None)
    if stream is None or seekable is None or not seekable():
        return "", LateUtf8Check()
    start = stream.tell()
    try:
        later = _reads_on_as_utf8(head[_HEAD_BYTES:], stream)
    finally:
        stream.seek(start)
    return ("UTF-8", DecodeCheck("UTF-8", _BY_WHOLE)) if later else None


def _reads_on_as_utf8(first: bytes, stream: Any) -> bool:
    """Whether `first` and the rest of `stream` hold more than ASCII, all
    of it UTF-8."""
    decoder = codecs.getincrementaldecoder("utf-8")("strict")
    non_ascii = False
    chunk = first
    final = False
    while not final:
        read: object = stream.read(_SCAN_BYTES)
        if not isinstance(read, bytes):
            return False
        final = not read
        try:
            decoder.decode(chunk, final)
        except UnicodeDecodeError:
            return False
        non_ascii = non_ascii or not chunk.isascii()
        chunk = read
    return non_ascii


class LateUtf8Check:
    """For a page that declares nothing, starts in ASCII and cannot be
    read ahead: the first bytes past that start are refused, with their
    offset and line, when they read as UTF-8, as the parser would take
    them for ISO-8859-1. Bytes that are not UTF-8 end the check."""

    _held: bytes
    _offset: int
    _lines: int
    _done: bool

    def __init__(self) -> None:
        self._held = b""
        self._offset = 0
        self._lines = 1
        self._done = False

    def feed(self, chunk: bytes, final: bool = False) -> None:
        if self._done:
            return
        # What is held is the start of a sequence the chunk before cut: no
        # line feed, and the line count stands where it begins.
        data = self._held + chunk
        base = self._offset - len(self._held)
        found = _NON_ASCII.search(data)
        self._offset += len(chunk)
        if found is None:
            self._lines += chunk.count(b"\n")
            self._held = b""
            return
        at = found.start()
        line = self._lines + data[:at].count(b"\n")
        try:
            text, _read = codecs.utf_8_decode(data[at : at + 4], "strict", final)
            consumed = len(text[:1].encode("utf-8"))
        except UnicodeDecodeError as error:
            valid: bytes = error.object[: error.start]
            consumed = len(valid.decode("utf-8")[:1].encode("utf-8"))
        if consumed == 0 and not final and len(data) - at < 4 and not self._not_utf8(data[at:]):
            self._lines = line
            self._held = data[at:]
            return
        self._done = True
        if consumed == 0:
            return
        raise PageFault(
            line,
            "HTML source bytes "
            + data[at : at + consumed].hex(" ").upper()
            + " at offset "
            + str(base + at)
            + " (line "
            + str(line)
            + ") read as UTF-8, but the page declares no encoding and begins in ASCII, so it would be "
            + "read as ISO-8859-1: declare its encoding",
        )

    @staticmethod
    def _not_utf8(start: bytes) -> bool:
        try:
            codecs.utf_8_decode(start, "strict", False)
        except UnicodeDecodeError:
            return True
        return False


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
            raise undecoded_fault(bad, at, line, self._name, self._found) from None
        self._offset += len(chunk)
        self._lines += chunk.count(b"\n")
