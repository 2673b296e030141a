"""Argument checks shared by the regeneration entry points.

A failed check raises `TypeError` "<expected> object expected; got <type>",
the type named as the package's type errors name it, a short tuple by the
types of its items.
"""

from __future__ import annotations

from typing import Any

from varno.type_checks import type_name
from varno.data.structure import BaseStructure, StreamingStructure

_DOCUMENT_TYPES = "union[varno.data.structure.BaseStructure, varno.data.structure.StreamingStructure]"
_MAX_NAMED_TUPLE_ITEMS = 10


def _type_label(value: object) -> str:
    if type(value) is tuple:
        items: tuple[Any, ...] = value
        if 1 <= len(items) <= _MAX_NAMED_TUPLE_ITEMS:
            return "tuple[" + ", ".join(_type_label(item) for item in items) + "]"
        if len(items) > _MAX_NAMED_TUPLE_ITEMS:
            return "tuple[<" + str(len(items)) + " items>]"
    return type_name(value)


def _type_error(expected: str, value: object) -> TypeError:
    return TypeError(expected + " object expected; got " + _type_label(value))


def check_document(value: object) -> BaseStructure | StreamingStructure:
    if type(value) is BaseStructure or type(value) is StreamingStructure:
        assert isinstance(value, (BaseStructure, StreamingStructure))
        return value
    raise _type_error(_DOCUMENT_TYPES, value)


def check_locale(value: object) -> str | None:
    if value is None or isinstance(value, str):
        return value
    raise _type_error("str or None", value)


def check_flag(value: object) -> bool:
    if isinstance(value, bool):
        return value
    raise _type_error("bool", value)


def check_indent(value: object) -> int:
    if isinstance(value, int) and not isinstance(value, bool):
        return value
    raise _type_error("int", value)
