"""An asynchronous export of two targets whose event loop ends between
them (what `asyncio.run` does after an exception, Ctrl-C or one raised by
a signal handler: it cancels every task, the worker's own task too). The
runner waits for the worker's thread itself, not its cancelled task, before
it puts the targets back and reports the cancellation: the thread has
ended, both targets are old again and no backup or log is left.
"""

from __future__ import annotations

import asyncio
import os
import threading

import pytest

from varno.io.atomic import raise_if_cancelled, replace_unless_cancelled, run_cancellable_export

NAMES = ("de.txt", "fr.txt")


def test_a_write_cut_off_by_the_end_of_its_loop_ends_before_the_caller_hears_of_it(tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    targets = [out / name for name in NAMES]
    for target in targets:
        target.write_bytes(b"OLD")
    between = threading.Event()
    gate = threading.Event()
    ended = threading.Event()

    def body(cancellation: threading.Event) -> None:
        try:
            for number, target in enumerate(targets):
                if number:
                    between.set()
                    assert gate.wait(10)
                    raise_if_cancelled(cancellation)
                temporary = out / ("." + target.name + ".new")
                temporary.write_bytes(b"NEW")
                replace_unless_cancelled(cancellation, temporary, target)
        finally:
            ended.set()

    async def main() -> None:
        export = asyncio.ensure_future(run_cancellable_export(body))
        while not between.is_set():
            await asyncio.sleep(0.001)
        # What the end of `asyncio.run` does: every task is cancelled.
        for task in asyncio.all_tasks():
            if task is not asyncio.current_task():
                task.cancel()
        threading.Timer(0.1, gate.set).start()
        with pytest.raises(asyncio.CancelledError):
            await export
        assert ended.is_set()

    asyncio.run(main())
    assert [target.read_bytes() for target in targets] == [b"OLD", b"OLD"]
    assert sorted(os.listdir(out)) == sorted(NAMES)
