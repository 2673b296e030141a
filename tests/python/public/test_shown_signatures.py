"""Every public callable shows the signature its call accepts.

`inspect.signature` (and `help()`) read what a callable shows; the call
itself decides what it takes. For each public callable (the doors of the
public modules, the record and handle classes and their methods, the facade,
the translation-memory handle and its stream, the document proxies), calls
are made that the shown signature says are accepted (the required
parameters as shown, then by keyword) or refused (one positional argument
too many, a positional-only one by keyword), and each is judged by the
callable's own argument check, never by running its body:

- a compiled function or class is called with one more, unknown keyword:
  its argument parser names that keyword only when everything else fitted,
  and refuses before the body runs either way;
- a reading door checks its arguments itself (`_bound`);
- an interpreted function takes what its code declares.

The faults this catches show in the compiled build: a compiled method with
a float default showed every parameter positional-only, though the call
takes them by keyword only.
"""

from __future__ import annotations

import ast
import importlib
import inspect
import re
import types
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

import varno
import varno._api as api
from varno.parse.write._twins import AsyncTwin
from varno.row_doors import Face, Twin

PROBE = "_varno_signature_probe_"
VALUE = object()
ACCEPTED = "accepted"
P = inspect.Parameter

# Instances whose methods are probed, by class; a class left out has its
# constructor probed only.
_XLIFF = """<?xml version="1.0" encoding="UTF-8"?>
<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">
  <file original="a.txt" source-language="en" target-language="de" datatype="plaintext">
    <body>
      <trans-unit id="coded"><source>Click <g id="1">here <g id="2">now</g></g><x id="3"/></source></trans-unit>
      <trans-unit id="plain"><source>Plain</source><target>Schlicht</target></trans-unit>
    </body>
  </file>
</xliff>
"""


def _memory() -> Any:
    from psycopg_pool import AsyncConnectionPool

    from varno.db.operations import TranslationMemory
    from varno.db.session import WriterReaderPool

    pool = AsyncConnectionPool("postgresql://signature-probe.invalid/none", open=False)
    return TranslationMemory(WriterReaderPool(pool, pool), True)


@pytest.fixture(scope="module")
def instances(tmp_path_factory) -> dict[type, Any]:
    source = tmp_path_factory.mktemp("instances") / "in.xlf"
    source.write_text(_XLIFF, encoding="utf-8")
    document = varno.parse.file(str(source))
    memory = _memory()
    stream = memory.stream(source_locale="en", target_locale="de")
    made = [
        document, document.export, document.regen, varno.Varno(document), memory, stream,
        varno.stream.file(str(source)), document.data["coded"], varno.parse.TmxParallelOptions(),
    ]
    return {type(item): item for item in made}


def _public_callables() -> list[tuple[str, Any]]:
    """(name, callable) of every public callable reachable from the package's
    public names, classes with their own public methods."""
    found: dict[str, Any] = {}
    seen: set[int] = set()

    def walk(value: Any, name: str) -> None:
        if id(value) in seen:
            return
        if isinstance(value, types.ModuleType):
            if not value.__name__.startswith("varno"):
                return
            seen.add(id(value))
            names = getattr(value, "__all__", None) or [n for n in dir(value) if not n.startswith("_")]
            for child in names:
                walk(getattr(value, child), f"{name}.{child}")
        elif inspect.isclass(value):
            if not (value.__module__ or "").startswith("varno"):
                return
            seen.add(id(value))
            found[name] = value
            for child, member in vars(value).items():
                if not child.startswith("_") and callable(member) and not inspect.isclass(member):
                    found.setdefault(f"{name}.{child}", (value, child))
        elif callable(value) and (getattr(value, "__module__", "") or "").startswith("varno"):
            seen.add(id(value))
            found[name] = value

    for public in sorted(api.PUBLIC_NAMES):
        walk(getattr(varno, public), f"varno.{public}")
    return sorted(found.items())


CALLABLES = _public_callables()


def _parser_answer(function: Callable[..., Any], args: tuple[Any, ...], kwargs: dict[str, Any]) -> str:
    """What a compiled argument check says of a call: ACCEPTED, or its refusal."""
    try:
        function(*args, **kwargs, **{PROBE: VALUE})
    except TypeError as error:
        return ACCEPTED if PROBE in str(error) else str(error)
    raise AssertionError(f"{function!r} took an unknown keyword and ran")


