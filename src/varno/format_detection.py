"""Input format detection, by file suffix first and then by bounded content probes.

No probe parses a whole document: each stops as soon as it has its answer
and is bounded by the limits below. A probe that cannot read its input
answers no and detection moves on; every refusal reaches the caller as a
plain `ValueError`.
"""

from __future__ import annotations

import io
import re
from collections.abc import Callable
from os import PathLike
from typing import IO, TYPE_CHECKING, Final

from varno.compat import StrEnum
from varno.io.input_files import (
    path_text,
    open_held_input,
    open_input,
    open_input_zip,
    require_readable_file,
    require_regular_file,
)
from varno.parsers.xml_root import as_utf8_prefix, probe_xml_root
from varno.core.patterns import compiled_pattern

if TYPE_CHECKING:
    import zipfile

_VARNO_MAX_LINE_BYTES = 1048576
_JSON_PROBE_CHUNK_CHARS = 8192
_JSON_PROBE_CAPTURE_CHARS = 256
_JSON_PROBE_MAX_DEPTH = 128
_ZIP_PROBE_MAX_ENTRIES = 100000
_ZIP_PROBE_MAX_CONTENT_TYPES_BYTES = 2097152

_MACRO_ENABLED_OFFICE_SUFFIXES = frozenset(
    {".docm", ".dotm", ".pptm", ".potm", ".ppsm", ".sldm", ".xlsm", ".xltm", ".xlam"}
)


class _MacroEnabledOfficeError(ValueError):
    pass


class _ZipProbeLimitError(ValueError):
    pass


class _JsonProbeError(ValueError):
    pass


Token = tuple[str, str | None]

_STRUCTURAL = "{}[]:,"
_PRIMITIVE_START = "-0123456789tfn"

# A run of text free of brackets, its strings whole: what a quick skip
# steps over in one match. It stops before a bracket, or before a string
# that goes on past the buffer.
_BRACKET_FREE_RUN_SOURCE: Final = r'[^"\[\]{}]*(?:"[^"\\]*(?:\\.[^"\\]*)*"[^"\[\]{}]*)*'
# The rest of a string up to its closing quote, or up to a backslash that
# ends the buffer.
_STRING_REST_SOURCE: Final = r'[^"\\]*(?:\\.[^"\\]*)*'


