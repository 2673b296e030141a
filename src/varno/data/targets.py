"""Which target of a unit belongs to a locale, and documents reduced to one
target locale: in memory for a `BaseStructure`, or for a `StreamingStructure`
through spool files of the package's own text format read back lazily.

A locale names the target under its exact key, else under a key that
differs from it only in case: locale tags are case-insensitive (BCP 47), and
a file that writes "fr-fr" means the "fr-FR" a reader keeps. The exact key
wins, so a document that keeps two such keys apart still has both.
"""

from __future__ import annotations

import contextlib
from collections.abc import Iterable, Iterator
from types import TracebackType
from typing import TYPE_CHECKING, Any, Protocol, TypeAlias

from varno.type_checks import checked_bool as _check_bool
from varno.type_checks import checked_optional_str as _check_optional_str
from varno.type_checks import checked_str as _check_str
from varno.type_checks import expected_type_error as _type_error
from varno.data.structure import (
    copied_parts,
    AdjacentContext,
    Comment,
    Meta,
    Origin,
    Plural,
    SegmentPart,
    TargetTags,
    adopt_compact_target_tags,
    OMITTED_DICT,
    OMITTED_LIST,
    OMITTED_META,
    BaseStructure,
    Data,
    StreamingStructure,
    Tags,
    TargetData,
    TranslationStatus,
    held_comments,
    held_extensions,
    held_meta,
    held_targets,
)
from varno.core import upward
from varno.data.locales import base_language
from varno.data.tag_types import TieData, copied_tie_map
from varno.data.whole_documents import header_values
from varno.io.decode_faults import varno_refusal
from varno.core.native_binding import native_attribute

if TYPE_CHECKING:
    from pathlib import Path

    from varno.io.unnamed_files import SpoolFiles

__all__ = [
    "ExtractItem",
    "StreamingTargetSplit",
    "get_target",
    "has_targets",
    "same_locale",
    "select_target",
    "selected_target",
    "split_targets",
    "target_status",
    "target_text",
]

ExtractItem: TypeAlias = tuple[str, Data]

# Read at every count check, so the limit is one value for every split.
_MAX_SPLIT_TARGET_LOCALES = 256
# Up to this many requested locales get one open writer each in a single
# pass; more would hold too many files open, so they go through a source spool.
_MAX_DIRECT_SPLIT_TARGET_LOCALES = 32

_SPLIT_DIRECTORY_PREFIX = "varno-target-split-"
_SOURCE_SPOOL_NAME = "source.varno"
_NATIVE_BATCH_SIZE = 256

_ITEM_TYPE = "tuple[str, varno.data.structure.Data]"
_CLOSED_MID_PASS = "streaming target split was closed before this document was read to its end: "


# --- argument checks ----------------------------------------------------------


def _check_data(value: object) -> Data:
    if not isinstance(value, Data):
        raise _type_error("varno.data.structure.Data", value)
    return value


def _check_tuple(value: object) -> tuple[Any, ...]:
    if not isinstance(value, tuple):
        raise _type_error("tuple", value)
    return value


def _check_base_structure(value: object) -> BaseStructure:
    if type(value) is not BaseStructure:
        raise _type_error("varno.data.structure.BaseStructure", value)
    assert isinstance(value, BaseStructure)
    return value


def _check_streaming_structure(value: object) -> StreamingStructure:
    if type(value) is not StreamingStructure:
        raise _type_error("varno.data.structure.StreamingStructure", value)
    assert isinstance(value, StreamingStructure)
    return value


def _check_optional_target(value: object) -> TargetData | None:
    if value is not None and not isinstance(value, TargetData):
        raise _type_error("varno.data.structure.TargetData or None", value)
    return value


def _checked_item(item: object) -> ExtractItem:
    if isinstance(item, tuple) and len(item) == 2:
        unit_id: object = item[0]
        unit: object = item[1]
        if isinstance(unit_id, str) and isinstance(unit, Data):
            return unit_id, unit
    raise _type_error(_ITEM_TYPE, item)


# --- selection ------------------------------------------------------------------


def _copied_comments(values: list[Comment]) -> list[Comment]:
    copies: list[Comment] = []
    for value in values:
        comment: object = value
        if not isinstance(comment, Comment):
            raise _type_error("varno.data.structure.Comment", comment)
        copies.append(comment._copy())
    return copies


