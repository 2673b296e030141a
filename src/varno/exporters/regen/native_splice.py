"""The native road of XLIFF and TMX regeneration: the splice of
`xml_splice`, scanned and written by the native module.

A file in UTF-8 is read in the same pieces as on the Python road; the
native splicer checks each piece's well-formedness as it takes it and scans
it, with the interpreter lock released (`well_formedness`: lxml's parser
judges only from a piece the native check does not hold for, and raises its
own errors where the Python road raises them), and hands over the records
of the piece as plain tuples: unit ids
(made unique natively, as the reader makes them), and the targets or
segments with the text they hold. The format's step answers with edits for
the records whose targets change, and the splicer copies every other byte as
it stood. The splicer's faults are raised with the Python road's messages,
at the same places. A file in another encoding, one whose root element is
itself a unit, or one whose document type declaration points outside it
(external or parameter entities, which the written file goes without), is
left to the Python road (`splice_natively` returns False
before anything was looked up), as is every file while the record limit
allows records longer than the native splicer counts.

A caller that knows which units may have changed since the document was
read from this very file (`read_selection`) gives `select`: asked with the
identity of the file opened, it answers the units to look at, and the
splicer then hands over only their records (and the start tags), copying
every other record as it stands without a step per record here.
"""

from __future__ import annotations

import codecs
from collections.abc import Callable
from pathlib import Path
from typing import Any, Protocol

from varno.exporters.regen import limits
from varno.exporters.regen.well_formedness import WellFormedness
from varno.io.doctype import confined_doctype
from varno.exporters.regen.xml_splice import (
    ENDED_OPEN,
    MULTIPLE_ROOTS,
    NO_ROOT,
    NOT_NESTED,
    RECORD_TOO_LONG,
    HeldOutput,
    malformed_markup,
    sniff_encoding,
    too_many_elements,
)
from varno.io.atomic import atomic_output_path, raise_if_cancelled
from varno.io.input_files import open_held_input
from varno.core.native_binding import native_module
from varno.data.read_edits import FileIdentity, file_identity, stream_identity

# Tests turn the road off to hold both roads to the same bytes.
ENABLED = True
# Tests turn off the copy of untouched records, to hold it to looking at every unit.
SELECTING = True

_HEAD_BYTES = 4096
_READ_BYTES = 1 << 20
# The native splicer counts a record's bytes in 32 bits: a record limit that
# lets a record grow past that leaves the file to the Python road.
_MAX_NATIVE_RECORD_CHARACTERS = 1 << 29

# Edit kinds and faults, as the native splicer numbers them.
CONTENT = 0
INSERT = 1
RECORD = 2

_MALFORMED = 1
_MULTIPLE_ROOTS = 2
_NOT_NESTED = 3
_TOO_MANY_NODES = 4
_TOO_LONG = 5
_ROOT_IS_RECORD = 6
_ENDED_OPEN = 7
_NO_ROOT = 8
_IO = 9

Edit = tuple[int, int, int, str]
# The units to look at for an original file: their ids, and the XLIFF 2
# units whose segments are all looked at; None for every unit.
Select = Callable[[FileIdentity | None], "tuple[list[str], list[str]] | None"]


class SpliceStep(Protocol):
    """A format's answer to the items of one step: the edits, in item order,
    and whether the start tag the step ended with is held back."""

    def step(self, items: list[Any], splicer: Any) -> tuple[list[Edit], bool]: ...


class _Declined(Exception):
    """The file is left to the Python road."""


def splice_natively(
    source: Path,
    output: Path,
    *,
    format_name: str,
    handler: SpliceStep,
    cancellation: Any,
    output_ready: Callable[[HeldOutput], None] | None = None,
    select: Select | None = None,
) -> bool:
    """Regenerate `source` into `output` on the native road; False, with
    nothing written or looked up, when the file is for the Python road."""
    if not ENABLED:
        return False
    try:
        with atomic_output_path(output, "wb", cancellation=cancellation) as output_file:
            stream: Any = getattr(output_file, "file", output_file)
            with open_held_input(source) as input_stream:
                chosen = None
                if select is not None and SELECTING:
                    # The file as opened; a small one a door holds is the path's.
                    identity = stream_identity(input_stream)
                    chosen = select(identity if identity is not None else file_identity(source))
                _splice(input_stream, stream, format_name, handler, cancellation, output_ready, chosen)
    except _Declined:
        return False
    return True


