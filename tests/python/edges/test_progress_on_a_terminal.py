"""Progress bars appear on a terminal once a read has lasted the delay, and
not before it, nor when the output is no terminal.

The reads run in a child process whose stdout and stderr are a
pseudo-terminal of 24 rows and 100 columns (tqdm draws nothing on a terminal
of no width). The delay is set to nothing in the child, so that small files
take longer than it, and lengthened to show that a read shorter than it
draws nothing."""

from __future__ import annotations

import fcntl
import os
import re
import select
import struct
import subprocess
import sys
import termios
from pathlib import Path

import pytest

import varno
from varno.data.structure import BaseStructure, Data

UNITS = 20_000
FORMATS = {"po": ".po", "tmx": ".tmx", "xliff": ".xlf", "csv": ".csv", "xlsx": ".xlsx", "json_i18n": ".json", "varno": ".varno"}
LABELS = {"po": "PO", "tmx": "TMX", "xliff": "XLIFF", "csv": "CSV", "xlsx": "XLSX", "json_i18n": "JSON", "varno": "Varno"}

CHILD = """
import sys, time
import varno.core.progress as progress
progress.BAR_DELAY = float(sys.argv[2])
import varno
document = varno.parse.file(sys.argv[1])
print("read", len(document.data), "units")
"""


@pytest.fixture(scope="module")
def files(tmp_path_factory) -> dict[str, Path]:
    directory = tmp_path_factory.mktemp("progress")
    document = BaseStructure("en", "de", {f"u{i}": Data(source=f"Source {i}", target=f"Ziel {i}") for i in range(UNITS)})
    written = {}
    for fmt, suffix in FORMATS.items():
        path = directory / ("units" + suffix)
        getattr(varno.export, fmt)(document, str(path))
        written[fmt] = path
    small = directory / "small.po"
    varno.export.po(BaseStructure("en", "de", {"u": Data(source="Hello", target="Hallo")}), str(small))
    written["small"] = small
    return written


def _env() -> dict[str, str]:
    return dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))


def _run_on_a_terminal(path: Path, delay: float) -> str:
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 100, 0, 0))
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD, str(path), str(delay)], stdin=slave, stdout=slave, stderr=slave, env=_env()
    )
    os.close(slave)
    output = b""
    try:
        while True:
            ready, _, _ = select.select([master], [], [], 1.0)
            if not ready:
                if child.poll() is not None:
                    break
                continue
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the child closed its side
                break
            if not chunk:
                break
            output += chunk
    finally:
        os.close(master)
        child.wait(timeout=120)
    assert child.returncode == 0, output.decode(errors="replace")
    return output.decode(errors="replace")


def _counts(output: str, label: str) -> list[int]:
    return [int(found) for found in re.findall("Parsing " + label + r": (\d+)units", output)]


@pytest.mark.parametrize("fmt", sorted(FORMATS))
def test_a_bar_appears_on_a_terminal_once_the_delay_has_passed(files, fmt):
    # No delay: the compiled readers take these files in less time than any.
    output = _run_on_a_terminal(files[fmt], 0.0)
    counts = _counts(output, LABELS[fmt])
    assert counts, output
    # The bar ends at the count of units read.
    assert counts[-1] == UNITS, counts
    assert f"read {UNITS} units" in output


def test_a_read_shorter_than_the_delay_draws_no_bar(files):
    output = _run_on_a_terminal(files["small"], 30.0)
    assert "Parsing" not in output and "read 1 units" in output


def test_no_bar_is_drawn_when_the_output_is_no_terminal(files):
    done = subprocess.run(
        [sys.executable, "-c", CHILD, str(files["po"]), "0"], capture_output=True, text=True, env=_env(), check=True
    )
    assert "Parsing" not in done.stdout + done.stderr and f"read {UNITS} units" in done.stdout
