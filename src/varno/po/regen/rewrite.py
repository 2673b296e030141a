"""The rewrite of a PO file's entries: lines gathered into entries, each
checked where the PO readers check it, its translation looked up under the
id the reader gives it and its lines written back, changed only where the
translation changes."""

from __future__ import annotations

import contextlib
import re
import shutil
import tempfile
from collections.abc import Iterator, Mapping, Sequence
from pathlib import Path
from typing import Any, Final, NoReturn, Protocol

from varno.core.unit_names import unit_name
from varno.core.logger import logger
from varno.exporters.input_checks import refuse_nul_text
from varno.exporters.regen import limits
from varno.exporters.regen.lookup import replacement_for_unit, replacement_for_unit as _replacement_for_unit, UnitProvider, UnitProvider as _UnitProvider
from varno.io.text_faults import raise_encode_fault, refuse_unwritable_text
from varno.messages.plural_rules import gettext_plural_forms
from varno.po.reader import stream as _po_reader
from varno.po.reader.extraction import decoded_marker, is_xml_1_0, is_xml_1_0 as _is_xml_1_0
from varno.po.reader.id_index import PoIdIndex, PoIdIndex as _PoIdIndex
from varno.po.grammar import definition_key, keyword_value, opens_entry
from varno.po.reader.stream import MAX_PO_ENTRY_LINES, MAX_PO_ENTRY_LINES as _MAX_PO_ENTRY_LINES, plural_order_fault, keyword_fault, missing_translation, declared_charset, completed_form_count
from varno.po.regen.blocks import (
    BlockFault,
    LONE_CR,
    PLURAL_FIELD_PATTERN,
    PLURAL_OPENING_PATTERN,
    TEMPLATE_CHARSET,
    check_strings,
    directive_positions,
    entry_flags,
    field_at,
    field_value_at,
    has_fields,
    holds,
    holds_plural,
    is_obsolete_po_block, is_obsolete_po_block as _is_obsolete_po_block,
    is_translation_line,
    line_content,
    nplurals_of,
    plural_directive_index,
    po_field_value, po_field_value as _po_field_value,
    po_plural_indexes, po_plural_indexes as _po_plural_indexes,
    replace_header_msgstr,
    replace_plural_directive,
    replace_po_directive, replace_po_directive as _replace_po_directive,
    uncommented,
    with_fuzzy_flag,
    with_header_field,
    without_forms_from,
)
from varno.po.regen.lines import wrap_width


class TextWriter(Protocol):
    def write(self, value: str) -> int: ...


class NameStore(Protocol):
    """The names one pass has met: unit ids kept unique, or each message's
    first definition with its line (`_PoIdIndex`, or the native pass's stores)."""

    def unique(self, preferred: str) -> str: ...

    def claim(self, value: str, number: int) -> int | None: ...


