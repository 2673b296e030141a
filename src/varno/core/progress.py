"""Progress bars of long imports and loads.

One bar per import or load, drawn by tqdm with the label, the unit "units"
and no total, so it counts items and shows a rate. As with other tqdm-based
tools, a bar appears only on a terminal and only once the work has lasted
`BAR_DELAY` seconds, so short reads of small files print nothing. tqdm is
loaded at the first bar, which keeps it out of programs that never draw one.
"""

from __future__ import annotations

import importlib
from collections.abc import Iterable
from typing import Any


# Seconds of work before a bar is drawn.
BAR_DELAY = 1.0


def progress_bar(iterable: Iterable[Any] | None, desc: str, total: int | None = None) -> Any:
    """A tqdm bar over `iterable`, or one advanced by hand when it is None."""
    tqdm: Any = importlib.import_module("tqdm").tqdm
    # disable=None: tqdm draws only when its output is a terminal.
    return tqdm(iterable, desc=desc, unit="units", total=total, delay=BAR_DELAY, disable=None)
