"""Which columns of a table receive translations, and the text each gets.

The target columns are chosen once per file from the resolved layout, the
locale the caller asked for and the document's target locale, as (locale,
0-based column) pairs; a None locale stands for the document's target
locale. A column receives the unit's target for its own locale; the unit's
single-target text goes only to the column of the language it belongs to,
so one language's text never lands in another language's column. A locale
asked for that has no column is a `ValueError`: the copy would otherwise be
reported as translated while left unchanged.
"""

from __future__ import annotations

from varno.type_checks import checked_str
from varno.data.structure import BaseStructure, Data, StreamingStructure
from varno.data.targets import get_target, target_text
from varno.exporters.regen.lookup import UnitProvider, UnitProvider as _UnitProvider
from varno.tabular import (
    ResolvedTabularLayout,
    TabularImportOptions,
    normalize_language_header,
    parse_base_lang,
    resolve_tabular_layout,
)

TargetColumns = tuple[tuple[str | None, int], ...]


def _canonical(locale: str) -> str:
    return normalize_language_header(locale) or locale


def _find_target_column(layout: ResolvedTabularLayout, locale: str) -> int:
    key = _canonical(checked_str(locale))
    columns = layout.target_columns
    exact = columns.get(key)
    if exact is not None:
        return exact
    base = parse_base_lang(key)
    matches = [column for tag, column in columns.items() if tag and parse_base_lang(tag) == base]
    if len(matches) == 1:
        return matches[0]
    return columns.get("", -1)


def _layout_target_locale(layout: ResolvedTabularLayout) -> str | None:
    return layout.target_locale


def _target_columns_for_layout(
    document: BaseStructure | StreamingStructure, layout: ResolvedTabularLayout, requested_locale: str | None
) -> TargetColumns:
    # An empty locale counts as none asked for, as it does for the layout.
    if requested_locale:
        column = _find_target_column(layout, requested_locale)
        if column < 0:
            raise ValueError("Target locale " + repr(requested_locale) + " has no target column in the table")
        return ((requested_locale, column),)
    document_locale = document.target_locale
    if document_locale is not None:
        column = _find_target_column(layout, document_locale)
        if column >= 0:
            return ((document_locale, column),)
    pairs: list[tuple[str | None, int]] = []
    for tag, column in layout.target_columns.items():
        pairs.append((tag if tag else None, column))
    return tuple(pairs)


def resolve_table_targets(
    document: BaseStructure | StreamingStructure,
    first: list[str],
    options: TabularImportOptions,
    source_locale: str,
    target_locale: str | None,
    label: str,
) -> tuple[ResolvedTabularLayout, TargetColumns]:
    """The layout of a table from its first row, resolved exactly as the
    table's reader resolves it, and the target columns it gives."""
    layout = resolve_tabular_layout(
        first,
        len(first),
        options,
        source_locale or document.source_locale,
        target_locale or document.target_locale,
        label,
    )
    return layout, _target_columns_for_layout(document, layout, target_locale)


def lookup_locale(document: BaseStructure | StreamingStructure, locale: str | None) -> str | None:
    return locale if locale else document.target_locale


def column_text(
    unit: Data | None, locale: str | None, document: BaseStructure | StreamingStructure, columns: TargetColumns
) -> str | None:
    """The text one target column gets from `unit`, or None to leave it."""
    if unit is None:
        return None
    if locale is None or len(columns) == 1:
        return target_text(unit, locale)
    entry = get_target(unit, locale)
    if entry is not None:
        return entry.text
    # Of several language columns, the single-target text belongs to the
    # document's own target language only.
    document_locale = document.target_locale
    if document_locale is not None and _canonical(document_locale) == _canonical(locale):
        return unit.target
    return None


def _replace_row_targets(
    row: list[str],
    provider: UnitProvider,
    document: BaseStructure | StreamingStructure,
    unit_id: str,
    columns: TargetColumns,
) -> None:
    for locale, column in columns:
        lookup = lookup_locale(document, locale)
        text = column_text(provider.get(unit_id, lookup), lookup, document, columns)
        if text is None:
            continue
        while len(row) <= column:
            row.append("")
        row[column] = text
