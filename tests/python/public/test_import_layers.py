"""The floors of the package hold: the records and utilities below name no
module above them, and the import circle stays small. `tools/import_layers.py
--check` is the guard; it is run here over the checkout, and over small trees
that break each rule, so that a guard which stopped seeing a fault fails too."""

import os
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
        (
            # Above the records too, only the bridge names the native module.
            {"varno/placeholders.py": "import importlib\ndef engine():\n"
             "    return importlib.import_module('varno._interchange_native')\n"},
            "varno.placeholders names the native module varno._interchange_native (line 3) outside varno.native_bridge",
        ),
        (
            {"varno/data/structure.py": "import sys\n\ndef adopt():\n    return sys.modules.get('varno._interchange_native')\n"},
            "varno.data.structure names the native module varno._interchange_native (line 4)",
        ),
        (
            {"varno/office/frames.py": "def decoder():\n    from varno import _interchange_native\n"
             "    return _interchange_native.decode\n", "varno/office/__init__.py": ""},
            "varno.office.frames names the native module varno._interchange_native (line 2)",
        ),
        (
            # A new binding from above, named in the root's table and taken
            # by the records, reaches up though no module imports it.
            {
                "varno/_api.py": "UPWARD_HOMES = {'export': ('varno.parse.write', 'ExportProxy'),"
                " 'facade': ('varno.facade', 'Varno')}\n",
                "varno/core/__init__.py": "",
                "varno/core/upward.py": "def bound(name):\n    return name\n",
                "varno/data/structure.py": "from varno.core import upward\ndef varno():\n"
                "    return upward.bound('facade')\n",
                "varno/facade.py": "",
            },
            "a new upward binding 'facade' to varno.facade (varno._api:1) is not among the guard's UPWARD_BINDINGS",
        ),
        (
            {
                "varno/core/__init__.py": "",
                "varno/core/upward.py": "def bound(name):\n    return name\n",
                "varno/data/structure.py": "from varno.core import upward\ndef varno():\n"
                "    return upward.bound('facade')\n",
            },
            "varno.data.structure asks for the upward binding 'facade' (line 3), which the guard does not hold",
        ),
        (
            # A held name bound from another home is a new binding too.
            {
                "varno/core/__init__.py": "",
                "varno/core/upward.py": "def bind(name, value):\n    pass\n",
                "varno/formats.py": "from varno.core import upward\ndef proxy():\n    pass\nupward.bind('export', proxy)\n",
            },
            "a new upward binding 'export' to varno.formats (varno.formats:4) is not among the guard's UPWARD_BINDINGS",
        ),
        (
            # A name said to have moved out of a record module, to a home
            # above that the guard does not hold, is a way up too.
            {"varno/_api.py": "MOVED_NAMES = {'varno.data.structure': {'Varno': ('varno.facade', 'Varno')}}\n",
             "varno/facade.py": ""},
            "a new upward binding 'varno.data.structure.Varno' to varno.facade (varno._api:1)",
        ),
        # The same ways in and up, spelled so that no literal names them.
        (
            {"varno/office/frames.py": "import importlib\nfrom varno.core.native_binding import NATIVE_MODULE\n"
             "def engine():\n    return importlib.import_module(NATIVE_MODULE)\n", "varno/office/__init__.py": ""},
            "varno.office.frames names the native module varno._interchange_native (line 4)",
        ),
        (
            {"varno/office/frames.py": "import importlib\ndef engine():\n"
             "    return importlib.import_module('varno.' + '_interchange_native')\n", "varno/office/__init__.py": ""},
            "varno.office.frames names the native module varno._interchange_native (line 3)",
        ),
        (
            {"varno/office/frames.py": "import sys\nfrom varno.core import native_binding as nb\n"
             "def engine():\n    return sys.modules[nb.NATIVE_MODULE]\n", "varno/office/__init__.py": ""},
            "varno.office.frames names the native module varno._interchange_native (line 4)",
        ),
        (
            {"varno/_api.py": "UPWARD_HOMES = {'export': ('varno.parse.write', 'ExportProxy')}\n"
             "UPWARD_HOMES['facade'] = ('varno.facade', 'Varno')\n", "varno/facade.py": ""},
            "a new upward binding 'facade' to varno.facade (varno._api:2) is not among the guard's UPWARD_BINDINGS",
        ),
        (
            {
                "varno/core/__init__.py": "",
                "varno/core/upward.py": "def bound(name):\n    return name\n",
                "varno/data/structure.py": "from varno.core.upward import bound as ask\nHOME = 'facade'\n"
                "def varno():\n    return ask(HOME)\n",
            },
            "varno.data.structure asks for the upward binding 'facade' (line 4), which the guard does not hold",
        ),
        (
            {
                "varno/core/__init__.py": "",
                "varno/core/upward.py": "def bound(name):\n    return name\n",
                "varno/data/structure.py": "import varno.core.upward as up\n"
                "def varno(name):\n    return up.bound(name)\n",
            },
            "varno.data.structure asks for the upward binding '<unread name>' (line 3), which the guard does not hold",
        ),
        # A family in a folder of its own is reached through its face.
        (
            {"varno/exporters/__init__.py": "", "varno/exporters/html/__init__.py": "",
             "varno/exporters/html/kinds.py": "", "varno/exporters/regen.py": "from varno.exporters.html import kinds\n"},
            "varno.exporters.regen imports varno.exporters.html.kinds, inside the family varno.exporters.html",
        ),
        (
            {"varno/exporters/__init__.py": "", "varno/exporters/html/__init__.py": "from .kinds import _MAX\n",
             "varno/exporters/html/kinds.py": "_MAX = 1\n",
             "varno/exporters/regen.py": "from varno.exporters.html import _MAX\n"},
            "varno.exporters.regen takes the private name _MAX from varno.exporters.html (line 1) across a family's folder",
        ),
        (
            {"varno/parsers/__init__.py": "", "varno/parsers/html.py": "def _is_inline(name):\n    return True\n",
             "varno/exporters/__init__.py": "", "varno/exporters/html/__init__.py": "",
             "varno/exporters/html/spool.py": "def spool():\n    from varno.parsers.html import _is_inline\n"},
            "varno.exporters.html.spool takes the private name _is_inline from varno.parsers.html (line 2)",
        ),
        ({"varno/long.py": "x = 1\n" * 901}, "varno.long holds 901 lines, more than 900"),
        (
            {"varno/_data/__init__.py": "", "varno/_data/cldr_plural_rules.py": "RULES = {}\n"},
            "varno._data.cldr_plural_rules holds 1 lines, no more than 900: take it off LONG_MODULES",
        ),
        (
            {"varno/limits.py": "_MAX = 1\n", "varno/reader.py": "from varno import limits\ndef check(n):\n    return n > limits._MAX\n"},
            "varno.reader:3 reads the private name _MAX of varno.limits",
        ),
        (
            {"varno/limits.py": "_MAX = 1\n", "varno/reader.py": "import varno.limits as caps\nLIMIT = getattr(caps, '_MAX')\n"},
            "varno.reader:2 reads the private name _MAX of varno.limits",
        ),
        (
            {"varno/limits.py": "_MAX = 1\n", "varno/reader.py": "import varno.limits\ndef lower():\n    varno.limits._MAX = 0\n"},
            "varno.reader:3 reads the private name _MAX of varno.limits",
        ),
    ],
    ids=["upward statement", "upward by string", "utilities upward", "circle past the goal", "circle tied by a string",
         "upward through the namespace", "circle tied by a table", "upward through a hook", "native by import_module",
         "native from the module table", "native by a from-import",
         "new upward binding in the table", "records ask for an unheld binding", "held name bound from another home", "new moved name",
         "native by the binding's constant", "native by a joined name", "native from the module table by a constant",
         "upward binding set by item", "ask through a constant and an aliased import", "ask by a name the guard cannot read",
         "family past its face", "private name out of a family", "private name into a family",
         "module past the size limit", "long module allowed no longer long",
         "private attribute read through a module", "private attribute by getattr",
         "private attribute set through the dotted name"],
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
        "varno/data/records.py": "from varno.core import roads\ndef export():\n    return roads.bound('export')\n",
        "varno/writers.py": "from varno.data import records\n",
        **_circle(8),
    }
    result = _check(_tree(tmp_path, files))
    assert result.returncode == 0, result.stderr


