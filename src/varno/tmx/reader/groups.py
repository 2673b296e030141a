"""Holding back gettext plural groups until they are complete.

The TMX and XLIFF readers fill in the first form of a plural group (its
plural text) while they read the later forms. Anything that copies a unit as
soon as it is read, the tag and placeholder projection above all, must
therefore wait until the group has ended: these helpers release the forms of
a group only once the first unit after it has been read, or the input ends.
At most one group is held at a time; nothing is raised here.
"""

from __future__ import annotations

from collections.abc import Iterable, Iterator
from typing import TypeAlias

from varno.data.structure import Data

ExtractItem: TypeAlias = tuple[str, Data]


def plural_group_key(unit: Data) -> str | None:
    """The key shared by the forms of one plural group; None outside groups."""
    if unit.plural is None:
        return None
    key = unit.extensions.get("po_entry_index")
    return key if key is not None else ""


def complete_plural_groups(items: Iterable[ExtractItem]) -> Iterator[ExtractItem]:
    """The items in order, each released only when the reader can no longer
    change it. Closing the result closes `items`."""
    iterator = iter(items)
    group: list[ExtractItem] = []
    group_key: str | None = None
    try:
        for item in iterator:
            key = plural_group_key(item[1])
            if group and key != group_key:
                yield from group
                group = []
            if key is None:
                yield item
            else:
                group.append(item)
            group_key = key
        yield from group
    finally:
        closer = getattr(iterator, "close", None)
        if closer is not None:
            closer()
