"""What every entry of a PO file goes through before it is written, on the
spool and in memory alike: the (context, msgid) pair it claims, the checks
of its separators, the unit id a renamed entry takes, the facts of a plural
form and the translations of a plural entry, and the fuzzy mark of texts
that disagree on their line feeds.

Errors are `ValueError` with the writer's messages, or `TypeError` for a
value of the wrong type; warnings go to the package logger.
"""

from __future__ import annotations

from typing import Any, Final

from varno.core.unit_names import unit_name
from varno.core.lazy_logger import package_logger
from varno.type_checks import expected_type_error as _type_error
from varno.data.structure import Data, PluralCategory
from varno.data.targets import target_text
from varno.po.writer.entries import POEntry, extension_alias, extension_alias as _extension_alias, extension_text, plural_suffix, plural_suffix as _plural_suffix
from varno.po.writer.record import EntryRecord
from varno.po.writer.text import (
    MAX_GETTEXT_INDEX, MAX_GETTEXT_INDEX as _MAX_GETTEXT_INDEX,
    MAX_PLURAL_OUTPUT_FORMS, MAX_PLURAL_OUTPUT_FORMS as _MAX_PLURAL_OUTPUT_FORMS,
    MAX_PO_ENTRY_BYTES, MAX_PO_ENTRY_BYTES as _MAX_PO_ENTRY_BYTES,
    VARNO_UNIT_ID_COMMENT_PREFIX, VARNO_UNIT_ID_COMMENT_PREFIX as _VARNO_UNIT_ID_COMMENT_PREFIX,
    iter_lines, iter_lines as _iter_lines,
    utf8_size, utf8_size as _utf8_size,
    validate_field, validate_field as _validate_field,
)
from varno.io.atomic import raise_if_cancelled

# The header entry's pair (no context, empty msgid): an entry with it would
# be read as a second header.
HEADER_KEY: Final = ""
# Entries and forms wait in memory up to these bounds, then go out together:
# on the spool, the entries as one serialized batch of the entry file, the
# rest in a few statements. A statement per entry would cost more than
# rendering it; a batch much larger would keep enough objects alive to set
# off the garbage collector, which then walks the whole document again and
# again.
PENDING_ENTRIES: Final = 128
PENDING_CHARACTERS: Final = 1048576

_CONTEXT_SEPARATOR: Final = "\x04"


def pair_key(msgctxt: str | None, msgid: str) -> str:
    """One text per (context, msgid) pair: neither holds U+0004, so the pair
    joined by it, or the msgid alone without context, names it exactly."""
    if msgctxt is None:
        return msgid
    return msgctxt + _CONTEXT_SEPARATOR + msgid


def check_separators(entry: EntryRecord, unit_id: str) -> None:
    for name, value in (("msgid", entry.msgid), ("msgid_plural", entry.msgid_plural)):
        # Gettext stores context and msgid joined by U+0004.
        if _CONTEXT_SEPARATOR in value:
            raise ValueError(f"PO {name} of unit {unit_name(unit_id)} contains U+0004, which gettext reserves")
    msgctxt = entry.msgctxt
    if msgctxt is not None and _CONTEXT_SEPARATOR in msgctxt:
        raise ValueError(f"PO msgctxt of unit {unit_name(unit_id)} contains U+0004, which gettext reserves")


def identity(unit_id: str, unit: Data) -> str:
    stored = extension_alias(unit.extensions, ("varno_unit_id",))
    if stored:
        return stored
    if unit.plural is not None:
        suffix = plural_suffix(unit_id)
        if suffix is not None:
            return suffix[0]
    return unit_id


def has_marker(entry: POEntry) -> bool:
    comment: str = entry.comment
    return any(line.startswith(VARNO_UNIT_ID_COMMENT_PREFIX) for line in iter_lines(comment))


def plural_form_texts(base_id: str, unit: Data, target_locale: str | None) -> tuple[str, str]:
    """The checked plural source of a plural form and its translation ("" without one)."""
    if type(unit) is not Data:
        raise _type_error("varno.data.structure.Data", unit)
    validate_field(base_id, "plural group ID")
    plural = unit.plural
    default_source = plural.variant if plural is not None else ""
    plural_source = extension_text(unit.extensions, "po_msgid_plural", default_source)
    validate_field(plural_source, "plural source")
    return plural_source, target_text(unit, target_locale) or ""


