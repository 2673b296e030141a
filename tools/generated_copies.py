"""Writing a rewritten copy of a generated C file for the build steps that
swap mypyc's output for their own."""

from __future__ import annotations

import os
from pathlib import Path


def write_if_changed(path: Path, text: str) -> None:
    """Write `text` to `path` through a temporary file, leaving a file that
    already holds it untouched so the compiler does not rebuild it."""
    data = text.encode("utf-8")
    try:
        if path.read_bytes() == data:
            return
    except OSError:
        pass
    path.parent.mkdir(parents=True, exist_ok=True)
    partial = path.with_suffix(".tmp")
    partial.write_bytes(data)
    os.replace(partial, path)
