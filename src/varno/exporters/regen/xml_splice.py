"""Byte-preserving XML regeneration: one pass from input to output in which
every character outside the replaced target contents is copied as it stood.

The input is decoded in its own encoding (byte-order mark, declaration or
UTF-8) and the output is encoded back in the same one, so the declaration,
its quotes, the prolog, namespace declarations, empty-element tags,
comments and whitespace all come through untouched. Elements of the record
names are gathered whole (within the record limits) and handed to a
callback, which returns their new text or None to keep them. New text that
the output encoding cannot hold is written as character references.

The same bytes also go through lxml's parser, which builds nothing but
reports malformed input with its own errors. Structural faults it lets
pass raise `ValueError` here; a set cancellation event raises
`AsyncExportCancelled`. `splice_xml_file` commits only a complete run.
"""

from __future__ import annotations

import codecs
import contextlib
import re
from collections.abc import Callable, Iterator
from pathlib import Path
from tempfile import SpooledTemporaryFile
from typing import Any

from varno.exporters.regen import limits
from varno.io.doctype import DroppedEntityReference, confined_doctype, doctype_end, refuse_dropped_references
from varno.io.atomic import atomic_output_path, raise_if_cancelled
from varno.io.input_files import open_input

from lxml import etree  # type: ignore[import-untyped]

_READ_BYTES = 1 << 20
_HOLD_MEMORY_BYTES = 8 << 20
# Characters of output gathered before they are encoded and written.
_WRITE_BATCH_CHARS = 1 << 16

START_TAG = re.compile(r"<([^\s/>!?][^\s/>]*)((?:\s+[^\s=/>]+\s*=\s*(?:\"[^\"]*\"|'[^']*'))*)\s*(/?)>")
_END_TAG = re.compile(r"</([^\s>]+)\s*>")
_ATTRIBUTE = re.compile(r"([^\s=/>]+)\s*=\s*(?:\"([^\"]*)\"|'([^']*)')")
_WHITESPACE = re.compile(r"\s")
_ATTRIBUTE_SPECIALS = re.compile(r"[&\t\n\r]")
_DECLARED_ENCODING = re.compile(rb"^<\?xml[^>]*?\sencoding\s*=\s*[\"']([A-Za-z0-9._:-]+)[\"']")

# The faults of a splice, on either road.
MULTIPLE_ROOTS = "XML document contains multiple roots"
NOT_NESTED = "XML event stream is not properly nested"
RECORD_TOO_LONG = "XML record exceeds its regeneration text limit"
ENDED_OPEN = "XML document ended before all elements were closed"
NO_ROOT = "XML document does not contain a root element"


def malformed_markup(excerpt: str) -> str:
    return "XML document holds malformed markup at " + repr(excerpt)


def too_many_elements() -> str:
    return "XML record has more than " + str(limits.max_xml_record_elements()) + " elements"


# Token kinds inside a record.
START = 0
END = 1
EMPTY = 2
OTHER = 3

Token = tuple[int, int, int, str]


class SplicedRecord:
    """One complete record: its text, its tokens and the namespaces around it.

    Each token is (kind, start, end, qualified name) with offsets into
    `text`; comments, processing instructions and CDATA sections are OTHER
    tokens with an empty name. A record found by its end tag alone gets its
    tokens when they are first asked for.
    """

    text: str
    namespaces: dict[str, str]
    doctype: str
    _tokens: list[Token] | None

    def __init__(self, text: str, tokens: list[Token] | None, namespaces: dict[str, str], doctype: str) -> None:
        self.text = text
        self._tokens = tokens
        self.namespaces = namespaces
        self.doctype = doctype

    @property
    def tokenised(self) -> bool:
        """Whether the tokens are known yet (a record read whole holds only elements)."""
        return self._tokens is not None

    @property
    def tokens(self) -> list[Token]:
        tokens = self._tokens
        if tokens is None:
            tokens = _record_tokens(self.text)
            self._tokens = tokens
        return tokens