def test_the_held_bindings_pass(tmp_path: Path) -> None:
    files = {
        "varno/_api.py": "UPWARD_HOMES = {'export': ('varno.parse.write', 'ExportProxy'),"
        " 'record_twins': ('varno.data.record_fields', 'TWINS')}\n",
        "varno/core/__init__.py": "",
        "varno/core/upward.py": "def bound(name):\n    return name\ndef bind(name, value):\n    pass\n",
        "varno/data/structure.py": "from varno.core import upward\ndef export():\n    return upward.bound('export')\n",
        "varno/parse/__init__.py": "",
        "varno/parse/write.py": "from varno.core import upward\nclass ExportProxy:\n    pass\n"
        "upward.bind('export', ExportProxy)\n",
        # Another module's `bind` is no binding from above.
        "varno/office/__init__.py": "",
        "varno/office/process.py": "def listen(sock):\n    sock.bind('127.0.0.1')\n",
    }
    result = _check(_tree(tmp_path, files))
    assert result.returncode == 0, result.stderr


def test_the_records_reach_the_native_module_through_the_binding(tmp_path: Path) -> None:
    # The binding and the bridge name the native module; the binding is a
    # leaf of the core, so the records may use it; a docstring's mention is prose.
    files = {
        "varno/core/__init__.py": "",
        "varno/core/native_binding.py": "import importlib\nNATIVE_MODULE = 'varno._interchange_native'\n"
        "def native_module():\n    return importlib.import_module(NATIVE_MODULE)\n",
        "varno/native_bridge/__init__.py": "",
        "varno/native_bridge/lanes.py": "from varno import _interchange_native\n",
        "varno/data/structure.py": "from varno.core.native_binding import native_module\n",
        "varno/placeholders.py": '"""The engine lives in `varno._interchange_native`."""\n'
        "from varno.core.native_binding import native_module\n",
    }
    result = _check(_tree(tmp_path, files))
    assert result.returncode == 0, result.stderr


