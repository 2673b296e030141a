"""The gettext data of a TMX file made from a PO catalog: the header's
gettext properties under the keys a document read from PO carries, and a
unit's gettext props as its extensions, its plural form and its comments.
"""

from __future__ import annotations

from typing import Any, TypeAlias

from varno.data.structure import Comment, Plural
from varno.io.xml_reading import local_name
from varno.tmx.reader._elements import attribute_text, element_text
from varno.type_checks import (
    checked_optional_str as _optional_str,
    checked_str as _str,
    expected_type_error as _type_error,
)

# (msgid, root `Plural`, root extensions) of an entry, by its root key.
PluralRoot: TypeAlias = tuple[str, Plural, dict[str, str]]

_PLURAL_ROOT_TYPE = "tuple[str, varno.data.structure.Plural, dict]"

# Gettext property types of a unit to the unit extension they fill.
_GETTEXT_KEYS: dict[str, str] = {
    "x-po-msgid": "po_msgid",
    "x-po-msgctxt": "po_msgctxt",
    "x-po-msgid-plural": "po_msgid_plural",
    "x-po-plural-index": "gettext_index",
    "x-po-entry-index": "po_entry_index",
    "x-po-flags": "flags",
    "x-po-references": "references",
    "x-po-previous": "po_previous",
}

# Gettext comment property types to the comment kind they make.
_GETTEXT_COMMENT_KINDS: dict[str, str] = {
    "x-po-translator-comment": "translator",
    "x-po-extracted-comment": "extracted",
}

# Document extensions from the header's gettext properties to the keys a
# document read from PO carries.
_PO_HEADER_KEYS: tuple[tuple[str, str], ...] = (
    ("property.x_po_metadata_json", "po_metadata_json"),
    ("property.x_po_header_translator_comments", "po_header_translator_comments"),
    ("property.x_po_header_extracted_comments", "po_header_extracted_comments"),
    ("property.x_po_header_flags", "po_header_flags"),
    ("property.x_po_header_previous", "po_header_previous"),
)


def normalize_po_header_extensions(extensions: dict[str, str]) -> None:
    """Add the keys a document read from PO carries for the gettext
    properties of a TMX header."""
    for header_key, po_key in _PO_HEADER_KEYS:
        value = extensions.get(header_key)
        if value is not None:
            extensions[po_key] = _str(value)


def _plural_root(entry: object) -> PluralRoot:
    if (
        not isinstance(entry, tuple)
        or len(entry) != 3
        or not isinstance(entry[0], str)
        or not isinstance(entry[1], Plural)
        or not isinstance(entry[2], dict)
    ):
        raise _type_error(_PLURAL_ROOT_TYPE, entry)
    return entry[0], entry[1], entry[2]


def _check_comment(comment: object) -> Comment:
    if not isinstance(comment, Comment):
        raise _type_error("varno.data.structure.Comment", comment)
    return comment


def gettext_fields(
    element: Any, unit_id: str, extensions: dict[str, str], roots: dict[str, PluralRoot]
) -> tuple[Plural | None, list[Comment]]:
    """The gettext facts of a `tu`'s props into `extensions`, the unit's
    plural form (completing its entry's root in `roots`) and the comments
    its comment props make."""
    comments: list[Comment] = []
    for child in element:
        if local_name(child.tag) != "prop":
            continue
        prop_type = attribute_text(child, "type").lower()
        value = element_text(child)
        key = _GETTEXT_KEYS.get(prop_type)
        if key is not None:
            held = extensions.get(key) if key == "po_previous" else None
            if held is not None:
                extensions[key] = _str(held) + "\n" + value
            else:
                extensions[key] = value
            continue
        kind = _GETTEXT_COMMENT_KINDS.get(prop_type)
        if kind is not None:
            comments.append(Comment(context=value, extensions={"po_comment_kind": kind}))
    if comments:
        # Extracted comments carry the entry's context, as a PO reading
        # gives them, whether or not the entry has plural forms.
        msgctxt = _optional_str(extensions.get("po_msgctxt"))
        for comment in comments:
            if comment.extensions.get("po_comment_kind") == "extracted":
                comment.context_key = msgctxt
    plural_index = _optional_str(extensions.get("gettext_index"))
    plural_msgid = _optional_str(extensions.get("po_msgid_plural"))
    if plural_index is None and plural_msgid is None:
        return None, comments
    index = plural_index if plural_index else "0"
    entry_index = _optional_str(extensions.get("po_entry_index"))
    if entry_index:
        root_key = entry_index
    else:
        root_key = unit_id.rsplit("[", 1)[0]
    held_msgid = _optional_str(extensions.get("po_msgid"))
    msgid = held_msgid if held_msgid is not None else ""
    plural_text = plural_msgid if plural_msgid is not None else ""
    entry: object = roots.get(root_key)
    plural: Plural
    if entry is None or index == "0":
        plural = Plural(variant=plural_text, extensions={"gettext_index": index})
        roots[root_key] = (msgid, plural, extensions)
    else:
        root_msgid, root_plural, root_extensions = _plural_root(entry)
        if not msgid:
            msgid = root_msgid
        if not root_plural.variant and plural_text:
            root_plural.variant = plural_text
            root_extensions["po_msgid_plural"] = plural_text
        plural = Plural(variant=plural_text, extensions={"gettext_index": index})
    if "po_msgid" not in extensions:
        extensions["po_msgid"] = msgid
    if plural_text and "po_msgid_plural" not in extensions:
        extensions["po_msgid_plural"] = plural_text
    if "gettext_index" not in extensions:
        extensions["gettext_index"] = index
    if "po_entry_index" not in extensions:
        extensions["po_entry_index"] = root_key
    return plural, comments


def merge_po_comments(comments: list[Comment], structured: list[Comment]) -> None:
    if not structured:
        return
    # The notes were read without the spaces around them; a comment
    # line keeps its own (`#  x` is " x"), and its note is the same.
    contexts: set[str] = set()
    for comment in structured:
        contexts.add(_check_comment(comment).context.strip())
    kept: list[Comment] = []
    for comment in comments:
        if _check_comment(comment).context.strip() not in contexts:
            kept.append(comment)
    kept.extend(structured)
    comments.clear()
    comments.extend(kept)


def has_fuzzy_flag(extensions: dict[str, str]) -> bool:
    flags = _optional_str(extensions.get("flags"))
    if not flags:
        return False
    for piece in flags.split(","):
        if piece.strip() == "fuzzy":
            return True
    return False
