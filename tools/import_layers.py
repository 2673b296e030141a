#!/usr/bin/env python3
"""How the package's modules import each other: the import circle, the
imports that reach up from the data layer, and the imports made from strings.

Reads the sources under src/ (nothing is imported) and prints:

- the import circle: the largest set of modules that all reach each other
  through import statements, once over the imports made when a module loads
  and once over every import statement (those inside functions too); the
  `if TYPE_CHECKING:` imports count in neither;
- the circle left without the upward imports below;
- upward imports: import statements (anywhere in a module) and string-named
  imports from the data layer (`varno.data`, `varno.io`, the records of
  `varno.types`, `varno.core`, `varno.compat`, `varno.type_checks`,
  `varno.tabular`) into any module above it;
- string-named imports: calls of `importlib.import_module` or `__import__`,
  and calls that hand a string naming a module of the package to a helper
  that imports it, per file (the compiled-module manifest, a list of names,
  does not count);
- the modules outside the native bridge (`varno.native_bridge`) and its
  binding (`varno.core.native_binding`) that name the native module
  (`varno._interchange_native`) in an import or a string: every other
  module reaches it through the binding, so a failed
  import, a stand-in module and a rebuilt module are handled in one place;
- the bindings from above (`varno.core.upward`): each name a table of
  upward homes holds or a module binds, and each name the data layer asks
  for, against the set this guard holds (`UPWARD_BINDINGS`).

    python3 tools/import_layers.py [--list] [--check] [--src DIR]

`--list` also names every module of the circles and every upward and
string-named import. `--check` exits with status 1, saying why, when the
data layer imports a module above it (by statement or by string), the
import circle counting every import statement and string-named import
outgrows `CIRCLE_GOAL` modules, a module outside the bridge names the
native module, or a binding from above (or one the data layer asks for) is
not among `UPWARD_BINDINGS`: the test suite runs it, so the house cannot slide back.

`varno._api`, the package root's namespace, counts like any module: a module
that imports it reaches every module it names. A string that spells a module
of the package in a table (a dict, list, tuple or set literal, as the
namespace's tables of homes are) or as a call's argument counts as that
module imported by name.
"""

from __future__ import annotations

import argparse
import ast
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent / "src"
PACKAGES = ("varno", "varno_office_runtime")
LOWER = (
    "varno.data", "varno.io", "varno.types.content", "varno.types.match", "varno.core", "varno.compat",
    "varno.type_checks", "varno.tabular", "varno.tabular_options", "varno.tabular_layout", "varno.tabular_rows",
    "varno.tabular_export",
)
NATIVE_MODULE = "varno._interchange_native"
# The modules that may name the native module: the bridge, and the binding
# every other module reaches it through (a leaf of the core, so that the
# records reach it too).
BRIDGE = "varno.native_bridge"
BINDING = "varno.core.native_binding"
# The bindings from above that the records take (`varno.core.upward`), each
# with its home: the names of the package root's table of upward homes
# (`UPWARD_HOMES` of `varno._api`) and of the homes that bind themselves
# when they load. A binding to a module above the records that this set does
# not hold fails the check, and so does a name the records ask for that it
# does not hold: a new way up is a decision made here, in the open.
UPWARD_BINDINGS: dict[str, tuple[str, str]] = {
    "export": ("varno.parse.write", "ExportProxy"),
    "regen": ("varno.parse.write.regen", "RegenProxy"),
    "varno_spool_reader": ("varno.parsers.varno.extraction", "VarnoExtractor"),
    "varno_spool_writer": ("varno.exporters.varno", "_write_varno_spool"),
    "record_twins": ("varno.data.record_fields", "TWINS"),
    # Names that moved out of a record module, which it offers still.
    "varno.data.dict_projection.iter_file_rows": ("varno.formats", "iter_file_rows"),
    "varno.io.stream_json.write_varno_json_stream": ("varno.stream.json_lines", "write_varno_json_stream"),
}
# The names of the tables of upward homes, and of the calls that bind a name
# or ask for one.
UPWARD_TABLES = frozenset(["UPWARD_HOMES", "MOVED_NAMES"])
BINDING_CALLS = frozenset(["bind", "bind_loader"])
ASKING_CALLS = frozenset(["bound", "road"])
UPWARD_MODULES = frozenset(["upward", "roads"])
# The largest import circle the house may have, counting the imports made
# inside functions: the records' own circle (the document, its targets, its
# rows, its whole-document helpers, the content types, and the records' base
# with the field tables it fetches at the first ask) and no more.
CIRCLE_GOAL = 8
# Lists of module names that no code imports from.
NOT_IMPORTS = frozenset(["varno._compiled_manifest"])


