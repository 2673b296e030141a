"""Forward-only JSON tokenizer over a text stream, and the streaming reader of
the package's own JSON document built on it.

The tokenizer holds one chunk of the stream at a time (at most a scan
window's worth when a value is decoded whole by the C scanner), so files of
any size can be walked member by member; every value it captures is bounded.
"""

from __future__ import annotations

import json
import re
from collections.abc import Iterator
from os import PathLike
from pathlib import Path
from typing import Any, NoReturn

from varno.data.structure import BaseStructure, Data, StreamingStructure
from varno.io.decode_faults import decode_refusal
from varno.io.input_files import input_path, open_input
from varno.io.json_root import value_kind
from varno.io.json_records import parse_base, parse_base as _parse_base, parse_unit, shape_refusal

# Deliberately not Final: the reader looks these up on every use, so a new
# value assigned to the module attribute takes effect at once.
_READ_CHUNK_CHARS = 65536
_MAX_CAPTURE_BYTES = 67108864
_MAX_JSON_DEPTH = 256
_STRING_SPECIAL_RE = re.compile('["\\\\\x00-\x1f]')
_RAW_STRING_BOUNDARY_RE = re.compile('["\\\\]')
_COMPOSITE_BOUNDARY_RE = re.compile('["{}\\[\\]]')
_METADATA_KEYS = frozenset(
    {
        "source_locale",
        "target_locale",
        "target_locales",
        "format_version",
        "export_origin",
        "export_timestamp",
        "source_language",
        "target_language",
        "target_languages",
        "extensions",
    }
)

# Values that lie wholly within this many characters ahead are decoded by the
# standard library's C scanner in one call; the window bounds what a fast
# decode holds, as the capture limit bounds the other roads.
_SCAN_WINDOW_CHARS = 262144


def _refuse_constant(name: str) -> Any:
    # NaN and Infinity are not JSON; the fast decode leaves them to the
    # tokenizer, which refuses them with its own message.
    raise ValueError("not a JSON value: " + name)


# Objects come out as tuples of (name, value) pairs, so repeated member names
# and their order are kept, and an object is told from an array (a list).
_DECODER: Any = json.JSONDecoder(object_pairs_hook=tuple, parse_constant=_refuse_constant)
_SCANNER: Any = _DECODER.scan_once



def within_depth(value: object, depth: int) -> bool:
    """Whether a value decoded by the scanner, found at `depth`, keeps the nesting limit.

    The depths are those at which the tokenizer refuses a value, so a value
    refused here is read again through the tokenizer for the exact error.
    """
    if depth > _MAX_JSON_DEPTH:
        return False
    if isinstance(value, list):
        for element in value:
            if depth + 1 > _MAX_JSON_DEPTH:
                return False
            if isinstance(element, (list, tuple)) and not within_depth(element, depth + 1):
                return False
    elif isinstance(value, tuple):
        for pair in value:
            if depth + 1 > _MAX_JSON_DEPTH:
                return False
            member: object = pair[1]
            if isinstance(member, (list, tuple)) and not within_depth(member, depth + 1):
                return False
    return True


_HEX_DIGITS = frozenset("0123456789abcdefABCDEF")
_SIMPLE_ESCAPES = frozenset('"\\/bfnrt')


def _is_boundary(character: str) -> bool:
    return character.isspace() or character in ",]}"


