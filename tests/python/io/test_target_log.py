"""A write of several files killed at each step of its journal: the next
recovery of the directory ends it as it would have ended (every target old,
or every target new once the write had noted its commit) and leaves no
backup and no log. A live writer's log is left alone.

The child process pauses at the chosen step (a wrapped `os` function, which
the compiled build looks up at each call too) and is killed there.
"""

from __future__ import annotations

import os
import textwrap
from pathlib import Path

import pytest

from varno.io.target_log import recover_directory

from paused_child import kill_when_paused

NAMES = ("de.txt", "fr.txt")

CHILD = textwrap.dedent(
    """
    import os, sys, time
    from varno.io.target_journal import journaled_targets, replace_target

    out, pause_at, ready, fail = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4] == "fail"
    function, _, number = pause_at.partition("#")
    real = getattr(os, function)
    calls = [0]

    def paused(*args, **keywords):
        calls[0] += 1
        if calls[0] == int(number):
            os.write(ready, b"!")
            time.sleep(60)
        return real(*args, **keywords)

    setattr(os, function, paused)
    from pathlib import Path
    with journaled_targets():
        for name in %r:
            temporary = Path(out) / ("." + name + ".new")
            temporary.write_bytes(b"NEW " + name.encode())
            replace_target(temporary, Path(out) / name)
        if fail:
            raise RuntimeError("the write fails after its last target")
    os.write(ready, b"done")
    """
    % (NAMES,)
)


def _kill_at(out: Path, pause_at: str, fail: bool = False) -> None:
    kill_when_paused(
        CHILD, lambda write_end: [str(out), pause_at, str(write_end), "fail" if fail else "ok"], pause_at, 30
    )


def _old_set(out: Path) -> None:
    out.mkdir(exist_ok=True)
    for name in NAMES:
        (out / name).write_bytes(b"OLD")


def _contents(out: Path) -> list[bytes]:
    return [(out / name).read_bytes() for name in NAMES]


NEW = [b"NEW " + name.encode() for name in NAMES]
OLD = [b"OLD", b"OLD"]


@pytest.mark.parametrize(
    ("pause_at", "fail", "expected"),
    [
        # The second target noted, its backup not yet made.
        ("link#2", False, OLD),
        # The second backup made, the target not yet renamed.
        ("replace#2", False, OLD),
        # Between the two targets (the first one new).
        ("lstat#3", False, OLD),
        # Both in place and the commit noted: the backups were going.
        ("unlink#1", False, NEW),
        # A failed write putting its targets back: the last one exchanged
        # with its backup, the file it displaced not yet removed.
        ("unlink#1", True, OLD),
    ],
)
def test_a_killed_write_is_ended_by_the_next_recovery(tmp_path, pause_at, fail, expected):
    out = tmp_path / "out"
    _old_set(out)
    _kill_at(out, pause_at, fail)
    # The kill left hidden files: a log, backups, the temporaries.
    assert any(name.startswith(".varno-targets.") for name in os.listdir(out))
    recover_directory(str(out))
    assert _contents(out) == expected
    leftovers = sorted(name for name in os.listdir(out) if name not in NAMES and not name.endswith(".new"))
    assert leftovers == []


