"""The ends of XLIFF 2 codes paired across the segments of one unit.

An `sc` in one segment may be ended by an `ec startRef` in a later segment
of the same `unit`; the reader gives each end alone to its segment. When a
translation leaves one end out, the other must not be written as a
non-isolated code whose partner is gone from the unit: it becomes an
isolated code (`isolated="yes"`, an `ec` then taking an `id` and no
`startRef`). `UnitCodeEnds` holds which starts and ends the targets of all
segments of one unit still hold, and the ids it isolated, to be warned about.
"""

from __future__ import annotations

from collections.abc import Iterable, Mapping, Sequence

from varno.data.structure import CodePart
from varno.data.tag_types import TieData
from varno.io.xml_reading import local_name


def _bare_name(name: str) -> str:
    return local_name(name).rsplit(":", 1)[-1]


def lone_end(tie: TieData) -> str | None:
    """The name, `sc` or `ec`, of a code read without its partner in its segment and
    not isolated (one end of a pair across segments); None otherwise."""
    if tie.pair_id is not None or tie.attributes.get("isolated") == "yes":
        return None
    name = _bare_name(tie.original_name or "")
    if name == "sc" and tie.attributes.get("id"):
        return name
    if name == "ec" and tie.attributes.get("startRef"):
        return name
    return None


def holds_lone_ends(parts: Sequence[object], tag_map: Mapping[str, object]) -> bool:
    """Whether a target holds an end of a pair across segments."""
    for part in parts:
        if isinstance(part, CodePart):
            tie = tag_map.get(part.ref)
            if isinstance(tie, TieData) and lone_end(tie) is not None:
                return True
    return False


class UnitCodeEnds:
    """The starts (`sc` ids) and ends (`ec` startRefs) that the targets of
    one unit's segments hold, and the codes written isolated for want of
    their partner."""

    _starts: set[str]
    _ends: set[str]
    isolated: list[str]

    def __init__(self, targets: Iterable[tuple[Sequence[object], Mapping[str, object]]]) -> None:
        self._starts = set()
        self._ends = set()
        self.isolated = []
        for parts, tag_map in targets:
            for part in parts:
                if not isinstance(part, CodePart):
                    continue
                tie = tag_map.get(part.ref)
                if not isinstance(tie, TieData):
                    continue
                end = lone_end(tie)
                if end == "sc":
                    self._starts.add(tie.attributes.get("id") or "")
                elif end == "ec":
                    self._ends.add(tie.attributes.get("startRef") or "")

    def partner_gone(self, tie: TieData) -> bool:
        """Whether `tie`, one end of a pair across segments, has lost its other end."""
        end = lone_end(tie)
        if end == "sc":
            gone = (tie.attributes.get("id") or "") not in self._ends
        elif end == "ec":
            gone = (tie.attributes.get("startRef") or "") not in self._starts
        else:
            return False
        if gone:
            self.isolated.append(end + " " + repr(tie.attributes.get("id") or tie.attributes.get("startRef") or ""))
        return gone
