"""The runner of the asynchronous exports that are told "cancelled" whenever
their caller cancelled them.

The cancellable runner journals every target its worker replaces
(`varno.io.target_journal`). An export run here is reported cancelled also
when its worker had already committed its output before it could see the
event: every target is then put back as it was, so the caller who is told
"cancelled" finds nothing changed.
"""

from __future__ import annotations

import threading
from collections.abc import Callable

from varno.io.atomic import run_cancellable_export

__all__ = ["run_journaled_export"]


async def run_journaled_export(body: Callable[[threading.Event], None]) -> None:
    """Run `body` through the cancellable runner; when the export ends
    cancelled, undo whatever it had committed before it stopped."""
    await run_cancellable_export(body, undoes_commits=True)
