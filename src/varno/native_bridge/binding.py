"""The native interchange module as the bridges reach it, and the checks of
what it hands back.

Each lane binds the module, and each name it calls, at its first use and
keeps them while the module is the one imported under the native module's
name: loading a bridge never loads it, a failed import reaches the caller
of the operation that needed it and is tried again by the next call, and a
module put in its place (a stand-in) is the one the next call binds.
"""

from __future__ import annotations

import importlib
import sys
from types import ModuleType
from typing import Any

from varno.type_checks import expected_type_error
from varno.data.structure import BaseStructure, StreamingStructure

NATIVE_MODULE = "varno._interchange_native"
BASE_TYPE = "varno.data.structure.BaseStructure"
STREAMING_TYPE = "varno.data.structure.StreamingStructure"


class NativeBinding:
    """The native module as one lane reaches it: imported at the lane's first
    use, then kept, with each name fetched from it once, while it stays the
    module of its name."""

    def __init__(self) -> None:
        self._module: ModuleType | None = None
        self._names: dict[str, Any] = {}

    def module(self) -> ModuleType:
        held = self._module
        if held is not None and sys.modules.get(NATIVE_MODULE) is held:
            return held
        # Nothing is kept of a failed import: the next call imports again.
        self._module = None
        self._names = {}
        module = importlib.import_module(NATIVE_MODULE)
        self._module = module
        return module

    def name(self, name: str) -> Any:
        """`from varno._interchange_native import <name>`."""
        module = self.module()
        bound = self._names.get(name)
        if bound is not None:
            return bound
        try:
            bound = getattr(module, name)
        except AttributeError:
            raise ImportError(f"cannot import name {name!r} from {NATIVE_MODULE!r}", name=NATIVE_MODULE) from None
        self._names[name] = bound
        return bound


_SHARED = NativeBinding()


def native(name: str) -> Any:
    """`from varno._interchange_native import <name>`, through the binding
    the read side shares."""
    return _SHARED.name(name)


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