def _merge_meta(base: Meta, target: Meta) -> Meta:
    """`base` with every field `target` sets written over it (zero and empty text are set values)."""
    for value in (base, target):
        checked: object = value
        if not isinstance(checked, Meta):
            raise _type_error("varno.data.structure.Meta", checked)
    return Meta(
        base.usage_count if target.usage_count is None else target.usage_count,
        base.last_used if target.last_used is None else target.last_used,
        base.first_used if target.first_used is None else target.first_used,
        base.created if target.created is None else target.created,
        base.updated if target.updated is None else target.updated,
        base.max_length if target.max_length is None else target.max_length,
        base.min_length if target.min_length is None else target.min_length, {**base.extensions, **target.extensions},
    )


def _clone_for_target(unit: Data, selected: TargetData | None, *, keep_legacy: bool) -> Data:
    """A copy of `unit` with only `selected` (else its legacy target when `keep_legacy`) as its target; nothing shared."""
    source: object = unit
    if not isinstance(source, Data):
        raise _type_error("varno.data.structure.Data", source)
    given: object = selected
    if given is not None and not isinstance(given, TargetData):
        raise _type_error("varno.data.structure.TargetData or None", given)
    chosen = selected
    keep = _check_bool(keep_legacy)
    plural, tags, before, after = source.plural, source.tags, source.previous_context, source.next_context
    copy = Data(
        source.source, source.target if keep else None, {}, None if plural is None else plural._copy(),
        None if tags is None else tags._copy(), source.meta._copy(), source.status,
        _copied_comments(source.comments), None if before is None else before._copy(),
        None if after is None else after._copy(), dict(source.extensions),
    )
    if chosen is None and keep:
        return copy
    target_tags: object = None
    if chosen is not None:
        copy.target = chosen.text
        if chosen.status is not TranslationStatus.UNKNOWN:
            copy.status = chosen.status
        if chosen.plural is not None:
            copy.plural = chosen.plural._copy()
        copy.meta = _merge_meta(copy.meta, chosen.meta)
        if chosen.comments:
            copy.comments = _copied_comments(chosen.comments)
        copy.extensions.update(chosen.extensions)
        target_tags = chosen.tags
    if target_tags is not None and not isinstance(target_tags, TargetTags):
        raise _type_error("varno.data.structure.TargetTags or None", target_tags)
    # Without target tags the source side stays: a unit without a target still shows its source codes.
    tags, target_copy = copy.tags, None if target_tags is None else target_tags._copy()
    if tags is None and target_copy is not None:
        copy.tags = Tags(target_tag_map=target_copy.tag_map, target_parts=target_copy.parts)
    elif tags is not None:
        tags.target_tag_map = OMITTED_DICT if target_copy is None else target_copy.tag_map
        tags.target_parts = OMITTED_LIST if target_copy is None else target_copy.parts
    return copy


def has_targets(data: Data) -> bool:
    """Whether the unit carries any translation, in its map or its legacy field."""
    unit = _check_data(data)
    # Read without handing out the unit's map: looking is no edit.
    return bool(held_targets(unit)) or unit.target is not None


def same_locale(left: str, right: str) -> bool:
    """Whether two locale tags name one locale: they compare without regard to case."""
    return left == right or left.lower() == right.lower()


def _target_for(targets: dict[str, TargetData], locale: str) -> TargetData | None:
    """The entry of `targets` for `locale`: its exact key, else the first key equal but for case."""
    found: object = targets.get(locale)
    if found is None and targets:
        folded = locale.lower()
        for key, entry in targets.items():
            if key.lower() == folded:
                found = entry
                break
    return _check_optional_target(found)


def get_target(data: Data, locale: str) -> TargetData | None:
    """The unit's stored target for `locale` (not a copy), or None."""
    unit = _check_data(data)
    key = _check_str(locale)
    return _target_for(held_targets(unit), key)


def selected_target(data: Data, locale: str | None) -> TargetData | None:
    """The target that belongs to `locale`; with no locale, the one target the
    unit clearly has: its only map entry, else its legacy fields."""
    unit = _check_data(data)
    key = _check_optional_str(locale)
    targets = held_targets(unit)
    if key is not None:
        return _target_for(targets, key)
    if len(targets) == 1:
        for only in targets.values():
            return _check_optional_target(only)
    if unit.target is None:
        return None
    return TargetData(text=unit.target, status=unit.status)