class PoRewrite:
    """Entries of one PO file gathered into blocks and written back."""

    # The file's charset, the width its strings are wrapped at (None:
    # unwrapped), and its path as syntax errors name it.
    encoding: str
    width: int | None
    path: str
    # A file whose width is still to be measured, at the first rewritten
    # field: a copy that changes nothing never reads the file twice.
    width_source: Path | None

    _out: Any
    _provider: UnitProvider
    _ids: NameStore
    # Every message's (msgctxt, msgid), with the line of its first definition.
    _definitions: NameStore
    _locale: str | None
    _template: bool
    _block: list[str]
    _block_size: int
    # Blank lines after the block's translation: they belong to the entry
    # when a line of it follows, else they come after it.
    _blanks: list[str]
    _has_translation: bool
    _obsolete: bool
    _keywords: _EntryKeywords
    _line_number: int
    # The line of the block's first line; its lines follow it without a gap.
    _block_line: int
    _first_line: bool
    _header_seen: bool
    _entry_index: int
    _nplurals: int
    _file_forms: int
    # The id of the entry last rewritten, named when it cannot be written.
    _unit_id: str
    # Whether a translation of the document was written, and whether the
    # header was made that of a catalog for the target language. A template
    # that gets no translation is an unchanged file: it is written as read.
    translated: bool
    header_rewritten: bool
    # Whether the file's header names no charset: the header written (its
    # lines, None while there is none) and where it ends in the output are
    # kept, for `declare_utf8_if_needed`.
    track_header: bool
    # Whether a translation written holds a character past ASCII.
    non_ascii_written: bool
    _header_block: bool
    _header_lines: list[str] | None
    _header_start: int
    _header_end: int

    def __init__(
        self,
        out: Any,
        provider: UnitProvider,
        ids: NameStore,
        definitions: NameStore,
        locale: str | None,
        template: bool,
    ) -> None:
        self._out = out
        self._provider = provider
        self._ids = ids
        self._definitions = definitions
        self._locale = locale
        self._template = template
        self._block = []
        self._block_size = 0
        self._blanks = []
        self._has_translation = False
        self._obsolete = False
        self._keywords = _EntryKeywords()
        self._line_number = 0
        self._block_line = 1
        self._first_line = True
        self._header_seen = False
        self._entry_index = 0
        # The number of plural forms every plural entry must have; 0 leaves
        # the file's own forms as they are.
        self._nplurals = 0
        # The forms the reader reads every plural entry with (the header's
        # nplurals): their ids are registered as the reader registers them.
        self._file_forms = 0
        self._unit_id = "header"
        self.translated = False
        self.header_rewritten = False
        self.track_header = False
        self.non_ascii_written = False
        self._header_block = False
        self._header_lines = None
        self._header_start = 0
        self._header_end = 0
        self.encoding = "utf-8"
        self.width = 79
        self.path = ""
        self.width_source = None

    def add_line(self, line: str) -> None:
        self._line_number += 1
        if line.endswith("\r"):
            # The output would carry a line break the reader refuses.
            self._refuse(self._line_number, LONE_CR)
        if self._first_line:
            self._first_line = False
            if line.startswith("\ufeff"):
                # msgfmt reads a byte-order mark as a stray character before the first keyword.
                self._refuse(self._line_number, "syntax error: a byte-order mark opens the file")
        if not self._block:
            self._block_line = self._line_number
        if line.isspace():
            if not self._block:
                self._flush()
                self._out.write(line)
            elif self._has_translation:
                self._hold_blank(line)
            else:
                # A blank line inside an entry ends nothing and stays where it stands.
                self._keep(line)
            return
        content = line_content(line).strip()
        if self._has_translation and opens_entry(content):
            # Entries not parted by a blank line are two entries, as for the reader.
            self._flush()
            self._block_line = self._line_number
        for blank in self._blanks:
            self._block.append(blank)
        self._blanks = []
        self._keep(line)
        obsolete_line = content.startswith("#~")
        field = content[2:].lstrip() if obsolete_line else content
        if field.startswith("msg") or field.startswith('"'):
            self._check_obsolescence(field, obsolete_line)
        elif field.startswith("#") or (obsolete_line and field.startswith("|")):
            self._check_comment()
        if obsolete_line:
            if field and not field.startswith("#") and not field.startswith("|"):
                self._obsolete = True
        elif not self._obsolete and content.startswith("msg"):
            self._check_keyword(content)
        if field.startswith("msgstr"):
            self._check_form_order(field)
        if not self._has_translation:
            self._has_translation = is_translation_line(content)

    def _check_obsolescence(self, field: str, obsolete_line: bool) -> None:
        """Refuse what the reader refuses before a keyword's order is looked at:
        a string before any keyword, a second msgid before a translation, and
        a message partly behind "#~"."""
        keywords = self._keywords
        if keywords.comment_after_context:
            first = keywords.first_field_line
            self._refuse(
                self._line_number,
                "syntax error: a comment between 'msgctxt' and 'msgid'; the entry begins on line " + str(first),
            )
        if field.startswith('"') and not keywords.has_field:
            self._refuse(self._line_number, "PO continuation appears before a field")
        if keywords.msgid_line and not keywords.has_translation and keyword_value(field, "msgid") is not None:
            self._refuse(keywords.msgid_line, "missing 'msgstr' section")
        state = 1 if obsolete_line else 0
        if keywords.obsolescence < 0:
            keywords.obsolescence = state
        elif keywords.obsolescence != state:
            self._refuse(self._line_number, "inconsistent use of #~")
        keywords.has_field = True
        if keyword_value(field, "msgid") is not None:
            keywords.msgid_line = self._line_number
            if not keywords.first_field_line:
                keywords.first_field_line = self._line_number
        elif is_translation_line(field):
            keywords.has_translation = True
        elif keyword_value(field, "msgctxt") is not None:
            keywords.context_line = self._line_number
            if not keywords.first_field_line:
                keywords.first_field_line = self._line_number
        elif keyword_value(field, "msgid_plural") is not None:
            keywords.plural_line = self._line_number

    def _check_comment(self) -> None:
        """Refuse a comment line where the entry's strings run, as the reader does:
        after a msgid before its translation, or between msgctxt and msgid."""
        keywords = self._keywords
        if keywords.msgid_line and not keywords.has_translation:
            self._refuse(keywords.msgid_line, missing_translation(bool(keywords.plural_line)))
        if keywords.context_line and not keywords.msgid_line:
            keywords.comment_after_context = True

    def _check_form_order(self, field: str) -> None:
        """Refuse a plural form out of gettext's order, obsolete or not."""
        match = PLURAL_FIELD_PATTERN.fullmatch(field) if PLURAL_OPENING_PATTERN.match(field) else None
        if match is None:
            return
        index = int(match.group(1))
        forms = self._keywords.ordered_forms
        order = plural_order_fault(forms, index)
        if order is not None:
            self._refuse(self._line_number, order)
        forms[index] = []

    def _refuse(self, line: int, cause: str) -> NoReturn:
        raise ValueError(self.path + ":" + str(line) + ": " + cause)

    def _check_keyword(self, content: str) -> None:
        """Refuse a keyword line out of gettext's order, as the reader does."""
        fault = self._keywords.fault(content, self._line_number)
        if fault is None:
            return
        first = self._keywords.first_line
        where = "; the entry begins on line " + str(first) if first else ""
        self._refuse(self._line_number, "syntax error: " + fault + where)

    def _keep(self, line: str) -> None:
        self._count(line)
        self._block.append(line)

    def _hold_blank(self, line: str) -> None:
        self._count(line)
        self._blanks.append(line)

    def _count(self, line: str) -> None:
        size = self._block_size + len(line)
        if size > limits.max_po_block_characters():
            self._refuse(self._line_number, "PO entry exceeds its regeneration size limit")
        self._block_size = size

    def finish(self) -> None:
        keywords = self._keywords
        if self._obsolete and keywords.msgid_line and not keywords.has_translation:
            # An obsolete message is never rewritten, so one left without
            # its translation would be written as the reader refuses it; a
            # live one gets its translation line.
            self._refuse(keywords.msgid_line, "missing 'msgstr' section")
        self._flush()

    def declare_utf8_if_needed(self, out: Any) -> None:
        """Copy what was written (into the spool `header_spool` made) to
        `out`. A file whose header names no charset is read by gettext as
        ASCII: once a translation is written and the file holds a character
        past ASCII, its header says UTF-8 (a header is made for a file
        without one), and a warning says so."""
        spool = self._out
        spool.flush()
        raw = spool.buffer
        header = self._header_lines
        raised = self.non_ascii_written
        out.flush()
        target = out.buffer
        raw.seek(0)
        _copy_bytes(raw, target, self._header_start)
        if raised:
            if header is None:
                lines = ['msgid ""\n', 'msgstr ""\n', '"' + _UTF8_CONTENT_TYPE + '\\n"\n', "\n"]
            else:
                lines = replace_header_msgstr(header, _with_utf8_charset(po_field_value(header, "msgstr")))
            target.write("".join(lines).encode("utf-8"))
            raw.seek(self._header_end)
        shutil.copyfileobj(raw, target)
        target.flush()
        if raised:
            logger.warning(
                "PO file "
                + repr(self.path)
                + (" has no header" if header is None else ": its header names no charset")
                + ", which gettext reads as ASCII; the translations written hold other characters, so the header"
                + (" made for it" if header is None else "")
                + " says charset=UTF-8"
            )

    def only_the_header_changed(self) -> bool:
        """Whether the written file differs from the one read in its header alone."""
        return self.header_rewritten and not self.translated

    def file_width(self) -> int | None:
        """The width rewritten fields are wrapped at, measured on first use."""
        source = self.width_source
        if source is not None:
            self.width_source = None
            self.width = wrap_width(source, self.encoding)
        return self.width

    def _flush(self) -> None:
        block = self._block
        if block:
            try:
                self._check_definition(block)
                check_strings(block, self.encoding)
                updated = self._updated(block)
            except BlockFault as fault:
                self._refuse(self._block_line + fault.index, fault.cause)
            if updated is not block:
                self._check_entry(updated)
            if self._header_block and self.track_header:
                self._out.flush()
                self._header_start = self._out.buffer.tell()
            try:
                self._out.write("".join(updated))
            except UnicodeEncodeError as error:
                raise_encode_fault("PO text", self._unit_id, error)
            if self._header_block and self.track_header:
                self._header_block = False
                self._header_lines = list(updated)
                self._out.flush()
                self._header_end = self._out.buffer.tell()
        if self._blanks:
            self._out.write("".join(self._blanks))
        self._block = []
        self._blanks = []
        self._block_size = 0
        self._has_translation = False
        self._obsolete = False
        self._keywords = _EntryKeywords()

    def _check_definition(self, block: list[str]) -> None:
        """Refuse a message, live or obsolete, whose context and msgid an
        earlier one holds, on the lines the reader names."""
        contents = [uncommented(line_content(line).strip()) for line in block]
        view = [content + "\n" for content in contents]
        positions = directive_positions(view)
        at = positions.get("msgid")
        if at is None:
            return
        context = field_at(view, positions, "msgctxt", self.encoding) if "msgctxt" in positions else None
        msgid = field_value_at(view, at, "msgid", self.encoding)
        translation = at
        for index, content in enumerate(contents):
            if is_translation_line(content):
                translation = index
                break
        first = self._definitions.claim(definition_key(context, msgid), self._block_line + translation)
        if first is not None:
            self._refuse(self._block_line + at, "duplicate message definition; first defined at line " + str(first))

    def _updated(self, block: list[str]) -> Sequence[str]:
        if is_obsolete_po_block(block):
            return block
        positions = directive_positions(block)
        if not positions and not has_fields(block):
            return block
        msgid = field_at(block, positions, "msgid", self.encoding)
        if not self._header_seen:
            self._header_seen = True
            if not msgid:
                self._header_block = True
                return self._updated_header(block)
        unit_id = self._ids.unique(self._preferred_id(block, positions, msgid))
        self._unit_id = unit_id
        self._entry_index += 1
        if not msgid:
            return block
        if field_at(block, positions, "msgid_plural"):
            return self._updated_plural(block, unit_id)
        text = self._target(unit_id)
        if text is None or ("msgstr" in positions and holds(block, positions["msgstr"], "msgstr", text, self.encoding)):
            return block
        self.translated = True
        self.note_written(text)
        updated = self.marked_if_dropping(replace_po_directive(block, "msgstr", text, self.file_width(), self.encoding), [unit_id])
        return self.marked_if_refused(updated, unit_id, block)

    def marked_if_refused(self, block: list[str], unit_id: str, original: Sequence[str]) -> list[str]:
        """The rewritten entry, marked fuzzy (which msgfmt --check leaves
        alone) when msgfmt --check would refuse a translation it holds and
        not the one `original` (the entry as read) held: one that does not
        begin or end with a line feed where its msgid does, or, in a printf
        format entry, a percent sign that opens no directive or directives
        other than the msgid's."""
        flags = entry_flags(block)
        if "fuzzy" in flags:
            return block
        printf = any(flag in _PRINTF_FORMATS for flag in flags)
        before = dict(self._translation_pairs(original))
        for key, (source, translation) in self._translation_pairs(block):
            cause = _gettext_refusal(source, translation, printf)
            if cause is None:
                continue
            earlier = before.get(key)
            if earlier is not None and _gettext_refusal(earlier[0], earlier[1], printf) == cause:
                continue  # the file's own fault, which the edit leaves as it was
            logger.warning("unit " + unit_name(unit_id) + ": the entry is marked fuzzy, as its translation " + cause)
            return with_fuzzy_flag(block)
        return block

    def _translation_pairs(self, block: Sequence[str]) -> list[tuple[int, tuple[str, str]]]:
        """(form, (the text it translates, its translation)) of the entry; form -1 for a singular one."""
        msgid = po_field_value(block, "msgid")
        plural = po_field_value(block, "msgid_plural")
        if not plural:
            return [(-1, (msgid, po_field_value(block, "msgstr")))]
        return [
            (index, (msgid if index == 0 else plural, self._form_text(block, index)))
            for index in sorted(set(po_plural_indexes(block)))
        ]

    def note_written(self, text: str) -> None:
        """Note a translation written into the file."""
        if not text.isascii():
            self.non_ascii_written = True

    def marked_if_dropping(self, block: list[str], unit_ids: Sequence[str]) -> list[str]:
        """The rewritten entry, marked fuzzy when it is a format entry whose
        translation written for one of `unit_ids` leaves out a placeholder
        it was read with: msgfmt --check refuses such a translation, and a
        program that runs it takes the wrong arguments."""
        dropping = self._provider.dropping
        if not dropping or not _format_flagged(block):
            return block
        for unit_id in unit_ids:
            if unit_id in dropping:
                logger.warning(
                    "unit " + unit_name(unit_id) + ": the entry is marked fuzzy, as its format string's translation"
                    " leaves out a placeholder of the msgid"
                )
                return with_fuzzy_flag(block)
        return block

    def _check_entry(self, block: Sequence[str]) -> None:
        """Refuse a rewritten entry the PO reader would refuse to read back."""
        if len(block) > MAX_PO_ENTRY_LINES:
            raise ValueError(
                "PO entry of "
                + unit_name(self._unit_id)
                + " would have "
                + str(len(block))
                + " lines; the PO reader reads at most "
                + str(MAX_PO_ENTRY_LINES)
            )
        limit = _po_reader.max_po_entry_bytes()
        characters = sum(len(line) for line in block)
        # A character takes at most four bytes in any charset a PO file names.
        if characters <= limit // 4:
            return
        size = sum(len(line.encode(self.encoding)) for line in block)
        if size > limit:
            raise ValueError(
                "PO entry of "
                + unit_name(self._unit_id)
                + " would take "
                + str(size)
                + " bytes; the PO reader reads at most "
                + str(limit)
            )

    def _preferred_id(self, block: list[str], positions: dict[str, int], msgid: str) -> str:
        for line in block:
            if line.startswith("#."):
                marker = decoded_marker(line_content(line)[2:].strip())
                if marker is not None:
                    return marker
        context = field_at(block, positions, "msgctxt", self.encoding) if "msgctxt" in positions else None
        if not msgid or not is_xml_1_0(msgid) or (context is not None and not is_xml_1_0(context)):
            return "po-" + str(self._entry_index)
        if context:
            return context + "\x04" + msgid
        return msgid

    def _target(self, unit_id: str) -> str | None:
        unit = self._provider.get(unit_id, self._locale)
        text = self._provider.noted(replacement_for_unit(unit, self._locale))
        if text is not None:
            # An escaped NUL reads back as the end of the text.
            refuse_nul_text("PO", unit_id, text)
            # A lone surrogate has no encoding the line breaking can read.
            refuse_unwritable_text("PO text", unit_id, text, False)
        if text is not None and self.encoding != "utf-8":
            try:
                text.encode(self.encoding)
            except UnicodeEncodeError:
                raise ValueError(
                    "PO translation of " + unit_name(unit_id) + " cannot be written in the file's charset " + self.encoding
                ) from None
        return text

    def _updated_plural(self, block: list[str], unit_id: str) -> list[str]:
        indexes = po_plural_indexes(block)
        # The ids the reader gives the forms: those written and those the
        # header's nplurals asks for, ascending.
        form_ids: dict[int, str] = {0: unit_id}
        for index in sorted(set(indexes).union(range(self._file_forms))):
            if index != 0:
                form_ids[index] = self._ids.unique(unit_id + "[" + str(index) + "]")
        count = self._nplurals
        if count:
            forms = list(range(count))
        else:
            forms = sorted(form_ids)
        texts = {index: self._target(form_ids.get(index, unit_id + "[" + str(index) + "]")) for index in forms}
        if not count:
            return self._updated_forms(block, form_ids, texts)
        updated = list(block)
        if not self.translated:
            # Judged before the forms are filled in for the language.
            self.translated = any(
                text is not None and not _holds_form(block, index, text, self.encoding) for index, text in texts.items()
            )
        updated = without_forms_from(updated, count)
        missing = [index for index in forms if not texts[index]]
        translated = [text for text in texts.values() if text]
        if missing and not translated:
            texts = dict.fromkeys(forms, "")
        elif missing:
            # Forms the document cannot fill: the given ones are kept, the
            # others written empty, and the entry marked fuzzy.
            texts = {index: "" if text is None else text for index, text in texts.items()}
            updated = with_fuzzy_flag(updated)
            self._warn_forms_left_empty(unit_id, missing, count)
        else:
            updated = self.marked_if_dropping(updated, list(form_ids.values()))
        return self.marked_if_refused(self._written_forms(updated, texts), unit_id, block)

    def _updated_forms(self, block: list[str], form_ids: dict[int, str], texts: dict[int, str | None]) -> list[str]:
        """A catalog's plural entry: unchanged unless a form's translation
        changes; then every form is written, those the file lacks too, and
        an entry with some forms translated and others empty is marked fuzzy,
        as gettext would show the empty text."""
        if all(text is None or _holds_form(block, index, text, self.encoding) for index, text in texts.items()):
            return block
        self.translated = True
        unit_id = form_ids[0]
        final = {index: self._form_text(block, index) if text is None else text for index, text in texts.items()}
        updated: list[str] = list(block)
        empty = [index for index, text in final.items() if not text]
        if empty and any(final.values()):
            updated = with_fuzzy_flag(updated)
            self._warn_forms_left_empty(unit_id, empty, len(final))
        else:
            updated = self.marked_if_dropping(updated, [form_ids[index] for index in texts if index in form_ids])
        return self.marked_if_refused(self._written_forms(updated, final), unit_id, block)

    def _form_text(self, block: Sequence[str], index: int) -> str:
        """The text form `index` holds in the file; "" when it has no line."""
        position = plural_directive_index(block, index)
        if position < 0:
            return ""
        line = block[position].strip()
        return field_value_at(block, position, line[: line.find("]") + 1], self.encoding)

    def _written_forms(self, block: list[str], texts: Mapping[int, str | None]) -> list[str]:
        updated = block
        for index in sorted(texts):
            text = texts[index]
            if text is None:
                continue
            position = plural_directive_index(updated, index)
            if position >= 0 and holds_plural(updated, position, text, self.encoding):
                continue
            self.note_written(text)
            updated = replace_plural_directive(updated, index, text, self.file_width(), self.encoding)
        return updated

    def _warn_forms_left_empty(self, unit_id: str, empty: list[int], count: int) -> None:
        logger.warning(
            "unit "
            + unit_name(unit_id)
            + ": "
            + str(count - len(empty))
            + " of the "
            + str(count)
            + " plural forms"
            + ("" if self._locale is None else " of " + self._locale)
            + " are given; "
            + ", ".join("msgstr[" + str(index) + "]" for index in empty)
            + (" is" if len(empty) == 1 else " are")
            + " written empty and the entry is marked fuzzy"
        )

    def _updated_header(self, block: list[str]) -> Sequence[str]:
        value = po_field_value(block, "msgstr")
        self._file_forms = completed_form_count(value)
        if not self._template and TEMPLATE_CHARSET not in value:
            return block
        fields = value.split("\n")
        fields = [field.replace(TEMPLATE_CHARSET, "charset=UTF-8") for field in fields]
        locale = self._locale
        if locale:
            plural_forms = gettext_plural_forms(locale)
            self._nplurals = nplurals_of(plural_forms)
            fields = with_header_field(fields, "Language", locale, replace_filled=False)
            fields = with_header_field(fields, "Plural-Forms", plural_forms, replace_filled=True)
        updated = "\n".join(fields)
        if updated == value:
            # A header that already says all this keeps its lines as written.
            return block
        self.header_rewritten = True
        return replace_header_msgstr(block, updated)