def test_a_new_target_made_by_the_killed_write_goes_again(tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    (out / NAMES[1]).write_bytes(b"OLD")
    _kill_at(out, "lstat#3")
    assert (out / NAMES[0]).read_bytes() == NEW[0]
    recover_directory(str(out))
    assert not (out / NAMES[0]).exists()
    assert (out / NAMES[1]).read_bytes() == b"OLD"
    assert sorted(name for name in os.listdir(out) if not name.endswith(".new")) == [NAMES[1]]


def test_a_later_write_of_a_target_is_not_undone(tmp_path):
    out = tmp_path / "out"
    _old_set(out)
    _kill_at(out, "lstat#3")
    # Someone wrote the first target again after the kill: that file stays.
    (out / NAMES[0]).unlink()
    (out / NAMES[0]).write_bytes(b"LATER")
    recover_directory(str(out))
    assert _contents(out) == [b"LATER", b"OLD"]
    assert sorted(name for name in os.listdir(out) if not name.endswith(".new")) == list(NAMES)


def test_the_log_of_a_live_write_is_left_alone(tmp_path):
    from varno.io.target_journal import journaled_targets, replace_target

    out = tmp_path / "out"
    _old_set(out)
    with journaled_targets():
        temporary = out / ".de.new"
        temporary.write_bytes(b"NEW")
        replace_target(temporary, out / NAMES[0])
        # Another write's recovery (this process or another) finds the log locked.
        recover_directory(str(out))
        assert (out / NAMES[0]).read_bytes() == b"NEW"
        assert any(name.startswith(".varno-targets.") for name in os.listdir(out))
    assert sorted(os.listdir(out)) == sorted(NAMES)
    assert _contents(out) == [b"NEW", b"OLD"]


@pytest.mark.parametrize("later", ["file", "directory"])
def test_a_failed_write_leaves_a_later_file_at_its_new_target(tmp_path, later):
    """A target the write made goes again when the write fails, but only
    while it is the file the write put there."""
    from varno.io.target_journal import journaled_targets, replace_target

    out = tmp_path / "out"
    out.mkdir()
    target = out / "new.txt"
    with pytest.raises(RuntimeError):
        with journaled_targets():
            temporary = out / ".new.txt.x.tmp"
            temporary.write_bytes(b"NEW")
            replace_target(temporary, target)
            target.unlink()
            if later == "file":
                target.write_bytes(b"LATER")
            else:
                target.mkdir()
                (target / "inside.txt").write_bytes(b"LATER")
            raise RuntimeError("the write fails")
    kept = target / "inside.txt" if later == "directory" else target
    assert kept.read_bytes() == b"LATER"
    assert sorted(os.listdir(out)) == ["new.txt"]


@pytest.mark.interpreted_only
@pytest.mark.parametrize("existed", [True, False], ids=["backup put back", "new target removed"])
def test_a_write_that_commits_in_the_recovery_s_gap_loses_nothing(tmp_path, monkeypatch, existed):
    """The recovery looks at a dead write's target, then puts it back: a
    one-file write that renames its file onto the target in between keeps it."""
    import varno.io.target_log as target_log

    out = tmp_path / "out"
    if existed:
        _old_set(out)
    else:
        out.mkdir()
        (out / NAMES[1]).write_bytes(b"OLD")
    _kill_at(out, "lstat#3")
    assert (out / NAMES[0]).read_bytes() == NEW[0]
    target = str(out / NAMES[0])
    real = target_log._is_file
    raced: list[str] = []

    def looked_at(path: str, identity: object) -> bool:
        found = real(path, identity)
        if path == target and found and not raced:
            # Another writer commits right after the recovery's look.
            later = out / ".later.tmp"
            later.write_bytes(b"LATER")
            os.replace(later, target)
            raced.append(path)
        return found

    monkeypatch.setattr(target_log, "_is_file", looked_at)
    recover_directory(str(out))
    assert raced
    assert _contents(out) == [b"LATER", b"OLD"]
    assert sorted(name for name in os.listdir(out) if not name.endswith(".new")) == list(NAMES)


def test_a_failed_write_leaves_a_later_file_at_a_replaced_target(tmp_path):
    from varno.io.target_journal import journaled_targets, replace_target

    out = tmp_path / "out"
    _old_set(out)
    with pytest.raises(RuntimeError):
        with journaled_targets():
            for name in NAMES:
                temporary = out / ("." + name + ".new")
                temporary.write_bytes(b"NEW")
                replace_target(temporary, out / name)
            # A one-file write of the first target commits before the undo.
            later = out / ".later.tmp"
            later.write_bytes(b"LATER")
            os.replace(later, out / NAMES[0])
            raise RuntimeError("the write fails")
    assert _contents(out) == [b"LATER", b"OLD"]
    assert sorted(os.listdir(out)) == list(NAMES)
