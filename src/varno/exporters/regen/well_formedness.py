"""Well-formedness and the root element of a file on the native splice road,
judged by the native check as the bytes are fed, with lxml's parser only
where that check does not hold.

The native check is one-sided: while it holds, lxml's parser, fed the same
pieces, would have raised nothing. Where it stops holding (a fault, or
markup it leaves to a full parser such as a document type declaration),
lxml's parser is fed the input again from its first byte, in the same
pieces as the bytes were read, and judges from there on; it raises its own
error at the same piece as it would have had it been fed from the start,
so the messages and their order are lxml's own.
"""

from __future__ import annotations

from typing import IO, Any

from varno.core.native_binding import native_module
from varno.exporters.regen.xml_splice import new_validator, sniff_encoding

# The pieces in which lxml's iterparse reads a stream.
_ITERPARSE_BYTES = 32768

# Tests turn the native check off to hold it to lxml's own judgment.
NATIVE_CHECK = True


class WellFormedness:
    """The judge of one splice: the native check of `splicer`, and lxml's
    parser from the first piece that check does not hold for.

    `fed` is told every piece in the order read: the head (its byte-order
    mark apart, as lxml is fed it) and then the pieces of `read_bytes`."""

    _stream: IO[bytes]
    _head_bytes: int
    _read_bytes: int
    _pieces: int
    _parser: Any

    def __init__(self, stream: IO[bytes], head_bytes: int, read_bytes: int, splicer: Any) -> None:
        self._stream = stream
        self._head_bytes = head_bytes
        self._read_bytes = read_bytes
        self._pieces = 0
        self._parser = None
        if not NATIVE_CHECK or not stream.seekable():
            # Without a second read of the input lxml judges all of it.
            splicer.stop_check()
            self._parser = new_validator()

    def fed(self, splicer: Any, data: bytes, bom: bytes) -> None:
        """After `splicer.feed(data)`: raises lxml's error when the input
        so far is not well-formed and the native check cannot say so."""
        self._pieces += 1
        parser = self._parser
        if parser is not None:
            if self._pieces == 1:
                parser.feed(bom)
                data = data[len(bom) :]
            parser.feed(data)
            return
        if not splicer.well_formed:
            splicer.stop_check()
            self._replay()

    def close(self, splicer: Any) -> None:
        """At the end of the input: raises lxml's error for a document that
        is not complete and well-formed."""
        if self._parser is None and splicer.finish_check():
            return
        if self._parser is None:
            self._replay()
        self._parser.close()

    def _replay(self) -> None:
        """Feed lxml's parser every piece read so far, as it would have been fed."""
        stream = self._stream
        parser = new_validator()
        self._parser = parser
        position = stream.tell()
        stream.seek(0)
        head: bytes = stream.read(self._head_bytes)
        bom, _codec = sniff_encoding(head)
        parser.feed(bom)
        parser.feed(head[len(bom) :])
        for _ in range(self._pieces - 1):
            parser.feed(stream.read(self._read_bytes))
        stream.seek(position)


def root_version(stream: IO[bytes]) -> tuple[bool, str | None]:
    """Whether the root's start tag was read natively, and its `version`:
    with (False, None) lxml's iterparse is to decide, which reads the
    stream in pieces of 32 KiB up to the root and refuses a fault in them.

    The native check reads the same pieces, up to the one in which the
    root's start tag ends (where iterparse's first event comes), so that
    what it decides is what iterparse would; where the check does not hold,
    or the input is not UTF-8, it decides nothing."""
    if not NATIVE_CHECK:
        return False, None
    native: Any = native_module()
    splicer: Any = native.XmlSplicer("xliff12", 1, 1)
    first = True
    while True:
        data: bytes = stream.read(_ITERPARSE_BYTES)
        if first:
            try:
                codec = sniff_encoding(data)[1]
            except ValueError:
                return False, None
            if codec != "utf-8":
                return False, None
            first = False
        if not data:
            break
        splicer.feed(data)
        if not splicer.well_formed:
            return False, None
        if splicer.root_read:
            break
    if not splicer.root_read:
        return False, None
    version: str | None = splicer.root_version
    return True, version
