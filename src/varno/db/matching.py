"""Keys that the translation memory compares, and the classification of
candidate rows into match results.

`canonical_match_text` reduces a source text to its placeholder-canonical,
case-folded, space-collapsed match text and its placeholder signature; rows
store both and queries compute them the same way. Tag signatures reduce the
source-side inline tags of a unit, or a candidate's stored tag rows, to one
comparable tuple. Everything here is pure; errors of the placeholder engine
propagate unchanged.

A stored source and a query are read the same way (`match_reading`): as
Python text when they hold named Python placeholders ("%(name)s"), by
detection otherwise, whatever flags the unit was loaded with, since the
query carries none and two texts compare only under one reading. A
candidate's translation is applicable only when, after reforming, it holds
exactly the query's placeholders.
"""

from __future__ import annotations

import re
from collections.abc import Iterable, Mapping
from dataclasses import dataclass
from typing import Final, TypeAlias

from varno.type_checks import checked_bool, checked_str, expected_type_error
from varno.data.structure import Data, Tags
from varno.data.tag_types import TieData
from varno.db.models import MatchRow
from varno.placeholders import CanonicalPlaceholderText, PlaceholderOccurrence, canonicalize, detect, reform
from varno.types.match import MatchResult

TagSignature: TypeAlias = tuple[tuple[str, str | None], ...]


@dataclass(frozen=True, slots=True)
class MatchQuery:
    """One lookup as each of its stages reads it: the source looked up, its
    locale pair and context, how many results it wants above which score,
    and the tag signature its results must keep when tags are required."""

    source: str
    source_locale: str
    target_locale: str
    previous_source: str
    next_source: str
    limit: int
    threshold: float
    require_tags: bool = False
    source_tag_signature: TagSignature = ()

    @property
    def require_context(self) -> bool:
        """A context given on either side is one the results must match."""
        return bool(self.previous_source) or bool(self.next_source)

    def with_source(self, source: str) -> MatchQuery:
        return MatchQuery(
            source,
            self.source_locale,
            self.target_locale,
            self.previous_source,
            self.next_source,
            self.limit,
            self.threshold,
            self.require_tags,
            self.source_tag_signature,
        )

    def with_tag_signature(self, signature: TagSignature) -> MatchQuery:
        return MatchQuery(
            self.source,
            self.source_locale,
            self.target_locale,
            self.previous_source,
            self.next_source,
            self.limit,
            self.threshold,
            self.require_tags,
            signature,
        )

# The placeholder index version that rows carry when their match text and
# signature were computed by `canonical_match_text` as it is now.
PLACEHOLDER_INDEX_VERSION: Final = 1

# Placeholder tokens are delimited by U+001F, which `str.split` counts as
# whitespace; it is hidden behind a noncharacter token while spaces collapse.
_TOKEN_DELIMITER: Final = "\x1f"
_PROTECT_OPEN: Final = "\ufdd0"
_PROTECT_CLOSE: Final = "\ufdef"

# The gettext flag under which named Python placeholders are found.
PYTHON_FORMAT_FLAG: Final = "python-format"


def normalize_text(value: str) -> str:
    text = checked_str(value)
    return " ".join(text.casefold().split())


def _normalize_canonical_text(value: str) -> str:
    text = checked_str(value)
    folded = text.casefold()
    index = 0
    token = f"{_PROTECT_OPEN}VARNO{index}{_PROTECT_CLOSE}"
    while token.casefold() in folded:
        index += 1
        token = f"{_PROTECT_OPEN}VARNO{index}{_PROTECT_CLOSE}"
    protected = normalize_text(text.replace(_TOKEN_DELIMITER, token))
    return protected.replace(token.casefold(), _TOKEN_DELIMITER)


def _is_named(item: PlaceholderOccurrence) -> bool:
    return item.original_text.startswith("%(")


def match_reading(value: str) -> str | None:
    """The gettext flag a text's placeholders are read under when it is
    compared: "python-format" when it holds named Python placeholders, None
    (detection) otherwise. It depends on the text alone, so that a source
    loaded with or without a "python-format" flag meets the query under the
    query's own reading."""
    text = checked_str(value)
    if not _may_hold_python_percent(text):
        return None
    try:
        occurrences = detect(text, None, (PYTHON_FORMAT_FLAG,))
    except ValueError:
        return None
    return PYTHON_FORMAT_FLAG if any(_is_named(item) for item in occurrences) else None