# The output is read back in pieces of this many bytes.
_PIECE = 1_048_576
_UTF8_CONTENT_TYPE = "Content-Type: text/plain; charset=UTF-8"


def _with_utf8_charset(value: str) -> str:
    """A header translation without a charset given one: UTF-8, in its
    Content-Type field, which is added when it has none."""
    fields = value.split("\n")
    for position, field in enumerate(fields):
        name, colon, content = field.partition(":")
        if colon and name.strip().lower() == "content-type":
            content = content.rstrip()
            fields[position] = name + ":" + content + ("" if content.endswith(";") or not content.strip() else ";") + " charset=UTF-8"
            return "\n".join(fields)
    return "\n".join(with_header_field(fields, "Content-Type", "text/plain; charset=UTF-8", replace_filled=False))


@contextlib.contextmanager
def spooled(source: Path) -> Iterator[Any]:
    """The spool a file whose header names no charset is written into
    first (see `_PoRewrite.declare_utf8_if_needed`); None for any other."""
    if declared_charset(source) is not None:
        yield None
        return
    with tempfile.TemporaryFile("w+", encoding="utf-8", newline="") as spool:
        yield spool


def _copy_bytes(source: Any, target: Any, count: int) -> None:
    while count > 0:
        piece = source.read(min(count, _PIECE))
        if not piece:
            return
        target.write(piece)
        count -= len(piece)


