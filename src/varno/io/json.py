"""Loader of the package's own JSON document (format version "0.1").

The builders ``_parse_base`` and ``_parse_data`` are shared with the
streaming reader (the latter through ``parse_unit``), so both readers accept
the same members with the same defaults and errors. A member or unit of the
wrong shape is refused with a ValueError that names the file, the member or
unit, its character offset and the cause; the offset is looked for only
then.
"""

from __future__ import annotations

import io
import json
from os import PathLike, fspath
from typing import Any

from varno.data.structure import BaseStructure
from varno.io.decode_faults import decode_refusal
from varno.io.input_files import open_input
from varno.io.json_records import (
    JsonObject as JsonObject,
    JsonScalar as JsonScalar,
    JsonValue as JsonValue,
    MemberPlaces as MemberPlaces,
    T as T,
    as_document,
    parse_base, parse_base as _parse_base,
    parse_unit as parse_unit,
    shape_refusal as shape_refusal,
)


def load_varno_json(filepath: str | PathLike[str]) -> BaseStructure:
    """Load a whole JSON document from a UTF-8 file."""
    origin = fspath(filepath)
    with open_input(filepath, "r", encoding="utf-8") as stream:
        try:
            text = stream.read()
        except UnicodeDecodeError:
            raise decode_refusal(origin, "utf-8", "JSON input", "UTF-8") from None
    return parse_base(as_document(_loads(text, origin), origin), origin, _TextPlaces(text))


# How refusals name a document given as bytes.
_BYTES_ORIGIN = "JSON document"


def _loads(text: str, origin: str) -> Any:
    # The standard decoder recurses once per nesting level; a hostile
    # document nested deeper than the interpreter's stack is malformed input.
    try:
        return json.loads(text)
    except RecursionError:
        named = "" if origin == _BYTES_ORIGIN else origin + ": "
        raise ValueError(named + "JSON document nests too deeply") from None
    except json.JSONDecodeError as error:
        raise json.JSONDecodeError(origin + ": " + error.msg, error.doc, error.pos) from None


def load_varno_json_bytes(data: bytes) -> BaseStructure:
    """Load a whole JSON document from UTF-8 bytes (a leading BOM is dropped)."""
    if type(data) is not bytes:
        raise TypeError(f"data must be bytes, not {type(data).__name__}")
    text = data.decode("utf-8-sig")
    return parse_base(as_document(_loads(text, _BYTES_ORIGIN), _BYTES_ORIGIN), _BYTES_ORIGIN, _TextPlaces(text))


class _TextPlaces:
    """The places of a document held whole, found only when one is asked for."""

    _text: str

    def __init__(self, text: str) -> None:
        self._text = text

    def offset(self, names: tuple[str, ...]) -> int | None:
        from varno.io.json_stream_reader import member_offset

        return member_offset(io.StringIO(self._text), names)
