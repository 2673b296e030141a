"""The bindings from above: what the records offer although it lives above
them, bound here by name by whoever stands above. A document's `export` and
`regen`, the spool reader and writer of a target split, and the records'
field-table twins (which import `dataclasses`), and the names that moved out
of a record module to a home above it.

The records name no module above them. The write doors bind their proxies
when they load, and the package root binds, for each name of its table of
upward homes (`varno._api.UPWARD_HOMES`), a loader that imports the home at
the first use. `tools/import_layers.py --check` holds the set of these
bindings and their homes: a new one fails it until the guard holds it too.
A binding asked for and bound by neither raises LookupError naming it.
"""

from __future__ import annotations

from collections.abc import Callable
from typing import Any

_BOUND: dict[str, Any] = {}
_LOADERS: dict[str, Callable[[], Any]] = {}


def bind(name: str, value: Any) -> None:
    """Bind `name` to `value` (a class or function above the records)."""
    _BOUND[name] = value


def bind_loader(name: str, loader: Callable[[], Any]) -> None:
    """Bind `name` to what `loader()` gives at its first use, unless the
    home binds it first."""
    _LOADERS[name] = loader


def bound(name: str) -> Any:
    """What `name` is bound to: as bound, or as its loader finds it now."""
    if name in _BOUND:
        return _BOUND[name]
    loader = _LOADERS.get(name)
    if loader is None:
        raise LookupError(f"no road {name!r} is bound: import varno first")
    # Looked up again at each use: the module table keeps the home once
    # loaded, and a home put in its place (a test's stand-in) is the one used.
    return loader()


def road(name: str) -> Any:
    """The older name of `bound`."""
    return bound(name)


def moved_attribute(module_name: str, name: str) -> Any:
    """The attribute hook of a record module that still offers names which
    moved above it: `name` as bound here under "module_name.name" (the
    package root binds them, `varno._api.MOVED_NAMES`), or the usual
    AttributeError."""
    key = module_name + "." + name
    if key not in _BOUND and key not in _LOADERS:
        raise AttributeError(f"module {module_name!r} has no attribute {name!r}")
    return bound(key)
