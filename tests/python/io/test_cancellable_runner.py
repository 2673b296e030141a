import asyncio
import contextvars
import os
import threading
import time

import pytest

from varno.io.atomic import AsyncExportCancelled, atomic_output_path, raise_if_cancelled, run_cancellable_export

pytestmark = pytest.mark.asyncio

request = contextvars.ContextVar("request", default="none")


async def test_returns_worker_value_with_fresh_event_on_a_named_thread():
    seen = {}

    def body(cancellation):
        seen["event"] = cancellation
        seen["thread"] = threading.current_thread()
        seen["name"] = threading.current_thread().name
        seen["request"] = request.get()
        return 42

    request.set("r1")
    assert await run_cancellable_export(body) == 42
    assert isinstance(seen["event"], threading.Event) and not seen["event"].is_set()
    assert seen["thread"] is not threading.current_thread()
    assert seen["name"].startswith("varno-")
    assert not seen["thread"].name.startswith("varno-")
    assert seen["request"] == "r1"
    assert await run_cancellable_export(lambda cancellation: None) is None


async def test_worker_error_propagates_unchanged():
    error = KeyError("bad")

    def body(cancellation):
        raise error

    with pytest.raises(KeyError) as caught:
        await run_cancellable_export(body)
    assert caught.value is error


class Body:
    """A worker that waits for the cancellation and then does what it is told."""

    def __init__(self, outcome):
        self.outcome = outcome
        self.started = threading.Event()
        self.release = threading.Event()
        self.finished = threading.Event()

    def __call__(self, cancellation):
        self.started.set()
        try:
            assert cancellation.wait(10)
            assert self.release.wait(10)
            if self.outcome == "return":
                return "value"
            if self.outcome == "raise":
                raise RuntimeError("late")
            raise_if_cancelled(cancellation)
        finally:
            self.finished.set()


async def wait_started(body):
    assert await asyncio.to_thread(body.started.wait, 10)


@pytest.mark.parametrize("outcome", ["return", "raise", "cancelled"])
async def test_cancel_waits_for_worker_then_raises_plain_cancellation(outcome):
    body = Body(outcome)
    task = asyncio.create_task(run_cancellable_export(body))
    await wait_started(body)
    task.cancel("stop now")
    # Further cancellations while draining do not end the wait.
    for _ in range(3):
        await asyncio.sleep(0.02)
        assert not task.done()
        task.cancel()
    body.release.set()
    with pytest.raises(asyncio.CancelledError) as caught:
        await task
    assert body.finished.is_set()
    assert caught.value.args == ()


async def test_cancel_before_first_step_starts_no_worker():
    calls = []
    task = asyncio.create_task(run_cancellable_export(calls.append))
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    await asyncio.sleep(0.05)
    assert calls == []


async def test_cancelled_body_never_commits(workdir):
    target = workdir / "out.txt"
    target.write_text("old")
    inside = threading.Event()

    def body(cancellation):
        with atomic_output_path(target, "w", cancellation=cancellation) as stream:
            stream.write("new")
            inside.set()
            assert cancellation.wait(10)

    task = asyncio.create_task(run_cancellable_export(body))
    assert await asyncio.to_thread(inside.wait, 10)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert target.read_text() == "old"
    assert [p.name for p in workdir.iterdir()] == ["out.txt"]


def _commit_then_wait(target, inside, release):
    def body(cancellation):
        with atomic_output_path(target, "w", cancellation=cancellation) as stream:
            stream.write("new")
        inside.set()
        assert release.wait(10)
        return "done"

    return body


@pytest.mark.parametrize("undoes_commits", [False, True])
async def test_a_cancellation_after_the_commit_reports_the_export_done(workdir, undoes_commits):
    target = workdir / "out.txt"
    target.write_text("old")
    inside, release = threading.Event(), threading.Event()
    task = asyncio.create_task(
        run_cancellable_export(_commit_then_wait(target, inside, release), undoes_commits=undoes_commits)
    )
    assert await asyncio.to_thread(inside.wait, 10)
    task.cancel()
    await asyncio.sleep(0.02)
    release.set()
    if undoes_commits:
        # Told "cancelled", the caller finds the old file put back.
        with pytest.raises(asyncio.CancelledError):
            await task
        assert target.read_text() == "old"
    else:
        assert await task == "done"
        assert task.cancelling() == 0
        assert target.read_text() == "new"


async def test_a_cancellation_during_the_rename_waits_for_it(workdir, monkeypatch):
    """The event is set under the lock the rename holds: the rename is either
    refused or done, and a done one is reported done."""
    target = workdir / "out.txt"
    target.write_text("old")
    renaming, real_replace = threading.Event(), os.replace

    def slow_replace(source, destination):
        renaming.set()
        time.sleep(0.2)
        real_replace(source, destination)

    monkeypatch.setattr(os, "replace", slow_replace)

    def body(cancellation):
        with atomic_output_path(target, "w", cancellation=cancellation) as stream:
            stream.write("new")
        return "done"

    task = asyncio.create_task(run_cancellable_export(body))
    assert await asyncio.to_thread(renaming.wait, 10)
    task.cancel()
    assert await task == "done"
    assert target.read_text() == "new"


async def test_a_writer_that_takes_no_event_is_stopped_at_its_commit(workdir):
    """A commit made on the runner's thread honours its cancellation even
    when the writer was given none (as the native writers are not)."""
    target = workdir / "out.txt"
    target.write_text("old")
    inside, release = threading.Event(), threading.Event()

    def body(cancellation):
        with atomic_output_path(target, "w") as stream:
            stream.write("new")
            inside.set()
            assert release.wait(10)

    task = asyncio.create_task(run_cancellable_export(body))
    assert await asyncio.to_thread(inside.wait, 10)
    task.cancel()
    await asyncio.sleep(0.02)
    release.set()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert target.read_text() == "old"
    assert [p.name for p in workdir.iterdir()] == ["out.txt"]
