"""The properties of a TMX unit as it read them, kept so that they are
written back as they stood.

A unit's properties become its domain, its context key and its "property."
extensions; those hold one value per key and lose the spelling of the type.
The reader also keeps every such property, in order and as written, as one
JSON list of [type, value] pairs under the extension "tmx_props". A writer
takes the list back: a property whose slot still holds the value last read
for it comes back as it was read, repeats included; a slot changed since is
written once, with the spelling read and the new value; an emptied slot is
left out. Properties the unit gained after reading are the writer's own.
"""

from __future__ import annotations

import json
from collections.abc import Iterable, Mapping, Sequence

from varno._accelerators import STATUS_CODE
from varno.data.structure import Comment, Origin, TranslationStatus

RECORD_KEY = "tmx_props"
PROPERTY_PREFIX = "property."
DOMAIN_SLOT = "domain"
CONTEXT_SLOT = "context"
# The unit's origin and status, which the reader keeps in comments and the
# unit's status rather than in extensions.
PROJECT_SLOT = "project"
SYSTEM_SLOT = "system"
STATUS_SLOT = "status"

# Codes of the status classifier to statuses; code 0 is an unknown word.
STATUS_BY_CODE: tuple[TranslationStatus, ...] = (
    TranslationStatus.UNKNOWN,
    TranslationStatus.APPROVED,
    TranslationStatus.REVIEWED,
    TranslationStatus.TRANSLATED,
    TranslationStatus.NEW,
    TranslationStatus.DRAFT,
    TranslationStatus.REJECTED,
)

_CONTEXT_KEY_TYPES: frozenset[str] = frozenset({"x-context", "x-key"})

# The characters XLIFF's `context-type` cannot hold (its pattern is
# "x-" and no white space), and the escape character itself.
_CONTEXT_TYPE_ESCAPES: dict[str, str] = {" ": "%20", "\t": "%09", "\n": "%0A", "\r": "%0D", "%": "%25"}
_CONTEXT_TYPE_UNESCAPES: dict[str, str] = {escape: character for character, escape in _CONTEXT_TYPE_ESCAPES.items()}
# `context-type` of a property whose type is not itself an XLIFF extension name.
CONTEXT_TYPE_PREFIX = "x-varno-prop:"
# The XLIFF context group that holds a unit's properties.
XLIFF_GROUP_NAME = "varno-tmx"


def unit_group_name(base: str, unit_id: str) -> str:
    """An XLIFF context group's name, unique in its `file` (XLIFF 1.2 keys
    context-group names per file): the group's name and the trans-unit's id."""
    return base + ":" + unit_id


def is_unit_group(name: str, base: str) -> bool:
    """Whether a context group's name is `base`'s, with or without a unit's id."""
    return name == base or name.startswith(base + ":")


def property_key(prop_type: str) -> str:
    """The extension key of a property type without a meaning of its own."""
    lowered = prop_type.lower() if prop_type else "unknown"
    return PROPERTY_PREFIX + lowered.replace(" ", "_").replace("-", "_")


def is_status_type(lowered: str) -> bool:
    """Whether a lower-cased property type names the unit's status."""
    if lowered == "status" or lowered == "x-status":
        return True
    return lowered.startswith("x-") and lowered.endswith("-status")


def status_of_word(word: str) -> TranslationStatus:
    """The status a status property's value names."""
    return STATUS_BY_CODE[STATUS_CODE(word.strip().lower())]


def slot_of(prop_type: str) -> str:
    """Where the reader puts the value of a property of this type."""
    lowered = prop_type.lower()
    if lowered == "x-domain":
        return DOMAIN_SLOT
    if lowered in _CONTEXT_KEY_TYPES:
        return CONTEXT_SLOT
    if lowered == "x-project":
        return PROJECT_SLOT
    if lowered == "x-system":
        return SYSTEM_SLOT
    if is_status_type(lowered):
        return STATUS_SLOT
    return property_key(prop_type)


def encode_record(pairs: Sequence[tuple[str, str]]) -> str:
    return json.dumps([[prop_type, value] for prop_type, value in pairs], ensure_ascii=False, separators=(",", ":"))


def decode_record(text: str) -> list[tuple[str, str]]:
    """The pairs of a record; a value that is no such list gives none."""
    try:
        loaded: object = json.loads(text)
    except ValueError:
        return []
    pairs: list[tuple[str, str]] = []
    if not isinstance(loaded, list):
        return pairs
    for item in loaded:
        if isinstance(item, list) and len(item) == 2 and isinstance(item[0], str) and isinstance(item[1], str):
            pairs.append((item[0], item[1]))
    return pairs


