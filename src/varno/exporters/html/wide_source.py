"""Pages written in an encoding that does not spell ASCII as ASCII.

The exporter's scanner and serializer copy the source text around its tags,
which they read as an encoding whose bytes spell markup in ASCII. A page in
UTF-16 or UTF-32 (named by its byte-order mark, or by its NUL bytes and
its declaration, as the reader finds it) is therefore read through a UTF-8
copy of itself, its byte-order mark (where it has one) the UTF-8 one, and
the page is written back in its own encoding: the mark comes back as the
page's own, its declarations stay as written, and an untouched page keeps
its bytes.
"""

from __future__ import annotations

import codecs
from pathlib import Path
from typing import Any, Final

from varno.io.atomic import raise_if_cancelled
from varno.io.input_files import open_input
from varno.io.decode_faults import source_name
from varno.parsers.html.page_encoding import PageFault, undecoded_fault, wide_encoding

_CHUNK_BYTES: Final = 1048576
_HEAD_BYTES: Final = 65536


def wide_source(path: Path) -> tuple[str, str] | None:
    """The codec of a page in UTF-16 or UTF-32 (one whose byte-order mark
    names it, which is read as U+FEFF, or one without a mark whose NUL bytes
    and declaration name it) and how it was found; None for another page.
    NUL bytes of such a page without a declaration of it raise `ValueError`."""
    with open_input(path, "rb") as stream:
        head: bytes = stream.read(_HEAD_BYTES)
    try:
        return wide_encoding(head)
    except PageFault as fault:
        raise fault.named(source_name(path)) from None


def utf8_copy(
    source: Path, codec: str, destination: Path, cancellation: Any, found: str = "the encoding its byte-order mark names"
) -> None:
    """Write the page read in `codec` to `destination` as UTF-8; its
    byte-order mark becomes the UTF-8 one. Bytes that do not decode raise
    `ValueError` naming their offset and how `codec` was `found`."""
    decoder = codecs.getincrementaldecoder(codec)("strict")
    offset = 0
    lines = 1
    with open_input(source, "rb") as stream, open(destination, "wb") as output:
        while True:
            raise_if_cancelled(cancellation)
            chunk: bytes = stream.read(_CHUNK_BYTES)
            try:
                text = decoder.decode(chunk, not chunk)
            except UnicodeDecodeError as error:
                held = max(0, len(error.object) - len(chunk))
                bad: bytes = error.object[error.start : error.end]
                at = offset - held + error.start
                line = lines + codecs.decode(error.object[: error.start], codec, "replace").count("\n")
                raise undecoded_fault(bad, at, line, codec, found).named(source_name(source)) from None
            output.write(text.encode("utf-8"))
            if not chunk:
                return
            offset += len(chunk)
            lines += text.count("\n")
