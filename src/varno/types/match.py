"""The result of looking up a translation for one candidate unit."""

from __future__ import annotations

from dataclasses import dataclass
from typing import overload

from varno.compat import checked_bool, checked_float, checked_optional_str, checked_str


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

    # The constructor checks its `object` parameters itself, so that a tuple
    # is named "tuple" as in every record message; callers are checked
    # against the typed overload (a lone overload, hence the ignore).
    @overload  # type: ignore[misc]
    def __init__(
        self,
        unit_id: str,
        score: float,
        kind: str,
        source_equal: bool,
        tags_equal: bool,
        previous_equal: bool,
        next_equal: bool,
        translation: str | None = None,
        placeholders_reformed: bool = False,
        can_apply: bool = False,
    ) -> None: ...

    def __init__(
        self,
        unit_id: object,
        score: object,
        kind: object,
        source_equal: object,
        tags_equal: object,
        previous_equal: object,
        next_equal: object,
        translation: object = None,
        placeholders_reformed: object = False,
        can_apply: object = False,
    ) -> None:
        self.unit_id = checked_str(unit_id)
        self.score = checked_float(score)
        self.kind = checked_str(kind)
        self.source_equal = checked_bool(source_equal)
        self.tags_equal = checked_bool(tags_equal)
        self.previous_equal = checked_bool(previous_equal)
        self.next_equal = checked_bool(next_equal)
        self.translation = checked_optional_str(translation)
        self.placeholders_reformed = checked_bool(placeholders_reformed)
        self.can_apply = checked_bool(can_apply)
