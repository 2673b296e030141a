"""The units of one extraction reply, built by the native module straight
from the worker's UNIT frames.

`UnitFrames` collects the units of a reply in order. `take` hands the
native decoder a run of whole frames; it builds the units of the UNIT
frames it reads exactly as `unit_payload_to_data` would and stops at the
first frame it does not take (any other frame type, a frame of another
request, a payload of another shape), which the caller then reads with the
Python codec and, for a unit, passes to `add`. With `link`, every unit is
linked to its neighbours in the same part and stamped with the fingerprint,
as `_with_adjacent_context_items` does; with `project`, the units the
default projection handles without the placeholder engine (run codes on a
text that can hold no placeholder, and plain texts without placeholder
characters) come projected, and `unprojected` names the positions of the
others.

Errors: `TypeError` for wrongly typed arguments; nothing else is raised
here, since every frame the decoder might read otherwise is left to the
caller's codec.
"""

from __future__ import annotations

from typing import Any

from varno.data.structure import AdjacentContext, Data
from varno.office.units import office_part, office_part as _office_part, stamp_fingerprint
from varno.core.native_binding import native_module

ExtractItem = tuple[str, Data]
UnitLink = tuple[str, str, str]



def _decoder() -> Any:
    native: Any = native_module()
    return native.decode_office_unit_frames


def _link(value: object) -> UnitLink | None:
    if value is None:
        return None
    if isinstance(value, tuple) and len(value) == 3:
        unit_id, source, part = value
        if isinstance(unit_id, str) and isinstance(source, str) and isinstance(part, str):
            return unit_id, source, part
    raise TypeError("tuple[str, str, str] or None object expected; got " + type(value).__name__)


class UnitFrames:
    """The units of one reply, in the order of their frames."""

    items: list[ExtractItem]
    unprojected: list[int]
    _request_id: bytes
    _max_frame_bytes: int
    _link: bool
    _fingerprint: str
    _project: bool
    _previous: UnitLink | None
    _decode: Any

    def __init__(self, request_id: bytes, max_frame_bytes: int, *, link: bool, fingerprint: str, project: bool) -> None:
        self.items = []
        self.unprojected = []
        self._request_id = request_id
        self._max_frame_bytes = max_frame_bytes
        self._link = link
        self._fingerprint = fingerprint
        self._project = project
        self._previous = None
        self._decode = _decoder()

    def take(self, frames: list[bytes], start: int) -> int:
        """Builds the units of the frames from `start` on that the decoder
        reads; returns the position of the first frame it left."""
        result: object = self._decode(
            frames,
            start,
            self._request_id,
            self._max_frame_bytes,
            self._link,
            self._fingerprint,
            self._project,
            self._previous,
        )
        if not (isinstance(result, tuple) and len(result) == 5):
            raise TypeError("tuple object expected; got " + type(result).__name__)
        items, unprojected, first, last, stop = result
        if not isinstance(items, list) or not isinstance(unprojected, list) or not isinstance(stop, int):
            raise TypeError("list object expected; got " + type(items).__name__)
        if items:
            if self._link:
                self._link_last(_link(first))
                self._previous = _link(last)
            base = len(self.items)
            self.unprojected.extend(base + index for index in unprojected)
            self.items.extend(items)
        return stop

    def add(self, unit_id: str, data: Data) -> None:
        """A unit the Python codec read, linked like the native ones."""
        if self._link:
            stamp_fingerprint(data, self._fingerprint)
            part = office_part(data)
            previous = self._previous
            if previous is not None and previous[2] == part:
                data.previous_context = AdjacentContext(previous[0], previous[1])
            current = (unit_id, data.source, part)
            self._link_last(current)
            self._previous = current
        self.unprojected.append(len(self.items))
        self.items.append((unit_id, data))

    def _link_last(self, following: UnitLink | None) -> None:
        """Sets the next context of the last unit so far from the unit after it."""
        previous = self._previous
        if not self.items or previous is None or following is None or previous[2] != following[2]:
            return
        self.items[-1][1].next_context = AdjacentContext(following[0], following[1])
