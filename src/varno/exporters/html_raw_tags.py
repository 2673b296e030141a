"""The source's own tags, as written, for the HTML serializer to copy.

The HTML parser reports elements, not the bytes they were written with, so
a copy built from its events would respell every tag (quotes, `/>`, case,
entity references in attribute values). This scanner reads the same bytes
as the parser, a chunk ahead of it, and queues the start and end tags it
finds in order; the serializer takes the tag that matches each event and
copies it where the attributes are the ones the parser saw. An event
without a written tag (an element the parser implied) takes none, and a
tag the parser ignored (a stray end tag) is passed over. Comments,
doctypes, processing instructions and the contents of raw text elements
hold no tags. The scanner reads the encoding the page is written in
(UTF-8 unless the page declares another); a tag with bytes that are not of
that encoding is written from the events.
"""

from __future__ import annotations

import codecs
import re
from collections import deque
from html import unescape

_TAG = re.compile(
    r"<(/?)([A-Za-z][^\s/>]*)((?:\s*[^\s=/>\"']+(?:\s*=\s*(?:\"[^\"]*\"|'[^']*'|[^\s>\"']*))?|\s*/(?!>))*)\s*(/?)>"
)
_ATTRIBUTE = re.compile(r"([^\s=/>\"']+)(?:\s*=\s*(?:\"([^\"]*)\"|'([^']*)'|([^\s>\"']*)))?")
_RAW_TEXT = frozenset({"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "plaintext"})
_KEEP_CHARS = 1 << 22


class RawTags:
    """Start and end tags of the source in order: (is_end, name, text)."""

    _decoder: codecs.IncrementalDecoder | None
    _buffer: str
    _raw_until: str | None
    _first: bool
    queue: deque[tuple[bool, str, str]]
    ignored: list[str]

    def __init__(self, encoding: str = "utf-8") -> None:
        # A byte that is not of the encoding reads as U+FFFD: a tag holding
        # one then says other than the parser read and is not copied, and
        # the tags after it are still followed.
        self._decoder = codecs.getincrementaldecoder(encoding)("replace")
        self._buffer = ""
        self._raw_until = None
        self._first = True
        self.queue = deque()
        self.ignored = []

    @property
    def active(self) -> bool:
        return self._decoder is not None

    def feed(self, chunk: bytes, final: bool = False) -> None:
        decoder = self._decoder
        if decoder is None:
            return
        try:
            text = decoder.decode(chunk, final)
        except UnicodeDecodeError:
            self.stop()
            return
        if self._first and text:
            text = text.removeprefix("\ufeff")
            self._first = False
        self._buffer += text
        self._scan(final)

    def stop(self) -> None:
        self._decoder = None
        self._buffer = ""
        self.queue.clear()
        self.ignored.clear()

    def _scan(self, final: bool) -> None:
        buffer = self._buffer
        position = 0
        length = len(buffer)
        while position < length:
            if self._raw_until is not None:
                end = buffer.lower().find("</" + self._raw_until, position)
                if end < 0:
                    position = max(position, length - len(self._raw_until) - 2)
                    break
                position = end
                self._raw_until = None
            lt = buffer.find("<", position)
            if lt < 0:
                position = length
                break
            if buffer.startswith("<!--", lt):
                end = buffer.find("-->", lt + 4)
                if end < 0:
                    position = lt
                    break
                position = end + 3
                continue
            if buffer.startswith("<!", lt) or buffer.startswith("<?", lt):
                end = buffer.find(">", lt)
                if end < 0:
                    position = lt
                    break
                position = end + 1
                continue
            match = _TAG.match(buffer, lt)
            if match is None:
                if not final and buffer.find(">", lt) < 0:
                    position = lt
                    break
                position = lt + 1
                continue
            is_end = bool(match.group(1))
            name = match.group(2).lower()
            self.queue.append((is_end, name, match.group(0)))
            position = match.end()
            if not is_end and name in _RAW_TEXT and not match.group(4):
                self._raw_until = name
        if length - position > _KEEP_CHARS:
            # A construct left open this long: the tags are no longer followed.
            self.stop()
            return
        self._buffer = buffer[position:]

    def take_start(self, name: str) -> str | None:
        """The written start tag of an element starting now, if it has one.

        End tags still queued at a start were ignored by the parser (a
        stray `</p>`); they are kept in `ignored` for the serializer to
        write as the source did."""
        queue = self.queue
        while queue and queue[0][0]:
            self.ignored.append(queue.popleft()[2])
        if queue and queue[0][1] == name:
            return queue.popleft()[2]
        return None

    def take_end(self, name: str) -> str | None:
        """The written end tag of an element ending now, if it has one."""
        queue = self.queue
        for index, (is_end, tag, _text) in enumerate(queue):
            if not is_end:
                return None
            if tag == name:
                for _ in range(index):
                    queue.popleft()
                return queue.popleft()[2]
        return None


def written_attributes(tag_text: str) -> dict[str, str] | None:
    """The attributes of a written start tag, as the parser reads them."""
    match = _TAG.match(tag_text)
    if match is None:
        return None
    attributes: dict[str, str] = {}
    for attribute in _ATTRIBUTE.finditer(match.group(3) or ""):
        name = attribute.group(1).lower()
        value = next((group for group in attribute.group(2, 3, 4) if group is not None), "")
        if name not in attributes:
            attributes[name] = unescape(value)
    return attributes


def _quoted(value: str) -> str:
    return '"' + value.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;") + '"'


def respelled(tag_text: str, changes: dict[str, str]) -> str | None:
    """A written start tag with the attributes of `changes` (by lower-cased
    name) given their new values in place, and those it lacks added before
    its end; everything else as written. None for a tag that does not parse."""
    match = _TAG.match(tag_text)
    if match is None or match.group(1):
        return None
    pending = dict(changes)
    pieces: list[str] = []
    region = match.group(3) or ""
    offset = match.start(3)
    cursor = 0
    for attribute in _ATTRIBUTE.finditer(region):
        name = attribute.group(1)
        lowered = name.lower()
        if lowered in pending:
            pieces.append(region[cursor : attribute.start()])
            pieces.append(name + "=" + _quoted(pending.pop(lowered)))
            cursor = attribute.end()
    pieces.append(region[cursor:])
    added = "".join(" " + name + "=" + _quoted(value) for name, value in pending.items())
    return tag_text[:offset] + "".join(pieces) + added + tag_text[match.end(3) :]


def same_attributes(written: dict[str, str], parsed: dict[str, str]) -> bool:
    """Whether attributes read from a written tag say what the parser read
    (names lower-cased); a boolean attribute written without a value reads
    as its name."""
    if written.keys() != parsed.keys():
        return False
    for key, value in written.items():
        if value != parsed[key] and not (value == "" and parsed[key].lower() == key):
            return False
    return True
