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
- the families in folders of their own (`FAMILIES`): a module outside one
  that imports a module inside it other than its face and the public
  modules listed with it, and a private name
  taken across the wall of such a folder;
- the bindings from above (`varno.core.upward`): each name a table of
  upward homes holds or a module binds, and each name the data layer asks
  for, against the set this guard holds (`UPWARD_BINDINGS`).
- what it cannot read, which fails closed: an import call whose module
  name it cannot read (outside the few sites of `UNREAD_IMPORTS`, each
  with its reason), an import by an older module name (the table of
  `varno._api`) or by a name no module of the package bears, and a read of
  the private names or the namespace (`vars`, `getattr`, `__dict__`) of
  the native module, its binding or the bindings from above, outside
  them; under `--running`, a module of the package that imported an older
  module name as the house ran;
- a private name (`from X import _name`) that one module takes from
  another, and a private attribute of another module read through it
  (`module._NAME`, `getattr(module, "_NAME")`) outside the sites of
  `PRIVATE_READS`, each with its reason;
- a module past `MAX_MODULE_LINES` lines (the stretches a generator writes
  between its marks not counted) that `LONG_MODULES` does not name with
  its reason, and a module that list names which is no longer past it.

    python3 tools/import_layers.py [--list] [--check] [--src DIR] [--running]

`--running` reads the house as it runs as well: a child interpreter
(this one, with its environment) imports `varno` and every module of it,
reads a small PO and JSON file, and reports each name `varno.core.upward`
binds with the object it gives, and each module that imported the native
module, as a meta-path hook, the import statement and `importlib` saw it.
A binding from above not among `UPWARD_BINDINGS`, or one whose object is
not its held home's attribute, and a module outside the bridge and the
binding that imported the native module, are faults under `--check`: what
a spelling the reading above does not know slips past the sources, the
running house still shows.

`--list` also names every module of the circles and every upward and
string-named import. `--check` exits with status 1, saying why, when the
data layer imports a module above it (by statement or by string), the
import circle counting every import statement and string-named import
outgrows `CIRCLE_GOAL` modules, a module outside the bridge names the
native module, a family is reached past its face or crossed by a private
name, or a binding from above (or one the data layer asks for) is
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
import json
import os
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent / "src"
PACKAGES = ("varno", "varno_office_runtime")
LOWER = (
    "varno.data", "varno.io", "varno.types.content", "varno.types.match", "varno.core", "varno.compat",
    "varno.type_checks", "varno.tabular",
)
# The families kept in folders of their own: the rest of the package reaches
# one through its face (the folder's `__init__`) alone, and no private name
# crosses the folder's wall either way.
# Each with the modules besides its face that the rest may import: the
# faces of its parts, and the few modules the doors name without loading
# a part.
FAMILIES: dict[str, tuple[str, ...]] = {
    "varno.exporters.html": (),
    "varno.exporters.idml": (),
    "varno.tabular": (),
    "varno.po": (
        "varno.po.reader",
        "varno.po.writer",
        "varno.po.regen",
        "varno.po.reader.modes",
        "varno.po.reader.id_index",
    ),
    "varno.xliff": (
        "varno.xliff.reader",
        "varno.xliff.writer",
        "varno.xliff.regen",
    ),
    "varno.tmx": (
        "varno.tmx.reader",
        "varno.tmx.writer",
        "varno.tmx.regen",
        "varno.tmx.reader.models",
        "varno.tmx.reader.parallel",
        "varno.tmx.prop_record",
        "varno.tmx.tu_attributes",
        "varno.tmx.reader.props",
    ),
}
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
UPWARD = "varno.core.upward"
# The largest import circle the house may have, counting the imports made
# inside functions: the records' own circle (the document, its targets, its
# rows, its whole-document helpers, the content types, and the records' base
# with the field tables it fetches at the first ask) and no more.
CIRCLE_GOAL = 8
# Lists of module names that no code imports from.
NOT_IMPORTS = frozenset(["varno._compiled_manifest"])
# The tables of the bindings from above, private to `varno.core.upward`: a
# module that reads or fills them by hand binds behind the guard's back.
BINDING_TABLES = frozenset(["_BOUND", "_LOADERS"])
# The modules whose private names (and namespace, through `vars`, `getattr`,
# `__dict__`) no other module reads: the native module, its binding and the
# bindings from above. Each keeps its state behind its functions.
SEALED = (NATIVE_MODULE, BINDING, UPWARD)
# The package's table of older module names (`varno._api`), read from the
# sources: a module of the package that imports by such a name reaches a
# module under a name nobody can find, and a private name taken through one
# crosses a wall unseen.
OLDER_TABLE = ("varno._api", "_MOVED_MODULES")
# The import calls whose module name the guard cannot read, each allowed at
# its site (module, function) for the reason given: every other such call is
# a fault, for a name the guard cannot read may name any module.
UNREAD_IMPORTS: dict[tuple[str, str], str] = {
    ("varno._api", "_home_loader.load"): "the loader of a home of UPWARD_HOMES or MOVED_NAMES, tables the guard reads",
    ("varno._api", "_loaded"): "loads a public module of the root's table of public names, which the guard reads",
    ("varno._api", "load_back_end"): "an entry point's back end, named by a string at each caller, which the guard reads",
    ("varno.exporters.regen.by_exporter", "_backend"): "a regenerator's back end, named by a string at each caller",
    ("varno.parsers", "_available_names"): "each module of the readers' table of names, which the guard reads",
    ("varno.row_doors", "door_by_name"): "a pickled door comes back from its own module, as the pickle names it",
}


