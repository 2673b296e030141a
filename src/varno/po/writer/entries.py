"""One translation unit as one PO entry, and one PO entry as text.

`_build_entry` maps a unit onto an entry record for the exported locale:
context and msgid, translation, comments, flags, references, previous
strings, the obsolete mark and, when the entry's own texts do not give the
unit id back, a "varno-unit-id-v1:" marker comment. `_render_entry` gives
the entry's PO text as polib writes it, obsolete entries in their "#~ "
form; `_render_entries` gives the same text of many entries at once from
the native writer, which the export uses.

Every entry is held to the writer's limits (`_validate_entry`); a breach is
a `ValueError`, a value of the wrong type a `TypeError`.
"""

from __future__ import annotations

from collections.abc import Iterator, Mapping
from typing import Any, Final, TypeAlias

from varno.core.unit_names import unit_name
from varno.type_checks import expected_type_error as _type_error
from varno.data.structure import Comment, Data, TargetData, TranslationStatus, held_comments
from varno.data.targets import selected_target
from varno.po.writer.record import EntryRecord
from varno.po.writer.render import render_text
from varno.po.writer.text import (
    wrap_long_lines,
    MAX_GETTEXT_INDEX, MAX_GETTEXT_INDEX as _MAX_GETTEXT_INDEX,
    MAX_PO_ENTRY_BYTES, MAX_PO_ENTRY_BYTES as _MAX_PO_ENTRY_BYTES,
    MAX_REPEATED_FIELDS, MAX_REPEATED_FIELDS as _MAX_REPEATED_FIELDS,
    VARNO_UNIT_ID_COMMENT_PREFIX, VARNO_UNIT_ID_COMMENT_PREFIX as _VARNO_UNIT_ID_COMMENT_PREFIX,
    decode_po_literal, decode_po_literal as _decode_po_literal,
    is_xml_1_0, is_xml_1_0 as _is_xml_1_0,
    iter_lines, iter_lines as _iter_lines,
    utf8_size, utf8_size as _utf8_size,
    validate_field, validate_field as _validate_field,
)
from varno.po.reader.stream import MAX_PO_ENTRY_LINES, MAX_PO_ENTRY_LINES as _MAX_PO_ENTRY_LINES
from varno.core.patterns import compiled_pattern
from varno.core.native_binding import native_module

POEntry: TypeAlias = Any
OptionalFields: TypeAlias = tuple[str | None, str | None, str | None, str | None]

_CONTEXT_SEPARATOR: Final = "\x04"
_BLANK_SEPARATED: Final = r"\S+"
_PLURAL_SUFFIX_PATTERN: Final = r"^(.*)\[(\d+)\]$"
_FUZZY: Final = "fuzzy"
_TRUE_WORDS: Final = frozenset(("1", "on", "true", "yes"))
_PREVIOUS_KEYWORDS: Final = (("msgctxt ", "msgctxt"), ("msgid_plural ", "msgid_plural"), ("msgid ", "msgid"))
_PREVIOUS_ATTRIBUTES: Final = {
    "msgctxt": "previous_msgctxt",
    "msgid": "previous_msgid",
    "msgid_plural": "previous_msgid_plural",
}


def extension_alias(extensions: Mapping[str, Any], keys: tuple[str, ...]) -> str | None:
    """The first of `keys` present with a value; an empty text counts."""
    for key in keys:
        value: object = extensions.get(key)
        if value is None:
            continue
        if not isinstance(value, str):
            raise _type_error("str or None", value)
        return value
    return None
_extension_alias = extension_alias


def extension_text(extensions: Mapping[str, Any], key: str, default: str) -> str:
    """A text extension that must be a str when present."""
    if key not in extensions:
        return default
    value: object = extensions[key]
    if not isinstance(value, str):
        raise _type_error("str", value)
    return value


def plural_suffix(unit_id: str) -> tuple[str, int] | None:
    """The base id and gettext index of a plural form's id ("id[2]")."""
    found = compiled_pattern(_PLURAL_SUFFIX_PATTERN).fullmatch(unit_id)
    if found is None:
        return None
    index = int(found.group(2))
    if index > MAX_GETTEXT_INDEX:
        raise ValueError(f"Gettext plural index must not exceed {MAX_GETTEXT_INDEX}, got {index}")
    return found.group(1), index
