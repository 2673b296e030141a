#!/usr/bin/env python3
"""Print every public face of the package: for each module under src/varno
(and the names the package root offers), each public name it defines or
lists in `__all__`, its signature where it has one, and its docstring.

    PYTHONPATH=src python3 tools/public_faces.py [--out FILE] [--src DIR]

Run before and after a change that moves code and compare the two prints
(`diff`): a move that keeps the faces prints the same lines. A module that
cannot be imported on this machine prints the error's type instead of its
names. Names starting with an underscore, and names that a module without
`__all__` only imports from elsewhere, are left out: their home prints them.
"""

from __future__ import annotations

import argparse
import importlib
import inspect
import io
import re
import sys
from pathlib import Path
from types import ModuleType
from typing import Any

SRC = Path(__file__).resolve().parent.parent / "src"


def _module_names(root: Path) -> list[str]:
    names = []
    for path in sorted((root / "varno").rglob("*.py")):
        parts = list(path.relative_to(root).with_suffix("").parts)
        if parts[-1] == "__init__":
            parts.pop()
        if any(part.startswith("_") and part != "_api" for part in parts[1:]):
            continue
        names.append(".".join(parts))
    return names


def _signature(value: Any) -> str:
    try:
        return str(inspect.signature(value))
    except (TypeError, ValueError):
        return "(?)"


def _doc(value: Any) -> str:
    doc = getattr(value, "__doc__", None)
    if not isinstance(doc, str):
        return ""
    return " ".join(inspect.cleandoc(doc).split())


def _defined_here(module: ModuleType, value: Any) -> bool:
    home = getattr(value, "__module__", None)
    return not isinstance(home, str) or home == module.__name__


def _steady(text: str) -> str:
    # Addresses change from run to run; sets print in a hash order.
    return re.sub(r" at 0x[0-9a-f]+", "", text)


def _face(out: io.StringIO, prefix: str, value: Any, depth: int = 0) -> None:
    if inspect.isclass(value):
        out.write(f"{prefix} class{_signature(value)}\n  doc: {_doc(value)}\n")
        if depth:
            return
        for name, member in sorted(vars(value).items()):
            if name.startswith("_") and name not in ("__init__", "__call__", "__iter__", "__enter__", "__exit__"):
                continue
            if isinstance(member, (staticmethod, classmethod)):
                member = member.__func__
            if isinstance(member, property):
                out.write(f"{prefix}.{name} property\n  doc: {_doc(member)}\n")
            elif callable(member):
                out.write(f"{prefix}.{name}{_signature(member)}\n  doc: {_doc(member)}\n")
            else:
                out.write(f"{prefix}.{name} = {type(member).__name__}\n")
    elif inspect.ismodule(value):
        out.write(f"{prefix} module {value.__name__}\n")
    elif callable(value):
        out.write(f"{prefix}{_signature(value)}\n  doc: {_doc(value)}\n")
    else:
        if isinstance(value, (frozenset, set)):
            text = repr(sorted(value, key=repr))
        elif isinstance(value, (str, int, float, bool, type(None), tuple)):
            text = repr(value)
        else:
            text = ""
        out.write(f"{prefix} = {type(value).__name__} {text[:200]}\n")


def dump(root: Path) -> str:
    out = io.StringIO()
    for module_name in _module_names(root):
        try:
            module = importlib.import_module(module_name)
        except Exception as error:  # noqa: BLE001 - the print says what failed
            out.write(f"== {module_name}: not importable ({type(error).__name__})\n")
            continue
        out.write(f"== {module_name}\n  doc: {_doc(module)}\n")
        # A module's `__all__` is its face, wherever the names live; without
        # one, its public names that it defines itself.
        listed = getattr(module, "__all__", None)
        names = listed if listed is not None else [name for name in vars(module) if not name.startswith("_")]
        for name in sorted(names):
            try:
                value = getattr(module, name)
            except Exception as error:  # noqa: BLE001
                out.write(f"{module_name}.{name}: not available ({type(error).__name__})\n")
                continue
            if inspect.ismodule(value) and not value.__name__.startswith(module_name + "."):
                continue
            if listed is None and not _defined_here(module, value):
                continue
            _face(out, f"{module_name}.{name}", value)
    import varno

    for name in varno.__dir__():
        _face(out, f"varno.{name}", getattr(varno, name), depth=1)
    return _steady(out.getvalue())


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", type=Path)
    parser.add_argument("--src", type=Path, default=SRC)
    arguments = parser.parse_args()
    sys.path.insert(0, str(arguments.src))
    text = dump(arguments.src)
    if arguments.out is None:
        sys.stdout.write(text)
    else:
        arguments.out.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
