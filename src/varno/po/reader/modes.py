"""The ways a PO or POT file can be read, in a module of their own so that the
doors name their default without loading the reader."""

from __future__ import annotations

from typing import Final

from varno.compat import StrEnum
from varno.type_checks import expected_type_error as _type_error


class PoImportMode(StrEnum):
    """The ways a PO or POT file can be read."""

    AUTO = "auto"
    GETTEXT = "gettext"
    MSGID_AS_SOURCE = "msgid_as_source"
    SOURCE = "source"
    TARGET_AS_SOURCE = "target_as_source"
    MSGID_AS_ID = "msgid_as_id"


_MODE_ALIASES: Final[dict[str, str]] = {
    "msgid_as_source": "gettext",
    "msgid_as_id": "target_as_source",
}


def normalize_po_import_mode(mode: PoImportMode | str) -> PoImportMode:
    """The member for a mode given as a member or its text; aliases resolved, AUTO kept."""
    checked: object = mode
    if isinstance(checked, PoImportMode):
        text: str = checked.value
    elif isinstance(checked, str):
        text = checked
    else:
        raise _type_error("varno.parsers.po.extraction.PoImportMode or str", checked)
    return PoImportMode(_MODE_ALIASES.get(text, text))
