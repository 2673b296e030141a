"""A table's column layout, resolved once from its first row: whether that row
is a header, which columns hold the source, the targets by locale, the unit
id, the status and the comment, and which further columns are kept as
extensions.
"""

from __future__ import annotations

from collections.abc import Mapping
from collections.abc import Sequence
from typing import Final

from varno.type_checks import checked_optional_str as _checked_optional_str
from varno.type_checks import checked_str as _checked_str
from varno.tabular.options import ColumnSelector, ColumnSelectorMode, HeaderMode, ResolvedTabularLayout, TabularImportOptions, METADATA_ALIASES, METADATA_ALIASES as _METADATA_ALIASES, canonical_locale, canonical_locale as _canonical_locale, checked_import_options, checked_int, checked_selector, match_locale, match_locale as _match_locale, normalize_language_header, parse_base_lang

# ---------------------------------------------------------------------------
# Layout resolution


def role_title(role: str) -> str:
    return role[:1].upper() + role[1:]


def normalize_header_cells(raw_header_cells: Sequence[str]) -> list[str]:
    cells: list[str] = []
    for cell in raw_header_cells:
        cells.append(_checked_str(cell).strip())
    if cells:
        cells[0] = cells[0].lstrip("\ufeff")
    return cells
_normalize_header_cells = normalize_header_cells


def metadata_column_names(header_cells: Sequence[str]) -> dict[str, int]:
    columns: dict[str, int] = {}
    for index, cell in enumerate(header_cells):
        role = METADATA_ALIASES.get(_checked_str(cell).strip().lower())
        if role is not None and role not in columns:
            columns[role] = index
    return columns
_metadata_columns = metadata_column_names


def language_column_names(
    header_cells: Sequence[str], metadata_columns: Mapping[str, int], options: TabularImportOptions
) -> dict[str, int]:
    strict = checked_import_options(options).strict_language_headers
    taken = set(metadata_columns.values())
    columns: dict[str, int] = {}
    for index, cell in enumerate(header_cells):
        if index in taken:
            continue
        tag = normalize_language_header(cell)
        if not tag:
            tag = target_prefixed_tag(cell)
        if not tag:
            continue
        if tag in columns and strict:
            raise ValueError("Duplicate language header " + repr(tag) + " is ambiguous")
        columns[tag] = index
    return columns
_language_columns = language_column_names


TARGET_PREFIX: Final = "target_"


def target_prefixed_tag(cell: str) -> str:
    """The language of a "target_" header ("target_de"): the generic header
    style names each target column so when a table holds several."""
    text = cell.strip()
    if not text[: len(TARGET_PREFIX)].lower() == TARGET_PREFIX:
        return ""
    return normalize_language_header(text[len(TARGET_PREFIX) :])


def header_present(
    header_mode: HeaderMode, metadata_columns: Mapping[str, int], language_columns: Mapping[str, int]
) -> bool:
    if header_mode is HeaderMode.PRESENT:
        return True
    if header_mode is HeaderMode.ABSENT:
        return False
    return len(metadata_columns) > 0 or len(language_columns) > 0
_has_header = header_present


def resolve_selector(
    selector: ColumnSelector,
    has_header: bool,
    header_cells: Sequence[str],
    width: int,
    role: str,
    format_label: str,
) -> int:
    """The column of one explicit selector; -1 for an automatic or absent one."""
    checked = checked_selector(selector)
    mode = checked.mode
    if mode is ColumnSelectorMode.AUTO or mode is ColumnSelectorMode.ABSENT:
        return -1
    if mode is ColumnSelectorMode.INDEX:
        index = checked.index
        if 0 <= index < width:
            return index
        raise ValueError(
            role_title(role)
            + " column index "
            + str(index)
            + " is outside the "
            + format_label
            + " row width"
        )
    if not has_header:
        raise ValueError(role_title(role) + " column selector " + repr(checked.name) + " requires a header row")
    wanted = checked.name.strip().lower()
    for index, cell in enumerate(header_cells):
        if cell.strip().lower() == wanted:
            return index
    raise ValueError(role_title(role) + " column selector " + repr(checked.name) + " does not resolve")
_resolve_selector = resolve_selector


def resolve_source_column(
    selector: ColumnSelector,
    has_header: bool,
    header_cells: Sequence[str],
    metadata_columns: Mapping[str, int],
    language_columns: Mapping[str, int],
    source_locale: str,
    width: int,
    format_label: str,
) -> int:
    explicit = resolve_selector(selector, has_header, header_cells, width, "source", format_label)
    if explicit >= 0:
        return explicit
    if not has_header:
        return 0
    matched = match_locale(source_locale, language_columns)
    if matched >= 0:
        return matched
    metadata_source = metadata_columns.get("source")
    if metadata_source is not None:
        return metadata_source
    for column in language_columns.values():
        return column
    taken = set(metadata_columns.values())
    for index in range(width):
        if index not in taken:
            return index
    return 0
_resolve_source_column = resolve_source_column


