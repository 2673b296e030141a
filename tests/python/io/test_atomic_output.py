import contextlib
import os
import signal
import stat
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from varno.io.atomic import AsyncExportCancelled, atomic_output_path, raise_if_cancelled


UNNAMED = sys.platform.startswith("linux")


def leftovers(directory: Path) -> list[str]:
    return sorted(p.name for p in directory.iterdir() if p.name.endswith(".tmp"))


class Flag:
    """A cancellation object that answers from a list, one answer per call."""

    def __init__(self, *answers):
        self.answers = list(answers)
        self.calls = 0

    def is_set(self):
        self.calls += 1
        return self.answers.pop(0)


def test_commit_replaces_target_and_removes_temporary(workdir):
    target = workdir / "out.txt"
    target.write_text("old")
    target.chmod(0o644)
    with atomic_output_path(target, "w", encoding="utf-8", newline="\n") as stream:
        stream.write("new\n")
        # Linux: the temporary file has no name in the directory until the commit.
        assert leftovers(workdir) == [] if UNNAMED else len(leftovers(workdir)) == 1
        assert target.read_text() == "old"
    assert target.read_bytes() == b"new\n"
    assert leftovers(workdir) == []
    # The replaced file's mode is kept.
    assert stat.S_IMODE(target.stat().st_mode) == 0o644


def test_block_error_leaves_target_and_no_temporary(workdir):
    target = workdir / "out.bin"
    target.write_bytes(b"old")
    with pytest.raises(KeyError, match="boom"):
        with atomic_output_path(target) as stream:
            stream.write(b"partial")
            raise KeyError("boom")
    assert target.read_bytes() == b"old"
    assert leftovers(workdir) == []


@pytest.mark.parametrize(
    "answers",
    [
        pytest.param([True], id="set-at-exit"),
        pytest.param([False, True], id="set-before-rename"),
    ],
)
def test_cancellation_at_commit_keeps_target(workdir, answers):
    target = workdir / "out.bin"
    target.write_bytes(b"old")
    flag = Flag(*answers)
    with pytest.raises(AsyncExportCancelled):
        with atomic_output_path(target, cancellation=flag) as stream:
            stream.write(b"new")
    assert target.read_bytes() == b"old"
    assert leftovers(workdir) == []


def test_cancellation_checked_twice_on_commit(workdir):
    flag = Flag(False, False)
    with atomic_output_path(workdir / "a", cancellation=flag):
        pass
    assert flag.calls == 2


def test_missing_directories_created_and_kept_on_failure(workdir):
    target = workdir / "a" / "b" / "out.bin"
    with pytest.raises(RuntimeError):
        with atomic_output_path(target):
            raise RuntimeError()
    assert target.parent.is_dir() and list(target.parent.iterdir()) == []


def test_empty_block_commits_empty_file(workdir):
    target = workdir / "out.bin"
    target.write_bytes(b"old")
    with atomic_output_path(target):
        pass
    assert target.read_bytes() == b""


def test_closed_stream_fails_commit(workdir):
    target = workdir / "out.bin"
    target.write_bytes(b"old")
    with pytest.raises(ValueError):
        with atomic_output_path(target) as stream:
            stream.write(b"new")
            stream.close()
    assert target.read_bytes() == b"old"
    assert leftovers(workdir) == []


def test_is_a_context_manager_and_touches_nothing_before_entry(workdir):
    target = workdir / "missing" / "out.bin"
    output = atomic_output_path(target, "w+b")
    assert isinstance(output, contextlib.AbstractContextManager)
    assert not target.parent.exists()


def test_caller_may_write_through_the_name(workdir):
    target = workdir / "out.bin"
    with atomic_output_path(target) as stream:
        Path(stream.name).write_bytes(b"native")
    assert target.read_bytes() == b"native"


def test_exit_without_entry_and_reentry(workdir):
    target = workdir / "out.bin"
    output = atomic_output_path(target)
    output.__exit__(None, None, None)
    assert not target.exists()
    for content in (b"one", b"two"):
        with output as stream:
            stream.write(content)
        output.__exit__(None, None, None)
        assert target.read_bytes() == content


@pytest.mark.parametrize(
    "kwargs",
    [{"path": "out"}, {"mode": b"wb"}, {"encoding": 8}, {"newline": b"\n"}],
    ids=["path", "mode", "encoding", "newline"],
)
def test_argument_types(workdir, kwargs):
    arguments = {"path": workdir / "out", **kwargs}
    with pytest.raises(TypeError):
        atomic_output_path(**arguments)
    assert list(workdir.iterdir()) == []