def module_names(root: Path = ROOT) -> dict[str, Path]:
    names: dict[str, Path] = {}
    for package in PACKAGES:
        for path in sorted((root / package).rglob("*.py")):
            parts = list(path.relative_to(root).with_suffix("").parts)
            if parts[-1] == "__init__":
                parts.pop()
            if len(parts) > 1:  # the package roots are plain loaders, not part of the graph
                names[".".join(parts)] = path
    return names


def _is_type_checking(test: ast.expr) -> bool:
    return (isinstance(test, ast.Name) and test.id == "TYPE_CHECKING") or (
        isinstance(test, ast.Attribute) and test.attr == "TYPE_CHECKING"
    )


def _resolve(module: str, is_package: bool, node: ast.ImportFrom) -> str:
    if not node.level:
        return node.module or ""
    base = module.split(".")
    if not is_package:
        base = base[:-1]
    base = base[: len(base) - (node.level - 1)]
    return ".".join(base + ([node.module] if node.module else []))


class _Imports(ast.NodeVisitor):
    def __init__(self, module: str, is_package: bool, known: dict[str, Path]) -> None:
        self.module = module
        self.is_package = is_package
        self.known = known
        self.depth = 0
        self.at_load: set[str] = set()
        self.anywhere: set[str] = set()
        self.strings: list[tuple[int, str]] = []
        self.by_string: set[str] = set()
        self.constants: dict[str, str] = {}
        self.native: list[int] = []
        # (name, home module, attribute, line) of each binding the module
        # makes or tabulates; (name, line) of each it asks for.
        self.bindings: list[tuple[str, str, str, int]] = []
        self.asks: list[tuple[str, int]] = []

    def _native(self, name: str | None, line: int) -> None:
        if name is not None and (name == NATIVE_MODULE or name.startswith(NATIVE_MODULE + ".")):
            self.native.append(line)

    def visit_Constant(self, node: ast.Constant) -> None:
        if isinstance(node.value, str):
            self._native(node.value, node.lineno)

    def _upward_table(self, statement: ast.stmt) -> None:
        if isinstance(statement, ast.Assign):
            names = [target.id for target in statement.targets if isinstance(target, ast.Name)]
        elif isinstance(statement, ast.AnnAssign) and isinstance(statement.target, ast.Name):
            names = [statement.target.id]
        else:
            return
        if not UPWARD_TABLES.intersection(names) or not isinstance(statement.value, ast.Dict):
            return
        entries = list(zip(statement.value.keys, statement.value.values))
        while entries:
            key, value = entries.pop(0)
            if not (isinstance(key, ast.Constant) and isinstance(key.value, str)):
                continue
            if isinstance(value, ast.Dict):
                # A table of moved names, by the module that offers them.
                entries += [
                    (ast.Constant(key.value + "." + inner.value, lineno=inner.lineno), home)
                    for inner, home in zip(value.keys, value.values)
                    if isinstance(inner, ast.Constant) and isinstance(inner.value, str)
                ]
                continue
            home = [element.value for element in value.elts if isinstance(element, ast.Constant)] if isinstance(
                value, ast.Tuple) else []
            if len(home) == 2:
                self.bindings.append((key.value, str(home[0]), str(home[1]), key.lineno))

    def visit_Module(self, node: ast.Module) -> None:
        for statement in node.body:
            self._upward_table(statement)
            if isinstance(statement, (ast.Assign, ast.AnnAssign)) and isinstance(statement.value, ast.Constant):
                targets = statement.targets if isinstance(statement, ast.Assign) else [statement.target]
                for target in targets:
                    if isinstance(target, ast.Name) and isinstance(statement.value.value, str):
                        self.constants[target.id] = statement.value.value
        self.generic_visit(node)

    def _add_string(self, name: str | None) -> None:
        if name is not None and name != self.module:
            self.by_string.add(name)

    def _target(self, name: str) -> str | None:
        while name and name not in self.known:
            name = name.rpartition(".")[0]
        return name or None

    def _add(self, name: str | None) -> None:
        if name is None or name == self.module:
            return
        self.anywhere.add(name)
        if self.depth == 0:
            self.at_load.add(name)

    def visit_If(self, node: ast.If) -> None:
        if _is_type_checking(node.test):
            for child in node.orelse:
                self.visit(child)
            return
        self.generic_visit(node)

    def _function(self, node: ast.AST) -> None:
        self.depth += 1
        self.generic_visit(node)
        self.depth -= 1

    visit_FunctionDef = _function
    visit_AsyncFunctionDef = _function
    visit_Lambda = _function

    def visit_Import(self, node: ast.Import) -> None:
        for alias in node.names:
            self._native(alias.name, node.lineno)
            self._add(self._target(alias.name))

    def visit_ImportFrom(self, node: ast.ImportFrom) -> None:
        base = _resolve(self.module, self.is_package, node)
        for alias in node.names:
            full = base + "." + alias.name
            self._native(full, node.lineno)
            self._add(self._target(full if full in self.known else base))

    def _table_strings(self, node: ast.expr) -> None:
        # A table of homes names its modules as strings, or as tuples of a
        # module and an attribute.
        for element in ast.walk(node):
            if isinstance(element, ast.Constant) and isinstance(element.value, str):
                value = element.value
                if value.startswith("varno.") and self._target(value) is not None and value in self.known:
                    self.strings.append((element.lineno, value))
                    self._add_string(value)

    def visit_Dict(self, node: ast.Dict) -> None:
        for value in (*node.keys, *node.values):
            if value is not None:
                self._table_strings(value)

    def visit_List(self, node: ast.List) -> None:
        self._table_strings(node)

    def visit_Tuple(self, node: ast.Tuple) -> None:
        self._table_strings(node)

    def visit_Set(self, node: ast.Set) -> None:
        self._table_strings(node)

    def visit_Call(self, node: ast.Call) -> None:
        callee = node.func
        name = callee.attr if isinstance(callee, ast.Attribute) else callee.id if isinstance(callee, ast.Name) else ""
        first = node.args[0] if node.args else None
        upward = isinstance(callee, ast.Name) or (
            isinstance(callee, ast.Attribute) and isinstance(callee.value, ast.Name) and callee.value.id in UPWARD_MODULES
        )
        if upward and isinstance(first, ast.Constant) and isinstance(first.value, str):
            if name in BINDING_CALLS:
                value = node.args[1] if len(node.args) > 1 else None
                attribute = value.id if isinstance(value, ast.Name) else ast.unparse(value) if value else ""
                self.bindings.append((first.value, self.module, attribute, node.lineno))
            elif name in ASKING_CALLS:
                self.asks.append((first.value, node.lineno))
        if name in ("import_module", "__import__"):
            self.strings.append((node.lineno, ast.unparse(node)[:100]))
            for argument in node.args[:1]:
                value = self.constants.get(argument.id) if isinstance(argument, ast.Name) else None
                if isinstance(argument, ast.Constant) and isinstance(argument.value, str):
                    value = argument.value
                if value is not None:
                    self._add_string(self._target(value))
        else:
            for argument in node.args:
                if isinstance(argument, ast.Constant) and isinstance(argument.value, str):
                    if argument.value in self.known and argument.value.startswith("varno."):
                        self.strings.append((node.lineno, ast.unparse(node)[:100]))
                        self._add_string(argument.value)
                        break
        self.generic_visit(node)


