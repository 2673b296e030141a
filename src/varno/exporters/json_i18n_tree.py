"""The JSON i18n member tree of an export, held in memory.

Units go in one at a time, in document order; every object member keeps
the place where it was created, as the spooled tree does, so a file written
from here is byte for byte the one written from the spool. A clash of two
units' paths is refused when the later unit goes in, with the same message
the spool gives. The units stay in arrival order, so that a tree that grows
past its bound can be handed to the spool unit by unit.
"""

from __future__ import annotations

from collections import deque
from collections.abc import Callable
from typing import Final, TypeAlias

from varno.data.structure import Data

__all__ = ["MemoryTree", "TreeValue", "TreeNode"]


class TreeValue:
    """A string member: the unit whose text it shows."""

    __slots__ = ("key", "unit")

    key: str
    unit: Data

    def __init__(self, key: str, unit: Data) -> None:
        self.key = key
        self.unit = unit


TreeNode: TypeAlias = "dict[str, TreeNode] | TreeValue"
ClashError: TypeAlias = Callable[[str, str], ValueError]

_NO_VALUE: Final = ""


class MemoryTree:
    """The member tree of the units added so far, and those units in order."""

    root: dict[str, TreeNode]
    units: list[tuple[str, Data]]
    _clash: ClashError

    def __init__(self, clash: ClashError) -> None:
        self.root = {}
        self.units = []
        self._clash = clash

    def add(self, key: str, unit: Data, path: tuple[str, ...] | None) -> None:
        """Place the unit at `path` (already checked), or raise its clash;
        without a path (flat output) the unit is only kept."""
        if path is None:
            self.units.append((key, unit))
            return
        parent = self.root
        last = len(path) - 1
        for index in range(last):
            name = path[index]
            child = parent.get(name)
            if child is None:
                branch: dict[str, TreeNode] = {}
                parent[name] = branch
                parent = branch
            elif isinstance(child, TreeValue):
                raise self._clash(child.key, key)
            else:
                parent = child
        name = path[last]
        taken = parent.get(name)
        if taken is not None:
            earlier = taken.key if isinstance(taken, TreeValue) else _first_value_below(taken)
            raise self._clash(earlier, key)
        parent[name] = TreeValue(key, unit)
        self.units.append((key, unit))


def _first_value_below(branch: dict[str, TreeNode]) -> str:
    """The unit that the spool names for a clash with an object member: the
    first string member level by level, each object's members by name."""
    queue: deque[dict[str, TreeNode]] = deque((branch,))
    while queue:
        node = queue.popleft()
        for name in sorted(node):
            child = node[name]
            if isinstance(child, TreeValue):
                return child.key
            queue.append(child)
    return _NO_VALUE
