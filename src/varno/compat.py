"""Compatibility helpers shared by the whole package."""

from __future__ import annotations

from enum import Enum
from typing import Any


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


def type_name(value: object) -> str:
    """The type name used in the package's type errors.

    "None" for None, the bare name for built-in types, and module plus
    qualified name for every other class, as the compiled records name them.
    """
    if value is None:
        return "None"
    kind = type(value)
    if kind.__module__ == "builtins":
        return kind.__qualname__
    return f"{kind.__module__}.{kind.__qualname__}"


def expected_type_error(expected: str, value: object) -> TypeError:
    """TypeError "<expected> object expected; got <type of value>"."""
    return TypeError(f"{expected} object expected; got {type_name(value)}")


def checked_str(value: object) -> str:
    if not isinstance(value, str):
        raise expected_type_error("str", value)
    return value


def checked_optional_str(value: object) -> str | None:
    if value is not None and not isinstance(value, str):
        raise expected_type_error("str or None", value)
    return value


def checked_bool(value: object) -> bool:
    if not isinstance(value, bool):
        raise expected_type_error("bool", value)
    return value


def checked_list(value: object) -> list[Any]:
    if not isinstance(value, list):
        raise expected_type_error("list", value)
    return value
