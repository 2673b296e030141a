"""Modules that moved to a name for what they hold still load under their
older names, as the very module they moved to."""

import ast
import importlib
import io
import json
import re
from pathlib import Path

import pytest
from public_fixtures import run_isolated

import varno
from varno import _api

MOVES = [
    ("varno.exporters.tmx", "varno.tmx.writer", "export_tmx"),
    ("varno.exporters.xliff", "varno.xliff.writer", "export_xliff"),
    ("varno.parsers.tmx", "varno.tmx.reader", "__name__"),
    ("varno.parsers.tmx.base", "varno.tmx.reader.base", "TmxParser"),
    ("varno.parsers.tmx.extraction", "varno.tmx.reader.extraction", "TmxExtractor"),
    ("varno.parsers.tmx.header", "varno.tmx.reader.header", "TmxHeaderParser"),
    ("varno.parsers.tmx.helpers", "varno.tmx.tag_kinds", "TMX_TAG_MAP"),
    ("varno.parsers.tmx.models", "varno.tmx.reader.models", "TmxParseMode"),
    ("varno.parsers.tmx.parallel", "varno.tmx.reader.parallel", "TmxParallelOptions"),
    ("varno.parsers.tmx.props", "varno.tmx.reader.props", "TmxProps"),
    ("varno.parsers.tmx.tags", "varno.tmx.tags", "TmxTagParser"),
    ("varno.parsers.xliff", "varno.xliff.reader", "XliffExtractor"),
    ("varno.parsers.xliff.extraction", "varno.xliff.reader.extraction", "XliffExtractor"),
    ("varno.parsers.xliff.tags", "varno.xliff.reader.tags", "XliffTagParser"),
    ("varno.parsers.po", "varno.po.reader", "__name__"),
    ("varno.parsers.po.extraction", "varno.po.reader.extraction", "PoExtractor"),
    ("varno.parsers.po.stream", "varno.po.reader.stream", "iter_po_entries"),
    ("varno.exporters.po", "varno.po.writer", "export_po"),
    ("varno.logic", "varno.facade", "Varno"),
    ("varno.io.legacy_json_stream", "varno.io.json_stream_reader", "_JsonStreamReader"),
    ("varno.parsers.tmx.xml_utils", "varno.io.xml_reading", "local_name"),
    ("varno.office.protocols", "varno.office.backend_interface", "OfficeBackendProtocol"),
]


@pytest.mark.parametrize("old, new, name", MOVES)
def test_older_name_loads_the_module_it_moved_to(old: str, new: str, name: str) -> None:
    # A fresh interpreter, so the older name is the first one asked for.
    out = run_isolated(
        f"import importlib, sys; old = importlib.import_module({old!r}); from {old} import {name} as imported;"
        f"new = sys.modules[{new!r}]; print(old is new, imported is getattr(new, {name!r}),"
        f" new.__spec__.name, new.__name__)"
    )
    assert out == f"True True {new} {new}"
    assert importlib.import_module(old) is importlib.import_module(new)


def test_a_limit_assigned_under_the_older_name_takes_effect(monkeypatch: pytest.MonkeyPatch) -> None:
    import varno.io.legacy_json_stream as older

    monkeypatch.setattr(older, "_MAX_CAPTURE_BYTES", 4)
    reader = older._JsonStreamReader(io.StringIO('"abcdef"'))
    with pytest.raises(json.JSONDecodeError, match="exceeds the 4-byte safety limit"):
        reader.read_raw_value()


def test_only_the_older_names_callers_were_given_are_served() -> None:
    assert sorted(_api._MOVED_MODULES) == sorted(old for old, _, _ in MOVES)


@pytest.mark.parametrize(
    "retired",
    [
        "varno.exporters.html_kinds", "varno.tabular_options", "varno.parsers.native_module", "varno.faces",
        # Modules of a moved package that no older name serves.
        "varno.parsers.tmx.groups", "varno.parsers.po.modes",
    ],
)
def test_an_older_name_of_the_package_s_own_moves_is_not_served(retired: str) -> None:
    out = run_isolated(
        f"import importlib\ntry:\n    importlib.import_module({retired!r})\nexcept ModuleNotFoundError as error:\n"
        f"    print(error.name)"
    )
    assert out == retired


def test_unknown_module_of_the_package_is_still_not_found() -> None:
    with pytest.raises(ModuleNotFoundError, match="varno.no_such_module"):
        importlib.import_module("varno.no_such_module")


def _named_modules(text: str) -> list[str]:
    """The module names a source imports, and its strings that are a dotted
    name alone."""
    names = []
    for node in ast.walk(ast.parse(text)):
        if isinstance(node, ast.Import):
            names += [alias.name for alias in node.names]
        elif isinstance(node, ast.ImportFrom) and node.module:
            names += [node.module] + [node.module + "." + alias.name for alias in node.names]
        elif isinstance(node, ast.Constant) and isinstance(node.value, str) and re.fullmatch(r"[\w.]+", node.value):
            names.append(node.value)
    return names


def test_the_package_names_moved_modules_by_their_new_names() -> None:
    # The older names serve outside callers; the compiled build cannot type
    # an import of a module that has no file.
    root = Path(varno.__file__).parent
    # A type that a message names by its older home is no import.
    older = re.compile("|".join(re.escape(name) + r"\b(?![\w.]*\.[A-Z]\w*$)" for name in _api._MOVED_MODULES))
    found = [
        f"{path.relative_to(root)}: {match.group(0)}"
        for path in sorted(root.rglob("*.py"))
        if path.name != "_api.py"
        for name in _named_modules(path.read_text(encoding="utf-8"))
        for match in [older.match(name)]
        if match is not None
    ]
    assert found == []


@pytest.mark.parametrize(
    ("module", "name", "home"),
    [
        ("varno.data.dict_projection", "iter_file_rows", "varno.formats"),
        ("varno.io.stream_json", "write_varno_json_stream", "varno.stream.json_lines"),
    ],
)
def test_a_name_that_moved_up_is_offered_by_its_older_module(module: str, name: str, home: str) -> None:
    # The record module names nothing above it: its attribute hook asks for
    # the name from above, where the package root bound its home.
    out = run_isolated(
        f"import importlib, sys; old = importlib.import_module({module!r});"
        f"print({home!r} in sys.modules, getattr(old, {name!r}) is getattr(sys.modules[{home!r}], {name!r}))"
    )
    assert out == "False True"
    with pytest.raises(AttributeError, match=f"module '{module}' has no attribute 'no_such_name'"):
        getattr(importlib.import_module(module), "no_such_name")