_plural_suffix = plural_suffix


def _marker_limit() -> int:
    return (MAX_PO_ENTRY_BYTES - len(VARNO_UNIT_ID_COMMENT_PREFIX)) // 2


def _parse_unit_id(unit_id: str) -> tuple[str | None, str]:
    context, separator, msgid = unit_id.partition(_CONTEXT_SEPARATOR)
    if not separator:
        return None, unit_id
    return context, msgid


def _find_context_key(unit: Data) -> str | None:
    for comment in held_comments(unit):
        checked: object = comment
        if not isinstance(checked, Comment):
            raise _type_error("varno.data.structure.Comment", checked)
        if checked.context_key is not None:
            return checked.context_key
    return None


def build_entry(
    unit_id: str, unit: Data, *, identity_unit_id: str | None = None, target_locale: str | None = None
) -> POEntry:
    """The checked entry of `unit` for `target_locale`."""
    if not isinstance(unit_id, str):
        raise _type_error("str", unit_id)
    if type(unit) is not Data:
        raise _type_error("varno.data.structure.Data", unit)
    # Extension values are read as what they are, not as the declared str.
    extensions: dict[str, Any] = unit.extensions
    parsed_context, parsed_msgid = _parse_unit_id(unit_id)
    msgctxt: str | None = parsed_context
    if "po_msgctxt" in extensions:
        stored: object = extensions["po_msgctxt"]
        if stored is not None and not isinstance(stored, str):
            raise _type_error("str or None", stored)
        msgctxt = stored
    if "po_msgid" in extensions:
        msgid = extension_text(extensions, "po_msgid", "")
    elif parsed_context is not None:
        msgid = parsed_msgid
    else:
        msgid = unit.source
    context_key = _find_context_key(unit)
    if context_key is not None:
        msgctxt = context_key
    # The unit's target for the locale, read once for its text and status.
    selected = selected_target(unit, target_locale)
    msgstr = (unit.target if selected is None else selected.text) or ""
    entry = EntryRecord(msgid, msgstr, msgctxt)
    _apply_comments(entry, unit)
    _apply_entry_flags(entry, unit, is_draft_target(unit, selected))
    _apply_occurrences(entry, unit)
    apply_previous(entry, extension_text(extensions, "po_previous", ""))
    entry.obsolete = _extension_bool(extensions, "po_obsolete", "obsolete")
    apply_unit_id_marker(entry, identity_unit_id or unit_id, unit)
    validate_entry(entry)
    return entry
_build_entry = build_entry


def _apply_comments(entry: POEntry, unit: Data) -> None:
    comments = held_comments(unit)
    if len(comments) > MAX_REPEATED_FIELDS:
        raise ValueError(f"PO entry exceeds the {MAX_REPEATED_FIELDS}-comment limit")
    translator: list[str] = []
    extracted: list[str] = []
    for comment in comments:
        checked: object = comment
        if not isinstance(checked, Comment):
            raise _type_error("varno.data.structure.Comment", checked)
        kind = extension_alias(checked.extensions, ("po_comment_kind",))
        # A CR would end the comment line for readers that take CR as a line end.
        text = checked.context
        if "\r" in text:
            text = text.replace("\r\n", "\n").replace("\r", "\n")
        (translator if kind == "translator" else extracted).append(text)
    if translator:
        entry.tcomment = "\n".join(translator)
    if extracted:
        entry.comment = "\n".join(extracted)


def _apply_flags(entry: POEntry, unit: Data, target_locale: str | None) -> None:
    _apply_entry_flags(entry, unit, is_draft_target(unit, selected_target(unit, target_locale)))


def _apply_entry_flags(entry: POEntry, unit: Data, fuzzy: bool) -> None:
    flags: list[str] = []
    if fuzzy:
        flags.append(_FUZZY)
    raw = extension_alias(unit.extensions, ("flags",))
    if raw:
        for piece in raw.split(","):
            flag = piece.strip()
            if flag and flag != _FUZZY:
                flags.append(flag)
    if len(flags) > MAX_REPEATED_FIELDS:
        raise ValueError(f"PO entry exceeds the {MAX_REPEATED_FIELDS}-flag limit")
    entry.flags = flags


