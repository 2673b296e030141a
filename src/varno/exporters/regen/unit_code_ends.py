"""The ends of XLIFF 2 codes paired across the segments of one unit.

An `sc` in one segment may be ended by an `ec startRef` in a later segment
of the same `unit`; the reader gives each end alone to its segment. When a
translation leaves one end out, the other must not be written as a
non-isolated code whose partner is gone from the unit: it becomes an
isolated code (`isolated="yes"`, an `ec` then taking an `id` and no
`startRef`). `UnitCodeEnds` holds which starts and ends the targets of all
segments of one unit still hold, and the ids it isolated, to be warned about.
A pair the unit's sources never close across segments (an `sc` some tool
wrote without its `ec`) was alone when read: it is written as read.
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
    # Those of the unit's sources: the pairs the unit holds across segments.
    _source_starts: set[str] | None
    _source_ends: set[str] | None
    isolated: list[str]

    def __init__(
        self,
        targets: Iterable[tuple[Sequence[object], Mapping[str, object]]],
        sources: Iterable[tuple[Sequence[object], Mapping[str, object]]] | None = None,
    ) -> None:
        self.isolated = []
        self._starts, self._ends = _lone_ends(targets)
        self._source_starts, self._source_ends = _lone_ends(sources) if sources is not None else (None, None)

    def partner_gone(self, tie: TieData) -> bool:
        """Whether `tie`, one end of a pair across segments, has lost its other end."""
        end = lone_end(tie)
        if end == "sc":
            key = tie.attributes.get("id") or ""
            gone = key not in self._ends and (self._source_ends is None or key in self._source_ends)
        elif end == "ec":
            key = tie.attributes.get("startRef") or ""
            gone = key not in self._starts and (self._source_starts is None or key in self._source_starts)
        else:
            return False
        if gone:
            self.isolated.append(end + " " + repr(tie.attributes.get("id") or tie.attributes.get("startRef") or ""))
        return gone


def _lone_ends(sides: Iterable[tuple[Sequence[object], Mapping[str, object]]]) -> tuple[set[str], set[str]]:
    """The ids of the starts and the startRefs of the ends of pairs across
    segments that the texts hold."""
    starts: set[str] = set()
    ends: set[str] = set()
    for parts, tag_map in sides:
        for part in parts:
            if not isinstance(part, CodePart):
                continue
            tie = tag_map.get(part.ref)
            if not isinstance(tie, TieData):
                continue
            end = lone_end(tie)
            if end == "sc":
                starts.add(tie.attributes.get("id") or "")
            elif end == "ec":
                ends.add(tie.attributes.get("startRef") or "")
    return starts, ends
