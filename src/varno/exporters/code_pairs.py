"""Which codes of a segment stand without their partner.

An opening and a closing code of one pair share a `pair_id`; they are
paired in a segment when both stand in it, the closing code after the
opening one (each closing code takes the latest opening code of its pair
not yet taken, so crossing pairs stay pairs). Any other opening or closing
code is unpaired: its partner was left out by a translation, put before it,
or never was in the segment (a code read as isolated has no pair id). The
XLIFF and TMX writers write an unpaired code as their format's isolated
code; the native writers follow the same rule.
"""

from __future__ import annotations

from collections.abc import Mapping, Sequence

from varno.data.structure import CodePart
from varno.data.tag_types import TieData
from varno.exporters.xml_stream import is_close, is_open


def unpaired_codes(parts: Sequence[object], tag_map: Mapping[str, object]) -> set[int]:
    """The indexes of the parts that are unpaired opening or closing codes."""
    unpaired: set[int] = set()
    # The opening codes not yet closed, by pair id, latest last.
    open_codes: dict[str, list[int]] = {}
    for index, part in enumerate(parts):
        if not isinstance(part, CodePart):
            continue
        code = tag_map.get(part.ref)
        if not isinstance(code, TieData):
            continue
        opening = is_open(code.type)
        if not opening and not is_close(code.type):
            continue
        pair_id = code.pair_id
        if pair_id is None:
            unpaired.add(index)
        elif opening:
            open_codes.setdefault(pair_id, []).append(index)
        else:
            waiting = open_codes.get(pair_id)
            if waiting:
                waiting.pop()
            else:
                unpaired.add(index)
    for waiting in open_codes.values():
        unpaired.update(waiting)
    return unpaired
