"""A type checker sees the public doors as they are: user code calling a
door (reading, writing, regenerating, their asynchronous twins, the facade,
the import front end, a document's `export` or `regen`) rightly passes
`mypy --strict`, a wrong call or a wrong use of what it returns fails; the
stubs it reads are the ones the package ships (an installed package's, else
the tree laid out as the build installs it), and the ones the doors make."""

import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[3]
SRC = ROOT / "src"

RIGHT = """\
import varno
import varno.parse
from varno.data.structure import BaseStructure, StreamingStructure

doc: BaseStructure = varno.parse.po("messages.po", "en", mode="auto")
any_doc: BaseStructure = varno.parse.file("messages.po", include_tags=True)
stream: StreamingStructure = varno.stream.po("messages.po", "en")
per_target: dict[str, BaseStructure] = varno.parse.csv_targets("sheet.csv", "en")
doc.export.po("out.po", resolve_placeholders=False)
doc.export.xliff("out.xlf", group_by_resource=True)
any_doc.regen.po("in.po", "out.po", target_locale="de")
source: str = doc.data["a"].source
doc.data["a"].target = None


async def read_async() -> list[str]:
    return [unit_id + unit.source async for unit_id, unit in varno.parse.async_.po("messages.po")]
"""

# Each wrong call, and the error mypy gives for it.
WRONG = [
    ('varno.parse.po("messages.po", source_locale=1)',
     'Argument "source_locale" to "po" has incompatible type "int"; expected "str"'),
    ('varno.parse.file(pathlib.Path("messages.po"))',
     'Argument 1 to "file" has incompatible type "Path"; expected "str"'),
    ('varno.parse.po("messages.po").export.po(42)',
     'Argument 1 to "po" of "ExportProxy" has incompatible type "int"; expected "str | PathLike[str]"'),
    ('varno.parse.po("messages.po").export.po("out.po", resolve_placeholders="yes")',
     'Argument "resolve_placeholders" to "po" of "ExportProxy" has incompatible type "str"; expected "bool"'),
    ('varno.parse.po("messages.po", unknown=True)', 'Unexpected keyword argument "unknown" for "po"'),
    ('varno.parse.xliff("a.xlf", "en")', 'Too many positional arguments for "xliff"'),
    ('varno.parse.po("messages.po").regen.po("in.po", 3)',
     'Argument 2 to "po" of "RegenProxy" has incompatible type "int"; expected "str | PathLike[str]"'),
    ('varno.parse.po("messages.po").data["a"].target = 3',
     'Incompatible types in assignment (expression has type "int", variable has type "str | None")'),
    # The older exporter functions the package of exporters serves.
    ('varno.exporters.export_po(varno.parse.po("messages.po"), "o.po", resolve_placeholders=1)',
     'Argument "resolve_placeholders" to "export_po" has incompatible type "int"; expected "bool"'),
    ('varno.exporters.export_xliff(varno.parse.po("messages.po"), 3)',
     'Argument 2 to "export_xliff" has incompatible type "int"; expected "str | PathLike[str]"'),
    ('varno.exporters.regen_po(3, varno.parse.po("messages.po"), "o.po")',
     'Argument 1 to "regen_po" has incompatible type "int"; expected "BaseStructure | StreamingStructure"'),
    ('varno.exporters.regen_docx(varno.parse.po("messages.po"), "in.docx", "o.docx", options=3)',
     'Argument "options" to "regen_docx" has incompatible type "int"; expected "OfficeExportOptions | None"'),
]


