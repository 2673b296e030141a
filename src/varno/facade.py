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
import os
import tempfile
from collections.abc import Callable, Generator
from dataclasses import is_dataclass
from pathlib import Path
from typing import Any, TypeVar

from varno.type_checks import argument_error, door_argument_error, expect_str
from varno.core.event_loop import refuse_running_loop
from varno.argument_checks import checked_reader_options, expect_reader_options
from varno.data.structure import BaseStructure, Data
# The match normalisation keeps its names here too, where callers of the
# facade's module have always found them.
from varno.facade_lookup import UnitLookup, canonical_match_text, canonical_match_text as _canonical_match_text, normalize_text, normalize_text as _normalize_text, checked_unit
from varno.facade_output import write_document
from varno.format_detection import VarnoInputFormat, detect_format_from_bytes
from varno.io.stream_json import VarnoJsonContext
from varno.types import TagSyntax, UnsupportedTagPolicy
from varno.types.match import MatchResult

__all__ = ["MatchResult", "Varno", "VarnoJsonContext"]

VarnoT = TypeVar("VarnoT", bound="Varno")

_NATIVE = TagSyntax.NATIVE
_ERROR = UnsupportedTagPolicy.ERROR

_DOCUMENT = "varno.data.structure.BaseStructure"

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



def _expect_document(document: object) -> BaseStructure:
    if not isinstance(document, BaseStructure):
        raise argument_error(_DOCUMENT, document)
    return document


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


class Varno:
    """One in-memory document and the operations on it."""

    _document: BaseStructure
    _lookup: UnitLookup
    _payload_directory: Any

    def __init__(self, document: Any) -> None:
        self._document = _expect_document(document)
        self._lookup = UnitLookup()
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
        write_document(self._document, filepath, resolve_placeholders)

    @property
    def regen(self) -> Any:
        # The document's own proxy over the regeneration doors.
        return self._document.regen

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
        return list(self._lookup.ordered_ids(self._document))

    def previous(self, unit_id: Any) -> tuple[str, Data] | None:
        expect_str(unit_id)
        positions = self._lookup.unit_positions(self._document)
        ids = self._lookup.ordered_ids(self._document)
        index = positions.get(unit_id)
        if index is None or index == 0:
            return None
        neighbour = ids[index - 1]
        return neighbour, self._document.data[neighbour]

    def next(self, unit_id: Any) -> tuple[str, Data] | None:
        expect_str(unit_id)
        positions = self._lookup.unit_positions(self._document)
        ids = self._lookup.ordered_ids(self._document)
        index = positions.get(unit_id)
        if index is None or index + 1 >= len(ids):
            return None
        neighbour = ids[index + 1]
        return neighbour, self._document.data[neighbour]

    def plurals(self) -> Generator[tuple[str, Data], None, None]:
        units = self._document.data
        size = len(units)
        for unit_id, unit in units.items():
            checked_id, checked = checked_unit(unit_id, unit)
            if checked.plural is not None:
                yield checked_id, checked
            if len(units) != size:
                raise RuntimeError("dictionary changed size during iteration")

    def filter(self, predicate: Callable[[str, Data], Any]) -> list[str]:
        units = self._document.data
        size = len(units)
        kept: list[str] = []
        for unit_id, unit in units.items():
            checked_id, checked = checked_unit(unit_id, unit)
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
            checked_id, checked = checked_unit(unit_id, unit)
            if wanted in _values_at_path(checked, names):
                kept.append(checked_id)
            if len(units) != size:
                raise RuntimeError("dictionary changed size during iteration")
        return kept

    # --- lookup -------------------------------------------------------------

    def fuzzy_find(self, source: Any, limit: Any = 10, threshold: Any = 0.0) -> list[MatchResult]:
        return self._lookup.fuzzy_find(self._document, source, limit, threshold)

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
        return self._lookup.match_against_unit(
            self._document, source, target_unit_id, previous_source, next_source, tag_signature, require_context,
            require_tags,
        )
