"""Properties, notes and usage attributes of TMX translation units.

`TmxProps.parse_all` reads everything a `tu` says about itself in one pass
over its children: usage and date metadata, comments, status, the previous
and next unit, and the remaining properties as extensions. It works through
`parse_entries`, which takes the unit's attributes and its notes and props
as plain entries, so that notes and props the native reader read itself
give exactly the same result. The other methods read one of these facts
each. Dates are kept as written.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, TypeAlias

from varno._accelerators import STATUS_CODE
from varno.type_checks import expected_type_error as _type_error
from varno.data.structure import (
    OMITTED_DICT,
    OMITTED_LIST,
    OMITTED_META,
    AdjacentContext,
    Comment,
    Meta,
    Origin,
    TranslationStatus,
)
from varno.tmx.prop_record import RECORD_KEY, STATUS_BY_CODE, encode_record, is_status_type
from varno.io.xml_reading import element_children, local_name
from varno.tmx.tu_attributes import CARRIED_PREFIX, CARRIED_TU_ATTRIBUTES

# Property types with a meaning of their own; they never become "property." keys.
_KNOWN_PROPS: tuple[str, ...] = (
    "status",
    "x-status",
    "x-project",
    "x-system",
    "x-domain",
    "x-context",
    "x-key",
    "note",
    "x-note",
    "comment",
    "x-comment",
    "x-previous-id",
    "x-previous-source",
    "x-previous-source-text",
    "x-previous-target",
    "x-previous-target-text",
    "x-next-id",
    "x-next-source",
    "x-next-source-text",
    "x-next-target",
    "x-next-target-text",
)

_COMMENT_TYPES: frozenset[str] = frozenset({"note", "x-note", "comment", "x-comment"})
_CONTEXT_KEY_TYPES: frozenset[str] = frozenset({"x-context", "x-key"})

# Adjacent-context property type to (side, field): side 0 is the previous
# unit, 1 the next; field 0 is the unit id, 1 the source, 2 the target.
_ADJACENT_TYPES: dict[str, tuple[int, int]] = {
    "x-previous-id": (0, 0),
    "x-previous-source": (0, 1),
    "x-previous-source-text": (0, 1),
    "x-previous-target": (0, 2),
    "x-previous-target-text": (0, 2),
    "x-next-id": (1, 0),
    "x-next-source": (1, 1),
    "x-next-source-text": (1, 1),
    "x-next-target": (1, 2),
    "x-next-target-text": (1, 2),
}



# A note or prop directly inside a `tu`: "note" or "prop", the prop's type as
# written ("" for a note), and the element's text up to its first child node
# (None when there is none).
PropsEntry: TypeAlias = tuple[str, str, str | None]


def unit_entries(element: Any) -> list[PropsEntry]:
    """The notes and props of a `tu` element, in document order."""
    entries: list[PropsEntry] = []
    for child in element:
        name = local_name(child.tag)
        if name == "note":
            entries.append(("note", "", _optional_text(child.text)))
        elif name == "prop":
            written = _attribute(child, "type")
            entries.append(("prop", written if written is not None else "", _optional_text(child.text)))
    return entries


@dataclass(slots=True, init=False)
class ParsedTmxProps:
    """Everything `TmxProps.parse_all` reads from one translation unit."""

    meta: Meta
    comments: list[Comment]
    previous_context: AdjacentContext | None
    next_context: AdjacentContext | None
    status: TranslationStatus
    extensions: dict[str, str]

    # Written out rather than generated, so that making one (once per unit
    # with notes or props) is a compiled call.
    def __init__(
        self,
        meta: Meta,
        comments: list[Comment],
        previous_context: AdjacentContext | None,
        next_context: AdjacentContext | None,
        status: TranslationStatus,
        extensions: dict[str, str],
    ) -> None:
        self.meta = meta
        self.comments = comments
        self.previous_context = previous_context
        self.next_context = next_context
        self.status = status
        self.extensions = extensions


def _optional_text(value: object) -> str | None:
    if value is None or isinstance(value, str):
        return value
    raise _type_error("str or None", value)


def _attribute(attrs: Any, name: str) -> str | None:
    return _optional_text(attrs.get(name))


def _element_text(element: Any) -> str:
    text = _optional_text(element.text)
    return text if text is not None else ""


def _prop_type(element: Any) -> str:
    value = _attribute(element, "type")
    return value.lower() if value is not None else ""


def _usage_count(value: str | None) -> int | None:
    if value and value.isdecimal():
        return int(value)
    return None


def _adjacent(values: list[str | None]) -> AdjacentContext | None:
    unit_id = values[0]
    source = values[1]
    target = values[2]
    if unit_id or source or target:
        return AdjacentContext(unit_id=unit_id, source=source, target=target)
    return None


def _complete_comments(
    comments: list[Comment], project: str, system: str, creator: str, context_key: str, changedate: str | None
) -> None:
    """Give every comment the unit's origin, context key and a timestamp.

    A unit that names a project, system, creator or context key but has no
    comment gets one empty comment to carry these facts.
    """
    if not comments and (project or system or creator or context_key):
        comments.append(Comment(context=""))
    origin: Origin | None = None
    if system or project or creator:
        origin = Origin(
            system=system if system else None,
            project=project if project else None,
            creator_id=creator if creator else None,
        )
    key = context_key if context_key else None
    for comment in comments:
        comment.origin = origin
        comment.context_key = key
        if not comment.timestamp:
            comment.timestamp = changedate


class TmxProps:
    """Stateless reader of the properties and notes of a TMX `tu`."""

    _known_props: frozenset[str]

    def __init__(self) -> None:
        self._known_props = frozenset(_KNOWN_PROPS)

    def parse_all(self, element: Any) -> ParsedTmxProps:
        return self.parse_entries(element.attrib, unit_entries(element))

    def parse_entries(self, attrs: Any, entries: list[PropsEntry]) -> ParsedTmxProps:
        """What the unit's attributes (a mapping) and entries say."""
        # Units read natively come without attributes: none to look up.
        has_attributes = bool(attrs)
        changedate = _attribute(attrs, "changedate") if has_attributes else None
        creationid = _attribute(attrs, "creationid") if has_attributes else None
        creator = creationid if creationid is not None else ""
        project = ""
        system = ""
        context_key = ""
        comments: list[Comment] = []
        status_words: list[str] = []
        extensions: dict[str, str] = {}
        # Previous and next unit: unit id, source, target.
        previous: list[str | None] = [None, None, None]
        following: list[str | None] = [None, None, None]
        has_content = False
        # The props kept as written, for a writer to give back (prop_record).
        record: list[tuple[str, str]] = []
        for name, written_type, text in entries:
            if name == "note":
                if text:
                    comments.append(Comment(context=text.strip(), timestamp=changedate))
                    has_content = True
                continue
            has_content = True
            value = text if text is not None else ""
            prop_type = written_type.lower()
            if self.is_status_prop(prop_type):
                status_words.append(value.strip().lower())
                record.append((written_type, value))
            elif prop_type == "x-project":
                project = value
                record.append((written_type, value))
            elif prop_type == "x-system":
                system = value
                record.append((written_type, value))
            elif prop_type == "x-domain":
                extensions["domain"] = value
                record.append((written_type, value))
            elif prop_type in _CONTEXT_KEY_TYPES:
                context_key = value
                record.append((written_type, value))
            elif prop_type in _COMMENT_TYPES:
                comments.append(Comment(context=value.strip(), timestamp=changedate))
            else:
                slot = _ADJACENT_TYPES.get(prop_type)
                if slot is not None:
                    side, index = slot
                    if side == 0:
                        previous[index] = value
                    else:
                        following[index] = value
                else:
                    key = "property." + self._normalize_key(prop_type if prop_type else "unknown")
                    extensions[key] = value
                    if not prop_type.startswith("x-po-"):
                        # Gettext data has a road of its own.
                        record.append((written_type, value))
        if record:
            extensions[RECORD_KEY] = encode_record(record)
        usage_count: int | None = None
        meta_extensions: dict[str, str] = {}
        last_used: str | None = None
        creationdate: str | None = None
        if has_attributes:
            usage_count = _usage_count(_attribute(attrs, "usagecount"))
            meta_extensions = self.parse_meta_extensions_from_attrs(attrs)
            last_used = _attribute(attrs, "lastusagedate")
            creationdate = _attribute(attrs, "creationdate")
        if (
            usage_count is None
            and last_used is None
            and creationdate is None
            and changedate is None
            and not has_content
            and not meta_extensions
        ):
            # Nothing to hold: the markers of omitted containers, which
            # the unit built from these keeps none for (never changed here).
            return ParsedTmxProps(
                meta=OMITTED_META,
                comments=OMITTED_LIST,
                previous_context=None,
                next_context=None,
                status=TranslationStatus.UNKNOWN,
                extensions=OMITTED_DICT,
            )
        _complete_comments(comments, project, system, creator, context_key, changedate)
        meta = OMITTED_META
        dated = creationdate or changedate is not None or last_used is not None
        if usage_count is not None or dated or meta_extensions:
            meta = Meta(
                usage_count=usage_count,
                last_used=last_used,
                created=creationdate if creationdate else None,
                updated=changedate,
                extensions=meta_extensions or OMITTED_DICT,
            )
        return ParsedTmxProps(
            meta=meta,
            comments=comments,
            previous_context=_adjacent(previous),
            next_context=_adjacent(following),
            status=self.status_from_values(status_words),
            extensions=extensions,
        )

    def parse_meta(self, element: Any) -> Meta:
        return self.parse_meta_attributes(element.attrib)

    def parse_meta_attributes(self, attrs: Any) -> Meta:
        """The unit's meta of a `tu`'s attributes (a mapping)."""
        creationdate = _attribute(attrs, "creationdate")
        return Meta(
            usage_count=_usage_count(_attribute(attrs, "usagecount")),
            last_used=_attribute(attrs, "lastusagedate"),
            created=creationdate if creationdate else None,
            updated=_attribute(attrs, "changedate"),
            extensions=self.parse_meta_extensions_from_attrs(attrs),
        )

    def parse_comments(self, element: Any) -> list[Comment]:
        attrs: Any = element.attrib
        changedate = _attribute(attrs, "changedate")
        creationid = _attribute(attrs, "creationid")
        creator = creationid if creationid is not None else ""
        project = ""
        system = ""
        context_key = ""
        comments: list[Comment] = []
        for child in element_children(element):
            name = local_name(child.tag)
            if name == "prop":
                prop_type = _prop_type(child)
                value = _element_text(child)
                if prop_type == "x-project":
                    project = value
                elif prop_type == "x-system":
                    system = value
                elif prop_type in _CONTEXT_KEY_TYPES:
                    context_key = value
                elif prop_type in _COMMENT_TYPES:
                    comments.append(Comment(context=value.strip(), timestamp=changedate))
            elif name == "note":
                text = _optional_text(child.text)
                if text:
                    comments.append(Comment(context=text.strip(), timestamp=changedate))
        if not (project or system or creator or context_key or comments):
            return []
        _complete_comments(comments, project, system, creator, context_key, changedate)
        return comments

    def parse_status(self, element: Any) -> TranslationStatus:
        words: list[str] = []
        for child in element_children(element, "prop"):
            if self.is_status_prop(_prop_type(child)):
                words.append(_element_text(child).strip().lower())
        for word in reversed(words):
            status = self.status_from_values([word])
            if status != TranslationStatus.UNKNOWN:
                return status
        return TranslationStatus.UNKNOWN

    def parse_adjacent_context(self, element: Any) -> tuple[AdjacentContext | None, AdjacentContext | None]:
        previous: list[str | None] = [None, None, None]
        following: list[str | None] = [None, None, None]
        for child in element_children(element, "prop"):
            slot = _ADJACENT_TYPES.get(_prop_type(child))
            if slot is None:
                continue
            side, index = slot
            if side == 0:
                previous[index] = _element_text(child)
            else:
                following[index] = _element_text(child)
        return _adjacent(previous), _adjacent(following)

    def parse_meta_extensions(self, element: Any) -> dict[str, str]:
        return self.parse_meta_extensions_from_attrs(element.attrib)

    def parse_meta_extensions_from_attrs(self, attrs: Any) -> dict[str, str]:
        extensions: dict[str, str] = {}
        change_id = _attribute(attrs, "changeid")
        if change_id:
            extensions["change_id"] = change_id
        usage_count = _attribute(attrs, "usagecount")
        if usage_count:
            extensions["usage_count_raw"] = usage_count
        for name in CARRIED_TU_ATTRIBUTES:
            carried = _attribute(attrs, name)
            if carried:
                extensions[CARRIED_PREFIX + name] = carried
        return extensions

    def parse_extensions(self, element: Any) -> dict[str, str]:
        extensions: dict[str, str] = {}
        known = self._known_props
        for child in element_children(element, "prop"):
            raw_type = _attribute(child, "type")
            prop_type = (raw_type if raw_type else "unknown").lower()
            if prop_type in known or self.is_status_prop(prop_type):
                continue
            extensions["property." + self._normalize_key(prop_type)] = _element_text(child)
        return extensions

    def is_status_prop(self, prop_type: str) -> bool:
        return is_status_type(prop_type)

    def _normalize_key(self, value: str) -> str:
        return value.lower().replace(" ", "_").replace("-", "_")

    def status_from_values(self, values: list[str]) -> TranslationStatus:
        for index in range(len(values) - 1, -1, -1):
            word: object = values[index]
            if not isinstance(word, str):
                raise _type_error("str", word)
            code = STATUS_CODE(word)
            if code > 0:
                return STATUS_BY_CODE[code]
        return TranslationStatus.UNKNOWN
