"""The floors of the package hold: the records and utilities below name no
module above them, and the import circle stays small. `tools/import_layers.py
--check` is the guard; it is run here over the checkout, and over small trees
that break each rule, so that a guard which stopped seeing a fault fails too."""

import subprocess
import sys
from pathlib import Path

import pytest

TOOL = Path(__file__).resolve().parents[3] / "tools" / "import_layers.py"


def _check(src: Path | None = None) -> subprocess.CompletedProcess[str]:
    command = [sys.executable, str(TOOL), "--check"]
    if src is not None:
        command += ["--src", str(src)]
    return subprocess.run(command, capture_output=True, text=True)


def _tree(root: Path, files: dict[str, str]) -> Path:
    for name, text in {"varno/__init__.py": "", "varno/data/__init__.py": "", **files}.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return root


def test_the_checkout_keeps_its_floors() -> None:
    result = _check()
    assert result.returncode == 0, result.stderr
    assert "upward imports from the data layer: 0" in result.stdout


def _circle(size: int) -> dict[str, str]:
    # Modules that import the next one inside a function: each import made
    # at call time still ties the circle.
    return {
        f"varno/ring{i}.py": f"def step():\n    import varno.ring{(i + 1) % size}\n" for i in range(size)
    }


@pytest.mark.parametrize(
    ("files", "fault"),
    [
        (
            {"varno/data/records.py": "def export():\n    import varno.writers\n", "varno/writers.py": ""},
            "the data layer imports varno.writers from varno.data.records (statement)",
        ),
        (
            {
                "varno/data/records.py": "import importlib\nimportlib.import_module('varno.writers')\n",
                "varno/writers.py": "",
            },
            "the data layer imports varno.writers from varno.data.records (string)",
        ),
        (
            {"varno/io/__init__.py": "", "varno/io/output.py": "from varno.formats import write\n", "varno/formats.py": ""},
            "the data layer imports varno.formats from varno.io.output (statement)",
        ),
        (_circle(9), "the import circle holds 9 modules, more than 8"),
        ({**_circle(8), "varno/ring7.py": "import importlib\nimportlib.import_module('varno.ring8')\n",
          "varno/ring8.py": "def step():\n    import varno.ring0\n"},
         "the import circle holds 9 modules, more than 8"),
        (
            # A record that reaches a door through the package namespace
            # reaches up as much as one that imports the door.
            {
                "varno/_api.py": "import importlib\n_ROADS = {'facade': ('varno.facade', 'Varno')}\n"
                "def record_road(name):\n    return importlib.import_module(_ROADS[name][0])\n",
                "varno/data/structure.py": "from varno._api import record_road\ndef varno():\n    return record_road('facade')\n",
                "varno/facade.py": "",
            },
            "the data layer imports varno._api from varno.data.structure (statement)",
        ),
        (
            # A home named in a table ties a circle as an import does.
            {**_circle(8), "varno/ring7.py": "HOMES = {'next': ('varno.ring8', 'step')}\n",
             "varno/ring8.py": "def step():\n    import varno.ring0\n"},
            "the import circle holds 9 modules, more than 8",
        ),
        (
            {"varno/data/records.py": "def write(hook):\n    return hook('varno.writers')\n", "varno/writers.py": ""},
            "the data layer imports varno.writers from varno.data.records (string)",
        ),
    ],
    ids=["upward statement", "upward by string", "utilities upward", "circle past the goal", "circle tied by a string",
         "upward through the namespace", "circle tied by a table", "upward through a hook"],
)
def test_the_guard_refuses_a_house_that_slid_back(tmp_path: Path, files: dict[str, str], fault: str) -> None:
    result = _check(_tree(tmp_path, files))
    assert result.returncode == 1
    assert fault in result.stderr


def test_roads_bound_from_above_and_a_small_circle_pass(tmp_path: Path) -> None:
    # The records take a writer that the root binds into a table of theirs:
    # they name nothing above them; a circle of the goal's size is allowed.
    files = {
        "varno/__init__.py": "from varno.core import roads\nroads.bind('export', 'varno.writers')\n",
        "varno/core/__init__.py": "",
        "varno/core/roads.py": "_BOUND = {}\ndef bind(name, value):\n    _BOUND[name] = value\n",
        "varno/data/records.py": "from varno.core import roads\ndef export():\n    return roads._BOUND['export']\n",
        "varno/writers.py": "from varno.data import records\n",
        **_circle(8),
    }
    result = _check(_tree(tmp_path, files))
    assert result.returncode == 0, result.stderr
