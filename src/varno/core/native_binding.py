"""The native interchange module as the package reaches it: the one way in.

No module outside the native bridge (`varno.native_bridge`) and this one
names the native module: each reaches it through the functions below. One
rule holds for all of them: the module is imported at the first call that
needs it and kept while it is the module imported under the native module's
name; each name is fetched from it at each call (a module's attribute is a
dictionary lookup, no dearer than a cache of our own), so an attribute
replaced on the module and a module put in its place (a stand-in) are the
ones the next call gives. Loading a bridge never loads the module; a failed
import reaches the caller of the operation that needed it, and the next
call imports again. The module imports nothing of the package, so the
records reach the native module through it too.

The ways in, by what they give:

- `native_module()`: the module, imported now if it is not yet (ImportError
  when it cannot be);
- `native_module_or_none()`: the module, or None where it cannot be imported;
- `loaded_native_module()`: the module when something imported it already,
  else None (imports nothing);
- `native_attribute(name)`: `from varno._interchange_native import <name>`.

`native`, `native_name` and the lanes of `NativeBinding` are older names of
these.
"""

from __future__ import annotations

import importlib
import sys
from types import ModuleType
from typing import Any

NATIVE_MODULE = "varno._interchange_native"

# The module the last import gave, while it stays the module of its name.
_held: list[ModuleType] = []


def native_module() -> ModuleType:
    """The native module, imported now when it is not yet; a failed import
    raises ImportError and the next call imports again."""
    if _held and sys.modules.get(NATIVE_MODULE) is _held[0]:
        return _held[0]
    # Nothing is kept of a failed import: the next call imports again.
    _held.clear()
    module = importlib.import_module(NATIVE_MODULE)
    _held.append(module)
    return module


def native_module_or_none() -> ModuleType | None:
    """The native module, or None where it cannot be imported (not built)."""
    try:
        return native_module()
    except ImportError:
        return None


def loaded_native_module() -> ModuleType | None:
    """The native module when it is imported already, else None: a caller
    with a road of its own takes the native one only once it is there."""
    return sys.modules.get(NATIVE_MODULE)


def native_attribute(name: str) -> Any:
    """`from varno._interchange_native import <name>`: the module's attribute
    as it is now; ImportError when the module or the name is missing."""
    module = native_module()
    try:
        return getattr(module, name)
    except AttributeError:
        raise ImportError(f"cannot import name {name!r} from {NATIVE_MODULE!r}", name=NATIVE_MODULE) from None


def native(name: str) -> Any:
    """The older name of `native_attribute`."""
    return native_attribute(name)


def native_name(name: str) -> Any:
    """The older name of `native_attribute`."""
    return native_attribute(name)


class NativeBinding:
    """The older form of a lane of its own: every lane now reaches the module
    by the one rule of this module."""

    def __init__(self) -> None:
        pass

    def module(self) -> ModuleType:
        return native_module()

    def name(self, name: str) -> Any:
        """`from varno._interchange_native import <name>`."""
        return native_attribute(name)
