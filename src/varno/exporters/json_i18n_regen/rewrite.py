"""Copy one JSON value from the streaming reader to a byte writer, laid out
again, with string leaves replaced by their translations.

Nothing is held but one scalar token at a time: containers are walked member
by member, scalars keep their exact input text unless replaced, and long
texts are written in pieces. A value's path is the member names down to it;
string elements of arrays are never replaced, since the JSON i18n reader
makes no units of them. Parse errors are `json.JSONDecodeError`s raised
through the reader (their text ends with the character offset), except a
token the JSON decoder refuses, which keeps the decoder's own message.
"""

from __future__ import annotations

import json
from typing import Any, Protocol

from varno.exporters.json_i18n_regen.index import _ReplacementIndex
from varno.exporters.json_i18n_regen.layout import _read_raw_member_name
from varno.exporters.json_i18n_regen.limits import _MAX_JSON_DEPTH, _WRITE_CHUNK_CHARS
from varno.io.atomic import raise_if_cancelled
from varno.io.legacy_json_stream import _JsonStreamReader

_NO_INDEX = "JSON replacement index is unavailable"


class _BinaryWriter(Protocol):
    def write(self, value: bytes) -> int: ...


class _DiscardWriter:
    """A writer that keeps nothing: consumes and checks a value without copying it."""

    def write(self, value: bytes) -> int:
        checked: object = value
        if not isinstance(checked, bytes):
            raise TypeError("bytes object expected; got " + type(checked).__name__)
        return len(value)


def _write_value(
    reader: _JsonStreamReader,
    output: Any,
    replacements: _ReplacementIndex | None,
    path: tuple[str, ...],
    locale: str | None,
    apply_replacements: bool,
    depth: int,
    indent: int | None,
    cancellation: Any,
) -> None:
    raise_if_cancelled(cancellation)
    if depth > _MAX_JSON_DEPTH:
        reader.fail("JSON nesting exceeds the " + str(_MAX_JSON_DEPTH) + "-level safety limit")
    reader.skip_whitespace()
    first = reader.peek()
    if first == "{":
        _write_object(reader, output, replacements, path, locale, apply_replacements, depth, indent, cancellation)
        return
    if first == "[":
        _write_array(reader, output, replacements, path, locale, apply_replacements, depth, indent, cancellation)
        return
    raw = reader.read_raw_value()
    try:
        decoded: object = json.loads(raw)
    except json.JSONDecodeError as error:
        raise json.JSONDecodeError(error.msg, raw, error.pos) from None
    if apply_replacements and isinstance(decoded, str):
        if replacements is None:
            raise RuntimeError(_NO_INDEX)
        text = replacements.replacement(path, locale)
        if text is not None:
            _write_json_string(output, text)
            return
    _write_raw_text(output, raw)


def _write_object(
    reader: _JsonStreamReader,
    output: Any,
    replacements: _ReplacementIndex | None,
    path: tuple[str, ...],
    locale: str | None,
    apply_replacements: bool,
    depth: int,
    indent: int | None,
    cancellation: Any,
) -> None:
    reader.expect("{")
    output.write(b"{")
    reader.skip_whitespace()
    if reader.peek() == "}":
        reader.take()
        output.write(b"}")
        return
    wrote_item = False
    while True:
        raise_if_cancelled(cancellation)
        raw_name, name = _read_raw_member_name(reader)
        reader.expect(":")
        _write_item_prefix(output, wrote_item, depth + 1, indent)
        _write_raw_text(output, raw_name)
        _write_name_separator(output, indent)
        _write_value(
            reader, output, replacements, path + (name,), locale, apply_replacements, depth + 1, indent, cancellation
        )
        wrote_item = True
        reader.skip_whitespace()
        separator = reader.take()
        if separator == "}":
            break
        if separator != ",":
            reader.fail("Expected ',' or '}' in JSON object")
        reader.skip_whitespace()
    _write_line_break(output, depth, indent)
    output.write(b"}")


def _write_array(
    reader: _JsonStreamReader,
    output: Any,
    replacements: _ReplacementIndex | None,
    path: tuple[str, ...],
    locale: str | None,
    apply_replacements: bool,
    depth: int,
    indent: int | None,
    cancellation: Any,
) -> None:
    reader.expect("[")
    output.write(b"[")
    reader.skip_whitespace()
    if reader.peek() == "]":
        reader.take()
        output.write(b"]")
        return
    # The reader makes no unit of anything inside an array, so nothing there
    # is replaced: an id from another format that happens to spell the
    # array's path would otherwise overwrite every element with one text.
    wrote_item = False
    while True:
        _write_item_prefix(output, wrote_item, depth + 1, indent)
        _write_value(reader, output, replacements, path, locale, False, depth + 1, indent, cancellation)
        wrote_item = True
        reader.skip_whitespace()
        separator = reader.take()
        if separator == "]":
            break
        if separator != ",":
            reader.fail("Expected ',' or ']' in JSON array")
        reader.skip_whitespace()
    _write_line_break(output, depth, indent)
    output.write(b"]")


def _write_item_prefix(output: Any, wrote_item: bool, depth: int, indent: int | None) -> None:
    if wrote_item:
        output.write(b",")
    _write_line_break(output, depth, indent)


def _write_line_break(output: Any, depth: int, indent: int | None) -> None:
    if indent is None:
        return
    output.write(b"\n" + b" " * (depth * indent))


def _write_name_separator(output: Any, indent: int | None) -> None:
    output.write(b":" if indent is None else b": ")


def _write_raw_text(output: Any, value: str) -> None:
    for start in range(0, len(value), _WRITE_CHUNK_CHARS):
        output.write(value[start : start + _WRITE_CHUNK_CHARS].encode("utf-8"))


def _write_json_string(output: Any, value: str) -> None:
    output.write(b'"')
    for start in range(0, len(value), _WRITE_CHUNK_CHARS):
        piece = json.dumps(value[start : start + _WRITE_CHUNK_CHARS], ensure_ascii=False)
        output.write(piece[1:-1].encode("utf-8"))
    output.write(b'"')
