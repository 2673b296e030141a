"""Every write of one file per target locale, cancelled at every point where
it looks for a cancellation: the caller is told "cancelled" and finds every
target as it was, or is told nothing and finds every target new. A write
that fails on one target puts back those it had replaced.

The points are counted on the worker: the export's own event answers "set"
from its n-th poll on (and the awaiting task is cancelled at that moment),
so a sweep over n stops the write before it starts, mid-way through a
file, between two files and after the last one.
"""

from __future__ import annotations

import asyncio
import os
import threading
from collections.abc import Awaitable, Callable
from pathlib import Path
from typing import Any

import pytest

import varno
import varno.io.atomic as atomic
from varno.data.structure import BaseStructure

from originals import ORIGINALS, document_of, translated_units

LOCALES = ("de", "fr")
OLD = b"OLD"

Start = Callable[[Path, Path], Awaitable[Any]]


def _document(source: BaseStructure | None) -> BaseStructure:
    return BaseStructure("en", None, translated_units(source, LOCALES), LOCALES)


def _plain(fmt: str, doors: Any = varno.export.async_) -> Start:
    door = getattr(doors, fmt)
    return lambda workdir, output: door(_document(None), str(output))


def _with_source(fmt: str, doors: Any = varno.export.async_) -> Start:
    door = getattr(doors, fmt)

    def start(workdir: Path, output: Path) -> Awaitable[Any]:
        original = ORIGINALS[fmt](workdir)
        return door(_document(document_of(original)), str(output), str(original))

    return start


def _regen(fmt: str, doors: Any = None) -> Start:
    def start(workdir: Path, output: Path) -> Awaitable[Any]:
        original = ORIGINALS[fmt](workdir)
        if doors is None:
            return getattr(varno.export.regen, fmt + "_async")(_document(document_of(original)), str(original), str(output))
        return getattr(doors, fmt)(_document(document_of(original)), str(original), str(output))

    return start


WRITERS: dict[str, tuple[Start, str]] = {
    "po": (_plain("po"), "{}.po"),
    "html": (_plain("html"), "index.{}.html"),
    "html(source)": (_with_source("html"), "index.{}.html"),
    "json_i18n": (_plain("json_i18n"), "{}.json"),
    "idml(source)": (_with_source("idml"), "{}.idml"),
    "docx(source)": (_with_source("docx"), "{}.docx"),
    "pptx(source)": (_with_source("pptx"), "{}.pptx"),
}
WRITERS.update({
    "regen.html": (_regen("html"), "index.{}.html"),
    "regen.idml": (_regen("idml"), "{}.idml"),
    "regen.docx": (_regen("docx"), "{}.docx"),
    "regen.pptx": (_regen("pptx"), "{}.pptx"),
})
for _fmt in ("docx", "pptx"):
    WRITERS[_fmt + "(source)[in process]"] = WRITERS[_fmt + "(source)"]
    WRITERS["regen." + _fmt + "[in process]"] = WRITERS["regen." + _fmt]


class _PollCounter:
    """Makes the running export's event answer "set" from the `stop_at`-th
    poll on its worker, cancelling the awaiting task at that poll."""

    def __init__(self, stop_at: int | None, targets: list[Path]) -> None:
        self.stop_at = stop_at
        self.targets = targets
        self.polls = 0
        # The number of targets replaced when each poll came.
        self.replaced: list[int] = []
        self.loop: asyncio.AbstractEventLoop | None = None
        self.task: asyncio.Future[Any] | None = None

    def poll(self, event: threading.Event) -> None:
        running = atomic._RUNNING_EXPORT.get()
        if running is None or running.event is not event:
            return
        self.polls += 1
        self.replaced.append(sum(target.read_bytes() != OLD for target in self.targets))
        if self.polls == self.stop_at:
            assert self.loop is not None and self.task is not None
            threading.Event.set(event)
            self.loop.call_soon_threadsafe(self.task.cancel)


def _counting_event(counter: _PollCounter) -> type[threading.Event]:
    class CountingEvent(threading.Event):
        def is_set(self) -> bool:
            counter.poll(self)
            return super().is_set()

    return CountingEvent


def _targets(output: Path, pattern: str) -> list[Path]:
    return [output / pattern.format(locale) for locale in LOCALES]


async def _run(start: Awaitable[Any], counter: _PollCounter, before_start: bool) -> str:
    counter.loop = asyncio.get_running_loop()
    task = asyncio.ensure_future(start)
    counter.task = task
    if before_start:
        task.cancel()
    try:
        await task
    except asyncio.CancelledError:
        return "cancelled"
    return "succeeded"


