"""Make the compiled record classes name a rejected value as the records do.

mypyc's generated attribute setters report a wrongly typed value through the
runtime's `CPy_TypeError`, which names a tuple by its items ("tuple[int, str]",
"tuple[" when empty). The record classes name it "tuple", as their own
constructors do. The argument checks of the public entry points go through the
same runtime function and keep its naming, so the runtime is left alone:
this step rewrites, in the generated C of the record modules only and only
inside the setter functions, the calls to `VarnoRecord_TypeError`
(`tools/record_type_error.c`), and has the group compile the rewritten copy
instead of mypyc's file. The success path of a setter is untouched.

The copies go to a directory of their own beside mypyc's output and are
written only when their text changes, so an unchanged tree compiles nothing
again and mypyc's own files stay as it wrote them. The rewrite is a pure
function of mypyc's output. A record module whose generated C is not among
the group's sources, or holds no setter call to rewrite, fails the build:
mypyc changed the shape of its code and this step must follow it.
"""

from __future__ import annotations

import os
import re
from collections.abc import Iterable
from pathlib import Path
from typing import NoReturn, Protocol

from generated_copies import write_if_changed

# Every class of these modules is a record (or a private helper of one), or
# the proxy a document offers as `export` or `regen`, which names a rejected
# document as the records do.
RECORD_MODULES = (
    "varno.data.structure",
    "varno.data.tag_types",
    "varno.parse.write",
    "varno.parse.write.regen",
    "varno.types.content",
    "varno.types.match",
)
ERROR_SOURCE = Path(__file__).resolve().parent / "record_type_error.c"
COPY_DIR = "record-setters"

# A setter definition, as mypyc emits it: return type on its own line, the
# name and parameters on the next, the body up to the first closing brace
# in the first column. Prototypes end with ";" and do not match.
_SETTER = re.compile(
    r"^static int\n\w+\(\w+ \*self, PyObject \*value, void \*closure\)\n\{\n.*?^\}\n",
    re.MULTILINE | re.DOTALL,
)
_CALL = "CPy_TypeError("
_REPLACEMENT = "VarnoRecord_TypeError("
_PROTOTYPE = "void VarnoRecord_TypeError(const char *expected, PyObject *value);\n"
_LEADING_INCLUDES = re.compile(r"\A(?:#include [^\n]*\n)+")


class _Extension(Protocol):
    name: str
    sources: list[str]


def generated_file_name(module: str) -> str:
    return "__native_" + module.replace(".", "___") + ".c"


def rewrite_setters(text: str, module: str) -> str:
    """The generated C of `module` with its setters' type errors rerouted."""
    rerouted = 0

    def reroute(match: re.Match[str]) -> str:
        nonlocal rerouted
        body = match.group(0).replace(_CALL, _REPLACEMENT)
        rerouted += body.count(_REPLACEMENT)
        return body

    result = _SETTER.sub(reroute, text)
    includes = _LEADING_INCLUDES.match(result)
    if rerouted == 0:
        _shape_changed(f"no attribute setter with a type check found in the generated C of {module}")
    if includes is None:
        _shape_changed(f"the generated C of {module} does not open with its #include lines")
    if _PROTOTYPE in result:
        return result
    end = includes.end()
    return result[:end] + _PROTOTYPE + result[end:]


def _shape_changed(what: str) -> NoReturn:
    raise SystemExit(f"varno: {what}; mypyc's code shape changed and tools/record_setters.py must follow it")


def reroute_record_setters(extensions: Iterable[_Extension], library: str, root: Path) -> None:
    """Swap the record modules' generated C in `library`'s sources for the
    rewritten copies and add the error function to them."""
    shared = next((ext for ext in extensions if ext.name == library), None)
    if shared is None:
        raise SystemExit(f"varno: mypyc produced no library {library}; cannot reroute the record setters")
    by_name = {os.path.basename(source): index for index, source in enumerate(shared.sources)}
    for module in RECORD_MODULES:
        index = by_name.get(generated_file_name(module))
        if index is None:
            raise SystemExit(f"varno: the generated C of {module} is not among the sources of {library}")
        original = Path(shared.sources[index])
        copy = original.parent / COPY_DIR / original.name
        write_if_changed(copy, rewrite_setters(original.read_text(encoding="utf-8"), module))
        shared.sources[index] = str(copy)
    shared.sources.append(os.path.relpath(ERROR_SOURCE, root))