def is_draft_target(unit: Data, selected: TargetData | None) -> bool:
    """Whether the entry is fuzzy: its target for the locale (`selected`)
    is a draft, or that target's status is unknown and the unit is one (a
    TMX unit holds one status for all of its languages)."""
    status = unit.status if selected is None else selected.status
    if status is TranslationStatus.UNKNOWN:
        status = unit.status
    return status is TranslationStatus.DRAFT


def _split_reference(reference: str) -> tuple[str, str]:
    """A reference as (path, line): split at the last colon only when a line
    number follows it, so that "C:\\a.c" stays one file name."""
    path, colon, line = reference.rpartition(":")
    if colon and line.isascii() and line.isdigit():
        return path, line
    return reference, ""


def _iter_references(raw: str) -> Iterator[str]:
    """The references of a stored references text, one at a time.

    The text is either items joined with ", " (as the PO reader keeps them)
    or a "#:" line (as an XLIFF or TMX file may carry it). A reference holds
    no blank, so in the joined form every item but the last ends in the
    comma that joined it to the next, and loses that one comma ("src/a,b.c:10"
    keeps its own); in a "#:" line the items stand as they are, a comma at
    the end of one included. A lone comma joins nothing.
    """
    tokens = [found.group() for found in compiled_pattern(_BLANK_SEPARATED).finditer(raw) if found.group().strip(",")]
    joined = all(token.endswith(",") for token in tokens[:-1])
    for position, token in enumerate(tokens):
        yield token[:-1] if joined and position + 1 < len(tokens) else token


def _apply_occurrences(entry: POEntry, unit: Data) -> None:
    raw = extension_alias(unit.extensions, ("references",))
    if not raw:
        return
    occurrences: list[tuple[str, str]] = []
    for reference in _iter_references(raw):
        if len(occurrences) >= MAX_REPEATED_FIELDS:
            raise ValueError(f"PO entry exceeds the {MAX_REPEATED_FIELDS}-reference limit")
        occurrences.append(_split_reference(reference))
    entry.occurrences = occurrences


def apply_previous(entry: POEntry, raw_previous: str) -> None:
    """Previous strings from their raw PO lines ("msgid \\"...\\"" and
    continuation string lines)."""
    if not raw_previous:
        return
    validate_field(raw_previous, "previous fields")
    current: str | None = None
    number = 0
    # Each line is stripped, a CR before its LF with the rest.
    for raw_line in raw_previous.split("\n"):
        number += 1
        if number > MAX_REPEATED_FIELDS:
            raise ValueError(f"PO entry exceeds the {MAX_REPEATED_FIELDS}-previous-line limit")
        line = raw_line.strip()
        keyword = _previous_keyword(line)
        if keyword is not None:
            field, rest = keyword
            _set_previous(entry, field, decode_po_literal(rest.strip()), append=False)
            current = field
        elif line.startswith('"') and current is not None:
            _set_previous(entry, current, decode_po_literal(line), append=True)
_apply_previous = apply_previous


def _previous_keyword(line: str) -> tuple[str, str] | None:
    for prefix, field in _PREVIOUS_KEYWORDS:
        if line.startswith(prefix):
            return field, line[len(prefix) :]
    return None


def _set_previous(entry: POEntry, field: str, value: str, *, append: bool) -> None:
    attribute = _PREVIOUS_ATTRIBUTES.get(field)
    if attribute is None:
        return
    if append:
        value = (_entry_optional_text(entry, attribute) or "") + value
    setattr(entry, attribute, value)


def _extension_bool(extensions: dict[str, Any], *keys: str) -> bool:
    value = extension_alias(extensions, keys)
    if value is None:
        return False
    return value.strip().casefold() in _TRUE_WORDS