def _write(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch, writer: str, stop_at: int | None, before_start: bool = False
) -> tuple[str, list[bytes], list[int]]:
    if writer.endswith("[in process]"):
        monkeypatch.setenv("VARNO_OFFICE_BACKEND", "python")
    start, suffix = WRITERS[writer]
    output = tmp_path / "out"
    output.mkdir(exist_ok=True)
    targets = _targets(output, suffix)
    for target in targets:
        target.write_bytes(OLD)
    call = start(tmp_path, output)
    counter = _PollCounter(stop_at, targets)
    with monkeypatch.context() as patch:
        patch.setattr(threading, "Event", _counting_event(counter))
        outcome = asyncio.run(_run(call, counter, before_start))
    contents = [target.read_bytes() for target in targets]
    assert sorted(os.listdir(output)) == sorted(target.name for target in targets)
    return outcome, contents, counter.replaced


def _check(outcome: str, contents: list[bytes], point: str) -> None:
    replaced = [content != OLD for content in contents]
    if outcome == "cancelled":
        assert not any(replaced), (point, replaced)
    else:
        assert all(replaced), (point, replaced)


def _points(replaced: list[int]) -> list[int]:
    """The polls to stop at: the first and the last, every poll next to a
    replaced target (the last of a file, the first after it) and, between
    those, a spread through the writing."""
    count = len(replaced)
    points = {1, count}
    for index in range(1, count):
        if replaced[index] != replaced[index - 1]:
            points.update((index, index + 1))
    points.update(range(1, count + 1, max(1, count // 24)))
    return sorted(points)


@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_a_cancelled_write_of_several_files_changes_all_or_none(tmp_path, monkeypatch, writer):
    outcome, contents, replaced = _write(tmp_path, monkeypatch, writer, None)
    assert outcome == "succeeded" and all(content != OLD for content in contents)
    # The polls see each target replaced in turn: some come between two.
    assert 1 in replaced, replaced
    outcome, contents, _ = _write(tmp_path, monkeypatch, writer, None, before_start=True)
    assert outcome == "cancelled"
    _check(outcome, contents, "before it starts")
    outcomes = set()
    for stop_at in _points(replaced):
        outcome, contents, _ = _write(tmp_path, monkeypatch, writer, stop_at)
        _check(outcome, contents, f"poll {stop_at} of {len(replaced)}, {replaced[stop_at - 1]} replaced")
        outcomes.add(outcome)
    assert "cancelled" in outcomes


def _broken_second_target(writer: str) -> Callable[..., None]:
    """`os.replace` that fails where the second locale's file is put in
    place in the output directory "out"."""
    real = os.replace
    second = "fr"

    def replace(source: Any, destination: Any, *args: Any, **keywords: Any) -> None:
        folder, name = os.path.split(os.fspath(destination))
        if os.path.basename(folder) == "out" and (name.startswith(second + ".") or name.startswith("index." + second + ".")) and not name.endswith(".bak"):
            raise PermissionError(13, "Permission denied", os.fspath(destination))
        real(source, destination, *args, **keywords)

    return replace


@pytest.mark.parametrize("road", ["async", "sync"])
@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_a_write_that_fails_on_one_file_puts_back_the_others(tmp_path, monkeypatch, writer, road):
    pattern = WRITERS[writer][1]
    targets = _targets(tmp_path / "out", pattern)
    monkeypatch.setattr(os, "replace", _broken_second_target(writer))
    with pytest.raises(PermissionError) as raised:
        if road == "async":
            _write(tmp_path, monkeypatch, writer, None)
        else:
            if writer.endswith("[in process]"):
                monkeypatch.setenv("VARNO_OFFICE_BACKEND", "python")
            fmt = writer.split("(")[0].split("[")[0]
            if fmt.startswith("regen."):
                start = _regen(fmt[len("regen."):], varno.export.regen)
            else:
                start = (_with_source if "(source)" in writer else _plain)(fmt, varno.export)
            targets[0].parent.mkdir()
            for target in targets:
                target.write_bytes(OLD)
            start(tmp_path, tmp_path / "out")
    assert raised.value.filename == str(targets[1])
    for target in targets:
        assert target.read_bytes() == OLD, target
    assert sorted(os.listdir(tmp_path / "out")) == sorted(target.name for target in targets)
