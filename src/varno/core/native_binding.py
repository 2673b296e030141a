"""The native interchange module as the package reaches it: the one way in.

No module outside the native bridge (`varno.native_bridge`) and this one
names the native module: each reaches it through the functions below, or
through a lane of its own (a `NativeBinding`). Each lane binds the module,
and each name it calls, at its first use and keeps them while the module
is the one imported under the native module's name: loading a bridge never
loads it, a failed import reaches the caller of the operation that needed
it and is tried again by the next call, and a module put in its place (a
stand-in) is the one the next call binds. The module imports nothing of the
package, so the records reach the native module through it too.
"""

from __future__ import annotations

import importlib
import sys
from types import ModuleType
from typing import Any

NATIVE_MODULE = "varno._interchange_native"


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


def native_module() -> ModuleType:
    """The native module, imported now when it is not yet; a failed import
    raises ImportError and the next call imports again."""
    return _SHARED.module()


def native_module_or_none() -> ModuleType | None:
    """The native module, or None where it cannot be imported (not built)."""
    try:
        return _SHARED.module()
    except ImportError:
        return None


def loaded_native_module() -> ModuleType | None:
    """The native module when it is imported already, else None: a caller
    with a road of its own takes the native one only once it is there."""
    return sys.modules.get(NATIVE_MODULE)


def native_name(name: str) -> Any:
    """`from varno._interchange_native import <name>`, fetched afresh at each
    call (an attribute replaced on the module is the one given)."""
    module = _SHARED.module()
    try:
        return getattr(module, name)
    except AttributeError:
        raise ImportError(f"cannot import name {name!r} from {NATIVE_MODULE!r}", name=NATIVE_MODULE) from None
