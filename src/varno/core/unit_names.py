"""A unit id as a message names it, short whatever the id.

A unit id can be a whole source text (a PO msgid, a TMX segment read
without an id), tens of kilobytes long; a warning or a refusal that quoted
it whole would bury its cause. `unit_name` quotes a short id whole, as
`repr` does, and cuts a longer one at a character boundary, showing its start,
"..." and its whole length in UTF-8 bytes: `'%1$s %2$s ...' (38892 bytes)`.
The native readers name a unit the same way.
"""

from __future__ import annotations

from typing import Final

# The most UTF-8 bytes of an id a message quotes.
MAX_NAMED_ID_BYTES: Final = 80


def unit_name(unit_id: object) -> str:
    """`unit_id` quoted for a message: `repr` of a short one, the start of a
    longer one with "..." and its length in bytes; "(id not known)" for None."""
    if unit_id is None:
        return "(id not known)"
    if not isinstance(unit_id, str):
        return repr(unit_id)
    encoded = unit_id.encode("utf-8", "surrogatepass")
    if len(encoded) <= MAX_NAMED_ID_BYTES:
        return repr(unit_id)
    cut = MAX_NAMED_ID_BYTES
    while cut > 0 and encoded[cut] & 0xC0 == 0x80:
        cut -= 1
    start = encoded[:cut].decode("utf-8", "surrogatepass")
    quoted = repr(start)
    return quoted[:-1] + "..." + quoted[-1] + " (" + str(len(encoded)) + " bytes)"
