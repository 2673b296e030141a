"""Regular expressions compiled at their first use."""

from __future__ import annotations

import re
from functools import cache


@cache
def compiled_pattern(source: str, flags: int = 0) -> re.Pattern[str]:
    """`source` compiled at its first use and kept for the process.

    Modules name their patterns as text and compile them here when a file
    first needs them, so loading a module compiles nothing.
    """
    return re.compile(source, flags)
