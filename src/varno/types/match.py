"""The result of looking up a translation for one candidate unit."""

from __future__ import annotations

from dataclasses import dataclass


@dataclass(slots=True)
class MatchResult:
    unit_id: str
    score: float
    kind: str
    source_equal: bool
    tags_equal: bool
    previous_equal: bool
    next_equal: bool
    translation: str | None = None
    placeholders_reformed: bool = False
    can_apply: bool = False
