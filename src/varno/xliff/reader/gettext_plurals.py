"""The forms of a gettext plural entry carried through XLIFF.

A catalog's plural entry is written as one unit per form, with ids
"<root>[<index>]", in a plural group (1.2) or with contexts naming its
gettext facts. The first form holds the entry's root: its msgid, its
`Plural` and its extensions, which a later form completes with the
msgid_plural when the first did not carry it.
"""

from __future__ import annotations

from typing import Any, TypeAlias

from varno.data.structure import Plural
from varno.io.xml_reading import find_child
from varno.xliff.reader._elements import attribute, is_plural_group, text_pieces
from varno.type_checks import checked_optional_str as _optional_str

# (msgid, root `Plural`, root extensions) of an entry, by its root id.
PluralRoot: TypeAlias = tuple[str, Plural, dict[str, str]]


def holds_plural_facts(extensions: dict[str, str]) -> bool:
    """Whether a unit's contexts name it a form of a gettext plural entry."""
    return "gettext_index" in extensions or "po_msgid_plural" in extensions


def _set_absent(extensions: dict[str, str], key: str, value: str) -> None:
    if key not in extensions:
        extensions[key] = value


def _set_plural_facts(extensions: dict[str, str], msgid: str, msgid_plural: str, index: str, root_id: str) -> None:
    _set_absent(extensions, "po_msgid", msgid)
    if msgid_plural:
        _set_absent(extensions, "po_msgid_plural", msgid_plural)
    _set_absent(extensions, "gettext_index", index)
    _set_absent(extensions, "po_entry_index", root_id)


def element_plural(
    element: Any, extensions: dict[str, str], roots: dict[str, PluralRoot], fragment_group: str | None
) -> Plural | None:
    """The plural form a 1.2 `trans-unit` is, if any; `fragment_group` is the
    id of the plural group around a unit handed over without it."""
    parent: Any = element.getparent()
    in_group = is_plural_group(parent)
    group_id = attribute(parent, "id") if in_group else fragment_group
    in_group = in_group or fragment_group is not None
    own_id = attribute(element, "id") or ""
    head, bracket, tail = own_id.rpartition("[")
    if not bracket:
        head = own_id
    digits = tail[:-1] if bracket and tail.endswith("]") else ""
    # An id like "p[0]" is a form of a plural entry only in a unit born
    # of a catalog: in a plural group, with contexts of gettext plural
    # facts, or a later form of an entry so begun. Other tools' ids end
    # so too (an element path's "text:p[0]").
    indexed = (
        bool(digits)
        and digits.isdigit()
        and (in_group or holds_plural_facts(extensions) or head in roots)
    )
    if not in_group and not indexed:
        return None
    index = digits if indexed else "0"
    if in_group:
        root_id = group_id if group_id else own_id
    else:
        root_id = head
    source = find_child(element, "source")
    variant = "".join(text_pieces(source)) if source is not None else ""
    root = roots.get(root_id)
    held_msgid_plural = _optional_str(extensions.get("po_msgid_plural"))
    if index == "0" or root is None:
        held_msgid = _optional_str(extensions.get("po_msgid"))
        msgid = held_msgid if held_msgid is not None else variant
        if held_msgid_plural is not None:
            msgid_plural = held_msgid_plural
        else:
            msgid_plural = "" if index == "0" else variant
        plural = Plural(variant=msgid_plural, extensions={"gettext_index": index})
        roots[root_id] = (msgid, plural, extensions)
    else:
        root_msgid, root_plural, root_extensions = root
        msgid = root_msgid
        msgid_plural = held_msgid_plural if held_msgid_plural is not None else variant
        if not root_plural.variant:
            root_plural.variant = msgid_plural
            root_extensions["po_msgid_plural"] = msgid_plural
        plural = Plural(variant=msgid_plural, extensions={"gettext_index": index})
    _set_plural_facts(extensions, msgid, msgid_plural, index, root_id)
    return plural


def record_plural(
    unit_id: str, source: str, extensions: dict[str, str], roots: dict[str, PluralRoot]
) -> Plural | None:
    """The plural form a unit the native reader read itself is, if any."""
    if not unit_id.endswith("]"):
        return None
    pieces = unit_id.rsplit("[", 1)
    if len(pieces) != 2:
        return None
    root_id = pieces[0]
    index = pieces[1][:-1]
    if not index.isdigit():
        return None
    # Only a unit born of a catalog is a plural form (see `element_plural`).
    if not holds_plural_facts(extensions) and root_id not in roots:
        return None
    root = roots.get(root_id)
    if index != "0" and root is not None:
        root_msgid, root_plural, root_extensions = root
        if not root_plural.variant:
            root_plural.variant = source
            root_extensions["po_msgid_plural"] = source
        plural = Plural(variant=source, extensions={"gettext_index": index})
        msgid = root_msgid
        msgid_plural = source
    else:
        msgid_plural = "" if index == "0" else source
        plural = Plural(variant=msgid_plural, extensions={"gettext_index": index})
        roots[root_id] = (source, plural, extensions)
        msgid = source
    _set_plural_facts(extensions, msgid, msgid_plural, index, root_id)
    return plural