def explicit_gettext_index(unit: Data) -> int | None:
    raw: str | None = None
    plural = unit.plural
    if plural is not None:
        raw = extension_alias(plural.extensions, ("gettext_index",))
    if raw is None:
        raw = extension_alias(unit.extensions, ("gettext_index",))
    if raw is None:
        return None
    try:
        value = int(raw, 10)
    except ValueError:
        raise ValueError("Invalid gettext plural index: " + repr(raw))
    if value < 0 or value > MAX_GETTEXT_INDEX:
        raise ValueError(f"Gettext plural index must be between 0 and {MAX_GETTEXT_INDEX}, got {value}")
    return value
_explicit_gettext_index = explicit_gettext_index


def plural_translations(
    forms: list[Any],
    base_target: str,
    category_indexes: dict[PluralCategory, int],
    nplurals: int | None,
    cancellation: Any,
) -> dict[int, str]:
    translations: dict[int, str] = {}
    for index in category_indexes.values():
        if nplurals is None or index < nplurals:
            translations[index] = ""
    if nplurals is not None:
        # Gettext refuses an entry whose msgstr indexes have gaps.
        for index in range(min(nplurals, MAX_PLURAL_OUTPUT_FORMS + 1)):
            translations.setdefault(index, "")
    if len(translations) > MAX_PLURAL_OUTPUT_FORMS:
        raise _form_limit_error()
    total = 0
    if nplurals is None or nplurals > 0:
        translations[0] = base_target
        total = utf8_size(base_target)
    for row in forms:
        raise_if_cancelled(cancellation)
        target: str = row[4]
        form_index = _form_index(row, category_indexes)
        if form_index is None or (nplurals is not None and form_index >= nplurals):
            _warn_dropped_form(row[5], form_index, nplurals, target)
            continue
        if form_index not in translations and len(translations) >= MAX_PLURAL_OUTPUT_FORMS:
            raise _form_limit_error()
        total += utf8_size(target) - utf8_size(translations.get(form_index, ""))
        if total > MAX_PO_ENTRY_BYTES:
            raise ValueError(f"PO plural translations exceed the {MAX_PO_ENTRY_BYTES}-byte rendering limit")
        translations[form_index] = target
    if nplurals is None and translations:
        for index in range(max(translations)):
            translations.setdefault(index, "")
        if len(translations) > MAX_PLURAL_OUTPUT_FORMS:
            raise _form_limit_error()
    return translations
_plural_translations = plural_translations


def _form_limit_error() -> ValueError:
    return ValueError(f"PO plural entry exceeds the {MAX_PLURAL_OUTPUT_FORMS}-form in-memory rendering limit")


def _form_index(row: Any, category_indexes: dict[PluralCategory, int]) -> int | None:
    if row[1] is not None:
        explicit: int = row[1]
        return explicit
    if row[2] is not None:
        found = category_indexes.get(PluralCategory(row[2]))
        if found is not None:
            return found
    suffix: int | None = row[3]
    return suffix


def _warn_dropped_form(unit_id: str, index: int | None, nplurals: int | None, target: str) -> None:
    # The form's own text is kept in the entry's base target when it opened
    # the entry; any other form that finds no msgstr index is lost, so say so.
    if index is None:
        if target:
            package_logger().warning("PO export: plural unit %s has no plural index; its form was not written", unit_name(unit_id))
        return
    package_logger().warning(
        "PO export: plural unit %s has index %d, but the catalog has %s plural forms; its form was not written",
        unit_name(unit_id),
        index,
        nplurals,
    )


def mark_newline_mismatch(entry: POEntry) -> None:
    """Flag as fuzzy a translated entry whose texts disagree on a leading or
    trailing line feed: gettext refuses to compile such an entry unless it
    is fuzzy, and the translation is kept for review rather than dropped."""
    flags: list[str] = entry.flags
    if entry.obsolete or "fuzzy" in flags:
        return
    msgid: str = entry.msgid
    translations: dict[int, str] = entry.msgstr_plural
    if entry.msgid_plural:
        if not any(translations.values()):
            return
        others = [entry.msgid_plural, *translations.values()]
    else:
        if not entry.msgstr:
            return
        others = [entry.msgstr]
    starts, ends = msgid.startswith("\n"), msgid.endswith("\n")
    if all(text.startswith("\n") == starts and text.endswith("\n") == ends for text in others):
        return
    flags.insert(0, "fuzzy")
    warn_newline_mismatch(msgid)


def warn_newline_mismatch(msgid: str) -> None:
    package_logger().warning(
        "PO export: the texts of msgid %r do not all begin and end with a line feed alike; written as fuzzy",
        msgid,
    )
