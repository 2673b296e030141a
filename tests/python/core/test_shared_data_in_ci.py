"""The suite's real-file tables where a shared data folder is absent or
empty: a CI run stops at once with one line naming where the files were
expected; elsewhere the run goes on and the tables skip."""

from __future__ import annotations

import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

SUITE = Path(__file__).resolve().parents[1]

# The suite's own session hook, with the shared folders moved to the ones
# a case lays out.
CONFTEST = textwrap.dedent(
    """
    import importlib.util, sys
    from pathlib import Path

    sys.path.insert(0, {suite!r})
    import shared_data

    for name, place in {places!r}.items():
        setattr(shared_data, name, Path(place))
    spec = importlib.util.spec_from_file_location("suite_conftest", {conftest!r})
    suite = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(suite)
    pytest_sessionstart = suite.pytest_sessionstart
    """
)

FOLDERS = {"REAL_FILES": "real-files", "NEW_MAKERS": "new-makers", "SCHEMAS": "schemas", "CLDR": "cldr"}

# Each case: the folder that is wrong, how, and the line a CI run stops with
# ("{path}" standing for that folder).
CASES = {
    "real-files missing": ("REAL_FILES", "missing", "missing: expected the real files at {path}"),
    "real-files empty": ("REAL_FILES", "empty", "empty: expected the real files at {path}"),
    "real-files holding empty folders": ("REAL_FILES", "hollow", "empty: expected the real files at {path}"),
    "new-makers missing": ("NEW_MAKERS", "missing", "missing: expected the files of newer tools at {path}"),
    "schemas empty": ("SCHEMAS", "empty", "empty: expected the schemas at {path}"),
    "cldr missing": ("CLDR", "missing", "missing: expected the CLDR data at {path}"),
}


def _lay_out(root: Path, wrong: str, how: str) -> dict[str, str]:
    places: dict[str, str] = {}
    for name, folder in FOLDERS.items():
        path = root / "shared" / "data" / folder
        places[name] = str(path)
        if name == wrong and how == "missing":
            continue
        path.mkdir(parents=True)
        if name == wrong and how == "hollow":
            (path / "interchange" / "maker").mkdir(parents=True)
        elif name != wrong:
            (path / "one").mkdir()
            (path / "one" / "file.txt").write_text("x", encoding="utf-8")
    return places


@pytest.mark.parametrize("case", list(CASES))
@pytest.mark.parametrize(("ci", "stopped"), [("true", True), ("", False), ("false", False)])
def test_a_ci_run_without_every_shared_folder_stops_with_one_line(tmp_path, ci, stopped, case):
    wrong, how, expected = CASES[case]
    places = _lay_out(tmp_path, wrong, how)
    run = tmp_path / "run"
    run.mkdir()
    (run / "conftest.py").write_text(
        CONFTEST.format(suite=str(SUITE), places=places, conftest=str(SUITE / "conftest.py")), encoding="utf-8"
    )
    (run / "test_one.py").write_text("def test_one():\n    pass\n", encoding="utf-8")
    env = {key: value for key, value in os.environ.items() if key != "CI"}
    env["CI"] = ci
    done = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "--rootdir", str(run), str(run)],
        capture_output=True, text=True, env=env, cwd=run, timeout=120,
    )
    line = "the shared data folder is " + expected.format(path=places[wrong])
    if stopped:
        assert done.returncode == 1, done.stdout + done.stderr
        assert [text for text in (done.stdout + done.stderr).splitlines() if line in text] != []
        assert "1 passed" not in done.stdout
    else:
        assert done.returncode == 0, done.stdout + done.stderr
        assert line not in done.stdout + done.stderr and "1 passed" in done.stdout


def test_a_ci_run_with_every_shared_folder_goes_on(tmp_path):
    places = _lay_out(tmp_path, "", "")
    run = tmp_path / "run"
    run.mkdir()
    (run / "conftest.py").write_text(
        CONFTEST.format(suite=str(SUITE), places=places, conftest=str(SUITE / "conftest.py")), encoding="utf-8"
    )
    (run / "test_one.py").write_text("def test_one():\n    pass\n", encoding="utf-8")
    env = dict(os.environ, CI="true")
    done = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "--rootdir", str(run), str(run)],
        capture_output=True, text=True, env=env, cwd=run, timeout=120,
    )
    assert done.returncode == 0 and "1 passed" in done.stdout, done.stdout + done.stderr
