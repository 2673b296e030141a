"""Preparation of a document for writing.

Every writer reads a prepared document: a streaming document with the
input's metadata whose units are made ready for export one at a time, as the
writer pulls them, so that documents of any size stream through.
"""

from __future__ import annotations

from collections.abc import Iterable, Iterator
from typing import Protocol, cast

from varno.compat import checked_bool as _check_bool
from varno.compat import expected_type_error
from varno.data.structure import BaseStructure, Data, StreamingStructure, TargetData

__all__ = ["prepare_export_data", "prepare_export_document"]

Structure = BaseStructure | StreamingStructure

_DOCUMENT_TYPES = "union[varno.data.structure.BaseStructure, varno.data.structure.StreamingStructure]"
_PAIR_TYPE = "tuple[str, varno.data.structure.Data]"


class _Closable(Protocol):
    def close(self) -> None: ...


def prepare_export_document(document: object, *, resolve_placeholders: bool) -> StreamingStructure:
    """A prepared document over `document`; reads no unit."""
    _check_bool(resolve_placeholders)
    source: Iterable[object]
    header: Structure
    if type(document) is BaseStructure:
        header = document
        source = document.data.items()
    elif type(document) is StreamingStructure:
        header = document
        source = document.items
    else:
        raise expected_type_error(_DOCUMENT_TYPES, document)
    return StreamingStructure(
        source_locale=header.source_locale,
        target_locale=header.target_locale,
        items=_prepare_items(source, resolve_placeholders=resolve_placeholders),
        target_locales=header.target_locales,
        format_version=header.format_version,
        export_origin=header.export_origin,
        export_timestamp=header.export_timestamp,
        source_language=header.source_language,
        target_language=header.target_language,
        target_languages=header.target_languages,
        extensions=dict(header.extensions),
    )


def prepare_export_data(data: object, *, resolve_placeholders: bool) -> Data:
    """`data` itself when it has no tag records, else its export-ready copy."""
    _check_bool(resolve_placeholders)
    if type(data) is not Data:
        raise expected_type_error("varno.data.structure.Data", data)
    unit = data
    if not _has_tag_records(unit):
        return unit
    from varno.placeholders import literalize_data, resolve_data

    result: object = resolve_data(unit) if resolve_placeholders else literalize_data(unit)
    if type(result) is not Data:
        raise expected_type_error("varno.data.structure.Data", result)
    return result


def _prepare_items(source_items: Iterable[object], *, resolve_placeholders: bool) -> Iterator[tuple[str, Data]]:
    _check_bool(resolve_placeholders)
    return _prepared_stream(source_items, resolve_placeholders)


def _prepared_stream(source_items: Iterable[object], resolve_placeholders: bool) -> Iterator[tuple[str, Data]]:
    # The source is touched only at the first pull, and closed on every way
    # out once it has been opened: end, error, close() or throw().
    iterator = iter(source_items)
    try:
        for pair in iterator:
            unit_id, unit = _checked_pair(pair)
            yield unit_id, prepare_export_data(unit, resolve_placeholders=resolve_placeholders)
    finally:
        close = getattr(iterator, "close", None)
        if close is not None:
            cast(_Closable, iterator).close()


def _checked_pair(pair: object) -> tuple[str, Data]:
    if type(pair) is tuple and len(pair) == 2:
        unit_id, unit = pair
        if isinstance(unit_id, str) and type(unit) is Data:
            return unit_id, unit
    raise expected_type_error(_PAIR_TYPE, pair)


def _has_tag_records(data: Data) -> bool:
    if data.tags is not None:
        return True
    for target in data.targets.values():
        if type(target) is not TargetData:
            raise expected_type_error("varno.data.structure.TargetData", target)
        if target.tags is not None:
            return True
    return False