def target_text(data: Data, locale: str | None) -> str | None:
    """The unit's target text for `locale`, falling back to its legacy text."""
    unit = _check_data(data)
    selected = selected_target(unit, locale)
    if selected is None:
        return unit.target
    return selected.text


def target_status(data: Data, locale: str | None) -> TranslationStatus:
    """The unit's status for `locale`, falling back to its own status."""
    unit = _check_data(data)
    selected = selected_target(unit, locale)
    if selected is None:
        return unit.status
    return selected.status


def adopt_target(unit: Data, entry: TargetData) -> None:
    """Move `entry` into the unit's own target fields and empty its targets,
    as a file with a single target language gives every unit."""
    # Read without making the containers the entry does not hold.
    unit.targets = OMITTED_DICT
    unit.target = entry.text
    # An entry that knows no status (a TMX variant) leaves the unit's own.
    if entry.status is not TranslationStatus.UNKNOWN:
        unit.status = entry.status
    if entry.plural is not None:
        unit.plural = entry.plural
    # An entry that holds no meta (a TMX variant: the `tu` holds the counts
    # and dates) leaves the unit's own.
    meta = held_meta(entry)
    if meta is not OMITTED_META and meta != OMITTED_META:
        unit.meta = meta
    comments = held_comments(entry)
    if comments:
        unit.comments = list(comments)
    extensions = held_extensions(entry)
    if extensions:
        unit.extensions.update(extensions)
    if adopt_compact_target_tags(unit, entry):
        return
    tags = unit.tags
    entry_tags = entry.tags
    if tags is None and entry_tags is not None and (entry_tags.tag_map or entry_tags.parts):
        # A plain source beside a coded translation: the codes stay the target's.
        tags = Tags()
        unit.tags = tags
    if tags is not None:
        tags.target_tag_map = entry_tags.tag_map if entry_tags is not None else OMITTED_DICT
        tags.target_parts = entry_tags.parts if entry_tags is not None else OMITTED_LIST


def single_target_locale(target_locale: str | None, target_locales: tuple[str, ...]) -> str | None:
    """The one target locale a document names, or None: its target locale
    when it lists no other."""
    if target_locale is None:
        return None
    for locale in target_locales:
        if not same_locale(locale, target_locale):
            return None
    return target_locale


# --- locale helpers -------------------------------------------------------------


def _extend_unique(target: list[str], values: Iterable[object]) -> None:
    for value in values:
        text = _check_str(value)
        if text and text not in target:
            target.append(text)


def _unique_locales(values: Iterable[object]) -> tuple[str, ...]:
    found: list[str] = []
    _extend_unique(found, values)
    return tuple(found)


def _validate_locale_count(locales: tuple[str, ...]) -> None:
    checked = _check_tuple(locales)
    limit = _MAX_SPLIT_TARGET_LOCALES
    if len(checked) > limit:
        raise ValueError("target split supports at most " + str(limit) + " locales")


def _validate_requested_locales(locales: tuple[str, ...]) -> None:
    for value in _check_tuple(locales):
        if not _check_str(value).strip():
            raise ValueError("target locales cannot contain an empty value")


def _legacy_target_locale(target_locale: str | None, target_locales: tuple[str, ...]) -> str | None:
    """The locale that the units' legacy `target` fields belong to, if any."""
    declared = _check_optional_str(target_locale)
    if declared is not None:
        return declared
    distinct = _unique_locales(_check_tuple(target_locales))
    if len(distinct) == 1:
        return distinct[0]
    return None


def _document_target_locales(document: BaseStructure) -> tuple[str, ...]:
    checked = _check_base_structure(document)
    found: list[str] = []
    _extend_unique(found, _check_tuple(checked.target_locales))
    if checked.target_locale is not None:
        _extend_unique(found, (checked.target_locale,))
    for unit in checked.data.values():
        _extend_unique(found, _check_data(unit).targets.keys())
    return tuple(found)


# --- in-memory documents ----------------------------------------------------------


def select_target(document: BaseStructure, locale: str) -> BaseStructure:
    """A single-target copy of the document for `locale`, every unit kept."""
    return target_selection(document, locale, include_missing=True)


