"""The attributes of a TMX `tu` that a unit's facts give: its dates, its
creator and last changer, its usage count and its last use; and those
carried as read (the tool, the data type, the original encoding and
format, the segmentation, the source language), held among the meta's
extensions under `CARRIED_PREFIX` and the attribute's name.

TMX writes them on the `tu`. XLIFF has no place for them: its writers put
each in the unit's TMX context group as a `context` whose type is
`TU_CONTEXT_PREFIX` and the attribute's name, and the XLIFF reader gives
them back to the unit as the TMX reader reads the attributes, so a TMX
file taken through XLIFF keeps them.
"""

from __future__ import annotations

from varno.data.structure import Comment, Data, held_comments, held_extensions, held_meta
from varno.type_checks import checked_optional_str, expected_type_error

TU_CONTEXT_PREFIX = "x-varno-tu:"
CARRIED_PREFIX = "tu_"
CARRIED_TU_ATTRIBUTES: tuple[str, ...] = (
    "creationtool", "creationtoolversion", "datatype", "o-encoding", "o-tmf", "segtype", "srclang"
)

# The largest count a native record holds; a larger one is written as read.
_MAX_NATIVE_COUNT = (1 << 63) - 1


def tu_attributes(unit: Data) -> dict[str, str]:
    """The unit's `tu` attributes after its id, in writing order."""
    attributes: dict[str, str] = {}
    # Read without making the containers a lean unit does not hold.
    meta = held_meta(unit)
    if meta.created:
        attributes["creationdate"] = meta.created
    if meta.updated:
        attributes["changedate"] = meta.updated
    creator = _creator_id(unit)
    if creator:
        attributes["creationid"] = creator
    meta_extensions = held_extensions(meta)
    change_id = checked_optional_str(meta_extensions.get("change_id"))
    if change_id:
        attributes["changeid"] = change_id
    if meta.usage_count is not None:
        attributes["usagecount"] = str(meta.usage_count)
    else:
        beyond = _count_beyond_64_bits(meta_extensions.get("usage_count_raw"))
        if beyond is not None:
            attributes["usagecount"] = beyond
    if meta.last_used:
        attributes["lastusagedate"] = meta.last_used
    for name in CARRIED_TU_ATTRIBUTES:
        carried = checked_optional_str(meta_extensions.get(CARRIED_PREFIX + name))
        if carried:
            attributes[name] = carried
    return attributes


def tu_contexts(unit: Data) -> list[tuple[str, str]]:
    """The unit's `tu` attributes as XLIFF (`context-type`, value) pairs."""
    return [(TU_CONTEXT_PREFIX + name, value) for name, value in tu_attributes(unit).items()]


def split_tu_contexts(pairs: list[tuple[str, str]]) -> tuple[list[tuple[str, str]], dict[str, str]]:
    """A TMX context group's pairs as the unit's properties and its `tu`
    attributes (name to value)."""
    properties: list[tuple[str, str]] = []
    attributes: dict[str, str] = {}
    for context_type, value in pairs:
        if context_type.startswith(TU_CONTEXT_PREFIX) and len(context_type) > len(TU_CONTEXT_PREFIX):
            attributes[context_type[len(TU_CONTEXT_PREFIX) :]] = value
        else:
            properties.append((context_type, value))
    return properties, attributes


def _creator_id(unit: Data) -> str | None:
    """The first creator the unit's comments name, as the TMX reader gives
    the `tu`'s creator to every comment."""
    for comment in held_comments(unit):
        if type(comment) is not Comment:
            raise expected_type_error("varno.data.structure.Comment", comment)
        origin = comment.origin
        if origin is not None and origin.creator_id:
            return origin.creator_id
    return None


def _count_beyond_64_bits(raw: str | None) -> str | None:
    """The written count of a unit whose count no 64-bit record holds, else None."""
    if raw is None or not raw.isascii() or not raw.isdigit():
        return None
    return raw if int(raw) > _MAX_NATIVE_COUNT else None