class JsonStreamReader:
    """Pull tokenizer: peek, take, expect, decode, capture or skip values.

    The stream is borrowed, never closed. Errors it finds itself are
    ``json.JSONDecodeError`` whose message ends with the absolute offset.
    """

    _stream: Any
    _buffer: str
    _position: int
    _buffer_start: int
    _at_eof: bool

    def __init__(self, stream: Any) -> None:
        self._stream = stream
        self._buffer = ""
        self._position = 0
        self._buffer_start = 0
        self._at_eof = False

    def skip_whitespace(self) -> None:
        while True:
            buffer = self._buffer
            end = len(buffer)
            position = self._position
            while position < end and buffer[position].isspace():
                position += 1
            self._position = position
            if position < end or not self._refill():
                return

    def peek(self) -> str | None:
        if self._position >= len(self._buffer) and not self._refill():
            return None
        return self._buffer[self._position]

    def take(self) -> str:
        character = self.peek()
        if character is None:
            self.fail("Unexpected end of JSON input")
        self._position += 1
        return character

    def expect(self, expected: str) -> None:
        self.skip_whitespace()
        character = self.take()
        if character != expected:
            self.fail(f"Expected {expected!r}, got {character!r}")

    def read_member_name(self) -> str:
        self.skip_whitespace()
        if self.peek() != '"':
            self.fail("Expected a JSON object member name")
        name = self.read_value()
        assert isinstance(name, str)
        return name

    def read_value(self) -> Any:
        raw = self.read_raw_value()
        try:
            return json.loads(raw)
        except json.JSONDecodeError as error:
            # The offsets of the decoder's error count within the captured
            # value, which is the document it is given here.
            raise json.JSONDecodeError(self._named(error.msg), raw, error.pos)

    def read_raw_value(self) -> str:
        self.skip_whitespace()
        return self._read_raw_value()

    def skip_value(self, depth: int = 0) -> None:
        if depth > _MAX_JSON_DEPTH:
            self.fail(f"JSON nesting exceeds the {_MAX_JSON_DEPTH}-level safety limit")
        self.skip_whitespace()
        character = self.peek()
        if character is None:
            self.fail("Expected a JSON value")
        if character == "{" or character == "[":
            scanned = self.scan_value()
            if scanned is not None and within_depth(scanned[0], depth):
                self.jump_to(scanned[1])
                return
        if character == '"':
            self._skip_string()
        elif character == "{":
            self._skip_object(depth)
        elif character == "[":
            self._skip_array(depth)
        elif character in "-0123456789":
            self._skip_number()
        elif character == "t":
            self._skip_literal("true")
        elif character == "f":
            self._skip_literal("false")
        elif character == "n":
            self._skip_literal("null")
        else:
            self.fail(f"Unexpected JSON character {character!r}")

    def scan_value(self) -> tuple[Any, int] | None:
        """The value at the current position and the buffer offset after it, consuming nothing.

        None when the value does not lie wholly within the scan window or is
        not strict JSON; the caller then reads it through the tokenizer,
        which reports any fault at its exact offset. `jump_to` consumes it.
        """
        if _MAX_CAPTURE_BYTES < 4 * _SCAN_WINDOW_CHARS:
            # A window's worth of text could pass the capture limit.
            return None
        self._ensure_window()
        buffer = self._buffer
        try:
            scanned: Any = _SCANNER(buffer, self._position)
        except (ValueError, StopIteration, RecursionError):
            return None
        end: int = scanned[1]
        if end >= len(buffer) and not self._at_eof:
            # A number that runs to the window's end may go on after it.
            return None
        return scanned[0], end

    def jump_to(self, end: int) -> None:
        self._position = end

    def _ensure_window(self) -> None:
        """Hold at least the scan window ahead of the position, unless the stream ends first."""
        ahead = len(self._buffer) - self._position
        if self._at_eof or ahead >= _SCAN_WINDOW_CHARS:
            return
        pieces = [self._buffer[self._position :]]
        self._buffer_start += self._position
        self._position = 0
        while ahead < _SCAN_WINDOW_CHARS:
            chunk = self._stream.read(_SCAN_WINDOW_CHARS)
            if not isinstance(chunk, str):
                raise TypeError(f"JSON stream read() must return str, not {type(chunk).__name__}")
            if not chunk:
                self._at_eof = True
                break
            pieces.append(chunk)
            ahead += len(chunk)
        self._buffer = "".join(pieces)

    def offset(self) -> int:
        """The character offset of the next character in the stream."""
        return self._buffer_start + self._position

    def ensure_finished(self) -> None:
        self.skip_whitespace()
        if self.peek() is not None:
            self.fail("Extra data after the top-level JSON object")

    def fail(self, message: str) -> NoReturn:
        offset = self._buffer_start + self._position
        raise json.JSONDecodeError(
            f"{self._named(message)} at character offset {offset}", self._buffer, self._position
        )

    def _named(self, message: str) -> str:
        """The message after the name of the file read, when it has one."""
        name: object = getattr(self._stream, "name", None)
        return f"{name}: {message}" if isinstance(name, str) else message

    def _refill(self) -> bool:
        if self._at_eof:
            return False
        self._buffer_start += len(self._buffer)
        try:
            chunk = self._stream.read(_READ_CHUNK_CHARS)
        except UnicodeDecodeError:
            raise self._decode_refusal() from None
        if not isinstance(chunk, str):
            raise TypeError(f"JSON stream read() must return str, not {type(chunk).__name__}")
        self._buffer = chunk
        self._position = 0
        if not chunk:
            self._at_eof = True
            return False
        return True

    def _decode_refusal(self) -> ValueError:
        """A byte the stream's UTF-8 does not decode, placed in its file."""
        name: object = getattr(self._stream, "name", None)
        if not isinstance(name, str):
            return ValueError(f"JSON input is not valid UTF-8 (near character offset {self._buffer_start})")
        return decode_refusal(name, "utf-8-sig", "JSON input", "UTF-8")

    def _chunk_used_up(self) -> bool:
        return self._position >= len(self._buffer)

    def _read_raw_value(self) -> str:
        character = self.peek()
        if character is None:
            self.fail("Expected a JSON value")
        if character == '"':
            return self._read_raw_string()
        if character == "[" or character == "{":
            return self._read_raw_composite()
        return self._read_raw_primitive()

    def _read_raw_string(self) -> str:
        if self.take() != '"':
            self.fail("Expected a JSON string")
        parts = ['"']
        captured_bytes = 1
        pending_escape = False
        while True:
            if self._chunk_used_up() and not self._refill():
                self.fail("Unterminated JSON string")
            start = self._position
            if pending_escape:
                pending_escape = False
                self._position += 1
            buffer = self._buffer
            end = len(buffer)
            while self._position < end:
                match = _STRING_SPECIAL_RE.search(buffer, self._position)
                if match is None:
                    self._position = end
                    break
                self._position = match.end()
                found = match.group()
                if found == "\\":
                    if self._position < end:
                        self._position += 1
                    else:
                        pending_escape = True
                        break
                elif found == '"':
                    self._capture(parts, buffer[start : self._position], captured_bytes)
                    return "".join(parts)
            captured_bytes = self._capture(parts, buffer[start : self._position], captured_bytes)

    def _read_raw_composite(self) -> str:
        parts: list[str] = []
        captured_bytes = 0
        closers: list[str] = []
        in_string = False
        pending_escape = False
        while True:
            if self._chunk_used_up() and not self._refill():
                self.fail("Unterminated JSON value")
            start = self._position
            if pending_escape:
                pending_escape = False
                self._position += 1
            buffer = self._buffer
            end = len(buffer)
            while self._position < end:
                pattern = _RAW_STRING_BOUNDARY_RE if in_string else _COMPOSITE_BOUNDARY_RE
                match = pattern.search(buffer, self._position)
                if match is None:
                    self._position = end
                    break
                self._position = match.end()
                found = match.group()
                if in_string:
                    if found == '"':
                        in_string = False
                    elif self._position < end:
                        self._position += 1
                    else:
                        pending_escape = True
                        break
                elif found == '"':
                    in_string = True
                elif found == "{" or found == "[":
                    closers.append("}" if found == "{" else "]")
                    if len(closers) > _MAX_JSON_DEPTH:
                        self.fail(f"JSON nesting exceeds the {_MAX_JSON_DEPTH}-level safety limit")
                else:
                    if not closers or closers.pop() != found:
                        self.fail("Mismatched JSON delimiter")
                    if not closers:
                        self._capture(parts, buffer[start : self._position], captured_bytes)
                        return "".join(parts)
            captured_bytes = self._capture(parts, buffer[start : self._position], captured_bytes)

    def _read_raw_primitive(self) -> str:
        parts: list[str] = []
        captured_bytes = 0
        while True:
            if self._chunk_used_up() and not self._refill():
                return "".join(parts)
            buffer = self._buffer
            end = len(buffer)
            start = self._position
            position = start
            while position < end:
                if _is_boundary(buffer[position]):
                    self._position = position
                    self._capture(parts, buffer[start:position], captured_bytes)
                    return "".join(parts)
                position += 1
            self._position = position
            captured_bytes = self._capture(parts, buffer[start:position], captured_bytes)

    def _capture(self, parts: list[str], fragment: str, captured_bytes: int) -> int:
        size = len(fragment) if fragment.isascii() else len(fragment.encode("utf-8"))
        total = captured_bytes + size
        if total > _MAX_CAPTURE_BYTES:
            self.fail(f"JSON value exceeds the {_MAX_CAPTURE_BYTES}-byte safety limit")
        parts.append(fragment)
        return total

    def _skip_string(self) -> None:
        if self.take() != '"':
            self.fail("Expected a JSON string")
        while True:
            if self._chunk_used_up() and not self._refill():
                self.fail("Unterminated JSON string")
            match = _STRING_SPECIAL_RE.search(self._buffer, self._position)
            if match is None:
                self._position = len(self._buffer)
                continue
            self._position = match.end()
            found = match.group()
            if found == '"':
                return
            if found == "\\":
                self._skip_escape()
                continue
            self.fail("Unescaped control character in JSON string")

    def _skip_escape(self) -> None:
        escape = self.take()
        if escape in _SIMPLE_ESCAPES:
            return
        if escape != "u":
            self.fail("Invalid JSON escape")
        for _ in range(4):
            if self.take() not in _HEX_DIGITS:
                self.fail("Invalid JSON unicode escape")

    def _skip_object(self, depth: int) -> None:
        self.expect("{")
        self.skip_whitespace()
        if self.peek() == "}":
            self.take()
            return
        while True:
            self._skip_string()
            self.expect(":")
            self.skip_value(depth + 1)
            self.skip_whitespace()
            separator = self.take()
            if separator == "}":
                return
            if separator != ",":
                self.fail("Expected ',' or '}' in JSON object")
            self.skip_whitespace()

    def _skip_array(self, depth: int) -> None:
        self.expect("[")
        self.skip_whitespace()
        if self.peek() == "]":
            self.take()
            return
        while True:
            self.skip_value(depth + 1)
            self.skip_whitespace()
            separator = self.take()
            if separator == "]":
                return
            if separator != ",":
                self.fail("Expected ',' or ']' in JSON array")

    def _skip_number(self) -> None:
        if self.peek() == "-":
            self.take()
        first = self.peek()
        if first == "0":
            self.take()
            following = self.peek()
            if following is not None and following.isdigit():
                self.fail("Leading zero in JSON number")
        elif first is not None and first in "123456789":
            self._skip_digits()
        else:
            self.fail("Invalid JSON number")
        if self.peek() == ".":
            self.take()
            following = self.peek()
            if following is None or not following.isdigit():
                self.fail("Expected digit after JSON decimal point")
            self._skip_digits()
        mark = self.peek()
        if mark == "e" or mark == "E":
            self.take()
            sign = self.peek()
            if sign == "+" or sign == "-":
                self.take()
            following = self.peek()
            if following is None or not following.isdigit():
                self.fail("Expected digit in JSON exponent")
            self._skip_digits()
        self._ensure_value_boundary()

    def _skip_digits(self) -> None:
        while True:
            character = self.peek()
            if character is None or not character.isdigit():
                return
            self._position += 1

    def _skip_literal(self, literal: str) -> None:
        for expected in literal:
            if self.take() != expected:
                self.fail(f"Invalid JSON literal; expected {literal!r}")
        self._ensure_value_boundary()

    def _ensure_value_boundary(self) -> None:
        character = self.peek()
        if character is not None and not _is_boundary(character):
            self.fail("Invalid character after JSON value")
