"""The README's Python blocks run as written, on the example catalog under
the names they use, so the first code a new user copies cannot drift from
the package."""

from __future__ import annotations

import contextlib
import io
import os
import re
import shutil
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[3]
README = ROOT / "README.md"
_BLOCK = re.compile(r"^```python\n(.*?)^```$", re.MULTILINE | re.DOTALL)


def python_blocks() -> list[str]:
    return _BLOCK.findall(README.read_text(encoding="utf-8"))


def test_the_readme_has_python_blocks() -> None:
    assert len(python_blocks()) >= 2


@pytest.mark.parametrize("index", range(len(python_blocks())))
def test_readme_block_runs_as_written(index: int, tmp_path: Path) -> None:
    shutil.copy(ROOT / "examples" / "demo.po", tmp_path / "de.po")
    block = python_blocks()[index]
    before = os.getcwd()
    os.chdir(tmp_path)
    printed = io.StringIO()
    try:
        with contextlib.redirect_stdout(printed):
            exec(compile(block, f"README.md block {index + 1}", "exec"), {"__name__": "__readme__"})
    finally:
        os.chdir(before)
    # A comment after a print call is the line it prints.
    expected = [line.split("#", 1)[1].strip() for line in block.splitlines() if line.startswith("print(") and "#" in line]
    lines = printed.getvalue().splitlines()
    for text in expected:
        assert text in lines, f"README block {index + 1} should print {text!r}; printed {lines}"