# The markup of a record that holds no comment, CDATA section or processing instruction.
RECORD_MARKUP = re.compile(r"<(/?)([^\s/>!?][^\s/>]*)(?:\s+[^\s=/>]+\s*=\s*(?:\"[^\"]*\"|'[^']*'))*\s*(/?)>")


def _record_tokens(text: str) -> list[Token]:
    tokens: list[Token] = []
    append = tokens.append
    for match in RECORD_MARKUP.finditer(text):
        slash, name, empty = match.group(1, 2, 3)
        start, end = match.span()
        append((END if slash else EMPTY if empty else START, start, end, name))
    return tokens


class StartTag:
    """An element outside records, as its start tag stands."""

    name: str
    local: str
    text: str
    attributes: dict[str, str]

    def __init__(self, name: str, text: str, attributes: dict[str, str]) -> None:
        self.name = name
        self.local = name.rpartition(":")[2]
        self.text = text
        self.attributes = attributes


RecordRewrite = Callable[[SplicedRecord], "str | None"]
StartCallback = Callable[[StartTag], bool]
EndCallback = Callable[[str], None]


class _NullTarget:
    """A parser target that keeps nothing: lxml only checks well-formedness."""

    def close(self) -> None:
        return None


def new_validator() -> Any:
    """The lxml parser that judges the input's well-formedness, fed as it is read."""
    return etree.XMLParser(
        target=_NullTarget(),
        no_network=True,
        resolve_entities=False,
        load_dtd=False,
        huge_tree=False,
    )


class HeldOutput:
    """The encoded output; from a held start tag on, writes wait in a spool
    until `release` decides that tag's final text.

    Text is gathered and encoded in batches: one encoder call and one write
    per batch rather than per record."""

    _stream: Any
    _encoder: Any
    _held_tag: str | None
    _spool: Any
    _pending: list[str]
    _pending_chars: int

    def __init__(self, stream: Any, codec: str) -> None:
        self._stream = stream
        self._encoder = codecs.getincrementalencoder(codec)("xmlcharrefreplace")
        self._held_tag = None
        self._spool = None
        self._pending = []
        self._pending_chars = 0

    @property
    def holding(self) -> bool:
        return self._held_tag is not None

    def write_bytes(self, data: bytes) -> None:
        """Bytes already encoded, in order with the text written before them."""
        self._flush()
        if self._spool is not None:
            self._spool.write(data)
        else:
            self._stream.write(data)

    def write(self, text: str) -> None:
        if not text:
            return
        self._pending.append(text)
        self._pending_chars += len(text)
        if self._pending_chars >= _WRITE_BATCH_CHARS:
            self._flush()

    def _flush(self) -> None:
        pending = self._pending
        if not pending:
            return
        data: bytes = self._encoder.encode("".join(pending))
        self._pending = []
        self._pending_chars = 0
        if self._spool is not None:
            self._spool.write(data)
        else:
            self._stream.write(data)

    def hold(self, tag: str) -> None:
        self._flush()
        self._held_tag = tag
        self._spool = SpooledTemporaryFile(max_size=_HOLD_MEMORY_BYTES)

    def release(self, tag: str | None) -> None:
        """Write the held tag (as `tag`, or as it stood) and everything since."""
        held = self._held_tag
        spool = self._spool
        if held is None or spool is None:
            return
        self._flush()
        self._held_tag = None
        self._spool = None
        self._stream.write(self._encoder.encode(held if tag is None else tag))
        spool.seek(0)
        while True:
            chunk: bytes = spool.read(_READ_BYTES)
            if not chunk:
                break
            self._stream.write(chunk)
        spool.close()

    def finish(self) -> None:
        self.release(None)
        self._flush()
        self._stream.write(self._encoder.encode("", True))


