"""Runtime package that carries the varno-office worker and its runtime.json."""

from __future__ import annotations

import importlib.resources
import os
from pathlib import Path


def _executable_name() -> str:
    return "varno-office.exe" if os.name == "nt" else "varno-office"


def executable_path() -> Path:
    """Path of the worker executable in this package's bin directory."""
    resource = importlib.resources.files(__name__).joinpath("bin").joinpath(_executable_name())
    with importlib.resources.as_file(resource) as path:
        return Path(path)
