"""Pausing the cyclic garbage collector while a document is built.

A reader makes millions of small containers (units, their maps and
lists) that never refer back to each other in a loop, yet every few
hundred of them the collector walks the young objects and, as they pile
up, all of them: a third of an import's time goes to finding no cycle.
`collection_paused()` stops the collector for the span of one build.

Pauses nest and may come from several threads: the collector is turned
off by the first pause and back on by the last one to end, and only if it
was on when the first began, so a program that runs with it off keeps it
off. Every way out of the span (a return, an error, the early close of a
generator that holds the pause) ends it. A program that turns the
collector on or off inside a pause keeps that choice for the rest of the
pause; the last pause's end restores the state seen when the first began.
"""

from __future__ import annotations

import _thread
import gc
from types import TracebackType


class _PauseState:
    """The number of pauses in force and the collector's state before them."""

    def __init__(self) -> None:
        self.depth = 0
        self.was_enabled = False
        # The lock type itself, so that pausing loads no threading module.
        self.lock = _thread.allocate_lock()


_STATE = _PauseState()


class CollectionPause:
    """A context manager during which the cyclic collector does not run."""

    def __init__(self) -> None:
        self._active = False

    def __enter__(self) -> CollectionPause:
        if self._active:
            raise RuntimeError("collection pause is already in force")
        state = _STATE
        with state.lock:
            if state.depth == 0:
                state.was_enabled = gc.isenabled()
                gc.disable()
            state.depth += 1
        self._active = True
        return self

    def __exit__(
        self,
        kind: type[BaseException] | None,
        error: BaseException | None,
        trace: TracebackType | None,
    ) -> None:
        self.end()

    def end(self) -> None:
        """End this pause; a second call does nothing."""
        if not self._active:
            return
        self._active = False
        state = _STATE
        with state.lock:
            state.depth -= 1
            if state.depth == 0 and state.was_enabled:
                gc.enable()


def collection_paused() -> CollectionPause:
    """A pause of the cyclic collector, to be used as `with collection_paused():`."""
    return CollectionPause()


def pause_depth() -> int:
    """How many pauses are in force now (0 when the collector runs as the program left it)."""
    return _STATE.depth