# The formats whose directives open with a percent sign, which a lone one breaks.
_PRINTF_FORMATS: Final = frozenset({"c-format", "objc-format", "python-format", "php-format", "perl-format", "sh-format", "awk-format", "gcc-internal-format"})
_PRINTF_DIRECTIVE: Final = re.compile(
    r"%(?:%|<PRI[diouxX](?:8|16|32|64|LEAST(?:8|16|32|64)|FAST(?:8|16|32|64)|MAX|PTR)>"
    r"|(?:\([^)]*\)|\d+\$)?[-+ #0'I]*(?:\*(?:\d+\$)?|\d+)?(?:\.(?:\*(?:\d+\$)?|\d+)?)?"
    r"(?:hh|h|ll|l|L|q|j|z|Z|t|I64|I32)?(?:<PRI[diouxX][A-Z0-9]*>|[diouxXeEfFgGaAcspnmCSrb@]))"
)


def _gettext_refusal(source: str, translation: str, printf: bool) -> str | None:
    """What msgfmt --check refuses in a translation of `source`, or None."""
    if not translation or not source:
        return None
    if source.startswith("\n") != translation.startswith("\n"):
        return "does not begin with a line feed as its msgid does, or begins with one where it does not"
    if source.endswith("\n") != translation.endswith("\n"):
        return "does not end with a line feed as its msgid does, or ends with one where it does not"
    if not printf:
        return None
    if "%" in _PRINTF_DIRECTIVE.sub("", translation) and "%" not in _PRINTF_DIRECTIVE.sub("", source):
        return "holds a percent sign that opens no format directive"
    if _conversions(translation) != _conversions(source):
        return "holds other format directives than its msgid"
    return None


