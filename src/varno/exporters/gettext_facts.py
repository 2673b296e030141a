"""The gettext facts of a unit read from PO, as the interchange exporters write them.

TMX writes each fact as a `prop` of its `tu`, XLIFF as a `context` of the
trans-unit's "varno-gettext" context group; both readers map the types back
onto the same unit extensions, so a catalog keeps its references, contexts,
flags and plural forms through either format.
"""

from __future__ import annotations

from collections.abc import Mapping

# Extension key and the interchange type that carries it, in writing order.
GETTEXT_PROPS: tuple[tuple[str, str], ...] = (
    ("po_msgid", "x-po-msgid"),
    ("po_msgctxt", "x-po-msgctxt"),
    ("po_msgid_plural", "x-po-msgid-plural"),
    ("gettext_index", "x-po-plural-index"),
    ("po_entry_index", "x-po-entry-index"),
    ("flags", "x-po-flags"),
    ("references", "x-po-references"),
    ("po_previous", "x-po-previous"),
)


def gettext_facts(extensions: Mapping[str, str]) -> list[tuple[str, str]]:
    """The unit's gettext facts as (type, value) pairs, in writing order.

    An empty fact says nothing and is left out, except an empty msgctxt,
    which is a context of its own in gettext.
    """
    facts: list[tuple[str, str]] = []
    for key, fact_type in GETTEXT_PROPS:
        found = extensions.get(key)
        if found is not None and (found or key == "po_msgctxt"):
            facts.append((fact_type, found))
    return facts
