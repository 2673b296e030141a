"""The header entry of one PO file: built from the document's metadata and
extensions, then merged with every gettext header unit met among the units.

Only the fields the document has are written, and what the written file
needs: its charset, which is always UTF-8 whatever the metadata or a header
unit says, the language of the exported locale, and a plural rule when the
file holds plural entries. Limits (fields, bytes, flags) raise `ValueError`; values of the wrong
type raise `TypeError`.
"""

from __future__ import annotations

import json
import re
from typing import Any, Final

from varno.type_checks import expected_type_error as _type_error
from varno.data.structure import BaseStructure, Comment, Data, StreamingStructure
from varno.data.targets import selected_target
from varno.po.writer.entries import (
    apply_previous, apply_previous as _apply_previous,
    extension_alias, extension_alias as _extension_alias,
    extension_text,
    is_draft_target,
    render_entries,
)
from varno.po.writer.record import EntryRecord
from varno.po.writer.text import (
    MAX_METADATA_BYTES, MAX_METADATA_BYTES as _MAX_METADATA_BYTES,
    MAX_METADATA_FIELDS, MAX_METADATA_FIELDS as _MAX_METADATA_FIELDS,
    MAX_REPEATED_FIELDS, MAX_REPEATED_FIELDS as _MAX_REPEATED_FIELDS,
    NPLURALS_PATTERN, NPLURALS_PATTERN as _NPLURALS_PATTERN,
    utf8_size, utf8_size as _utf8_size,
)
from varno.messages.gettext_categories import plural_forms_rule
from varno.messages.plural_rules import gettext_plural_forms
from varno.core.patterns import compiled_pattern

_HEADER_RESTYPE: Final = "x-gettext-domain-header"
_UTF8_CONTENT_TYPE: Final = "text/plain; charset=UTF-8"
_CHARSET_PATTERN: Final = r"charset\s*=\s*([^;\s]*)"
# The header fields in the order polib writes them; any other field follows
# them in natural order (runs of digits compared as numbers, the rest
# without case), as polib sorts them.
_ORDERED_FIELDS: Final = (
    "Project-Id-Version",
    "Report-Msgid-Bugs-To",
    "POT-Creation-Date",
    "PO-Revision-Date",
    "Last-Translator",
    "Language-Team",
    "Language",
    "MIME-Version",
    "Content-Type",
    "Content-Transfer-Encoding",
    "Plural-Forms",
)
_DIGIT_RUNS: Final = "([0-9]+)"
_HEADER_TEXT_KEYS: Final = (
    "po_metadata_json",
    "po_header_translator_comments",
    "po_header_extracted_comments",
    "po_header_flags",
    "po_header_previous",
)
# Gettext's own fallback when a catalog names no plural rule.
_DEFAULT_PLURAL_FORMS: Final = "nplurals=2; plural=(n != 1);"
_STRUCTURE_TYPE: Final = "union[varno.data.structure.BaseStructure, varno.data.structure.StreamingStructure]"


def _field_limit_error() -> ValueError:
    return ValueError(f"PO metadata exceeds the {MAX_METADATA_FIELDS}-field limit")


def _byte_limit_error() -> ValueError:
    return ValueError(f"PO metadata exceeds the {MAX_METADATA_BYTES}-byte limit")