def test_raise_if_cancelled():
    raise_if_cancelled(None)
    raise_if_cancelled(Flag(False))
    with pytest.raises(AsyncExportCancelled) as caught:
        raise_if_cancelled(Flag(True))
    assert caught.value.args == ()
    with pytest.raises(TypeError):
        raise_if_cancelled(Flag(1))


# A writer that commits one generation after another: each generation fills
# the file with one letter, so a torn or partial file is easy to see.
_GENERATIONS = textwrap.dedent(
    """
    import signal
    import sys
    from pathlib import Path
    from varno.io.atomic import atomic_output_path
    # A shell without job control starts background jobs with SIGINT
    # ignored, and the child would inherit that.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    target = Path(sys.argv[1])
    size = int(sys.argv[2])
    generation = 0
    while True:
        letter = b"abcdefghij"[generation % 10:generation % 10 + 1]
        with atomic_output_path(target) as stream:
            for _ in range(size // 4096):
                stream.write(letter * 4096)
            if generation == 0:
                print("writing", flush=True)
                if len(sys.argv) > 3:
                    import time
                    time.sleep(60)
        generation += 1
    """
)


def start_writer(target: Path, size: int, *extra: str) -> subprocess.Popen[str]:
    process = subprocess.Popen(
        [sys.executable, "-c", _GENERATIONS, str(target), str(size), *extra],
        stdout=subprocess.PIPE,
        text=True,
    )
    assert process.stdout is not None
    assert process.stdout.readline() == "writing\n"
    return process


@pytest.mark.parametrize("delay", [0.0, 0.05, 0.2, 0.5])
def test_killed_writer_never_leaves_a_torn_target(workdir, delay):
    target = workdir / "out.bin"
    size = 1 << 20
    target.write_bytes(b"z" * size)
    process = start_writer(target, size)
    if delay:
        import time

        time.sleep(delay)
    process.kill()
    process.wait()
    process.stdout.close()
    content = target.read_bytes()
    assert len(content) == size and content == content[:1] * size
    # A killed process cannot clean up: at most its one hidden temporary
    # file can stay (on Linux only when the kill falls between naming the
    # finished file and renaming it), never a visible file.
    assert sorted(p.name for p in workdir.iterdir() if not p.name.startswith(".")) == ["out.bin"]
    assert len(leftovers(workdir)) <= 1


def test_killed_writer_mid_block_leaves_old_target(workdir):
    target = workdir / "out.bin"
    target.write_bytes(b"old")
    process = start_writer(target, 8192, "hold")
    process.send_signal(signal.SIGKILL)
    process.wait()
    process.stdout.close()
    assert target.read_bytes() == b"old"
    if UNNAMED:
        assert leftovers(workdir) == []


@pytest.mark.parametrize(
    "name",
    [
        pytest.param("a" * 255, id="255-bytes"),
        pytest.param("é" * 127 + "x", id="255-bytes-two-byte-characters"),
        pytest.param(os.fsdecode(b"caf\xe9.po"), id="not-utf-8"),
    ],
)
@pytest.mark.parametrize("unnamed", [True, False], ids=["unnamed", "named"])
def test_any_valid_target_name_commits(workdir, monkeypatch, name, unnamed):
    import varno.io.unnamed_files as unnamed_files

    if not unnamed:
        monkeypatch.setattr(unnamed_files, "_O_TMPFILE", None)
    target = workdir / name
    with atomic_output_path(target, "w", encoding="utf-8") as stream:
        stream.write("text")
    assert target.read_text(encoding="utf-8") == "text"
    assert leftovers(workdir) == []


def test_named_fallback_leaves_nothing_after_a_failure(workdir, monkeypatch):
    import varno.io.unnamed_files as unnamed_files

    monkeypatch.setattr(unnamed_files, "_O_TMPFILE", None)
    target = workdir / "out.bin"
    with pytest.raises(KeyError):
        with atomic_output_path(target) as stream:
            assert len(leftovers(workdir)) == 1
            raise KeyError("boom")
    assert leftovers(workdir) == [] and not target.exists()


def test_interrupted_writer_removes_its_temporary(workdir):
    target = workdir / "out.bin"
    target.write_bytes(b"old")
    process = start_writer(target, 8192, "hold")
    process.send_signal(signal.SIGINT)
    try:
        process.wait(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        raise
    process.stdout.close()
    assert process.returncode != 0
    assert target.read_bytes() == b"old"
    assert leftovers(workdir) == []


@pytest.mark.compiled_only
def test_fields_keep_their_types(workdir):
    output = atomic_output_path(workdir / "out.bin")
    with pytest.raises(TypeError):
        output._temporary_path = None