def apply_unit_id_marker(entry: POEntry, unit_id: str, unit: Data) -> None:
    """A marker comment with the unit id, unless reading the entry gives the id back."""
    identity = unit_id
    if unit.plural is not None:
        suffix = plural_suffix(unit_id)
        if suffix is not None:
            identity = suffix[0]
    extensions = unit.extensions
    if "varno_unit_id" in extensions:
        identity = extension_text(extensions, "varno_unit_id", "")
    elif "po_msgid" in extensions:
        return
    msgid: str = entry.msgid
    if entry.msgctxt is None and msgid and is_xml_1_0(msgid) and identity == msgid:
        return
    encoded = identity.encode("utf-8")
    limit = _marker_limit()
    if len(encoded) > limit:
        raise ValueError(f"PO unit ID exceeds the {limit}-byte marker limit")
    marker = VARNO_UNIT_ID_COMMENT_PREFIX + encoded.hex()
    entry.comment = entry.comment + "\n" + marker if entry.comment else marker
_apply_unit_id_marker = apply_unit_id_marker


def _entry_optional_text(entry: POEntry, attribute: str) -> str | None:
    value: object = getattr(entry, attribute, None)
    if value is None or isinstance(value, str):
        return value
    raise TypeError(f"PO entry field {attribute!r} must be a string or None")


def entry_optional_fields(entry: POEntry) -> OptionalFields:
    if isinstance(entry, EntryRecord):
        return entry.msgctxt, entry.previous_msgctxt, entry.previous_msgid, entry.previous_msgid_plural
    return (
        _entry_optional_text(entry, "msgctxt"),
        _entry_optional_text(entry, "previous_msgctxt"),
        _entry_optional_text(entry, "previous_msgid"),
        _entry_optional_text(entry, "previous_msgid_plural"),
    )
_entry_optional_fields = entry_optional_fields


def validate_entry(entry: POEntry, *, optional_fields: OptionalFields | None = None) -> None:
    if isinstance(entry, EntryRecord) and _is_small_record(entry):
        return
    flags: list[str] = entry.flags
    occurrences: list[tuple[str, str]] = entry.occurrences
    if len(flags) > MAX_REPEATED_FIELDS:
        raise ValueError(f"PO entry exceeds the {MAX_REPEATED_FIELDS}-flag limit")
    if len(occurrences) > MAX_REPEATED_FIELDS:
        raise ValueError(f"PO entry exceeds the {MAX_REPEATED_FIELDS}-reference limit")
    optional = optional_fields if optional_fields is not None else entry_optional_fields(entry)
    texts: list[str] = [entry.msgid, entry.msgid_plural, entry.msgstr, entry.comment, entry.tcomment]
    plural: dict[int, str] = entry.msgstr_plural
    # A code point takes at most 4 UTF-8 bytes: a short entry needs no encoding.
    length = 0
    for value in optional:
        if value is not None:
            length += len(value)
    for text in texts:
        length += len(_required_text(text))
    for text in plural.values():
        length += len(_required_text(text))
    for flag in flags:
        length += len(_required_text(flag))
    for path, line in occurrences:
        length += len(_required_text(path)) + len(_required_text(line))
    if length <= MAX_PO_ENTRY_BYTES // 4:
        return
    total = 0
    for value in optional:
        if value is not None:
            total += utf8_size(value)
    for required in texts:
        total += utf8_size(required)
    for text in plural.values():
        total += utf8_size(_required_text(text))
    for flag in flags:
        total += utf8_size(_required_text(flag))
    for path, line in occurrences:
        total += utf8_size(_required_text(path)) + utf8_size(_required_text(line))
    if total > MAX_PO_ENTRY_BYTES:
        raise ValueError(f"PO entry exceeds the {MAX_PO_ENTRY_BYTES}-byte rendering limit")
_validate_entry = validate_entry


def _is_small_record(entry: EntryRecord) -> bool:
    """Whether a record is surely within the limits: its fields are typed,
    and a code point takes at most 4 UTF-8 bytes."""
    if len(entry.flags) > MAX_REPEATED_FIELDS or len(entry.occurrences) > MAX_REPEATED_FIELDS:
        return False
    length = len(entry.msgid) + len(entry.msgid_plural) + len(entry.msgstr) + len(entry.comment) + len(entry.tcomment)
    for value in (entry.msgctxt, entry.previous_msgctxt, entry.previous_msgid, entry.previous_msgid_plural):
        if value is not None:
            length += len(value)
    for text in entry.msgstr_plural.values():
        length += len(text)
    for flag in entry.flags:
        length += len(flag)
    for path, line in entry.occurrences:
        length += len(path) + len(line)
    return length <= MAX_PO_ENTRY_BYTES // 4


