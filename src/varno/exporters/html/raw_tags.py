"""The source as written, tag by tag, for the HTML serializer to copy.

The HTML parser reports elements, not the bytes they were written with, so
a copy built from its events would respell the page (quotes, `/>`, case,
character references, comments). This scanner reads the same bytes as the
parser, a chunk ahead of it, and queues the start and end tags it finds in
order, each with the source text before it (its "gap": text, comments,
doctypes, processing instructions, the contents of raw text elements) and
that gap's text as the parser reports it (character references resolved,
markup left out). The serializer takes the tag that matches each event and
copies it, and the gap before it, where the element around them is
copied. An event without a written tag (an element the parser implied)
takes none; a tag the parser ignored (a stray end tag) is passed over and
goes with the gap of the next tag taken, as the source has it. A doctype's
external entity and parameter entity declarations are left out of its
gap, which keeps the document's external identifier.

The scanner reads the encoding the page is read in; bytes that are not of
it stop the scanner, and the serializer then writes from the events.
"""

from __future__ import annotations

import codecs
import re
from collections import deque
from html import unescape

from varno.io.doctype import confined_doctype, doctype_end

# The tag grammar of the HTML parser: an attribute name runs to white
# space, `/`, `>` or `=` (quotes and `<` included, and a leading `=`), an
# unquoted value to white space or `>`. Every repeat is possessive, so a tag
# the grammar does not match fails at once instead of backtracking through
# every way of splitting its names.
_SPACE = r"[\t\n\f\r ]"
_NAME = r"(?:=[^\t\n\f\r =/>]*+|[^\t\n\f\r =/>]++)"
# A value that opens with a quote runs to the same quote, across `>` and
# tags; only a value that does not open with one is unquoted. An `=` after a
# name always opens its value.
_VALUE = r"(?:\"[^\"]*+\"|'[^']*+'|(?![\"'])[^\t\n\f\r >]*+)"
_ATTRIBUTES = rf"(?:{_SPACE}*+{_NAME}(?:{_SPACE}*+={_SPACE}*+{_VALUE}|(?!{_SPACE}*+=))|{_SPACE}*+/(?!>))*+"
_TAG = re.compile(rf"<(/?)([A-Za-z][^\t\n\f\r />]*+)({_ATTRIBUTES}){_SPACE}*+(/?)>")
# A tag up to a value whose quote the text read so far does not close: the
# tag ends after the closing quote, or, where there is none, never (the
# parser drops it with the rest of the page).
_OPEN_QUOTE = re.compile(rf"</?[A-Za-z][^\t\n\f\r />]*+{_ATTRIBUTES}{_SPACE}*+{_NAME}{_SPACE}*+={_SPACE}*+[\"']")
_ATTRIBUTE = re.compile(
    rf"({_NAME})(?:{_SPACE}*+={_SPACE}*+(?:\"([^\"]*+)\"|'([^']*+)'|([^\t\n\f\r >]*+)))?+"
)
_RAW_TEXT = frozenset({"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "plaintext"})
# Raw text elements whose character references the parser still resolves.
_ESCAPABLE_RAW_TEXT = frozenset({"textarea", "title"})
# Elements the parser starts once: a later start tag of one is ignored.
_ONCE = frozenset({"html", "head", "body"})
_TAG_OPENING = re.compile(r"</?[A-Za-z]")
_DOCTYPE = re.compile(r"<!doctype", re.IGNORECASE)
# Markup inside what the parser takes for text after a doctype's first `>`.
_SUBSET_MARKUP = re.compile(r"<!--.*?(?:-->|$)|<[!?][^>]*(?:>|$)", re.DOTALL)
# What changes how a script's content ends: the parser reads `<!--` as an
# escape in which a nested `<script` start keeps the next `</script` from
# ending it, up to `-->`.
_SCRIPT_MARK = re.compile(r"<!--|-->|</?script(?=[\t\n\f\r />])", re.IGNORECASE)
_SCRIPT_MARK_CHARS = len("</script ")
_SCRIPT_DATA, _SCRIPT_ESCAPED, _SCRIPT_DOUBLE_ESCAPED = 0, 1, 2
_KEEP_CHARS = 1 << 22
# The longest character reference kept back at the end of a chunk, so that
# a reference cut by the chunk boundary is read whole.
_REFERENCE_CHARS = 40

# One queued tag: whether it is an end tag, its lower-cased name, the tag as
# written, the source text before it and that text as the parser reads it.
Entry = tuple[bool, str, str, str, str]
# What a take gives: the gap before the tag, its text and the tag as written.
Taken = tuple[str, str, str]


def subset_residue(doctype: str) -> str:
    """What the HTML parser reads as text of a doctype with an internal
    subset: it ends the doctype at its first `>` and takes the rest of the
    subset (parameter entity references, `]>`) for the page's text."""
    first = doctype.find(">")
    if first < 0:
        return ""
    return unescape(_SUBSET_MARKUP.sub("", doctype[first + 1 :]))


class RawTags:
    """Start and end tags of the source in order, with the text between them."""

    _decoder: codecs.IncrementalDecoder | None
    _buffer: str
    _raw_until: str | None
    _script_state: int
    _started: bool
    _finished: bool
    _gap: list[str]
    _gap_text: list[str]
    _carry: list[str]
    _carry_text: list[str]
    _started_once: set[str]
    queue: deque[Entry]
    ignored: list[str]
    # A tag the page never ends (no `>`, or a quote never closed), with the
    # rest of the page: the parser drops it all, so it belongs to no element
    # and goes out after everything else, as written.
    dropped: str

    def __init__(self, encoding: str = "utf-8") -> None:
        self._decoder = codecs.getincrementaldecoder(encoding)("strict")
        self._buffer = ""
        self._raw_until = None
        self._script_state = _SCRIPT_DATA
        self._started = False
        self._finished = False
        self._gap = []
        self._gap_text = []
        self._carry = []
        self._carry_text = []
        self._started_once = set()
        self.queue = deque()
        self.ignored = []
        self.dropped = ""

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
        if not self._started and text:
            self._started = True
            if text.startswith("\ufeff"):
                # The byte-order mark is copied; the parser reports no text for it.
                self._gap.append("\ufeff")
                text = text[1:]
        self._buffer += text
        self._scan(final)
        self._finished = final

    def stop(self) -> None:
        self._decoder = None
        self._buffer = ""
        self._gap.clear()
        self._gap_text.clear()
        self._carry.clear()
        self._carry_text.clear()
        self.queue.clear()
        self.ignored.clear()
        self.dropped = ""

    def _text(self, text: str) -> None:
        if text:
            self._gap.append(text)
            self._gap_text.append(unescape(text) if "&" in text else text)

    def _markup(self, text: str) -> None:
        self._gap.append(text)

    def _raw_content(self, text: str, element: str) -> None:
        if text:
            self._gap.append(text)
            self._gap_text.append(unescape(text) if element in _ESCAPABLE_RAW_TEXT else text)

    def _doctype(self, text: str) -> None:
        self._gap.append(confined_doctype(text)[0])
        self._gap_text.append(subset_residue(text))

    def _scan(self, final: bool) -> None:
        buffer = self._buffer
        position = 0
        length = len(buffer)
        while position < length:
            raw_until = self._raw_until
            if raw_until is not None:
                if raw_until == "script":
                    end, safe = self._script_end(buffer, position, final)
                else:
                    end = buffer.lower().find("</" + raw_until, position)
                    safe = length if final else max(position, length - len(raw_until) - 2)
                if end < 0:
                    kept = safe
                    self._raw_content(buffer[position:kept], raw_until)
                    position = kept
                    break
                self._raw_content(buffer[position:end], raw_until)
                position = end
                self._raw_until = None
            lt = buffer.find("<", position)
            if lt < 0:
                stop = length if final else _text_end(buffer, position, length)
                self._text(buffer[position:stop])
                position = stop
                break
            self._text(buffer[position:lt])
            position = lt
            end = self._markup_end(buffer, lt, final)
            if end == -1:
                break
            if end > 0:
                position = end
                continue
            match = _TAG.match(buffer, lt)
            if match is None:
                if _OPEN_QUOTE.match(buffer, lt) is not None:
                    if not final:
                        break
                    self.dropped = buffer[lt:]
                    position = length
                    break
                if buffer.find(">", lt) < 0:
                    if not final:
                        break
                    if _TAG_OPENING.match(buffer, lt) is not None:
                        self.dropped = buffer[lt:]
                        position = length
                        break
                self._text("<")
                position = lt + 1
                continue
            is_end = bool(match.group(1))
            name = match.group(2).lower()
            self.queue.append((is_end, name, match.group(0), "".join(self._gap), "".join(self._gap_text)))
            self._gap.clear()
            self._gap_text.clear()
            position = match.end()
            if not is_end and name in _RAW_TEXT and not match.group(4):
                self._raw_until = name
        if length - position > _KEEP_CHARS:
            # A construct left open this long: the tags are no longer followed.
            self.stop()
            return
        self._buffer = buffer[position:]

    def _script_end(self, buffer: str, position: int, final: bool) -> tuple[int, int]:
        """Where the script content from `position` ends (the `</script` that
        closes it, -1 when the buffer does not hold it yet) and how far the
        content is read when it does not: marks near the end of a chunk wait
        for the next one, the escape state read so far is kept."""
        length = len(buffer)
        limit = length if final else max(position, length - _SCRIPT_MARK_CHARS)
        search = position
        state = self._script_state
        while True:
            mark = _SCRIPT_MARK.search(buffer, search)
            if mark is None or mark.start() >= limit:
                self._script_state = state
                return -1, max(position, min(limit, search))
            text = mark.group(0).lower()
            # The dashes of `<!--` may be those of a `-->` (`<!-->`).
            search = mark.start() + 1
            if text == "<!--":
                if state == _SCRIPT_DATA:
                    state = _SCRIPT_ESCAPED
            elif text == "-->":
                state = _SCRIPT_DATA
            elif text == "<script":
                if state == _SCRIPT_ESCAPED:
                    state = _SCRIPT_DOUBLE_ESCAPED
            elif state == _SCRIPT_DOUBLE_ESCAPED:
                state = _SCRIPT_ESCAPED
            else:
                self._script_state = _SCRIPT_DATA
                return mark.start(), mark.start()

    def _markup_end(self, buffer: str, lt: int, final: bool) -> int:
        """Where the comment, doctype or other `<!`/`<?` construct at `lt`
        ends, once taken into the gap; 0 when none starts there, -1 when it
        is not complete yet."""
        if buffer.startswith("<!--", lt):
            end = buffer.find("-->", lt + 4)
            if end < 0:
                return self._unfinished(buffer, lt, final)
            self._markup(buffer[lt : end + 3])
            return end + 3
        if _DOCTYPE.match(buffer, lt) is not None:
            end = doctype_end(buffer, lt)
            if end < 0:
                if not final:
                    return -1
                end = len(buffer)
            self._doctype(buffer[lt:end])
            return end
        if buffer.startswith("<!", lt) or buffer.startswith("<?", lt):
            end = buffer.find(">", lt)
            if end < 0:
                return self._unfinished(buffer, lt, final)
            self._markup(buffer[lt : end + 1])
            return end + 1
        return 0

    def _unfinished(self, buffer: str, lt: int, final: bool) -> int:
        """A construct not closed yet: wait for more, or at the end of the
        page take the rest as written."""
        if not final:
            return -1
        self._markup(buffer[lt:])
        return len(buffer)

    def take_start(self, name: str) -> Taken | None:
        """The written start tag of an element starting now, with the gap
        before it, if it has one.

        End tags still queued at a start were ignored by the parser (a
        stray `</p>`), and so was a second start of the html, head or body
        element, or a head after the body; they are kept in `ignored` for
        the serializer to write as the source did, and go with the next gap
        taken."""
        queue = self.queue
        while queue and (queue[0][0] or self._ignored_start(queue[0][1], name)):
            entry = queue.popleft()
            self.ignored.append(entry[2])
            self._pass_over(entry)
        if name in _ONCE:
            self._started_once.add(name)
        if queue and queue[0][1] == name:
            return self._taken(queue.popleft())
        return None

    def _ignored_start(self, written: str, starting: str) -> bool:
        """Whether a start tag queued first, of another element than the one
        starting, is one the parser ignores."""
        if written == starting:
            return False
        started = self._started_once
        return written in started or (written == "head" and "body" in started)

    def take_end(self, name: str) -> Taken | None:
        """The written end tag of an element ending now, with the gap before
        it, if it has one."""
        queue = self.queue
        for index, (is_end, tag, _text, _gap, _gap_text) in enumerate(queue):
            if not is_end:
                return None
            if tag == name:
                for _ in range(index):
                    self._pass_over(queue.popleft())
                return self._taken(queue.popleft())
        return None

    def take_gap(self) -> tuple[str, str]:
        """The source text up to the next tag, for an element ending there
        without an end tag of its own (the parser implied it)."""
        queue = self.queue
        if queue:
            is_end, name, text, gap, gap_text = queue[0]
            queue[0] = (is_end, name, text, "", "")
            return self._with_carry(gap, gap_text)
        if not self._finished:
            return self._with_carry("", "")
        return self.rest()

    def rest(self) -> tuple[str, str]:
        """Everything not taken yet: at the end of the page, what follows
        its last element."""
        for entry in self.queue:
            self._pass_over(entry)
        self.queue.clear()
        gap = "".join(self._gap)
        gap_text = "".join(self._gap_text)
        self._gap.clear()
        self._gap_text.clear()
        return self._with_carry(gap, gap_text)

    def _pass_over(self, entry: Entry) -> None:
        self._carry.append(entry[3])
        self._carry.append(entry[2])
        self._carry_text.append(entry[4])

    def _taken(self, entry: Entry) -> Taken:
        gap, gap_text = self._with_carry(entry[3], entry[4])
        return gap, gap_text, entry[2]

    def _with_carry(self, gap: str, gap_text: str) -> tuple[str, str]:
        if not self._carry:
            return gap, gap_text
        gap = "".join(self._carry) + gap
        gap_text = "".join(self._carry_text) + gap_text
        self._carry.clear()
        self._carry_text.clear()
        return gap, gap_text


def _text_end(buffer: str, position: int, length: int) -> int:
    """Where the text before the end of a chunk is cut: before a character
    reference that the next chunk may finish."""
    amp = buffer.rfind("&", max(position, length - _REFERENCE_CHARS), length)
    return amp if amp >= 0 else length


def start_tag_length(text: str) -> int | None:
    """The length of the start tag that opens `text`, None where none does."""
    match = _TAG.match(text)
    return None if match is None else match.end()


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
