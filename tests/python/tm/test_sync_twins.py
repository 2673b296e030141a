"""The blocking twins of the translation-memory handle are written from one
table by `tools/sync_twins.py`; the source must hold what the table makes."""

from __future__ import annotations

import importlib.util
import subprocess
import sys
from pathlib import Path
from types import ModuleType

TOOL = Path(__file__).resolve().parents[3] / "tools" / "sync_twins.py"


def _tool() -> ModuleType:
    spec = importlib.util.spec_from_file_location("sync_twins", TOOL)
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_the_twins_in_the_source_are_what_the_table_makes() -> None:
    done = subprocess.run([sys.executable, str(TOOL), "--check"], capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr


def test_a_parameter_added_to_a_coroutine_method_leaves_its_twin_out_of_date() -> None:
    tool = _tool()
    source = tool.HANDLE.read_text(encoding="utf-8")
    signature_end = "        require_tags: bool = False,\n    ) -> Coroutine[Any, Any, list[MatchResult]]:"
    assert source.count(signature_end) == 1
    changed = source.replace(
        signature_end,
        signature_end.replace("    ) -> Coroutine", "        nearest: bool = True,\n    ) -> Coroutine"),
    )
    start, end = tool.current_block(changed)
    block = tool.twins_block(changed)
    assert block != changed[start:end]
    assert "        nearest: bool = True,\n    ) -> list[MatchResult]:" in block and "nearest=nearest," in block