class HeaderState:
    metadata: dict[str, str]
    preserve_gettext_indexes: bool
    translator_comments: str
    extracted_comments: str
    flags: str
    previous: str

    def __init__(
        self,
        metadata: dict[str, str],
        preserve_gettext_indexes: bool,
        translator_comments: str,
        extracted_comments: str,
        flags: str,
        previous: str,
    ) -> None:
        self.metadata = metadata
        self.preserve_gettext_indexes = preserve_gettext_indexes
        self.translator_comments = translator_comments
        self.extracted_comments = extracted_comments
        self.flags = flags
        self.previous = previous

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, HeaderState):
            return NotImplemented
        return self._fields() == other._fields()

    def __repr__(self) -> str:
        return "_HeaderState(" + ", ".join(repr(value) for value in self._fields()) + ")"

    def _fields(self) -> tuple[object, ...]:
        return (
            self.metadata,
            self.preserve_gettext_indexes,
            self.translator_comments,
            self.extracted_comments,
            self.flags,
            self.previous,
        )

    @classmethod
    def from_document(cls, document: BaseStructure | StreamingStructure) -> HeaderState:
        checked: object = document
        if type(checked) is not BaseStructure and type(checked) is not StreamingStructure:
            raise _type_error(_STRUCTURE_TYPE, checked)
        raw_metadata, translator_comments, extracted_comments, flags, previous = _header_texts(document.extensions)
        explicit = _metadata_from_json(raw_metadata)
        metadata = dict(explicit)
        _set_utf8_charset(metadata)
        locale = document.target_locale
        if locale and _language_key(metadata.get("Language", "")) != _language_key(locale):
            metadata["Language"] = locale
        origin = document.export_origin
        if origin and not explicit:
            metadata["X-Generator"] = origin
        _validate_metadata(metadata)
        return cls(
            metadata,
            "Plural-Forms" in explicit,
            translator_comments,
            extracted_comments,
            flags,
            previous,
        )

    def merge_gettext_header(self, unit: Data, target_locale: str | None) -> None:
        # The unit's target for the locale, read once for its text and status.
        selected = selected_target(unit, target_locale)
        fields = _gettext_header_fields((unit.target if selected is None else selected.text) or unit.source)
        self.metadata.update(fields)
        _set_utf8_charset(self.metadata)
        if "Plural-Forms" in fields:
            self.preserve_gettext_indexes = True
        for comment in unit.comments:
            checked: object = comment
            if not isinstance(checked, Comment):
                raise _type_error("varno.data.structure.Comment", checked)
            kind = extension_alias(checked.extensions, ("po_comment_kind",))
            if kind == "translator":
                self.translator_comments = _append_line_block(self.translator_comments, checked.context)
            else:
                self.extracted_comments = _append_line_block(self.extracted_comments, checked.context)
        extra = extension_text(unit.extensions, "flags", "")
        if is_draft_target(unit, selected):
            self.flags = _append_line_block(self.flags, "fuzzy")
        if extra:
            self.flags = _append_line_block(self.flags, extra)
        previous = extension_text(unit.extensions, "po_previous", "")
        if previous:
            self.previous = _append_line_block(self.previous, previous)
        _validate_metadata(self.metadata)

    def ensure_plural_forms(self, target_locale: str | None) -> None:
        """Name a plural rule when the header has none: a catalog with plural
        entries and no rule is refused by gettext. The rule is the target
        locale's, whose form order the plural translations then follow, or
        gettext's own fallback for a catalog without a locale."""
        if self.metadata.get("Plural-Forms"):
            return
        self.metadata["Plural-Forms"] = gettext_plural_forms(target_locale) if target_locale else _DEFAULT_PLURAL_FORMS
        _validate_metadata(self.metadata)
_HeaderState = HeaderState


def _language_key(locale: str) -> str:
    return locale.strip().replace("_", "-").casefold()


def _set_utf8_charset(metadata: dict[str, str]) -> None:
    """The file is written as UTF-8 whatever the document's header says: a
    charset kept from it would make readers decode the file wrongly. Only
    the charset of "Content-Type" changes; no other field is added."""
    content_type = metadata.get("Content-Type")
    if content_type is None:
        metadata["Content-Type"] = _UTF8_CONTENT_TYPE
        return
    found = compiled_pattern(_CHARSET_PATTERN, re.IGNORECASE).search(content_type)
    if found is None:
        kept = content_type.strip().rstrip(";").strip()
        metadata["Content-Type"] = kept + "; charset=UTF-8" if kept else _UTF8_CONTENT_TYPE
        return
    metadata["Content-Type"] = content_type[: found.start(1)] + "UTF-8" + content_type[found.end(1) :]


def _append_line_block(existing: str, value: str) -> str:
    if not existing:
        return value
    return existing + "\n" + value


def _header_texts(extensions: dict[str, Any]) -> tuple[str, str, str, str, str]:
    """The header's texts a document keeps in its extensions, each under its
    key or as the XLIFF property that carries it ("property.x_" and the
    key): the metadata as JSON, the translator and the extracted comments,
    the flags and the previous strings; "" for one it lacks."""
    texts = [extension_alias(extensions, (key, "property.x_" + key)) or "" for key in _HEADER_TEXT_KEYS]
    return texts[0], texts[1], texts[2], texts[3], texts[4]


def _metadata_from_extensions(extensions: dict[str, Any]) -> dict[str, str]:
    """The text fields of the metadata JSON a document keeps in its extensions."""
    return _metadata_from_json(extension_alias(extensions, ("po_metadata_json", "property.x_po_metadata_json")) or "")


def _metadata_from_json(raw: str) -> dict[str, str]:
    """The text fields of the document's metadata JSON; none when it is
    not a JSON object."""
    if not raw:
        return {}
    if utf8_size(raw) > MAX_METADATA_BYTES:
        raise _byte_limit_error()
    try:
        decoded: object = json.loads(raw)
    except json.JSONDecodeError:
        return {}
    if not isinstance(decoded, dict):
        return {}
    metadata: dict[str, str] = {}
    for name, value in decoded.items():
        if not isinstance(name, str) or not isinstance(value, str):
            continue
        if len(metadata) >= MAX_METADATA_FIELDS:
            raise _field_limit_error()
        metadata[name] = value
    _validate_metadata(metadata)
    return metadata


