"""Reading units back out of a translation memory: one unit by its key,
the child rows (tags, parts, comments) of a list of units, and whole
documents of one pair or of every target locale.
"""

from __future__ import annotations

from collections.abc import Coroutine, Iterable
from typing import Any

from psycopg.rows import class_row

from varno.type_checks import checked_bool, checked_str, expected_type_error
from varno.data.locales import base_language
from varno.data.structure import BaseStructure, Data
from varno.db.session import Connection
from varno.db.memory_core import MemoryCore
from varno.db.models import CommentFetchRow, PartFetchRow, TagFetchRow, UnitFetchRow, UnitWithChildren
from varno.db.queries import (
    FETCH_COMMENTS_FOR_UNITS_QUERY,
    FETCH_PARTS_FOR_UNITS_QUERY,
    FETCH_TAGS_FOR_UNITS_QUERY,
    FETCH_UNIT_BY_KEY_QUERY,
    FETCH_UNITS_BY_SOURCE_QUERY,
    FETCH_UNITS_BY_SOURCE_TARGETS_QUERY,
    FETCH_UNITS_QUERY,
)
from varno.core.logger import logger
from varno.db.readback import (
    allocate_multilingual_key, allocate_multilingual_key as _allocate_multilingual_key,
    multilingual_data, multilingual_data as _multilingual_data,
    newest_per_locale,
    describe_collisions,
    keyed_pair_units,
)
from varno.db.schema import CHILD_COMMENTS, CHILD_PARTS, CHILD_TAGS
from varno.db.serialization import deserialize_unit


def read_unit(
    memory: MemoryCore, unit_key: str, *, source_locale: str = "", target_locale: str = "", include_tags: bool = True
) -> Coroutine[Any, Any, Data]:
    checked_str(unit_key)
    checked_str(source_locale)
    checked_str(target_locale)
    checked_bool(include_tags)
    return _unit(memory, unit_key, source_locale, target_locale, include_tags)


async def _unit(memory: MemoryCore, unit_key: str, source_locale: str, target_locale: str, include_tags: bool) -> Data:
    async with memory._pools.reader.connection() as conn:
        async with conn.cursor(row_factory=class_row(UnitFetchRow)) as cursor:
            await cursor.execute(
                FETCH_UNIT_BY_KEY_QUERY, (unit_key, source_locale, source_locale, target_locale, target_locale)
            )
            row = await cursor.fetchone()
    if row is None:
        raise KeyError(unit_key)
    children = await children_for_units(memory, [row], include_tags)
    return deserialize_unit(children[0])[1]


async def children_for_units(
    memory: MemoryCore, units: list[UnitFetchRow], include_tags: bool, connection: Connection | None = None
) -> list[UnitWithChildren]:
    if not isinstance(units, list):
        raise expected_type_error("list", units)
    checked_bool(include_tags)
    if not units:
        return []
    if connection is not None:
        return await _children_for_units_on_connection(memory, units, include_tags, connection)
    async with memory._pools.reader.connection() as acquired_connection:
        return await _children_for_units_on_connection(memory, units, include_tags, acquired_connection)


async def _children_for_units_on_connection(
    memory: MemoryCore, units: list[UnitFetchRow], include_tags: bool, connection: Connection
) -> list[UnitWithChildren]:
    if not isinstance(units, list):
        raise expected_type_error("list", units)
    checked_bool(include_tags)
    for unit in units:
        if not isinstance(unit, UnitFetchRow):
            raise expected_type_error("varno.db.models.UnitFetchRow", unit)
    # Ids are canonical UUID texts (no quote, comma or brace), sent as one
    # array literal: the driver's per-element array dumping costs more
    # than the lookups themselves. Each child table is asked only for the
    # units that have rows in it.
    tag_ids: list[str] = []
    part_ids: list[str] = []
    comment_ids: list[str] = []
    for unit in units:
        if include_tags and unit.child_rows & CHILD_TAGS:
            tag_ids.append(unit.id)
        if include_tags and unit.child_rows & CHILD_PARTS:
            part_ids.append(unit.id)
        if unit.child_rows & CHILD_COMMENTS:
            comment_ids.append(unit.id)
    tags: list[TagFetchRow] = []
    parts: list[PartFetchRow] = []
    comments: list[CommentFetchRow] = []
    if not (tag_ids or part_ids or comment_ids):
        pass
    elif memory._pipeline:
        # The lookups go out together and come back in one round trip: a
        # stream pays it once per batch instead of three times.
        async with connection.pipeline():
            tags, parts, comments = await _fetch_children(connection, tag_ids, part_ids, comment_ids)
    else:
        tags, parts, comments = await _fetch_children(connection, tag_ids, part_ids, comment_ids)
    # Only units with child rows get an entry.
    tags_by_unit: dict[str, list[TagFetchRow]] = {}
    parts_by_unit: dict[str, list[PartFetchRow]] = {}
    comments_by_unit: dict[str, list[CommentFetchRow]] = {}
    for tag in tags:
        tags_by_unit.setdefault(tag.unit_id, []).append(tag)
    for part in parts:
        parts_by_unit.setdefault(part.unit_id, []).append(part)
    for comment in comments:
        comments_by_unit.setdefault(comment.unit_id, []).append(comment)
    return [
        UnitWithChildren(
            unit=unit,
            tags=tags_by_unit.get(unit.id, []),
            parts=parts_by_unit.get(unit.id, []),
            comments=comments_by_unit.get(unit.id, []),
        )
        for unit in units
    ]