# The most lines a module holds, not counting the stretches a generator
# writes between its marks: past it a module holds more than one job, and a
# newcomer greps before touching it. The few modules past it, each with why.
MAX_MODULE_LINES = 900
LONG_MODULES: dict[str, str] = {
    "varno._data.cldr_plural_rules": "a table generated from CLDR by tools/generate_cldr_plural_rules.py: data, not code",
    "varno.data.targets": "a unit's target by locale and the documents reduced to one target, in memory and streamed,"
    " on helpers they share; it sits in the records' import circle, which a module taken out of it would join",
}
# The lines that open and close a stretch a generator writes into a module
# (tools/record_checks.py): the tool's, kept from its table, not read by hand.
GENERATED_MARKS = (
    ("    # ---- from here to the end mark, written by tools/record_checks.py", "    # ---- end of what tools/record_checks.py writes"),
    (
        "# ---------------------------------------------------------------- the records' twins (tools/record_checks.py)",
        "# ---------------------------------------------------------------- end of the records' twins",
    ),
)


# The reads of another module's private attribute (`module._NAME`, and
# `getattr(module, "_NAME")`) allowed at their site (module, what it reads),
# each for the reason given: `_` marks what only its own module reads, so a
# limit or helper a neighbour reads is a plain name in its home.
PRIVATE_READS: dict[tuple[str, str], str] = {}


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
    def __init__(
        self, module: str, is_package: bool, known: dict[str, Path], older: frozenset[str] = frozenset()
    ) -> None:
        self.module = module
        self.is_package = is_package
        self.known = known
        self.older = older
        # Names bound to a sealed module (`SEALED`) by this module's imports.
        self.sealed_aliases: dict[str, str] = {}
        # (sealed module, line, what) of each read of a sealed module's
        # private name or namespace.
        self.sealed: list[tuple[str, int, str]] = []
        # (function, line, call) of each import whose module name the guard
        # cannot read; (line, name, how) of each import by an older or
        # unknown name of a module of the package.
        self.unread: list[tuple[str, int, str]] = []
        self.by_older: list[tuple[int, str, str]] = []
        self.functions: list[str] = []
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
        # Every value assigned to each plain name, anywhere in the module:
        # what a name spelled in an ask or an import may hold.
        self.assigned: dict[str, list[ast.expr]] = {}
        # Names bound to the binding calls of `varno.core.upward` (an
        # aliased `from ... import`), and names of that module itself.
        self.call_aliases: dict[str, str] = {}
        self.upward_modules: set[str] = set(UPWARD_MODULES)
        # Names imported from the native binding that spell the native
        # module's name.
        self.native_names: set[str] = set()
        # (module, name, line) of each private name a from-import takes.
        self.private_names: list[tuple[str, str, int]] = []
        # Names bound to a module of the package by this module's imports,
        # and (module, name, line) of each private attribute read of one.
        self.module_aliases: dict[str, str] = {}
        self.private_reads: list[tuple[str, str, int]] = []
        # Names a loop over a table of upward homes takes from it: a binding
        # made with them is the table's, read from the table itself.
        self.table_names: set[str] = set()

    def _native(self, name: str | None, line: int) -> None:
        if name is not None and (name == NATIVE_MODULE or name.startswith(NATIVE_MODULE + ".")):
            self.native.append(line)

    def visit_Constant(self, node: ast.Constant) -> None:
        if isinstance(node.value, str):
            self._native(node.value, node.lineno)
            if node.value in BINDING_TABLES:
                self.sealed.append((UPWARD, node.lineno, repr(node.value)))

    def _sealed_module(self, node: ast.expr) -> str | None:
        """The sealed module `node` names, if it names one."""
        if isinstance(node, ast.Name):
            if node.id in self.sealed_aliases:
                return self.sealed_aliases[node.id]
            return UPWARD if node.id in self.upward_modules else None
        spelled = ast.unparse(node) if isinstance(node, ast.Attribute) else ""
        return spelled if spelled in SEALED else None

    def _package_module(self, node: ast.expr) -> str | None:
        """The module of the package `node` names, if it names one: a name
        an import bound to it, or its dotted name."""
        if isinstance(node, ast.Name):
            return self.module_aliases.get(node.id)
        if isinstance(node, ast.Attribute):
            spelled = ast.unparse(node)
            return spelled if spelled in self.known else None
        return None

    def _private_read(self, holder: ast.expr, name: str, line: int) -> None:
        # A private attribute of another module of the package; a private
        # submodule reached as an attribute is a module, not a name.
        if not name.startswith("_") or name.startswith("__"):
            return
        module = self._package_module(holder)
        if module is None or module == self.module or module in SEALED or module + "." + name in self.known:
            return
        self.private_reads.append((module, name, line))

    def visit_Attribute(self, node: ast.Attribute) -> None:
        self._private_read(node.value, node.attr, node.lineno)
        # The native module read as an attribute of the package (in a
        # function, too) is the native module named.
        if node.attr == NATIVE_MODULE.rpartition(".")[2]:
            self._native(NATIVE_MODULE, node.lineno)
        holder = self._sealed_module(node.value)
        if holder is not None and node.attr.startswith("_"):
            self.sealed.append((holder, node.lineno, ast.unparse(node)))
        elif node.attr in BINDING_TABLES:
            self.sealed.append((UPWARD, node.lineno, ast.unparse(node)))
        self.generic_visit(node)

    def visit_BinOp(self, node: ast.BinOp) -> None:
        # A name pieced together is as much the name.
        if isinstance(node.op, (ast.Add, ast.Mod)):
            for value in self.strings_of(node, set()) or ():
                self._native(value, node.lineno)
        self.generic_visit(node)

    def visit_JoinedStr(self, node: ast.JoinedStr) -> None:
        for value in self.strings_of(node, set()) or ():
            self._native(value, node.lineno)
        self.generic_visit(node)

    def strings_of(self, node: ast.expr | None, seen: set[str]) -> set[str] | None:
        """The strings `node` may hold as far as the module spells them:
        literals, literals joined, names assigned such values (anywhere in
        the module) and items of tables of them; None when it cannot tell."""
        if isinstance(node, ast.Constant):
            return {node.value} if isinstance(node.value, str) else None
        if isinstance(node, ast.BinOp) and isinstance(node.op, ast.Add):
            left, right = self.strings_of(node.left, seen), self.strings_of(node.right, seen)
            if left is None or right is None:
                return None
            return {a + b for a in left for b in right}
        if isinstance(node, ast.JoinedStr):
            pieces = [self.strings_of(value, seen) for value in node.values]
            if any(piece is None or len(piece) != 1 for piece in pieces):
                return None
            return {"".join(next(iter(piece)) for piece in pieces if piece)}
        if isinstance(node, ast.FormattedValue):
            return self.strings_of(node.value, seen) if node.format_spec is None and node.conversion == -1 else None
        if isinstance(node, ast.Name):
            if node.id in self.native_names:
                return {NATIVE_MODULE}
            values = self.assigned.get(node.id)
            if not values or node.id in seen:
                return None
            found: set[str] = set()
            for value in values:
                strings = self.strings_of(value, seen | {node.id})
                if strings is None:
                    return None
                found |= strings
            return found
        if isinstance(node, ast.Attribute) and node.attr == "NATIVE_MODULE":
            return {NATIVE_MODULE}
        # A field of a table's item: `entry[0]` after `entry = TABLE.get(key)`.
        if (
            isinstance(node, ast.Subscript) and isinstance(node.slice, ast.Constant)
            and isinstance(node.slice.value, int) and isinstance(node.value, ast.Name) and node.value.id not in seen
        ):
            items = self._table_items(node.value.id, seen)
            if items is not None:
                found = set()
                for item in items:
                    if not isinstance(item, ast.Tuple) or len(item.elts) <= node.slice.value:
                        return None
                    strings = self.strings_of(item.elts[node.slice.value], seen | {node.value.id})
                    if strings is None:
                        return None
                    found |= strings
                return found or None
        # An item of a table: `TABLE[key]`, `TABLE.get(key)`.
        table = None
        if isinstance(node, ast.Subscript):
            table = node.value
        elif isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute) and node.func.attr == "get":
            table = node.func.value
        if isinstance(table, ast.Name) and table.id not in seen:
            found = set()
            for value in self.assigned.get(table.id, []):
                if not isinstance(value, ast.Dict):
                    return None
                for item in value.values:
                    strings = self.strings_of(item, seen | {table.id})
                    if strings is None:
                        return None
                    found |= strings
            return found or None
        return None

    def _table_items(self, name: str, seen: set[str]) -> list[ast.expr] | None:
        """The items a name may hold when each value assigned to it is an
        item of a table (`TABLE.get(key)`, `TABLE[key]`) of the module."""
        items: list[ast.expr] = []
        for value in self.assigned.get(name, []):
            table = value.value if isinstance(value, ast.Subscript) else (
                value.func.value if isinstance(value, ast.Call) and isinstance(value.func, ast.Attribute)
                and value.func.attr == "get" else None
            )
            if not isinstance(table, ast.Name) or table.id in seen:
                return None
            tables = self.assigned.get(table.id, [])
            if not tables or not all(isinstance(held, ast.Dict) for held in tables):
                return None
            items += [item for held in tables if isinstance(held, ast.Dict) for item in held.values]
        return items or None

    def import_names(self, node: ast.expr) -> set[str] | None:
        """The module names an import call's argument may hold, or None when
        the guard cannot read them. A name pieced from a literal prefix is
        read by its prefix: the package's own prefix gives its submodules
        (a package's attribute hook loading one of its own), a prefix
        outside the package gives no module of it."""
        values = self.strings_of(node, set())
        if values is not None or not (isinstance(node, ast.BinOp) and isinstance(node.op, ast.Add)):
            return values
        prefixes = self.strings_of(node.left, set())
        if prefixes is None or len(prefixes) != 1:
            return None
        prefix = next(iter(prefixes))
        own = (self.module if self.is_package else self.module.rpartition(".")[0]) + "."
        if prefix == own:
            return {name for name in self.known if name.startswith(own) and "." not in name[len(own):]}
        if prefix and not prefix.startswith(".") and not any(
            prefix.startswith(package) or package.startswith(prefix) for package in PACKAGES
        ):
            return set()
        return None

    def _read_names(self, tree: ast.Module) -> None:
        # Before the visit: what each name of the module may hold, wherever
        # it is assigned, and the names its imports give the upward module,
        # its calls and the native module's name.
        for node in ast.walk(tree):
            if isinstance(node, ast.Assign):
                for target in node.targets:
                    if isinstance(target, ast.Name):
                        self.assigned.setdefault(target.id, []).append(node.value)
            elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name) and node.value is not None:
                self.assigned.setdefault(node.target.id, []).append(node.value)
            elif isinstance(node, ast.ImportFrom):
                base = _resolve(self.module, self.is_package, node)
                for alias in node.names:
                    local = alias.asname or alias.name
                    if base + "." + alias.name in self.known:
                        self.module_aliases[local] = base + "." + alias.name
                    if base == UPWARD and (alias.name in BINDING_CALLS or alias.name in ASKING_CALLS):
                        self.call_aliases[local] = alias.name
                    elif base + "." + alias.name == UPWARD:
                        self.upward_modules.add(local)
                    elif alias.name == "NATIVE_MODULE":
                        self.native_names.add(local)
                    if base + "." + alias.name in SEALED:
                        self.sealed_aliases[local] = base + "." + alias.name
            elif isinstance(node, ast.Import):
                for alias in node.names:
                    if alias.asname and alias.name in self.known:
                        self.module_aliases[alias.asname] = alias.name
                    if alias.name == UPWARD and alias.asname:
                        self.upward_modules.add(alias.asname)
                    if alias.name in SEALED and alias.asname:
                        self.sealed_aliases[alias.asname] = alias.name
        loops = [node for node in ast.walk(tree) if isinstance(node, (ast.For, ast.AsyncFor, ast.comprehension))]
        for loop in loops:  # outer loops come first in a walk
            sources = {element.id for element in ast.walk(loop.iter) if isinstance(element, ast.Name)}
            if sources & (UPWARD_TABLES | self.table_names):
                self.table_names |= {element.id for element in ast.walk(loop.target) if isinstance(element, ast.Name)}

    def visit_Assign(self, node: ast.Assign) -> None:
        for target in node.targets:
            self._upward_item(target, node.value, node.lineno)
        self.generic_visit(node)

    def visit_Subscript(self, node: ast.Subscript) -> None:
        # `sys.modules[name]`, with the name spelled any way.
        if _is_module_table(node.value) and NATIVE_MODULE in (self.strings_of(node.slice, set()) or ()):
            self.native.append(node.lineno)
        self.generic_visit(node)

    def visit_AnnAssign(self, node: ast.AnnAssign) -> None:
        if node.value is not None:
            self._upward_item(node.target, node.value, node.lineno)
        self.generic_visit(node)

    def _upward_item(self, target: ast.expr, value: ast.expr, line: int) -> None:
        # An item set into a table of upward homes, `UPWARD_HOMES["x"] =
        # (home, attribute)`, or into a table of moved names, by key.
        keys: list[ast.expr] = []
        while isinstance(target, ast.Subscript):
            keys.insert(0, target.slice)
            target = target.value
        if not keys or not (isinstance(target, ast.Name) and target.id in UPWARD_TABLES):
            return
        spelled = [self.strings_of(key, set()) for key in keys]
        if any(strings is None or len(strings) != 1 for strings in spelled):
            self.bindings.append(("<unread key>", "", "", line))
            return
        name = ".".join(next(iter(strings)) for strings in spelled if strings)
        self._tabulate(name, value, line)

    def _tabulate(self, name: str, value: ast.expr, line: int) -> None:
        if isinstance(value, ast.Dict):
            for key, inner in zip(value.keys, value.values):
                strings = self.strings_of(key, set()) if key is not None else None
                for string in strings or {"<unread key>"}:
                    self._tabulate(name + "." + string, inner, line)
            return
        home = [self.strings_of(element, set()) for element in value.elts] if isinstance(value, ast.Tuple) else []
        if len(home) == 2 and all(strings is not None and len(strings) == 1 for strings in home):
            module, attribute = (next(iter(strings)) for strings in home if strings)
            self.bindings.append((name, module, attribute, line))
        else:
            self.bindings.append((name, "<unread home>", "", line))

    def _upward_table(self, statement: ast.stmt) -> None:
        if isinstance(statement, ast.Assign):
            names = [target.id for target in statement.targets if isinstance(target, ast.Name)]
        elif isinstance(statement, ast.AnnAssign) and isinstance(statement.target, ast.Name):
            names = [statement.target.id]
        else:
            return
        if not UPWARD_TABLES.intersection(names) or not isinstance(statement.value, ast.Dict):
            return
        # A table of upward homes by name; one of moved names holds a table
        # of them by the module that offers them.
        for key, value in zip(statement.value.keys, statement.value.values):
            strings = self.strings_of(key, set()) if key is not None else None
            for name in strings or {"<unread key>"}:
                self._tabulate(name, value, key.lineno if key is not None else statement.lineno)

    def visit_Module(self, node: ast.Module) -> None:
        self._read_names(node)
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
        self.functions.append(getattr(node, "name", "<lambda>"))
        self.generic_visit(node)
        self.functions.pop()
        self.depth -= 1

    def _older(self, name: str, line: int, how: str) -> None:
        # A name of the package that no module of it bears: an older name
        # served by the package's finder, or none at all.
        if not name.startswith(tuple(package + "." for package in PACKAGES)) or name == NATIVE_MODULE:
            return
        if name in self.older or name not in self.known:
            self.by_older.append((line, name, how))

    visit_FunctionDef = _function
    visit_AsyncFunctionDef = _function
    visit_Lambda = _function

    def visit_ClassDef(self, node: ast.ClassDef) -> None:
        self.functions.append(node.name)
        self.generic_visit(node)
        self.functions.pop()

    def visit_Import(self, node: ast.Import) -> None:
        for alias in node.names:
            self._native(alias.name, node.lineno)
            self._older(alias.name, node.lineno, "import " + alias.name)
            self._add(self._target(alias.name))

    def visit_ImportFrom(self, node: ast.ImportFrom) -> None:
        base = _resolve(self.module, self.is_package, node)
        for alias in node.names:
            full = base + "." + alias.name
            if alias.name.startswith("_") and not alias.name.startswith("__"):
                self.private_names.append((full if full in self.known else base, alias.name, node.lineno))
            self._older(base if full not in self.older else full, node.lineno, f"from {base} import {alias.name}")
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

    def _upward_call(self, callee: ast.expr) -> str | None:
        # The binding call `callee` makes, if it is one: `bound(...)` (any
        # plain name of a binding call, as the records spell it, or one
        # imported under another name) or `upward.bound(...)` through the
        # module under any name it is imported as.
        if isinstance(callee, ast.Name):
            if callee.id in self.call_aliases:
                return self.call_aliases[callee.id]
            return callee.id if callee.id in BINDING_CALLS | ASKING_CALLS else None
        if isinstance(callee, ast.Attribute) and callee.attr in BINDING_CALLS | ASKING_CALLS:
            holder = callee.value
            if isinstance(holder, ast.Name) and holder.id in self.upward_modules:
                return callee.attr
            if ast.unparse(holder) in (UPWARD, "varno.core.upward"):
                return callee.attr
        return None

    def visit_Call(self, node: ast.Call) -> None:
        callee = node.func
        name = callee.attr if isinstance(callee, ast.Attribute) else callee.id if isinstance(callee, ast.Name) else ""
        first = node.args[0] if node.args else None
        call = self._upward_call(callee)
        from_table = first is not None and any(
            isinstance(element, ast.Name) and element.id in self.table_names for element in ast.walk(first)
        )
        if call is not None and first is not None and self.module != UPWARD and not from_table:
            names = self.strings_of(first, set())
            if call in BINDING_CALLS:
                value = node.args[1] if len(node.args) > 1 else None
                attribute = value.id if isinstance(value, ast.Name) else ast.unparse(value) if value else ""
                for bound_name in names or {"<unread name>"}:
                    self.bindings.append((bound_name, self.module, attribute, node.lineno))
            else:
                for asked in names or {"<unread name>"}:
                    self.asks.append((asked, node.lineno))
        # A table of upward homes filled by a call: `.update({...})`,
        # `.setdefault(name, home)`.
        if (
            isinstance(callee, ast.Attribute) and isinstance(callee.value, ast.Name)
            and callee.value.id in UPWARD_TABLES and node.args
        ):
            if callee.attr == "update" and isinstance(first, ast.Dict):
                for key, value in zip(first.keys, first.values):
                    for key_name in (self.strings_of(key, set()) if key is not None else None) or {"<unread key>"}:
                        self._tabulate(key_name, value, node.lineno)
            elif callee.attr == "setdefault" and len(node.args) > 1:
                for key_name in self.strings_of(first, set()) or {"<unread key>"}:
                    self._tabulate(key_name, node.args[1], node.lineno)
        # The native module loaded or looked up by a name spelled any way:
        # `import_module(NATIVE_MODULE)`, `sys.modules.get(name)`.
        loads = name in ("import_module", "__import__", "find_spec") or (
            isinstance(callee, ast.Attribute) and callee.attr in ("get", "pop", "setdefault")
            and _is_module_table(callee.value)
        )
        if loads and first is not None and NATIVE_MODULE in (self.strings_of(first, set()) or ()):
            self.native.append(node.lineno)
        if isinstance(callee, ast.Name) and callee.id in ("getattr", "setattr", "delattr", "hasattr") and len(node.args) > 1:
            for attribute_name in self.strings_of(node.args[1], set()) or ():
                self._private_read(node.args[0], attribute_name, node.lineno)
        # The namespace of a sealed module, read or written by name.
        if isinstance(callee, ast.Name) and callee.id in ("vars", "getattr", "setattr", "delattr", "hasattr"):
            holder = self._sealed_module(first) if first is not None else None
            attribute = self.strings_of(node.args[1], set()) if len(node.args) > 1 else None
            if holder is not None and (
                callee.id in ("vars", "setattr", "delattr") or attribute is None
                or any(value.startswith("_") for value in attribute)
            ):
                self.sealed.append((holder, node.lineno, ast.unparse(node)[:100]))
        if name in ("import_module", "__import__", "find_spec") and (
            name != "find_spec" or ast.unparse(callee) in ("importlib.util.find_spec", "find_spec")
        ):
            self.strings.append((node.lineno, ast.unparse(node)[:100]))
            for argument in node.args[:1]:
                values = self.import_names(argument)
                if values is None:
                    self.unread.append((".".join(self.functions) or "<module>", node.lineno, ast.unparse(node)[:100]))
                for value in values or ():
                    self._older(value, node.lineno, ast.unparse(node)[:100])
                    self._add_string(self._target(value))
        else:
            for argument in node.args:
                if isinstance(argument, ast.Constant) and isinstance(argument.value, str):
                    if argument.value in self.known and argument.value.startswith("varno."):
                        self.strings.append((node.lineno, ast.unparse(node)[:100]))
                        self._add_string(argument.value)
                        break
        self.generic_visit(node)