def _conversions(text: str) -> list[str]:
    """The directives of a printf format, by argument name and conversion:
    what msgfmt --check compares, flags, width and order aside."""
    found: list[str] = []
    for match in _PRINTF_DIRECTIVE.finditer(text):
        directive = match.group()
        if directive == "%%":
            continue
        name = ""
        if directive.startswith("%("):
            name = directive[2 : directive.index(")")]
        conversion = directive[directive.rindex("<") :] if directive.endswith(">") else directive[-1]
        found.append(name + conversion)
    return sorted(found)


def _format_flagged(block: Sequence[str]) -> bool:
    """Whether the entry's flags name a format ("c-format"), which msgfmt
    --check holds its translations to."""
    for line in block:
        if line.startswith("#,"):
            for flag in line_content(line)[2:].split(","):
                flag = flag.strip()
                if flag.endswith("-format") and not flag.startswith("no-"):
                    return True
    return False


def _holds_form(block: Sequence[str], index: int, text: str, encoding: str) -> bool:
    """Whether the block's form `index` already holds `text`."""
    position = plural_directive_index(block, index)
    return position >= 0 and holds_plural(block, position, text, encoding)


class _EntryKeywords:
    """The keyword lines of one entry so far, for the reader's order checks."""

    has_context: bool
    has_msgid: bool
    has_plural_id: bool
    has_msgstr: bool
    forms: set[int]
    # Every form index of the entry, obsolete ones too, for their order.
    ordered_forms: dict[int, list[str]]
    # The line of the entry's first msgctxt or msgid; 0 before it.
    first_line: int
    # What the reader checks of every field line, obsolete ones too: whether
    # the lines stand behind "#~" (-1 before the first), the line of the
    # last msgid, whether a translation or any field line came.
    obsolescence: int
    msgid_line: int
    has_translation: bool
    has_field: bool
    # The lines of the entry's msgctxt, msgid_plural and first field line,
    # obsolete ones too (0 before them), and whether a comment line came
    # between msgctxt and msgid.
    context_line: int
    plural_line: int
    first_field_line: int
    comment_after_context: bool

    def __init__(self) -> None:
        self.context_line = 0
        self.plural_line = 0
        self.first_field_line = 0
        self.comment_after_context = False
        self.obsolescence = -1
        self.msgid_line = 0
        self.has_translation = False
        self.has_field = False
        self.has_context = False
        self.has_msgid = False
        self.has_plural_id = False
        self.has_msgstr = False
        self.forms = set()
        self.ordered_forms = {}
        self.first_line = 0

    def fault(self, content: str, line_number: int) -> str | None:
        """Record a keyword line (stripped); why it cannot stand there, or None."""
        if keyword_value(content, "msgid") is not None:
            # A second msgid before the translation is the reader's to refuse.
            self.has_msgid = True
            if not self.first_line:
                self.first_line = line_number
            return None
        plural = PLURAL_FIELD_PATTERN.fullmatch(content) if PLURAL_OPENING_PATTERN.match(content) else None
        for keyword in ("msgctxt", "msgid_plural", "msgstr"):
            if plural is None and keyword_value(content, keyword) is not None:
                fault = self._fault(keyword)
                if keyword == "msgctxt":
                    self.has_context = True
                    if not self.first_line:
                        self.first_line = line_number
                elif keyword == "msgid_plural":
                    self.has_plural_id = True
                else:
                    self.has_msgstr = True
                return fault
        match = plural
        if match is None:
            return None
        keyword = content[: content.find("]") + 1]
        index = int(match.group(1))
        fault = self._fault(keyword)
        if fault is None and index in self.forms:
            fault = "'" + keyword + "' repeated"
        self.forms.add(index)
        return fault

    def _fault(self, keyword: str) -> str | None:
        return keyword_fault(
            keyword, self.has_context, self.has_msgid, self.has_plural_id, self.has_msgstr, bool(self.forms)
        )