def _validate_metadata(metadata: dict[str, str]) -> None:
    if len(metadata) > MAX_METADATA_FIELDS:
        raise _field_limit_error()
    if _surely_small(metadata):
        return
    total = 0
    for name, value in metadata.items():
        checked_name: object = name
        checked_value: object = value
        if not isinstance(checked_name, str):
            raise _type_error("str", checked_name)
        if not isinstance(checked_value, str):
            raise _type_error("str", checked_value)
        total += utf8_size(name) + utf8_size(value)
        if total > MAX_METADATA_BYTES:
            raise _byte_limit_error()


def _surely_small(metadata: dict[str, str]) -> bool:
    """Whether every field is text and, as a code point takes at most 4
    UTF-8 bytes, the whole is within the byte limit without encoding it."""
    characters = 0
    for name, value in metadata.items():
        checked_name: object = name
        checked_value: object = value
        if not isinstance(checked_name, str) or not isinstance(checked_value, str):
            return False
        characters += len(name) + len(value)
    return characters <= MAX_METADATA_BYTES // 4


def _build_metadata(document: BaseStructure | StreamingStructure) -> dict[str, str]:
    return HeaderState.from_document(document).metadata


def is_gettext_header(unit: Data) -> bool:
    return extension_alias(unit.extensions, ("xliff_restype",)) == _HEADER_RESTYPE
_is_gettext_header = is_gettext_header


def _gettext_header_metadata(unit: Data, target_locale: str | None) -> dict[str, str]:
    """The "name: value" fields of a gettext header unit's target for the
    locale (its source when it has none)."""
    selected = selected_target(unit, target_locale)
    return _gettext_header_fields((unit.target if selected is None else selected.text) or unit.source)


def _gettext_header_fields(text: str) -> dict[str, str]:
    """The "name: value" fields of a gettext header unit's text."""
    if utf8_size(text) > MAX_METADATA_BYTES:
        raise _byte_limit_error()
    fields: dict[str, str] = {}
    # Names and values are stripped, a CR before a line's LF with them.
    for line in text.split("\n"):
        name, colon, value = line.partition(":")
        if not colon:
            continue
        if len(fields) >= MAX_METADATA_FIELDS:
            raise _field_limit_error()
        fields[name.strip()] = value.strip()
    _validate_metadata(fields)
    return fields


def checked_nplurals(plural_forms: str | None) -> int | None:
    """The header's plural count; a rule gettext cannot read is refused here
    rather than written into a file that gettext rejects."""
    if not plural_forms:
        return None
    try:
        rule = plural_forms_rule(plural_forms)
    except ValueError as error:
        raise ValueError(f"PO header Plural-Forms is not a gettext plural rule: {plural_forms!r}: {error}")
    # A template's "nplurals=INTEGER; plural=EXPRESSION;" names no count
    # yet: it is written as it stands, as gettext takes it.
    return None if rule is None else _gettext_nplurals(plural_forms)


def _gettext_nplurals(plural_forms: str | None) -> int | None:
    checked: object = plural_forms
    if checked is not None and not isinstance(checked, str):
        raise _type_error("str or None", checked)
    if not plural_forms:
        return None
    for piece in plural_forms.split(";"):
        found = compiled_pattern(NPLURALS_PATTERN).match(piece.strip())
        if found is not None:
            return int(found.group(1))
    return None


def _header_flags(raw_flags: str) -> list[str]:
    if not raw_flags:
        return []
    flags: list[str] = []
    # Each flag is stripped, a CR before its LF with the rest.
    for line in raw_flags.split("\n"):
        flag = line.strip()
        if not flag:
            continue
        if len(flags) >= MAX_REPEATED_FIELDS:
            raise ValueError(f"PO header exceeds the {MAX_REPEATED_FIELDS}-flag limit")
        flags.append(flag)
    return flags


def render_header(header: HeaderState) -> bytes:
    _validate_metadata(header.metadata)
    msgstr = _header_msgstr(header.metadata)
    flags = _header_flags(header.flags)
    entry = EntryRecord("", msgstr, None)
    entry.tcomment = header.translator_comments
    entry.comment = header.extracted_comments
    entry.flags = flags
    apply_previous(entry, header.previous)
    # Laid out by the native writer, as every entry is: comments stay
    # unwrapped. It gives the entry after the line feed that parts it from
    # the one before.
    return render_entries([entry])[1:]
_render_header = render_header


def _header_msgstr(metadata: dict[str, str]) -> str:
    """The header entry's msgstr: one "name: value" line for each field,
    in polib's order, each ended by a line feed."""
    rest = dict(metadata)
    lines: list[str] = []
    for name in _ORDERED_FIELDS:
        if name in rest:
            lines.append(name + ": " + rest.pop(name))
    for name in sorted(rest, key=_natural_key):
        lines.append(name + ": " + rest[name])
    return "\n".join(lines) + "\n" if lines else ""


def _natural_key(name: str) -> list[Any]:
    return [int(piece) if piece.isdigit() else piece.lower() for piece in compiled_pattern(_DIGIT_RUNS).split(name)]
