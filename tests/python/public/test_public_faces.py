"""`tools/public_faces.py` prints the faces a move must keep: the reading
doors (objects of their own class, listed in `__all__`), the facade's
methods and the package root's names, each with its signature."""

import subprocess
import sys
from pathlib import Path

TOOL = Path(__file__).resolve().parents[3] / "tools" / "public_faces.py"


def test_the_print_holds_the_doors_and_their_signatures() -> None:
    done = subprocess.run([sys.executable, str(TOOL)], capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    for start in (
        "varno.parse.file(filepath: 'str', *, include_tags: 'bool' = False,",
        "varno.parse.write.po(document: 'Any', filepath: 'Any', *, resolve_placeholders: 'Any' = True)",
        "varno.facade.Varno.fuzzy_find(self, source: 'Any', limit: 'Any' = 10, threshold: 'Any' = 0.0)",
        "varno.Varno class(document: 'Any')",
    ):
        assert any(line.startswith(start) for line in lines), start
    # Addresses would make two prints of the same faces differ.
    assert " at 0x" not in done.stdout
