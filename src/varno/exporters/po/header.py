"""The header entry of one PO file: built from the document's metadata and
extensions, then merged with every gettext header unit met among the units.

The file is always written as UTF-8, so "Content-Type" and
"Content-Transfer-Encoding" are fixed whatever the metadata or a header unit
says. Limits (fields, bytes, flags) raise `ValueError`; values of the wrong
type raise `TypeError`.
"""

from __future__ import annotations

import json
from typing import Any, Final

import polib  # type: ignore[import-untyped]

from varno.compat import expected_type_error as _type_error
from varno.data.structure import BaseStructure, Comment, Data, StreamingStructure, TranslationStatus
from varno.data.targets import target_status, target_text
from varno.exporters.po.entries import _apply_previous, _validate_entry
from varno.exporters.po.text import (
    _wrap_long_lines,
    _MAX_METADATA_BYTES,
    _MAX_METADATA_FIELDS,
    _MAX_REPEATED_FIELDS,
    _NPLURALS_PATTERN,
    _append_line_block,
    _extension_alias,
    _extension_text,
    _iter_lines,
    _utf8_size,
)
from varno.messages.plural_rules import gettext_plural_forms

_HEADER_RESTYPE: Final = "x-gettext-domain-header"
_UTF8_FIELDS: Final = (("Content-Type", "text/plain; charset=UTF-8"), ("Content-Transfer-Encoding", "8bit"))
# Gettext's own fallback when a catalog names no plural rule.
_DEFAULT_PLURAL_FORMS: Final = "nplurals=2; plural=(n != 1);"
_STRUCTURE_TYPE: Final = "union[varno.data.structure.BaseStructure, varno.data.structure.StreamingStructure]"


def _field_limit_error() -> ValueError:
    return ValueError(f"PO metadata exceeds the {_MAX_METADATA_FIELDS}-field limit")


def _byte_limit_error() -> ValueError:
    return ValueError(f"PO metadata exceeds the {_MAX_METADATA_BYTES}-byte limit")


class _HeaderState:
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
        if not isinstance(other, _HeaderState):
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
    def from_document(cls, document: BaseStructure | StreamingStructure) -> _HeaderState:
        checked: object = document
        if type(checked) is not BaseStructure and type(checked) is not StreamingStructure:
            raise _type_error(_STRUCTURE_TYPE, checked)
        extensions = document.extensions
        explicit = _metadata_from_extensions(extensions)
        metadata = dict(explicit)
        for name, value in _UTF8_FIELDS:
            metadata[name] = value
        locale = document.target_locale
        if locale:
            metadata["Language"] = locale
            # Computed even when the metadata names its own rule, so that an
            # unknown locale fails the same way either way.
            computed = gettext_plural_forms(locale)
            metadata.setdefault("Plural-Forms", computed)
        origin = document.export_origin
        if origin and not explicit:
            metadata["X-Generator"] = origin
        _validate_metadata(metadata)
        return cls(
            metadata,
            "Plural-Forms" in explicit,
            _header_block(extensions, "po_header_translator_comments"),
            _header_block(extensions, "po_header_extracted_comments"),
            _header_block(extensions, "po_header_flags"),
            _header_block(extensions, "po_header_previous"),
        )

    def merge_gettext_header(self, unit: Data, target_locale: str | None) -> None:
        fields = _gettext_header_metadata(unit, target_locale)
        self.metadata.update(fields)
        # The bytes are UTF-8 whatever the header unit claims: a charset from
        # it would make readers decode the file wrongly.
        for name, value in _UTF8_FIELDS:
            self.metadata[name] = value
        if "Plural-Forms" in fields:
            self.preserve_gettext_indexes = True
        for comment in unit.comments:
            checked: object = comment
            if not isinstance(checked, Comment):
                raise _type_error("varno.data.structure.Comment", checked)
            kind = _extension_alias(checked.extensions, ("po_comment_kind",))
            if kind == "translator":
                self.translator_comments = _append_line_block(self.translator_comments, checked.context)
            else:
                self.extracted_comments = _append_line_block(self.extracted_comments, checked.context)
        extra = _extension_text(unit.extensions, "flags", "")
        if target_status(unit, target_locale) is TranslationStatus.DRAFT:
            self.flags = _append_line_block(self.flags, "fuzzy")
        if extra:
            self.flags = _append_line_block(self.flags, extra)
        previous = _extension_text(unit.extensions, "po_previous", "")
        if previous:
            self.previous = _append_line_block(self.previous, previous)
        _validate_metadata(self.metadata)

    def ensure_plural_forms(self) -> None:
        """Name gettext's default plural rule when the header has none: a
        catalog with plural entries and no rule is refused by gettext."""
        if not self.metadata.get("Plural-Forms"):
            self.metadata["Plural-Forms"] = _DEFAULT_PLURAL_FORMS
            _validate_metadata(self.metadata)