_JsonStreamReader = JsonStreamReader


def _open_text(path: Path) -> Any:
    return open_input(path, "r", encoding="utf-8-sig", newline="")


def stream_varno_json(filepath: str | PathLike[str]) -> StreamingStructure:
    """Open a JSON document as a streaming document.

    The whole file is walked and checked here; its units are decoded one at
    a time, from a second pass, as ``items`` is advanced.
    """
    path = input_path(filepath)
    metadata, selected_occurrence = _read_metadata(path)
    return StreamingStructure(
        source_locale=metadata.source_locale,
        target_locale=metadata.target_locale,
        items=_iter_data(path, selected_occurrence),
        target_locales=metadata.target_locales,
        format_version=metadata.format_version,
        export_origin=metadata.export_origin,
        export_timestamp=metadata.export_timestamp,
        source_language=metadata.source_language,
        target_language=metadata.target_language,
        target_languages=metadata.target_languages,
        extensions=metadata.extensions,
    )


def member_offset(stream: Any, names: tuple[str, ...]) -> int | None:
    """The character offset of the value at the path `names` of member
    names in the JSON text of `stream` (the last of repeated members, as
    the decoders keep it), or None when it is not there or the text ends
    or fails before it."""
    reader = JsonStreamReader(stream)
    try:
        reader.skip_whitespace()
        return _member_offset(reader, names)
    except (json.JSONDecodeError, ValueError):
        return None


