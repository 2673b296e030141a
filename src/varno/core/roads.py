"""The roads that records offer although they lead above the records: a
document's `export` and `regen`, the spool reader and writer of a target
split, the names a record module still offers that live above it, and the
records' field-table twins (which import `dataclasses`).

The records name no module above them. Whoever stands above binds each road
here: the write doors bind their proxies when they load, and the package
root binds, for each road, a loader that imports its home at the first use.
A road asked for and bound by neither raises LookupError naming it.
"""

from __future__ import annotations

from collections.abc import Callable
from typing import Any

_BOUND: dict[str, Any] = {}
_LOADERS: dict[str, Callable[[], Any]] = {}


def bind(name: str, value: Any) -> None:
    """Bind the road `name` to `value` (a class or function above the records)."""
    _BOUND[name] = value


def bind_loader(name: str, loader: Callable[[], Any]) -> None:
    """Bind the road `name` to what `loader()` gives at its first use, unless
    the road's home binds it first."""
    _LOADERS[name] = loader


def road(name: str) -> Any:
    """The road `name`: as bound, or as its loader finds it now."""
    if name in _BOUND:
        return _BOUND[name]
    loader = _LOADERS.get(name)
    if loader is None:
        raise LookupError(f"no road {name!r} is bound: import varno first")
    # Looked up again at each use: the module table keeps the home once
    # loaded, and a home put in its place (a test's stand-in) is the one used.
    return loader()


def moved_attribute(module_name: str, name: str) -> Any:
    """The attribute hook of a record module: `name` from its home above,
    or the usual AttributeError."""
    key = module_name + "." + name
    if key not in _BOUND and key not in _LOADERS:
        raise AttributeError(f"module {module_name!r} has no attribute {name!r}")
    return road(key)