def resolve_target_columns(
    selectors: Mapping[str, ColumnSelector],
    has_header: bool,
    header_cells: Sequence[str],
    metadata_columns: Mapping[str, int],
    language_columns: Mapping[str, int],
    source_column: int,
    target_locale: str | None,
    width: int,
    format_label: str,
) -> dict[str, int]:
    targets: dict[str, int] = {}
    if selectors:
        for raw_locale, raw_selector in selectors.items():
            locale = _checked_str(raw_locale)
            selector = checked_selector(raw_selector)
            if locale == "" and target_locale is not None:
                locale = target_locale
            key = canonical_locale(locale)
            column = resolve_selector(selector, has_header, header_cells, width, "target", format_label)
            if column < 0:
                raise ValueError("Target column selector for " + repr(locale) + " does not resolve")
            targets[key] = column
        return targets
    if not has_header:
        return targets
    metadata_target = metadata_columns.get("target")
    if target_locale is None:
        if metadata_target is not None:
            targets[""] = metadata_target
            return targets
        for tag, column in language_columns.items():
            if column != source_column:
                targets[tag] = column
        return targets
    matched = match_locale(target_locale, language_columns)
    if matched >= 0:
        targets[canonical_locale(target_locale)] = matched
    elif metadata_target is not None:
        targets[canonical_locale(target_locale)] = metadata_target
    return targets
_resolve_target_columns = resolve_target_columns


def resolve_optional_column(
    selector: ColumnSelector,
    role: str,
    has_header: bool,
    header_cells: Sequence[str],
    metadata_columns: Mapping[str, int],
    width: int,
    format_label: str,
) -> int:
    checked = checked_selector(selector)
    if checked.mode is ColumnSelectorMode.AUTO:
        if not has_header:
            return -1
        column = metadata_columns.get(role)
        return -1 if column is None else column
    return resolve_selector(checked, has_header, header_cells, width, role, format_label)
_resolve_optional_column = resolve_optional_column


def resolve_source_locale(source_locale: str, source_column: int, language_columns: Mapping[str, int]) -> str:
    for tag, column in language_columns.items():
        if column == source_column:
            return tag
    if not source_locale:
        return ""
    return canonical_locale(source_locale)
_resolve_source_locale = resolve_source_locale


def resolve_target_locale(target_locale: str | None, targets: Mapping[str, int]) -> str | None:
    if target_locale is not None:
        return canonical_locale(target_locale)
    if len(targets) == 1:
        for locale in targets:
            return locale if locale else None
    return None
_resolve_target_locale = resolve_target_locale


def resolve_target_locales(target_locale: str | None, targets: Mapping[str, int]) -> tuple[str, ...]:
    if target_locale is not None:
        return (canonical_locale(target_locale),)
    return tuple(locale for locale in targets if locale)
_resolve_target_locales = resolve_target_locales


def extra_column_names(header_cells: Sequence[str], width: int, used_columns: set[int], preserve: bool) -> dict[str, int]:
    extras: dict[str, int] = {}
    if not preserve:
        return extras
    count = len(header_cells)
    for index in range(width):
        if index in used_columns:
            continue
        cell = header_cells[index] if index < count else ""
        key = cell if cell else "column_" + str(index)
        extras[key] = index
    return extras
_extra_columns = extra_column_names


def resolve_tabular_layout(
    raw_header_cells: Sequence[str],
    row_width: int,
    options: TabularImportOptions,
    source_locale: str,
    target_locale: str | None,
    format_label: str,
) -> ResolvedTabularLayout:
    """The column layout of a table from its first row, the options and the caller's locales."""
    checked_options = checked_import_options(options)
    width_given = checked_int(row_width)
    caller_source = _checked_str(source_locale)
    caller_target = _checked_optional_str(target_locale)
    label = _checked_str(format_label)

    header_cells = normalize_header_cells(raw_header_cells)
    metadata = metadata_column_names(header_cells)
    languages = language_column_names(header_cells, metadata, checked_options)
    has_header = header_present(checked_options.header_mode, metadata, languages)
    if checked_options.header_mode is HeaderMode.PRESENT and len(raw_header_cells) == 0:
        raise ValueError(label.upper() + " header row is required but file is empty")
    width = max(width_given, len(header_cells), 1)

    source_column = resolve_source_column(
        checked_options.source_column, has_header, header_cells, metadata, languages, caller_source, width, label
    )
    targets = resolve_target_columns(
        checked_options.target_columns,
        has_header,
        header_cells,
        metadata,
        languages,
        source_column,
        caller_target,
        width,
        label,
    )
    resolved_source = resolve_source_locale(caller_source, source_column, languages)
    resolved_target = resolve_target_locale(caller_target, targets)
    resolved_targets = resolve_target_locales(caller_target, targets)

    id_column = resolve_optional_column(
        checked_options.id_column, "id", has_header, header_cells, metadata, width, label
    )
    status_column = resolve_optional_column(
        checked_options.status_column, "status", has_header, header_cells, metadata, width, label
    )
    comment_column = resolve_optional_column(
        checked_options.comment_column, "comment", has_header, header_cells, metadata, width, label
    )

    used = {source_column, id_column, status_column, comment_column}
    used.update(targets.values())
    extras = extra_column_names(header_cells, width, used, has_header and checked_options.preserve_extra_columns)

    return ResolvedTabularLayout(
        has_header=has_header,
        include_header_as_data=checked_options.include_header_as_data,
        source_column=source_column,
        target_columns=targets,
        id_column=id_column,
        status_column=status_column,
        comment_column=comment_column,
        extra_columns=extras,
        source_locale=resolved_source,
        target_locale=resolved_target,
        target_locales=resolved_targets,
        source_language=parse_base_lang(resolved_source) if resolved_source else None,
        target_language=parse_base_lang(resolved_target) if resolved_target else None,
        target_languages=tuple(parse_base_lang(locale) for locale in resolved_targets),
    )