def _named_marker(text: str, reading: str | None) -> str:
    """What the signature adds for a text with named Python placeholders:
    which of its printf placeholders are named ("n") and which positional
    ("p"), which the canonical form does not tell apart. A "%d" is no
    "%(count)d": the one takes an argument by place, the other by name."""
    if reading != PYTHON_FORMAT_FLAG:
        return ""
    kinds = [
        "n" if _is_named(item) else "p"
        for item in detect(text, None, (PYTHON_FORMAT_FLAG,))
        if item.original_text.startswith("%")
    ]
    return "|named:" + "".join(kinds)


def canonical_match_text(value: str) -> CanonicalPlaceholderText:
    """The match text and placeholder signature of `value`, its
    placeholders found under its reading (`match_reading`)."""
    text = checked_str(value)
    if not _may_hold_placeholder(text) and _TOKEN_DELIMITER not in text:
        # No placeholder can begin in the text: the engine would give it
        # back as it is, with the signature of no placeholders.
        return CanonicalPlaceholderText(normalize_text(text), _no_placeholder_signature())
    reading = match_reading(text)
    canonical = canonicalize(text, None, (reading,) if reading else None)
    signature = canonical.signature + _named_marker(text, reading)
    return CanonicalPlaceholderText(_normalize_canonical_text(canonical.text), signature)


_NO_PLACEHOLDER_SIGNATURE: Final[list[str]] = []


def _no_placeholder_signature() -> str:
    """The engine's signature of a text without placeholders, asked once."""
    if not _NO_PLACEHOLDER_SIGNATURE:
        _NO_PLACEHOLDER_SIGNATURE.append(canonicalize("").signature)
    return _NO_PLACEHOLDER_SIGNATURE[0]


def _may_hold_python_percent(text: str) -> bool:
    return "%(" in text


def tags_signature_from_tags(tags: Tags) -> TagSignature:
    if not isinstance(tags, Tags):
        raise expected_type_error("varno.data.structure.Tags", tags)
    records: list[TieData] = []
    for record in tags.source_tag_map.values():
        if not isinstance(record, TieData):
            raise expected_type_error("varno.data.tag_types.TieData", record)
        records.append(record)
    records.sort(key=_tag_order)
    return tuple([(record.type.value, record.pair_id) for record in records])


def _tag_order(record: TieData) -> int:
    return record.order


def tags_signature(unit: Data) -> TagSignature:
    if not isinstance(unit, Data):
        raise expected_type_error("varno.data.structure.Data", unit)
    if unit.tags is None:
        return ()
    return tags_signature_from_tags(unit.tags)


def tag_rows_signature(rows: list[tuple[str, str]]) -> TagSignature:
    if not isinstance(rows, list):
        raise expected_type_error("list", rows)
    pairs: list[tuple[str, str | None]] = []
    for row in rows:
        if not (isinstance(row, tuple) and len(row) == 2 and isinstance(row[0], str) and isinstance(row[1], str)):
            raise expected_type_error("tuple[str, str]", row)
        pairs.append((row[0], row[1] or None))
    return tuple(pairs)


def _reformed_translation(
    candidate_source: str, candidate_target: str, query_source: str, gettext_flags: str | None = None
) -> tuple[str | None, bool]:
    flags = (gettext_flags,) if gettext_flags else None
    try:
        reformed = reform(candidate_source, candidate_target, query_source, None, flags)
    except ValueError:
        return None, False
    return reformed.text, reformed.changed


def _row_flags(row: MatchRow) -> str | None:
    """The gettext flag a row's placeholders are read under."""
    return match_reading(row.source_text)


def _may_hold_placeholder(text: str) -> bool:
    # Every placeholder of every syntax the engine knows begins at "%", "{",
    # "$", a backslash or "~".
    return "%" in text or "{" in text or "$" in text or "\\" in text or "~" in text


# The placeholders of a text under one reading: the positional ones as a
# sorted list (a printf "%s" given twice takes two arguments), the named ones
# as a set (a name may stand any number of times). None when the engine
# refuses the text.
PlaceholderSet: TypeAlias = tuple[tuple[str, ...], frozenset[str]]
# A printf placeholder that numbers its argument ("%2$s").
_NUMBERED_PRINTF: Final = re.compile(r"%[0-9]+\$")

_NO_PLACEHOLDERS: Final[PlaceholderSet] = ((), frozenset())


def _placeholder_set(text: str, gettext_flags: str | None) -> PlaceholderSet | None:
    if not _may_hold_placeholder(text):
        return _NO_PLACEHOLDERS
    flags = (gettext_flags,) if gettext_flags else None
    try:
        occurrences = detect(text, None, flags)
    except ValueError:
        return None
    positional: list[str] = []
    named: set[str] = set()
    for item in occurrences:
        numbered = _NUMBERED_PRINTF.match(item.original_text) if item.key.isdigit() else None
        if numbered is not None:
            # "%2$s" takes the second argument: the translation may order
            # the query's "%s"s as it needs, each still takes one argument.
            positional.append("%" + item.original_text[numbered.end():])
        elif item.key and not item.key.startswith("@"):
            named.add(item.original_text)
        else:
            positional.append(item.original_text)
    positional.sort()
    return tuple(positional), frozenset(named)


