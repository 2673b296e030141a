"""The lazy package namespace, the public module namespaces and the manifest
of compiled modules."""

import importlib
from pathlib import Path

import pytest
from public_fixtures import installed, run_isolated

import varno
from varno import _api
from varno._compiled_manifest import EXPECTED_COMPILED_MODULES


def test_importing_the_package_loads_only_the_namespace() -> None:
    # The namespace, and the table of what the records take from above.
    loaded = run_isolated(
        "import sys, varno; dir(varno);"
        "print(sorted(m for m in sys.modules if m == 'varno' or m.startswith('varno.')))"
    )
    assert loaded == "['varno', 'varno._api', 'varno.core', 'varno.core.upward']"


def test_public_modules_load_no_back_end() -> None:
    loaded = run_isolated(
        "import sys, varno.parse, varno.stream, varno.export, varno.write, varno.convert, varno.exporters;"
        "print(sorted(m for m in ('varno.importers', 'varno.data.dict_projection', 'varno.io.stream_json',"
        " 'varno.exporters.varno', 'varno.facade') if m in sys.modules))"
    )
    # The stream module re-exports the JSON Lines record fields, so the
    # writer's module is the one back end that loads with it.
    assert loaded == "['varno.io.stream_json']"


def test_files_of_nothing_reads_nothing() -> None:
    out = run_isolated("import sys, varno; print(varno.parse.files([]), 'varno.importers' in sys.modules)")
    assert out == "[] False"


@pytest.mark.parametrize(
    "name, module, attribute",
    [
        ("parse", "varno.parse", None),
        ("quick_parse", "varno.quick_parse", None),
        ("db", "varno.db", None),
        ("types", "varno.types", None),
        ("Varno", "varno.facade", "Varno"),
        ("MatchResult", "varno.facade", "MatchResult"),
        ("TieType", "varno.data.tag_types", "TieType"),
        ("SegmentPart", "varno.data.structure", "SegmentPart"),
    ],
)
def test_names_resolve_to_their_home(name: str, module: str, attribute: str | None) -> None:
    home = importlib.import_module(module)
    expected = home if attribute is None else getattr(home, attribute)
    assert _api.get_attribute(name) is expected
    assert getattr(varno, name) is expected


def test_segment_part_is_the_union_not_a_class() -> None:
    from varno.data.structure import CodePart, TextPart

    assert _api.get_attribute("SegmentPart") == TextPart | CodePart


@pytest.mark.parametrize("name", ["ExportProxy", "logic", "Parse", ""])
def test_unknown_names_raise_attribute_error_naming_them(name: str) -> None:
    with pytest.raises(AttributeError) as caught:
        _api.get_attribute(name)
    assert caught.value.args == (name,)
    assert not hasattr(varno, name) or name == "logic"


def test_listing_holds_the_ten_public_names_only() -> None:
    first, second = _api.public_dir(), _api.public_dir()
    assert first == second and first is not second
    first.append("x")
    assert _api.public_dir() == _api.PUBLIC_NAMES
    listing = dir(varno)
    assert {"Varno", "parse", "write", "async_"} <= set(listing)
    assert "MatchResult" not in listing and "db" not in listing


def test_re_exported_entry_points_keep_their_identity() -> None:
    import varno.async_
    import varno.convert
    import varno.export
    import varno.parse.write
    import varno.quick_parse
    import varno.write

    for name in varno.write.__all__:
        assert getattr(varno.export, name) is getattr(varno.parse.write, name)
        assert getattr(varno.write, name) is getattr(varno.parse.write, name)
        assert getattr(varno.export.async_, name) is getattr(varno.parse.write.async_, name)
    assert varno.export.regen is varno.parse.write.regen
    assert varno.export.async_ is not varno.parse.write.async_
    assert not hasattr(varno.write, "regen") and not hasattr(varno.write, "async_")
    for name in varno.convert.__all__:
        assert getattr(varno.convert, name) is getattr(varno.quick_parse, name)
    assert not hasattr(varno.convert, "async_")
    assert varno.async_.write is varno.parse.write.async_
    assert varno.async_.convert is varno.quick_parse.async_


_MODULES_WITH_ALL = [
    "varno.parse", "varno.parse.async_", "varno.parse.write", "varno.parse.write.async_",
    "varno.parse.write.regen", "varno.stream", "varno.stream.async_", "varno.quick_parse",
    "varno.quick_parse.async_", "varno.convert", "varno.export", "varno.export.async_", "varno.write",
    "varno.async_", "varno.exporters",
]

# Names served from back ends that other parts of the package provide.
_LAZY_HOMES = {"TmxParallelOptions": "varno.tmx.reader.parallel"}


@pytest.mark.parametrize("module_name", _MODULES_WITH_ALL)
def test_every_exported_name_resolves(module_name: str) -> None:
    module = importlib.import_module(module_name)
    assert len(set(module.__all__)) == len(module.__all__)
    for name in module.__all__:
        home = _LAZY_HOMES.get(name)
        if module_name == "varno.exporters" and name.startswith(("export_", "regen_")):
            from varno.exporters import _home

            home = _home(name)
        if home is not None and not installed(home):
            with pytest.raises(ModuleNotFoundError, match=home.replace(".", r"\.")):
                getattr(module, name)
            continue
        if home is not None and not hasattr(importlib.import_module(home), name):
            with pytest.raises(AttributeError, match=name):
                getattr(module, name)
            continue
        assert getattr(module, name) is not None, name