def _header_block(extensions: dict[str, Any], key: str) -> str:
    return _extension_alias(extensions, (key, "property.x_" + key)) or ""


def _metadata_from_extensions(extensions: dict[str, Any]) -> dict[str, str]:
    raw = _extension_alias(extensions, ("po_metadata_json", "property.x_po_metadata_json"))
    if not raw:
        return {}
    if _utf8_size(raw) > _MAX_METADATA_BYTES:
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
        if len(metadata) >= _MAX_METADATA_FIELDS:
            raise _field_limit_error()
        metadata[name] = value
    _validate_metadata(metadata)
    return metadata


def _validate_metadata(metadata: dict[str, str]) -> None:
    if len(metadata) > _MAX_METADATA_FIELDS:
        raise _field_limit_error()
    total = 0
    for name, value in metadata.items():
        checked_name: object = name
        checked_value: object = value
        if not isinstance(checked_name, str):
            raise _type_error("str", checked_name)
        if not isinstance(checked_value, str):
            raise _type_error("str", checked_value)
        total += _utf8_size(name) + _utf8_size(value)
        if total > _MAX_METADATA_BYTES:
            raise _byte_limit_error()


def _build_metadata(document: BaseStructure | StreamingStructure) -> dict[str, str]:
    return _HeaderState.from_document(document).metadata


def _is_gettext_header(unit: Data) -> bool:
    return _extension_alias(unit.extensions, ("xliff_restype",)) == _HEADER_RESTYPE


def _gettext_header_metadata(unit: Data, target_locale: str | None) -> dict[str, str]:
    text = target_text(unit, target_locale) or unit.source
    if _utf8_size(text) > _MAX_METADATA_BYTES:
        raise _byte_limit_error()
    fields: dict[str, str] = {}
    for line in _iter_lines(text):
        name, colon, value = line.partition(":")
        if not colon:
            continue
        if len(fields) >= _MAX_METADATA_FIELDS:
            raise _field_limit_error()
        fields[name.strip()] = value.strip()
    _validate_metadata(fields)
    return fields


def _gettext_nplurals(plural_forms: str | None) -> int | None:
    checked: object = plural_forms
    if checked is not None and not isinstance(checked, str):
        raise _type_error("str or None", checked)
    if not plural_forms:
        return None
    for piece in plural_forms.split(";"):
        found = _NPLURALS_PATTERN.match(piece.strip())
        if found is not None:
            return int(found.group(1))
    return None


def _header_flags(raw_flags: str) -> list[str]:
    if not raw_flags:
        return []
    flags: list[str] = []
    for line in _iter_lines(raw_flags):
        flag = line.strip()
        if not flag:
            continue
        if len(flags) >= _MAX_REPEATED_FIELDS:
            raise ValueError(f"PO header exceeds the {_MAX_REPEATED_FIELDS}-flag limit")
        flags.append(flag)
    return flags


def _render_header(header: _HeaderState) -> str:
    _validate_metadata(header.metadata)
    catalog: Any = polib.POFile()
    catalog.metadata = header.metadata
    entry: Any = catalog.metadata_as_entry()
    entry.tcomment = header.translator_comments
    entry.comment = header.extracted_comments
    entry.flags = _header_flags(header.flags)
    _apply_previous(entry, header.previous)
    _validate_entry(entry)
    text: str = entry.__unicode__()
    return _wrap_long_lines(text)
