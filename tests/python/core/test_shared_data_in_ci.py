"""The suite's real-file tables where the shared data folder is absent:
a CI run stops at once with one line naming where the files were
expected; elsewhere the run goes on and the tables skip."""

from __future__ import annotations

import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

SUITE = Path(__file__).resolve().parents[1]

# The suite's own session hook, with the shared folder moved to one that
# does not exist.
CONFTEST = textwrap.dedent(
    """
    import importlib.util, sys
    from pathlib import Path

    sys.path.insert(0, {suite!r})
    import shared_data

    shared_data.REAL_FILES = Path({missing!r})
    spec = importlib.util.spec_from_file_location("suite_conftest", {conftest!r})
    suite = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(suite)
    pytest_sessionstart = suite.pytest_sessionstart
    """
)


@pytest.mark.parametrize(("ci", "stopped"), [("true", True), ("", False), ("false", False)])
def test_a_ci_run_without_the_shared_folder_stops_with_one_line(tmp_path, ci, stopped):
    missing = tmp_path / "shared" / "data" / "real-files"
    run = tmp_path / "run"
    run.mkdir()
    (run / "conftest.py").write_text(
        CONFTEST.format(suite=str(SUITE), missing=str(missing), conftest=str(SUITE / "conftest.py")), encoding="utf-8"
    )
    (run / "test_one.py").write_text("def test_one():\n    pass\n", encoding="utf-8")
    env = {key: value for key, value in os.environ.items() if key != "CI"}
    env["CI"] = ci
    done = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "--rootdir", str(run), str(run)],
        capture_output=True, text=True, env=env, cwd=run, timeout=120,
    )
    line = f"the shared data folder is missing: expected the real files at {missing}"
    if stopped:
        assert done.returncode == 1, done.stdout + done.stderr
        assert [text for text in (done.stdout + done.stderr).splitlines() if line in text] != []
        assert "1 passed" not in done.stdout
    else:
        assert done.returncode == 0, done.stdout + done.stderr
        assert line not in done.stdout + done.stderr and "1 passed" in done.stdout
