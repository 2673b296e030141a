"""Make every compiled function show the signature its call accepts.

mypyc writes each compiled function's signature into its doc string, where
the interpreter reads it as `__text_signature__` (what `inspect.signature`
and `help()` show). A function with an optional parameter whose type shares
its error value with real values (a `float`, a fixed-width integer) gets a
hidden bitmap parameter that says which defaults were given. mypyc counts
that hidden parameter as positional-only when it writes the signature, so
every parameter before it is shown positional-only, ending in "/": a method
whose parameters are keyword-only shows them as positional, and a call made
as shown is refused ("takes no positional arguments"). The call itself is
right: the argument parser of the wrapper, which this step reads, takes what
the source declares.

This step rewrites, in the generated C of the group, the doc string of every
function table entry whose parameters, as the doc string shows them, differ
from those of its wrapper's argument parser: the parameters keep their names
and defaults as mypyc wrote them, and their kinds follow the parser (by
position or keyword, then keyword-only after "*"). A bound first parameter
(`$self`, `$cls`) stays as it is. An entry whose wrapper takes `*args` or
`**kwargs`, or whose names differ from the parser's, is left alone.

A function or class with a default mypyc cannot write as a literal (a
sentinel object, a constant of the module) gets no doc string at all; a
class then shows the signature of its base ("()"), which its constructor
refuses. Such an entry, and such a class (from its `__init__` wrapper), is
given the parser's parameters with the defaults the source declares, read
from the function's definition in the module's source: a literal as it
stands, a module's constant by the literal it is bound to (followed through
the imports of the package), and a member of a class (an enumeration's) by
its full dotted name, which `inspect.signature` looks up when it reads the
signature. `inspect` looks a name up in the function's module first (a
method bound to its class has none), so there a member is written by the
name of its class that module binds, where the module's own names hide the
package's. A default none of these gives is written "..." (shown as
Ellipsis: the parameter may be left out). An exception class without a
constructor of its own, which mypyc shows as taking nothing, shows the one
of its base: any positional arguments.

As for the record setters (`tools/record_setters.py`), the rewritten files
are copies beside mypyc's output, written only when their text changes, and
the group compiles the copies. Code of a shape this step does not know is
left as mypyc wrote it; the table test of the shown signatures
(tests/python/public/test_shown_signatures.py) then names what it shows
wrongly.
"""

from __future__ import annotations

import ast
import re
from collections.abc import Callable, Iterable
from pathlib import Path
from typing import Protocol

from generated_copies import write_if_changed

COPY_DIR = "text-signatures"

# A function table entry: name, wrapper, flags, doc string (one or more C
# string literals).
_ENTRY = re.compile(
    r'\{"(?P<name>\w+)",\s*\(PyCFunction\)(?P<wrapper>CPyPy_\w+),\s*(?P<flags>[A-Z_ |]+),\s*'
    r'PyDoc_STR\((?P<doc>NULL|(?:"(?:[^"\\\n]|\\.)*"\s*)+)\)'
)
# A fast-call wrapper and its argument parser.
_WRAPPER = re.compile(
    r"^PyObject \*(?P<wrapper>CPyPy_\w+)\(PyObject \*self, PyObject \*const \*args, size_t nargs, "
    r"PyObject \*kwnames\) \{\n(?:[^\n]*\n){0,3}?"
    r"\s*static const char \* const kwlist\[\] = \{(?P<kwlist>[^\n]*?)0\};\n"
    r'\s*static CPyArg_Parser parser = \{"(?P<format>[^"]*)", kwlist, 0\};',
    re.MULTILINE,
)
# A wrapper of the older calling convention (a class's `__init__`).
_TUPLE_WRAPPER = re.compile(
    r"^PyObject \*(?P<wrapper>CPyPy_\w+)\(PyObject \*self, PyObject \*args, PyObject \*kw\) \{\n"
    r"(?:[^\n]*\n){0,3}?\s*static const char \* const kwlist\[\] = \{(?P<kwlist>[^\n]*?)0\};\n"
    r'(?:[^\n{}]*\n)*?\s*if \(!CPyArg_ParseTupleAndKeywords\(args, kw, "(?P<format>[^"]*)"',
    re.MULTILINE,
)
# A class's type object, up to its closing brace.
_TYPE = re.compile(r"^static PyTypeObject CPyType_(?P<prefix>\w+)_template_ = \{\n(?P<body>.*?)^\};", re.MULTILINE | re.DOTALL)
_TYPE_DOC = re.compile(r'\.tp_name = "(?P<name>\w+)",(?P<between>.*?)\.tp_doc = PyDoc_STR\(NULL\)', re.DOTALL)
_PIECE = re.compile(r'"(?:[^"\\\n]|\\.)*"')
_SIGNATURE_END = "\n--\n\n"


