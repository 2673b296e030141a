"""An XLIFF unit read from its element: a 1.2 `trans-unit` or a 2.x
`segment` (the units the native reader hands over as XML), as a unit id
and its `Data`, with its inline codes, state, notes, extensions and, for
a catalog's unit, its gettext plural form."""

from __future__ import annotations

from typing import Any, TypeAlias

from varno.data.structure import (
    OMITTED_DICT,
    OMITTED_LIST,
    Comment,
    Data,
    Origin,
    SegmentPart,
    Tags,
    TargetData,
    TargetTags,
    TranslationStatus,
)
from varno.data.tag_types import TieData
from varno.io.xml_reading import find_child, local_name
from varno.tmx.prop_record import apply_record, with_comment_facts
from varno.tmx.reader.props import TmxProps
from varno.tmx.tu_attributes import split_tu_contexts
from varno.xliff.reader._elements import attribute
from varno.xliff.reader.file_context import XliffFileContext, check_file_context
from varno.xliff.reader.gettext_plurals import PluralRoot, element_plural
from varno.xliff.reader.tags import XliffTagParser
from varno.xliff.reader.unit_extensions import has_fuzzy_flag, unit_extensions, unit_properties
from varno.xliff.reader.unit_notes import unit_comments
from varno.type_checks import checked_str as _str

SegmentTriple: TypeAlias = tuple[str, dict[str, TieData], list[SegmentPart]]

_V12_STATES: dict[str, TranslationStatus] = {
    "final": TranslationStatus.APPROVED,
    "signed-off": TranslationStatus.APPROVED,
    "translated": TranslationStatus.TRANSLATED,
    "needs-review-translation": TranslationStatus.DRAFT,
    "needs-review-adaptation": TranslationStatus.REVIEWED,
    "needs-review-l10n": TranslationStatus.REVIEWED,
    "new": TranslationStatus.NEW,
    "needs-translation": TranslationStatus.NEW,
}

_V2_STATES: dict[str, TranslationStatus] = {
    "final": TranslationStatus.APPROVED,
    "reviewed": TranslationStatus.REVIEWED,
    "translated": TranslationStatus.TRANSLATED,
    "initial": TranslationStatus.NEW,
}


def parse_unit(
    element: Any,
    file_context: XliffFileContext,
    tag_parser: XliffTagParser,
    plural_roots: dict[str, PluralRoot],
    fragment_plural_group: str | None,
) -> tuple[str, Data]:
    """A 1.2 `trans-unit` as a unit id and its unit."""
    context = check_file_context(file_context)
    source_element = find_child(element, "source")
    target_element = find_child(element, "target")
    source_text, source_map, source_parts = parse_segment(tag_parser, source_element)
    target_text, target_map, target_parts = parse_segment(tag_parser, target_element)
    status = unit_status(target_element)
    raw_id = attribute(element, "id")
    if raw_id is None:
        raw_id = ""
    unit_id = raw_id if raw_id else str(context.index)
    tags = _tags(source_map, source_parts, target_map, target_parts)
    targets = _targets(context, target_element, target_text, status, target_map, target_parts)
    extensions = unit_extensions(element, context, raw_id)
    if has_fuzzy_flag(extensions):
        status = TranslationStatus.DRAFT
    plural = element_plural(element, extensions, plural_roots, fragment_plural_group)
    target = target_text if not targets and target_element is not None else None
    # Properties and `tu` attributes of a TMX unit are kept as the TMX
    # reader keeps them.
    properties, tu_attributes = split_tu_contexts(unit_properties(element))
    facts = apply_record(properties, extensions)
    comments = with_comment_facts(unit_comments(element, "po_msgid" in extensions), facts)
    data = Data(
        source=source_text,
        target=target,
        targets=targets or OMITTED_DICT,
        plural=plural,
        tags=tags,
        status=status,
        comments=comments or OMITTED_LIST,
        extensions=extensions,
    )
    if tu_attributes:
        _apply_tu_attributes(data, tu_attributes)
    return unit_id, data


