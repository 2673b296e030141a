"""An Office package that cannot be written names the output the caller
gave, on the worker and in process, for one file and for one per locale:
never the hidden working directory beside it (".o.docx.varnonew-…") nor
the temporary file the package was made in.

The writes run in a child that, under the superuser, runs without the
capabilities that let it write into any directory."""

from __future__ import annotations

import errno
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).parent
_SETPRIV = shutil.which("setpriv")
_WRITE_ANY_FILE = "-dac_override,-dac_read_search"

# Writes every case into WORKDIR and prints, per case, the error's name,
# number and file names (the first line of argv after the script).
_CHILD = r"""
import json, os, sys
from pathlib import Path
sys.path.insert(0, sys.argv[2])
import varno
from varno.data.structure import BaseStructure, TargetData
from originals import ORIGINALS

workdir = Path(sys.argv[1])
found = {}
for fmt in ("docx", "pptx"):
    source = ORIGINALS[fmt](workdir)
    document = varno.parse.file(str(source))
    several = BaseStructure(document.source_locale, None, dict(document.data), ("de", "fr"))
    for unit in several.data.values():
        unit.targets = {locale: TargetData(text=unit.source + " " + locale) for locale in ("de", "fr")}
        unit.target = None
    read_only = workdir / ("read-only-" + fmt)
    read_only.mkdir()
    taken = workdir / ("taken-" + fmt)
    taken.mkdir()
    (taken / ("o." + fmt)).mkdir()
    cases = {
        "into a read-only directory": (document, read_only / ("o." + fmt)),
        "onto a directory": (document, taken / ("o." + fmt)),
        "per locale into a read-only directory": (several, read_only / "out"),
    }
    os.chmod(read_only, 0o555)
    for label, (written, target) in cases.items():
        try:
            varno.export.__dict__[fmt](written, str(target), str(source))
            found[fmt + " " + label] = ["returned", str(target)]
        except OSError as error:
            found[fmt + " " + label] = [type(error).__name__, error.errno, error.filename, error.filename2, str(target)]
print(json.dumps(found))
"""


@pytest.fixture(scope="module", params=["worker", "python"])
def outcomes(request, tmp_path_factory):
    workdir = tmp_path_factory.mktemp("office-" + request.param)
    command = [sys.executable, "-c", _CHILD, str(workdir), str(HERE)]
    if os.geteuid() == 0:
        if _SETPRIV is None:
            pytest.skip("the superuser writes into any directory, and setpriv is not there to drop that")
        command = [_SETPRIV, "--bounding-set", _WRITE_ANY_FILE, "--inh-caps", _WRITE_ANY_FILE, *command]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p), VARNO_OFFICE_BACKEND=request.param)
    done = subprocess.run(command, capture_output=True, text=True, env=env, timeout=600, check=False)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


EXPECTED = {
    "into a read-only directory": ("PermissionError", errno.EACCES),
    "onto a directory": ("IsADirectoryError", errno.EISDIR),
    "per locale into a read-only directory": ("PermissionError", errno.EACCES),
}


@pytest.mark.parametrize("fmt", ["docx", "pptx"])
@pytest.mark.parametrize("case", sorted(EXPECTED))
def test_a_package_that_cannot_be_written_names_its_target(outcomes, fmt, case):
    name, number, filename, filename2, target = outcomes[fmt + " " + case]
    assert (name, number) == EXPECTED[case]
    assert (filename, filename2) == (target, None)
