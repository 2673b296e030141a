"""Pages written in an encoding that does not spell ASCII as ASCII.

The exporter's scanner and serializer copy the source text around its tags,
which they read as an encoding whose bytes spell markup in ASCII. A page in
UTF-16 or UTF-32 (named by its byte-order mark, as the parser finds it) is
therefore read through a UTF-8 copy of itself, marked so with a UTF-8
byte-order mark, and the page is written back in its own encoding: the mark
comes back as the page's own, its declarations stay as written, and an
untouched page keeps its bytes.
"""

from __future__ import annotations

import codecs
from pathlib import Path
from typing import Any, Final

from varno.io.atomic import raise_if_cancelled
from varno.io.input_files import open_input
from varno.parsers.html.page_encoding import wide_mark_encoding

_CHUNK_BYTES: Final = 1048576


def wide_codec(path: Path) -> str | None:
    """The codec of a page whose byte-order mark names UTF-16 or UTF-32
    (one without a mark of its own, which is read as U+FEFF), else None."""
    with open_input(path, "rb") as stream:
        head: bytes = stream.read(4)
    return wide_mark_encoding(head)


def utf8_copy(source: Path, codec: str, destination: Path, cancellation: Any) -> None:
    """Write the page read in `codec` to `destination` as UTF-8; its
    byte-order mark becomes the UTF-8 one. Bytes that do not decode raise
    `ValueError` naming their offset."""
    decoder = codecs.getincrementaldecoder(codec)("strict")
    offset = 0
    with open_input(source, "rb") as stream, open(destination, "wb") as output:
        while True:
            raise_if_cancelled(cancellation)
            chunk: bytes = stream.read(_CHUNK_BYTES)
            try:
                text = decoder.decode(chunk, not chunk)
            except UnicodeDecodeError as error:
                held = max(0, len(error.object) - len(chunk))
                bad: bytes = error.object[error.start : error.end]
                raise ValueError(
                    "HTML source bytes "
                    + bad.hex(" ").upper()
                    + " at offset "
                    + str(offset - held + error.start)
                    + " do not decode as "
                    + codec
                    + ", the encoding its byte-order mark names"
                ) from None
            output.write(text.encode("utf-8"))
            if not chunk:
                return
            offset += len(chunk)
