"""Which fuzzy indexes a search reads, and in what order.

A fuzzy search wants the best rows whose score reaches the caller's
threshold, not every such row. It reads them in descending levels of score
(`search_levels`): the rows of a high level are found through few, short
posting lists, and a search that holds enough results after one level never
reads the longer lists of the lower ones, since every row it has not read
scores below that level. At each level it reads only the trigram-count
buckets whose rows can reach the level (`level_buckets`): a row of c
trigrams whose similarity to a query of n trigrams is at least L has
between L n and n / L of them. The score of a row is at most its
similarity, so nothing that reaches the level is lost. Everything here is
pure.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Final

from varno.db.schema import FUZZY_BUCKETS, fuzzy_bucket_bounds

# The level above the caller's threshold that a search tries first. Each
# level reads the posting lists of every query trigram once more, which a
# search that must go down to the threshold pays in vain: one level, high
# enough to be cheap, serves a query with many near duplicates.
_LEVELS: Final = (0.9,)
# Guards the count bounds against rounding of the products below.
_EPSILON: Final = 1e-9


@dataclass(frozen=True, slots=True)
class BucketWindow:
    """One bucket's part of a level: its index, and the trigram counts a
    row of it may have to reach the level."""

    bucket: int
    lower: int
    upper: int
    min_count: int
    max_count: int


def search_levels(threshold: float) -> tuple[float, ...]:
    """The descending score levels of a search, ending at `threshold`."""
    higher = [level for level in _LEVELS if level > threshold]
    return (*higher, threshold)


def level_buckets(query_trigrams: int, level: float) -> list[BucketWindow]:
    """The buckets, with their count windows, whose rows may score at least
    `level` against a query of `query_trigrams` trigrams. A query without
    trigrams is similar to nothing; at level 0 every row with a trigram is
    a candidate, as the trigram index finds them."""
    if query_trigrams < 1:
        return []
    low = max(1, math.ceil(level * query_trigrams - _EPSILON))
    high = math.floor(query_trigrams / level + _EPSILON) if level > 0.0 else 2147483646
    windows: list[BucketWindow] = []
    for bucket in range(len(FUZZY_BUCKETS)):
        lower, upper = fuzzy_bucket_bounds(bucket)
        min_count = max(lower, low)
        max_count = min(upper - 1, high)
        if min_count <= max_count:
            windows.append(BucketWindow(bucket, lower, upper, min_count, max_count))
    return windows