class _Extension(Protocol):
    name: str
    sources: list[str]


def _parser_groups(kwlist: str, format_text: str) -> tuple[list[str], list[str], list[str], list[str]] | None:
    """The parser's required and optional positional names and optional
    and required keyword-only names; None for a parser of `*args` or
    `**kwargs`."""
    names = [name.strip().strip('"') for name in kwlist.split(",") if name.strip()]
    spec = format_text.split(":", 1)[0]
    if spec.startswith("%"):
        return None
    positional, _, keywords = spec.partition("$")
    required, _, optional = positional.partition("|")
    optional_keywords, _, required_keywords = keywords.partition("@")
    counts = [len(required), len(optional), len(optional_keywords), len(required_keywords)]
    if sum(counts) != len(names):
        return None
    groups: list[list[str]] = []
    start = 0
    for count in counts:
        groups.append(names[start : start + count])
        start += count
    return groups[0], groups[1], groups[2], groups[3]


def _parser_kinds(kwlist: str, format_text: str) -> tuple[list[str], list[str]] | None:
    """The names the parser takes by position or keyword, and those it takes
    by keyword only; None for a parser of `*args` or `**kwargs`."""
    groups = _parser_groups(kwlist, format_text)
    if groups is None:
        return None
    return groups[0] + groups[1], groups[2] + groups[3]


# The defaults of a function as the source declares them, written as a
# signature shows them: (owning class or None, function name, whether
# `inspect` reads them in the function's module) to a map of parameter name
# to default text.
Defaults = Callable[[str | None, str, bool], dict[str, str]]


def _no_defaults(owner: str | None, name: str, in_module: bool) -> dict[str, str]:
    return {}


def synthesized_signature(
    name: str, bound: str, kwlist: str, format_text: str, defaults: dict[str, str] | None = None
) -> str | None:
    """The signature of a parser, each default as `defaults` writes it, or
    "..." where it is unknown."""
    groups = _parser_groups(kwlist, format_text)
    if groups is None:
        return None
    known = defaults or {}
    required, optional, optional_keywords, required_keywords = groups
    pieces = [bound] if bound else []
    pieces += required + [f"{item}={known.get(item, '...')}" for item in optional]
    if optional_keywords or required_keywords:
        pieces += ["*", *required_keywords, *(f"{item}={known.get(item, '...')}" for item in optional_keywords)]
    return name + "(" + ", ".join(pieces) + ")"


_SIMPLE = (str, int, float, bytes, bool, type(None))


def _writable(value: object) -> bool:
    """Whether `inspect.signature` reads `repr(value)` back as `value`."""
    if isinstance(value, tuple):
        return all(_writable(item) for item in value)
    return type(value) in _SIMPLE


