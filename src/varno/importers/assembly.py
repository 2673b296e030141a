"""Items of a reader into documents.

Eager imports collect every item into an insertion-ordered map under an
optional progress bar, merging repeated unit ids and, for XLIFF, units of
the same identity; lazy streams read one item ahead so that the reader's
metadata are known, and hand the rest to a `StreamingStructure`. A source
that can be closed is closed by whoever consumes it, also on error.
"""

from __future__ import annotations

from collections.abc import Callable, Generator, Iterable, Iterator
from typing import Any, Protocol

from varno.core.collection import collection_paused
from varno.core.progress import progress_bar
from varno.type_checks import expected_type_error
from varno.data.structure import OMITTED_DICT, BaseStructure, Data, StreamingStructure, held_targets
from varno.data.targets import adopt_target, same_locale, single_target_locale
from varno.importers.merge import IdentityIndex, merge_data, merge_data as _merge_data, merged_by_identity, xliff_merge_identity, xliff_merge_identity as _xliff_merge_identity

Item = tuple[str, Data]

_ITEM_TYPE = "tuple[str, varno.data.structure.Data]"


class _Closable(Protocol):
    def close(self) -> None: ...


def _checked_item(item: object) -> Item:
    if isinstance(item, tuple) and len(item) == 2:
        unit_id: object = item[0]
        data: object = item[1]
        if isinstance(unit_id, str) and isinstance(data, Data):
            return (unit_id, data)
    raise expected_type_error(_ITEM_TYPE, item)


def close_iterator(items: object) -> None:
    close: Any = getattr(items, "close", None)
    if close is not None:
        close()
_close_iterator = close_iterator


class CountingItems:
    """Hands a stream's items on unchanged and counts them."""

    def __init__(self, items: Iterable[Any]) -> None:
        self._items = items
        self.count = 0

    def __iter__(self) -> Iterator[Item]:
        return self._counted()

    def _counted(self) -> Generator[Item, None, None]:
        for item in self._items:
            pair = _checked_item(item)
            self.count += 1
            yield pair
_CountingItems = CountingItems


# Items counted before the bar is advanced: advancing it once per item
# would cost more than reading many a unit.
_BAR_STEP = 256


def collect_items(items: Iterable[Any], desc: str, progress: bool, *, merge_xliff: bool = True) -> dict[str, Data]:
    iterator = iter(items)
    bar: Any = progress_bar(None, desc) if progress else None
    try:
        # The reader's generators run inside the pause: every unit is made
        # with the collector stopped.
        with collection_paused():
            return _collect(iterator, merge_xliff, bar)
    finally:
        if bar is not None:
            bar.close()
        close_iterator(iterator)
_collect_items = collect_items


def _collect(source: Iterator[Any], merge_xliff: bool, bar: Any) -> dict[str, Data]:
    collected: dict[str, Data] = {}
    identities: IdentityIndex = {}
    pending = 0
    for item in source:
        if bar is not None:
            pending += 1
            if pending == _BAR_STEP:
                bar.update(pending)
                pending = 0
        unit_id, data = _checked_item(item)
        if merge_xliff:
            identity = xliff_merge_identity(data)
            if identity is not None and merged_by_identity(collected, identities, identity, unit_id, data):
                continue
        # One lookup stores a new id or finds the unit a repeated one joins.
        stored = collected.setdefault(unit_id, data)
        if stored is not data:
            merge_data(stored, data)
    if bar is not None and pending:
        bar.update(pending)
    return collected


ProgressReport = Callable[[int], object] | None


def built_under_bar(
    desc: str, progress: bool, build: Callable[[ProgressReport], BaseStructure | None]
) -> BaseStructure | None:
    """`build` with the collector paused, given the update of a bar labelled
    `desc` when `progress` is true (else None) to advance as its units are
    made; the bar is closed on every way out."""
    with collection_paused():
        bar: Any = progress_bar(None, desc) if progress else None
        try:
            return build(bar.update if bar is not None else None)
        finally:
            if bar is not None:
                bar.close()


def prime_items(items: Iterator[Any]) -> Iterator[Any]:
    try:
        first = next(items)
    except StopIteration:
        return iter(())
    return _prepend_item(first, items)
_prime_items = prime_items


def _prepend_item(first: Any, items: Iterator[Any]) -> Generator[Any, Any, None]:
    try:
        yield first
        yield from items
    finally:
        close_iterator(items)


def streaming_structure(metadata: object, items: Any) -> StreamingStructure:
    if not isinstance(metadata, BaseStructure):
        raise expected_type_error("varno.data.structure.BaseStructure", metadata)
    return StreamingStructure(
        metadata.source_locale,
        metadata.target_locale,
        items,
        metadata.target_locales,
        metadata.format_version,
        metadata.export_origin,
        metadata.export_timestamp,
        metadata.source_language,
        metadata.target_language,
        metadata.target_languages,
        metadata.extensions,
    )
_streaming_structure = streaming_structure


def resolved_target_locale(target_locale: str | None, target_locales: tuple[str, ...], native_target: str) -> str | None:
    if len(target_locales) > 1:
        return None
    if target_locale is not None:
        return target_locale
    if len(target_locales) == 1:
        return target_locales[0]
    if native_target:
        return native_target
    return None
_resolved_target_locale = resolved_target_locale


def _collapse_single_target(data: dict[str, Data], locale: str) -> None:
    for unit in data.values():
        entry = held_targets(unit).get(locale)
        unit.targets = OMITTED_DICT
        if entry is not None:
            adopt_target(unit, entry)


