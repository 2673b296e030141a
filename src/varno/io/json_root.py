"""What a JSON value is, in JSON's own words, for refusals that name the
file and what stands there ("de.json: the JSON root must be an object, not
an array"; "doc.json: source_locale must be a string, not a number")."""

from __future__ import annotations

from os import PathLike, fspath

__all__ = ["root_kind", "root_not_object", "value_kind"]

# What a JSON value is, by its first character.
_KINDS: dict[str, str] = {"[": "an array", '"': "a string", "t": "true", "f": "false", "n": "null"}


def root_kind(first: str) -> str:
    """What a JSON value starting with `first` is ("": none at all)."""
    if not first:
        return "an empty file"
    if first in "-0123456789":
        return "a number"
    return _KINDS.get(first, repr(first))


def root_not_object(path: str | PathLike[str], first: str) -> ValueError:
    return ValueError(f"{fspath(path)}: the JSON root must be an object, not {root_kind(first)}")


def value_kind(value: object) -> str:
    """What a decoded JSON value is."""
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float)):
        return "a number"
    if isinstance(value, str):
        return "a string"
    if isinstance(value, list):
        return "an array"
    if isinstance(value, dict):
        return "an object"
    return type(value).__name__
