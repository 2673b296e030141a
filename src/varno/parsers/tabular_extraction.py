"""What the CSV and XLSX extractors share: the layout read from the first row
and the passes over the data rows, built on the tabular layout of
`varno.tabular`."""

from __future__ import annotations

from collections.abc import Generator, Iterator
from typing import Any

from varno.data.structure import Data
from varno.parsers.bridged import BridgedExtractor
from varno.parsers.projection import check_extract_options, project_items_batched
from varno.tabular import (
    ResolvedTabularLayout,
    TabularImportOptions,
    checked_extractor_arguments,
    ensure_single_target,
    make_tabular_data,
    parse_base_lang,
    resolve_tabular_layout,
)
from varno.type_checks import expected_type_error as _type_error
from varno.types.content import TagSyntax, UnsupportedTagPolicy


class TabularExtractor(BridgedExtractor):
    """What the CSV and XLSX extractors share: their fields, the layout from
    the first row and the passes over the data rows. A subclass supplies the
    rows (`_rows`), as texts, and names its format."""

    filepath: str
    options: TabularImportOptions
    _requested_target_locale: str | None
    _format_label: str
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
        source_locale: str,
        target_locale: str | None,
        options: TabularImportOptions | None,
        format_label: str,
    ) -> None:
        checked = checked_extractor_arguments(filepath, source_locale, target_locale, options)
        self.filepath, self.options, source, target = checked
        self._requested_target_locale = target_locale
        self._format_label = format_label
        self.source_locale = source
        self.target_locale = target
        self.source_language = parse_base_lang(source) if source else None
        self.target_language = parse_base_lang(target) if target else None
        self.target_locales = ()
        self.target_languages = ()
        self.export_origin = ""
        self.export_timestamp = ""
        self.extensions = {"input_format": format_label}
        self.layout = None

    def _rows(self) -> Generator[list[str], None, None]:
        """The table's rows as texts, the first one included; closed when a pass ends."""
        raise NotImplementedError

    def extract(
        self,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Any = None,
    ) -> Iterator[tuple[str, Data]]:
        """The table's units, projected from the HTML markup of cell text into `tag_syntax`."""
        check_extract_options(include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders)
        projected: Iterator[tuple[str, Data]] = project_items_batched(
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

    def _extract(self) -> Iterator[tuple[str, Data]]:
        """One single-target pass over the data rows, before projection."""
        rows = self._rows()
        try:
            started = self._start_pass(rows)
            if started is None:
                return
            layout, data_rows = started
            target = ensure_single_target(layout, self._requested_target_locale)
            self._update_layout(layout, target)
            row_index = 0
            for row in data_rows:
                yield make_tabular_data(row, row_index, layout, self._format_label, target)
                row_index += 1
        finally:
            rows.close()

    def extract_targets(self) -> dict[str, dict[str, Data]]:
        """Every unit of the table by target locale, then by unit id; read in full."""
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

    def extract_target_rows(self) -> Iterator[dict[str, tuple[str, Data]]]:
        """One map from target locale to unit per data row; not projected."""
        rows = self._rows()
        try:
            started = self._start_pass(rows)
            if started is None:
                return
            layout, data_rows = started
            self._update_layout(layout, layout.target_locale)
            locales = list(layout.target_columns)
            row_index = 0
            for row in data_rows:
                target_row: dict[str, tuple[str, Data]] = {}
                for locale in locales:
                    target_row[locale] = make_tabular_data(row, row_index, layout, self._format_label, locale)
                yield target_row
                row_index += 1
        finally:
            rows.close()

    def _start_pass(
        self, rows: Iterator[list[str]]
    ) -> tuple[ResolvedTabularLayout, Iterator[list[str]]] | None:
        """The layout from the first row and the data rows after it, or None
        for an empty table. The first row is a data row too unless it is a
        header read as one."""
        first = next(rows, None)
        if first is None:
            return None
        layout, first_is_data = self._first_row_layout(first)
        if not first_is_data:
            return layout, rows
        return layout, _prepended(first, rows)

    def _first_row_layout(self, first: list[str]) -> tuple[ResolvedTabularLayout, bool]:
        """The layout the first row gives, and whether that row is a data row
        too (it is unless it is a header read as one)."""
        try:
            layout = resolve_tabular_layout(
                first, len(first), self.options, self.source_locale, self.target_locale, self._format_label
            )
        except ValueError as error:
            # The header row's fault is the file's: the refusal names it.
            if self.filepath in str(error):
                raise
            raise ValueError(self.filepath + ": " + str(error)) from error
        return layout, not (layout.has_header and not layout.include_header_as_data)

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


def _prepended(first: list[str], rows: Iterator[list[str]]) -> Iterator[list[str]]:
    yield first
    yield from rows