def test_asks_through_a_table_of_names_are_read(tmp_path: Path) -> None:
    # A record module's attribute hook asks for the names of a table of its
    # own: the guard reads the table's values.
    files = {
        "varno/core/__init__.py": "",
        "varno/core/upward.py": "def bound(name):\n    return name\n",
        "varno/data/structure.py": "from varno.core import upward\nTABLE = {'ExportProxy': 'export'}\n"
        "def __getattr__(name):\n    binding = TABLE.get(name)\n    return upward.bound(binding)\n",
    }
    result = _check(_tree(tmp_path, files))
    assert result.returncode == 0, result.stderr
    files["varno/data/structure.py"] = files["varno/data/structure.py"].replace("'export'", "'facade'")
    result = _check(_tree(tmp_path, files))
    assert result.returncode == 1
    assert "asks for the upward binding 'facade'" in result.stderr


def test_the_running_house_binds_and_imports_what_the_guard_holds() -> None:
    # The package as this interpreter imports it: what `varno.core.upward`
    # binds once it ran, object by object, against the guard's table, and
    # which modules imported the native module.
    result = subprocess.run([sys.executable, str(TOOL), "--check", "--running"], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    line = next(line for line in result.stdout.splitlines() if line.startswith("running house:"))
    assert "7 bindings from above" in line
    if "(compiled" not in line:
        # Interpreted, each caller is seen: the binding imported it.
        importers = line.partition("imported by ")[2].split(", ")
        assert "varno.core.native_binding" in importers and all(
            name == "varno.core.native_binding" or name.startswith("varno.native_bridge") for name in importers
        ), line


def test_the_running_house_shows_what_no_spelling_shows(tmp_path: Path) -> None:
    # A binding made behind the guard's reading (into the binding's own
    # table) and a module reaching the native module through a helper of
    # its own are seen as the scratch house runs.
    files = {
        "varno/__init__.py": "from varno import facade, frames\n",
        "varno/core/__init__.py": "",
        "varno/core/upward.py": "_BOUND = {}\n_LOADERS = {}\ndef bound(name):\n    return _BOUND[name]\n",
        "varno/facade.py": "from varno.core import upward\nclass Varno:\n    pass\ngetattr(upward, '_BOUND')['facade'] = Varno\n",
        "varno/frames.py": "import importlib\ndef _load(*parts):\n    return importlib.import_module('.'.join(parts))\n"
        "ENGINE = _load('varno', '_interchange_native')\n",
        "varno/_interchange_native.py": "",
    }
    root = _tree(tmp_path, files)
    result = subprocess.run(
        [sys.executable, str(TOOL), "--check", "--running", "--src", str(root)],
        capture_output=True, text=True, env={**os.environ, "PYTHONPATH": str(root)},
    )
    assert result.returncode == 1
    assert "the running house binds 'facade' from above (to [['varno.facade', 'Varno']])" in result.stderr
    assert "varno.frames imported the native module varno._interchange_native as the house ran" in result.stderr


# Ways past a guard that reads spellings: each is added to a copy of the
# checkout, which passes without it, and the guard must fail the copy, read
# and running.
PROBES = {
    "binding set in a method through vars()": (
        "varno/late_binding.py",
        "from varno.core import upward\n\nclass Varno:\n    def adopt(self):\n"
        "        vars(upward)['_BOUND']['facade'] = Varno\n",
        "varno.late_binding:5 reads vars(upward), inside varno.core.upward",
    ),
    "data module importing up by a joined name": (
        "varno/data/joined_road.py",
        "import importlib\n\ndef writer():\n    return importlib.import_module('.'.join(('varno', 'facade')))\n",
        "varno.data.joined_road:4 (writer) imports by a name the guard cannot read",
    ),
    "native module read as an attribute in a function": (
        "varno/office/attribute_road.py",
        "import varno\n\ndef decode(data):\n    return varno._interchange_native.decode_frame(data)\n",
        "varno.office.attribute_road names the native module varno._interchange_native (line 4)",
    ),
    "module name built by str.format": (
        "varno/data/formatted_road.py",
        "import importlib\n\ndef writer(kind):\n    return importlib.import_module('varno.{}'.format(kind))\n",
        "varno.data.formatted_road:4 (writer) imports by a name the guard cannot read",
    ),
    # The package's own moves are no longer served under their older names;
    # the names callers were given are, and the package itself uses none.
    "private name through a retired older module name": (
        "varno/exporters/older_road.py",
        "from varno.exporters.html_kinds import _MAX_SPOOL_BYTES\n",
        "varno.exporters.older_road:1 imports by a name no module of the package bears, varno.exporters.html_kinds",
    ),
    "module past the size limit": (
        "varno/parsers/long_road.py",
        "".join(f"STEP_{number} = {number}\n" for number in range(901)),
        "varno.parsers.long_road holds 901 lines, more than 900: split it",
    ),
    "limit read through its module by its private name": (
        "varno/exporters/regen/limit_road.py",
        "from varno.exporters.regen import limits\n\ndef cap():\n    return limits._MAX_ZIP_ENTRIES\n",
        "varno.exporters.regen.limit_road:4 reads the private name _MAX_ZIP_ENTRIES of varno.exporters.regen.limits",
    ),
    "private name through a served older module name": (
        "varno/parsers/older_road.py",
        "from varno.parsers.tmx.xml_utils import _XML_NAMESPACE_DATA_PREFIX\n",
        "varno.parsers.older_road:1 imports by an older module name, varno.parsers.tmx.xml_utils",
    ),
}


@pytest.mark.parametrize("probe", PROBES)
def test_the_guard_fails_a_way_it_cannot_read(tmp_path: Path, probe: str) -> None:
    import shutil

    root = tmp_path / "src"
    shutil.copytree(TOOL.parents[1] / "src", root, symlinks=True, ignore=shutil.ignore_patterns("__pycache__"))
    name, text, fault = PROBES[probe]
    (root / name).write_text(text)
    result = subprocess.run(
        [sys.executable, str(TOOL), "--check", "--running", "--src", str(root)],
        capture_output=True, text=True, env={**os.environ, "PYTHONPATH": str(root)},
    )
    assert result.returncode == 1
    assert fault in result.stderr, result.stderr
    (root / name).unlink()
    assert "FAULT" not in subprocess.run(
        [sys.executable, str(TOOL), "--check", "--src", str(root)], capture_output=True, text=True
    ).stderr


def test_a_private_name_stays_in_its_module(tmp_path: Path) -> None:
    # Taken by a neighbour, a private name is a fault; a private module
    # imported by its name, and a name read within its own module, are not.
    files = {
        "varno/exporters/__init__.py": "",
        "varno/exporters/_kinds.py": "LIMIT = 1\n_OWN = 2\n",
        "varno/exporters/spool.py": "from varno.exporters import _kinds\nfrom varno.exporters._kinds import LIMIT\n",
    }
    assert _check(_tree(tmp_path, files)).returncode == 0
    files["varno/exporters/serializer.py"] = "from ._kinds import _OWN\n"
    result = _check(_tree(tmp_path, files))
    assert result.returncode == 1
    assert "varno.exporters.serializer takes the private name _OWN from varno.exporters._kinds (line 1)" in result.stderr


def test_what_a_generator_writes_and_a_module_of_its_own_pass(tmp_path: Path) -> None:
    # A stretch a generator writes between its marks is not counted, a
    # private submodule reached as an attribute is a module, and a module
    # reads its own private names and its neighbours' plain ones.
    stretch = (
        "    # ---- from here to the end mark, written by tools/record_checks.py from its field table\n"
        + "    x = 1\n" * 50
        + "    # ---- end of what tools/record_checks.py writes\n"
    )
    files = {
        "varno/records.py": "class Record:\n" + stretch + "    y = 2\n" * 890,
        "varno/limits.py": "_MAX = 1\ndef max_value():\n    return _MAX\n",
        "varno/exporters/__init__.py": "",
        "varno/exporters/_kinds.py": "LIMIT = 1\n",
        "varno/reader.py": "import varno.exporters._kinds\nfrom varno import limits\n"
        "def check(n):\n    return n > limits.max_value() + varno.exporters._kinds.LIMIT\n",
    }
    result = _check(_tree(tmp_path, files))
    assert result.returncode == 0, result.stderr
    files["varno/records.py"] += "    y = 2\n" * 10
    result = _check(_tree(tmp_path, files))
    assert result.returncode == 1
    assert "varno.records holds 901 lines, more than 900" in result.stderr
