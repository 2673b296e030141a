"""Translations a TMX regeneration had no place for.

A TMX regeneration writes only into the variants a `tu` already holds; it
adds none. A unit whose translation has no variant of its language (or
only one without a `seg`) would come out unchanged with nothing said, so
such units are gathered here and named, with the file, in one warning at
the end.
"""

from __future__ import annotations

from typing import Final

from varno.core.logger import logger

# How many of the units are named in the warning; the rest are counted.
_NAMED_UNITS: Final = 10


class UnplacedTranslations:
    """The translations of one regeneration that no variant took, by unit."""

    _named: list[str]
    _count: int

    def __init__(self) -> None:
        self._named = []
        self._count = 0

    def add(self, unit_id: str, locale: str) -> None:
        """Note the unit's translation for `locale` as left out."""
        self._count += 1
        if len(self._named) < _NAMED_UNITS:
            self._named.append(repr(unit_id) + " (" + locale + ")")

    def warn(self, original: object) -> bool:
        """Warn naming the file and the units; False when there are none."""
        count = self._count
        if not count:
            return False
        named = ", ".join(self._named)
        if count > len(self._named):
            named += " and " + str(count - len(self._named)) + " more"
        logger.warning(
            "regeneration of " + repr(str(original)) + " left out " + str(count) + " translation(s): the tu of"
            " the unit has no variant of that language with a segment, and none is added: " + named
        )
        return True