def context_key_of(comments: Iterable[Comment]) -> str | None:
    """The unit's context key: the reader gives every comment the same one."""
    for comment in comments:
        if comment.context_key is not None:
            return comment.context_key
    return None


def _origin_facts(comments: Iterable[Comment]) -> tuple[str | None, str | None]:
    """The first project and system the unit's comments name."""
    project: str | None = None
    system: str | None = None
    for comment in comments:
        origin = comment.origin
        if origin is None:
            continue
        if project is None and origin.project:
            project = origin.project
        if system is None and origin.system:
            system = origin.system
    return project, system


def _current_status(status: TranslationStatus, last_word: str) -> str | None:
    """The status slot's value now: the word read while it still names the
    unit's status, else the status itself; none for no status."""
    if status is TranslationStatus.UNKNOWN:
        return None
    return last_word if status_of_word(last_word) is status else str(status.value)


def recorded_properties(
    extensions: Mapping[str, str], comments: Iterable[Comment], status: TranslationStatus
) -> tuple[list[tuple[str, str]], set[str]]:
    """The properties of the unit's record as they are to be written, and
    the slots the record covers."""
    held = extensions.get(RECORD_KEY)
    if not held:
        return [], set()
    record = decode_record(held)
    last: dict[str, str] = {}
    for prop_type, value in record:
        last[slot_of(prop_type)] = value
    held_comments = list(comments)
    project, system = _origin_facts(held_comments)
    special: dict[str, str | None] = {
        CONTEXT_SLOT: context_key_of(held_comments),
        PROJECT_SLOT: project,
        SYSTEM_SLOT: system,
        STATUS_SLOT: _current_status(status, last[STATUS_SLOT]) if STATUS_SLOT in last else None,
    }
    written: list[tuple[str, str]] = []
    covered: set[str] = set()
    changed_done: set[str] = set()
    for prop_type, value in record:
        slot = slot_of(prop_type)
        current = special[slot] if slot in special else extensions.get(slot)
        if current is None:
            continue
        covered.add(slot)
        if current == last[slot]:
            written.append((prop_type, value))
        elif slot not in changed_done:
            changed_done.add(slot)
            written.append((prop_type, current))
    return written, covered


def context_type_for(prop_type: str) -> str:
    """A property type as an XLIFF `context-type`."""
    if prop_type.startswith("x-") and len(prop_type) > 2 and not any(c in _CONTEXT_TYPE_ESCAPES for c in prop_type):
        return prop_type
    return CONTEXT_TYPE_PREFIX + "".join(_CONTEXT_TYPE_ESCAPES.get(c, c) for c in prop_type)


def prop_type_of(context_type: str) -> str:
    """The property type an XLIFF `context-type` was written for."""
    if not context_type.startswith(CONTEXT_TYPE_PREFIX):
        return context_type
    escaped = context_type[len(CONTEXT_TYPE_PREFIX) :]
    pieces: list[str] = []
    at = 0
    while at < len(escaped):
        character = _CONTEXT_TYPE_UNESCAPES.get(escaped[at : at + 3])
        if character is not None:
            pieces.append(character)
            at += 3
        else:
            pieces.append(escaped[at])
            at += 1
    return "".join(pieces)


# What a unit's properties say that the TMX reader keeps in its comments:
# the context key, the project and the system.
CommentFacts = tuple[str | None, str | None, str | None]


def apply_record(pairs: Sequence[tuple[str, str]], extensions: dict[str, str]) -> CommentFacts:
    """A unit's properties read from another format put where the TMX
    reader puts them; returns the facts that belong in its comments. A
    status property is left to the format's own status."""
    context_key: str | None = None
    project: str | None = None
    system: str | None = None
    if not pairs:
        return context_key, project, system
    for prop_type, value in pairs:
        slot = slot_of(prop_type)
        if slot == CONTEXT_SLOT:
            context_key = value
        elif slot == PROJECT_SLOT:
            project = value
        elif slot == SYSTEM_SLOT:
            system = value
        elif slot != STATUS_SLOT:
            extensions[slot] = value
    extensions[RECORD_KEY] = encode_record(pairs)
    return context_key, project, system


def with_comment_facts(comments: list[Comment], facts: CommentFacts) -> list[Comment]:
    """The comments with the unit's context key and origin, as the TMX
    reader gives them: on every comment, on an empty one when there is none."""
    context_key, project, system = facts
    if context_key is None and project is None and system is None:
        return comments
    if not comments:
        comments = [Comment(context="")]
    for comment in comments:
        if context_key is not None:
            comment.context_key = context_key
        if project is not None or system is not None:
            origin = comment.origin
            if origin is None:
                origin = Origin()
                comment.origin = origin
            if project is not None:
                origin.project = project
            if system is not None:
                origin.system = system
    return comments
