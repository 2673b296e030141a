"""The document facade `Varno`: one parsed document with parsing by path or
bytes, output by suffix, JSON and JSON Lines dumps, unit navigation and
queries, and exact and fuzzy lookup among its own units.

The facade knows no format itself: reading goes through `varno.parse.file`,
writing through `varno.parse.write` (imported at the first call), the JSON
Lines conversions through the package's stream writer. Wrong argument types
raise TypeError "<expected> object expected; got <type>" before any work;
errors of readers and writers propagate unchanged.
"""

from __future__ import annotations

import asyncio
import json
import math
import os
import tempfile
from collections import defaultdict
from collections.abc import Callable, Generator
from dataclasses import asdict, fields, is_dataclass
from difflib import SequenceMatcher
from pathlib import Path
from typing import Any, TypeVar

from varno.type_checks import (
    argument_error,
    door_argument_error,
    expect_bool,
    expect_int,
    expect_optional_str,
    expect_str,
)
from varno.core.event_loop import refuse_running_loop
from varno.argument_checks import checked_reader_options, expect_reader_options
from varno.data.structure import BaseStructure, Data
from varno.export_projection import prepare_export_data
from varno.format_detection import VarnoInputFormat, detect_format_from_bytes
from varno.io.atomic import atomic_output_path
from varno.io.stream_json import VarnoJsonContext
from varno.io.text_faults import raise_encode_fault
from varno.placeholders import CanonicalPlaceholderText, canonicalize, reform
from varno.types import TagSyntax, UnsupportedTagPolicy
from varno.types.match import MatchResult

__all__ = ["MatchResult", "Varno", "VarnoJsonContext"]

VarnoT = TypeVar("VarnoT", bound="Varno")

_NATIVE = TagSyntax.NATIVE
_ERROR = UnsupportedTagPolicy.ERROR

_DOCUMENT = "varno.data.structure.BaseStructure"
_DATA = "varno.data.structure.Data"

_PAYLOAD_SUFFIXES: dict[VarnoInputFormat, str] = {
    VarnoInputFormat.VARNO: ".varno",
    VarnoInputFormat.VARNO_JSON: ".json",
    VarnoInputFormat.TMX: ".tmx",
    VarnoInputFormat.XLIFF: ".xliff",
    VarnoInputFormat.CSV: ".csv",
    VarnoInputFormat.XLSX: ".xlsx",
    VarnoInputFormat.DOCX: ".docx",
    VarnoInputFormat.PPTX: ".pptx",
    VarnoInputFormat.HTML: ".html",
    VarnoInputFormat.PO: ".po",
    VarnoInputFormat.JSON_I18N: ".json",
    VarnoInputFormat.IDML: ".idml",
}

# Output suffix to the name of the write entry point; ".json" and the formats
# that need a source file are handled apart.
_PLAIN_WRITERS: dict[str, str] = {
    ".varno": "varno",
    ".tmx": "tmx",
    ".xlf": "xliff",
    ".xliff": "xliff",
    ".csv": "csv",
    ".xlsx": "xlsx",
    ".po": "po",
    ".pot": "po",
}

_SOURCED_WRITERS: dict[str, tuple[str, str]] = {
    ".html": ("html", "source_html"),
    ".htm": ("html", "source_html"),
    ".idml": ("idml", "source_idml"),
    ".docx": ("docx", "source_docx"),
    ".pptx": ("pptx", "source_pptx"),
}

_IDML_SOURCE_MISSING = (
    "Original IDML file path not found in document extensions. Cannot export IDML without source IDML."
)

_PROTECTION_PREFIX = "\ufdd0VARNO"
_PROTECTION_SUFFIX = "\ufdef"
_UNIT_SEPARATOR = "\x1f"


def _expect_document(document: object) -> BaseStructure:
    if not isinstance(document, BaseStructure):
        raise argument_error(_DOCUMENT, document)
    return document


def _checked_unit(unit_id: object, unit: object) -> tuple[str, Data]:
    if not isinstance(unit_id, str):
        raise argument_error("str", unit_id)
    if not isinstance(unit, Data):
        raise argument_error(_DATA, unit)
    return unit_id, unit