class SourceDefaults:
    """The declared defaults of the functions of the compiled modules, read
    from their sources under `root` (the directory holding the package)."""

    def __init__(self, root: Path, module: str) -> None:
        self._root = root
        self._module = module
        self._trees: dict[str, ast.Module | None] = {}
        self._in_module = True

    def __call__(self, owner: str | None, name: str, in_module: bool = True) -> dict[str, str]:
        function = self._function(owner, name)
        if function is None:
            return {}
        self._in_module = in_module
        arguments = function.args
        positional = [*arguments.posonlyargs, *arguments.args]
        pairs = list(zip(positional[len(positional) - len(arguments.defaults):], arguments.defaults))
        pairs += [(arg, node) for arg, node in zip(arguments.kwonlyargs, arguments.kw_defaults) if node is not None]
        written: dict[str, str] = {}
        for arg, node in pairs:
            text = self._default_text(self._module, node, 0)
            if text is not None:
                written[arg.arg] = text
        return written

    def _function(self, owner: str | None, name: str) -> ast.FunctionDef | ast.AsyncFunctionDef | None:
        tree = self._tree(self._module)
        if tree is None:
            return None
        body: list[ast.stmt] = tree.body
        if owner is not None:
            found = [node for node in body if isinstance(node, ast.ClassDef) and node.name == owner]
            if not found:
                return None
            body = found[0].body
        functions = [node for node in body if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)) and node.name == name]
        # The last definition is the one the module keeps.
        return functions[-1] if functions else None

    def _tree(self, module: str) -> ast.Module | None:
        if module not in self._trees:
            base = self._root.joinpath(*module.split("."))
            path = next((p for p in (base / "__init__.py", base.with_suffix(".py")) if p.is_file()), None)
            self._trees[module] = ast.parse(path.read_text(encoding="utf-8")) if path is not None else None
        return self._trees[module]

    def _default_text(self, module: str, node: ast.expr, depth: int) -> str | None:
        try:
            value = ast.literal_eval(node)
        except (ValueError, TypeError, SyntaxError, MemoryError, RecursionError):
            pass
        else:
            return repr(value) if _writable(value) else None
        if depth > 8:
            return None
        if isinstance(node, ast.Name):
            return self._name_text(module, node.id, depth)
        if isinstance(node, ast.Attribute):
            return self._member_text(module, node, depth)
        if isinstance(node, ast.Tuple):
            items = [self._default_text(module, item, depth + 1) for item in node.elts]
            if any(item is None for item in items):
                return None
            return "(" + ", ".join(str(item) for item in items) + ("," if len(items) == 1 else "") + ")"
        return None

    def _name_text(self, module: str, name: str, depth: int) -> str | None:
        """A module's constant by the literal it is bound to, or by the member it names."""
        bound = self._binding(module, name)
        if bound is None:
            return None
        if isinstance(bound, str):
            return self._name_text(bound, name, depth + 1) if bound != module else None
        value_module, value = bound
        if isinstance(value, ast.Name) and value.id == name and value_module != module:
            return self._name_text(value_module, name, depth + 1)
        return self._default_text(value_module, value, depth + 1)

    def _member_text(self, module: str, node: ast.Attribute, depth: int) -> str | None:
        """`Class.MEMBER` by its full dotted name, its class found by its
        import; by the class's name where the function's module binds it and
        its own names hide the package's."""
        if not isinstance(node.value, ast.Name):
            return None
        name = node.value.id
        home = self._home(module, name, depth)
        if home is None:
            return None
        if not self._in_module:
            return f"{home}.{name}.{node.attr}"
        if self._home(self._module, name, 0) == home:
            return f"{name}.{node.attr}"
        top = home.split(".", 1)[0]
        return None if self._binding(self._module, top) is not None else f"{home}.{name}.{node.attr}"

    def _home(self, module: str, name: str, depth: int) -> str | None:
        """The module that defines the class `name` that `module` sees."""
        if depth > 8:
            return None
        bound = self._binding(module, name)
        if isinstance(bound, str):
            return self._home(bound, name, depth + 1) or bound
        tree = self._tree(module)
        if tree is not None and any(isinstance(item, ast.ClassDef) and item.name == name for item in tree.body):
            return module
        return None

    def _binding(self, module: str, name: str) -> str | tuple[str, ast.expr] | None:
        """Where `module` binds `name`: the module it imports it from, or
        its own assignment's value; None where it does neither."""
        tree = self._tree(module)
        if tree is None:
            return None
        found: str | tuple[str, ast.expr] | None = None
        # Imports made for the type checker alone say where a name that the
        # module hands on lazily lives.
        statements = [
            inner for item in tree.body for inner in (item.body if isinstance(item, ast.If) else [item])
        ]
        for item in statements:
            if isinstance(item, ast.ImportFrom):
                for alias in item.names:
                    if (alias.asname or alias.name) == name and alias.name == name:
                        found = self._absolute(module, item)
            elif isinstance(item, ast.Assign) and any(isinstance(t, ast.Name) and t.id == name for t in item.targets):
                found = (module, item.value)
            elif (
                isinstance(item, ast.AnnAssign) and isinstance(item.target, ast.Name)
                and item.target.id == name and item.value is not None
            ):
                found = (module, item.value)
        return found

    def _absolute(self, module: str, item: ast.ImportFrom) -> str:
        if not item.level:
            return item.module or ""
        base = self._root.joinpath(*module.split("."))
        package = module if (base / "__init__.py").is_file() else module.rpartition(".")[0]
        for _ in range(item.level - 1):
            package = package.rpartition(".")[0]
        return f"{package}.{item.module}" if item.module else package


