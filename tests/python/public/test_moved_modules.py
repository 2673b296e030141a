"""Modules that moved to a name for what they hold still load under their
older names, as the very module they moved to."""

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
    ("varno.logic", "varno.facade", "Varno"),
    ("varno.io.legacy_json_stream", "varno.io.json_stream_reader", "_JsonStreamReader"),
    ("varno.parsers.tmx.xml_utils", "varno.io.xml_reading", "local_name"),
    ("varno.office.protocols", "varno.office.backend_interface", "OfficeBackendProtocol"),
    ("varno.parsers.native_module", "varno.native_bridge.checks", "checked_base"),
    ("varno.parsers.native_module", "varno.native_bridge.checks", "native"),
    ("varno.native_bridge.binding", "varno.native_bridge.checks", "checked_streaming"),
    ("varno.native_bridge.binding", "varno.native_bridge.checks", "NativeBinding"),
    ("varno.core.roads", "varno.core.upward", "road"),
    ("varno.parsers.native_readers", "varno.native_bridge.read.records", "open_native_reader"),
    ("varno.parsers.native_materialize", "varno.native_bridge.read.whole", "try_native_po_materialize"),
    ("varno.parsers.native_items", "varno.native_bridge.read.items", "NativeInterchangeItems"),
    ("varno.parsers.native_first", "varno.native_bridge.read.plain", "read_native_first"),
    ("varno.exporters.native_export", "varno.native_bridge.write.lanes", "convert_native_path"),
    ("varno.exporters.native_writes", "varno.native_bridge.write.lanes", "write_natively"),
    ("varno.faces", "varno.row_doors", "Face"),
    ("varno.importers.faces", "varno.importers.entry_points", "FACES"),
    ("varno._front_end", "varno.argument_checks", "Parameter"),
    # The families gathered into folders with faces.
    ("varno.exporters.html_spool", "varno.exporters.html.spool", "_HtmlExportSpool"),
    ("varno.exporters.html_kinds", "varno.exporters.html.kinds", "_READ_CHUNK_BYTES"),
    ("varno.exporters.idml_package", "varno.exporters.idml.package", "_copy_member"),
    ("varno.exporters.idml_limits", "varno.exporters.idml.limits", "__name__"),
    ("varno.tabular_options", "varno.tabular.options", "TabularImportOptions"),
    ("varno.tabular_export", "varno.tabular.export", "_document_has_target"),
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


def test_unknown_module_of_the_package_is_still_not_found() -> None:
    with pytest.raises(ModuleNotFoundError, match="varno.no_such_module"):
        importlib.import_module("varno.no_such_module")


def test_the_package_names_moved_modules_by_their_new_names() -> None:
    # The older names serve outside callers; the compiled build cannot type
    # an import of a module that has no file.
    root = Path(varno.__file__).parent
    older = re.compile("|".join(re.escape(name) + r"\b" for name in _api._MOVED_MODULES))
    found = [
        f"{path.relative_to(root)}: {match.group(0)}"
        for path in sorted(root.rglob("*.py"))
        if path.name != "_api.py"
        for match in older.finditer(path.read_text(encoding="utf-8"))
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
