"""PO regeneration that copies an unchanged entry as read.

The file is read in large pieces of decoded text. Where an entry has the
plain shape most catalogs are made of (comment lines, then msgctxt, msgid
and either msgstr or msgid_plural with its forms msgstr[0], msgstr[1], ...
in order, each field with its continuation lines, every line unindented
and ended by a line feed, the next entry or the end of the file after its
blank lines), it can break none of the reader's rules of order, so only
what the line-by-line road would do with it remains: its id and its
definition are claimed, its translation looked up and compared, and the
entry copied as read unless its translation changes.

Singular entries whose strings hold no numeric escape are split by the
native pass (`po_native_pass`), many at a time and with the interpreter
lock released; it keeps the unit ids and the definitions of the whole
regeneration in its stores, which every other step uses too. What it
declines is matched here by one pattern (a plural entry's forms are looked
up and written by the line-by-line road's own code). Every other line (the
header, obsolete entries, indented or CR-ended lines, a string whose
escapes do not decode) goes through `_PoRewrite` line by line, as on the
reference road, so faults are found and named there as they always were.

Before anything is written the whole file is decoded once: a byte its
charset does not decode or an over-long line is then refused by the
line-by-line pass that measures the wrap width, as on the reference road,
before any entry is looked at. Otherwise that measurement waits for the
first rewritten field.
"""

from __future__ import annotations

import re
from pathlib import Path
from typing import Any, Final

from varno.data.structure import BaseStructure, StreamingStructure
from varno.exporters.regen import limits
from varno.exporters.regen.lookup import UnitProvider, UnitProvider as _UnitProvider
from varno.po.regen.blocks import line_content, replace_po_directive, replace_po_directive as _replace_po_directive
from varno.po.regen.lines import bounded_lines, wrap_width, write_as_read
from varno.po.regen.rewrite import spooled, PoRewrite
from varno.io.atomic import atomic_output_path, raise_if_cancelled
from varno.io.input_files import input_path, open_input
from varno.po.regen.native_pass import (
    PassCopy,
    PassDefinitions,
    PassIds,
    lines_of,
    write_rewritten,
    new_pass,
)
from varno.io.text_faults import raise_encode_fault
from varno.po.reader.extraction import decoded_marker, is_xml_1_0, is_xml_1_0 as _is_xml_1_0
from varno.po.grammar import decode_po_strings, definition_key, opens_entry
from varno.po.reader.stream import declared_encoding

# Decoded text is read in pieces of this many characters; an entry is
# matched only while at least `_LOOKAHEAD` characters (or the end of the
# file) follow its start, so a plain entry longer than that is read line
# by line.
_PIECE = 1_048_576
_LOOKAHEAD = 262_144

_STRING: Final = r'"[^"\\\r\n]*(?:\\[^\r\n][^"\\\r\n]*)*"'
_LINES: Final = _STRING + r"\r?\n(?:" + _STRING + r"\r?\n)*"
_PLAIN_ENTRY: Final = re.compile(
    r"(?P<comments>(?:#(?!~)[^\r\n]*\r?\n)*)"
    r"(?:msgctxt (?P<context>" + _LINES + r"))?"
    r"msgid (?P<msgid>" + _LINES + r")"
    r"(?:msgstr (?P<msgstr>" + _LINES + r")"
    r"|msgid_plural (?P<plural>" + _LINES + r")(?P<forms>(?:msgstr\[[0-9]+\] " + _LINES + r")+))"
    r"(?:\r?\n)*"
    # What follows opens the next entry for the reader, or ends the file.
    r"(?=#(?!~)|msgctxt[ \t\"]|msgid[ \t\"]|\Z)"
)
_BLANK_LINES: Final = re.compile(r"(?:\r?\n)+")
_FORM_INDEX: Final = re.compile(r"^msgstr\[([0-9]+)\] ", re.MULTILINE)


