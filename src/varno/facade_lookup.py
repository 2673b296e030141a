"""Lookup among the units of one document, for the document facade: the
units' order, exact and fuzzy matches of a source text against the units'
sources, and the indexes both are read from. The indexes are built at the
first ask and built again when the document's units, their order or their
sources changed since.
"""

from __future__ import annotations

import math
from collections import defaultdict
from difflib import SequenceMatcher
from typing import Any

from varno.type_checks import (
    argument_error,
    expect_bool,
    expect_int,
    expect_optional_str,
    expect_str,
)
from varno.data.structure import BaseStructure, Data
from varno.placeholders import CanonicalPlaceholderText, canonicalize, reform
from varno.types.match import MatchResult

_DATA = "varno.data.structure.Data"

_PROTECTION_PREFIX = "\ufdd0VARNO"
_PROTECTION_SUFFIX = "\ufdef"
_UNIT_SEPARATOR = "\x1f"


def checked_unit(unit_id: object, unit: object) -> tuple[str, Data]:
    if not isinstance(unit_id, str):
        raise argument_error("str", unit_id)
    if not isinstance(unit, Data):
        raise argument_error(_DATA, unit)
    return unit_id, unit


def normalize_text(value: str) -> str:
    expect_str(value)
    return " ".join(value.casefold().split())
_normalize_text = normalize_text


def _normalize_canonical_text(value: str) -> str:
    expect_str(value)
    folded = value.casefold()
    number = 0
    token = f"{_PROTECTION_PREFIX}{number}{_PROTECTION_SUFFIX}"
    while token.casefold() in folded:
        number += 1
        token = f"{_PROTECTION_PREFIX}{number}{_PROTECTION_SUFFIX}"
    protected = value.replace(_UNIT_SEPARATOR, token)
    return normalize_text(protected).replace(token.casefold(), _UNIT_SEPARATOR)


def canonical_match_text(value: str) -> CanonicalPlaceholderText:
    expect_str(value)
    canonical = canonicalize(value)
    return CanonicalPlaceholderText(_normalize_canonical_text(canonical.text), canonical.signature)
_canonical_match_text = canonical_match_text


def _tokens(value: str) -> set[str]:
    expect_str(value)
    return {run for run in value.split() if run}


def _similarity(query: str, candidate: str) -> float:
    # The automatic junk heuristic drops characters that occur in more than
    # 1% of a text of 200 characters or more, which skews scores of long
    # texts; every character counts here.
    return SequenceMatcher(None, query, candidate, autojunk=False).ratio()


def _tags_signature(unit: Data) -> tuple[tuple[str, str | None], ...]:
    if not isinstance(unit, Data):
        raise argument_error(_DATA, unit)
    if unit.tags is None:
        return ()
    tags = sorted(unit.tags.source_tag_map.values(), key=lambda tag: tag.order)
    return tuple((str(tag.type.value), tag.pair_id) for tag in tags)


def _context_text(context: Any) -> str | None:
    if context is None:
        return None
    source = getattr(context, "source", None)
    if source is not None and not isinstance(source, str):
        raise argument_error("str or None", source)
    return source


def _reformed_translation(candidate_source: str, candidate_target: str | None, query_source: str) -> tuple[str | None, bool]:
    expect_str(candidate_source)
    expect_optional_str(candidate_target)
    expect_str(query_source)
    if candidate_target is None:
        return None, False
    try:
        reformed = reform(candidate_source, candidate_target, query_source)
    except ValueError:
        return None, False
    return reformed.text, reformed.changed