def _is_module_table(node: ast.expr) -> bool:
    return isinstance(node, ast.Attribute) and node.attr == "modules" and isinstance(node.value, ast.Name) and (
        node.value.id == "sys"
    )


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


def written_lines(text: str) -> int:
    """The lines of a module, less each stretch a generator writes between
    its marks (the marks too)."""
    count = 0
    closing: str | None = None
    for line in text.splitlines():
        if closing is not None:
            if line.startswith(closing):
                closing = None
            continue
        closing = next((end for begin, end in GENERATED_MARKS if line.startswith(begin)), None)
        if closing is None:
            count += 1
    return count


def size_faults(known: dict[str, Path]) -> tuple[list[str], list[str]]:
    """The modules past `MAX_MODULE_LINES` outside `LONG_MODULES`, and each
    module of that list no longer past it (what it says stands no longer)."""
    faults: list[str] = []
    long: list[str] = []
    for module, path in sorted(known.items()):
        lines = written_lines(path.read_text(encoding="utf-8"))
        if lines <= MAX_MODULE_LINES:
            if module in LONG_MODULES:
                faults.append(f"{module} holds {lines} lines, no more than {MAX_MODULE_LINES}: take it off LONG_MODULES")
            continue
        long.append(f"{module}: {lines} lines")
        if module not in LONG_MODULES:
            faults.append(
                f"{module} holds {lines} lines, more than {MAX_MODULE_LINES}: split it into modules of one job each"
            )
    return faults, long


