"""The entries of an in-memory document, kept until they are written.

The units are in memory already, so the entries need neither the spool's
database nor its serialized batches. Most come from the native writer
(`write_po_entries`) already laid out, a batch at a time, as runs of text;
the units it leaves wait as records, with each plural group's forms beside
its entry. Both claim their (context, msgid) pairs in one key set in the
order of the units, so the same units are renamed, the same faults raised
and the same warnings given when the entries are written as on the spool.
"""

from __future__ import annotations

from collections.abc import Iterator
from typing import Any, Final

from varno.type_checks import expected_type_error as _type_error
from varno.data.structure import Data, PluralCategory
from varno.po.writer.entries import apply_unit_id_marker, apply_unit_id_marker as _apply_unit_id_marker, build_entry, build_entry as _build_entry, plural_suffix, plural_suffix as _plural_suffix, validate_entry, validate_entry as _validate_entry
from varno.po.writer.record import EntryRecord, record_of_row
from varno.po.writer.run_spill import RunSpill, SpilledText
from varno.po.writer.entry_rules import (
    HEADER_KEY,
    PENDING_CHARACTERS,
    PENDING_ENTRIES,
    check_separators,
    explicit_gettext_index, explicit_gettext_index as _explicit_gettext_index,
    has_marker,
    identity,
    mark_newline_mismatch,
    warn_newline_mismatch,
    pair_key,
    plural_form_texts,
    plural_translations, plural_translations as _plural_translations,
)
from varno.po.writer.text import validate_field, validate_field as _validate_field
from varno.io.atomic import raise_if_cancelled
from varno.messages.plural_rules import gettext_category_indexes

# A plural form as the spool's form rows give it: entry, explicit gettext
# index, category, suffix index, target, unit id.
_FormRow = tuple[int, int | None, str | None, int | None, str, str]


class _PluralGroup:
    """A plural entry while its forms are gathered."""

    entry: EntryRecord
    sequence: int
    base_target: str
    forms: list[_FormRow]

    def __init__(self, entry: EntryRecord, sequence: int, base_target: str) -> None:
        self.entry = entry
        self.sequence = sequence
        self.base_target = base_target
        self.forms = []

_CONTEXT_SEPARATOR: Final = "\x04"


class NativeRun:
    """Entries the native writer built and laid out: their UTF-8 text, each
    after a line feed (as its spill keeps it), and the msgids of those it
    marked fuzzy for their line feeds, to be warned about when the run is
    written."""

    __slots__ = ("kept", "spill", "fuzzy_msgids")

    kept: bytes | SpilledText
    spill: RunSpill
    fuzzy_msgids: list[str]

    def __init__(self, text: bytes, spill: RunSpill, fuzzy_msgids: list[str]) -> None:
        self.kept = spill.keep(text)
        self.spill = spill
        self.fuzzy_msgids = fuzzy_msgids

    @property
    def text(self) -> bytes:
        return self.spill.text(self.kept)