class _JsonTokenReader:
    """Reads JSON tokens from a text stream one chunk at a time.

    A quick reader skips objects and arrays by counting their brackets,
    checking nothing else in them; its verdicts are only good for a "no".
    """

    def __init__(self, stream: IO[str], quick: bool = False) -> None:
        self._stream = stream
        self._buffer = ""
        self._offset = 0
        self.quick = quick

    def next_token(self) -> Token:
        character = self._read_non_whitespace()
        if character is None:
            raise _JsonProbeError("Unexpected end of JSON input")
        if character in _STRUCTURAL:
            return (character, None)
        if character == '"':
            return ("string", self._read_string())
        if character in _PRIMITIVE_START:
            self._read_primitive()
            return ("primitive", None)
        raise _JsonProbeError(f"Unexpected JSON character: {character!r}")

    def _read_non_whitespace(self) -> str | None:
        while True:
            character = self._read_character()
            if character is None or not character.isspace():
                return character

    def _read_character(self) -> str | None:
        if self._offset >= len(self._buffer) and not self._fill():
            return None
        character = self._buffer[self._offset]
        self._offset += 1
        return character

    def _fill(self) -> bool:
        """Replace the spent buffer with the next chunk; False at the end of the input."""
        chunk: object = self._stream.read(_JSON_PROBE_CHUNK_CHARS)
        if not isinstance(chunk, str):
            raise TypeError(f"str object expected; got {type(chunk).__name__}")
        self._buffer = chunk
        self._offset = 0
        return bool(chunk)

    def skip_container(self) -> None:
        """Skip the rest of the object or array whose opening bracket was read last."""
        depth = 1
        while True:
            if self._offset >= len(self._buffer) and not self._fill():
                raise _JsonProbeError("Unexpected end of JSON input")
            buffer = self._buffer
            end = _match_end(compiled_pattern(_BRACKET_FREE_RUN_SOURCE, re.DOTALL), buffer, self._offset)
            self._offset = end
            if end == len(buffer):
                continue
            self._offset = end + 1
            character = buffer[end]
            if character == '"':
                self._skip_string_rest()
            elif character == "{" or character == "[":
                depth += 1
            else:
                depth -= 1
                if depth == 0:
                    return

    def _skip_string_rest(self) -> None:
        while True:
            buffer = self._buffer
            end = _match_end(compiled_pattern(_STRING_REST_SOURCE, re.DOTALL), buffer, self._offset)
            if end < len(buffer):
                self._offset = end + 1
                if buffer[end] == '"':
                    return
                # A backslash that ends the buffer: its escaped character
                # comes with the next chunk.
                if self._read_character() is None:
                    raise _JsonProbeError("Unterminated JSON escape")
                continue
            self._offset = end
            if not self._fill():
                raise _JsonProbeError("Unterminated JSON string")

    def _unread_character(self) -> None:
        if self._offset < 1:
            raise _JsonProbeError("Cannot unread past the JSON probe buffer")
        self._offset -= 1

    def _read_string(self) -> str | None:
        captured = ['"']
        enabled = True
        while True:
            character = self._read_character()
            if character is None:
                raise _JsonProbeError("Unterminated JSON string")
            enabled = self._capture(captured, character, enabled)
            if character == '"':
                break
            if character == "\\":
                escaped = self._read_character()
                if escaped is None:
                    raise _JsonProbeError("Unterminated JSON escape")
                enabled = self._capture(captured, escaped, enabled)
                if escaped == "u":
                    for _ in range(4):
                        digit = self._read_character()
                        if digit is None:
                            raise _JsonProbeError("Unterminated JSON unicode escape")
                        enabled = self._capture(captured, digit, enabled)
        if not enabled:
            return None
        import json  # only a JSON input's probe decodes a string

        try:
            decoded: object = json.loads("".join(captured))
        except (json.JSONDecodeError, TypeError):
            raise _JsonProbeError("Invalid JSON string") from None
        if not isinstance(decoded, str):
            raise _JsonProbeError("Invalid JSON string")
        return decoded

    def _capture(self, captured: list[str], character: str, enabled: bool) -> bool:
        if not enabled:
            return False
        if len(captured) < _JSON_PROBE_CAPTURE_CHARS:
            captured.append(character)
            return True
        captured.clear()
        return False

    def _read_primitive(self) -> None:
        while True:
            character = self._read_character()
            if character is None or character.isspace():
                return
            if character in _STRUCTURAL:
                self._unread_character()
                return


def _match_end(pattern: re.Pattern[str], text: str, start: int) -> int:
    found = pattern.match(text, start)
    return start if found is None else found.end()


def _expect_json_token(reader: _JsonTokenReader, expected: str) -> None:
    if reader.next_token()[0] != expected:
        raise _JsonProbeError(f"Expected JSON token {expected!r}")


def _skip_json_value(reader: _JsonTokenReader, first: Token, depth: int) -> None:
    if depth > _JSON_PROBE_MAX_DEPTH:
        raise _JsonProbeError("JSON probe nesting limit exceeded")
    kind = first[0]
    if kind == "string" or kind == "primitive":
        return
    if reader.quick and (kind == "{" or kind == "["):
        reader.skip_container()
    elif kind == "{":
        _skip_json_object(reader, depth)
    elif kind == "[":
        _skip_json_array(reader, depth)
    else:
        raise _JsonProbeError("Expected a JSON value")


def _skip_json_object(reader: _JsonTokenReader, depth: int) -> None:
    token = reader.next_token()
    if token[0] == "}":
        return
    while True:
        if token[0] != "string":
            raise _JsonProbeError("Expected a JSON object key")
        _expect_json_token(reader, ":")
        _skip_json_value(reader, reader.next_token(), depth + 1)
        separator = reader.next_token()[0]
        if separator == "}":
            return
        if separator != ",":
            raise _JsonProbeError("Expected a JSON object separator")
        token = reader.next_token()


