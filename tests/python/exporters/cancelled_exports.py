"""A streamed export cancelled while its units are still coming: the old
target stays, and no temporary file is left beside it."""

import asyncio
import os
import threading

import pytest

from varno.data.structure import Data, StreamingStructure


def assert_cancelled_export_keeps_the_old_file(export_async, path):
    """Cancel `export_async(document, path)` once its endless document has
    handed out a unit."""
    path.write_text("old")
    started = threading.Event()

    def units():
        for index in range(10**9):
            started.set()
            yield "u" + str(index), Data(source="s")

    async def run():
        document = StreamingStructure(source_locale="en", target_locale="de", items=units())
        task = asyncio.create_task(export_async(document, path))
        while not started.is_set():
            await asyncio.sleep(0.01)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task

    asyncio.run(run())
    assert path.read_text() == "old"
    assert os.listdir(path.parent) == [path.name]