def regen_po_copying(
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None,
    resolve_placeholders: bool,
    cancellation: Any,
) -> None:
    locale = target_locale if target_locale else document.target_locale
    source = input_path(original_filepath)
    template = source.suffix.lower() == ".pot"
    encoding = declared_encoding(source)
    measured = not _decodes_whole(source, encoding)
    # A fault of the text is refused here, by the road that names it.
    width = wrap_width(source, encoding) if measured else None
    with atomic_output_path(Path(output_path), "w", cancellation=cancellation, encoding=encoding, newline="") as out:
        with UnitProvider(document, resolve_placeholders=resolve_placeholders) as provider, spooled(source) as spool:
            native_pass = new_pass(_LOOKAHEAD)
            with open_input(source, "r", encoding=encoding, newline="") as handle:
                ids, definitions = PassIds(native_pass), PassDefinitions(native_pass)
                rewrite = PoRewrite(out if spool is None else spool, provider, ids, definitions, locale, template)
                rewrite.path = str(source)
                rewrite.encoding = encoding
                rewrite.track_header = spool is not None
                rewrite.width = width
                if not measured:
                    rewrite.width_source = source
                if measured:
                    # Lines too long for pieces: the reference road alone.
                    for line in bounded_lines(handle, source):
                        raise_if_cancelled(cancellation)
                        rewrite.add_line(line)
                else:
                    _EntryCopy(handle, rewrite, cancellation, PassCopy(native_pass, rewrite, document)).run()
                rewrite.finish()
                if rewrite.only_the_header_changed():
                    # A template given no translation stays the template it was.
                    write_as_read(out, source)
                elif spool is not None:
                    rewrite.declare_utf8_if_needed(out)
            provider.warn_if_unmatched(original_filepath)


def _decodes_whole(source: Path, encoding: str) -> bool:
    """Whether the file decodes in its charset with no line near the
    regeneration's size limit; else the line-by-line reading refuses it
    (or, for a long line within the limit, reads it)."""
    limit = limits.max_po_block_characters() - 2
    run = 0
    with open_input(source, "r", encoding=encoding, newline="") as handle:
        while True:
            try:
                piece: str = handle.read(_PIECE)
            except UnicodeDecodeError:
                return False
            if not piece:
                return True
            first = _first_line_end(piece, 0)
            if first < 0:
                run += len(piece)
            else:
                if run + first + 1 > limit:
                    return False
                run = len(piece) - 1 - max(piece.rfind("\n"), piece.rfind("\r"))
            if run > limit:
                return False


def _first_line_end(text: str, start: int) -> int:
    """Where the first line from `start` ends (its CR or LF); -1 if it does not."""
    feed = text.find("\n", start)
    ret = text.find("\r", start, feed if feed >= 0 else len(text))
    return ret if ret >= 0 else feed