def _skip_json_array(reader: _JsonTokenReader, depth: int) -> None:
    token = reader.next_token()
    if token[0] == "]":
        return
    while True:
        _skip_json_value(reader, token, depth + 1)
        separator = reader.next_token()[0]
        if separator == "]":
            return
        if separator != ",":
            raise _JsonProbeError("Expected a JSON array separator")
        token = reader.next_token()


def _probe_varno_unit(reader: _JsonTokenReader, first: Token, *, consume_all: bool) -> bool:
    """Whether the unit value is an object with a string member "source"."""
    if first[0] != "{":
        _skip_json_value(reader, first, 2)
        return False
    token = reader.next_token()
    if token[0] == "}":
        return False
    verdict = False
    while True:
        if token[0] != "string":
            raise _JsonProbeError("Expected a Varno unit field")
        name = token[1]
        _expect_json_token(reader, ":")
        value = reader.next_token()
        if name == "source":
            if value[0] == "string":
                if not consume_all:
                    return True
                verdict = True
            else:
                _skip_json_value(reader, value, 3)
                verdict = False
        else:
            _skip_json_value(reader, value, 3)
        separator = reader.next_token()[0]
        if separator == "}":
            return verdict
        if separator != ",":
            raise _JsonProbeError("Expected a Varno unit field separator")
        token = reader.next_token()


def _probe_varno_data(reader: _JsonTokenReader, first: Token, *, consume_all: bool) -> bool:
    """Whether the "data" value is empty or its first unit looks like a unit."""
    if first[0] != "{":
        _skip_json_value(reader, first, 1)
        return False
    token = reader.next_token()
    if token[0] == "}":
        return True
    if token[0] != "string":
        raise _JsonProbeError("Expected a Varno unit identifier")
    _expect_json_token(reader, ":")
    verdict = _probe_varno_unit(reader, reader.next_token(), consume_all=consume_all)
    if not consume_all:
        return verdict
    while True:
        separator = reader.next_token()[0]
        if separator == "}":
            return verdict
        if separator != ",":
            raise _JsonProbeError("Expected the end of the Varno data object")
        if reader.next_token()[0] != "string":
            raise _JsonProbeError("Expected a Varno unit identifier")
        _expect_json_token(reader, ":")
        _skip_json_value(reader, reader.next_token(), 2)


def _is_varno_json_stream(stream: IO[str]) -> bool:
    """Whether the text is the package's own JSON document; never raises for bad input."""
    return _probe_stream(stream, False) is True


def _probe_stream(stream: IO[str], quick: bool) -> bool | None:
    """The probe's verdict on the text; None when it cannot be read as JSON."""
    try:
        return _probe_varno_document(_JsonTokenReader(stream, quick))
    except (_JsonProbeError, OSError, UnicodeError):
        return None


def _has_varno_json_schema(open_text: Callable[[], IO[str]]) -> bool:
    """Whether the text `open_text` opens is the package's own JSON document.

    Most JSON files are not, and a quick pass that skips member values by
    their brackets says so at a fraction of the cost of reading every
    token; any other answer is checked token by token.
    """
    with open_text() as stream:
        if _probe_stream(stream, True) is False:
            return False
    with open_text() as stream:
        return _probe_stream(stream, False) is True


def _probe_varno_document(reader: _JsonTokenReader) -> bool:
    if reader.next_token()[0] != "{":
        return False
    token = reader.next_token()
    if token[0] == "}":
        return False
    has_locale = False
    data_verdict: bool | None = None
    while True:
        if token[0] != "string":
            raise _JsonProbeError("Expected a JSON object key")
        name = token[1]
        _expect_json_token(reader, ":")
        value = reader.next_token()
        if name == "source_locale":
            has_locale = value[0] == "string"
            if not has_locale:
                _skip_json_value(reader, value, 1)
            if data_verdict is not None:
                return has_locale and data_verdict
        elif name == "data":
            if has_locale:
                return _probe_varno_data(reader, value, consume_all=False)
            data_verdict = _probe_varno_data(reader, value, consume_all=True)
        else:
            _skip_json_value(reader, value, 1)
        separator = reader.next_token()[0]
        if separator == "}":
            return has_locale and data_verdict is True
        if separator != ",":
            raise _JsonProbeError("Expected a JSON object separator")
        token = reader.next_token()