def _is_lower(module: str) -> bool:
    return any(module == layer or module.startswith(layer + ".") for layer in LOWER)


def _family(module: str) -> str | None:
    return next((family for family in FAMILIES if module == family or module.startswith(family + ".")), None)


def _folder(module: str, known: dict[str, Path]) -> Path:
    path = known.get(module)
    return path.parent if path is not None else Path(module.replace(".", "/"))


def _family_faults(module: str, visitor: _Imports, known: dict[str, Path]) -> list[str]:
    """A family reached past its face, and a private name that crosses the
    wall of a family's folder."""
    faults = []
    own = _family(module)
    for target in sorted(visitor.anywhere):
        family = _family(target)
        if family is not None and target != family and family != own and target not in FAMILIES[family]:
            faults.append(f"{module} imports {target}, inside the family {family}: reach it through its face")
    for home, name, line in visitor.private_names:
        if home not in known or (own is None and _family(home) is None):
            continue
        if _folder(home, known) != _folder(module, known):
            faults.append(f"{module} takes the private name {name} from {home} (line {line}) across a family's folder")
    return faults


def _private_faults(module: str, visitor: _Imports, known: dict[str, Path]) -> list[str]:
    """A private name one module takes from another: `_` marks what only its
    own module reads; a name its neighbours read is a plain name (in a
    private module, `_kinds.py`, where only its folder reads it). A private
    module imported by its name is no private name taken."""
    faults = []
    for home, name, line in visitor.private_names:
        target = visitor._target(home)
        if target is None or target == module or (home in known and home.rpartition(".")[2] == name):
            continue
        faults.append(f"{module} takes the private name {name} from {home} (line {line}): name it plainly in its home")
    return faults