# User snippets, each a module of its own, and the error code mypy gives
# for it (None: it must pass). Each door family has a right call and wrong
# ones: an argument of a wrong type, an unknown keyword, a wrong use of what
# the door returns. The code is checked at the snippet's last line.
CASES = [
    # reading doors, whole and streamed
    ("parse_right", 'doc: BaseStructure = varno.parse.xliff("a.xlf", include_tags=True)', None),
    ("parse_wrong_type", 'varno.parse.po("a.po", mode=3)', "arg-type"),
    ("parse_wrong_return", 'count: int = varno.parse.tmx("a.tmx")', "assignment"),
    ("stream_right", 'units: StreamingStructure = varno.stream.tmx("a.tmx", "en", "de")', None),
    ("stream_unknown_keyword", 'varno.stream.po("a.po", progress=False)', "call-arg"),
    ("stream_wrong_type", 'varno.stream.csv("a.csv", target_locale=7)', "arg-type"),
    # write doors under every spelling
    ("export_right", 'varno.export.xliff(DOC, "o.xlf", group_by_resource=True)', None),
    ("export_wrong_type", 'varno.export.json(DOC, "o.json", nested="no")', "arg-type"),
    ("export_returns_nothing", 'varno.export.po(DOC, "o.po").upper()', "func-returns-value"),
    ("write_unknown_keyword", 'varno.write.tmx(DOC, "o.tmx", indent=2)', "call-arg"),
    ("write_office_result", 'written: int = varno.write.docx(DOC, "o.docx", "in.docx").units_written', None),
    ("write_office_wrong_use", 'varno.write.pptx(DOC, "o.pptx").unit_count', "attr-defined"),
    ("parse_write_wrong_type", 'varno.parse.write.xlsx(DOC, "o.xlsx", column_order=["id"])', "arg-type"),
    ("proxy_wrong_type", 'DOC.export.csv("o.csv", include_id="yes")', "arg-type"),
    # regeneration
    ("regen_right", 'varno.parse.write.regen.po(DOC, "in.po", "out.po", target_locale="de")', None),
    ("regen_wrong_type", 'varno.parse.write.regen.json(DOC, "in.json", "out.json", indent="2")', "arg-type"),
    ("regen_unknown_keyword", 'varno.parse.write.regen.html(DOC, "in.html", "out.html", target_locale="de")', "call-arg"),
    ("regen_returns_nothing", 'done: str = varno.parse.write.regen.tmx(DOC, "in.tmx", "out.tmx")', "func-returns-value"),
    ("regen_proxy_office", 'result: OfficeExportResult = DOC.regen.docx("in.docx", "out.docx")', None),
    # the facade
    ("facade_right", 'ids: list[str] = varno.Varno.parse("a.po").ids()', None),
    ("facade_unknown_keyword", 'varno.Varno.parse("a.po", progress=True)', "call-arg"),
    ("facade_wrong_return", 'name: str = varno.Varno(DOC).unit("a")', "assignment"),
    ("facade_wrong_type", 'varno.Varno.parse("a.po", include_tags="yes")', "arg-type"),
    ("facade_lookup_wrong_type", 'varno.Varno(DOC).fuzzy_find("Click", limit="3")', "arg-type"),
    ("facade_regen_wrong_type", 'varno.Varno(DOC).regen.po("in.po", 3)', "arg-type"),
    ("facade_async_right", 'written: Path = await varno.Varno.to_jsonl_async("a.po", "out")', None),
    # the import front end
    ("importers_right", 'docs: dict[str, BaseStructure] = varno.importers.import_csv_targets("a.csv", "en")', None),
    ("importers_wrong_type", 'varno.importers.import_po("a.po", source_locale=1)', "arg-type"),
    ("importers_unknown_keyword", 'varno.importers.stream_xliff("a.xlf", progress=True)', "call-arg"),
    ("importers_wrong_return", 'doc: BaseStructure = varno.importers.stream_file("a.po")', "assignment"),
    ("importers_converter_right", 'stats: ConversionStats = varno.importers.convert_tmx_to_csv("a.tmx", "a.csv")', None),
    # the older exporter functions
    ("legacy_export_right", 'varno.exporters.export_xliff(DOC, "o.xlf", group_by_resource=True)', None),
    ("legacy_regen_office", 'result: OfficeExportResult = varno.exporters.regen_docx(DOC, "in.docx", "o.docx")', None),
    ("legacy_async_not_awaited", 'varno.exporters.export_po_async(DOC, "o.po")', "unused-coroutine"),
    ("legacy_unknown_keyword", 'varno.exporters.export_tmx(DOC, "o.tmx", indent=2)', "call-arg"),
    # quick conversions
    ("convert_right", 'stats: ConversionStats = varno.convert.tmx_to_xliff("a.tmx", "a.xlf", source_language="en")', None),
    ("convert_wrong_type", 'varno.convert.csv_to_xliff("a.csv", "a.xlf", progress="no")', "arg-type"),
    ("convert_wrong_return", 'path: str = varno.convert.tmx_to_json("a.tmx", "out")', "assignment"),
    ("async_convert_right", 'written: Path = await varno.async_.convert.tmx_to_json("a.tmx", "out")', None),
    ("async_convert_wrong_type", 'await varno.async_.convert.tmx_to_csv("a.tmx", 3)', "arg-type"),
    # asynchronous doors
    ("async_read_right", "units = [unit.source async for _, unit in varno.async_.parse.po('a.po')]", None),
    ("async_read_wrong_type", "varno.async_.stream.xliff(b'a.xlf')", "arg-type"),
    ("async_write_right", 'await varno.async_.export.po(DOC, "o.po", resolve_placeholders=False)', None),
    ("async_write_unknown_keyword", 'await varno.async_.write.xliff(DOC, "o.xlf", nested=True)', "call-arg"),
    ("async_write_not_awaited", 'varno.async_.export.tmx(DOC, "o.tmx")', "unused-coroutine"),
    ("async_write_office_result", 'out = (await varno.async_.export.docx(DOC, "o.docx")).output_bytes', None),
    ("async_regen_right", 'await varno.parse.write.regen.po_async(DOC, "in.po", "out.po", target_locale="de")', None),
    ("async_regen_wrong_type", 'await varno.parse.write.regen.csv_async(DOC, "i.csv", "o.csv", header_mode=1)', "arg-type"),
    ("async_regen_missing", 'await varno.parse.write.regen.xliff_async(DOC, "in.xlf")', "call-arg"),
]

