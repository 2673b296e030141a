"""Reading a PO file for its regeneration: its lines, each bounded so that
an entry too long for the readers is refused as soon as it is known to be,
the width its strings are wrapped at, and its bytes as read for an output
that changes nothing."""

from __future__ import annotations

import shutil
from collections.abc import Iterator
from pathlib import Path
from typing import Any

from varno.exporters.regen import limits
from varno.po.regen.wrap import file_wrap_width
from varno.io.decode_faults import decode_refusal
from varno.io.input_files import open_input


def wrap_width(source: Path, encoding: str) -> int | None:
    """The width the file's strings are wrapped at; None when they are not wrapped."""
    with open_input(source, "r", encoding=encoding, newline="") as lines:
        return file_wrap_width(_string_fields(bounded_lines(lines, source)), encoding)


def write_as_read(out: Any, source: Path) -> None:
    """Replace what the text stream `out` holds with the bytes of `source`:
    an unchanged catalog comes back byte for byte, whatever its charset."""
    out.flush()
    out.seek(0)
    out.truncate()
    with open_input(source, "rb") as handle:
        shutil.copyfileobj(handle, out.buffer)
    out.buffer.flush()


# Lines come in pieces of at most this many characters: an over-long one is refused early.
_LINE_PIECE = 1_048_576


def bounded_lines(handle: Any, path: Path) -> Iterator[str]:
    """The lines of a text file; one that would make an entry too long is
    refused as soon as it is known to be, with its line number."""
    number = 0
    while True:
        line = _read_piece(handle, path)
        if not line:
            return
        number += 1
        if not line.endswith(("\n", "\r")):
            line = _rest_of_line(handle, line, path, number)
        yield line


def _read_piece(handle: Any, path: Path) -> str:
    """At most one line of `handle`; a byte the file's charset does not
    decode is refused with its line and offset."""
    try:
        piece: str = handle.readline(_LINE_PIECE)
    except UnicodeDecodeError:
        raise decode_refusal(path, str(handle.encoding), "PO input") from None
    return piece


def _rest_of_line(handle: Any, start: str, path: Path, number: int) -> str:
    pieces = [start]
    size = len(start)
    while True:
        piece = _read_piece(handle, path)
        if not piece:
            break
        size += len(piece)
        if size > limits.max_po_block_characters():
            raise ValueError(str(path) + ":" + str(number) + ": PO entry exceeds its regeneration size limit")
        pieces.append(piece)
        if piece.endswith(("\n", "\r")):
            break
    return "".join(pieces)


def _string_fields(lines: Any) -> Any:
    """The quoted fields of a PO file, each as its stripped lines; not the
    header's translation, whose lines tools lay out by their own rules."""
    field: list[str] = []
    previous: list[str] = []
    for line in lines:
        stripped = line.strip()
        if not stripped:
            # A blank line ends no field: the reader reads across it.
            continue
        if stripped.startswith("#~"):
            stripped = stripped[2:].strip()
        if stripped.startswith('"') and field:
            field.append(stripped)
            continue
        if field and not (previous == ['msgid ""'] and field[0].startswith("msgstr")):
            yield field
        if field:
            previous = field
        field = [stripped] if stripped.startswith("msg") else []
    if field and not (previous == ['msgid ""'] and field[0].startswith("msgstr")):
        yield field
