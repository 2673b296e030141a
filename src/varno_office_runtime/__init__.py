"""Runtime package that carries the varno-office worker and its runtime.json."""

from __future__ import annotations

import importlib
import os
from pathlib import Path


def _executable_name() -> str:
    return "varno-office.exe" if os.name == "nt" else "varno-office"


def executable_path() -> Path:
    """Path of the worker executable in this package's bin directory."""
    # Installed on the file system the directory is beside this file; only a
    # package in an archive needs the resource machinery, which costs a fresh
    # process more than the rest of starting the worker.
    if __file__ and Path(__file__).parent.is_dir():
        return Path(__file__).parent / "bin" / _executable_name()
    resources = importlib.import_module("importlib.resources")
    resource = resources.files(__name__).joinpath("bin").joinpath(_executable_name())
    with resources.as_file(resource) as path:
        return Path(path)