def sniff_encoding(head: bytes) -> tuple[bytes, str]:
    """The byte-order mark and the codec of an XML document's first bytes."""
    if head.startswith(codecs.BOM_UTF8):
        return codecs.BOM_UTF8, "utf-8"
    if head.startswith(codecs.BOM_UTF16_LE):
        return codecs.BOM_UTF16_LE, "utf-16-le"
    if head.startswith(codecs.BOM_UTF16_BE):
        return codecs.BOM_UTF16_BE, "utf-16-be"
    if head.startswith(b"<\x00?\x00"):
        return b"", "utf-16-le"
    if head.startswith(b"\x00<\x00?"):
        return b"", "utf-16-be"
    found = _DECLARED_ENCODING.match(head)
    if found is None:
        return b"", "utf-8"
    name = found.group(1).decode("ascii")
    try:
        codec: str = codecs.lookup(name).name
    except LookupError:
        raise ValueError("XML encoding " + repr(name) + " is not supported") from None
    if codec in ("utf-16", "utf-32"):
        # Declared without a byte-order mark, yet read as ASCII: the
        # declaration cannot be true; the parser reports it.
        return b"", "utf-8"
    return b"", codec


def parse_attributes(tag_text: str) -> dict[str, str]:
    """The attributes of a start tag by written name, values decoded."""
    result: dict[str, str] = {}
    name_end = _WHITESPACE.search(tag_text)
    if name_end is None:
        return result
    for match in _ATTRIBUTE.finditer(tag_text, name_end.start()):
        raw: str | None = match.group(2)
        if raw is None:
            raw = match.group(3)
        result[match.group(1)] = decode_attribute(raw or "")
    return result


_PREDEFINED: dict[str, str] = {"lt": "<", "gt": ">", "amp": "&", "quot": '"', "apos": "'"}


def decode_references(text: str) -> str | None:
    """Text with character references and predefined entities decoded;
    None when it uses an entity that only a DTD defines."""
    if "&" not in text:
        return text
    pieces: list[str] = []
    at = 0
    while True:
        amp = text.find("&", at)
        if amp < 0:
            pieces.append(text[at:])
            return "".join(pieces)
        semi = text.find(";", amp)
        if semi < 0:
            return None
        pieces.append(text[at:amp])
        name = text[amp + 1 : semi]
        if name.startswith("#x"):
            pieces.append(chr(int(name[2:], 16)))
        elif name.startswith("#"):
            pieces.append(chr(int(name[1:])))
        else:
            known = _PREDEFINED.get(name)
            if known is None:
                return None
            pieces.append(known)
        at = semi + 1


def decode_attribute(raw: str) -> str:
    """An attribute value as a parser reports it (unknown entities left as written)."""
    if _ATTRIBUTE_SPECIALS.search(raw) is None:
        return raw
    normalized = raw.replace("\r\n", " ").replace("\r", " ").replace("\n", " ").replace("\t", " ")
    decoded = decode_references(normalized)
    return normalized if decoded is None else decoded


def escape_attribute(value: str) -> str:
    return (
        value.replace("&", "&amp;")
        .replace("<", "&lt;")
        .replace('"', "&quot;")
        .replace("\t", "&#9;")
        .replace("\n", "&#10;")
        .replace("\r", "&#13;")
    )


