"""What the TMX reader takes out of a record the native reader read itself:
its targets from (locale, text) pairs, and the attributes, notes and props
the reader passed in reserved extensions."""

from __future__ import annotations

from typing import Final

from varno.data.structure import TargetData, TranslationStatus, keep_compact_tags
from varno.tmx.reader.props import PropsEntry
from varno.type_checks import checked_str as _str, expected_type_error as _type_error

# Notes and props the native reader read itself:
# "__varno_native_tmx_note.<number>" and "__varno_native_tmx_prop.<number>.<type>".
_NATIVE_ENTRY_PREFIX: Final = "__varno_native_tmx_"
# And the usage and change attributes of the unit: "__varno_native_tmx_attr.<name>".
_NATIVE_ATTRIBUTE_PREFIX: Final = "__varno_native_tmx_attr."


def record_targets(pairs: object, tags: list[object] | None = None) -> dict[str, TargetData]:
    """The targets of a record's (locale, text) pairs, with the compact tags
    the reader gave each pair."""
    if not isinstance(pairs, list):
        raise _type_error("list", pairs)
    if tags is not None and len(tags) != len(pairs):
        raise _type_error("list of one TargetTags or None per target", tags)
    targets: dict[str, TargetData] = {}
    for index, pair in enumerate(pairs):
        if not isinstance(pair, tuple) or len(pair) != 2:
            raise _type_error("tuple[str, str]", pair)
        locale = _str(pair[0])
        text = _str(pair[1])
        # An empty <seg/> is an empty translation, not a missing one.
        entry = TargetData(text=text, status=TranslationStatus.UNKNOWN)
        compact = tags[index] if tags is not None else None
        if compact is not None:
            keep_compact_tags(entry, compact)
        targets[locale] = entry
    return targets


def native_attributes(extensions: dict[str, str]) -> dict[str, str]:
    """The unit's attributes the native reader read itself, by name, taken
    out of the extensions it passed them in."""
    found: list[str] | None = None
    for key in extensions:
        if key.startswith(_NATIVE_ATTRIBUTE_PREFIX):
            if found is None:
                found = []
            found.append(key)
    if found is None:
        return {}
    return {key[len(_NATIVE_ATTRIBUTE_PREFIX) :]: extensions.pop(key) for key in found}


def native_entries(extensions: dict[str, str]) -> list[PropsEntry]:
    """The notes and props the native reader read itself, in document order,
    taken out of the extensions it passed them in."""
    reserved: list[str] | None = None
    for key in extensions:
        if key.startswith(_NATIVE_ENTRY_PREFIX):
            if reserved is None:
                reserved = []
            reserved.append(key)
    if reserved is None:
        return []
    numbered: list[tuple[int, PropsEntry]] = []
    for key in reserved:
        value = extensions.pop(key)
        kind, _, rest = key[len(_NATIVE_ENTRY_PREFIX):].partition(".")
        number, _, prop_type = rest.partition(".")
        numbered.append((int(number), (kind, prop_type, value)))
    if len(numbered) == 1:
        return [numbered[0][1]]
    numbered.sort(key=_entry_number)
    return [entry for _, entry in numbered]


def _entry_number(item: tuple[int, PropsEntry]) -> int:
    return item[0]