def _takes(function: Any, shown: inspect.Signature, args: tuple[Any, ...], kwargs: dict[str, Any]) -> bool:
    """Whether the call takes `args` and `kwargs` (without running it)."""
    if isinstance(function, Face):
        try:
            function._bound(args, kwargs)
        except TypeError:
            return False
        return True
    if isinstance(function, Twin):
        whole = function._whole()
        return "progress" not in kwargs and _takes(whole, inspect.signature(whole), args, kwargs)
    if isinstance(function, AsyncTwin):
        door = function._entry()
        return _takes(door, inspect.signature(door), args, kwargs)
    code_function = getattr(function, "__func__", function)
    if isinstance(code_function, types.FunctionType):
        declared = inspect.signature(_from_code(code_function))
        bound_self = (VALUE,) if function is not code_function else ()
        try:
            declared.bind(*bound_self, *args, **kwargs)
        except TypeError:
            return False
        return True
    if [p.kind for p in shown.parameters.values()] == [P.VAR_POSITIONAL]:
        # Any positional arguments and no keywords (an exception's own): the
        # unknown keyword is refused as a keyword, the positional part taken.
        return not kwargs and "takes no keyword arguments" in _parser_answer(function, args, kwargs)
    given = len(args) + len(kwargs)
    total = sum(1 for parameter in shown.parameters.values() if parameter.kind not in (P.VAR_POSITIONAL, P.VAR_KEYWORD))
    if given < total:
        return _parser_answer(function, args, kwargs) == ACCEPTED
    if given > total:
        return False
    # Every parameter given: the unknown keyword is one too many, which the
    # parser says first, naming how many it takes; then the last one is left
    # out, and the parser must miss that one alone.
    if not re.search(rf"takes at most {total} (keyword )?arguments? \({total + 1} given\)", _parser_answer(function, args, kwargs)):
        return False
    if not given:
        return True
    if kwargs:
        *kept, (dropped, _) = kwargs.items()
        answer = _parser_answer(function, args, dict(kept))
        return bool(re.search(rf"missing required (keyword-only )?argument '{dropped}'", answer))
    positional = [p.name for p in shown.parameters.values() if p.kind in (P.POSITIONAL_ONLY, P.POSITIONAL_OR_KEYWORD)]
    if len(args) > len(positional):
        return False  # one past the positional parameters shown: not confirmed as taken
    answer = _parser_answer(function, args[:-1], {})
    short = re.search(r"takes (at least|exactly) (\d+) positional arguments? \((\d+) given\)", answer)
    if short and int(short[3]) == len(args) - 1 < int(short[2]):
        return True
    if f"missing required argument '{positional[len(args) - 1]}'" in answer:
        return True
    if answer != ACCEPTED:
        return False
    # The last one may be left out: only the whole call says whether it is
    # taken by position. It is made as it stands, its body refusing the
    # placeholder values; the parser refuses in words of its own.
    try:
        function(*args)
    except Exception as error:  # noqa: BLE001 - the body's own refusal of the values
        return not (isinstance(error, TypeError) and _PARSER_REFUSAL.search(str(error)))
    return True


_PARSER_REFUSAL = re.compile(
    r"positional argument|takes at most \d+ (keyword )?arguments?|missing required|given by name and position"
    r"|invalid keyword argument|unexpected keyword argument|multiple values for"
)


def _from_code(function: types.FunctionType) -> types.FunctionType:
    """The function as its code declares it, less any signature set on it."""
    plain = types.FunctionType(
        function.__code__, function.__globals__, function.__name__, function.__defaults__, function.__closure__
    )
    plain.__kwdefaults__ = function.__kwdefaults__
    return plain