def _private_read_faults(module: str, visitor: _Imports) -> list[str]:
    """A private attribute of another module read (or set) through the
    module, outside the sites of `PRIVATE_READS`."""
    faults = []
    for home, name, line in visitor.private_reads:
        if (module, home + "." + name) not in PRIVATE_READS:
            faults.append(f"{module}:{line} reads the private name {name} of {home}: name it plainly in its home")
    return faults


def older_names(root: Path, known: dict[str, Path]) -> frozenset[str]:
    """The older module names the package's table holds (read, not imported)."""
    home, table = OLDER_TABLE
    path = known.get(home)
    if path is None:
        return frozenset()
    for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
        targets = node.targets if isinstance(node, ast.Assign) else [node.target] if isinstance(node, ast.AnnAssign) else []
        value = getattr(node, "value", None)
        if any(isinstance(target, ast.Name) and target.id == table for target in targets) and isinstance(value, ast.Dict):
            return frozenset(key.value for key in value.keys if isinstance(key, ast.Constant) and isinstance(key.value, str))
    return frozenset()


def _closed_faults(module: str, visitor: _Imports) -> list[str]:
    """What the guard cannot read or must not let pass unread: an import by
    a name it cannot read (outside `UNREAD_IMPORTS`), an import by an older
    or unknown name of a module of the package, and a read of a sealed
    module's private names or namespace outside it."""
    faults = []
    for function, line, call in visitor.unread:
        if (module, function) not in UNREAD_IMPORTS:
            faults.append(f"{module}:{line} ({function}) imports by a name the guard cannot read: {call}")
    for line, name, how in visitor.by_older:
        kind = "an older module name" if name in visitor.older else "a name no module of the package bears"
        faults.append(f"{module}:{line} imports by {kind}, {name} ({how}): import the module by its own name")
    for holder, line, what in visitor.sealed:
        if holder == module or (holder == NATIVE_MODULE and (module in (BRIDGE, BINDING) or module.startswith(BRIDGE + "."))):
            continue
        faults.append(f"{module}:{line} reads {what}, inside {holder}: reach it through its functions")
    return faults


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


