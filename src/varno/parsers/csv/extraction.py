"""The CSV reader: one unit per record of a comma-separated file.

The first record decides the column layout (`varno.tabular`); every data
record then becomes one unit under it. Each pass opens the file anew and
streams it, holding only the current record and, until it is handed on, the
first one.
"""

from __future__ import annotations

import csv
from collections.abc import Iterable, Iterator
from typing import Any, TypeAlias

from varno.compat import expected_type_error as _type_error
from varno.data.structure import Data
from varno.parsers.async_bridge import AsyncExtractionBridge
from varno.parsers.projection import bridge_extract, check_extract_options, project_items
from varno.tabular import (
    checked_extractor_arguments,
    ResolvedTabularLayout,
    TabularImportOptions,
    ensure_single_target,
    make_tabular_data,
    parse_base_lang,
    resolve_tabular_layout,
)
from varno.types.content import TagSyntax, UnsupportedTagPolicy

__all__ = ["CsvExtractor", "ExtractItem", "TargetExtractRow"]

ExtractItem: TypeAlias = tuple[str, Data]
TargetExtractRow: TypeAlias = dict[str, ExtractItem]

_LABEL = "csv"


class CsvExtractor:
    """Units of one CSV file, one per data record, with the table's locales as fields."""

    filepath: str
    options: TabularImportOptions
    _requested_target_locale: str | None
    source_locale: str
    target_locale: str | None
    source_language: str | None
    target_language: str | None
    target_locales: tuple[str, ...]
    target_languages: tuple[str, ...]
    export_origin: str
    export_timestamp: str
    extensions: dict[str, str]
    layout: ResolvedTabularLayout | None

    def __init__(
        self,
        filepath: str,
        source_locale: str = "",
        target_locale: str | None = None,
        options: TabularImportOptions | None = None,
    ) -> None:
        checked = checked_extractor_arguments(filepath, source_locale, target_locale, options)
        self.filepath, self.options, source, target = checked
        self._requested_target_locale = target_locale
        self.source_locale = source
        self.target_locale = target
        self.source_language = parse_base_lang(source) if source else None
        self.target_language = parse_base_lang(target) if target else None
        self.target_locales = ()
        self.target_languages = ()
        self.export_origin = ""
        self.export_timestamp = ""
        self.extensions = {"input_format": _LABEL}
        self.layout = None

    def extract(
        self,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Any = None,
    ) -> Iterator[ExtractItem]:
        """The file's units, projected from the HTML markup of cell text into `tag_syntax`."""
        check_extract_options(include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders)
        projected: Iterator[ExtractItem] = project_items(
            self._extract(),
            include_tags=include_tags,
            tag_syntax=tag_syntax,
            native_syntax=TagSyntax.HTML,
            unsupported_tags=unsupported_tags,
            runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders,
            placeholder_syntaxes=placeholder_syntaxes,
        )
        return projected

    def _extract(self) -> Iterator[ExtractItem]:
        """One single-target pass over the file's records, before projection."""
        with open(self.filepath, encoding="utf-8-sig", newline="") as stream:
            reader = csv.reader(stream)
            first = next(reader, None)
            if first is None:
                return
            layout = resolve_tabular_layout(
                first, len(first), self.options, self.source_locale, self.target_locale, _LABEL
            )
            target = ensure_single_target(layout, self._requested_target_locale)
            self._update_layout(layout, target)
            rows: Iterable[list[str]]
            if layout.has_header and not layout.include_header_as_data:
                rows = reader
            else:
                rows = _prepend(first, reader)
            row_index = 0
            for row in rows:
                yield make_tabular_data(row, row_index, layout, _LABEL, target)
                row_index += 1

    def extract_targets(self) -> dict[str, dict[str, Data]]:
        """Every unit of the file by target locale, then by unit id; read in full."""
        result: dict[str, dict[str, Data]] = {}
        for target_row in self.extract_target_rows():
            for locale, item in target_row.items():
                units = result.get(locale)
                if units is None:
                    units = {}
                    result[locale] = units
                units[item[0]] = item[1]
        layout = self.layout
        if layout is not None:
            for locale in layout.target_columns:
                if locale not in result:
                    result[locale] = {}
        return result

    def extract_target_rows(self) -> Iterator[TargetExtractRow]:
        """One map from target locale to unit per data record; not projected."""
        with open(self.filepath, encoding="utf-8-sig", newline="") as stream:
            reader = csv.reader(stream)
            first = next(reader, None)
            if first is None:
                return
            layout = resolve_tabular_layout(
                first, len(first), self.options, self.source_locale, self.target_locale, _LABEL
            )
            self._update_layout(layout, layout.target_locale)
            rows: Iterable[list[str]]
            if layout.has_header and not layout.include_header_as_data:
                rows = reader
            else:
                rows = _prepend(first, reader)
            locales = list(layout.target_columns)
            row_index = 0
            for row in rows:
                target_row: TargetExtractRow = {}
                for locale in locales:
                    target_row[locale] = make_tabular_data(row, row_index, layout, _LABEL, locale)
                yield target_row
                row_index += 1

    def extract_async(
        self,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Any = None,
    ) -> AsyncExtractionBridge[ExtractItem]:
        """`extract` with these options, run on the bridge's worker thread."""
        return bridge_extract(
            self.extract,
            include_tags=include_tags,
            tag_syntax=tag_syntax,
            unsupported_tags=unsupported_tags,
            runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders,
            placeholder_syntaxes=placeholder_syntaxes,
        )

    def _update_layout(self, layout: ResolvedTabularLayout, target_locale: str | None) -> None:
        """Take the document metadata from a pass's layout and target locale."""
        checked_layout: object = layout
        if not isinstance(checked_layout, ResolvedTabularLayout):
            raise _type_error("varno.tabular.ResolvedTabularLayout", checked_layout)
        checked_target: object = target_locale
        if checked_target is not None and not isinstance(checked_target, str):
            raise _type_error("str or None", checked_target)
        self.layout = layout
        self.source_locale = layout.source_locale
        self.target_locale = target_locale
        self.target_locales = (target_locale,) if target_locale else layout.target_locales
        self.source_language = layout.source_language
        self.target_language = parse_base_lang(target_locale) if target_locale else None
        self.target_languages = (parse_base_lang(target_locale),) if target_locale else layout.target_languages


def _prepend(first: list[str], rows: Iterable[list[str]]) -> Iterator[list[str]]:
    """`first`, then the records of `rows`, drawn only as far as the consumer asks."""
    checked: object = first
    if not isinstance(checked, list):
        raise _type_error("list", checked)
    return _prepended(first, rows)


def _prepended(first: list[str], rows: Iterable[list[str]]) -> Iterator[list[str]]:
    yield first
    yield from rows