class _Splicer:
    """The state of one run over one input."""

    _input: Any
    _output: HeldOutput
    _record_names: frozenset[str]
    _rewrite: RecordRewrite
    _on_start: StartCallback | None
    _on_end: EndCallback | None
    _cancellation: Any
    _validator: Any
    _decoder: Any
    _buf: str
    _pos: int
    _emit_from: int
    _eof: bool
    _record_start: int
    _record_depth: int
    _record_tokens: list[Token]
    # The record's nodes so far: its elements, comments and processing
    # instructions (end tags and CDATA sections are no nodes of their own).
    _record_nodes: int
    _stack: list[str]
    _scopes: list[dict[str, str]]
    _end_tags: dict[str, Any]
    _lazy_record: bool
    _root_seen: bool
    _doctype: str
    # General entities the written declaration no longer declares.
    _dropped_entities: tuple[str, ...]

    def __init__(
        self,
        input_stream: Any,
        output: HeldOutput,
        decoder: Any,
        record_names: frozenset[str],
        rewrite: RecordRewrite,
        on_start: StartCallback | None,
        on_end: EndCallback | None,
        cancellation: Any,
    ) -> None:
        self._input = input_stream
        self._output = output
        self._record_names = record_names
        self._rewrite = rewrite
        self._on_start = on_start
        self._on_end = on_end
        self._cancellation = cancellation
        self._validator = etree.XMLParser(
            target=_NullTarget(),
            no_network=True,
            resolve_entities=False,
            load_dtd=False,
            huge_tree=False,
        )
        self._decoder = decoder
        self._buf = ""
        self._pos = 0
        self._emit_from = 0
        self._eof = False
        self._record_start = -1
        self._record_depth = 0
        self._record_tokens = []
        self._record_nodes = 0
        self._stack = []
        self._scopes = [{}]
        self._end_tags = {}
        self._lazy_record = False
        self._root_seen = False
        self._doctype = ""
        self._dropped_entities = ()

    def feed(self, data: bytes) -> None:
        """Bytes already read (the sniffed head), before the stream's own."""
        self._validator.feed(data)
        self._buf += self._decoder.decode(data, False)

    def run(self) -> None:
        while True:
            complete = self._scan()
            if complete:
                break
            if self._eof:
                self._finish_input()
                break
            self._fill()
        self._flush_text(len(self._buf))
        if self._record_start >= 0 or self._stack:
            raise ValueError(ENDED_OPEN)
        if not self._root_seen:
            raise ValueError(NO_ROOT)

    def _finish_input(self) -> None:
        self._validator.close()
        tail = self._decoder.decode(b"", True)
        if tail:
            self._buf += tail
            self._scan()

    def _fill(self) -> None:
        raise_if_cancelled(self._cancellation)
        self._trim()
        data: bytes = self._input.read(_READ_BYTES)
        if not data:
            self._eof = True
            return
        self._validator.feed(data)
        self._buf += self._decoder.decode(data, False)

    def _trim(self) -> None:
        """Drop the text already written, keeping an open record whole."""
        if self._record_start < 0:
            self._flush_text(self._pos)
            keep = self._pos
        else:
            keep = self._record_start
        if keep <= 0:
            return
        self._buf = self._buf[keep:]
        self._pos -= keep
        self._emit_from = max(0, self._emit_from - keep)
        if self._record_start >= 0:
            self._record_start -= keep

    def _flush_text(self, upto: int) -> None:
        if self._record_start < 0 and upto > self._emit_from:
            text = self._buf[self._emit_from : upto]
            if self._dropped_entities:
                refuse_dropped_references(text, self._dropped_entities)
            self._output.write(text)
            self._emit_from = upto

    def _scan(self) -> bool:
        """Handle every complete token in the buffer; True at the root's end."""
        buf = self._buf
        while True:
            lt = buf.find("<", self._pos)
            if lt < 0:
                self._pos = len(buf)
                self._check_record_size(len(buf))
                return False
            end = self._token(buf, lt)
            if end < 0:
                self._pos = lt
                self._check_record_size(len(buf))
                return False
            self._pos = end

    def _token(self, buf: str, lt: int) -> int:
        """Handle the markup at `lt`; its end, or -1 when it is not complete yet."""
        second = buf[lt + 1 : lt + 2]
        if not second:
            return -1
        if second == "!":
            return self._declaration(buf, lt)
        if second == "?":
            end = buf.find("?>", lt + 2)
            if end < 0:
                return -1
            self._other(lt, end + 2)
            return end + 2
        if second == "/":
            match = _END_TAG.match(buf, lt)
            if match is None:
                return self._malformed(buf, lt)
            self._end_tag(match.group(1), lt, match.end())
            return match.end()
        start = START_TAG.match(buf, lt)
        if start is None:
            return self._malformed(buf, lt)
        return self._start_tag(start, lt)

    def _malformed(self, buf: str, lt: int) -> int:
        if not self._eof:
            return -1
        raise ValueError(malformed_markup(buf[lt : lt + 40]))

    def _declaration(self, buf: str, lt: int) -> int:
        if buf.startswith("<!--", lt):
            end = buf.find("-->", lt + 4)
            if end < 0:
                return -1
            self._other(lt, end + 3)
            return end + 3
        if buf.startswith("<![CDATA[", lt):
            end = buf.find("]]>", lt + 9)
            if end < 0:
                return -1
            self._other(lt, end + 3, node=False)
            return end + 3
        if len(buf) - lt < 9:
            return -1
        if buf.startswith("<!DOCTYPE", lt):
            end = doctype_end(buf, lt)
            if end < 0:
                return -1
            # Written without what points outside the document.
            self._doctype, self._dropped_entities = confined_doctype(buf[lt:end])
            self._flush_text(lt)
            self._output.write(self._doctype)
            self._emit_from = end
            return end
        return self._malformed(buf, lt)

    def _other(self, start: int, end: int, node: bool = True) -> None:
        if self._record_start >= 0:
            base = self._record_start
            self._record_tokens.append((OTHER, start - base, end - base, ""))
            if node:
                self._count_record_node()

    def _start_tag(self, match: Any, lt: int) -> int:
        """Handle a start tag; the position after it, or after a record read whole."""
        name: str = match.group(1)
        empty = match.group(3) == "/"
        end: int = match.end()
        if self._record_start >= 0:
            base = self._record_start
            self._record_tokens.append((EMPTY if empty else START, lt - base, end - base, name))
            self._count_record_node()
            if not empty:
                self._record_depth += 1
            return end
        if name.rpartition(":")[2] in self._record_names:
            self._flush_text(lt)
            self._record_start = lt
            self._record_depth = 0 if empty else 1
            self._record_tokens = [(EMPTY if empty else START, 0, end - lt, name)]
            self._record_nodes = 1
            if empty:
                self._finish_record(end)
                return end
            return self._plain_record_end(name, lt, end)
        if not self._stack:
            if self._root_seen:
                raise ValueError(MULTIPLE_ROOTS)
            self._root_seen = True
        text: str = match.group(0)
        attributes = parse_attributes(text) if match.group(2) else {}
        self._push_scope(attributes)
        self._stack.append(name)
        tag = StartTag(name, text, attributes)
        if self._on_start is not None and self._on_start(tag):
            self._flush_text(lt)
            self._output.hold(text)
            self._emit_from = end
        if empty:
            self._close_element(name)
        return end

    def _plain_record_end(self, name: str, lt: int, end: int) -> int:
        """Finish a record at once when its end tag is in the buffer and only
        elements stand between; else the position to tokenise on from."""
        pattern = self._end_tags.get(name)
        if pattern is None:
            pattern = re.compile("</" + re.escape(name) + r"\s*>")
            self._end_tags[name] = pattern
        buf = self._buf
        found = pattern.search(buf, end)
        if found is None:
            return end
        close = found.end()
        text = buf[lt:close]
        if "<!--" in text or "<![CDATA[" in text or "<?" in text or _reopens(text, name):
            return end
        # Only elements stand in it: every "<" but those of end tags opens one.
        if text.count("<") - text.count("</") > limits.max_xml_record_elements():
            return end
        self._record_tokens = []
        self._lazy_record = True
        self._finish_record(close)
        return close

    def _push_scope(self, attributes: dict[str, str]) -> None:
        scope = self._scopes[-1]
        declared: dict[str, str] | None = None
        for attribute, value in attributes.items():
            if attribute == "xmlns" or attribute.startswith("xmlns:"):
                if declared is None:
                    declared = dict(scope)
                declared[attribute] = value
        self._scopes.append(scope if declared is None else declared)

    def _end_tag(self, name: str, lt: int, end: int) -> None:
        if self._record_start >= 0:
            base = self._record_start
            self._record_tokens.append((END, lt - base, end - base, name))
            self._record_depth -= 1
            if self._record_depth == 0:
                self._finish_record(end)
            return
        if not self._stack or self._stack[-1] != name:
            raise ValueError(NOT_NESTED)
        self._close_element(name)

    def _close_element(self, name: str) -> None:
        self._stack.pop()
        self._scopes.pop()
        if self._on_end is not None:
            self._on_end(name.rpartition(":")[2])

    def _finish_record(self, end: int) -> None:
        raise_if_cancelled(self._cancellation)
        start = self._record_start
        self._check_record_size(end)
        text = self._buf[start:end]
        if self._dropped_entities:
            refuse_dropped_references(text, self._dropped_entities)
        tokens: list[Token] | None = self._record_tokens
        if self._lazy_record:
            tokens = None
            self._lazy_record = False
        record = SplicedRecord(text, tokens, self._scopes[-1], self._doctype)
        rewritten = self._rewrite(record)
        self._record_start = -1
        self._record_tokens = []
        self._output.write(text if rewritten is None else rewritten)
        self._emit_from = end

    def _count_record_node(self) -> None:
        self._record_nodes += 1
        limit = limits.max_xml_record_elements()
        if self._record_nodes > limit:
            raise ValueError(too_many_elements())

    def _check_record_size(self, upto: int) -> None:
        if self._record_start >= 0 and upto - self._record_start > limits.max_xml_record_characters():
            raise ValueError(RECORD_TOO_LONG)