def _member_offset(reader: JsonStreamReader, names: tuple[str, ...]) -> int | None:
    if not names:
        return reader.offset()
    if reader.peek() != "{":
        reader.skip_value()
        return None
    reader.take()
    reader.skip_whitespace()
    if reader.peek() == "}":
        reader.take()
        return None
    found: int | None = None
    while True:
        name = reader.read_member_name()
        reader.expect(":")
        reader.skip_whitespace()
        if name == names[0]:
            found = _member_offset(reader, names[1:])
            if len(names) == 1:
                reader.skip_value()
        else:
            reader.skip_value()
        reader.skip_whitespace()
        if reader.take() != ",":
            return found


class _FilePlaces:
    """The places of a streamed document, found by reading it again only
    once a member is refused."""

    _path: Path

    def __init__(self, path: Path) -> None:
        self._path = path

    def offset(self, names: tuple[str, ...]) -> int | None:
        try:
            with _open_text(self._path) as stream:
                return member_offset(stream, names)
        except OSError:
            return None


class _DataTally:
    """What the metadata pass learns of the top-level "data" members."""

    count: int
    last_is_object: bool
    last_value: object
    last_offset: int

    def __init__(self) -> None:
        self.count = 0
        self.last_is_object = False
        self.last_value = None
        self.last_offset = 0

    def read(self, reader: JsonStreamReader) -> None:
        self.count += 1
        self.last_offset = reader.offset()
        if reader.peek() == "{":
            self.last_is_object = True
            reader.skip_value()
        else:
            self.last_value = reader.read_value()
            self.last_is_object = False


