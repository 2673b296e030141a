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
given the parser's parameters, each default written "..." (shown as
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
from collections.abc import Iterable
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


def synthesized_signature(name: str, bound: str, kwlist: str, format_text: str) -> str | None:
    """The signature of a parser whose defaults are unknown, each written "..."."""
    groups = _parser_groups(kwlist, format_text)
    if groups is None:
        return None
    required, optional, optional_keywords, required_keywords = groups
    pieces = [bound] if bound else []
    pieces += required + [f"{item}=..." for item in optional]
    if optional_keywords or required_keywords:
        pieces += ["*", *required_keywords, *(f"{item}=..." for item in optional_keywords)]
    return name + "(" + ", ".join(pieces) + ")"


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


def rewrite_signatures(text: str) -> str:
    """The generated C `text` with each entry's doc string showing the
    parameters its wrapper's parser takes."""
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
            signature = synthesized_signature(match["name"], bound, *parser)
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
        signature = synthesized_signature(documented["name"], "", *parser)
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


def reroute_text_signatures(extensions: Iterable[_Extension], library: str) -> int:
    """Swap each generated C file of `library` whose doc strings change for
    its rewritten copy; the number of files swapped."""
    shared = next((ext for ext in extensions if ext.name == library), None)
    if shared is None:
        raise SystemExit(f"varno: mypyc produced no library {library}; cannot correct the shown signatures")
    swapped = 0
    for index, source in enumerate(shared.sources):
        original = Path(source)
        if not (original.name.startswith("__native_") and original.suffix == ".c"):
            continue
        text = original.read_text(encoding="utf-8")
        rewritten = rewrite_signatures(text)
        if rewritten == text:
            continue
        # A copy another step made already lives in a directory of its own.
        build_dir = original.parent.parent if original.parent.name == "record-setters" else original.parent
        copy = build_dir / COPY_DIR / original.name
        write_if_changed(copy, rewritten)
        shared.sources[index] = str(copy)
        swapped += 1
    return swapped