def _extension(extensions: dict[str, Any], key: str) -> str | None:
    value = extensions.get(key)
    if value is not None and not isinstance(value, str):
        raise argument_error("str or None", value)
    return value


def _source_file(extensions: dict[str, Any], own_key: str) -> str | None:
    shared = _extension(extensions, "source_file")
    if shared:
        return shared
    return _extension(extensions, own_key)


def _normalize_text(value: str) -> str:
    expect_str(value)
    return " ".join(value.casefold().split())


def _normalize_canonical_text(value: str) -> str:
    expect_str(value)
    folded = value.casefold()
    number = 0
    token = f"{_PROTECTION_PREFIX}{number}{_PROTECTION_SUFFIX}"
    while token.casefold() in folded:
        number += 1
        token = f"{_PROTECTION_PREFIX}{number}{_PROTECTION_SUFFIX}"
    protected = value.replace(_UNIT_SEPARATOR, token)
    return _normalize_text(protected).replace(token.casefold(), _UNIT_SEPARATOR)


def _canonical_match_text(value: str) -> CanonicalPlaceholderText:
    expect_str(value)
    canonical = canonicalize(value)
    return CanonicalPlaceholderText(_normalize_canonical_text(canonical.text), canonical.signature)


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


def _values_at_path(root: Any, path: list[str]) -> list[str]:
    if not path:
        return [] if root is None else [str(root)]
    head = path[0]
    rest = path[1:]
    if isinstance(root, list):
        found: list[str] = []
        for item in root:
            found.extend(_values_at_path(item, path))
        return found
    if isinstance(root, dict):
        if head not in root:
            return []
        return _values_at_path(root[head], rest)
    if is_dataclass(root) and not isinstance(root, type):
        if not hasattr(root, head):
            return []
        return _values_at_path(getattr(root, head), rest)
    return []


def _indented(text: str, blanks: str) -> str:
    return text.replace("\n", "\n" + blanks)


