"""Lookup of a document's translated units by unit id, for regeneration.

An in-memory document answers from its mapping. A streaming document is
read forward; units passed over on the way to a match go to a private
SQLite spool, so a unit that the original file holds out of order, or one
that the document lacks, does not make every later lookup miss. A file in
the document's order never touches the spool and holds one unit at a time.

Every unit returned has been prepared for export. A malformed stream item
raises `TypeError`; errors of the stream and of preparation propagate after
the stream has been closed. A regeneration that finds no translation for
any unit of its file, while the document holds translations, is warned
about: the ids or the locales of the two do not meet.

The segments of one XLIFF 2 unit are units of their own; `segments_of`
answers all of them for one, the later ones read ahead in a stream (and
spooled for their own lookup).
"""

from __future__ import annotations

from collections.abc import Iterator
from types import TracebackType
from typing import Any, Protocol

from varno.type_checks import checked_bool, checked_optional_str, checked_str, expected_type_error
from varno.core.logger import logger
from varno.data.structure import BaseStructure, Data, StreamingStructure, TargetData, held_targets, holds_tags
from varno.data.targets import has_targets, target_text
from varno.export_projection import UnitNote, prepare_export_data, warn_stale_units
from varno.exporters.input_checks import checked_unit_item, close_unit_items
from varno.core.native_binding import native_module

_DOCUMENT_TYPES = "union[varno.data.structure.BaseStructure, varno.data.structure.StreamingStructure]"



def _prepared_texts(unit: Data, resolve_placeholders: bool, unit_id: str | None, target_tags: bool) -> Data:
    """What preparation for export makes of the unit's targets, in a unit
    that holds nothing else (its source as read), for a regeneration that
    writes targets only (XLIFF, TMX): their texts and, with `target_tags`,
    the tags of those that keep codes, a code left without its partner among
    them. A unit without tag records is itself; one whose texts the native
    engine cannot take as they stand is prepared in full, with its warnings."""
    # Asked without building a reader's compact records, which the native
    # step reads as they stand.
    if not holds_tags(unit):
        tagged = False
        for target in held_targets(unit).values():
            if type(target) is not TargetData:
                tagged = True
                break
            if holds_tags(target):
                tagged = True
                break
        if not tagged:
            return unit
    native: Any = native_module()
    lean: object = native.regen_texts(unit, resolve_placeholders, target_tags)
    if type(lean) is Data:
        return lean
    return prepare_export_data(unit, resolve_placeholders=resolve_placeholders, unit_id=unit_id, keep_unpaired=True)


def replacement_for_unit(unit: Data | None, locale: str | None) -> str | None:
    """The text to write for `unit` in `locale`, or None for nothing."""
    checked: object = unit
    if checked is not None and not isinstance(checked, Data):
        raise expected_type_error("varno.data.structure.Data or None", checked)
    checked_optional_str(locale)
    if unit is None:
        return None
    return target_text(unit, locale)
_replacement_for_unit = replacement_for_unit


class _Spool(Protocol):
    """Where a stream's passed-over units wait (`unit_spool`, loaded with the
    first such unit: a file in the document's order never needs it)."""

    def add(self, unit_id: str, unit: Data) -> None: ...

    def get(self, unit_id: str) -> Data | None: ...

    def close(self) -> None: ...


