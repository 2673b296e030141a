import os
import stat
from pathlib import Path

import pytest

from varno.io.atomic import AsyncExportCancelled, write_atomically


def leftovers(directory: Path) -> list[str]:
    return sorted(p.name for p in directory.iterdir() if p.name.endswith(".tmp"))


class Flag:
    """A cancellation object that answers from a list, one answer per call."""

    def __init__(self, *answers):
        self.answers = list(answers)

    def is_set(self):
        return self.answers.pop(0)


@pytest.fixture(params=[True, False], ids=["unnamed", "named"])
def road(request, monkeypatch):
    """Both ways to a temporary file: unnamed until the commit, or hidden by name."""
    import varno.io.unnamed_files as unnamed_files

    if not request.param:
        monkeypatch.setattr(unnamed_files, "_O_TMPFILE", None)
    return request.param


@pytest.mark.parametrize(
    "chunks",
    [
        pytest.param([], id="nothing"),
        pytest.param([b"one"], id="one-chunk"),
        pytest.param([b"", b"a", b"", b"b"], id="empty-chunks-between"),
        # Past the number of chunks and the bytes gathered into one system call.
        pytest.param([bytes([65 + i % 26]) * 7 for i in range(200)], id="many-small-chunks"),
        pytest.param([b"x" * 700_000, b"y" * 700_000, b"z"], id="chunks-past-the-gathered-bytes"),
    ],
)
def test_chunks_reach_the_target_in_order(workdir, road, chunks):
    target = workdir / "out.po"
    target.write_bytes(b"old")
    write_atomically(target, iter(chunks))
    assert target.read_bytes() == b"".join(chunks)
    assert leftovers(workdir) == []


def test_mode_follows_the_umask_or_the_replaced_file(workdir, road):
    previous = os.umask(0o027)
    try:
        new = workdir / "new.po"
        write_atomically(new, [b"a"])
        kept = workdir / "kept.po"
        kept.write_bytes(b"old")
        kept.chmod(0o604)
        write_atomically(kept, [b"b"])
    finally:
        os.umask(previous)
    assert stat.S_IMODE(new.stat().st_mode) == 0o640
    assert stat.S_IMODE(kept.stat().st_mode) == 0o604


def test_missing_directories_are_made(workdir, road):
    target = workdir / "a" / "b" / "out.po"
    write_atomically(target, [b"text"])
    assert target.read_bytes() == b"text"
    assert os.listdir(target.parent) == ["out.po"]


def _failing_chunks():
    yield b"partial"
    raise KeyError("boom")


@pytest.mark.parametrize(
    ("chunks", "error", "message"),
    [
        pytest.param(_failing_chunks, KeyError, "boom", id="maker-raises"),
        pytest.param(lambda: [b"a", "text"], TypeError, "bytes", id="not-bytes"),
    ],
)
def test_failure_leaves_the_target_and_nothing_behind(workdir, road, chunks, error, message):
    target = workdir / "out.po"
    target.write_bytes(b"old")
    with pytest.raises(error, match=message):
        write_atomically(target, chunks())
    assert target.read_bytes() == b"old"
    assert os.listdir(workdir) == ["out.po"]


def test_a_mode_that_cannot_be_carried_leaves_nothing_behind(workdir, road, monkeypatch):
    import varno.io.unnamed_files as unnamed_files

    def refuse(descriptor, mode):
        raise PermissionError("mode refused")

    monkeypatch.setattr(unnamed_files, "_FILE_MODE_SETTER", refuse)
    target = workdir / "out.po"
    target.write_bytes(b"old")
    with pytest.raises(PermissionError, match="mode refused"):
        write_atomically(target, [b"new"])
    assert target.read_bytes() == b"old"
    assert os.listdir(workdir) == ["out.po"]


@pytest.mark.parametrize(
    "answers",
    [pytest.param([True], id="before-the-sync"), pytest.param([False, True], id="before-the-rename")],
)
def test_cancellation_keeps_the_target(workdir, road, answers):
    target = workdir / "out.po"
    target.write_bytes(b"old")
    with pytest.raises(AsyncExportCancelled):
        write_atomically(target, [b"new"], cancellation=Flag(*answers))
    assert target.read_bytes() == b"old"
    assert os.listdir(workdir) == ["out.po"]


def test_a_file_in_the_way_of_the_directory_is_named(workdir, road):
    blocker = workdir / "blocker"
    blocker.write_bytes(b"")
    target = blocker / "out.po"
    with pytest.raises(OSError) as caught:
        write_atomically(target, [b"a"])
    assert str(blocker) in str(caught.value)
    assert os.listdir(workdir) == ["blocker"]


def test_the_path_must_be_a_path(workdir):
    with pytest.raises(TypeError, match="pathlib.Path"):
        write_atomically(str(workdir / "out.po"), [b"a"])
    assert os.listdir(workdir) == []