class UnitLookup:
    """The order and the match indexes of the units of the document a
    facade holds; each call names the document, and a cache built from
    another state of it is built again."""

    _ids: list[str] | None
    _positions: dict[str, int] | None
    _source_index: dict[str, list[str]] | None
    _normalized_sources: dict[str, str] | None
    _token_index: dict[str, set[str]] | None
    _match_source_snapshot: list[str] | None
    _indexed_sources: dict[str, str] | None

    def __init__(self) -> None:
        self._ids = None
        self._positions = None
        self._source_index = None
        self._normalized_sources = None
        self._token_index = None
        self._match_source_snapshot = None
        self._indexed_sources = None

    def fuzzy_find(
        self, document: BaseStructure, source: Any, limit: Any = 10, threshold: Any = 0.0
    ) -> list[MatchResult]:
        expect_str(source)
        expect_int(limit)
        try:
            bound = float(threshold)
        except (TypeError, ValueError):
            raise ValueError("threshold must be between 0.0 and 1.0") from None
        if limit < 1:
            raise ValueError("limit must be at least 1")
        if math.isnan(bound) or bound < 0.0 or bound > 1.0:
            raise ValueError("threshold must be between 0.0 and 1.0")
        source_index, normalized, _token_index = self._match_indexes(document)
        query = canonical_match_text(source)
        results: list[MatchResult] = []
        applicable = 0
        exact_cap = max(4 * limit, limit + 16)
        for unit_id in source_index.get(query.text, []):
            result = self.match_against_unit(document, source, unit_id, query_match=query)
            if result.can_apply:
                results.append(result)
                applicable += 1
                if applicable == limit:
                    return [item for item in results if item.can_apply]
            elif len(results) < exact_cap:
                results.append(result)
        candidates = self._candidate_ids(document, query.text, set(), max(200 * limit, 1000), query.text)
        for unit_id in candidates:
            score = _similarity(query.text, normalized[unit_id])
            if score >= bound:
                results.append(self.match_against_unit(document, source, unit_id, query_match=query, score=score))
        results.sort(key=lambda item: (item.can_apply, item.score), reverse=True)
        return results[:limit]

    def _candidate_ids(
        self, document: BaseStructure, normalized_source: Any, exclude: Any, max_candidates: Any,
        exclude_source: Any = None,
    ) -> list[str]:
        expect_str(normalized_source)
        if not isinstance(exclude, set):
            raise argument_error("set", exclude)
        expect_int(max_candidates)
        expect_optional_str(exclude_source)
        _source_index, normalized, token_index = self._match_indexes(document)
        counts: dict[str, int] = {}
        for token in _tokens(normalized_source):
            for unit_id in token_index.get(token, ()):
                if unit_id in exclude or (exclude_source is not None and normalized[unit_id] == exclude_source):
                    continue
                counts[unit_id] = counts.get(unit_id, 0) + 1
        if not counts:
            chosen: list[str] = []
            for unit_id in document.data:
                if len(chosen) >= max_candidates:
                    break
                if unit_id in exclude or (exclude_source is not None and normalized[unit_id] == exclude_source):
                    continue
                chosen.append(unit_id)
            return chosen
        ranked = sorted(counts.items(), key=lambda pair: pair[1], reverse=True)
        return [unit_id for unit_id, _count in ranked[:max_candidates]]

    def match_against_unit(
        self,
        document: BaseStructure,
        source: Any,
        unit_id: Any,
        previous_source: Any = None,
        next_source: Any = None,
        tag_signature: Any = None,
        require_context: Any = False,
        require_tags: Any = False,
        query_match: Any = None,
        score: Any = None,
    ) -> MatchResult:
        expect_str(source)
        expect_str(unit_id)
        expect_optional_str(previous_source)
        expect_optional_str(next_source)
        if tag_signature is not None and not isinstance(tag_signature, tuple):
            raise argument_error("tuple or None", tag_signature)
        expect_bool(require_context)
        expect_bool(require_tags)
        if query_match is not None and not isinstance(query_match, CanonicalPlaceholderText):
            raise argument_error("varno.placeholders.CanonicalPlaceholderText or None", query_match)
        if score is not None and (isinstance(score, bool) or not isinstance(score, (int, float))):
            raise argument_error("float or None", score)
        unit = document.data[unit_id]
        query = query_match if query_match is not None else canonical_match_text(source)
        unit_text = self._unit_match_text(document, unit_id, unit)
        source_equal = query.text == unit_text
        similarity = float(score) if score is not None else _similarity(query.text, unit_text)
        tags_equal = (not require_tags) or (tag_signature is not None and tag_signature == _tags_signature(unit))
        previous_equal = _context_equal(require_context, previous_source, unit.previous_context)
        next_equal = _context_equal(require_context, next_source, unit.next_context)
        in_context = (require_context or require_tags) and source_equal and tags_equal and previous_equal and next_equal
        kind = "ice" if in_context else ("exact" if source_equal else "fuzzy")
        translation, reformed = _reformed_translation(unit.source, self._translation_of(document, unit), source)
        return MatchResult(
            unit_id, 1.0 if in_context else similarity, kind, source_equal, tags_equal, previous_equal,
            next_equal, translation, reformed, translation is not None and tags_equal,
        )

    def _unit_match_text(self, document: BaseStructure, unit_id: str, unit: Data) -> str:
        """The unit's normalised source, from the index only while the index
        entry was built from the source the unit holds now."""
        normalized = self._normalized_sources
        indexed = self._indexed_sources
        if normalized is not None and indexed is not None and indexed.get(unit_id) == unit.source:
            cached = normalized.get(unit_id)
            if cached is not None:
                return cached
        return canonical_match_text(unit.source).text

    def _translation_of(self, document: BaseStructure, unit: Data) -> str | None:
        """The unit's translation: its single-target text, else the target of
        the document's target locale, else its first target with text, so
        that documents holding only per-locale targets match too."""
        if unit.target is not None:
            return unit.target
        preferred: list[str] = []
        if document.target_locale is not None:
            preferred.append(document.target_locale)
        preferred.extend(document.target_locales)
        for locale in preferred:
            chosen = unit.targets.get(locale)
            if chosen is not None and chosen.text is not None:
                return chosen.text
        for candidate in unit.targets.values():
            if candidate.text is not None:
                return candidate.text
        return None

    # --- caches -------------------------------------------------------------

    def ordered_ids(self, document: BaseStructure) -> list[str]:
        ids = self._ids
        if ids is not None and self._ordered_ids_are_current(document):
            return ids
        self._invalidate_match_indexes()
        fresh = list(document.data.keys())
        self._ids = fresh
        self._positions = None
        return fresh

    def unit_positions(self, document: BaseStructure) -> dict[str, int]:
        ids = self.ordered_ids(document)
        positions = self._positions
        if positions is None:
            positions = {unit_id: index for index, unit_id in enumerate(ids)}
            self._positions = positions
        return positions

    def _match_indexes(
        self, document: BaseStructure
    ) -> tuple[dict[str, list[str]], dict[str, str], dict[str, set[str]]]:
        source_index = self._source_index
        normalized = self._normalized_sources
        token_index = self._token_index
        if (
            source_index is not None and normalized is not None and token_index is not None
            and self._match_source_snapshot is not None and self._ids is not None
            and self._match_indexes_are_current(document)
        ):
            return source_index, normalized, token_index
        built_sources: defaultdict[str, list[str]] = defaultdict(list)
        built_normalized: dict[str, str] = {}
        built_tokens: defaultdict[str, set[str]] = defaultdict(set)
        ids: list[str] = []
        snapshot: list[str] = []
        raw: dict[str, str] = {}
        units = document.data
        size = len(units)
        for unit_id, unit in units.items():
            checked_id, checked = checked_unit(unit_id, unit)
            text = canonical_match_text(checked.source).text
            ids.append(checked_id)
            snapshot.append(checked.source)
            raw[checked_id] = checked.source
            built_normalized[checked_id] = text
            built_sources[text].append(checked_id)
            for token in _tokens(text):
                built_tokens[token].add(checked_id)
            if len(units) != size:
                raise RuntimeError("dictionary changed size during iteration")
        self._ids = ids
        self._positions = None
        self._source_index = built_sources
        self._normalized_sources = built_normalized
        self._token_index = built_tokens
        self._match_source_snapshot = snapshot
        self._indexed_sources = raw
        return built_sources, built_normalized, built_tokens

    def _ordered_ids_are_current(self, document: BaseStructure) -> bool:
        ids = self._ids
        if ids is None:
            return False
        units = document.data
        if len(ids) != len(units):
            return False
        for cached, unit_id in zip(ids, units, strict=True):
            if not isinstance(unit_id, str):
                raise argument_error("str", unit_id)
            if cached != unit_id:
                return False
        return True

    def _match_indexes_are_current(self, document: BaseStructure) -> bool:
        ids = self._ids
        snapshot = self._match_source_snapshot
        if ids is None or snapshot is None:
            return False
        units = document.data
        if len(ids) != len(units) or len(snapshot) != len(ids):
            return False
        size = len(units)
        for position, (unit_id, unit) in enumerate(units.items()):
            checked_id, checked = checked_unit(unit_id, unit)
            if ids[position] != checked_id or snapshot[position] != checked.source:
                return False
            if len(units) != size:
                raise RuntimeError("dictionary changed size during iteration")
        return True

    def _invalidate_match_indexes(self) -> None:
        self._source_index = None
        self._normalized_sources = None
        self._token_index = None
        self._match_source_snapshot = None
        self._indexed_sources = None


def _context_equal(required: bool, given: str | None, context: Any) -> bool:
    if not required:
        return True
    if given is None:
        return False
    return normalize_text(given) == normalize_text(_context_text(context) or "")
