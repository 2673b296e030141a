"""A type checker sees the public doors as they are: user code calling a
reading door, a document's `export` or `regen` with the right argument types
passes `mypy --strict`, with a wrong one fails naming the argument; and the
stubs it reads are the ones the doors make."""

import os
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
]


def _mypy(tmp_path: Path, scripts: dict[str, str]) -> subprocess.CompletedProcess[str]:
    for name, text in scripts.items():
        (tmp_path / name).write_text(text, encoding="utf-8")
    # The sources and the stub package beside them, as an installation
    # holds them; no project configuration, the cache in the test's folder.
    env = {**os.environ, "PYTHONPATH": str(SRC)}
    env.pop("MYPYPATH", None)
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--config-file", os.devnull, "--cache-dir", str(tmp_path / "cache"),
         *scripts],
        cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300,
    )


def test_right_argument_types_pass_and_wrong_ones_fail(tmp_path: Path) -> None:
    wrong = "import pathlib\nimport varno\n\n" + "".join(call + "\n" for call, _ in WRONG)
    result = _mypy(tmp_path, {"right.py": RIGHT, "wrong.py": wrong})
    lines = result.stdout.splitlines()
    assert not [line for line in lines if line.startswith("right.py")], result.stdout
    for number, (call, message) in enumerate(WRONG, start=4):
        assert any(line.startswith(f"wrong.py:{number}: error: {message}") for line in lines), (call, result.stdout)
    assert result.returncode == 1, result.stdout + result.stderr


def test_committed_stubs_are_the_ones_the_doors_make() -> None:
    result = subprocess.run(
        [sys.executable, str(ROOT / "tools" / "door_stubs.py"), "--check"], capture_output=True, text=True, timeout=300,
    )
    assert result.returncode == 0, result.stderr


@pytest.mark.parametrize("marker, text", [("varno-stubs/py.typed", "partial\n"), ("varno/py.typed", "")])
def test_the_package_says_it_is_typed(marker: str, text: str) -> None:
    assert (SRC / marker).read_text(encoding="utf-8") == text