def _required_text(value: object) -> str:
    if not isinstance(value, str):
        raise _type_error("str", value)
    return value


def _render_entry(entry: POEntry) -> str:
    """The entry's PO text; an obsolete entry keeps its comment lines and
    has "#~ " before its keyword and string lines."""
    validate_entry(entry)
    record: EntryRecord = entry if isinstance(entry, EntryRecord) else _record_of(entry)
    text = wrap_long_lines(render_text(record))
    if not record.obsolete:
        return text
    return "\n".join(_obsolete_line(line) for line in iter_lines(text))


def render_entries(entries: list[POEntry]) -> bytes:
    """The UTF-8 text of the entries, each after a line feed, as
    `_render_entry` gives it: checked here, laid out by the native writer."""
    for entry in entries:
        validate_entry(entry)
    rendered: object = _native_renderer()(entries)
    if not isinstance(rendered, bytes):
        raise _type_error("bytes", rendered)
    _check_rendered(rendered, entries)
    return rendered


def _check_rendered(rendered: bytes, entries: list[POEntry]) -> None:
    """Refuse an entry, as laid out, that the PO reader would refuse, naming
    its unit: quotes, escapes and wrapping make an entry longer than its texts."""
    if len(rendered) <= MAX_PO_ENTRY_BYTES and rendered.count(b"\n") <= MAX_PO_ENTRY_LINES:
        return
    # Entries are parted by blank lines and hold none, so the pieces are the
    # entries in order.
    for entry, text in zip(entries, rendered.split(b"\n\n")):
        lines = text.strip(b"\n")
        if len(lines) + 1 > MAX_PO_ENTRY_BYTES:
            raise ValueError(f"PO entry of unit {unit_name(_entry_unit_id(entry))} exceeds the {MAX_PO_ENTRY_BYTES}-byte rendering limit")
        if lines.count(b"\n") + 1 > MAX_PO_ENTRY_LINES:
            raise ValueError(f"PO entry of unit {unit_name(_entry_unit_id(entry))} exceeds the {MAX_PO_ENTRY_LINES}-line rendering limit")


def _entry_unit_id(entry: POEntry) -> str:
    """The unit id a reader gives the entry back: its marker's, else its
    context and msgid."""
    comment: object = getattr(entry, "comment", "")
    if isinstance(comment, str):
        for line in comment.split("\n"):
            if line.startswith(VARNO_UNIT_ID_COMMENT_PREFIX):
                try:
                    return bytes.fromhex(line[len(VARNO_UNIT_ID_COMMENT_PREFIX) :]).decode("utf-8")
                except ValueError:
                    break
    msgid: str = entry.msgid
    context = _entry_optional_text(entry, "msgctxt")
    return msgid if context is None else context + _CONTEXT_SEPARATOR + msgid


def _native_renderer() -> Any:
    return getattr(native_module(), "render_po_entries")


def _record_of(entry: POEntry) -> EntryRecord:
    """A copy of an entry of another type (polib's) to render."""
    optional = entry_optional_fields(entry)
    record = EntryRecord(entry.msgid, entry.msgstr, optional[0])
    record.msgid_plural = entry.msgid_plural
    record.msgstr_plural = dict(entry.msgstr_plural)
    record.comment = entry.comment
    record.tcomment = entry.tcomment
    record.flags = list(entry.flags)
    record.occurrences = [(path, line) for path, line in entry.occurrences]
    record.obsolete = bool(entry.obsolete)
    record.previous_msgctxt = optional[1]
    record.previous_msgid = optional[2]
    record.previous_msgid_plural = optional[3]
    return record


def _obsolete_line(line: str) -> str:
    if not line:
        return line
    if line.startswith("#|"):
        # Gettext refuses "#|" lines in an obsolete entry: they are "#~|".
        return "#~|" + line[2:]
    if line.startswith("#"):
        return line
    return "#~ " + line