def _path_has_varno_json_schema(path: str | PathLike[str]) -> bool:
    if not _may_name_source_locale(path):
        return False
    try:
        return _has_varno_json_schema(lambda: open_input(path, "r", encoding="utf-8-sig"))
    except UnicodeError:
        # Not text: no document of the package. A file that cannot be opened
        # (one exchanged for a FIFO since it was checked, say) is refused as it is.
        return False


# The package's own JSON document has a member named "source_locale", which
# a file can spell only with these bytes, or with an escape.
_SOURCE_LOCALE_BYTES: Final = b"source_locale"
_ESCAPE_BYTES: Final = b"\\u"
_SCAN_BYTES: Final = 1 << 20


def _may_name_source_locale(path: str | PathLike[str]) -> bool:
    """Whether the file's bytes could spell a member named "source_locale":
    a JSON i18n file that cannot then costs one search of its bytes rather
    than the probe's walk. True where the file cannot be read, for the probe
    to judge."""
    overlap = len(_SOURCE_LOCALE_BYTES) - 1
    try:
        with open_input(path, "rb") as stream:
            tail = b""
            while True:
                chunk = stream.read(_SCAN_BYTES)
                if not chunk:
                    return False
                window = tail + chunk
                if _SOURCE_LOCALE_BYTES in window or _ESCAPE_BYTES in window:
                    return True
                tail = window[-overlap:]
    except OSError:
        return True


def _office_path_format(path: str, expected: VarnoInputFormat) -> VarnoInputFormat:
    """Check an Office package named by its suffix; the result is always `expected`.

    A file that is missing or no ZIP archive is passed through: the reader of
    the format reports it.
    """
    import zipfile
    try:
        with open_input_zip(path) as archive:
            _check_office_package(archive, path)
    except (OSError, zipfile.BadZipFile):
        return expected
    return expected


def _is_macro_project(lowered_name: str) -> bool:
    return lowered_name == "vbaproject.bin" or lowered_name.endswith("/vbaproject.bin")


def _check_office_package(archive: zipfile.ZipFile, path: str) -> None:
    entries = archive.infolist()
    if len(entries) > _ZIP_PROBE_MAX_ENTRIES:
        raise ValueError(f"Office ZIP exceeds the {_ZIP_PROBE_MAX_ENTRIES}-entry format-detection limit")
    lowered = [entry.filename.lower() for entry in entries]
    if any(_is_macro_project(name) for name in lowered):
        raise ValueError(f"Macro-enabled Office files are not supported: {path}")
    content_types = [entry for entry, name in zip(entries, lowered) if name == "[content_types].xml"]
    if not content_types:
        return
    if len(content_types) > 1:
        raise ValueError("Office ZIP contains duplicate [Content_Types].xml entries")
    entry = content_types[0]
    if entry.file_size > _ZIP_PROBE_MAX_CONTENT_TYPES_BYTES:
        raise ValueError("Office [Content_Types].xml exceeds the format-detection size limit")
    with archive.open(entry) as stream:
        body = stream.read(_ZIP_PROBE_MAX_CONTENT_TYPES_BYTES + 1)
    if len(body) > _ZIP_PROBE_MAX_CONTENT_TYPES_BYTES:
        raise ValueError("Office [Content_Types].xml exceeds the format-detection size limit")
    if b"macroenabled" in body.lower():
        raise ValueError(f"Macro-enabled Office files are not supported: {path}")