def _split_parameters(text: str) -> list[str]:
    """The parameters of a signature's list, split at its top-level commas."""
    pieces: list[str] = []
    depth = 0
    quote = ""
    start = 0
    index = 0
    while index < len(text):
        char = text[index]
        if quote:
            if char == "\\":
                index += 1
            elif char == quote:
                quote = ""
        elif char in "'\"":
            quote = char
        elif char in "([{":
            depth += 1
        elif char in ")]}":
            depth -= 1
        elif char == "," and depth == 0:
            pieces.append(text[start:index].strip())
            start = index + 1
        index += 1
    last = text[start:].strip()
    if last:
        pieces.append(last)
    return pieces


def corrected_signature(signature: str, positional: list[str], keyword_only: list[str]) -> str | None:
    """`signature` ("name(parameters)") with its parameter kinds as the parser
    takes them, or None when it already shows them so or cannot be matched."""
    head, _, rest = signature.partition("(")
    if not rest.endswith(")"):
        return None
    pieces = _split_parameters(rest[:-1])
    bound = [piece for piece in pieces[:1] if piece.startswith("$")]
    named = [piece for piece in pieces[len(bound):] if piece not in ("/", "*")]
    by_name = {piece.split("=", 1)[0]: piece for piece in named}
    if any(name.startswith("*") for name in by_name) or sorted(by_name) != sorted(positional + keyword_only):
        return None
    shown = [by_name[name] for name in by_name if name in positional]
    kw_only = [by_name[name] for name in by_name if name in keyword_only]
    result = [*bound, *shown, *(["*", *kw_only] if kw_only else [])]
    if result == pieces:
        return None
    return head + "(" + ", ".join(result) + ")"


def _decode(literals: str) -> str:
    return b"".join(ast.literal_eval("b" + piece) for piece in _PIECE.findall(literals)).decode("ascii")


def _encode(text: str) -> str:
    escaped = text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
    return '"' + escaped + '"'


# A function table: a module's ("<module>module_methods") or a class's
# ("<module>___<Class>_methods").
_TABLE = re.compile(r"^static PyMethodDef (?P<table>\w+)\[\] = \{", re.MULTILINE)


def _owner(text: str, position: int) -> str | None:
    """The class whose function table holds the entry at `position`, or None."""
    tables = [match for match in _TABLE.finditer(text, 0, position)]
    if not tables:
        return None
    table = tables[-1]["table"]
    if table.endswith("module_methods") or not table.endswith("_methods"):
        return None
    return table.removesuffix("_methods").rpartition("___")[2]