class MemoryEntries:
    """The entries of one output file, each added from its unit."""

    _target_locale: str | None
    _keys: set[str]
    _entries: list[EntryRecord | NativeRun]
    _groups_by_entry: dict[int, _PluralGroup]
    _groups: dict[str, _PluralGroup]
    _pending: list[tuple[EntryRecord, str, Data, str]]
    _pending_characters: int
    _renamed_entries: int
    _spill: RunSpill

    def __init__(self, target_locale: str | None) -> None:
        checked: object = target_locale
        if checked is not None and not isinstance(checked, str):
            raise _type_error("str or None", checked)
        self._target_locale = target_locale
        self._keys = {HEADER_KEY}
        self._entries = []
        self._groups_by_entry = {}
        self._groups = {}
        self._pending = []
        self._pending_characters = 0
        self._renamed_entries = 0
        self._spill = RunSpill()

    def close(self) -> None:
        """Let go of the runs' spill file, once the entries are written or given up."""
        self._spill.close()

    @property
    def has_plural_entries(self) -> bool:
        return bool(self._groups)

    @property
    def renamed_entries(self) -> int:
        """How many units were given their unit id as context."""
        return self._renamed_entries

    @property
    def keys(self) -> set[str]:
        """The (context, msgid) pairs claimed so far, as `_pair_key` names
        them: the native writer claims its entries' pairs here too, once
        the pending records have claimed theirs (`finish`)."""
        return self._keys

    @property
    def entry_count(self) -> int:
        """How many entries have claimed their pair: every entry claims one,
        the native writer's too, beside the header's."""
        return len(self._keys) - 1

    @property
    def has_pending(self) -> bool:
        return bool(self._pending)

    def add_run(self, text: bytes, fuzzy_msgids: list[str]) -> None:
        """Entries the native writer laid out, after every entry added before."""
        self.finish()
        self._entries.append(NativeRun(text, self._spill, fuzzy_msgids))

    def add_singular(self, unit_id: str, unit: Data) -> None:
        entry = build_entry(unit_id, unit, target_locale=self._target_locale)
        check_separators(entry, unit_id)
        self._add_pending(entry, unit_id, unit, "")

    def add_plural(self, base_id: str, unit_id: str, unit: Data) -> None:
        """One plural form; the first of its group opens the group's entry."""
        plural_source, target = plural_form_texts(base_id, unit, self._target_locale)
        group = self._group_of(base_id, unit_id, unit, plural_source, target, None)
        suffix = plural_suffix(unit_id)
        plural = unit.plural
        category = None if plural is None or plural.category is None else plural.category.value
        explicit = explicit_gettext_index(unit)
        self._add_form(group, explicit, category, None if suffix is None else suffix[1], target, unit_id)

    def add_native_form(self, unit_id: str, unit: Data, facts: Any) -> None:
        """One plural form as the native writer read and checked it: its
        group's id, its plural source and translation, its explicit index,
        category and suffix index, and the fields of the entry its group
        opens with."""
        target: str = facts[2]
        group = self._group_of(facts[0], unit_id, unit, facts[1], target, facts[6])
        category: PluralCategory | None = facts[4]
        self._add_form(group, facts[3], None if category is None else category.value, facts[5], target, unit_id)

    def _group_of(
        self, base_id: str, unit_id: str, unit: Data, plural_source: str, target: str, fields: Any
    ) -> _PluralGroup:
        """The form's group, opened with its entry (built from the unit, or
        from the native writer's fields) when the form is its first."""
        group = self._groups.get(base_id)
        if group is not None:
            if plural_source and not group.entry.msgid_plural:
                group.entry.msgid_plural = plural_source
            return group
        if fields is None:
            entry = build_entry(base_id, unit, identity_unit_id=unit_id, target_locale=self._target_locale)
        else:
            entry = record_of_row(fields)
        entry.msgid_plural = plural_source
        entry.msgstr = ""
        check_separators(entry, unit_id)
        group = _PluralGroup(entry, len(self._groups_by_entry), target)
        self._groups[base_id] = group
        self._groups_by_entry[id(entry)] = group
        self._add_pending(entry, unit_id, unit, target)
        return group

    def _add_form(
        self,
        group: _PluralGroup,
        explicit_index: int | None,
        category: str | None,
        suffix_index: int | None,
        target: str,
        unit_id: str,
    ) -> None:
        group.forms.append((group.sequence, explicit_index, category, suffix_index, target, unit_id))
        self._pending_characters += len(target) + len(unit_id)
        if self._pending_characters >= PENDING_CHARACTERS:
            self.finish()

    def _add_pending(self, entry: EntryRecord, unit_id: str, unit: Data, base_target: str) -> None:
        self._pending.append((entry, unit_id, unit, base_target))
        self._pending_characters += (
            len(entry.msgid) + len(entry.msgstr) + len(entry.comment) + len(entry.tcomment) + len(base_target)
        )
        if len(self._pending) >= PENDING_ENTRIES or self._pending_characters >= PENDING_CHARACTERS:
            self.finish()

    def finish(self) -> None:
        """Claim the pending entries' pairs in order, renaming an entry whose
        pair an earlier one holds, and check each as it will be written."""
        pending = self._pending
        self._pending = []
        self._pending_characters = 0
        keys = self._keys
        changed: list[bool] = []
        for entry, unit_id, unit, _ in pending:
            key = pair_key(entry.msgctxt, entry.msgid)
            if key in keys:
                self._rename(entry, unit_id, unit)
                changed.append(True)
            else:
                keys.add(key)
                changed.append(False)
        for (entry, _, _, base_target), renamed in zip(pending, changed):
            # A singular entry was checked as built; a renamed one has a
            # new context and marker, a plural one its plural source.
            if renamed or entry.msgid_plural or base_target:
                validate_entry(entry)
                validate_field(base_target, "plural target")
            self._entries.append(entry)

    def _rename(self, entry: EntryRecord, unit_id: str, unit: Data) -> None:
        msgid = entry.msgid
        base = identity(unit_id, unit).replace(_CONTEXT_SEPARATOR, "|")
        candidate = base
        number = 1
        while pair_key(candidate, msgid) in self._keys:
            number += 1
            candidate = base + " #" + str(number)
        self._keys.add(pair_key(candidate, msgid))
        entry.msgctxt = candidate
        if not has_marker(entry):
            apply_unit_id_marker(entry, unit_id, unit)
        self._renamed_entries += 1

    def entries(
        self, target_locale: str | None, *, preserve_gettext_indexes: bool, nplurals: int | None, cancellation: Any
    ) -> Iterator[EntryRecord | NativeRun]:
        """The entries in order, each as it is written: a plural entry with
        its forms at their gettext indexes, a native run as laid out."""
        category_indexes: dict[PluralCategory, int] = {}
        if target_locale is not None and not preserve_gettext_indexes and self._groups:
            category_indexes = gettext_category_indexes(target_locale)
        groups = self._groups_by_entry
        for entry in self._entries:
            raise_if_cancelled(cancellation)
            if isinstance(entry, NativeRun):
                for msgid in entry.fuzzy_msgids:
                    warn_newline_mismatch(msgid)
                yield entry
                continue
            group = groups.get(id(entry)) if groups else None
            if group is not None:
                if not entry.msgid_plural:
                    entry.msgid_plural = entry.msgid
                forms: list[Any] = list(group.forms)
                entry.msgstr_plural = plural_translations(
                    forms, group.base_target, category_indexes, nplurals, cancellation
                )
            mark_newline_mismatch(entry)
            yield entry