def target_selection(document: BaseStructure, locale: str, *, include_missing: bool) -> BaseStructure:
    checked = _check_base_structure(document)
    key = _check_str(locale)
    keep_missing = _check_bool(include_missing)
    legacy = _legacy_target_locale(checked.target_locale, checked.target_locales)
    units: dict[str, Data] = {}
    for unit_id, value in checked.data.items():
        name = _check_str(unit_id)
        unit = _check_data(value)
        selected = _target_for(held_targets(unit), key)
        keep_legacy = unit.target is not None and legacy is not None and same_locale(legacy, key)
        if selected is not None or keep_legacy or keep_missing:
            units[name] = _clone_for_target(unit, selected, keep_legacy=keep_legacy)
    language = base_language(key)
    return BaseStructure(
        source_locale=checked.source_locale,
        target_locale=key,
        data=units,
        target_locales=(key,),
        format_version=checked.format_version,
        export_origin=checked.export_origin,
        export_timestamp=checked.export_timestamp,
        source_language=checked.source_language,
        target_language=language,
        target_languages=(language,),
        extensions=dict(checked.extensions),
    )
_select_target = target_selection


def split_targets(
    document: BaseStructure, target_locales: tuple[str, ...] = (), *, include_missing: bool = True
) -> dict[str, BaseStructure]:
    """One single-target document per locale, all held in memory.

    With no requested locales, every locale the document mentions is used.
    """
    checked = _check_base_structure(document)
    requested = _check_tuple(target_locales)
    keep_missing = _check_bool(include_missing)
    _validate_requested_locales(requested)
    locales = _unique_locales(requested if requested else _document_target_locales(checked))
    _validate_locale_count(locales)
    result: dict[str, BaseStructure] = {}
    for locale in locales:
        result[locale] = target_selection(checked, locale, include_missing=keep_missing)
    return result


# --- single-target unit copies ------------------------------------------------------
# Each record copies itself (`_copy`, beside its class); these are the copies
# by record kind that callers name, each a call to that copy.


def _clone_plural(value: Plural | None) -> Plural | None:
    return None if value is None else value._copy()


def _clone_meta(value: Meta) -> Meta:
    return value._copy()


def _clone_origin(value: Origin | None) -> Origin | None:
    return None if value is None else value._copy()


def _clone_comments(values: list[Comment]) -> list[Comment]:
    return _copied_comments(values)


def _clone_context(value: AdjacentContext | None) -> AdjacentContext | None:
    return None if value is None else value._copy()


def _clone_tag_map(values: dict[str, TieData]) -> dict[str, TieData]:
    return copied_tie_map(values)


def _clone_parts(values: list[SegmentPart]) -> list[SegmentPart]:
    return copied_parts(values)


def _clone_tags(value: Tags | None) -> Tags | None:
    return None if value is None else value._copy()


def _clone_target_tags(value: TargetTags | None) -> TargetTags | None:
    return None if value is None else value._copy()


def _set_target_tags(data: Data, value: TargetTags | None) -> None:
    """The unit's target side of its tags becomes a copy of `value`; without
    one, it is cleared."""
    unit = _check_data(data)
    checked: object = value
    if checked is not None and not isinstance(checked, TargetTags):
        raise _type_error("varno.data.structure.TargetTags or None", checked)
    copy = _clone_target_tags(value)
    tags = unit.tags
    if tags is None:
        if copy is not None:
            unit.tags = Tags(target_tag_map=copy.tag_map, target_parts=copy.parts)
    elif copy is None:
        _clear_target_tags(unit)
    else:
        tags.target_tag_map = copy.tag_map
        tags.target_parts = copy.parts


def _clear_target_tags(data: Data) -> None:
    # The source side stays: a unit without a target still shows its source codes.
    tags = _check_data(data).tags
    if tags is not None:
        tags.target_tag_map = OMITTED_DICT
        tags.target_parts = OMITTED_LIST


# --- split item sources ---------------------------------------------------------------


class _ClosableIterator(Protocol):
    def close(self) -> None: ...


class _SplitLifetime:
    """Whether the split that handed out a document is still open."""

    active: bool

    def __init__(self) -> None:
        self.active = False


def _close_iterator(items: object) -> None:
    close: object = getattr(items, "close", None)
    if close is not None:
        closer: Any = close
        closer()


