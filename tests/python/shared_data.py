"""Where the suite finds the files kept beside the repository: the real files
other tools wrote (`real-files/`, `new-makers/`), the schemas and the CLDR
data, all under `../shared/data` from the project root.

A checkout without that folder skips the tables that read it, each skip
saying where the files were looked for. Where CI runs (`CI=true`) the folder
is part of the run: any of its folders missing or empty stops the session
with one line (see `conftest.py`), so a table can never pass by reading
nothing.
"""

from __future__ import annotations

import os
from collections.abc import Iterable
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SHARED_DATA = ROOT.parent / "shared" / "data"
REAL_FILES = SHARED_DATA / "real-files"
NEW_MAKERS = SHARED_DATA / "new-makers"
SCHEMAS = SHARED_DATA / "schemas"
CLDR = SHARED_DATA / "cldr-48.2"


def in_ci() -> bool:
    return os.environ.get("CI", "").lower() == "true"


def missing_shared_data() -> str | None:
    """The one line a CI run stops with when a shared folder that the tables
    read is absent or holds no file (then every table over it would skip)."""
    for folder, what in _shared_folders():
        if not folder.is_dir():
            return f"the shared data folder is missing: expected {what} at {folder}"
        if not _holds_a_file(folder):
            return f"the shared data folder is empty: expected {what} at {folder}"
    return None


def _shared_folders() -> tuple[tuple[Path, str], ...]:
    """Every shared folder a table reads, with what it holds (read when
    asked, so that a test can move one)."""
    return (
        (REAL_FILES, "the real files"),
        (NEW_MAKERS, "the files of newer tools"),
        (SCHEMAS, "the schemas"),
        (CLDR, "the CLDR data"),
    )


def _holds_a_file(folder: Path) -> bool:
    for _place, _folders, files in os.walk(folder):
        if files:
            return True
    return False


def real_files(*parts: str) -> Path:
    """A folder of `real-files/` (it may be absent outside CI)."""
    return REAL_FILES.joinpath(*parts)


def new_makers(*parts: str) -> Path:
    """A folder of `new-makers/` (it may be absent outside CI)."""
    return NEW_MAKERS.joinpath(*parts)


def skip_reason(folder: Path) -> str:
    return f"no files of other tools at {folder} (the shared data folder beside the repository)"


def files_under(folders: Iterable[Path], pattern: str = "*/*", suffixes: Iterable[str] | None = None) -> list[Path]:
    """The files matching `pattern` (and one of `suffixes`, when given) in
    every folder that exists, sorted by folder then path."""
    wanted = None if suffixes is None else {suffix.lower() for suffix in suffixes}
    found: list[Path] = []
    for folder in folders:
        if not folder.is_dir():
            continue
        found.extend(
            sorted(
                path
                for path in folder.glob(pattern)
                if path.is_file() and (wanted is None or path.suffix.lower() in wanted)
            )
        )
    return found


def params_or_skip(paths: list[Path], folders: Iterable[Path], base: Path | None = None) -> list[object]:
    """`paths` as parameters with readable ids (relative to `base`), or one
    skipped parameter naming where the files were expected when there are
    none: an empty table then says why instead of passing silently."""
    if not paths:
        where = ", ".join(str(folder) for folder in folders)
        return [pytest.param(None, id="no-files", marks=pytest.mark.skip(reason=skip_reason(Path(where))))]
    return [pytest.param(path, id=_param_id(path, base)) for path in paths]


def _param_id(path: Path, base: Path | None) -> str:
    for root in (base, REAL_FILES, NEW_MAKERS):
        if root is not None and path.is_relative_to(root):
            return str(path.relative_to(root))
    return path.name