def _largest_circle(graph: dict[str, set[str]]) -> list[str]:
    index: dict[str, int] = {}
    low: dict[str, int] = {}
    stack: list[str] = []
    on_stack: set[str] = set()
    best: list[str] = []
    counter = 0
    sys.setrecursionlimit(10000)

    def visit(node: str) -> None:
        nonlocal counter, best
        index[node] = low[node] = counter
        counter += 1
        stack.append(node)
        on_stack.add(node)
        for target in graph.get(node, ()):
            if target not in index:
                visit(target)
                low[node] = min(low[node], low[target])
            elif target in on_stack:
                low[node] = min(low[node], index[target])
        if low[node] == index[node]:
            component = []
            while True:
                item = stack.pop()
                on_stack.discard(item)
                component.append(item)
                if item == node:
                    break
            if len(component) > len(best):
                best = sorted(component)

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return best


def _is_lower(module: str) -> bool:
    return any(module == layer or module.startswith(layer + ".") for layer in LOWER)


def _binding_faults(module: str, visitor: _Imports) -> list[str]:
    faults = []
    for name, home, attribute, line in visitor.bindings:
        if _is_lower(home) and home != module:
            continue
        held = UPWARD_BINDINGS.get(name)
        # A module that binds a name itself is its home; a loader's target
        # is what the table says.
        if held is None or held[0] != home or (home != module and held[1] != attribute):
            faults.append(
                f"a new upward binding {name!r} to {home} ({module}:{line}) is not among the guard's UPWARD_BINDINGS"
            )
    if _is_lower(module):
        for name, line in visitor.asks:
            if name not in UPWARD_BINDINGS:
                faults.append(f"{module} asks for the upward binding {name!r} (line {line}), which the guard does not hold")
    return faults


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--src", type=Path, default=ROOT, help="the source tree (default: the checkout's src/)")
    arguments = parser.parse_args()
    known = module_names(arguments.src)
    at_load: dict[str, set[str]] = {}
    anywhere: dict[str, set[str]] = {}
    strings: dict[str, list[tuple[int, str]]] = {}
    with_strings: dict[str, set[str]] = {}
    native: dict[str, list[int]] = {}
    binding_faults: list[str] = []
    for module, path in known.items():
        visitor = _Imports(module, path.name == "__init__.py", known)
        visitor.visit(ast.parse(path.read_text(encoding="utf-8")))
        at_load[module] = visitor.at_load
        anywhere[module] = visitor.anywhere
        # A list of module names that nothing imports from names no import.
        with_strings[module] = visitor.anywhere | (set() if module in NOT_IMPORTS else visitor.by_string)
        if module not in NOT_IMPORTS and visitor.strings:
            strings[module] = visitor.strings
        if visitor.native and not (module in (BRIDGE, BINDING) or module.startswith(BRIDGE + ".")):
            native[module] = visitor.native
        binding_faults += _binding_faults(module, visitor)
    for label, graph in (
        ("at load", at_load), ("anywhere", anywhere), ("anywhere, string-named imports too", with_strings)
    ):
        circle = _largest_circle(graph)
        if len(circle) < 2:
            circle = []
        print(f"import circle ({label}): {len(circle)} modules")
        if arguments.list:
            print("  " + " ".join(circle))
    # The same graph without the data layer's imports of modules above it:
    # what of the circle those imports make.
    layered = {
        module: {target for target in targets if not (_is_lower(module) and not _is_lower(target))}
        for module, targets in with_strings.items()
    }
    circle = _largest_circle(layered)
    print(f"import circle (anywhere, string-named too, without upward imports): {len(circle) if len(circle) > 1 else 0} modules")
    if arguments.list:
        print("  " + " ".join(circle))
    upward = sorted(
        (module, target, "statement" if target in anywhere[module] else "string")
        for module, targets in with_strings.items()
        if _is_lower(module)
        for target in targets
        if target.startswith("varno.") and not _is_lower(target)
    )
    by_string = sum(1 for _, _, kind in upward if kind == "string")
    print(f"upward imports from the data layer: {len(upward)} ({by_string} of them by string)")
    if arguments.list:
        for module, target, kind in upward:
            print(f"  {module} -> {target} ({kind})")
    total = sum(len(calls) for calls in strings.values())
    print(f"string-named imports: {total} in {len(strings)} files")
    if arguments.list:
        for module in sorted(strings):
            for line, text in strings[module]:
                print(f"  {module}:{line}: {text}")
    print(f"modules outside the bridge naming the native module: {len(native)}")
    print(f"upward bindings the guard holds: {len(UPWARD_BINDINGS)}; unheld: {len(binding_faults)}")
    if arguments.list:
        for module in sorted(native):
            print(f"  {module}: line {', '.join(str(line) for line in native[module])}")
    if not arguments.check:
        return 0
    faults = [f"the data layer imports {target} from {module} ({kind})" for module, target, kind in upward]
    faults += [
        f"{module} names the native module {NATIVE_MODULE} (line {native[module][0]}) outside {BRIDGE}:"
        f" reach it through {BINDING}"
        for module in sorted(native)
    ]
    faults += binding_faults
    # A circle tied by string-named imports is as much a circle.
    circle = _largest_circle(with_strings)
    if len(circle) > CIRCLE_GOAL:
        faults.append(f"the import circle holds {len(circle)} modules, more than {CIRCLE_GOAL}: " + " ".join(circle))
    for fault in faults:
        print("FAULT: " + fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    raise SystemExit(main())