class Varno:
    """One in-memory document and the operations on it."""

    _document: BaseStructure
    _ids: list[str] | None
    _positions: dict[str, int] | None
    _source_index: dict[str, list[str]] | None
    _normalized_sources: dict[str, str] | None
    _token_index: dict[str, set[str]] | None
    _match_source_snapshot: list[str] | None
    _indexed_sources: dict[str, str] | None
    _payload_directory: Any

    def __init__(self, document: Any) -> None:
        self._document = _expect_document(document)
        self._ids = None
        self._positions = None
        self._source_index = None
        self._normalized_sources = None
        self._token_index = None
        self._match_source_snapshot = None
        self._indexed_sources = None
        self._payload_directory = None

    @property
    def document(self) -> BaseStructure:
        return self._document

    @document.setter
    def document(self, value: Any) -> None:
        self._document = _expect_document(value)

    # --- construction -----------------------------------------------------

    @classmethod
    def parse(
        cls: type[VarnoT],
        filepath: Any,
        *,
        include_tags: Any = False,
        tag_syntax: Any = _NATIVE,
        unsupported_tags: Any = _ERROR,
        runtime_placeholders: Any = True,
        inline_placeholders: Any = True,
        placeholder_syntaxes: Any = None,
    ) -> VarnoT:
        expect_reader_options(
            "Varno.parse", include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders
        )
        from varno.parse import file as read

        document = read(
            os.fsdecode(filepath) if isinstance(filepath, (bytes, os.PathLike)) else str(filepath),
            include_tags=include_tags, tag_syntax=tag_syntax, unsupported_tags=unsupported_tags,
            runtime_placeholders=runtime_placeholders, inline_placeholders=inline_placeholders,
            placeholder_syntaxes=placeholder_syntaxes,
        )
        return cls(document)

    @classmethod
    def parse_bytes(
        cls: type[VarnoT],
        data: Any,
        *,
        include_tags: Any = False,
        tag_syntax: Any = _NATIVE,
        unsupported_tags: Any = _ERROR,
        runtime_placeholders: Any = True,
        inline_placeholders: Any = True,
        placeholder_syntaxes: Any = None,
    ) -> VarnoT:
        if not isinstance(data, bytes):
            raise door_argument_error("Varno.parse_bytes", "data", "bytes", data)
        expect_reader_options(
            "Varno.parse_bytes", include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders
        )
        found = detect_format_from_bytes(data)
        suffix = _PAYLOAD_SUFFIXES.get(found, ".json")
        # The payload stays on disk as long as the facade lives: readers of
        # HTML, IDML and Office files record it as the source that output and
        # regeneration read again.
        directory = tempfile.TemporaryDirectory(prefix="varno-parse-bytes-")
        try:
            payload = Path(directory.name) / ("payload" + suffix)
            payload.write_bytes(data)
            facade = cls.parse(
                payload, include_tags=include_tags, tag_syntax=tag_syntax, unsupported_tags=unsupported_tags,
                runtime_placeholders=runtime_placeholders, inline_placeholders=inline_placeholders,
                placeholder_syntaxes=placeholder_syntaxes,
            )
        except BaseException:
            directory.cleanup()
            raise
        facade._payload_directory = directory
        return facade

    @classmethod
    def from_document(cls: type[VarnoT], document: Any) -> VarnoT:
        return cls(_expect_document(document))

    # --- JSON Lines conversions -----------------------------------------------

    @classmethod
    def to_json(
        cls,
        filepath: Any,
        output: Any,
        context: Any = None,
        *,
        include_tags: Any = False,
        tag_syntax: Any = _NATIVE,
        unsupported_tags: Any = _ERROR,
        runtime_placeholders: Any = True,
        inline_placeholders: Any = True,
        placeholder_syntaxes: Any = None,
    ) -> Path:
        return cls.to_jsonl(
            filepath, output, context, include_tags=include_tags, tag_syntax=tag_syntax,
            unsupported_tags=unsupported_tags, runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders, placeholder_syntaxes=placeholder_syntaxes,
        )

    @classmethod
    def to_jsonl(
        cls,
        filepath: Any,
        output: Any,
        context: Any = None,
        *,
        include_tags: Any = False,
        tag_syntax: Any = _NATIVE,
        unsupported_tags: Any = _ERROR,
        runtime_placeholders: Any = True,
        inline_placeholders: Any = True,
        placeholder_syntaxes: Any = None,
    ) -> Path:
        expect_reader_options(
            "Varno.to_jsonl", include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders
        )
        refuse_running_loop("to_jsonl() cannot be called from a running event loop; await to_jsonl_async()")
        result: Path = asyncio.run(
            cls.to_jsonl_async(
                filepath, output, context, include_tags=include_tags, tag_syntax=tag_syntax,
                unsupported_tags=unsupported_tags, runtime_placeholders=runtime_placeholders,
                inline_placeholders=inline_placeholders, placeholder_syntaxes=placeholder_syntaxes,
            )
        )
        return result

    @classmethod
    def to_json_async(
        cls,
        filepath: Any,
        output: Any,
        context: Any = None,
        *,
        include_tags: Any = False,
        tag_syntax: Any = _NATIVE,
        unsupported_tags: Any = _ERROR,
        runtime_placeholders: Any = True,
        inline_placeholders: Any = True,
        placeholder_syntaxes: Any = None,
    ) -> Any:
        return cls.to_jsonl_async(
            filepath, output, context, include_tags=include_tags, tag_syntax=tag_syntax,
            unsupported_tags=unsupported_tags, runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders, placeholder_syntaxes=placeholder_syntaxes,
        )

    @classmethod
    def to_jsonl_async(
        cls,
        filepath: Any,
        output: Any,
        context: Any = None,
        *,
        include_tags: Any = False,
        tag_syntax: Any = _NATIVE,
        unsupported_tags: Any = _ERROR,
        runtime_placeholders: Any = True,
        inline_placeholders: Any = True,
        placeholder_syntaxes: Any = None,
    ) -> Any:
        options = checked_reader_options(
            "Varno.to_jsonl_async", include_tags, tag_syntax, unsupported_tags, runtime_placeholders,
            inline_placeholders, placeholder_syntaxes,
        )
        # The JSON Lines writer reads through the format table, which loads
        # with it.
        from varno.stream.json_lines import write_json_lines

        return write_json_lines(filepath, output, context, None, None, options)

    # --- output -------------------------------------------------------------

    def output(self, filepath: Any, *, resolve_placeholders: Any = True) -> None:
        if not isinstance(resolve_placeholders, bool):
            raise door_argument_error("Varno.output", "resolve_placeholders", "bool", resolve_placeholders)
        import varno.parse.write as writers

        path = Path(filepath)
        path.parent.mkdir(parents=True, exist_ok=True)
        suffix = path.suffix.lower()
        document = self._document
        plain = _PLAIN_WRITERS.get(suffix)
        if plain is not None:
            getattr(writers, plain)(document, path, resolve_placeholders=resolve_placeholders)
            return
        sourced = _SOURCED_WRITERS.get(suffix)
        if sourced is not None:
            name, own_key = sourced
            source = _source_file(document.extensions, own_key)
            if name == "idml" and not source:
                raise ValueError(_IDML_SOURCE_MISSING)
            getattr(writers, name)(document, path, source, resolve_placeholders=resolve_placeholders)
            return
        if suffix == ".json":
            if _extension(document.extensions, "input_format") == "json_i18n":
                writers.json_i18n(document, path, resolve_placeholders=resolve_placeholders)
            else:
                self._write_document_json(path, resolve_placeholders=resolve_placeholders)
            return
        if suffix:
            # An unknown suffix names no format this package writes; writing
            # the own JSON document under it would hide the mistake.
            raise ValueError(f"Unsupported output suffix {suffix!r} for {str(path)!r}")
        self._write_document_json(path, resolve_placeholders=resolve_placeholders)

    @property
    def regen(self) -> Any:
        # The document's own proxy over the regeneration doors.
        return self._document.regen

    def _write_document_json(self, path: Any, *, resolve_placeholders: Any) -> None:
        expect_bool(resolve_placeholders)
        encoder = json.JSONEncoder(ensure_ascii=False, indent=2, default=str)
        document = self._document
        metadata = {item.name: getattr(document, item.name) for item in fields(document) if item.name != "data"}
        with atomic_output_path(Path(path), "w", encoding="utf-8", newline="\n") as stream:
            stream.write("{\n")
            first = True
            for name, value in metadata.items():
                if not first:
                    stream.write(",\n")
                first = False
                stream.write("  " + json.dumps(name, ensure_ascii=False) + ": ")
                stream.write(_indented("".join(encoder.iterencode(value)), "  "))
            stream.write(",\n  " + json.dumps("data", ensure_ascii=False) + ": {")
            units = document.data
            size = len(units)
            separator = ""
            for unit_id, unit in units.items():
                checked_id, checked = _checked_unit(unit_id, unit)
                prepared = prepare_export_data(checked, resolve_placeholders=resolve_placeholders)
                record = _indented("".join(encoder.iterencode(asdict(prepared))), "    ")
                try:
                    stream.write(separator + "\n    " + json.dumps(checked_id, ensure_ascii=False) + ": ")
                    stream.write(record)
                except UnicodeEncodeError as error:
                    raise_encode_fault("JSON text", checked_id, error)
                separator = ","
                if len(units) != size:
                    raise RuntimeError("dictionary changed size during iteration")
            stream.write("\n  }\n}\n")

    # --- navigation and queries ----------------------------------------------

    def unit(self, unit_id: Any) -> Data:
        expect_str(unit_id)
        return self._document.data[unit_id]

    def target(self, unit_id: Any, locale: Any) -> Any:
        expect_str(unit_id)
        expect_str(locale)
        return self._document.data[unit_id].targets.get(locale)

    def targets(self, unit_id: Any) -> dict[str, Any]:
        expect_str(unit_id)
        return dict(self._document.data[unit_id].targets)

    def all(self) -> Generator[tuple[str, Data], None, None]:
        yield from self._document.data.items()

    def ids(self) -> list[str]:
        return list(self._ordered_ids())

    def previous(self, unit_id: Any) -> tuple[str, Data] | None:
        expect_str(unit_id)
        positions = self._unit_positions()
        ids = self._ordered_ids()
        index = positions.get(unit_id)
        if index is None or index == 0:
            return None
        neighbour = ids[index - 1]
        return neighbour, self._document.data[neighbour]

    def next(self, unit_id: Any) -> tuple[str, Data] | None:
        expect_str(unit_id)
        positions = self._unit_positions()
        ids = self._ordered_ids()
        index = positions.get(unit_id)
        if index is None or index + 1 >= len(ids):
            return None
        neighbour = ids[index + 1]
        return neighbour, self._document.data[neighbour]

    def plurals(self) -> Generator[tuple[str, Data], None, None]:
        units = self._document.data
        size = len(units)
        for unit_id, unit in units.items():
            checked_id, checked = _checked_unit(unit_id, unit)
            if checked.plural is not None:
                yield checked_id, checked
            if len(units) != size:
                raise RuntimeError("dictionary changed size during iteration")

    def filter(self, predicate: Callable[[str, Data], Any]) -> list[str]:
        units = self._document.data
        size = len(units)
        kept: list[str] = []
        for unit_id, unit in units.items():
            checked_id, checked = _checked_unit(unit_id, unit)
            verdict = predicate(checked_id, checked)
            if len(units) != size:
                raise RuntimeError("dictionary changed size during iteration")
            if not isinstance(verdict, bool):
                raise door_argument_error("Varno.filter", "the predicate's answer", "bool", verdict)
            if verdict:
                kept.append(checked_id)
        return kept

    def where(self, key_path: Any, value: Any) -> list[str]:
        if not isinstance(key_path, str):
            raise door_argument_error("Varno.where", "key_path", "str", key_path)
        wanted = str(value)
        names = key_path.split(".")
        units = self._document.data
        size = len(units)
        kept: list[str] = []
        for unit_id, unit in units.items():
            checked_id, checked = _checked_unit(unit_id, unit)
            if wanted in _values_at_path(checked, names):
                kept.append(checked_id)
            if len(units) != size:
                raise RuntimeError("dictionary changed size during iteration")
        return kept

    # --- lookup -------------------------------------------------------------

    def fuzzy_find(self, source: Any, limit: Any = 10, threshold: Any = 0.0) -> list[MatchResult]:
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
        source_index, normalized, _token_index = self._match_indexes()
        query = _canonical_match_text(source)
        results: list[MatchResult] = []
        applicable = 0
        exact_cap = max(4 * limit, limit + 16)
        for unit_id in source_index.get(query.text, []):
            result = self._match_against_unit(source, unit_id, query_match=query)
            if result.can_apply:
                results.append(result)
                applicable += 1
                if applicable == limit:
                    return [item for item in results if item.can_apply]
            elif len(results) < exact_cap:
                results.append(result)
        candidates = self._candidate_ids(query.text, set(), max(200 * limit, 1000), query.text)
        for unit_id in candidates:
            score = _similarity(query.text, normalized[unit_id])
            if score >= bound:
                results.append(self._match_against_unit(source, unit_id, query_match=query, score=score))
        results.sort(key=lambda item: (item.can_apply, item.score), reverse=True)
        return results[:limit]

    def _candidate_ids(
        self, normalized_source: Any, exclude: Any, max_candidates: Any, exclude_source: Any = None
    ) -> list[str]:
        expect_str(normalized_source)
        if not isinstance(exclude, set):
            raise argument_error("set", exclude)
        expect_int(max_candidates)
        expect_optional_str(exclude_source)
        _source_index, normalized, token_index = self._match_indexes()
        counts: dict[str, int] = {}
        for token in _tokens(normalized_source):
            for unit_id in token_index.get(token, ()):
                if unit_id in exclude or (exclude_source is not None and normalized[unit_id] == exclude_source):
                    continue
                counts[unit_id] = counts.get(unit_id, 0) + 1
        if not counts:
            chosen: list[str] = []
            for unit_id in self._document.data:
                if len(chosen) >= max_candidates:
                    break
                if unit_id in exclude or (exclude_source is not None and normalized[unit_id] == exclude_source):
                    continue
                chosen.append(unit_id)
            return chosen
        ranked = sorted(counts.items(), key=lambda pair: pair[1], reverse=True)
        return [unit_id for unit_id, _count in ranked[:max_candidates]]

    def match(
        self,
        source: Any,
        target_unit_id: Any,
        previous_source: Any = None,
        next_source: Any = None,
        tag_signature: Any = None,
        require_context: Any = False,
        require_tags: Any = False,
    ) -> MatchResult:
        return self._match_against_unit(
            source, target_unit_id, previous_source, next_source, tag_signature, require_context, require_tags
        )

    def _match_against_unit(
        self,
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
        unit = self._document.data[unit_id]
        query = query_match if query_match is not None else _canonical_match_text(source)
        unit_text = self._unit_match_text(unit_id, unit)
        source_equal = query.text == unit_text
        similarity = float(score) if score is not None else _similarity(query.text, unit_text)
        tags_equal = (not require_tags) or (tag_signature is not None and tag_signature == _tags_signature(unit))
        previous_equal = _context_equal(require_context, previous_source, unit.previous_context)
        next_equal = _context_equal(require_context, next_source, unit.next_context)
        in_context = (require_context or require_tags) and source_equal and tags_equal and previous_equal and next_equal
        kind = "ice" if in_context else ("exact" if source_equal else "fuzzy")
        translation, reformed = _reformed_translation(unit.source, self._translation_of(unit), source)
        return MatchResult(
            unit_id, 1.0 if in_context else similarity, kind, source_equal, tags_equal, previous_equal,
            next_equal, translation, reformed, translation is not None and tags_equal,
        )

    def _unit_match_text(self, unit_id: str, unit: Data) -> str:
        """The unit's normalised source, from the index only while the index
        entry was built from the source the unit holds now."""
        normalized = self._normalized_sources
        indexed = self._indexed_sources
        if normalized is not None and indexed is not None and indexed.get(unit_id) == unit.source:
            cached = normalized.get(unit_id)
            if cached is not None:
                return cached
        return _canonical_match_text(unit.source).text

    def _translation_of(self, unit: Data) -> str | None:
        """The unit's translation: its single-target text, else the target of
        the document's target locale, else its first target with text, so
        that documents holding only per-locale targets match too."""
        if unit.target is not None:
            return unit.target
        document = self._document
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

    def _ordered_ids(self) -> list[str]:
        ids = self._ids
        if ids is not None and self._ordered_ids_are_current():
            return ids
        self._invalidate_match_indexes()
        fresh = list(self._document.data.keys())
        self._ids = fresh
        self._positions = None
        return fresh

    def _unit_positions(self) -> dict[str, int]:
        ids = self._ordered_ids()
        positions = self._positions
        if positions is None:
            positions = {unit_id: index for index, unit_id in enumerate(ids)}
            self._positions = positions
        return positions

    def _match_indexes(self) -> tuple[dict[str, list[str]], dict[str, str], dict[str, set[str]]]:
        source_index = self._source_index
        normalized = self._normalized_sources
        token_index = self._token_index
        if (
            source_index is not None and normalized is not None and token_index is not None
            and self._match_source_snapshot is not None and self._ids is not None
            and self._match_indexes_are_current()
        ):
            return source_index, normalized, token_index
        built_sources: defaultdict[str, list[str]] = defaultdict(list)
        built_normalized: dict[str, str] = {}
        built_tokens: defaultdict[str, set[str]] = defaultdict(set)
        ids: list[str] = []
        snapshot: list[str] = []
        raw: dict[str, str] = {}
        units = self._document.data
        size = len(units)
        for unit_id, unit in units.items():
            checked_id, checked = _checked_unit(unit_id, unit)
            text = _canonical_match_text(checked.source).text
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

    def _ordered_ids_are_current(self) -> bool:
        ids = self._ids
        if ids is None:
            return False
        units = self._document.data
        if len(ids) != len(units):
            return False
        for cached, unit_id in zip(ids, units, strict=True):
            if not isinstance(unit_id, str):
                raise argument_error("str", unit_id)
            if cached != unit_id:
                return False
        return True

    def _match_indexes_are_current(self) -> bool:
        ids = self._ids
        snapshot = self._match_source_snapshot
        if ids is None or snapshot is None:
            return False
        units = self._document.data
        if len(ids) != len(units) or len(snapshot) != len(ids):
            return False
        size = len(units)
        for position, (unit_id, unit) in enumerate(units.items()):
            checked_id, checked = _checked_unit(unit_id, unit)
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
    return _normalize_text(given) == _normalize_text(_context_text(context) or "")