def _reopens(text: str, name: str) -> bool:
    """Whether an element of the record's own name starts again inside it."""
    at = text.find("<" + name, 1)
    while at >= 0:
        following = text[at + 1 + len(name) : at + 2 + len(name)]
        if following in (">", "/", "") or following.isspace():
            return True
        at = text.find("<" + name, at + 1)
    return False


@contextlib.contextmanager
def _named_refusal(source: Path) -> Iterator[None]:
    """A reference to a dropped entity refused naming the file, as the readers name it."""
    try:
        yield
    except DroppedEntityReference as refused:
        raise ValueError(str(source) + ": " + str(refused)) from None


def splice_xml_file(
    source: Path,
    output: Path,
    *,
    record_names: frozenset[str],
    rewrite_record: RecordRewrite,
    on_start: StartCallback | None = None,
    on_end: EndCallback | None = None,
    cancellation: Any = None,
    output_ready: Callable[[HeldOutput], None] | None = None,
) -> None:
    """Copy `source` to `output` with each record replaced by what
    `rewrite_record` returns; committed only when the whole run succeeds.

    `on_start` sees every element outside records; returning True holds
    its start tag until the output's `release`. `output_ready` receives
    the output before the first byte is read.
    """
    with atomic_output_path(output, "wb", cancellation=cancellation) as output_file, _named_refusal(source):
        stream: Any = getattr(output_file, "file", output_file)
        with open_input(source, "rb") as input_stream:
            splice_xml_stream(
                input_stream,
                stream,
                record_names=record_names,
                rewrite_record=rewrite_record,
                on_start=on_start,
                on_end=on_end,
                cancellation=cancellation,
                output_ready=output_ready,
            )


def splice_xml_stream(
    input_stream: Any,
    output_stream: Any,
    *,
    record_names: frozenset[str],
    rewrite_record: RecordRewrite,
    on_start: StartCallback | None = None,
    on_end: EndCallback | None = None,
    cancellation: Any = None,
    output_ready: Callable[[HeldOutput], None] | None = None,
) -> None:
    """The splice of `splice_xml_file` from one byte stream to another, for
    XML that lives inside a package."""
    head: bytes = input_stream.read(4096)
    bom, codec = sniff_encoding(head)
    out = HeldOutput(output_stream, codec)
    if output_ready is not None:
        output_ready(out)
    out.write_bytes(bom)
    decoder = codecs.getincrementaldecoder(codec)("strict")
    splicer = _Splicer(input_stream, out, decoder, record_names, rewrite_record, on_start, on_end, cancellation)
    # The parser sees the mark too, so that it reads the encoding as the file declares it.
    splicer._validator.feed(bom)
    splicer.feed(head[len(bom) :])
    splicer.run()
    out.finish()