class _LazyVarnoItems:
    """The units of one spool file, read from the start at every iteration
    while the split that owns the file is open."""

    _path: Path
    _active: set[_ClosableIterator]
    _lifetime: _SplitLifetime

    def __init__(self, path: Path, active: set[_ClosableIterator], lifetime: _SplitLifetime) -> None:
        checked_active: object = active
        if not isinstance(checked_active, set):
            raise _type_error("set", checked_active)
        checked_lifetime: object = lifetime
        if not isinstance(checked_lifetime, _SplitLifetime):
            raise _type_error("varno.data.targets._SplitLifetime", checked_lifetime)
        self._path = path
        self._active = active
        self._lifetime = lifetime

    def __iter__(self) -> Iterator[ExtractItem]:
        return self._iter_items()

    def _iter_items(self) -> Iterator[ExtractItem]:
        return _LazyVarnoPass(self._path, self._active, self._lifetime)


class _LazyVarnoPass:
    """One pass over a spool file.

    A class rather than a generator: a pass that its consumer drops half-way
    must still close its reader and leave the split's set, and compiled
    generators are not finalized when dropped.
    """

    _path: Path
    _active: set[_ClosableIterator]
    _lifetime: _SplitLifetime
    _extraction: Any
    _started: bool
    _finished: bool

    def __init__(self, path: Path, active: set[_ClosableIterator], lifetime: _SplitLifetime) -> None:
        self._path = path
        self._active = active
        self._lifetime = lifetime
        self._extraction = None
        self._started = False
        self._finished = False

    def __iter__(self) -> _LazyVarnoPass:
        return self

    def __next__(self) -> ExtractItem:
        if self._finished:
            raise StopIteration
        if not self._started:
            self._start()
        if not self._lifetime.active:
            # The split closed while this pass was suspended. Ending quietly
            # would hand the consumer a truncated document as if complete.
            self._finish()
            raise RuntimeError(_CLOSED_MID_PASS + str(self._path))
        try:
            item: object = next(self._extraction)
            return _checked_item(item)
        except BaseException:
            self._finish()
            raise

    def _start(self) -> None:
        self._started = True
        if not self._lifetime.active:
            self._finished = True
            # The spool files are gone (or going) once the split closed.
            raise FileNotFoundError(str(self._path))
        try:
            extractor_class = upward.bound("varno_spool_reader")
            extractor: Any = extractor_class(str(self._path), eager=False)
            extraction: object = extractor.extract()
            if getattr(extraction, "close", None) is None:
                raise RuntimeError("Varno extraction iterator is not closable")
        except BaseException:
            self._finished = True
            raise
        self._extraction = extraction
        # Registered so that closing the split can close a suspended pass.
        self._active.add(self._extraction)

    def _finish(self) -> None:
        self._finished = True
        extraction = self._extraction
        if extraction is None:
            return
        extraction.close()
        self._extraction = None
        self._active.discard(extraction)

    def close(self) -> None:
        """End the pass early, releasing its reader; repeatable."""
        self._finish()

    def __del__(self) -> None:
        self.close()


class _NativeTargetItems:
    """The units of the source spool reduced to one locale by the native reader."""

    _path: Path
    _locale: str
    _legacy_locale: str | None
    _include_missing: bool
    _cancellation: Any

    def __init__(
        self, path: Path, locale: str, legacy_locale: str | None, include_missing: bool, cancellation: Any
    ) -> None:
        self._path = path
        self._locale = _check_str(locale)
        self._legacy_locale = _check_optional_str(legacy_locale)
        self._include_missing = _check_bool(include_missing)
        self._cancellation = cancellation

    def __iter__(self) -> Iterator[ExtractItem]:
        return self._iter_items()

    def _iter_items(self) -> Iterator[ExtractItem]:
        try:
            reader: Any = native_attribute("VarnoReader")(str(self._path))
        except ValueError as error:
            raise varno_refusal(self._path, error) from None
        try:
            while True:
                _raise_if_cancelled(self._cancellation)
                try:
                    batch: object = reader.read_target_batch(
                        self._locale, self._legacy_locale, self._include_missing, _NATIVE_BATCH_SIZE
                    )
                except ValueError as error:
                    raise varno_refusal(self._path, error) from None
                if not isinstance(batch, list):
                    raise _type_error("list", batch)
                if not batch:
                    return
                yield from batch
        finally:
            reader.close()