def _splice(
    input_stream: Any,
    output_stream: Any,
    format_name: str,
    handler: SpliceStep,
    cancellation: Any,
    output_ready: Callable[[HeldOutput], None] | None,
    chosen: tuple[list[str], list[str]] | None = None,
) -> None:
    head: bytes = input_stream.read(_HEAD_BYTES)
    bom, codec = sniff_encoding(head)
    if codec != "utf-8" or limits.max_xml_record_characters() > _MAX_NATIVE_RECORD_CHARACTERS:
        raise _Declined()
    native: Any = native_module()
    splicer: Any = native.XmlSplicer(
        format_name, limits.max_xml_record_elements(), limits.max_xml_record_characters()
    )
    if chosen is not None:
        splicer.select(chosen[0], chosen[1])
    out = HeldOutput(output_stream, codec)
    if output_ready is not None:
        output_ready(out)
    judge = WellFormedness(input_stream, _HEAD_BYTES, _READ_BYTES, splicer)
    _feed(splicer, judge, head, bom)
    eof = False
    while True:
        _scan(splicer, handler, out, eof, cancellation)
        if eof:
            break
        raise_if_cancelled(cancellation)
        data: bytes = input_stream.read(_READ_BYTES)
        if not data:
            eof = True
            continue
        _feed(splicer, judge, data, b"")
    judge.close(splicer)
    carry: bytes = splicer.carry
    if carry:
        # The decoder's own error for a character cut off by the end.
        codecs.getincrementaldecoder("utf-8")("strict").decode(carry, True)
    fault, rest = splicer.finish()
    _raise_fault(splicer, fault, 0, "")
    out.write_bytes(rest)
    out.finish()


def _feed(splicer: Any, judge: WellFormedness, data: bytes, bom: bytes) -> None:
    """Give the splicer the next bytes; lxml's error comes first, as on the
    Python road, then bytes that are not UTF-8 raise the decoder's own
    error, as the Python road decodes them (without the byte-order mark,
    which its decoder never sees)."""
    carry: bytes = splicer.carry
    fed: bool = splicer.feed(data)
    judge.fed(splicer, data, bom)
    if not fed:
        codecs.getincrementaldecoder("utf-8")("strict").decode(carry + data[len(bom) :], False)
        raise ValueError("XML document is not UTF-8")


def _scan(splicer: Any, handler: SpliceStep, out: HeldOutput, eof: bool, cancellation: Any) -> None:
    """Scan what was fed, hand the items over and write the result; again
    after a start tag the step stopped at."""
    while True:
        scanned: Any = splicer.scan(eof)
        items: list[Any] = scanned[0]
        fault: int = scanned[1]
        if fault == _ROOT_IS_RECORD:
            raise _Declined()
        if items and _points_outside(splicer):
            raise _Declined()
        edits: list[Edit] = []
        hold = False
        if items:
            if cancellation is not None:
                raise_if_cancelled(cancellation)
            edits, hold = handler.step(items, splicer)
        out.write_bytes(splicer.emit(edits))
        stopped = bool(items) and items[-1][0] == 1 and bool(items[-1][4])
        if stopped and hold:
            out.hold(items[-1][2])
            splicer.skip_held_tag()
        _raise_fault(splicer, fault, scanned[2], scanned[3])
        if not stopped:
            return


def _points_outside(splicer: Any) -> bool:
    """Whether the document type declaration (complete once a step holds
    items, which lie inside the root) declares what a regenerated file is
    written without: the Python road confines it."""
    doctype: str = splicer.doctype
    return bool(doctype) and confined_doctype(doctype)[0] != doctype


def _raise_fault(splicer: Any, fault: int, offset: int, message: str) -> None:
    if fault == 0:
        return
    if fault == _MALFORMED:
        raise ValueError(malformed_markup(splicer.excerpt(offset, 40)))
    if fault == _MULTIPLE_ROOTS:
        raise ValueError(MULTIPLE_ROOTS)
    if fault == _NOT_NESTED:
        raise ValueError(NOT_NESTED)
    if fault == _TOO_MANY_NODES:
        raise ValueError(too_many_elements())
    if fault == _TOO_LONG:
        raise ValueError(RECORD_TOO_LONG)
    if fault == _ENDED_OPEN:
        raise ValueError(ENDED_OPEN)
    if fault == _NO_ROOT:
        raise ValueError(NO_ROOT)
    if fault == _IO:
        raise OSError(message)
    raise RuntimeError("native splicer stopped with fault " + str(fault))
