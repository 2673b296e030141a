"""The native interchange module as the bridges reach it, and the checks of
what it hands back.

The module is imported by each call that needs one of its names, at that
call, so that loading a bridge never loads it and a failed import is tried
again by the next call.
"""

from __future__ import annotations

import importlib
from typing import Any

from varno.type_checks import expected_type_error
from varno.data.structure import BaseStructure, StreamingStructure

NATIVE_MODULE = "varno._interchange_native"
BASE_TYPE = "varno.data.structure.BaseStructure"
STREAMING_TYPE = "varno.data.structure.StreamingStructure"


def native(name: str) -> Any:
    """`from varno._interchange_native import <name>`, at each call."""
    module = importlib.import_module(NATIVE_MODULE)
    try:
        return getattr(module, name)
    except AttributeError:
        raise ImportError(f"cannot import name {name!r} from {NATIVE_MODULE!r}", name=NATIVE_MODULE) from None


def checked_int(value: object) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise expected_type_error("int", value)
    return value


def checked_dict(value: object) -> dict[Any, Any]:
    if not isinstance(value, dict):
        raise expected_type_error("dict", value)
    return value


def checked_none(value: object) -> None:
    if value is not None:
        raise expected_type_error("None", value)


def checked_optional_count(value: object) -> int | None:
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, int):
        raise expected_type_error("int or None", value)
    return value


def checked_base(document: object) -> BaseStructure:
    if type(document) is not BaseStructure:
        raise expected_type_error(BASE_TYPE, document)
    assert isinstance(document, BaseStructure)
    return document


def checked_streaming(document: object) -> StreamingStructure:
    if type(document) is not StreamingStructure:
        raise expected_type_error(STREAMING_TYPE, document)
    assert isinstance(document, StreamingStructure)
    return document