def _probes(shown: inspect.Signature) -> list[tuple[str, tuple[Any, ...], dict[str, Any], bool]]:
    """Calls the shown signature accepts or refuses: (label, args, kwargs, accepted)."""
    parameters = list(shown.parameters.values())
    required = [p for p in parameters if p.default is P.empty and p.kind not in (P.VAR_POSITIONAL, P.VAR_KEYWORD)]
    positional_kinds = (P.POSITIONAL_ONLY, P.POSITIONAL_OR_KEYWORD)
    as_shown_args = tuple(VALUE for p in required if p.kind in positional_kinds)
    keyword_only = {p.name: VALUE for p in required if p.kind is P.KEYWORD_ONLY}
    probes = [("as shown", as_shown_args, keyword_only, True)]
    by_keyword = {p.name: VALUE for p in required if p.kind is not P.POSITIONAL_ONLY}
    only_positional = tuple(VALUE for p in required if p.kind is P.POSITIONAL_ONLY)
    probes.append(("by keyword", only_positional, by_keyword, True))
    every_positional = tuple(VALUE for p in parameters if p.kind in positional_kinds)
    probes.append(("every positional one by position", every_positional, keyword_only, True))
    if not any(p.kind is P.VAR_POSITIONAL for p in parameters):
        probes.append(("one positional too many", (*every_positional, VALUE), keyword_only, False))
        first_keyword = next((p for p in parameters if p.kind is P.KEYWORD_ONLY), None)
        if first_keyword is not None:
            rest = {name: value for name, value in keyword_only.items() if name != first_keyword.name}
            probes.append((f"{first_keyword.name} by position", (*every_positional, VALUE), rest, False))
    for index, p in enumerate(required):
        if p.kind is P.POSITIONAL_ONLY:
            before = tuple(VALUE for q in required[:index] if q.kind in positional_kinds)
            probes.append((f"{p.name} by keyword", before, {p.name: VALUE, **keyword_only}, False))
    return probes


def _target(entry: Any, instances: dict[type, Any]) -> Any:
    if isinstance(entry, tuple):
        owner, name = entry
        instance = instances.get(owner)
        if instance is None:
            pytest.skip(f"no instance of {owner.__qualname__} is made here")
        return getattr(instance, name)
    return entry


@pytest.mark.parametrize("name, entry", CALLABLES, ids=[name for name, _ in CALLABLES])
def test_the_shown_signature_is_what_the_call_takes(instances, name, entry):
    function = _target(entry, instances)
    try:
        shown = inspect.signature(function)
    except ValueError:
        pytest.skip("shows no signature")
    if any(p.kind is P.VAR_KEYWORD for p in shown.parameters.values()) and not isinstance(function, (Face, Twin, AsyncTwin)):
        pytest.skip("takes any keyword: its parser cannot be asked without running it")
    if inspect.isclass(function) and isinstance(getattr(function, "__init__", None), types.FunctionType):
        function = function.__init__.__get__(VALUE)
    wrong = {
        label: (args, sorted(kwargs))
        for label, args, kwargs, accepted in _probes(shown)
        if _takes(function, shown, args, kwargs) is not accepted
    }
    assert wrong == {}, f"{name}{shown}"


ROOT = Path(__file__).resolve().parents[3]


def _definition(function: Any, entry: Any) -> tuple[Any, ast.FunctionDef | ast.AsyncFunctionDef] | None:
    """The module and source definition of a callable; None where it is not
    a plain or compiled function or method of the package's sources."""
    if isinstance(entry, tuple):
        owner, name = entry[0], entry[1]
    elif inspect.isclass(function):
        owner, name = function, "__init__"
    elif inspect.isclass(getattr(function, "__self__", None)):
        owner, name = function.__self__, function.__name__
    elif isinstance(function, (types.FunctionType, types.BuiltinFunctionType)):
        owner, name = None, function.__name__
    else:
        return None
    module_name = owner.__module__ if owner is not None else getattr(function, "__module__", None)
    if not module_name or not module_name.startswith("varno"):
        return None
    module = importlib.import_module(module_name)
    base = ROOT / "src" / Path(*module_name.split("."))
    path = base / "__init__.py" if (base / "__init__.py").is_file() else base.with_suffix(".py")
    if not path.is_file():
        return None
    body = ast.parse(path.read_text(encoding="utf-8")).body
    if owner is not None:
        classes = [node for node in body if isinstance(node, ast.ClassDef) and node.name == owner.__name__]
        body = classes[0].body if classes else []
    found = [node for node in body if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)) and node.name == name]
    return (module, found[-1]) if found else None