def _readings(query: str, translation: str, row_flags: str | None) -> tuple[str | None, ...]:
    """The gettext flags under which a query and a translation must hold the
    same placeholders: the candidate's own, and Python text too when either
    may hold named Python placeholders, which detection alone does not find
    (a "%(provider)s" only in the translation is one the query cannot fill)."""
    if row_flags != PYTHON_FORMAT_FLAG and (_may_hold_python_percent(query) or _may_hold_python_percent(translation)):
        return (row_flags, PYTHON_FORMAT_FLAG)
    return (row_flags,)


def _placeholders_agree(translation: str, query: str, row_flags: str | None) -> bool:
    """Whether the (reformed) translation holds exactly the query's
    placeholders: one that lacks, adds or changes one (a "%u" for the
    query's "%d") fails or misprints when the query's arguments fill it."""
    for flags in _readings(query, translation, row_flags):
        expected = _placeholder_set(query, flags)
        if expected is None or _placeholder_set(translation, flags) != expected:
            return False
    return True


def _candidate_canonical(row: MatchRow) -> CanonicalPlaceholderText:
    if row.source_match_text and row.placeholder_signature:
        return CanonicalPlaceholderText(row.source_match_text, row.placeholder_signature)
    return canonical_match_text(row.source_text)


_KIND_RANKS: Final = {"ice": 2, "exact": 1, "fuzzy": 0}


def result_order(result: MatchResult) -> tuple[bool, int, float]:
    """The order results are given in, best first when sorted in reverse:
    applicable ones first, then by the kind they were classified as (an
    in-context match above an exact one, whatever the order the rows came
    in), then by score."""
    return result.can_apply, _KIND_RANKS.get(result.kind, 0), result.score


def rows_to_match_results(
    rows: Iterable[MatchRow],
    source: str,
    previous_source: str,
    next_source: str,
    require_context: bool,
    require_tags: bool,
    source_tag_signature: TagSignature,
    candidate_tag_signatures: Mapping[str, TagSignature],
) -> list[MatchResult]:
    checked_str(source)
    checked_str(previous_source)
    checked_str(next_source)
    checked_bool(require_context)
    checked_bool(require_tags)
    if not isinstance(source_tag_signature, tuple):
        raise expected_type_error("tuple", source_tag_signature)
    if not isinstance(candidate_tag_signatures, Mapping):
        raise expected_type_error("dict", candidate_tag_signatures)
    query = canonical_match_text(source)
    query_previous = normalize_text(previous_source)
    query_next = normalize_text(next_source)
    results: list[MatchResult] = []
    for row in rows:
        if not isinstance(row, MatchRow):
            raise expected_type_error("varno.db.models.MatchRow", row)
        source_equal = _candidate_canonical(row) == query
        previous_equal = not require_context or normalize_text(row.previous_source) == query_previous
        next_equal = not require_context or normalize_text(row.next_source) == query_next
        tags_equal = True
        if require_tags:
            signature = candidate_tag_signatures.get(row.id, ())
            if not isinstance(signature, tuple):
                raise expected_type_error("tuple", signature)
            tags_equal = signature == source_tag_signature
        in_context = (require_context or require_tags) and source_equal and previous_equal and next_equal and tags_equal
        kind = "ice" if in_context else ("exact" if source_equal else "fuzzy")
        flags = _row_flags(row)
        translation, reformed = _reformed_translation(row.source_text, row.target_text, source, flags)
        if translation is None:
            # Not re-formed for the query's spelling: the translation as
            # stored, not reformed, and applicable only where the query
            # spells its placeholders as the stored source does.
            translation = row.target_text
            applicable = (
                tags_equal
                and _placeholders_agree(row.source_text, source, flags)
                and _placeholders_agree(translation, source, flags)
            )
        else:
            applicable = tags_equal and _placeholders_agree(translation, source, flags)
        results.append(
            MatchResult(
                unit_id=row.unit_key,
                score=1.0 if in_context else row.score,
                kind=kind,
                source_equal=source_equal,
                tags_equal=tags_equal,
                previous_equal=previous_equal,
                next_equal=next_equal,
                translation=translation,
                placeholders_reformed=reformed,
                can_apply=applicable,
            )
        )
    results.sort(key=result_order, reverse=True)
    return results
