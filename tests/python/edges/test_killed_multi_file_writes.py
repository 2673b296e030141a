"""A write of one file per target locale whose process is killed between
two targets: the next write of the same targets puts the killed write's
targets back before it changes anything, and leaves no backup and no log.

The child pauses where the second locale's file would be put in place (a
wrapped `os.replace`, which the compiled build looks up at each call too)
and is killed there with SIGKILL.
"""

from __future__ import annotations

import os
import textwrap
from pathlib import Path
from typing import Any

import pytest

import varno
from varno.data.structure import BaseStructure

from originals import ORIGINALS, document_of, translated_units
from paused_child import kill_when_paused

LOCALES = ("de", "fr")
OLD = b"OLD"

# Each writer: the format, whether it writes into a copy of an original,
# and the pattern of its targets' names.
WRITERS: dict[str, tuple[str, bool, str]] = {
    "po": ("po", False, "{}.po"),
    "html": ("html", False, "index.{}.html"),
    "json_i18n": ("json_i18n", False, "{}.json"),
    "idml(source)": ("idml", True, "{}.idml"),
    "docx(source)": ("docx", True, "{}.docx"),
    "pptx(source)": ("pptx", True, "{}.pptx"),
}


def _document(source: BaseStructure | None) -> BaseStructure:
    return BaseStructure("en", None, translated_units(source, LOCALES), LOCALES)


def write(writer: str, workdir: Path) -> None:
    fmt, with_source, _pattern = WRITERS[writer]
    door: Any = getattr(varno.export, fmt)
    output = str(workdir / "out")
    if with_source:
        original = ORIGINALS[fmt](workdir)
        door(_document(document_of(original)), output, str(original))
    else:
        door(_document(None), output)


def _targets(workdir: Path, writer: str) -> list[Path]:
    return [workdir / "out" / WRITERS[writer][2].format(locale) for locale in LOCALES]


CHILD = textwrap.dedent(
    """
    import os, sys, time
    from pathlib import Path

    sys.path[:0] = [sys.argv[1], os.path.dirname(sys.argv[1])]
    import test_killed_multi_file_writes as case

    writer, workdir, ready = sys.argv[2], Path(sys.argv[3]), int(sys.argv[4])
    targets = [str(target) for target in case._targets(workdir, writer)]
    real = os.replace

    def replace(source, destination, *args, **keywords):
        if os.fspath(destination) == targets[1]:
            os.write(ready, b"!")
            time.sleep(60)
        return real(source, destination, *args, **keywords)

    os.replace = replace
    case.write(writer, workdir)
    os.write(ready, b"done")
    """
)


def _kill_between_targets(writer: str, workdir: Path) -> None:
    kill_when_paused(
        CHILD, lambda write_end: [str(Path(__file__).parent), writer, str(workdir), str(write_end)], writer, 60
    )


def _refuse_targets(targets: list[Path]) -> Any:
    """`os.replace` that refuses to put a new file onto a target (putting a
    backup back still works)."""
    real = os.replace
    names = {str(target) for target in targets}

    def replace(source: Any, destination: Any, *args: Any, **keywords: Any) -> None:
        if os.fspath(destination) in names and not os.fspath(source).endswith(".bak"):
            raise PermissionError(13, "Permission denied", os.fspath(destination))
        real(source, destination, *args, **keywords)

    return replace


@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_the_next_write_mends_a_write_killed_between_two_targets(tmp_path, monkeypatch, writer):
    targets = _targets(tmp_path, writer)
    targets[0].parent.mkdir()
    for target in targets:
        target.write_bytes(OLD)
    _kill_between_targets(writer, tmp_path)
    # What the kill left: one target new, one old, and hidden files beside.
    assert targets[0].read_bytes() != OLD and targets[1].read_bytes() == OLD
    assert any(name.startswith(".") for name in os.listdir(targets[0].parent))
    if writer in ("docx(source)", "pptx(source)"):
        # An Office export stages its packages beside the output directory.
        assert _staging(tmp_path) != []

    # A write that fails at its first target still finds the killed one's
    # log first: the set is whole (old) again and nothing else is there.
    with monkeypatch.context() as patch:
        patch.setattr(os, "replace", _refuse_targets(targets))
        with pytest.raises(PermissionError):
            write(writer, tmp_path)
    assert [target.read_bytes() for target in targets] == [OLD, OLD]
    assert sorted(os.listdir(targets[0].parent)) == sorted(target.name for target in targets)
    assert _staging(tmp_path) == []

    # And a write that succeeds leaves the whole new set alone.
    _kill_between_targets(writer, tmp_path)
    write(writer, tmp_path)
    assert all(target.read_bytes() != OLD for target in targets)
    assert sorted(os.listdir(targets[0].parent)) == sorted(target.name for target in targets)
    assert _staging(tmp_path) == []


def _staging(workdir: Path) -> list[str]:
    """The staging folders of Office exports left beside the output directory."""
    return [name for name in os.listdir(workdir) if name.startswith(".out.")]


# The child pauses just after its first hidden temporary file got its name.
CHILD_NAMED = textwrap.dedent(
    """
    import os, sys, time
    from pathlib import Path

    sys.path[:0] = [sys.argv[1], os.path.dirname(sys.argv[1])]
    import test_killed_multi_file_writes as case

    writer, workdir, ready = sys.argv[2], Path(sys.argv[3]), int(sys.argv[4])
    real = os.link

    def link(source, destination, *args, **keywords):
        real(source, destination, *args, **keywords)
        if os.fspath(destination).endswith(".tmp"):
            os.write(ready, b"!")
            time.sleep(60)

    os.link = link
    case.write(writer, workdir)
    os.write(ready, b"done")
    """
)


# Office exports stage whole packages and name no temporary beside a target.
NAMING_WRITERS = sorted(writer for writer in WRITERS if WRITERS[writer][0] not in ("docx", "pptx"))


@pytest.mark.parametrize("writer", NAMING_WRITERS)
def test_a_temporary_named_just_before_the_kill_is_in_the_log(tmp_path, writer):
    targets = _targets(tmp_path, writer)
    targets[0].parent.mkdir()
    for target in targets:
        target.write_bytes(OLD)
    kill_when_paused(
        CHILD_NAMED,
        lambda write_end: [str(Path(__file__).parent), writer, str(tmp_path), str(write_end)],
        writer,
        60,
    )
    left = os.listdir(targets[0].parent)
    assert any(name.endswith(".tmp") for name in left)
    assert any(name.startswith(".varno-targets.") for name in left)
    write(writer, tmp_path)
    assert all(target.read_bytes() != OLD for target in targets)
    assert sorted(os.listdir(targets[0].parent)) == sorted(target.name for target in targets)
