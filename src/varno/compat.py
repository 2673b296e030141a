"""The package's own base of string enumerations."""

from __future__ import annotations

from enum import Enum


class StrEnum(str, Enum):
    """Base of every string enumeration of the package.

    A member is a ``str`` equal to its value, and converting it to text gives
    the bare value rather than a qualified member name. The package defines
    this itself so that the behaviour does not depend on the interpreter's
    own ``enum.StrEnum``.
    """

    def __str__(self) -> str:
        value: object = self.value
        if not isinstance(value, str):
            raise TypeError(f"{type(self).__name__} member value must be str, not {type(value).__name__}")
        return value
