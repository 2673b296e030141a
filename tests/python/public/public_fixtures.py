"""Files and helpers the public interface tests share."""

import importlib.util
import sys

PO_TEXT = """msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\\n"
"Language: de\\n"

msgid "Hello"
msgstr "Hallo"

msgctxt "menu"
msgid "Open file"
msgstr "Datei öffnen"
"""


def tmx_text(units: int) -> str:
    body = "".join(
        f'<tu tuid="u{i}"><tuv xml:lang="en"><seg>Source {i}</seg></tuv>'
        f'<tuv xml:lang="de"><seg>Ziel {i}</seg></tuv></tu>'
        for i in range(units)
    )
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4">'
        '<header creationtool="t" creationtoolversion="1" segtype="sentence" o-tmf="x" adminlang="en" '
        f'srclang="en" datatype="plaintext"/><body>{body}</body></tmx>\n'
    )


def installed(module: str) -> bool:
    """Whether a back end exists in this tree (other parts land over time)."""
    try:
        return importlib.util.find_spec(module) is not None
    except ModuleNotFoundError:
        return False


def run_isolated(code: str) -> str:
    """Run code in a fresh interpreter with this test run's import path."""
    import os
    import subprocess

    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, check=False)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()