def _own_defaults(module: Any, definition: ast.FunctionDef | ast.AsyncFunctionDef) -> dict[str, Any]:
    """The defaults the definition declares, evaluated in its module; one
    that cannot be evaluated there is left out."""
    arguments = definition.args
    positional = [*arguments.posonlyargs, *arguments.args]
    pairs = list(zip(positional[len(positional) - len(arguments.defaults):], arguments.defaults))
    pairs += [(arg, node) for arg, node in zip(arguments.kwonlyargs, arguments.kw_defaults) if node is not None]
    found: dict[str, Any] = {}
    for arg, node in pairs:
        try:
            found[arg.arg] = eval(compile(ast.Expression(node), "<default>", "eval"), vars(module))  # noqa: S307
        except Exception:  # noqa: BLE001 - a default only the function's own scope can evaluate
            continue
    return found


def _writable(value: Any) -> bool:
    """Whether a compiled function's shown signature can hold the value."""
    if isinstance(value, tuple):
        return all(_writable(item) for item in value)
    return isinstance(value, (str, int, float, bytes, type(None)))


@pytest.mark.parametrize("name, entry", CALLABLES, ids=[name for name, _ in CALLABLES])
def test_the_shown_defaults_are_the_calls_own(instances, name, entry):
    # A default shown as Ellipsis, or as another value than the call's, makes
    # a call built from the signature (`bind(...).apply_defaults()`) fail.
    function = _target(entry, instances)
    try:
        shown = inspect.signature(function)
    except ValueError:
        pytest.skip("shows no signature")
    found = _definition(function, entry)
    if found is None:
        pytest.skip("no function of the package's sources")
    own = _own_defaults(*found)
    wrong = {
        parameter.name: (parameter.default, own[parameter.name])
        for parameter in shown.parameters.values()
        if parameter.name in own and _writable(own[parameter.name])
        and (parameter.default != own[parameter.name] or type(parameter.default) is not type(own[parameter.name]))
    }
    assert wrong == {}, f"{name}{shown}"


def test_a_call_built_from_the_shown_signature_runs(tmp_path):
    source = tmp_path / "ok.po"
    source.write_text('msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n\nmsgid "Hello"\nmsgstr "Hallo"\n')
    output = tmp_path / "x.jsonl"
    bound = inspect.signature(varno.Varno.to_jsonl).bind(str(source), str(output))
    bound.apply_defaults()
    varno.Varno.to_jsonl(*bound.args, **bound.kwargs)
    assert '"Hello"' in output.read_text(encoding="utf-8")


def test_the_compiled_methods_that_showed_positional_parameters_show_keywords():
    from varno.db.operations import TranslationMemory

    shown = inspect.signature(TranslationMemory.match_sync)
    kinds = {p.name: p.kind for p in shown.parameters.values()}
    assert kinds.pop("self") is P.POSITIONAL_ONLY or inspect.isfunction(TranslationMemory.match_sync)
    assert set(kinds.values()) == {P.KEYWORD_ONLY}
    assert shown.parameters["threshold"].default == 0.5
    memory = _memory()
    with pytest.raises(TypeError, match="takes no positional arguments|positional argument"):
        memory.match_sync("x", "", "de")


# Each asynchronous twin of a write or regeneration door, and its door.
ASYNC_TWINS = [
    ("varno.parse.write.regen.po_async", "varno.parse.write.regen.po"),
    ("varno.parse.write.regen.csv_async", "varno.parse.write.regen.csv"),
    ("varno.parse.write.regen.docx_async", "varno.parse.write.regen.docx"),
    ("varno.async_.export.xliff", "varno.parse.write.xliff"),
    ("varno.async_.write.idml", "varno.parse.write.idml"),
    ("varno.export.async_.xlsx", "varno.parse.write.xlsx"),
]


def _public(dotted: str) -> Any:
    value: Any = varno
    for part in dotted.split(".")[1:]:
        value = getattr(value, part)
    return value


@pytest.mark.parametrize("twin_name, door_name", ASYNC_TWINS)
def test_an_async_twin_shows_and_takes_its_doors_parameters(twin_name: str, door_name: str) -> None:
    twin, door = _public(twin_name), _public(door_name)
    shown = inspect.signature(twin)
    assert list(shown.parameters.values()) == list(inspect.signature(door).parameters.values())
    assert not any(p.kind in (P.VAR_POSITIONAL, P.VAR_KEYWORD) for p in shown.parameters.values())
    required = [p for p in shown.parameters.values() if p.default is P.empty]
    # The call is refused for the unknown keyword alone, before any work.
    with pytest.raises(TypeError, match=PROBE):
        twin(*(VALUE for _ in required), **{PROBE: VALUE})