async def _fetch_children(
    connection: Connection, tag_ids: list[str], part_ids: list[str], comment_ids: list[str]
) -> tuple[list[TagFetchRow], list[PartFetchRow], list[CommentFetchRow]]:
    """The tag, part and comment rows of the units named in each list;
    all statements are sent before any result is read, so that in
    pipeline mode they share one round trip."""
    tag_cursor = connection.cursor(row_factory=class_row(TagFetchRow))
    part_cursor = connection.cursor(row_factory=class_row(PartFetchRow))
    comment_cursor = connection.cursor(row_factory=class_row(CommentFetchRow))
    try:
        if tag_ids:
            await tag_cursor.execute(FETCH_TAGS_FOR_UNITS_QUERY, ("{" + ",".join(tag_ids) + "}",))
        if part_ids:
            await part_cursor.execute(FETCH_PARTS_FOR_UNITS_QUERY, ("{" + ",".join(part_ids) + "}",))
        if comment_ids:
            await comment_cursor.execute(FETCH_COMMENTS_FOR_UNITS_QUERY, ("{" + ",".join(comment_ids) + "}",))
        tags: list[TagFetchRow] = await tag_cursor.fetchall() if tag_ids else []
        parts: list[PartFetchRow] = await part_cursor.fetchall() if part_ids else []
        comments: list[CommentFetchRow] = await comment_cursor.fetchall() if comment_ids else []
    finally:
        await tag_cursor.close()
        await part_cursor.close()
        await comment_cursor.close()
    return tags, parts, comments


def read_document(
    memory: MemoryCore, *, source_locale: str, target_locale: str, include_tags: bool = True
) -> Coroutine[Any, Any, BaseStructure]:
    checked_str(source_locale)
    checked_str(target_locale)
    checked_bool(include_tags)
    return _to_document(memory, source_locale, target_locale, include_tags)


async def _to_document(memory: MemoryCore, source_locale: str, target_locale: str, include_tags: bool) -> BaseStructure:
    async with memory._pools.reader.connection() as conn:
        async with conn.cursor(row_factory=class_row(UnitFetchRow)) as cursor:
            await cursor.execute(FETCH_UNITS_QUERY, (source_locale, target_locale))
            rows = await cursor.fetchall()
    children = await children_for_units(memory, rows, include_tags)
    data, collisions = keyed_pair_units(children)
    if collisions:
        logger.warning(
            "Translation-memory pair %r to %r holds %d unit keys that several units share; every unit is read"
            " back, the older ones under suffixed keys: %s",
            source_locale, target_locale, len(collisions), describe_collisions(collisions),
        )
    return BaseStructure(source_locale=source_locale, target_locale=target_locale or None, data=data)


def read_multilingual_document(
    memory: MemoryCore, *, source_locale: str, target_locales: Iterable[str] = (), include_tags: bool = True
) -> Coroutine[Any, Any, BaseStructure]:
    checked_str(source_locale)
    checked_bool(include_tags)
    return _to_multilingual_document(memory, source_locale, target_locales, include_tags)


async def _to_multilingual_document(
    memory: MemoryCore, source_locale: str, target_locales: Iterable[str], include_tags: bool
) -> BaseStructure:
    requested = tuple(target_locales)
    async with memory._pools.reader.connection() as conn:
        async with conn.cursor(row_factory=class_row(UnitFetchRow)) as cursor:
            if requested:
                await cursor.execute(FETCH_UNITS_BY_SOURCE_TARGETS_QUERY, (source_locale, list(requested)))
            else:
                await cursor.execute(FETCH_UNITS_BY_SOURCE_QUERY, (source_locale,))
            rows = await cursor.fetchall()
    children = await children_for_units(memory, rows, include_tags)
    grouped: dict[tuple[str, str, str, str], list[UnitWithChildren]] = {}
    for child in children:
        row = child.unit
        identity = (row.unit_key, row.source_text, row.previous_source, row.next_source)
        grouped.setdefault(identity, []).append(child)
    data: dict[str, Data] = {}
    locales: list[str] = []
    reserved_keys = {row.unit_key for row in rows}
    used_keys: set[str] = set()
    next_suffix: dict[str, int] = {}
    for identity, identity_children in grouped.items():
        output_key = allocate_multilingual_key(identity[0], reserved_keys, used_keys, next_suffix)
        data[output_key] = multilingual_data(newest_per_locale(identity_children), locales)
    return BaseStructure(
        source_locale=source_locale,
        target_locale=None,
        data=data,
        target_locales=tuple(locales),
        target_languages=tuple([base_language(locale) for locale in locales]),
    )
