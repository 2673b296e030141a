"""Progress bars of long imports and loads.

One bar per import or load, drawn by tqdm with the label, the unit "units"
and no total, so it counts items and shows a rate. tqdm is loaded at the
first bar, which keeps it out of programs that never draw one.
"""

from __future__ import annotations

import importlib
from collections.abc import Iterable
from typing import Any


def progress_bar(iterable: Iterable[Any] | None, desc: str) -> Any:
    """A tqdm bar over `iterable`, or one advanced by hand when it is None."""
    tqdm: Any = importlib.import_module("tqdm").tqdm
    return tqdm(iterable, desc=desc, unit="units")
