"""What `inspect.signature` shows of the document records and of the
asynchronous exporters is what their calls take, in both builds.

Records: the constructor's parameters in order, with its defaults; a
container left out is shown as the new empty one it stands for (never the
constructor's "left out" marker, which a caller could change, nor Ellipsis,
which the constructor refuses), so a call built from the signature
(`bind(...).apply_defaults()`) makes the record the plain call makes.
Asynchronous exporters: the parameters their definitions declare (compiled,
a coroutine function would show none).
"""

from __future__ import annotations

import ast
import importlib
import inspect
from pathlib import Path
from typing import Any

import pytest

from varno.core.records import Record
from varno.data.lean_records import OMITTED_DICT, OMITTED_LIST
from varno.data.structure import (
    AdjacentContext, BaseStructure, CodePart, Comment, ConversionStats, Data, Meta, OMITTED_META, Origin, Plural,
    StreamingStructure, Tags, TargetData, TargetTags, TextPart,
)
from varno.data.tag_types import TieData, TieType
from varno.types.content import Segment

ROOT = Path(__file__).resolve().parents[3] / "src"
MARKERS = {id(OMITTED_DICT): {}, id(OMITTED_LIST): [], id(OMITTED_META): Meta()}

# Each record with the required arguments of a plain call.
RECORDS: list[tuple[type, tuple[Any, ...]]] = [
    (Data, ("Hello",)),
    (TargetData, ()),
    (Meta, ()),
    (Tags, ()),
    (TargetTags, ()),
    (Plural, ("one",)),
    (Origin, ()),
    (Comment, ("a note",)),
    (AdjacentContext, ()),
    (BaseStructure, ("en", "de", {})),
    (StreamingStructure, ("en", "de", iter(()))),
    (ConversionStats, (1, 1, 2, 2, 0.5)),
    (TieData, ("1", TieType.A_OPEN)),
    (TextPart, ("text",)),
    (CodePart, ("1",)),
    (Segment, ()),
]


def _declared(owner: Any, name: str) -> ast.FunctionDef | ast.AsyncFunctionDef:
    """The definition the module keeps (its last) of `owner.name`, or of
    the module function `name` where `owner` is a module."""
    module = importlib.import_module(owner.__module__ if isinstance(owner, type) else owner.__name__)
    path = ROOT.joinpath(*module.__name__.split("."))
    path = path / "__init__.py" if path.is_dir() else path.with_suffix(".py")
    body = ast.parse(path.read_text(encoding="utf-8")).body
    if isinstance(owner, type):
        body = next(node for node in body if isinstance(node, ast.ClassDef) and node.name == owner.__name__).body
    return [node for node in body if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)) and node.name == name][-1]


def _declared_parameters(owner: Any, name: str, module: Any) -> list[tuple[str, str, object]]:
    """(name, kind, default) of a definition, defaults evaluated in `module`."""
    arguments = _declared(owner, name).args
    positional = [*arguments.posonlyargs, *arguments.args]
    defaults: list[Any] = [inspect.Parameter.empty] * (len(positional) - len(arguments.defaults))
    defaults += [eval(compile(ast.Expression(node), "<default>", "eval"), vars(module)) for node in arguments.defaults]  # noqa: S307
    found = [(arg.arg, "positional", default) for arg, default in zip(positional, defaults)]
    for arg, node in zip(arguments.kwonlyargs, arguments.kw_defaults):
        default = inspect.Parameter.empty if node is None else eval(  # noqa: S307
            compile(ast.Expression(node), "<default>", "eval"), vars(module)
        )
        found.append((arg.arg, "keyword", default))
    return found


def _shown(signature: inspect.Signature) -> list[tuple[str, str, object]]:
    kinds = {inspect.Parameter.KEYWORD_ONLY: "keyword"}
    return [(p.name, kinds.get(p.kind, "positional"), p.default) for p in signature.parameters.values()]


@pytest.mark.parametrize("record, required", RECORDS, ids=[record.__name__ for record, _ in RECORDS])
def test_a_record_shows_its_constructor_and_a_call_built_from_it_runs(record, required):
    shown = inspect.signature(record)
    module = importlib.import_module(record.__module__)
    declared = _declared_parameters(record, "__init__", module)[1:]
    assert [item[:2] for item in _shown(shown)] == [item[:2] for item in declared]
    for (name, _kind, default), (_name, _, own) in zip(_shown(shown), declared):
        if id(own) in MARKERS:
            # A container left out: shown as a new empty one, never the marker.
            assert default == MARKERS[id(own)] and default is not own, name
        else:
            assert default == own and type(default) is type(own), name
    bound = shown.bind(*required)
    bound.apply_defaults()
    built = record(*bound.args, **bound.kwargs)
    if record is not StreamingStructure:
        assert built == record(*required)
    for value in list(bound.arguments.values())[len(required) :]:
        if isinstance(value, (dict, list)) and not value:
            # Changing a shown default changes no later record.
            value.append("x") if isinstance(value, list) else value.setdefault("k", "x")
    fresh = inspect.signature(record).bind(*required)
    fresh.apply_defaults()
    assert all(value != ["x"] and value != {"k": "x"} for value in list(fresh.arguments.values())[len(required) :])
    if record is Data:
        assert Data("Hello").targets == {} and Data("Hello").comments == []


def test_a_subclass_with_a_constructor_of_its_own_shows_that_one():
    class Named(Data):
        __slots__ = ("label",)

        def __init__(self, label: str, source: str = "s") -> None:
            super().__init__(source)
            self.label = label

    assert list(inspect.signature(Named).parameters) == ["label", "source"]
    assert list(inspect.signature(type("Plain", (Data,), {"__slots__": ()})).parameters)[:2] == ["source", "target"]


# Each public coroutine function of the package's doors with the module that defines it.
ASYNC_DOORS = [
    ("varno.tmx.writer", "export_tmx_async"),
    ("varno.xliff.writer", "export_xliff_async"),
    ("varno.xliff.writer", "export_xliff_targets_async"),
    ("varno.xliff.writer", "export_xliff_from_json_async"),
    ("varno.exporters.regen.by_exporter", "regen_json_i18n_async"),
    ("varno.exporters.regen.by_exporter", "regen_html_async"),
    ("varno.exporters.regen.by_exporter", "regen_idml_async"),
    ("varno.exporters.regen.by_exporter", "regen_docx_async"),
    ("varno.exporters.regen.by_exporter", "regen_pptx_async"),
    ("varno.importers.tmx", "process_tmx_async"),
]


@pytest.mark.parametrize("module_name, name", ASYNC_DOORS, ids=[name for _, name in ASYNC_DOORS])
def test_an_async_exporter_shows_the_parameters_it_declares(module_name, name):
    module = importlib.import_module(module_name)
    function = getattr(module, name)
    assert inspect.iscoroutinefunction(function)
    assert _shown(inspect.signature(function)) == _declared_parameters(module, name, module)
    # The call refuses an unknown keyword before any work, as shown.
    with pytest.raises(TypeError):
        function(*(None for p in inspect.signature(function).parameters.values()
                   if p.default is inspect.Parameter.empty), _probe_=1)


def test_every_record_of_the_types_module_is_in_the_table():
    import varno.types as types_module

    public = {value for name in dir(types_module) if isinstance(value := getattr(types_module, name), type)
              and issubclass(value, Record) and "__init__" in vars(value) and value.__module__.startswith("varno.data")}
    assert public <= {record for record, _ in RECORDS}