def _read_content_types(zf: zipfile.ZipFile, name: str) -> bytes | None:
    """The lower-cased content types, or None when unreadable or too large."""
    try:
        with zf.open(name) as stream:
            body = stream.read(_ZIP_PROBE_MAX_CONTENT_TYPES_BYTES + 1)
    except Exception:
        return None
    if len(body) > _ZIP_PROBE_MAX_CONTENT_TYPES_BYTES:
        return None
    return body.lower()


_NAME_MARKERS = (
    ("word/document.xml", "docx"),
    ("ppt/presentation.xml", "pptx"),
    ("xl/workbook.xml", "xlsx"),
)

_CONTENT_TYPE_MARKERS = (
    (b"wordprocessingml.document.main+xml", "docx"),
    (b"presentationml.presentation.main+xml", "pptx"),
    (b"spreadsheetml.sheet.main+xml", "xlsx"),
)


def _detect_zip_office_format(zf: zipfile.ZipFile, names: set[str]) -> VarnoInputFormat | None:
    """Classify byte input's ZIP archive as DOCX, PPTX or XLSX, or None."""
    by_lowered = {name.lower(): name for name in names}
    content_types = b""
    stored = by_lowered.get("[content_types].xml")
    if stored is not None:
        read = _read_content_types(zf, stored)
        if read is None:
            return None
        content_types = read
    if b"macroenabled" in content_types or any(_is_macro_project(name) for name in by_lowered):
        raise _MacroEnabledOfficeError("Macro-enabled Office byte input is not supported")
    for marker, value in _NAME_MARKERS:
        if marker in by_lowered:
            return VarnoInputFormat(value)
    if not content_types:
        return None
    for content_marker, value in _CONTENT_TYPE_MARKERS:
        if content_marker in content_types:
            return VarnoInputFormat(value)
    return None


class VarnoInputFormat(StrEnum):
    VARNO = "varno"
    TMX = "tmx"
    XLIFF = "xliff"
    VARNO_JSON = "varno_json"
    CSV = "csv"
    XLSX = "xlsx"
    DOCX = "docx"
    PPTX = "pptx"
    HTML = "html"
    PO = "po"
    JSON_I18N = "json_i18n"
    IDML = "idml"


_UTF8_BOM = b"\xef\xbb\xbf"
# Bytes the root probe reads when the parser cannot name the root.
_ROOT_PROBE_BYTES = 65536
_ASCII_WHITESPACE = b" \t\n\r\x0b\x0c"
_HTML_ELEMENTS = frozenset({"html", "head", "body", "p", "div"})


def _check_bytes(data: object) -> bytes:
    if not isinstance(data, bytes):
        raise TypeError(f"bytes object expected; got {type(data).__name__}")
    return data


def _is_significant(line: bytes) -> bool:
    return bool(line) and not line.lstrip(b" \t").startswith(b"#")


def _first_significant_line(data: bytes) -> bytes:
    """The first line that is neither blank nor a comment, right-stripped."""
    checked = _check_bytes(data)
    offset = 0
    while offset < len(checked):
        end = checked.find(b"\n", offset)
        line = checked[offset:] if end < 0 else checked[offset:end]
        line = line.rstrip(b"\r ")
        if _is_significant(line):
            return line
        if end < 0:
            break
        offset = end + 1
    return b""


def _zip_bytes_format(data: bytes) -> VarnoInputFormat | None:
    """The Office or IDML format of ZIP byte input; None when it is no readable ZIP."""
    import zipfile
    try:
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            entries = archive.infolist()
            if len(entries) > _ZIP_PROBE_MAX_ENTRIES:
                raise _ZipProbeLimitError(
                    f"ZIP byte input exceeds the {_ZIP_PROBE_MAX_ENTRIES}-entry format-detection limit"
                )
            names = {entry.filename for entry in entries}
            found = _detect_zip_office_format(archive, names)
            if found is not None:
                return found
            if any(name.startswith("Stories/") for name in names):
                return VarnoInputFormat.IDML
    except (_MacroEnabledOfficeError, _ZipProbeLimitError) as exc:
        raise ValueError(str(exc)) from None
    except Exception:
        return None
    raise ValueError("Could not detect input format for ZIP byte input")


