#!/usr/bin/env python3
"""Write the blocking twins of `TranslationMemory` from one table.

Each `name_sync` method takes what the coroutine method `name` takes and
runs that coroutine on the handle's own event loop. The twins are plain
methods in the source, not attached at run time, so that mypyc compiles
them like any other method; this tool writes them between the two marker
lines of `src/varno/db/operations.py`, reading each coroutine method's
parameters from the source, and `--check` fails when the block differs
from what the table makes.

    tools/sync_twins.py           rewrite the block
    tools/sync_twins.py --check   exit 1 when the block is out of date
"""

from __future__ import annotations

import ast
import sys
from pathlib import Path

HANDLE = Path(__file__).resolve().parents[1] / "src" / "varno" / "db" / "operations.py"
BEGIN = "    # ------------------------------------------------------------ blocking twins (tools/sync_twins.py)\n"
END = "    # ------------------------------------------------------------ end of blocking twins\n"
WIDTH = 120

# The coroutine methods that have a blocking twin, in the order the twins
# are written, each with the checks its twin makes before it needs the
# event loop (a coroutine function checks its arguments only when it runs).
TWINS: tuple[tuple[str, tuple[str, ...]], ...] = (
    ("setup", ("if partitioned is not None:", "    checked_bool(partitioned)")),
    ("reindex_placeholders", ()),
    ("load", ()),
    ("match", ()),
    ("match_batch", ()),
    ("unit", ()),
    ("to_document", ()),
    ("to_multilingual_document", ()),
)


def _handle_methods(source: str) -> dict[str, ast.FunctionDef | ast.AsyncFunctionDef]:
    tree = ast.parse(source)
    for node in tree.body:
        if isinstance(node, ast.ClassDef) and node.name == "TranslationMemory":
            return {item.name: item for item in node.body if isinstance(item, (ast.FunctionDef, ast.AsyncFunctionDef))}
    raise SystemExit(f"{HANDLE}: no class TranslationMemory")


def _result_type(source: str, method: ast.FunctionDef | ast.AsyncFunctionDef) -> str:
    """What the twin returns: what the coroutine the method makes returns."""
    if method.returns is None:
        raise SystemExit(f"{HANDLE}:{method.lineno}: {method.name} has no return annotation")
    if isinstance(method, ast.AsyncFunctionDef):
        return ast.get_source_segment(source, method.returns) or ""
    returns = method.returns
    if (
        isinstance(returns, ast.Subscript)
        and isinstance(returns.value, ast.Name)
        and returns.value.id == "Coroutine"
        and isinstance(returns.slice, ast.Tuple)
        and len(returns.slice.elts) == 3
    ):
        return ast.get_source_segment(source, returns.slice.elts[2]) or ""
    raise SystemExit(f"{HANDLE}:{method.lineno}: {method.name} returns no Coroutine[Any, Any, ...]")


def _parameter(source: str, argument: ast.arg, default: ast.expr | None) -> str:
    text = argument.arg
    if argument.annotation is not None:
        text += ": " + (ast.get_source_segment(source, argument.annotation) or "")
    if default is not None:
        text += " = " + (ast.get_source_segment(source, default) or "")
    return text


def _twin(source: str, method: ast.FunctionDef | ast.AsyncFunctionDef, checks: tuple[str, ...]) -> list[str]:
    arguments = method.args
    if arguments.vararg is not None or arguments.kwarg is not None or arguments.posonlyargs:
        raise SystemExit(f"{HANDLE}:{method.lineno}: {method.name} takes */** or positional-only parameters")
    positional = arguments.args[1:]
    defaults: list[ast.expr | None] = [None] * (len(positional) - len(arguments.defaults)) + list(arguments.defaults)
    parameters = ["self"] + [_parameter(source, arg, default) for arg, default in zip(positional, defaults)]
    passed = [arg.arg for arg in positional]
    if arguments.kwonlyargs:
        parameters.append("*")
        parameters += [
            _parameter(source, arg, default) for arg, default in zip(arguments.kwonlyargs, arguments.kw_defaults)
        ]
        passed += [f"{arg.arg}={arg.arg}" for arg in arguments.kwonlyargs]
    name = method.name + "_sync"
    result = _result_type(source, method)
    header = f"    def {name}({', '.join(parameters)}) -> {result}:"
    lines = [header] if len(header) <= WIDTH else (
        [f"    def {name}("] + [f"        {parameter}," for parameter in parameters] + [f"    ) -> {result}:"]
    )
    lines += ["        " + check for check in checks]
    call = f"        return self._run_sync(self.{method.name}({', '.join(passed)}), \"{name}\")"
    if len(call) <= WIDTH:
        lines.append(call)
    else:
        lines += ["        return self._run_sync(", f"            self.{method.name}("]
        lines += [f"                {argument}," for argument in passed]
        lines += ["            ),", f'            "{name}",', "        )"]
    return lines


def twins_block(source: str) -> str:
    """The block of twins, marker lines included, that the table makes."""
    methods = _handle_methods(source)
    lines = [BEGIN.rstrip("\n")]
    for name, checks in TWINS:
        method = methods.get(name)
        if method is None:
            raise SystemExit(f"{HANDLE}: TranslationMemory has no method {name} for its twin")
        lines.append("")
        lines += _twin(source, method, checks)
    lines += ["", END.rstrip("\n")]
    return "\n".join(lines) + "\n"


def current_block(source: str) -> tuple[int, int]:
    start = source.find(BEGIN)
    end = source.find(END)
    if start < 0 or end < start:
        raise SystemExit(f"{HANDLE}: the marker lines of the blocking twins are missing")
    return start, end + len(END)


def main(argv: list[str]) -> int:
    source = HANDLE.read_text(encoding="utf-8")
    start, end = current_block(source)
    wanted = twins_block(source)
    if source[start:end] == wanted:
        return 0
    if "--check" in argv:
        print(f"{HANDLE}: the blocking twins are out of date; run tools/sync_twins.py", file=sys.stderr)
        return 1
    HANDLE.write_text(source[:start] + wanted + source[end:], encoding="utf-8")
    print(f"{HANDLE}: blocking twins rewritten")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
