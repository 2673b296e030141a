"""The notes the native reader passes in a unit's extensions, under
reserved keys, taken out of them as comments.

The keys: "<unit prefix><number>" for XLIFF 2 unit notes,
"<note prefix><number>.<kind>" for XLIFF 1.2 notes, and "<group
prefix><number>" (".<kind>" for 1.2) for the notes of the groups around a
unit, outer groups first; a unit fragment comes without its groups.
"""

from __future__ import annotations

from typing import Final

from varno.data.structure import Comment, Data

NATIVE_UNIT_NOTE_PREFIX = "__varno_native_xliff_unit_note."
NATIVE_NOTE_PREFIX = "__varno_native_xliff_note."
NATIVE_GROUP_NOTE_PREFIX = "__varno_native_xliff_group_note."
# The id of the gettext plural group around a unit the native reader hands
# over as a fragment, without the group.
NATIVE_PLURAL_GROUP: Final = "__varno_native_xliff_plural_group"
# What the note prefixes (and the plural group's key) begin with.
NATIVE_XLIFF_PREFIX: Final = "__varno_native_xliff_"


def _note_number(key: str) -> int:
    return int(key[len(NATIVE_UNIT_NOTE_PREFIX):])


def _native_note_number(key: str) -> int:
    return int(key[len(NATIVE_NOTE_PREFIX):].split(".", 1)[0])


def _group_note_number(key: str) -> int:
    return int(key[len(NATIVE_GROUP_NOTE_PREFIX):].split(".", 1)[0])


def _native_note_comment(key: str, text: str) -> Comment:
    """A note the native reader read, with the kind its key ends with; a
    2.x note's key names none."""
    if key.endswith(".translator"):
        return Comment(context=text, extensions={"po_comment_kind": "translator"})
    if key.endswith(".extracted"):
        return Comment(context=text, extensions={"po_comment_kind": "extracted"})
    return Comment(context=text)


def native_group_comments(extensions: dict[str, str]) -> list[Comment]:
    """The notes of the groups around the unit, taken out of the
    reserved extensions the native reader passed them in."""
    keys = [key for key in extensions if key.startswith(NATIVE_GROUP_NOTE_PREFIX)]
    if not keys:
        return []
    keys.sort(key=_group_note_number)
    return [_native_note_comment(key, extensions.pop(key)) for key in keys]


def native_unit_comments(extensions: dict[str, str]) -> list[Comment]:
    """The comments the native reader passed as reserved extensions,
    taken out of them: the notes of the groups around the unit, XLIFF 2
    unit notes, then XLIFF 1.2 notes built as the element road builds
    them."""
    # Most units have none: one test per key, and no list made, tells so.
    for key in extensions:
        if key.startswith(NATIVE_XLIFF_PREFIX):
            break
    else:
        return []
    group_comments = native_group_comments(extensions)
    unit_keys: list[str] = []
    note_keys: list[str] = []
    for key in extensions:
        if key.startswith(NATIVE_UNIT_NOTE_PREFIX):
            unit_keys.append(key)
        elif key.startswith(NATIVE_NOTE_PREFIX):
            note_keys.append(key)
    if not unit_keys and not note_keys:
        return group_comments
    unit_keys.sort(key=_note_number)
    comments: list[Comment] = group_comments
    for key in unit_keys:
        comments.append(Comment(context=extensions.pop(key)))
    note_keys.sort(key=_native_note_number)
    for key in note_keys:
        kind = "translator" if key.endswith(".translator") else "extracted"
        comments.append(Comment(context=extensions.pop(key), extensions={"po_comment_kind": kind}))
    return comments


def prepend_comments(data: Data, comments: list[Comment]) -> None:
    """Comments that stand before the unit's own (those of its groups)."""
    if comments:
        data.comments = [*comments, *data.comments]
