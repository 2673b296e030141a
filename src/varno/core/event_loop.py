"""The guard of the synchronous entry points that run a coroutine on an event
loop of their own: called inside a running loop, they refuse before the
coroutine exists, since asyncio.run would refuse only after creating it and
leave it unawaited.
"""

from __future__ import annotations

import asyncio


def refuse_running_loop(message: str) -> None:
    """RuntimeError ``message`` when called inside a running event loop."""
    try:
        asyncio.get_running_loop()
    except RuntimeError:
        return
    raise RuntimeError(message)