def _xml_bytes_format(data: bytes) -> VarnoInputFormat | None:
    """The format named by the first known element anywhere in the document.

    Input the parser refuses is judged by its root element alone; input that
    declares itself XML and names no known root is malformed XML, not text
    of another format.
    """
    # The XML parser loads with the first file whose content needs it: a
    # file named by its extension (PO, JSON, CSV) never does.
    from varno.io.xml_reading import iterparse_safe, local_name

    try:
        for _event, element in iterparse_safe(io.BytesIO(data), ("start",)):
            name = local_name(element.tag).lower()
            if name == "tmx":
                return VarnoInputFormat.TMX
            if name == "xliff":
                return VarnoInputFormat.XLIFF
            if name in _HTML_ELEMENTS:
                return VarnoInputFormat.HTML
    except Exception as error:
        known = _known_root(probe_xml_root(data[:_ROOT_PROBE_BYTES], complete=True))
        if known is not None:
            return known
        if _declares_xml(data):
            raise ValueError(f"Malformed XML input: {error}") from None
        return None
    return None


def _declares_xml(data: bytes) -> bool:
    head = as_utf8_prefix(data[:_ROOT_PROBE_BYTES])
    if head.startswith(_UTF8_BOM):
        head = head[len(_UTF8_BOM) :]
    return head.lstrip(_ASCII_WHITESPACE).startswith(b"<?xml")


def _known_root(name: str) -> VarnoInputFormat | None:
    try:
        return _format_from_root(name)
    except ValueError:
        return None


def _json_bytes_format(data: bytes) -> VarnoInputFormat:
    if _has_varno_json_schema(lambda: io.TextIOWrapper(io.BytesIO(data), encoding="utf-8-sig")):
        return VarnoInputFormat.VARNO_JSON
    return VarnoInputFormat.JSON_I18N


def detect_format_from_bytes(data: bytes) -> VarnoInputFormat:
    """The input format of an in-memory document, by content alone."""
    checked = _check_bytes(data)
    if _first_significant_line(checked).startswith(b"@varno"):
        return VarnoInputFormat.VARNO
    head = checked[:1000]
    # A UTF-8 byte order mark is an encoding signature, not content: JSON and
    # XML that carry one must still be recognised as JSON and XML.
    if head.startswith(_UTF8_BOM):
        head = head[len(_UTF8_BOM) :]
    prefix = head.lstrip(_ASCII_WHITESPACE)
    if not prefix:
        raise ValueError("Could not detect input format for empty byte input")
    if prefix.startswith(b"{"):
        return _json_bytes_format(checked)
    if prefix.startswith(b"PK\x03\x04"):
        zip_format = _zip_bytes_format(checked)
        if zip_format is not None:
            return zip_format
    # Markup in UTF-16 or UTF-32 (by its mark or its NUL bytes) is probed as
    # the text it spells.
    spelled = as_utf8_prefix(head).removeprefix(_UTF8_BOM).lstrip(_ASCII_WHITESPACE)
    if spelled.startswith(b"<") and not prefix.startswith(b"<"):
        prefix = spelled
    if prefix.startswith(b"<"):
        xml_format = _xml_bytes_format(checked)
        if xml_format is not None:
            return xml_format
        lowered = prefix.lower()
        if b"<!doctype html" in lowered or b"<html" in lowered:
            return VarnoInputFormat.HTML
    if b"msgid" in prefix:
        return VarnoInputFormat.PO
    if b"," in prefix or b";" in prefix or b"\t" in prefix:
        return VarnoInputFormat.CSV
    raise ValueError("Could not detect input format for byte input")


_SUFFIX_FORMATS = {
    ".varno": VarnoInputFormat.VARNO,
    ".csv": VarnoInputFormat.CSV,
}

_OFFICE_SUFFIXES = {
    ".xlsx": VarnoInputFormat.XLSX,
    ".docx": VarnoInputFormat.DOCX,
    ".pptx": VarnoInputFormat.PPTX,
}