# The child of `--running`: it prints one JSON object, the bindings from
# above with their objects' homes and the modules that imported the native
# module.
_RUNNING_CHILD = r"""
import builtins, importlib, json, os, pkgutil, sys, tempfile
NATIVE = %(native)r
OLDER = frozenset(%(older)r)
importers = set()
older_importers = set()

def _importer(depth):
    frame = sys._getframe(depth)
    while frame is not None:
        name = frame.f_globals.get("__name__", "")
        if not (name.startswith("importlib") or name == __name__):
            return name
        frame = frame.f_back
    return "?"

class _Watch:
    def find_spec(self, name, path=None, target=None):
        if name == NATIVE:
            importers.add(_importer(2))
        if name in OLDER:
            older_importers.add((_importer(2), name))
        return None

sys.meta_path.insert(0, _Watch())
_import = builtins.__import__

def _watched_import(name, globals=None, locals=None, fromlist=(), level=0):
    package = (globals or {}).get("__package__") or ""
    full = importlib.util.resolve_name("." * level + name, package) if level else name
    if full == NATIVE or (full + "." + "_interchange_native" == NATIVE and "_interchange_native" in (fromlist or ())):
        importers.add((globals or {}).get("__name__", "?"))
    return _import(name, globals, locals, fromlist, level)

builtins.__import__ = _watched_import
_import_module = importlib.import_module

def _watched_import_module(name, package=None):
    full = importlib.util.resolve_name(name, package) if name.startswith(".") else name
    if full == NATIVE:
        importers.add(_importer(2))
    return _import_module(name, package)

importlib.import_module = _watched_import_module
import importlib.util
import varno
failed = {}
for info in pkgutil.walk_packages(varno.__path__, "varno."):
    if info.name == NATIVE:  # imported by whoever needs it, not by the walk
        continue
    try:
        importlib.import_module(info.name)
    except Exception as error:
        failed[info.name] = repr(error)[:200]
with tempfile.TemporaryDirectory() as folder:
    po = os.path.join(folder, "de.po")
    with open(po, "w", encoding="utf-8") as file:
        file.write('msgid ""\nmsgstr "Content-Type: text/plain; charset=UTF-8\\n"\n\nmsgid "Hi {name}"\nmsgstr "Hallo {name}"\n')
    page = os.path.join(folder, "de.json")
    with open(page, "w", encoding="utf-8") as file:
        file.write('{"greeting": "Hallo {name}", "plain": "Tschuess"}')
    # A house without the readers (a scratch tree) is only imported.
    reader = getattr(varno, "parse", None)
    for path in (po, page) if reader is not None else ():
        try:
            list(reader.file(path).data)
        except Exception as error:
            failed[path.rsplit("/", 1)[-1]] = repr(error)[:200]
# A compiled caller leaves no frame to read: a module that keeps the native
# module among its names imported it too.
native = sys.modules.get(NATIVE)
if native is not None:
    for module_name, module in list(sys.modules.items()):
        if module_name.startswith("varno") and module is not None and module is not native:
            # (The package holds it as its submodule, whoever imported it.)
            held_names = [name for name, held in list(vars(module).items()) if held is native]
            if held_names and not (module_name + "." + held_names[0] == NATIVE and len(held_names) == 1):
                importers.add(module_name)
compiled = not str(getattr(sys.modules.get("varno.core.native_binding", varno), "__file__", "")).endswith(".py")
if compiled:
    importers.discard("?")
from varno.core import upward
bindings = {}
for name in sorted(set(upward._BOUND) | set(upward._LOADERS)):
    try:
        value = upward.bound(name)
    except Exception as error:
        bindings[name] = [None, repr(error)[:200]]
        continue
    homes = [
        [module_name, attribute]
        for module_name, module in list(sys.modules.items())
        if module_name.startswith("varno") and module is not None
        for attribute, held in list(vars(module).items())
        if held is value and not module_name.startswith("varno.core.upward")
    ]
    bindings[name] = [homes, None]
print(json.dumps({"bindings": bindings, "importers": sorted(importers), "failed": failed, "compiled": compiled,
                  "older": sorted(older_importers)}))
"""