SNIPPET_HEAD = """\
from pathlib import Path

import varno
import varno.importers
import varno.parse.write.regen
from varno.data.structure import BaseStructure, ConversionStats, StreamingStructure
from varno.office.models import OfficeExportResult

DOC = varno.parse.po("messages.po")


async def snippet() -> object:
"""


def _installed_package() -> Path | None:
    """The folder holding an installed `varno` that ships its stubs."""
    import varno

    package = Path(varno.__file__).resolve().parent
    return package.parent if (package / "parse" / "__init__.pyi").is_file() else None


def _shipped_layout(folder: Path) -> Path:
    """The package as an installation holds it, made from the tree: the
    sources with each stub beside its module."""
    for package in ("varno", "varno_office_runtime"):
        shutil.copytree(SRC / package, folder / package, ignore=shutil.ignore_patterns("__pycache__", "*.so"))
    for stub in sorted((ROOT / "stubs").rglob("*.pyi")):
        target = folder / stub.relative_to(ROOT / "stubs")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(stub, target)
    return folder


@pytest.fixture(scope="module")
def checked(tmp_path_factory: pytest.TempPathFactory) -> dict[str, list[str]]:
    """One mypy run over every snippet: its error lines by file name."""
    from mypy import api

    work = tmp_path_factory.mktemp("user_types")
    scripts = {"right.py": RIGHT, "wrong.py": "import pathlib\nimport varno\n\n" + "".join(call + "\n" for call, _ in WRONG)}
    for name, line, _ in CASES:
        scripts[name + ".py"] = SNIPPET_HEAD + f"    {line}\n    return None\n"
    for name, text in scripts.items():
        (work / name).write_text(text, encoding="utf-8")
    # An installed package as it is, else the tree laid out as one; no
    # project configuration, the cache in the test's folder.
    config = work / "mypy.ini"
    installed = _installed_package()
    search = "" if installed is not None else f"mypy_path = {_shipped_layout(work / 'site')}\n"
    config.write_text("[mypy]\n" + search, encoding="utf-8")
    out, err, _ = api.run([
        "--strict", "--config-file", str(config), "--cache-dir", str(work / "cache"), "--show-error-codes",
        "--no-pretty", *(str(work / name) for name in scripts),
    ])
    assert "error: " in out or not err, err
    found: dict[str, list[str]] = {name: [] for name in scripts}
    for line in out.splitlines():
        head = line.split(":", 1)[0]
        if head.startswith(str(work)) and Path(head).name in found:
            found[Path(head).name].append(line.split(":", 1)[1])
    return found


SNIPPET_LINE = SNIPPET_HEAD.count("\n") + 1


@pytest.mark.parametrize("name, line, code", CASES, ids=[name for name, _, _ in CASES])
def test_a_user_snippet_is_judged_by_the_shipped_stubs(checked: dict[str, list[str]], name: str, line: str, code: str | None) -> None:
    errors = checked[name + ".py"]
    if code is None:
        assert errors == [], line
    else:
        assert any(error.startswith(f"{SNIPPET_LINE}: error: ") and error.endswith(f"[{code}]") for error in errors), (line, errors)


def test_right_argument_types_pass_and_wrong_ones_fail(checked: dict[str, list[str]]) -> None:
    assert checked["right.py"] == []
    for number, (call, message) in enumerate(WRONG, start=4):
        assert any(line.startswith(f"{number}: error: {message}") for line in checked["wrong.py"]), (call, checked["wrong.py"])


def test_committed_stubs_are_the_ones_the_doors_make() -> None:
    result = subprocess.run(
        [sys.executable, str(ROOT / "tools" / "door_stubs.py"), "--check"], capture_output=True, text=True, timeout=300,
    )
    assert result.returncode == 0, result.stderr


def test_the_package_says_it_is_typed() -> None:
    # Typed as a whole: its own stubs beside the modules, no stub package.
    assert (SRC / "varno" / "py.typed").read_text(encoding="utf-8") == ""
    assert not (SRC / "varno-stubs").exists()


def test_the_stubs_stay_out_of_the_compiled_sources() -> None:
    # A stub beside a source module is what mypyc would compile against.
    assert not list((SRC / "varno").rglob("*.pyi"))