def _tree_modules() -> list[str]:
    root = Path(varno._api.__file__).resolve().parent.parent
    plain = {"varno", "varno.db"}
    names = []
    for package in ("varno", "varno_office_runtime"):
        base = root / package
        if not base.is_dir():
            return []
        for path in base.rglob("*.py"):
            parts = list(path.relative_to(root).with_suffix("").parts)
            if parts[-1] == "__init__":
                parts.pop()
            name = ".".join(parts)
            if name not in plain and "__pycache__" not in parts:
                names.append(name)
    return sorted(names)


def test_manifest_is_sorted_distinct_and_lists_the_tree() -> None:
    assert list(EXPECTED_COMPILED_MODULES) == sorted(set(EXPECTED_COMPILED_MODULES))
    assert "varno" not in EXPECTED_COMPILED_MODULES and "varno.db" not in EXPECTED_COMPILED_MODULES
    assert "varno._compiled_manifest" in EXPECTED_COMPILED_MODULES
    tree = _tree_modules()
    if tree:
        assert list(EXPECTED_COMPILED_MODULES) == tree, "stale manifest: run tools/compiled_manifest.py"


def test_manifest_imports_nothing_of_the_package() -> None:
    out = run_isolated(
        "import sys, varno._compiled_manifest as m;"
        "print(sorted(n for n in sys.modules if n.startswith('varno.') and n != 'varno._compiled_manifest'))"
    )
    assert out == "['varno._api', 'varno.core', 'varno.core.upward']"


_IMPORT_EVERY_MODULE = """
import importlib, json
from varno._compiled_manifest import EXPECTED_COMPILED_MODULES
failures, files = [], {}
for name in EXPECTED_COMPILED_MODULES:
    try:
        files[name] = importlib.import_module(name).__file__ or ""
    except Exception as error:
        failures.append(name + ": " + type(error).__name__ + ": " + str(error))
print(json.dumps({"failures": failures, "files": files}))
"""


def test_every_module_of_the_manifest_imports_in_a_fresh_interpreter() -> None:
    import json

    import varno.data.structure

    report = json.loads(run_isolated(_IMPORT_EVERY_MODULE))
    assert report["failures"] == []
    if varno.data.structure.__file__.endswith(".so"):
        # The installed build: every listed module is the compiled one.
        assert [name for name, path in report["files"].items() if not path.endswith(".so")] == []


def test_a_missing_back_end_is_named_and_retried(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    with pytest.raises(ModuleNotFoundError, match=r"back end 'varno\.io\._no_such_back_end' is not available"):
        _api.load_back_end("varno.io._no_such_back_end")
    import sys

    import varno.io

    # A back end whose first load fails is loaded again by the next call.
    (tmp_path / "_flaky_back_end.py").write_text(
        "import pathlib\n"
        "marker = pathlib.Path(__file__).with_suffix('.seen')\n"
        "if not marker.exists():\n"
        "    marker.write_text('x')\n"
        "    raise RuntimeError('first load fails')\n"
        "VALUE = 7\n"
    )
    monkeypatch.setattr(varno.io, "__path__", [*varno.io.__path__, str(tmp_path)])
    try:
        with pytest.raises(RuntimeError, match="first load fails"):
            _api.back_end_function("varno.io._flaky_back_end", "VALUE")
        assert _api.back_end_function("varno.io._flaky_back_end", "VALUE") == 7
    finally:
        sys.modules.pop("varno.io._flaky_back_end", None)


def test_an_import_error_inside_a_back_end_is_not_renamed(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    import sys

    import varno.io

    (tmp_path / "_broken_back_end.py").write_text("import varno_dependency_that_is_missing\n")
    monkeypatch.setattr(varno.io, "__path__", [*varno.io.__path__, str(tmp_path)])
    try:
        with pytest.raises(ModuleNotFoundError) as caught:
            _api.load_back_end("varno.io._broken_back_end")
        assert caught.value.name == "varno_dependency_that_is_missing"
    finally:
        sys.modules.pop("varno.io._broken_back_end", None)


def test_a_first_read_of_a_small_po_file_loads_no_path_objects_or_durable_writes(tmp_path: Path) -> None:
    # A fresh process that reads one small catalog pays for every module it
    # loads; the durable-write modules and pathlib belong to other roads.
    catalog = tmp_path / "small.po"
    catalog.write_text('msgid ""\nmsgstr ""\n"Language: de\\n"\n\nmsgid "a"\nmsgstr "b"\n', encoding="utf-8")
    loaded = run_isolated(
        f"import sys, varno; document = varno.parse.file({str(catalog)!r}); next(iter(document.data));"
        "print(sorted(m for m in ('pathlib', 'varno.io.atomic', 'varno.io.target_journal', 'varno.io.unnamed_files',"
        " 'varno.io.target_log') if m in sys.modules))"
    )
    assert loaded == "[]"
