"""The checks of what the native module hands back to the bridges."""

from __future__ import annotations

from typing import Any

from varno.type_checks import expected_type_error
from varno.data.structure import BaseStructure, StreamingStructure

BASE_TYPE = "varno.data.structure.BaseStructure"
STREAMING_TYPE = "varno.data.structure.StreamingStructure"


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