def _raise_if_cancelled(cancellation: Any) -> None:
    # The check lives with the durable writes, which a read that splits
    # nothing never loads: it is imported once a cancellation is given.
    if cancellation is not None:
        from varno.io.atomic import raise_if_cancelled

        raise_if_cancelled(cancellation)


def _discovering_items(
    items: Iterable[object], locales: list[str], cancellation: Any
) -> Iterator[ExtractItem]:
    """`items` passed on unchanged, recording every target locale met into `locales`."""
    checked_locales: object = locales
    if not isinstance(checked_locales, list):
        raise _type_error("list", checked_locales)
    return _discover(items, locales, cancellation)


def _discover(items: Iterable[object], locales: list[str], cancellation: Any) -> Iterator[ExtractItem]:
    iterator = iter(items)
    try:
        for item in iterator:
            unit_id, unit = _checked_item(item)
            _raise_if_cancelled(cancellation)
            _extend_unique(locales, held_targets(unit).keys())
            _validate_locale_count(tuple(locales))
            yield unit_id, unit
    finally:
        _close_iterator(iterator)


# --- streaming split ---------------------------------------------------------------------


def _streaming_metadata(
    document: StreamingStructure, target_locale: str | None, items: Any, target_locales: tuple[str, ...]
) -> StreamingStructure:
    """A document of the split: the input's metadata for one target locale;
    the input's own target languages never carry over."""
    checked = _check_streaming_structure(document)
    locale = _check_optional_str(target_locale)
    declared = _check_tuple(target_locales)
    language = None if locale is None else base_language(locale)
    return StreamingStructure(
        source_locale=checked.source_locale,
        target_locale=locale,
        items=items,
        target_locales=declared,
        format_version=checked.format_version,
        export_origin=checked.export_origin,
        export_timestamp=checked.export_timestamp,
        source_language=checked.source_language,
        target_language=language,
        target_languages=() if language is None else (language,),
        extensions=dict(checked.extensions),
    )


def _target_spool_name(index: int) -> str:
    # Locale codes never become file names: the index is always safe.
    return "target-" + str(index) + ".varno"