def running_faults(older: frozenset[str] = frozenset()) -> tuple[list[str], list[str]]:
    """What the running house binds and imports that the guard does not
    hold: (faults, lines to print)."""
    child = subprocess.run(
        [sys.executable, "-c", _RUNNING_CHILD % {"native": NATIVE_MODULE, "older": sorted(older)}],
        capture_output=True, text=True, env=dict(os.environ), check=False,
    )
    if child.returncode != 0:
        return [f"the running house could not be read: {child.stderr.strip()[-800:]}"], []
    seen = json.loads(child.stdout.strip().splitlines()[-1])
    faults: list[str] = []
    lines = [f"running house: {len(seen['bindings'])} bindings from above; the native module imported by "
             + (", ".join(seen["importers"]) or "no module") + (" (compiled: callers seen by the names they keep)"
                                                                 if seen["compiled"] else "")]
    for name, (homes, error) in seen["bindings"].items():
        held = UPWARD_BINDINGS.get(name)
        if held is None:
            faults.append(f"the running house binds {name!r} from above (to {homes or error}), which the guard does not hold")
        elif error is not None:
            faults.append(f"the running house cannot give the binding {name!r}: {error}")
        elif list(held) not in homes:
            faults.append(f"the running house binds {name!r} to {homes}, not to {held[0]}.{held[1]} as the guard holds")
    for name in sorted(set(UPWARD_BINDINGS) - set(seen["bindings"])):
        faults.append(f"the guard holds the binding {name!r}, which the running house does not bind")
    for importer in seen["importers"]:
        if importer == "?" or importer.startswith("varno") and not (
            importer in (BRIDGE, BINDING) or importer.startswith(BRIDGE + ".")
        ):
            faults.append(f"{importer} imported the native module {NATIVE_MODULE} as the house ran: reach it through {BINDING}")
    for importer, name in seen["older"]:
        if importer.startswith(PACKAGES):
            faults.append(f"{importer} imported {name}, an older module name, as the house ran: import it by its own name")
    for name, error in seen["failed"].items():
        faults.append(f"the running house failed at {name}: {error}")
    return faults, lines


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--src", type=Path, default=ROOT, help="the source tree (default: the checkout's src/)")
    parser.add_argument("--running", action="store_true", help="read the running house too (imports varno in a child)")
    arguments = parser.parse_args()
    running: list[str] = []
    known = module_names(arguments.src)
    older = older_names(arguments.src, known)
    if arguments.running:
        running, lines = running_faults(older)
        for line in lines:
            print(line)
    closed_faults: list[str] = []
    private_faults: list[str] = []
    private_reads: list[str] = []
    at_load: dict[str, set[str]] = {}
    anywhere: dict[str, set[str]] = {}
    strings: dict[str, list[tuple[int, str]]] = {}
    with_strings: dict[str, set[str]] = {}
    native: dict[str, list[int]] = {}
    binding_faults: list[str] = []
    family_faults: list[str] = []
    for module, path in known.items():
        visitor = _Imports(module, path.name == "__init__.py", known, older)
        try:
            visitor.visit(ast.parse(path.read_text(encoding="utf-8")))
        except (SyntaxError, UnicodeDecodeError) as error:
            closed_faults.append(f"{module}: the guard cannot read the module: {error}")
            continue
        at_load[module] = visitor.at_load
        anywhere[module] = visitor.anywhere
        # A list of module names that nothing imports from names no import.
        with_strings[module] = visitor.anywhere | (set() if module in NOT_IMPORTS else visitor.by_string)
        if module not in NOT_IMPORTS and visitor.strings:
            strings[module] = visitor.strings
        if visitor.native and not (module in (BRIDGE, BINDING) or module.startswith(BRIDGE + ".")):
            native[module] = visitor.native
        binding_faults += _binding_faults(module, visitor)
        family_faults += _family_faults(module, visitor, known)
        closed_faults += _closed_faults(module, visitor)
        private_faults += _private_faults(module, visitor, known)
        private_reads += _private_read_faults(module, visitor)
    size, long = size_faults(known)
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
    print(f"families past their faces or crossed by private names: {len(family_faults)}")
    print(f"imports the guard cannot read, by older names, or into sealed modules: {len(closed_faults)}")
    print(f"private names taken from another module: {len(private_faults)}")
    print(f"private attributes read through another module: {len(private_reads)}")
    print(f"modules past {MAX_MODULE_LINES} lines: {len(long)} ({len(LONG_MODULES)} allowed); faults: {len(size)}")
    if arguments.list:
        for line in long:
            print("  " + line)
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
    faults += family_faults
    faults += closed_faults
    faults += private_faults
    faults += size
    faults += private_reads
    faults += running
    # A circle tied by string-named imports is as much a circle.
    circle = _largest_circle(with_strings)
    if len(circle) > CIRCLE_GOAL:
        faults.append(f"the import circle holds {len(circle)} modules, more than {CIRCLE_GOAL}: " + " ".join(circle))
    for fault in faults:
        print("FAULT: " + fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    raise SystemExit(main())
