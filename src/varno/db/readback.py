"""Rebuilding multilingual units from the rows of the translation memory:
splitting a row's inline tags into their source and target halves, giving
merged units document keys that are unique, and merging the rows of one
unit over its target locales.

The memory stores one row per unit and target locale; a multilingual
document puts those rows back together. Everything here is pure. Wrongly
typed arguments raise TypeError.
"""

from __future__ import annotations

from varno.type_checks import checked_str, expected_type_error
from varno.data.structure import Data, Tags, TargetData, TargetTags
from varno.db.models import UnitWithChildren
from varno.db.serialization import deserialize_unit


def stored_source_tags(tags: Tags | None) -> Tags | None:
    if tags is None:
        return None
    if not isinstance(tags, Tags):
        raise expected_type_error("varno.data.structure.Tags or None", tags)
    return Tags(source_tag_map=dict(tags.source_tag_map), source_parts=list(tags.source_parts))
_source_tags = stored_source_tags


def target_tags(tags: Tags | None) -> TargetTags | None:
    if tags is None:
        return None
    if not isinstance(tags, Tags):
        raise expected_type_error("varno.data.structure.Tags or None", tags)
    if not tags.target_tag_map and not tags.target_parts:
        return None
    return TargetTags(tag_map=dict(tags.target_tag_map), parts=list(tags.target_parts))
_target_tags = target_tags


def allocate_multilingual_key(
    unit_key: str, reserved_keys: set[str], used_keys: set[str], next_suffix: dict[str, int]
) -> str:
    checked_str(unit_key)
    if not isinstance(reserved_keys, set):
        raise expected_type_error("set", reserved_keys)
    if not isinstance(used_keys, set):
        raise expected_type_error("set", used_keys)
    if not isinstance(next_suffix, dict):
        raise expected_type_error("dict", next_suffix)
    if unit_key not in used_keys:
        used_keys.add(unit_key)
        return unit_key
    suffix = next_suffix.get(unit_key, 2)
    while True:
        candidate = f"{unit_key}#{suffix}"
        suffix += 1
        if candidate not in reserved_keys and candidate not in used_keys:
            next_suffix[unit_key] = suffix
            used_keys.add(candidate)
            return candidate
_allocate_multilingual_key = allocate_multilingual_key


def multilingual_data(children: list[UnitWithChildren], locales: list[str]) -> Data:
    if not isinstance(children, list):
        raise expected_type_error("list", children)
    if not isinstance(locales, list):
        raise expected_type_error("list", locales)
    first = deserialize_unit(children[0])[1]
    merged = Data(
        source=first.source,
        tags=stored_source_tags(first.tags),
        previous_context=first.previous_context,
        next_context=first.next_context,
    )
    for child in children:
        data = deserialize_unit(child)[1]
        locale = child.unit.target_locale
        if locale:
            merged.targets[locale] = TargetData(
                text=data.target,
                status=data.status,
                tags=target_tags(data.tags),
                plural=data.plural,
                meta=data.meta,
                comments=data.comments,
                extensions=data.extensions,
            )
            if locale not in locales:
                locales.append(locale)
        else:
            merged.plural = data.plural
            merged.meta = data.meta
            merged.status = data.status
            merged.comments = data.comments
            merged.extensions = data.extensions
    return merged
_multilingual_data = multilingual_data


def newest_per_locale(rows: list[UnitWithChildren]) -> list[UnitWithChildren]:
    """The first row of each target locale of one unit's rows.

    The rows arrive newest first within a locale, so a locale stored twice
    (an older and a newer translation of the same unit) keeps its newest
    translation instead of splitting the unit apart.
    """
    seen: set[str] = set()
    kept: list[UnitWithChildren] = []
    for row in rows:
        locale = row.unit.target_locale
        if locale in seen:
            continue
        seen.add(locale)
        kept.append(row)
    return kept


# How many shared keys a warning names before it counts the rest.
_NAMED_COLLISIONS = 10


def keyed_pair_units(children: list[UnitWithChildren]) -> tuple[dict[str, Data], list[tuple[str, list[str]]]]:
    """The units of one pair's rows (in key order, oldest first within a
    key) keyed for a document, and the keys that several units share with
    the keys their other units got.

    Rows of one unit (one key, source and context) are translations of it
    over time: the newest stands for it. Distinct units under one key (two
    memory exports that number their units the same way) are all kept: the
    unit of the newest row keeps the key, the others get the first free
    "key#N", newest first, right after it in the document."""
    if not isinstance(children, list):
        raise expected_type_error("list", children)
    # key -> identity -> newest row and its position among the rows.
    by_key: dict[str, dict[tuple[str, str, str], tuple[int, UnitWithChildren]]] = {}
    for position, child in enumerate(children):
        if not isinstance(child, UnitWithChildren):
            raise expected_type_error("varno.db.models.UnitWithChildren", child)
        row = child.unit
        identities = by_key.setdefault(row.unit_key, {})
        identities[(row.source_text, row.previous_source, row.next_source)] = (position, child)
    reserved = set(by_key)
    used: set[str] = set()
    next_suffix: dict[str, int] = {}
    data: dict[str, Data] = {}
    collisions: list[tuple[str, list[str]]] = []
    for unit_key, identities in by_key.items():
        newest_first = sorted(identities.values(), key=lambda entry: entry[0], reverse=True)
        others: list[str] = []
        for _, child in newest_first:
            output_key = allocate_multilingual_key(unit_key, reserved, used, next_suffix)
            if output_key != unit_key:
                others.append(output_key)
            data[output_key] = deserialize_unit(child)[1]
        if others:
            collisions.append((unit_key, others))
    return data, collisions


def describe_collisions(collisions: list[tuple[str, list[str]]]) -> str:
    """The shared keys of `keyed_pair_units`, as a warning names them."""
    named = [f"{key!r} (also read as {', '.join(repr(other) for other in others)})"
             for key, others in collisions[:_NAMED_COLLISIONS]]
    rest = len(collisions) - _NAMED_COLLISIONS
    return "; ".join(named) + (f"; and {rest} more keys" if rest > 0 else "")