class _EntryCopy:
    """One pass over the decoded text: plain entries copied or rewritten
    here, every other line handed to the line-by-line rewrite."""

    _handle: Any
    _rewrite: PoRewrite
    _cancellation: Any
    _text: str
    _at: int
    _end_of_file: bool
    _native: PassCopy

    def __init__(self, handle: Any, rewrite: PoRewrite, cancellation: Any, native: PassCopy) -> None:
        self._native = native
        self._handle = handle
        self._rewrite = rewrite
        self._cancellation = cancellation
        self._text = ""
        self._at = 0
        self._end_of_file = False

    def run(self) -> None:
        rewrite = self._rewrite
        cancellation = self._cancellation
        while True:
            raise_if_cancelled(cancellation)
            if not self._end_of_file and len(self._text) - self._at < _LOOKAHEAD:
                self._read_more()
            if not rewrite._block and rewrite._header_seen:
                if self._taken():
                    continue
                if self._copied():
                    continue
            line = self._next_line()
            if not line:
                return
            if rewrite._has_translation and opens_entry(line_content(line).strip()):
                # The entry before it is whole: written now, as the line
                # itself would have it written, so the next one may be plain.
                rewrite._flush()
                self._at -= len(line)
                continue
            rewrite.add_line(line)

    def _taken(self) -> bool:
        """Whether the native pass took entries or blank lines at the reading place."""
        at = self._at
        end, need_more = self._native.take(self._text, at, self._end_of_file)
        self._at = end
        if need_more and not self._end_of_file:
            self._read_more()
            return True
        return end > at

    def _read_more(self) -> None:
        piece: str = self._handle.read(_PIECE)
        if not piece:
            self._end_of_file = True
        self._text = self._text[self._at :] + piece
        self._at = 0

    def _next_line(self) -> str:
        while True:
            text = self._text
            at = self._at
            end = _first_line_end(text, at)
            if end >= 0:
                if text[end] == "\r":
                    if end + 1 < len(text):
                        if text[end + 1] == "\n":
                            end += 1
                    elif not self._end_of_file:
                        self._read_more()
                        continue
                self._at = end + 1
                return text[at : end + 1]
            if self._end_of_file:
                self._at = len(text)
                return text[at:]
            self._read_more()

    def _copied(self) -> bool:
        """Copy or rewrite the plain entry or blank lines at the reading
        place; False (nothing done) when none stands there."""
        text = self._text
        at = self._at
        rewrite = self._rewrite
        blanks = _BLANK_LINES.match(text, at)
        if blanks is not None:
            end = blanks.end()
            if end == len(text) and not self._end_of_file:
                return False
            rewrite._out.write(text[at:end])
            rewrite._line_number += text.count("\n", at, end)
            self._at = end
            return True
        match = _PLAIN_ENTRY.match(text, at)
        if match is None:
            return False
        end = match.end()
        if end == len(text) and not self._end_of_file:
            return False
        if end - at > limits.max_po_block_characters():
            # The line-by-line road refuses it on the line that passes the limit.
            return False
        encoding = rewrite.encoding
        context_lines = match.group("context")
        forms = match.group("forms")
        try:
            context = None if context_lines is None else _field_text(context_lines, encoding)
            msgid = _field_text(match.group("msgid"), encoding)
            if forms is None:
                msgstr = _field_text(match.group("msgstr"), encoding)
            else:
                msgstr = ""
                if not msgid or not _field_text(match.group("plural"), encoding) or not _forms_in_order(forms):
                    return False
        except ValueError:
            # The line-by-line road names the fault, or reads what it does not check.
            return False
        comments = match.group("comments")
        first_line = rewrite._line_number + 1
        comment_count = comments.count("\n")
        msgid_line = comment_count + (0 if context_lines is None else context_lines.count("\n"))
        translation_line = msgid_line + match.group("msgid").count("\n")
        if forms is not None:
            translation_line += match.group("plural").count("\n")
        key = definition_key(context, msgid)
        first = rewrite._definitions.claim(key, first_line + translation_line)
        if first is not None:
            rewrite._refuse(
                first_line + msgid_line, "duplicate message definition; first defined at line " + str(first)
            )
        rewrite._line_number += text.count("\n", at, end)
        self._at = end
        unit_id = rewrite._ids.unique(_preferred_id(comments, context, msgid, rewrite._entry_index))
        rewrite._unit_id = unit_id
        rewrite._entry_index += 1
        entry = text[at:end]
        if forms is not None:
            _write_plural(rewrite, text[at : match.end("forms")], entry[match.end("forms") - at :], unit_id)
            return True
        if msgid:
            translation = rewrite._target(unit_id)
            if translation is not None and translation != msgstr:
                write_rewritten(rewrite, text[at : match.end("msgstr")], entry[match.end("msgstr") - at :], translation)
                return True
        try:
            rewrite._out.write(entry)
        except UnicodeEncodeError as error:
            raise_encode_fault("PO text", unit_id, error)
        return True


def _write_plural(rewrite: PoRewrite, entry: str, blanks: str, unit_id: str) -> None:
    """A plural entry, its forms looked up and written as the line-by-line road writes them."""
    updated = rewrite._updated_plural(lines_of(entry), unit_id)
    rewrite._check_entry(updated)
    try:
        rewrite._out.write("".join(updated))
    except UnicodeEncodeError as error:
        raise_encode_fault("PO text", rewrite._unit_id, error)
    if blanks:
        rewrite._out.write(blanks)


def _forms_in_order(forms: str) -> bool:
    """Whether the forms are msgstr[0], msgstr[1], ... each once, as written."""
    for expected, index in enumerate(_FORM_INDEX.findall(forms)):
        if index != str(expected):
            return False
    return True


def _field_text(lines: str, encoding: str) -> str:
    """The decoded text of a field's strings, one on each line."""
    if "\\" not in lines:
        if lines.count('"') == 2:
            return lines[1 : lines.index('"', 1)]
        return "".join([line.rstrip("\r")[1:-1] for line in lines.split("\n") if line])
    return "".join(decode_po_strings(line.rstrip("\r"), encoding) for line in lines.split("\n") if line)


def _preferred_id(comments: str, context: str | None, msgid: str, entry_index: int) -> str:
    if "#." in comments:
        for line in comments.split("\n"):
            if line.startswith("#."):
                marker = decoded_marker(line_content(line)[2:].strip())
                if marker is not None:
                    return marker
    if not msgid or not is_xml_1_0(msgid) or (context is not None and not is_xml_1_0(context)):
        return "po-" + str(entry_index)
    if context:
        return context + "\x04" + msgid
    return msgid
