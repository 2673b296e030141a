"""The refusal of a text file holding bytes its encoding does not decode.

A text stream's decoder fails on a chunk read ahead of the line being
read, and says where only within that chunk. After such a failure the file
is read again, as bytes, to find the first byte that does not decode: the
refusal names the file, that byte's line and offset, and the encoding.
It looks only after a failure, so reading pays nothing for it.

Any other refusal of an input that does not yet name its file gets the
file's name in front, "<path>: <cause>", where the file is known.
"""

from __future__ import annotations

import codecs
import contextlib
import os
from collections.abc import Iterable, Iterator
from typing import Final, TypeVar

from varno.io.input_files import open_input

_BLOCK_BYTES: Final = 65_536

T = TypeVar("T")


def _first_fault(path: str, encoding: str) -> tuple[int, int, int] | None:
    """The line (from 1), offset and value of the first byte of `path` that
    `encoding` does not decode; None when every byte decodes."""
    decoder = codecs.getincrementaldecoder(encoding)("strict")
    offset = 0
    lines = 1
    with open_input(path, "rb") as stream:
        while True:
            block = stream.read(_BLOCK_BYTES)
            # The first bytes of a character the block before ended inside.
            carried = decoder.getstate()[0]
            try:
                decoder.decode(block, final=not block)
            except UnicodeDecodeError as error:
                data = carried + block
                start = min(max(error.start, 0), max(len(data) - 1, 0))
                value = data[start] if data else 0
                return lines + data.count(b"\n", 0, start), offset - len(carried) + start, value
            if not block:
                return None
            lines += block.count(b"\n")
            offset += len(block)


def decode_refusal(path: object, encoding: str, subject: str, label: str | None = None) -> ValueError:
    """The refusal of the file at `path`, which holds a byte `encoding` does
    not decode: "<path>:<line>: <subject> is not valid <label>: byte 0xFF
    at offset <n> does not decode", the label the encoding's name as given
    unless told."""
    name = os.fspath(path) if isinstance(path, (str, os.PathLike)) else str(path)
    shown = label if label is not None else encoding.upper()
    try:
        fault = _first_fault(name, encoding)
    except OSError:
        fault = None
    if fault is None:
        return ValueError(f"{name}: {subject} is not valid {shown}")
    line, offset, value = fault
    return ValueError(f"{name}:{line}: " + undecoded_message(subject, shown, value, offset))


def undecoded_message(subject: str, label: str, value: int, offset: int) -> str:
    """What a refusal says of the byte `value` at `offset` that `label`
    does not decode, after the name and line of its file."""
    return f"{subject} is not valid {label}: byte 0x{value:02X} at offset {offset} does not decode"


def source_name(source: object) -> str:
    """How a refusal names an input: its path, else the name of the stream
    it is read from, else `<stream>`."""
    if isinstance(source, (str, os.PathLike)):
        return os.fspath(source)
    if isinstance(source, bytes):
        return os.fsdecode(source)
    name: object = getattr(source, "name", None)
    return name if isinstance(name, str) else "<stream>"


# How the native `.varno` reader's refusals of a document begin: a code of
# its own, the one of bytes that are not UTF-8 among them.
_VARNO_FAULT: Final = "VRX"
_VARNO_UNDECODED: Final = "VRX002 "


def varno_refusal(path: object, error: ValueError) -> ValueError:
    """The native `.varno` reader's refusal of the document at `path`,
    naming the file as every reader's refusal does: bytes that are not
    UTF-8 as the other text readers say so, any other fault of the document
    after the file's name; another error as it stands."""
    message = str(error)
    if message.startswith(_VARNO_UNDECODED):
        return decode_refusal(path, "utf-8", "Varno input", "UTF-8")
    if message.startswith(_VARNO_FAULT):
        return ValueError(source_name(path) + ": " + message)
    return error


def file_refusal(path: object, error: ValueError) -> ValueError:
    """`error`, a refusal of the input at `path`, naming that file: as it
    stands when it names the file already (or is a kind of its own, such as
    a decoding error), else "<path>: <cause>"."""
    name = source_name(path)
    message = str(error)
    if type(error) is not ValueError or name in message:
        return error
    named = ValueError(name + ": " + message)
    named.__traceback__ = error.__traceback__
    return named


@contextlib.contextmanager
def refusals_naming(path: object) -> Iterator[None]:
    """The refusals raised in the block name the input at `path`."""
    try:
        yield
    except ValueError as error:
        named = file_refusal(path, error)
        if named is error:
            raise
        raise named from None


def items_naming(path: object, items: Iterable[T]) -> Iterator[T]:
    """`items`, drawn as they are asked for (closing this closes them); a
    refusal met while drawing names the input at `path`."""
    try:
        yield from items
    except ValueError as error:
        named = file_refusal(path, error)
        if named is error:
            raise
        raise named from None