def parse_v2_segment(
    element: Any, file_context: XliffFileContext, tag_parser: XliffTagParser, version: str
) -> tuple[str, Data]:
    """A 2.x `segment` as a unit id and its unit."""
    context = check_file_context(file_context)
    source_element = find_child(element, "source")
    target_element = find_child(element, "target")
    source_text, source_map, source_parts = parse_segment(tag_parser, source_element)
    target_text, target_map, target_parts = parse_segment(tag_parser, target_element)
    status = v2_status(element)
    unit_element: Any = element.getparent()
    while unit_element is not None and local_name(unit_element.tag) != "unit":
        unit_element = unit_element.getparent()
    unit_part = ""
    if unit_element is not None:
        unit_part = attribute(unit_element, "id") or ""
    segment_part = attribute(element, "id") or ""
    if unit_part and segment_part:
        unit_id = unit_part + ":" + segment_part
    elif segment_part:
        unit_id = segment_part
    elif unit_part:
        unit_id = unit_part
    else:
        unit_id = str(context.index)
    tags = _tags(source_map, source_parts, target_map, target_parts)
    targets = _targets(context, target_element, target_text, status, target_map, target_parts)
    extensions = unit_extensions(element, context, unit_part)
    if segment_part:
        extensions["segment_id"] = segment_part
    extensions["xliff_version"] = version
    target = target_text if not targets and target_element is not None else None
    comments = unit_comments(unit_element if unit_element is not None else element)
    data = Data(
        source=source_text,
        target=target,
        targets=targets or OMITTED_DICT,
        tags=tags,
        status=status,
        comments=comments or OMITTED_LIST,
        extensions=extensions,
    )
    return unit_id, data


def v2_status(element: Any) -> TranslationStatus:
    state = attribute(element, "state")
    if not state:
        state = "initial"
    status = _V2_STATES.get(state.lower())
    return status if status is not None else TranslationStatus.UNKNOWN


def parse_segment(tag_parser: XliffTagParser, element: Any) -> SegmentTriple:
    if element is None:
        return "", {}, []
    text, tag_map, parts = tag_parser.parse_fast(element)
    return _str(text), tag_map, parts


def unit_status(target: Any) -> TranslationStatus:
    """The status a 1.2 `target`'s `state` gives; new without a target."""
    if target is None:
        return TranslationStatus.NEW
    state = attribute(target, "state")
    status = _V12_STATES.get(state.lower() if state else "")
    return status if status is not None else TranslationStatus.UNKNOWN


def _apply_tu_attributes(data: Data, attributes: dict[str, str]) -> None:
    """A TMX `tu`'s attributes carried through XLIFF, given to the unit as
    the TMX reader gives them: the meta, and the creator on every comment."""
    data.meta = TmxProps().parse_meta_attributes(attributes)
    creator = attributes.get("creationid")
    if not creator:
        return
    comments = list(data.comments) if data.comments else [Comment(context="")]
    for comment in comments:
        origin = comment.origin
        if origin is None:
            origin = Origin()
            comment.origin = origin
        origin.creator_id = creator
    data.comments = comments


def _tags(
    source_map: dict[str, TieData],
    source_parts: list[SegmentPart],
    target_map: dict[str, TieData],
    target_parts: list[SegmentPart],
) -> Tags | None:
    if not source_map and not target_map:
        return None
    return Tags(
        source_tag_map=source_map,
        target_tag_map=target_map,
        source_parts=source_parts,
        target_parts=target_parts,
    )


def _targets(
    context: XliffFileContext,
    target_element: Any,
    target_text: str,
    status: TranslationStatus,
    target_map: dict[str, TieData],
    target_parts: list[SegmentPart],
) -> dict[str, TargetData]:
    targets: dict[str, TargetData] = {}
    locale = context.target_locale
    # An empty `target-language` names no language: the translation is the
    # unit's own target, as a file that names none gives it.
    if locale and target_element is not None:
        target_tags = TargetTags(tag_map=target_map, parts=target_parts) if target_map or target_parts else None
        targets[locale] = TargetData(text=target_text, status=status, tags=target_tags)
    return targets
