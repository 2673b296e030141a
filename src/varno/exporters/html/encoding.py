"""The encoding a regenerated HTML page is written in.

A page is written in the encoding it names (its XML declaration, a `meta`
charset or a Content-Type `http-equiv`), when that is an encoding whose
bytes spell ASCII as ASCII; its declaration then stays as written, and a
character of a translation that the encoding cannot hold becomes a numeric
character reference. A page spelled in ASCII that declares UTF-16 or
UTF-32 is read as UTF-8, as browsers read it, and written so with its
declaration as written; a page in UTF-16 or UTF-32, by its byte-order mark
or by its NUL bytes and declaration, is written back in it
(`varno.exporters.html.wide_source`). A page that
declares an encoding unknown here, or another whose bytes do not spell
ASCII, is written in UTF-8, and only then does its declaration change.
A page that names none is written in the encoding
it was read in (`_HtmlExportSpool.settle_output_encoding`). Nothing here
raises for a page: an unknown charset is UTF-8.
"""

from __future__ import annotations

import codecs
import re
from typing import Any, Final, Protocol

from varno.parsers.html.page_encoding import ascii_codec, names_wide_codec

_UTF8: Final = "utf-8"
_CONTENT_CHARSET: Final = re.compile(r"charset\s*=\s*[\"']?([^\s\"';]+)", re.IGNORECASE)


class _BinaryWriter(Protocol):
    def write(self, data: bytes, /) -> int: ...


def declared_charset(attributes: Any) -> str | None:
    """The charset a `meta` element's attributes declare, or None."""
    names: dict[str, str] = {}
    for key, value in attributes.items():
        names[_text(key).lower()] = _text(value)
    charset = names.get("charset")
    if charset is not None:
        return charset.strip()
    if names.get("http-equiv", "").strip().lower() == "content-type":
        found = _CONTENT_CHARSET.search(names.get("content", ""))
        if found is not None:
            return found.group(1)
    return None


def _text(value: object) -> str:
    if isinstance(value, bytes):
        return value.decode("utf-8")
    return str(value)


def output_codec(declared: str | None) -> str:
    """The codec a page that declares `declared` is written with; a page
    read through its declaration that says UTF-16 or UTF-32 was read as
    UTF-8 (`varno.parsers.html.page_encoding`), and is written so."""
    codec = None if not declared else ascii_codec(declared)
    return _UTF8 if codec is None else codec


def keeps_declaration(declared: str | None, codec: str) -> bool:
    """Whether a declaration of `declared` is true of a page written in `codec`."""
    if not declared:
        return False
    if names_wide_codec(declared):
        # Such a declaration in a page read as UTF-8 is read so again.
        return codecs.lookup(codec).name == _UTF8
    try:
        return codecs.lookup(declared).name == codecs.lookup(codec).name
    except LookupError:
        return False


class EncodedWriter:
    """The text face of a binary output: text in `codec`, characters it
    cannot hold as numeric character references."""

    _target: _BinaryWriter
    _encoder: codecs.IncrementalEncoder

    def __init__(self, target: _BinaryWriter, codec: str) -> None:
        self._target = target
        self._encoder = codecs.getincrementalencoder(codec)("xmlcharrefreplace")

    def write(self, text: str) -> int:
        self._target.write(self._encoder.encode(text))
        return len(text)

    def finish(self) -> None:
        self._target.write(self._encoder.encode("", True))
