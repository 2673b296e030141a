"""The placeholder projection of freshly extracted Office units, with the
common case done here.

A unit whose only markup is the codes of its runs and marks (paired and
standalone custom codes with no text of their own) and whose text can hold no placeholder is
projected in place, as the placeholder engine projects it with the default
syntaxes: each code, in the order of the source parts, becomes the inline
token "{VARNO_P<n>}" in the source text and records its kind, sequence and
token among its attributes. Every other unit goes to the engine through the
general projection. The units are the reader's own fresh records, so they
are changed in place.

Errors: those of the general projection, unchanged.
"""

from __future__ import annotations

from collections.abc import Iterator
from typing import Final

from varno.data.structure import CodePart, Data, Tags, TextPart, held_extensions, held_targets
from varno.data.tag_types import TieType
from varno.parsers.projection import Projection, may_hold_placeholder

ExtractItem = tuple[str, Data]

_KIND: Final = "varno.placeholder.kind"
_SEQUENCE: Final = "varno.placeholder.sequence"
_TOKEN: Final = "varno.placeholder.token"
_RUN_CODES: Final = frozenset({TieType.CUSTOM_OPEN, TieType.CUSTOM_CLOSE, TieType.CUSTOM_STANDALONE})


def _run_code_tags(data: Data) -> Tags | None:
    """The unit's tags when they are run codes alone on a source without
    targets, plural forms or gettext flags; None otherwise."""
    tags = data.tags
    if tags is None or tags.target_parts or tags.target_tag_map:
        return None
    if data.target is not None or held_targets(data) or data.plural is not None or "flags" in held_extensions(data):
        return None
    if may_hold_placeholder(data.source):
        return None
    seen: set[str] = set()
    for part in tags.source_parts:
        if isinstance(part, CodePart):
            code = tags.source_tag_map.get(part.ref)
            if code is None or part.ref in seen or code.type not in _RUN_CODES:
                return None
            if code.attributes or code.original_text != "":
                return None
            seen.add(part.ref)
        elif not isinstance(part, TextPart):
            return None
    return tags if len(seen) == len(tags.source_tag_map) else None


def _project_run_codes(data: Data, tags: Tags) -> None:
    pieces: list[str] = []
    sequence = 0
    for part in tags.source_parts:
        if isinstance(part, TextPart):
            pieces.append(part.value)
            continue
        assert isinstance(part, CodePart)
        sequence += 1
        token = "{VARNO_P" + str(sequence) + "}"
        tags.source_tag_map[part.ref].attributes = {_KIND: "inline", _SEQUENCE: str(sequence), _TOKEN: token}
        pieces.append(token)
    data.source = "".join(pieces)


def project_office_unit(data: Data, general: Projection) -> Data:
    """One unit projected with the default syntaxes and no tag rendering:
    a run-coded unit here, any other by `general`."""
    tags = _run_code_tags(data)
    if tags is None:
        return general.project(data)
    _project_run_codes(data, tags)
    return data


def project_office_items(items: Iterator[ExtractItem], general: Projection) -> Iterator[ExtractItem]:
    """The items projected with the default syntaxes and no tag rendering:
    run-coded units here, the others by `general`."""
    try:
        for unit_id, data in items:
            yield unit_id, project_office_unit(data, general)
    finally:
        close = getattr(items, "close", None)
        if close is not None:
            close()


def project_marked_office_items(
    items: list[ExtractItem], unprojected: list[int], general: Projection
) -> Iterator[ExtractItem]:
    """The items in order, those at the positions `unprojected` names (in
    increasing order) projected as `project_office_items` projects them as
    each is reached, the others as they are."""
    pending = iter(unprojected)
    next_index = next(pending, -1)
    for index, (unit_id, data) in enumerate(items):
        if index == next_index:
            next_index = next(pending, -1)
            yield unit_id, project_office_unit(data, general)
        else:
            yield unit_id, data
