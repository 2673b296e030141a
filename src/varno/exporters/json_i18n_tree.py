"""The JSON i18n member tree of an export, held in memory.

Units go in one at a time, in document order; every object member keeps
the place where it was created, as the spooled tree does, so a file written
from here is byte for byte the one written from the spool. A clash of two
units' paths is refused when the later unit goes in, with the same message
the spool gives. The values stay in arrival order, for flat output.
"""

from __future__ import annotations

from collections import deque
from collections.abc import Callable
from typing import Final, TypeAlias


__all__ = ["MemoryTree", "TreeValue", "TreeNode"]


class TreeValue:
    """A string member: the unit's id and the text it shows in each file."""

    __slots__ = ("key", "texts")

    key: str
    texts: tuple[str, ...]

    def __init__(self, key: str, texts: tuple[str, ...]) -> None:
        self.key = key
        self.texts = texts


TreeNode: TypeAlias = "dict[str, TreeNode] | TreeValue"
ClashError: TypeAlias = Callable[[str, str], ValueError]

_NO_VALUE: Final = ""


class MemoryTree:
    """The member tree of the units added so far, and their values in order."""

    root: dict[str, TreeNode]
    values: list[TreeValue]
    _clash: ClashError

    def __init__(self, clash: ClashError) -> None:
        self.root = {}
        self.values = []
        self._clash = clash

    def add(self, key: str, texts: tuple[str, ...], path: tuple[str, ...] | None) -> None:
        """Place the unit's texts at `path` (already checked), or raise its
        clash; without a path (flat output) they are only kept."""
        value = TreeValue(key, texts)
        if path is None:
            self.values.append(value)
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
        parent[name] = value
        self.values.append(value)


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