def rewrite_signatures(text: str, defaults: Defaults = _no_defaults) -> str:
    """The generated C `text` with each entry's doc string showing the
    parameters its wrapper's parser takes; where mypyc wrote none, the
    defaults are those `defaults` gives."""
    parsers = {match["wrapper"]: (match["kwlist"], match["format"]) for match in _WRAPPER.finditer(text)}
    parsers.update((match["wrapper"], (match["kwlist"], match["format"])) for match in _TUPLE_WRAPPER.finditer(text))

    def rewrite(match: re.Match[str]) -> str:
        parser = parsers.get(match["wrapper"])
        if parser is None:
            return match.group(0)
        if match["doc"] == "NULL":
            flags = match["flags"]
            bound = "" if "METH_STATIC" in flags else "$cls" if "METH_CLASS" in flags else "$self"
            if bound == "$self" and not _takes_self(text, match["wrapper"]):
                bound = ""
            declared = defaults(_owner(text, match.start()), match["name"], "METH_CLASS" not in flags)
            signature = synthesized_signature(match["name"], bound, *parser, declared)
        else:
            kinds = _parser_kinds(*parser)
            doc = _decode(match["doc"])
            if kinds is None or not doc.endswith(_SIGNATURE_END):
                return match.group(0)
            signature = corrected_signature(doc[: -len(_SIGNATURE_END)], *kinds)
        if signature is None:
            return match.group(0)
        start, end = match.span("doc")
        whole = match.group(0)
        offset = match.start()
        return whole[: start - offset] + _encode(signature + _SIGNATURE_END) + whole[end - offset:]

    def class_doc(match: re.Match[str]) -> str:
        body = match["body"]
        if "sizeof(PyBaseExceptionObject)" in body and ".tp_init = " not in body:
            # An exception without a constructor of its own takes its base's:
            # any positional arguments, no keywords.
            return re.sub(
                r'(\.tp_doc = PyDoc_STR\()"(\w+)\(\)\\n--\\n\\n"\)', r'\1"\2(*args)\\n--\\n\\n")', match.group(0)
            )
        parser = parsers.get(f"CPyPy_{match['prefix']}_____init__")
        documented = _TYPE_DOC.search(match["body"])
        if parser is None or documented is None:
            return match.group(0)
        signature = synthesized_signature(documented["name"], "", *parser, defaults(documented["name"], "__init__", True))
        if signature is None:
            return match.group(0)
        fixed = (
            body[: documented.start()]
            + f'.tp_name = "{documented["name"]}",{documented["between"]}.tp_doc = PyDoc_STR('
            + _encode(signature + _SIGNATURE_END)
            + ")"
            + body[documented.end():]
        )
        return match.group(0).replace(body, fixed, 1)

    return _TYPE.sub(class_doc, _ENTRY.sub(rewrite, text))


def _takes_self(text: str, wrapper: str) -> bool:
    """Whether the wrapper is a method's: it binds its first argument as self."""
    start = text.find(f"PyObject *{wrapper}(")
    return start >= 0 and re.search(r"\n\s*PyObject \*obj_\w+ = self;\n", text[start : start + 400]) is not None


# The source file of a generated module, as its tracebacks name it.
_SOURCE = re.compile(r'CPy_(?:AddTraceback|TypeErrorTraceback)\("(?P<path>[^"]+\.py)"')


def _source_defaults(text: str, root: Path) -> Defaults:
    """The declared defaults of the module a generated file compiles."""
    found = _SOURCE.search(text)
    if found is None:
        return _no_defaults
    path = Path(found["path"])
    parts = path.with_suffix("").parts
    # The package's top directory lies under `root` ("src/varno/...").
    for start in range(len(parts)):
        if (root / parts[start]).is_dir() and (root / parts[start] / "__init__.py").is_file():
            module_parts = list(parts[start:])
            if module_parts[-1] == "__init__":
                module_parts.pop()
            return SourceDefaults(root, ".".join(module_parts))
    return _no_defaults


def reroute_text_signatures(extensions: Iterable[_Extension], library: str, root: Path | None = None) -> int:
    """Swap each generated C file of `library` whose doc strings change for
    its rewritten copy; the number of files swapped. `root` holds the
    package's sources (the repository's `src` unless told)."""
    sources = root if root is not None else Path(__file__).resolve().parents[1] / "src"
    shared = next((ext for ext in extensions if ext.name == library), None)
    if shared is None:
        raise SystemExit(f"varno: mypyc produced no library {library}; cannot correct the shown signatures")
    swapped = 0
    for index, source in enumerate(shared.sources):
        original = Path(source)
        if not (original.name.startswith("__native_") and original.suffix == ".c"):
            continue
        text = original.read_text(encoding="utf-8")
        rewritten = rewrite_signatures(text, _source_defaults(text, sources))
        if rewritten == text:
            continue
        # A copy another step made already lives in a directory of its own.
        build_dir = original.parent.parent if original.parent.name == "record-setters" else original.parent
        copy = build_dir / COPY_DIR / original.name
        write_if_changed(copy, rewritten)
        shared.sources[index] = str(copy)
        swapped += 1
    return swapped
