"""Merging of units that the readers give twice, and re-projection of
already built unit maps.

Two units are merged when they carry the same unit id, or, for XLIFF, the
same merge identity (resource, unit id and segment, source text) with
different target locales: a multilingual XLIFF file holds one `file` element
per language with the same units in each. Merging changes the first unit in
place and never raises.
"""

from __future__ import annotations

from varno.type_checks import checked_str
from varno.data.structure import BaseStructure, Data, held_extensions
from varno.parsers.projection import Projection
from varno.data.read_options import ReadOptions
from varno.types.content import TagSyntax

MergeIdentity = tuple[str, str, str]
# The unit ids registered under each identity, in registration order: one
# id, or a list once a second unit of that identity could not be merged.
IdentityIndex = dict[MergeIdentity, str | list[str]]


def xliff_merge_identity(data: Data) -> MergeIdentity | None:
    extensions = held_extensions(data)
    unit_id = extensions.get("unit_id", "")
    if not unit_id or "resource_index" not in extensions:
        return None
    segment_id = extensions.get("segment_id", "")
    unit_key = f"{unit_id}:{segment_id}" if segment_id else unit_id
    return (extensions.get("resource", ""), unit_key, data.source)
_xliff_merge_identity = xliff_merge_identity


def _can_merge_xliff_targets(existing: Data, incoming: Data) -> bool:
    if existing.target is not None or incoming.target is not None:
        return False
    if not existing.targets and not incoming.targets:
        return False
    return not any(locale in existing.targets for locale in incoming.targets)


def merge_data(existing: Data, incoming: Data) -> None:
    """Fold `incoming` into `existing`.

    Texts, tags and comments are taken from `incoming` only where `existing`
    has none, and an extension key both units carry keeps the value of
    `existing`: the unit that gave the text also gives the facts about it, so
    a merged unit never pairs one unit's text with another unit's
    extensions. Targets are whole records and are added per locale.
    """
    if not existing.source and incoming.source:
        existing.source = incoming.source
    for locale, target in incoming.targets.items():
        existing.targets[locale] = target
    if existing.target is None and incoming.target is not None:
        existing.target = incoming.target
    if existing.tags is None and incoming.tags is not None:
        existing.tags = incoming.tags
    if not existing.comments and incoming.comments:
        existing.comments = incoming.comments
    own = existing.extensions
    for key, value in incoming.extensions.items():
        if key not in own:
            own[key] = value
_merge_data = merge_data


def xliff_native_syntax(extensions: dict[str, str]) -> TagSyntax:
    version = checked_str(extensions.get("xliff_version", "1.2"))
    if version.startswith("2.1"):
        return TagSyntax.XLIFF_21
    if version.startswith("2"):
        return TagSyntax.XLIFF_20
    return TagSyntax.XLIFF_12
_xliff_native_syntax = xliff_native_syntax


def merge_xliff_identities(data: dict[str, Data]) -> dict[str, Data]:
    result: dict[str, Data] = {}
    index: IdentityIndex = {}
    for unit_id, unit in data.items():
        identity = xliff_merge_identity(unit)
        if identity is not None and merged_by_identity(result, index, identity, unit_id, unit):
            continue
        result[unit_id] = unit
    return result
_merge_xliff_identities = merge_xliff_identities


def merged_by_identity(
    result: dict[str, Data], index: IdentityIndex, identity: MergeIdentity, unit_id: str, unit: Data
) -> bool:
    """Merge `unit` into the first unit registered under its identity that
    takes it; when none does, register `unit_id` there and tell the caller
    to store the unit itself.

    The index is looked up once per unit, and an identity that only one
    unit has (nearly all of them) holds that unit's id, not a list."""
    held = index.get(identity)
    if held is None:
        index[identity] = unit_id
        return False
    if isinstance(held, str):
        stored = result[held]
        if _can_merge_xliff_targets(stored, unit):
            merge_data(stored, unit)
            return True
        index[identity] = [held, unit_id]
        return False
    if _merge_into_candidates(result, held, unit):
        return True
    held.append(unit_id)
    return False


def _merge_into_candidates(result: dict[str, Data], candidates: list[str], unit: Data) -> bool:
    for candidate_id in candidates:
        stored = result[candidate_id]
        if _can_merge_xliff_targets(stored, unit):
            merge_data(stored, unit)
            return True
    return False


def project_data_dict(data: dict[str, Data], options: ReadOptions, native_syntax: TagSyntax) -> dict[str, Data]:
    result: dict[str, Data] = {}
    for unit_id, unit in Projection.of(options, native_syntax).items(data.items()):
        result[unit_id] = unit
    return result
_project_data_dict = project_data_dict


def _project_materialized(document: BaseStructure, options: ReadOptions, native_syntax: TagSyntax) -> BaseStructure:
    document.data = project_data_dict(document.data, options, native_syntax)
    return document


def project_marked_materialized(
    document: BaseStructure, left: list[str], options: ReadOptions, native_syntax: TagSyntax
) -> BaseStructure:
    """A document whose reader projected the placeholders of every unit
    but those of `left`: these are projected here, and every unit is
    rendered in the tag syntax asked for."""
    Projection.of(options, native_syntax).units_in_place(document.data, left)
    return document