class StreamingTargetSplit:
    """A context manager that splits a streaming document into one
    single-target streaming document per locale, spooled to temporary files.

    Entering it reads the input's items once; the documents it returns can be
    read as often as wanted until it is left, which deletes the files. The
    files have no names (`SpoolFiles`), so a process killed meanwhile leaves
    nothing in the temporary directory.
    """

    _document: StreamingStructure
    _requested_locales: tuple[str, ...]
    _include_missing: bool
    _cancellation: Any
    _spools: SpoolFiles | None
    _documents: dict[str, StreamingStructure]
    _source_document: StreamingStructure | None
    _active_iterators: set[_ClosableIterator]
    _lifetime: _SplitLifetime
    _consumed: bool

    def __init__(
        self,
        document: StreamingStructure,
        target_locales: tuple[str, ...] = (),
        *,
        include_missing: bool = True,
        _cancellation: Any = None,
    ) -> None:
        self._document = _check_streaming_structure(document)
        requested = _check_tuple(target_locales)
        keep_missing = _check_bool(include_missing)
        _validate_requested_locales(requested)
        self._requested_locales = _unique_locales(requested)
        self._include_missing = keep_missing
        self._cancellation = _cancellation
        self._spools = None
        self._documents = {}
        self._source_document = None
        self._active_iterators = set()
        self._lifetime = _SplitLifetime()
        self._consumed = False
        _validate_locale_count(self._requested_locales)

    def __enter__(self) -> dict[str, StreamingStructure]:
        if self._spools is not None:
            raise RuntimeError("streaming target split is already open")
        if self._consumed:
            raise RuntimeError("streaming target split cannot be reused")
        self._consumed = True
        from varno.io.unnamed_files import SpoolFiles

        spools = SpoolFiles(_SPLIT_DIRECTORY_PREFIX)
        self._spools = spools
        self._lifetime.active = True
        try:
            self._documents = self._spool(spools)
        except BaseException:
            self.close()
            raise
        return self._documents

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        self.close()

    def close(self) -> None:
        """Stop every reader of the spool files and delete them; repeatable."""
        self._lifetime.active = False
        failure: BaseException | None = None
        for iterator in tuple(self._active_iterators):
            try:
                iterator.close()
            except BaseException as error:
                # The files must go even when a reader fails to close; the
                # first failure is reported once everything is released.
                if failure is None:
                    failure = error
        self._active_iterators.clear()
        self._documents = {}
        self._source_document = None
        spools = self._spools
        self._spools = None
        try:
            if spools is not None:
                spools.close()
        finally:
            if failure is not None:
                raise failure

    def _spool(self, spools: SpoolFiles) -> dict[str, StreamingStructure]:
        export_varno = upward.bound("varno_spool_writer")
        requested = self._requested_locales
        if requested and len(requested) <= _MAX_DIRECT_SPLIT_TARGET_LOCALES:
            return self._spool_requested(spools)
        document = self._document
        cancellation = self._cancellation
        locales: list[str] = list(requested)
        _extend_unique(locales, document.target_locales)
        if document.target_locale is not None:
            _extend_unique(locales, (document.target_locale,))

        source_path = spools.new(_SOURCE_SPOOL_NAME)
        source = _streaming_metadata(
            document,
            document.target_locale,
            _discovering_items(document.items, locales, cancellation),
            document.target_locales,
        )
        # The exporter raises AsyncExportCancelled itself when the event is
        # set during its pass; the checks around it cover the gaps between files.
        _raise_if_cancelled(cancellation)
        export_varno(source, source_path, cancellation)
        _raise_if_cancelled(cancellation)
        self._source_document = _streaming_metadata(
            document,
            document.target_locale,
            _LazyVarnoItems(source_path, self._active_iterators, self._lifetime),
            document.target_locales,
        )

        order = requested if requested else tuple(locales)
        _validate_locale_count(order)
        legacy = _legacy_target_locale(document.target_locale, document.target_locales)
        mapping: dict[str, StreamingStructure] = {}
        for index, locale in enumerate(order):
            path = spools.new(_target_spool_name(index))
            items = _NativeTargetItems(source_path, locale, legacy, self._include_missing, cancellation)
            _raise_if_cancelled(cancellation)
            export_varno(_streaming_metadata(document, locale, items, (locale,)), path, cancellation)
            _raise_if_cancelled(cancellation)
            mapping[locale] = _streaming_metadata(
                document, locale, _LazyVarnoItems(path, self._active_iterators, self._lifetime), (locale,)
            )
        return mapping

    def _source_stream(self) -> StreamingStructure:
        source = self._source_document
        if source is None:
            raise RuntimeError("streaming target split has no spooled source")
        return source

    def _spool_requested(self, spools: SpoolFiles) -> dict[str, StreamingStructure]:
        writer_class = native_attribute("VarnoWriter")
        document = self._document
        cancellation = self._cancellation
        include_missing = self._include_missing
        writers: list[tuple[str, Path, Any]] = []
        legacy = _legacy_target_locale(document.target_locale, document.target_locales)
        iterator = iter(document.items)
        try:
            try:
                for index, locale in enumerate(self._requested_locales):
                    path = spools.new(_target_spool_name(index))
                    header = _streaming_metadata(document, locale, (), (locale,))
                    writer: Any = writer_class(str(path), *header_values(header))
                    writers.append((locale, path, writer))
                for item in iterator:
                    unit_id, unit = _checked_item(item)
                    _raise_if_cancelled(cancellation)
                    for locale, _path, writer in writers:
                        selected = _target_for(held_targets(unit), locale)
                        keep_legacy = unit.target is not None and legacy is not None and same_locale(locale, legacy)
                        if selected is not None or keep_legacy or include_missing:
                            writer.write(unit_id, _clone_for_target(unit, selected, keep_legacy=keep_legacy))
                for _locale, _path, writer in writers:
                    _raise_if_cancelled(cancellation)
                    writer.close()
                _raise_if_cancelled(cancellation)
            except BaseException:
                for _locale, _path, writer in writers:
                    with contextlib.suppress(BaseException):
                        writer.abort()
                raise
        finally:
            _close_iterator(iterator)
        mapping: dict[str, StreamingStructure] = {}
        for locale, path, _writer in writers:
            mapping[locale] = _streaming_metadata(
                document, locale, _LazyVarnoItems(path, self._active_iterators, self._lifetime), (locale,)
            )
        return mapping


# The single-target copy as the writers outside the records take it.
clone_for_target = _clone_for_target