def carry_single_targets(document: BaseStructure) -> None:
    """A document that names one target locale carries every unit's
    translation in the unit's own target fields, whichever format it was
    read from: an edit of `target` is then what every writer writes."""
    locale = single_target_locale(document.target_locale, tuple(document.target_locales))
    if locale is not None:
        _collapse_single_target(document.data, locale)


def single_target_items(items: Iterable[Any], locale: str | None) -> Iterator[Item]:
    """The items of a stream whose document names one target locale, each
    unit with its translation in its own target fields, as the whole
    document has them; closing this closes `items`."""
    source = iter(items)
    try:
        for item in source:
            unit_id, unit = _checked_item(item)
            if locale is not None and not _holds_other_locale(unit, locale):
                _collapse_single_target({unit_id: unit}, locale)
            yield unit_id, unit
    finally:
        close_iterator(source)


def _holds_other_locale(unit: Data, locale: str) -> bool:
    """Whether the unit has a translation of another locale than the one
    the stream named at its start: a later XLIFF `file` of another target
    language. Its translations stay where they are, none left out."""
    for key in held_targets(unit):
        if not same_locale(key, locale):
            return True
    return False


def _tuple(values: Any) -> tuple[str, ...]:
    return tuple(values)



def text_or(value: Any, fallback: str) -> str:
    return value if isinstance(value, str) and value else fallback


def build_varno_structure(extractor: Any, parsed_data: dict[str, Data]) -> BaseStructure:
    return BaseStructure(
        extractor.source_locale,
        extractor.target_locale,
        parsed_data,
        _tuple(extractor.target_locales),
        extractor.format_version,
        extractor.export_origin,
        extractor.export_timestamp,
        extractor.source_language,
        extractor.target_language,
        _tuple(extractor.target_languages),
        dict(extractor.extensions),
    )
_build_varno_structure = build_varno_structure


def build_tmx_structure(extractor: Any, parsed_data: dict[str, Data]) -> BaseStructure:
    target_locales = _tuple(extractor.target_locales)
    document = BaseStructure(
        text_or(extractor.source_locale, extractor.native_source),
        resolved_target_locale(extractor.target_locale, target_locales, extractor.native_target),
        parsed_data,
        target_locales,
        export_origin=extractor.export_origin,
        export_timestamp=extractor.export_timestamp,
        source_language=extractor.source_language,
        target_language=extractor.target_language,
        target_languages=_tuple(extractor.target_languages),
        extensions=dict(extractor.extensions),
    )
    carry_single_targets(document)
    return document
_build_tmx_structure = build_tmx_structure


def build_xliff_structure(extractor: Any, parsed_data: dict[str, Data]) -> BaseStructure:
    document = BaseStructure(
        text_or(extractor.source_locale, ""),
        extractor.target_locale,
        parsed_data,
        _tuple(extractor.target_locales),
        export_origin=extractor.export_origin,
        export_timestamp=extractor.export_timestamp,
        source_language=extractor.source_language,
        target_language=extractor.target_language,
        target_languages=_tuple(extractor.target_languages),
        extensions=dict(extractor.extensions),
    )
    carry_single_targets(document)
    return document
_build_xliff_structure = build_xliff_structure


def _build_tabular_structure(extractor: Any, parsed_data: dict[str, Data]) -> BaseStructure:
    return BaseStructure(
        extractor.source_locale,
        extractor.target_locale,
        parsed_data,
        _tuple(extractor.target_locales),
        export_origin=extractor.export_origin,
        export_timestamp=extractor.export_timestamp,
        source_language=extractor.source_language,
        target_language=extractor.target_language,
        target_languages=_tuple(extractor.target_languages),
        extensions=dict(extractor.extensions),
    )


def build_csv_structure(extractor: Any, parsed_data: dict[str, Data]) -> BaseStructure:
    return _build_tabular_structure(extractor, parsed_data)
_build_csv_structure = build_csv_structure


def build_xlsx_structure(extractor: Any, parsed_data: dict[str, Data]) -> BaseStructure:
    return _build_tabular_structure(extractor, parsed_data)
_build_xlsx_structure = build_xlsx_structure


def _build_markup_structure(extractor: Any, parsed_data: dict[str, Data]) -> BaseStructure:
    return BaseStructure(
        extractor.source_locale,
        extractor.target_locale,
        parsed_data,
        export_origin=extractor.export_origin,
        export_timestamp=extractor.export_timestamp,
        source_language=extractor.source_language,
        target_language=extractor.target_language,
        extensions=dict(extractor.extensions),
    )


def build_html_structure(extractor: Any, parsed_data: dict[str, Data]) -> BaseStructure:
    return _build_markup_structure(extractor, parsed_data)
_build_html_structure = build_html_structure


def build_idml_structure(extractor: Any, parsed_data: dict[str, Data]) -> BaseStructure:
    return _build_markup_structure(extractor, parsed_data)
_build_idml_structure = build_idml_structure


def build_json_i18n_structure(extractor: Any, parsed_data: dict[str, Data]) -> BaseStructure:
    return BaseStructure(
        extractor.source_locale,
        extractor.target_locale,
        parsed_data,
        _tuple(extractor.target_locales),
        export_origin=extractor.export_origin,
        source_language=extractor.source_language,
        target_language=extractor.target_language,
        target_languages=_tuple(extractor.target_languages),
        extensions=dict(extractor.extensions),
    )
_build_json_i18n_structure = build_json_i18n_structure


def _build_po_structure(extractor: Any, parsed_data: dict[str, Data]) -> BaseStructure:
    return BaseStructure(
        extractor.source_locale,
        extractor.target_locale,
        parsed_data,
        export_origin=extractor.export_origin,
        source_language=extractor.source_language,
        target_language=extractor.target_language,
        extensions=dict(extractor.extensions),
    )
