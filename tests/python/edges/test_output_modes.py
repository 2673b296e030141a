"""Every writer gives a new file the mode 0666 less the umask, and a file it
replaces keeps its permission bits, whatever road writes it (the Python
writers, the native ones, the Office worker and the in-process Office
rewrite)."""

from __future__ import annotations

import os
import stat
from pathlib import Path

import pytest

from writers import FILE_WRITERS, WRITERS, target_name

CASES = [
    pytest.param(0o022, None, 0o644, id="new-umask-022"),
    pytest.param(0o077, None, 0o600, id="new-umask-077"),
    pytest.param(0o077, 0o644, 0o644, id="replaced-0644-umask-077"),
    pytest.param(0o022, 0o640, 0o640, id="replaced-0640-umask-022"),
]


def _mode_after(write, workdir: Path, target: Path, umask: int, existing: int | None) -> int:
    if existing is not None:
        target.write_bytes(b"old")
        target.chmod(existing)
    previous = os.umask(umask)
    try:
        write()
    finally:
        os.umask(previous)
    return stat.S_IMODE(target.stat().st_mode)


@pytest.mark.parametrize("umask, existing, expected", CASES)
@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_writer_follows_the_umask_and_keeps_a_replaced_mode(tmp_path, writer, umask, existing, expected):
    target = tmp_path / target_name(writer)
    write = WRITERS[writer]
    assert _mode_after(lambda: write(tmp_path, target, "Hallo"), tmp_path, target, umask, existing) == expected


@pytest.mark.parametrize("umask, existing, expected", CASES)
@pytest.mark.parametrize("writer", sorted(FILE_WRITERS))
def test_file_writer_follows_the_umask_and_keeps_a_replaced_mode(tmp_path, writer, umask, existing, expected):
    write, name = FILE_WRITERS[writer]
    target = tmp_path / name
    assert _mode_after(lambda: write(tmp_path, target), tmp_path, target, umask, existing) == expected
