"""The buckets and levels a fuzzy search reads: every row that can reach a
level lies in exactly one window the level reads, and none outside."""

from __future__ import annotations

import pytest

from varno.db.fuzzy_plan import level_buckets, search_levels


@pytest.mark.parametrize(
    ("threshold", "levels"),
    [(0.5, (0.9, 0.5)), (0.8, (0.9, 0.8)), (0.9, (0.9,)), (0.99, (0.99,)), (0.0, (0.9, 0.0))],
)
def test_levels_descend_to_the_threshold(threshold: float, levels: tuple[float, ...]) -> None:
    assert search_levels(threshold) == levels


@pytest.mark.parametrize("level", [0.0, 0.3, 0.5, 0.65, 0.8, 0.95, 1.0])
def test_every_count_that_can_reach_a_level_is_read_once(level: float) -> None:
    for query in range(1, 200):
        windows = level_buckets(query, level)
        for count in range(0, 1000):
            # A row of `count` trigrams can share at most min(query, count)
            # of them, so its similarity is at most min/max of the counts.
            reachable = count > 0 and min(query, count) >= level * max(query, count) - 1e-12
            holding = [w for w in windows if w.min_count <= count <= w.max_count]
            assert len(holding) == (1 if reachable else 0), (query, count, level)
            for window in holding:
                assert window.lower <= count < window.upper


def test_a_query_without_trigrams_reads_nothing() -> None:
    assert level_buckets(0, 0.5) == []
