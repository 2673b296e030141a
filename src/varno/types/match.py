"""The result of looking up a translation for one candidate unit."""

from __future__ import annotations

from typing import ClassVar, overload

from varno.core.records import Record

from varno.type_checks import checked_float, expected_type_error


class MatchResult(Record):
    __slots__ = (
        "unit_id", "score", "kind", "source_equal", "tags_equal", "previous_equal", "next_equal", "translation",
        "placeholders_reformed", "can_apply",
    )
    __match_args__: ClassVar[tuple[str, ...]] = (
        "unit_id", "score", "kind", "source_equal", "tags_equal", "previous_equal", "next_equal", "translation",
        "placeholders_reformed", "can_apply",
    )
    unit_id: str
    score: float
    kind: str
    source_equal: bool
    tags_equal: bool
    previous_equal: bool
    next_equal: bool
    translation: str | None
    placeholders_reformed: bool
    can_apply: bool

    # The constructor checks its `object` parameters itself, so that a tuple
    # is named "tuple" as in every record message; callers are checked
    # against the typed overload (a lone overload, hence the ignore).
    def __new__(cls, *args: object, **kwargs: object) -> MatchResult:
        # Made without its constructor, an instance has its fields unset.
        return object.__new__(cls)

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
        if not isinstance(unit_id, str):
            raise expected_type_error("str", unit_id)
        self.unit_id = unit_id
        self.score = checked_float(score)
        if not isinstance(kind, str):
            raise expected_type_error("str", kind)
        self.kind = kind
        if not isinstance(source_equal, bool):
            raise expected_type_error("bool", source_equal)
        self.source_equal = source_equal
        if not isinstance(tags_equal, bool):
            raise expected_type_error("bool", tags_equal)
        self.tags_equal = tags_equal
        if not isinstance(previous_equal, bool):
            raise expected_type_error("bool", previous_equal)
        self.previous_equal = previous_equal
        if not isinstance(next_equal, bool):
            raise expected_type_error("bool", next_equal)
        self.next_equal = next_equal
        if translation is not None and not isinstance(translation, str):
            raise expected_type_error("str or None", translation)
        self.translation = translation
        if not isinstance(placeholders_reformed, bool):
            raise expected_type_error("bool", placeholders_reformed)
        self.placeholders_reformed = placeholders_reformed
        if not isinstance(can_apply, bool):
            raise expected_type_error("bool", can_apply)
        self.can_apply = can_apply
