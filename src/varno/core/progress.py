"""Progress bars of long imports and loads.

One bar per import or load, drawn by tqdm with the label, the unit "units"
and no total, so it counts items and shows a rate. As with other tqdm-based
tools, a bar appears only on a terminal and only once the work has lasted
`BAR_DELAY` seconds, so short reads of small files print nothing. tqdm is
loaded at the first bar, which keeps it out of programs that never draw one;
a bar advanced by hand does not even load it before that delay has passed,
since a small file is read in less time than loading tqdm takes.
"""

from __future__ import annotations

import importlib
import time
from collections.abc import Iterable
from typing import Any


# Seconds of work before a bar is drawn.
BAR_DELAY = 1.0


class DeferredBar:
    """A bar advanced by hand, made once the work has lasted `BAR_DELAY`
    seconds; it then starts at the count reached so far."""

    def __init__(self, desc: str, total: int | None) -> None:
        self._desc = desc
        self._total = total
        self._count = 0
        self._started = time.monotonic()
        self._bar: Any = None

    def update(self, count: int) -> None:
        bar = self._bar
        if bar is not None:
            bar.update(count)
            return
        self._count += count
        if time.monotonic() - self._started >= BAR_DELAY:
            tqdm: Any = importlib.import_module("tqdm").tqdm
            # disable=None: tqdm draws only when its output is a terminal.
            self._bar = tqdm(
                None, desc=self._desc, unit="units", total=self._total, initial=self._count, disable=None
            )

    def close(self) -> None:
        bar = self._bar
        if bar is not None:
            bar.close()


def progress_bar(iterable: Iterable[Any] | None, desc: str, total: int | None = None) -> Any:
    """A tqdm bar over `iterable`, or one advanced by hand when it is None."""
    if iterable is None:
        return DeferredBar(desc, total)
    tqdm: Any = importlib.import_module("tqdm").tqdm
    # disable=None: tqdm draws only when its output is a terminal.
    return tqdm(iterable, desc=desc, unit="units", total=total, delay=BAR_DELAY, disable=None)