_UNOPENED_SUFFIXES = {
    ".html": VarnoInputFormat.HTML,
    ".htm": VarnoInputFormat.HTML,
    ".po": VarnoInputFormat.PO,
    ".pot": VarnoInputFormat.PO,
    ".idml": VarnoInputFormat.IDML,
}


def _suffix(path: str) -> str:
    """The lower-cased suffix; a dot that is first or last in the name gives none."""
    name = path.rpartition("/")[2]
    dot = name.rfind(".")
    if dot <= 0 or dot == len(name) - 1:
        return ""
    return name[dot:].lower()


def _path_has_varno_magic(path: str) -> bool:
    """Whether the file's first significant line begins with "@varno"."""
    with open_held_input(path) as stream:
        while True:
            line = stream.readline(_VARNO_MAX_LINE_BYTES + 2)
            if not line:
                return False
            if line.endswith(b"\n"):
                line = line[:-1]
            if len(line) > _VARNO_MAX_LINE_BYTES:
                return False
            line = line.rstrip(b"\r ")
            if _is_significant(line):
                return line.startswith(b"@varno")


def _format_from_root(root_name: str) -> VarnoInputFormat:
    lowered = root_name.lower()
    if lowered == "tmx":
        return VarnoInputFormat.TMX
    if lowered == "xliff":
        return VarnoInputFormat.XLIFF
    if lowered == "html":
        return VarnoInputFormat.HTML
    raise ValueError(f"Unsupported localization format root: {root_name}")


def _root_format(path: str) -> VarnoInputFormat | None:
    """The format named by the XML root element, or None.

    The parser names the root; where it stops before the root's start event
    (nesting past its depth limit in the first chunk, a bad reference), the
    byte probe of the file's first bytes names it instead.
    """
    from varno.io.xml_reading import iterparse_safe, local_name

    # One checked opening for both looks: a file exchanged for a FIFO in
    # between is refused as the FIFO ("not a regular file"), never taken
    # for a file of no known format.
    with open_held_input(path) as stream:
        try:
            for _event, element in iterparse_safe(stream, ("start",)):
                return _known_root(local_name(element.tag))
        except OSError:
            raise
        except Exception:
            pass
        stream.seek(0)
        prefix = stream.read(_ROOT_PROBE_BYTES)
    return _known_root(probe_xml_root(prefix, complete=True))


def detect_format(filepath: str | PathLike[str]) -> VarnoInputFormat:
    """The input format of a file, by suffix and then by content. A path that
    exists and is not a regular file is refused before any probe opens it.
    Where the suffix names the format (an Office suffix too) a missing file
    is left to the reader; where the content decides, a file that cannot be
    opened gives its own error (a missing one `FileNotFoundError`)."""
    # The path as text, spelled as a path object prints it: a fresh process
    # that reads one small file should not pay for loading pathlib.
    path = path_text(filepath)
    suffix = _suffix(path)
    by_name = _format_by_name(path, suffix)
    if by_name is not None:
        require_regular_file(path)
        return by_name
    if suffix in _MACRO_ENABLED_OFFICE_SUFFIXES:
        raise ValueError(f"Macro-enabled Office files are not supported: {path}")
    office = _OFFICE_SUFFIXES.get(suffix)
    if office is not None:
        require_regular_file(path)
        return _office_path_format(path, office)
    require_readable_file(path)
    if suffix == ".json":
        if _path_has_varno_json_schema(path):
            return VarnoInputFormat.VARNO_JSON
        if _path_has_varno_magic(path):
            return VarnoInputFormat.VARNO
        return VarnoInputFormat.JSON_I18N
    if _path_has_varno_magic(path):
        return VarnoInputFormat.VARNO
    root = _root_format(path)
    if root is not None:
        return root
    raise ValueError(f"Could not detect input format for file: {path}")


def _format_by_name(path: str, suffix: str) -> VarnoInputFormat | None:
    """The format the suffix alone gives, or None where content decides."""
    known = _SUFFIX_FORMATS.get(suffix)
    if known is not None:
        return known
    return _UNOPENED_SUFFIXES.get(suffix)