class UnitProvider:
    """Prepared units of one document by id, for the length of one regeneration."""

    _document: BaseStructure | StreamingStructure
    _resolve_placeholders: bool
    # Whether the caller reads only the units' targets, and their tags.
    _texts_only: bool
    _target_tags: bool
    _items: Iterator[object] | None
    _last_unit_id: str
    _last_unit: Data | None
    _spool: _Spool | None
    # Whether a translation was found for a unit of the file, and whether a
    # unit read from a streaming document holds one.
    _matched: bool
    _translated_seen: bool
    # The XLIFF 2 unit of the latest streamed units, and those of its segments read.
    _groups: list[tuple[tuple[str, str], list[tuple[str, Data]]]]
    # The ids of the segments of each XLIFF 2 unit of an in-memory document, built when first asked.
    _segment_index: dict[tuple[str, str], list[str]] | None
    # The prepared segments of the XLIFF 2 unit last asked for, by id, so that none is prepared twice.
    _segment_cache: dict[str, Data]
    # The units whose edited translation leaves out a code or placeholder
    # they were read with (a format whose checker then refuses the text).
    dropping: set[str]

    def __init__(
        self,
        document: BaseStructure | StreamingStructure,
        *,
        resolve_placeholders: bool,
        texts_only: bool = False,
        target_tags: bool = True,
    ) -> None:
        checked: object = document
        if type(checked) is not BaseStructure and type(checked) is not StreamingStructure:
            raise expected_type_error(_DOCUMENT_TYPES, checked)
        self._document = document
        self._resolve_placeholders = checked_bool(resolve_placeholders)
        self._texts_only = checked_bool(texts_only)
        self._target_tags = checked_bool(target_tags)
        self._items = None
        self._last_unit_id = ""
        self._last_unit = None
        self._spool = None
        self._matched = False
        self._translated_seen = False
        self._groups = []
        self._segment_index = None
        self._segment_cache = {}
        self.dropping = set()
        if isinstance(document, StreamingStructure):
            self._items = iter(document.items)

    def noted(self, replacement: str | None) -> str | None:
        """`replacement`, noted as a translation found for a unit of the file."""
        if replacement is not None:
            self._matched = True
        return replacement

    def warn_if_unmatched(self, original: object) -> None:
        """Warn when the file got no translation although the document has some."""
        if self._matched:
            return
        document = self._document
        if isinstance(document, BaseStructure):
            translated = any(has_targets(unit) for unit in document.data.values())
        else:
            translated = self._translated_seen
        if translated:
            logger.warning(
                "regeneration of " + repr(str(original)) + " wrote no translation: no unit of the file has one in"
                " the document under its id and target locale; check the unit ids, or pass target_locale="
            )

    def __enter__(self) -> UnitProvider:
        return self

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        self.close()

    def close(self) -> None:
        """Close the stream and drop the spool; lookups of the memo still answer."""
        items = self._items
        spool = self._spool
        self._items = None
        self._spool = None
        try:
            if items is not None:
                close_unit_items(items)
        finally:
            if spool is not None:
                spool.close()

    def get(self, unit_id: str, locale: str | None = None) -> Data | None:
        """The prepared unit `unit_id`, or None; `locale` does not change the lookup."""
        key = checked_str(unit_id)
        checked_optional_str(locale)
        last = self._last_unit
        if last is not None and key == self._last_unit_id:
            return last
        document = self._document
        if isinstance(document, BaseStructure):
            cached = self._segment_cache.get(key)
            if cached is not None:
                return self._remember(key, cached)
            found = document.data.get(key)
            if found is None:
                return None
            return self._remember(key, self._prepare(found, key))
        return self._get_streamed(key)

    def _prepare(self, unit: Data, unit_id: str | None = None) -> Data:
        if self._texts_only:
            return _prepared_texts(unit, self._resolve_placeholders, unit_id, self._target_tags)
        notes: list[UnitNote] = []
        prepared = prepare_export_data(
            unit, resolve_placeholders=self._resolve_placeholders, unit_id=unit_id, stale_units=notes
        )
        if notes:
            warn_stale_units(notes, False)
            if unit_id is not None and any(note[1] for note in notes):
                self.dropping.add(unit_id)
        return prepared

    def _remember(self, unit_id: str, unit: Data) -> Data:
        self._last_unit_id = unit_id
        self._last_unit = unit
        return unit

    def _get_streamed(self, unit_id: str) -> Data | None:
        spool = self._spool
        if spool is not None:
            spooled = spool.get(unit_id)
            if spooled is not None:
                return self._remember(unit_id, spooled)
        items = self._items
        if items is None:
            return None
        try:
            for item in items:
                item_id, raw = checked_unit_item(item)
                if not self._translated_seen and has_targets(raw):
                    self._translated_seen = True
                unit = self._remember(item_id, self._prepare(raw, item_id))
                self._grouped(item_id, raw, unit)
                if item_id == unit_id:
                    return unit
                self._passed_over(item_id, unit)
        except BaseException:
            self.close()
            raise
        # The stream is exhausted; the spool stays for the ids passed over.
        self._items = None
        close_unit_items(items)
        return None

    def _passed_over(self, unit_id: str, unit: Data) -> None:
        spool = self._spool
        if spool is None:
            from varno.exporters.regen.unit_spool import UnitSpool

            spool = UnitSpool()
            self._spool = spool
        spool.add(unit_id, unit)

    def _grouped(self, unit_id: str, raw: Data, unit: Data) -> None:
        key = segment_key(raw)
        if key is None:
            return
        groups = self._groups
        if groups and groups[-1][0] == key:
            groups[-1][1].append((unit_id, unit))
            return
        groups.append((key, [(unit_id, unit)]))
        # The unit being written and the one read ahead of it are all a lookup needs.
        del groups[:-2]

    def segments_of(self, unit_id: str) -> list[Data]:
        """The prepared units of every segment of the XLIFF 2 unit that the
        unit `unit_id` is a segment of, in order; [] when it is none."""
        document = self._document
        if isinstance(document, BaseStructure):
            raw = document.data.get(unit_id)
            key = segment_key(raw) if raw is not None else None
            if key is None:
                return []
            index = self._segment_index
            if index is None:
                index = {}
                for other_id, other in document.data.items():
                    other_key = segment_key(other)
                    if other_key is not None:
                        index.setdefault(other_key, []).append(other_id)
                self._segment_index = index
            members = index.get(key, [])
            cache = self._segment_cache
            if unit_id not in cache:
                cache.clear()
                for other_id in members:
                    cache[other_id] = self._prepare(document.data[other_id], other_id)
            return [cache[other_id] for other_id in members]
        return self._streamed_segments(unit_id)

    def _streamed_segments(self, unit_id: str) -> list[Data]:
        groups = self._groups
        for position, (_key, members) in enumerate(groups):
            if any(member_id == unit_id for member_id, _unit in members):
                if position == len(groups) - 1:
                    self._read_group_ahead()
                return [unit for _member_id, unit in members]
        return []

    def _read_group_ahead(self) -> None:
        """Read the stream on to the first unit of another XLIFF 2 unit, spooling what is read."""
        key = self._groups[-1][0]
        items = self._items
        try:
            while items is not None:
                item = next(items, None)
                if item is None:
                    self._items = None
                    close_unit_items(items)
                    return
                item_id, raw = checked_unit_item(item)
                if not self._translated_seen and has_targets(raw):
                    self._translated_seen = True
                unit = self._prepare(raw, item_id)
                self._passed_over(item_id, unit)
                self._grouped(item_id, raw, unit)
                if segment_key(raw) != key:
                    return
        except BaseException:
            self.close()
            raise
_UnitProvider = UnitProvider


def segment_key(unit: Data) -> tuple[str, str] | None:
    """The file and the XLIFF 2 unit a unit was read as a segment of; None for any other unit."""
    extensions = unit.extensions
    version = extensions.get("xliff_version")
    if version is None or not version.startswith("2"):
        return None
    return extensions.get("resource_index", ""), extensions.get("unit_id", "")
