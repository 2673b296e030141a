"""The one-call conversions and the way their asynchronous twins keep the
target untouched when the caller goes away."""

import asyncio
import threading
from pathlib import Path
from typing import Callable

import pytest
from public_fixtures import tmx_text

import varno.quick_parse
import varno.quick_parse.async_
from varno.data.structure import ConversionStats
from varno.quick_parse.staging import convert_staged


def test_tmx_conversions_report_their_counts(write_file: Callable[[str, str], str], tmp_path: Path) -> None:
    source = write_file("in.tmx", tmx_text(5))
    stats = varno.quick_parse.tmx_to_tmx(source, str(tmp_path / "out.tmx"))
    assert isinstance(stats, ConversionStats) and stats.units_read == 5
    again = asyncio.run(varno.quick_parse.async_.tmx_to_tmx(source, str(tmp_path / "again.tmx")))
    assert again.units_written == 5
    assert (tmp_path / "again.tmx").read_bytes() == (tmp_path / "out.tmx").read_bytes()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["again.tmx", "in.tmx", "out.tmx"]


def test_tmx_to_json_writes_lines(write_file: Callable[[str, str], str], tmp_path: Path) -> None:
    source = write_file("in.tmx", tmx_text(3))
    written = varno.quick_parse.tmx_to_json(Path(source), tmp_path / "lines")
    assert written == tmp_path / "lines" / "in.jsonl"
    assert len(written.read_text(encoding="utf-8").splitlines()) == 3
    twin = asyncio.run(varno.quick_parse.async_.tmx_to_json(source, tmp_path / "twin.jsonl", source_language="en"))
    assert twin.read_text(encoding="utf-8") == written.read_text(encoding="utf-8")


def test_tmx_to_json_refuses_languages_it_cannot_apply(po_file: str, tmp_path: Path) -> None:
    assert varno.quick_parse.tmx_to_json(po_file, tmp_path / "ok.jsonl").exists()
    with pytest.raises(ValueError, match="apply to TMX input only"):
        varno.quick_parse.tmx_to_json(po_file, tmp_path / "o.jsonl", source_language="en")
    with pytest.raises(ValueError, match="apply to TMX input only"):
        asyncio.run(varno.quick_parse.async_.tmx_to_json(po_file, tmp_path / "o.jsonl", target_language="de"))
    assert not (tmp_path / "o.jsonl").exists()


def test_tmx_to_json_refuses_a_running_loop(write_file: Callable[[str, str], str], tmp_path: Path) -> None:
    source = write_file("in.tmx", tmx_text(1))

    async def inside() -> None:
        varno.quick_parse.tmx_to_json(source, tmp_path / "o.jsonl")

    with pytest.raises(RuntimeError):
        asyncio.run(inside())
    assert not (tmp_path / "o.jsonl").exists()


class _Gate:
    """A conversion that waits until released, then writes its target."""

    def __init__(self) -> None:
        self.started = threading.Event()
        self.release = threading.Event()
        self.written: list[str] = []

    def __call__(self, path: str) -> str:
        self.started.set()
        self.release.wait(10)
        Path(path).write_text("converted", encoding="utf-8")
        self.written.append(path)
        return "done"


def test_a_cancelled_conversion_never_writes_the_target(tmp_path: Path) -> None:
    target = tmp_path / "out.xlf"
    target.write_text("old", encoding="utf-8")
    gate = _Gate()

    async def run() -> None:
        task = asyncio.ensure_future(convert_staged(gate, target))
        await asyncio.to_thread(gate.started.wait, 10)
        task.cancel()
        await asyncio.sleep(0.05)
        assert not task.done()  # the caller resumes only once the thread is done
        gate.release.set()
        with pytest.raises(asyncio.CancelledError):
            await task

    asyncio.run(run())
    assert target.read_text(encoding="utf-8") == "old"
    assert [p.name for p in tmp_path.iterdir()] == ["out.xlf"]


def test_a_closed_conversion_cleans_up_after_its_thread(tmp_path: Path) -> None:
    target = tmp_path / "out.xlf"
    gate = _Gate()

    async def run() -> None:
        coroutine = convert_staged(gate, target)
        step = asyncio.ensure_future(_drive_once(coroutine))
        await asyncio.to_thread(gate.started.wait, 10)
        coroutine.close()
        gate.release.set()
        await asyncio.to_thread(_wait_for, lambda: bool(gate.written))
        await asyncio.sleep(0.05)
        step.cancel()

    asyncio.run(run())
    assert not target.exists()
    assert list(tmp_path.iterdir()) == []


async def _drive_once(coroutine: object) -> None:
    await asyncio.sleep(0)
    try:
        coroutine.send(None)  # type: ignore[attr-defined]
    except StopIteration:
        pass


def _wait_for(condition: Callable[[], bool]) -> None:
    for _ in range(1000):
        if condition():
            return
        threading.Event().wait(0.01)


def test_a_finished_conversion_replaces_the_target(tmp_path: Path) -> None:
    target = tmp_path / "out.xlf"
    target.write_text("old", encoding="utf-8")
    gate = _Gate()
    gate.release.set()
    assert asyncio.run(convert_staged(gate, target)) == "done"
    assert target.read_text(encoding="utf-8") == "converted"
    assert [p.name for p in tmp_path.iterdir()] == ["out.xlf"]


def test_closing_a_suspended_export_sets_its_cancellation_event() -> None:
    from varno.io.atomic import run_cancellable_export

    seen: list[threading.Event] = []
    release = threading.Event()

    def body(cancellation: threading.Event) -> None:
        seen.append(cancellation)
        release.wait(10)

    async def run() -> None:
        coroutine = run_cancellable_export(body)
        step = asyncio.ensure_future(_drive_once(coroutine))
        await asyncio.to_thread(_wait_for, lambda: bool(seen))
        coroutine.close()
        assert seen[0].is_set()
        release.set()
        await asyncio.sleep(0.05)
        step.cancel()

    asyncio.run(run())


def test_tmx_to_json_places_its_file_by_what_exists(write_file: Callable[[str, str], str], tmp_path: Path) -> None:
    source = write_file("in.tmx", tmx_text(2))
    dotted = tmp_path / "v1.2"
    dotted.mkdir()
    assert varno.quick_parse.tmx_to_json(source, dotted) == dotted / "in.jsonl"
    assert asyncio.run(varno.quick_parse.async_.tmx_to_json(source, dotted)) == dotted / "in.jsonl"