def _read_metadata(path: Path) -> tuple[BaseStructure, int | None]:
    record: dict[str, Any] = {}
    tally = _DataTally()
    with _open_text(path) as stream:
        reader = JsonStreamReader(stream)
        reader.expect("{")
        reader.skip_whitespace()
        if reader.peek() == "}":
            reader.take()
        else:
            while True:
                name = reader.read_member_name()
                reader.expect(":")
                reader.skip_whitespace()
                if name == "data":
                    tally.read(reader)
                elif name in _METADATA_KEYS:
                    record[name] = reader.read_value()
                else:
                    reader.skip_value()
                if _end_of_top_level_member(reader):
                    break
        reader.ensure_finished()
    if tally.count > 0 and not tally.last_is_object:
        cause = TypeError("expected a JSON object, not " + value_kind(tally.last_value))
        raise shape_refusal(str(path), "member 'data'", tally.last_offset, cause)
    record["data"] = {}
    return parse_base(record, str(path), _FilePlaces(path)), (tally.count if tally.count > 0 else None)


def _end_of_top_level_member(reader: JsonStreamReader) -> bool:
    """Take the separator after a member: True at the closing brace."""
    reader.skip_whitespace()
    separator = reader.take()
    if separator == "}":
        return True
    if separator != ",":
        reader.fail("Expected ',' or '}' in top-level JSON object")
    reader.skip_whitespace()
    return False


def _iter_data(path: Path, selected_occurrence: int | None) -> Iterator[tuple[str, Data]]:
    if selected_occurrence is None:
        return
    occurrence = 0
    with _open_text(path) as stream:
        reader = JsonStreamReader(stream)
        reader.expect("{")
        reader.skip_whitespace()
        if reader.peek() == "}":
            reader.take()
        else:
            while True:
                key = reader.read_member_name()
                reader.expect(":")
                if key == "data":
                    occurrence += 1
                    if occurrence == selected_occurrence:
                        yield from _iter_data_object(reader, str(path))
                    else:
                        reader.skip_value()
                else:
                    reader.skip_value()
                if _end_of_top_level_member(reader):
                    break
        reader.ensure_finished()
    if occurrence != selected_occurrence:
        # The file changed since the metadata pass: the units yielded (if
        # any) are not the document's, and finishing quietly would report a
        # partial or empty read as success.
        raise RuntimeError(
            f"JSON document changed while streaming: expected {selected_occurrence} 'data' members, "
            f"found {occurrence}"
        )


def _iter_data_object(reader: JsonStreamReader, origin: str = "JSON document") -> Iterator[tuple[str, Data]]:
    reader.expect("{")
    reader.skip_whitespace()
    if reader.peek() == "}":
        reader.take()
        return
    while True:
        unit_id = reader.read_member_name()
        reader.expect(":")
        reader.skip_whitespace()
        offset = reader.offset()
        raw_data = reader.read_value()
        yield unit_id, parse_unit(origin, unit_id, raw_data, offset)
        reader.skip_whitespace()
        separator = reader.take()
        if separator == "}":
            return
        if separator != ",":
            reader.fail("Expected ',' or '}' in JSON data object")
        reader.skip_whitespace()
