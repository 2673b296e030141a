"""The shared layer under the CSV and XLSX readers, writers and regeneration.

A table's column layout is resolved once, from its first row: whether that
row is a header, which columns hold the source, the targets by locale, the
unit id, the status and the comment, and which further columns are kept as
extensions. Every data row is then turned into one unit under that layout.
Reading and regeneration go through the same functions, so that a row gets
the same unit id on both roads.
"""

from __future__ import annotations

import re
from collections.abc import Iterable, Mapping, Sequence
from dataclasses import dataclass, field
from functools import lru_cache
from typing import Final, TypeAlias

from varno.compat import StrEnum
from varno.type_checks import expected_type_error as _type_error
from varno.type_checks import checked_bool as _checked_bool
from varno.type_checks import checked_optional_str as _checked_optional_str
from varno.type_checks import checked_str as _checked_str
from varno.data.lang_codes import Language
from varno.data.locales import base_language
from varno.data.structure import (
    OMITTED_DICT,
    OMITTED_LIST,
    BaseStructure,
    Comment,
    Data,
    StreamingStructure,
    TargetData,
    TranslationStatus,
)
from varno.data.targets import get_target, same_locale, target_status, target_text

__all__ = [
    "ColumnSelector",
    "ColumnSelectorMode",
    "ExportHeaderStyle",
    "HeaderMode",
    "ResolvedTabularLayout",
    "Structure",
    "TabularExportOptions",
    "TabularImportOptions",
    "TabularRecordPlan",
    "build_export_options",
    "build_import_options",
    "column_reference_to_index",
    "ensure_single_target",
    "export_fieldnames",
    "export_record",
    "infer_locales_from_filename",
    "iter_items",
    "legacy_target_locale",
    "locale_target_text",
    "make_tabular_data",
    "normalize_language_header",
    "parse_base_lang",
    "parse_status",
    "resolve_tabular_layout",
    "selector_from_user",
    "tabular_row_id",
]

# ---------------------------------------------------------------------------
# Option vocabulary


class HeaderMode(StrEnum):
    """Whether the first row of a table is a header: detected, always, never."""

    AUTO = "auto"
    PRESENT = "present"
    ABSENT = "absent"


class ColumnSelectorMode(StrEnum):
    """How a `ColumnSelector` names its column."""

    AUTO = "auto"
    NAME = "name"
    INDEX = "index"
    ABSENT = "absent"


class ExportHeaderStyle(StrEnum):
    """How exported column headers are named."""

    GENERIC = "generic"
    LOCALE = "locale"


@dataclass(frozen=True, slots=True)
class ColumnSelector:
    """One column of a sheet: by header text, by position, found automatically, or absent."""

    mode: ColumnSelectorMode = ColumnSelectorMode.AUTO
    name: str = ""
    index: int = -1

    @classmethod
    def auto(cls) -> ColumnSelector:
        return ColumnSelector()

    @classmethod
    def name_selector(cls, name: str) -> ColumnSelector:
        return ColumnSelector(ColumnSelectorMode.NAME, _checked_str(name), -1)

    @classmethod
    def index_selector(cls, index: int) -> ColumnSelector:
        return ColumnSelector(ColumnSelectorMode.INDEX, "", _checked_int(index))

    @classmethod
    def absent(cls) -> ColumnSelector:
        return ColumnSelector(ColumnSelectorMode.ABSENT, "", -1)


def _new_selector_map() -> dict[str, ColumnSelector]:
    return {}


@dataclass(frozen=True, slots=True)
class TabularImportOptions:
    """Everything that decides how the rows of a CSV file or worksheet become units."""

    header_mode: HeaderMode = HeaderMode.AUTO
    include_header_as_data: bool = False
    source_column: ColumnSelector = field(default_factory=ColumnSelector)
    target_columns: dict[str, ColumnSelector] = field(default_factory=_new_selector_map)
    id_column: ColumnSelector = field(default_factory=ColumnSelector)
    status_column: ColumnSelector = field(default_factory=ColumnSelector)
    comment_column: ColumnSelector = field(default_factory=ColumnSelector)
    sheet_name: str = ""
    sheet_index: int = 0
    preserve_extra_columns: bool = True
    strict_language_headers: bool = True


@dataclass(frozen=True, slots=True)
class TabularExportOptions:
    """How a document is written as CSV or XLSX rows."""

    header_style: ExportHeaderStyle = ExportHeaderStyle.GENERIC
    write_header: bool = True
    source_column_name: str = ""
    target_column_name: str = ""
    include_id: bool = True
    include_status: bool = True
    include_comment: bool = True
    include_target: bool = True
    column_order: tuple[object, ...] = ()


@dataclass(frozen=True, slots=True)
class ResolvedTabularLayout:
    """The column layout of one CSV file or worksheet, fixed before its data rows are read."""

    has_header: bool
    include_header_as_data: bool
    source_column: int
    target_columns: dict[str, int]
    id_column: int
    status_column: int
    comment_column: int
    extra_columns: dict[str, int]
    source_locale: str
    target_locale: str | None
    target_locales: tuple[str, ...]
    source_language: str | None
    target_language: str | None
    target_languages: tuple[str, ...]


Structure: TypeAlias = BaseStructure | StreamingStructure

# Header words that name a column's role, each to the role of that name.
# The longest field the CSV reader takes: the csv module's field limit, which
# it reads with. CSV writers refuse a longer field rather than write a file
# that their own reader then rejects.
CSV_FIELD_CHARACTERS: Final = 131_072


def check_csv_row(unit_id: str, row: Sequence[str]) -> None:
    """Refuse a row one of whose cells the CSV reader could not read back."""
    for value in row:
        if len(value) > CSV_FIELD_CHARACTERS:
            raise ValueError(
                f"CSV field of unit {unit_id!r} exceeds the {CSV_FIELD_CHARACTERS}-character field limit of CSV readers"
            )


_METADATA_ALIASES: Final[dict[str, str]] = {
    "id": "id",
    "source": "source",
    "target": "target",
    "status": "status",
    "comment": "comment",
}

_LANGUAGE_HEADER_RE: Final = re.compile("^[A-Za-z]{2,3}(?:[-_][A-Za-z0-9]{2,8})*$")

_COLUMN_LETTER_RE: Final = re.compile("^[A-Za-z]+$")

_LANGUAGE_CODES: Final[frozenset[str]] = frozenset(name.rstrip("_").lower() for name in Language.__members__)

_STATUS_BY_VALUE: Final[dict[str, TranslationStatus]] = {member.value: member for member in TranslationStatus}


# ---------------------------------------------------------------------------
# Argument checks


def _checked_int(value: object) -> int:
    if not isinstance(value, int):
        raise _type_error("int", value)
    return value


def _checked_selector(value: object) -> ColumnSelector:
    if not isinstance(value, ColumnSelector):
        raise _type_error("varno.tabular.ColumnSelector", value)
    return value


def _checked_import_options(value: object) -> TabularImportOptions:
    if not isinstance(value, TabularImportOptions):
        raise _type_error("varno.tabular.TabularImportOptions", value)
    return value


def _checked_layout(value: object) -> ResolvedTabularLayout:
    if not isinstance(value, ResolvedTabularLayout):
        raise _type_error("varno.tabular.ResolvedTabularLayout", value)
    return value


def _checked_column_entry(key: object, column: object) -> tuple[str, int]:
    if not isinstance(key, str):
        raise _type_error("str", key)
    if not isinstance(column, int):
        raise _type_error("int", column)
    return key, column


# ---------------------------------------------------------------------------
# Column selectors from what a user wrote


def selector_from_user(value: str, *, allow_absent: bool = True) -> ColumnSelector:
    """The selector for a column named by header text, by letters, "auto" or an absent word."""
    text = _checked_str(value).strip()
    allow = _checked_bool(allow_absent)
    key = text.lower()
    if not text or key == "auto":
        return ColumnSelector()
    if allow and (key == "absent" or key == "false" or key == "none" or key == "off"):
        return ColumnSelector.absent()
    if _looks_like_column_reference(text):
        return ColumnSelector.index_selector(column_reference_to_index(text))
    return ColumnSelector.name_selector(text)


def _looks_like_column_reference(value: str) -> bool:
    """Spreadsheet letters: one letter in either case, or two or three upper-case ones."""
    text = _checked_str(value).strip()
    if _COLUMN_LETTER_RE.fullmatch(text) is None:
        return False
    size = len(text)
    if size == 1:
        return True
    if size <= 3:
        return text.isupper()
    return False


def column_reference_to_index(value: str) -> int:
    """The zero-based column position of spreadsheet letters ("A" is 0, "AB" is 27)."""
    letters = _checked_str(value).strip().upper()
    if not _looks_like_column_reference(letters):
        raise ValueError("Column reference " + repr(value) + " must use spreadsheet letters such as A or AB")
    number = 0
    for letter in letters:
        number = number * 26 + (ord(letter) - 64)
    return number - 1


def _target_selectors_from_user(target_column: str, target_columns: object) -> dict[str, ColumnSelector]:
    """Target selectors by locale, from a mapping of locales and letters or from one column."""
    single = _checked_str(target_column)
    if target_columns is not None and target_columns:
        items = getattr(target_columns, "items")
        selectors: dict[str, ColumnSelector] = {}
        for item in items():
            if not isinstance(item, tuple) or len(item) != 2:
                raise _type_error("tuple[str, str]", item)
            key: object = item[0]
            value: object = item[1]
            if not isinstance(key, str) or not isinstance(value, str):
                raise TypeError(
                    "target_columns entries must map str to str; got "
                    + type(key).__name__
                    + " to "
                    + type(value).__name__
                )
            if _looks_like_column_reference(key):
                selectors[value] = selector_from_user(key, allow_absent=False)
            else:
                selectors[key] = selector_from_user(value, allow_absent=False)
        return selectors
    if single.strip().lower() == "auto":
        return {}
    return {"": selector_from_user(single, allow_absent=False)}


def build_import_options(
    *,
    header_mode: str = "auto",
    include_header_as_data: bool = False,
    source_column: str = "auto",
    target_column: str = "auto",
    target_columns: Mapping[str, str] | None = None,
    id_column: str = "auto",
    status_column: str = "auto",
    comment_column: str = "auto",
    sheet_name: str = "",
    sheet_index: int = 0,
    preserve_extra_columns: bool = True,
    strict_language_headers: bool = True,
) -> TabularImportOptions:
    """The import options from the plain keyword arguments of the public functions."""
    mode = HeaderMode(_checked_str(header_mode))
    include_header = _checked_bool(include_header_as_data)
    source = selector_from_user(source_column, allow_absent=False)
    targets = _target_selectors_from_user(target_column, target_columns)
    id_selector = selector_from_user(id_column, allow_absent=True)
    status_selector = selector_from_user(status_column, allow_absent=True)
    comment_selector = selector_from_user(comment_column, allow_absent=True)
    return TabularImportOptions(
        header_mode=mode,
        include_header_as_data=include_header,
        source_column=source,
        target_columns=targets,
        id_column=id_selector,
        status_column=status_selector,
        comment_column=comment_selector,
        sheet_name=_checked_str(sheet_name),
        sheet_index=_checked_int(sheet_index),
        preserve_extra_columns=_checked_bool(preserve_extra_columns),
        strict_language_headers=_checked_bool(strict_language_headers),
    )


def build_export_options(
    *,
    header_style: str = "generic",
    write_header: bool = True,
    source_column_name: str = "",
    target_column_name: str = "",
    include_id: bool = True,
    include_status: bool = True,
    include_comment: bool = True,
    include_target: bool = True,
    column_order: Iterable[object] = (),
) -> TabularExportOptions:
    """The export options from the plain keyword arguments of the exporters."""
    style = ExportHeaderStyle(_checked_str(header_style))
    header = _checked_bool(write_header)
    source_name = _checked_str(source_column_name)
    target_name = _checked_str(target_column_name)
    with_id = _checked_bool(include_id)
    with_status = _checked_bool(include_status)
    with_comment = _checked_bool(include_comment)
    with_target = _checked_bool(include_target)
    order = tuple(column_order)
    return TabularExportOptions(
        header_style=style,
        write_header=header,
        source_column_name=source_name,
        target_column_name=target_name,
        include_id=with_id,
        include_status=with_status,
        include_comment=with_comment,
        include_target=with_target,
        column_order=order,
    )


# ---------------------------------------------------------------------------
# Language headers and file-name locales


def normalize_language_header(value: str) -> str:
    """The canonical language tag of a header cell, key or locale; "" when it is none."""
    text = _checked_str(value).strip().lstrip("\ufeff")
    if _LANGUAGE_HEADER_RE.fullmatch(text) is None:
        return ""
    subtags = text.replace("_", "-").split("-")
    primary = subtags[0].lower()
    if primary not in _LANGUAGE_CODES:
        return ""
    parts = [primary]
    for subtag in subtags[1:]:
        size = len(subtag)
        if size == 4 and subtag.isalpha():
            parts.append(subtag[0].upper() + subtag[1:].lower())
        elif size == 2 and subtag.isalpha():
            parts.append(subtag.upper())
        elif size == 3 and subtag.isdigit():
            parts.append(subtag)
        else:
            parts.append(subtag.lower())
    return "-".join(parts)


def parse_base_lang(locale: str) -> str:
    """The lower-cased text before the first "-" or "_"; nothing is trimmed or checked."""
    return base_language(locale)


def _canonical_locale(locale: str) -> str:
    tag = normalize_language_header(locale)
    return tag if tag else locale


def _match_locale(locale: str, language_columns: Mapping[str, int]) -> int:
    """The column of a locale among language columns: exact tag, else a unique base language."""
    text = _checked_str(locale)
    if not text:
        return -1
    entries: list[tuple[str, int]] = []
    for key, column in language_columns.items():
        entries.append(_checked_column_entry(key, column))
    canonical = _canonical_locale(text)
    for key, column in entries:
        if key == canonical:
            return column
    base = parse_base_lang(text)
    found = -1
    count = 0
    for key, column in entries:
        if parse_base_lang(key) == base:
            found = column
            count += 1
    return found if count == 1 else -1


def infer_locales_from_filename(filepath: str) -> tuple[str, str | None]:
    """A source and target locale pair read from a file name such as en-de.csv, or ("", None)."""
    name = _checked_str(filepath).rsplit("/", 1)[-1]
    dot = name.rfind(".")
    stem = name[:dot] if dot >= 0 else name
    if "-" in stem:
        parts = stem.split("-")
        if len(parts) == 2:
            return _filename_locale_pair(parts[0], parts[1])
        if len(parts) == 4:
            return _filename_locale_pair(parts[0] + "-" + parts[1], parts[2] + "-" + parts[3])
    if "_" in stem:
        parts = stem.split("_")
        if len(parts) == 2:
            return _filename_locale_pair(parts[0], parts[1])
        if len(parts) == 4:
            return _filename_locale_pair(parts[0] + "_" + parts[1], parts[2] + "_" + parts[3])
    return "", None


def checked_extractor_arguments(
    filepath: object, source_locale: object, target_locale: object, options: object
) -> tuple[str, TabularImportOptions, str, str | None]:
    """The CSV and XLSX extractors' arguments, checked, with their locales
    settled: a missing source locale, and then a missing target locale too,
    come from the file name. Returns path, options, source and target."""
    if not isinstance(filepath, str):
        raise _type_error("str", filepath)
    if not isinstance(source_locale, str):
        raise _type_error("str", source_locale)
    if target_locale is not None and not isinstance(target_locale, str):
        raise _type_error("str or None", target_locale)
    if options is not None and not isinstance(options, TabularImportOptions):
        raise _type_error("varno.tabular.TabularImportOptions or None", options)
    source: str = source_locale
    target: str | None = target_locale
    if not source:
        source, inferred_target = infer_locales_from_filename(filepath)
        if not target:
            target = inferred_target
    return filepath, TabularImportOptions() if options is None else options, source, target


def _filename_locale_pair(source: str, target: str) -> tuple[str, str | None]:
    source_tag = normalize_language_header(source)
    target_tag = normalize_language_header(target)
    if not source_tag or not target_tag:
        return "", None
    return source_tag, target_tag


# ---------------------------------------------------------------------------
# Layout resolution


def _role_title(role: str) -> str:
    return role[:1].upper() + role[1:]


def _normalize_header_cells(raw_header_cells: Sequence[str]) -> list[str]:
    cells: list[str] = []
    for cell in raw_header_cells:
        cells.append(_checked_str(cell).strip())
    if cells:
        cells[0] = cells[0].lstrip("\ufeff")
    return cells


def _metadata_columns(header_cells: Sequence[str]) -> dict[str, int]:
    columns: dict[str, int] = {}
    for index, cell in enumerate(header_cells):
        role = _METADATA_ALIASES.get(_checked_str(cell).strip().lower())
        if role is not None and role not in columns:
            columns[role] = index
    return columns


def _language_columns(
    header_cells: Sequence[str], metadata_columns: Mapping[str, int], options: TabularImportOptions
) -> dict[str, int]:
    strict = _checked_import_options(options).strict_language_headers
    taken = set(metadata_columns.values())
    columns: dict[str, int] = {}
    for index, cell in enumerate(header_cells):
        if index in taken:
            continue
        tag = normalize_language_header(cell)
        if not tag:
            tag = _target_prefixed_tag(cell)
        if not tag:
            continue
        if tag in columns and strict:
            raise ValueError("Duplicate language header " + repr(tag) + " is ambiguous")
        columns[tag] = index
    return columns


_TARGET_PREFIX: Final = "target_"


def _target_prefixed_tag(cell: str) -> str:
    """The language of a "target_" header ("target_de"): the generic header
    style names each target column so when a table holds several."""
    text = cell.strip()
    if not text[: len(_TARGET_PREFIX)].lower() == _TARGET_PREFIX:
        return ""
    return normalize_language_header(text[len(_TARGET_PREFIX) :])


def _has_header(
    header_mode: HeaderMode, metadata_columns: Mapping[str, int], language_columns: Mapping[str, int]
) -> bool:
    if header_mode is HeaderMode.PRESENT:
        return True
    if header_mode is HeaderMode.ABSENT:
        return False
    return len(metadata_columns) > 0 or len(language_columns) > 0


def _resolve_selector(
    selector: ColumnSelector,
    has_header: bool,
    header_cells: Sequence[str],
    width: int,
    role: str,
    format_label: str,
) -> int:
    """The column of one explicit selector; -1 for an automatic or absent one."""
    checked = _checked_selector(selector)
    mode = checked.mode
    if mode is ColumnSelectorMode.AUTO or mode is ColumnSelectorMode.ABSENT:
        return -1
    if mode is ColumnSelectorMode.INDEX:
        index = checked.index
        if 0 <= index < width:
            return index
        raise ValueError(
            _role_title(role)
            + " column index "
            + str(index)
            + " is outside the "
            + format_label
            + " row width"
        )
    if not has_header:
        raise ValueError(_role_title(role) + " column selector " + repr(checked.name) + " requires a header row")
    wanted = checked.name.strip().lower()
    for index, cell in enumerate(header_cells):
        if cell.strip().lower() == wanted:
            return index
    raise ValueError(_role_title(role) + " column selector " + repr(checked.name) + " does not resolve")


def _resolve_source_column(
    selector: ColumnSelector,
    has_header: bool,
    header_cells: Sequence[str],
    metadata_columns: Mapping[str, int],
    language_columns: Mapping[str, int],
    source_locale: str,
    width: int,
    format_label: str,
) -> int:
    explicit = _resolve_selector(selector, has_header, header_cells, width, "source", format_label)
    if explicit >= 0:
        return explicit
    if not has_header:
        return 0
    matched = _match_locale(source_locale, language_columns)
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


def _resolve_target_columns(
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
            selector = _checked_selector(raw_selector)
            if locale == "" and target_locale is not None:
                locale = target_locale
            key = _canonical_locale(locale)
            column = _resolve_selector(selector, has_header, header_cells, width, "target", format_label)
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
    matched = _match_locale(target_locale, language_columns)
    if matched >= 0:
        targets[_canonical_locale(target_locale)] = matched
    elif metadata_target is not None:
        targets[_canonical_locale(target_locale)] = metadata_target
    return targets


def _resolve_optional_column(
    selector: ColumnSelector,
    role: str,
    has_header: bool,
    header_cells: Sequence[str],
    metadata_columns: Mapping[str, int],
    width: int,
    format_label: str,
) -> int:
    checked = _checked_selector(selector)
    if checked.mode is ColumnSelectorMode.AUTO:
        if not has_header:
            return -1
        column = metadata_columns.get(role)
        return -1 if column is None else column
    return _resolve_selector(checked, has_header, header_cells, width, role, format_label)


def _resolve_source_locale(source_locale: str, source_column: int, language_columns: Mapping[str, int]) -> str:
    for tag, column in language_columns.items():
        if column == source_column:
            return tag
    if not source_locale:
        return ""
    return _canonical_locale(source_locale)


def _resolve_target_locale(target_locale: str | None, targets: Mapping[str, int]) -> str | None:
    if target_locale is not None:
        return _canonical_locale(target_locale)
    if len(targets) == 1:
        for locale in targets:
            return locale if locale else None
    return None


def _resolve_target_locales(target_locale: str | None, targets: Mapping[str, int]) -> tuple[str, ...]:
    if target_locale is not None:
        return (_canonical_locale(target_locale),)
    return tuple(locale for locale in targets if locale)


def _extra_columns(header_cells: Sequence[str], width: int, used_columns: set[int], preserve: bool) -> dict[str, int]:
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


def resolve_tabular_layout(
    raw_header_cells: Sequence[str],
    row_width: int,
    options: TabularImportOptions,
    source_locale: str,
    target_locale: str | None,
    format_label: str,
) -> ResolvedTabularLayout:
    """The column layout of a table from its first row, the options and the caller's locales."""
    checked_options = _checked_import_options(options)
    width_given = _checked_int(row_width)
    caller_source = _checked_str(source_locale)
    caller_target = _checked_optional_str(target_locale)
    label = _checked_str(format_label)

    header_cells = _normalize_header_cells(raw_header_cells)
    metadata = _metadata_columns(header_cells)
    languages = _language_columns(header_cells, metadata, checked_options)
    has_header = _has_header(checked_options.header_mode, metadata, languages)
    if checked_options.header_mode is HeaderMode.PRESENT and len(raw_header_cells) == 0:
        raise ValueError(label.upper() + " header row is required but file is empty")
    width = max(width_given, len(header_cells), 1)

    source_column = _resolve_source_column(
        checked_options.source_column, has_header, header_cells, metadata, languages, caller_source, width, label
    )
    targets = _resolve_target_columns(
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
    resolved_source = _resolve_source_locale(caller_source, source_column, languages)
    resolved_target = _resolve_target_locale(caller_target, targets)
    resolved_targets = _resolve_target_locales(caller_target, targets)

    id_column = _resolve_optional_column(
        checked_options.id_column, "id", has_header, header_cells, metadata, width, label
    )
    status_column = _resolve_optional_column(
        checked_options.status_column, "status", has_header, header_cells, metadata, width, label
    )
    comment_column = _resolve_optional_column(
        checked_options.comment_column, "comment", has_header, header_cells, metadata, width, label
    )

    used = {source_column, id_column, status_column, comment_column}
    used.update(targets.values())
    extras = _extra_columns(header_cells, width, used, has_header and checked_options.preserve_extra_columns)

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


# ---------------------------------------------------------------------------
# Row records


def _cell(row: Sequence[str], index: int) -> str:
    """The cell at `index`, or "" for an absent column or a short row."""
    position = _checked_int(index)
    if position < 0:
        return ""
    if position >= len(row):
        return ""
    return _checked_str(row[position])


def _cell_at(row: Sequence[str], length: int, index: int) -> str:
    if index < 0 or index >= length:
        return ""
    return _checked_str(row[index])


def parse_status(value: str) -> TranslationStatus:
    """The status a cell names after trimming and lower-casing; UNKNOWN for anything else."""
    if not _checked_str(value):
        return TranslationStatus.UNKNOWN
    return _parse_status_cached(value)


@lru_cache(maxsize=64)
def _parse_status_cached(value: str) -> TranslationStatus:
    key = _checked_str(value).strip().lower()
    if not key:
        return TranslationStatus.UNKNOWN
    return _STATUS_BY_VALUE.get(key, TranslationStatus.UNKNOWN)


def ensure_single_target(layout: ResolvedTabularLayout, requested_target: str | None) -> str | None:
    """The target locale that a row's single target belongs to: the layout's own."""
    checked = _checked_layout(layout)
    _checked_optional_str(requested_target)
    return checked.target_locale


def tabular_row_id(row: Sequence[str], row_index: int, layout: ResolvedTabularLayout, format_label: str) -> str:
    """The unit id of one row: its id cell, else the format label and the row's index."""
    unit_id = _cell_at(row, len(row), layout.id_column)
    if not unit_id:
        unit_id = format_label + ":" + str(row_index)
    return unit_id


def make_tabular_data(
    row: Sequence[str],
    row_index: int,
    layout: ResolvedTabularLayout,
    format_label: str,
    target_locale: str | None,
) -> tuple[str, Data]:
    """One row as a unit id and a unit under `layout`."""
    index = _checked_int(row_index)
    checked = _checked_layout(layout)
    label = _checked_str(format_label)
    locale = _checked_optional_str(target_locale)

    length = len(row)
    unit_id = tabular_row_id(row, index, checked, label)
    status = parse_status(_cell_at(row, length, checked.status_column))

    targets: dict[str, TargetData] = {}
    single: str | None = None
    if locale is None:
        for key, column in checked.target_columns.items():
            target_key, target_column = _checked_column_entry(key, column)
            text = _cell_at(row, length, target_column)
            if not target_key:
                # A target column whose locale neither the header nor the
                # caller names (a generic "target" header) is the unit's
                # single target.
                single = text if text else None
                continue
            targets[target_key] = TargetData(text=text if text else None, status=status)
    else:
        column_for_locale = checked.target_columns.get(locale, -1)
        text = _cell_at(row, length, column_for_locale)
        single = text if text else None

    # Most rows have no comment and no extra cells: their unit shares the
    # empty containers instead of making its own.
    comments: list[Comment] = OMITTED_LIST
    comment = _cell_at(row, length, checked.comment_column).strip()
    if comment:
        comments = [Comment(context=comment)]

    extensions: dict[str, str] = OMITTED_DICT
    extra_columns = checked.extra_columns
    if extra_columns:
        found: dict[str, str] = {}
        for key, column in extra_columns.items():
            extra_key, extra_column = _checked_column_entry(key, column)
            value = _cell_at(row, length, extra_column)
            if value:
                found[extra_key] = value
        if found:
            extensions = found

    source = _cell_at(row, length, checked.source_column)
    return unit_id, Data(
        source=source,
        target=single,
        targets=targets if targets else OMITTED_DICT,
        status=status,
        comments=comments,
        extensions=extensions,
    )


# ---------------------------------------------------------------------------
# The import side shared by the CSV and XLSX extractors


# ---------------------------------------------------------------------------
# Export columns and records

# Keys that a record always fills from the unit itself; a target locale that
# spells one of them (Indonesian "id") must not replace its cell.
_RESERVED_RECORD_KEYS: Final = frozenset(("id", "source", "target", "status", "comment"))


def _checked_structure(value: object) -> Structure:
    if isinstance(value, (BaseStructure, StreamingStructure)):
        return value
    raise _type_error("union[varno.data.structure.BaseStructure, varno.data.structure.StreamingStructure]", value)


def _checked_export_options(value: object) -> TabularExportOptions:
    if not isinstance(value, TabularExportOptions):
        raise _type_error("varno.tabular.TabularExportOptions", value)
    return value


def _checked_data(value: object) -> Data:
    if not isinstance(value, Data):
        raise _type_error("varno.data.structure.Data", value)
    return value


def _document_target_locales(document: Structure) -> tuple[str, ...]:
    """The document's target locales: its tuple, else its one declared
    locale; an empty locale names none."""
    checked = _checked_structure(document)
    named = tuple(locale for locale in checked.target_locales if locale)
    if named:
        return named
    if checked.target_locale:
        return (checked.target_locale,)
    return ()


def _document_has_target(document: Structure) -> bool:
    checked = _checked_structure(document)
    return checked.target_locale is not None or len(checked.target_locales) > 0


def legacy_target_locale(document: Structure) -> str | None:
    """The locale that the units' single-target text belongs to: the declared
    target locale, else the document's only target locale, else none."""
    checked = _checked_structure(document)
    declared = checked.target_locale
    if declared:
        return declared
    distinct: list[str] = []
    for locale in checked.target_locales:
        if locale and locale not in distinct:
            distinct.append(locale)
    if len(distinct) == 1:
        return distinct[0]
    return None


def locale_target_text(unit: Data, locale: str, legacy_locale: str | None) -> str | None:
    """The unit's text for `locale`: its entry for that locale, else its
    single-target text when that belongs to `locale`. A unit never lends its
    single-target text, which is one locale's, to another locale."""
    checked = _checked_data(unit)
    key = _checked_str(locale)
    entry = get_target(checked, key)
    if entry is not None:
        return entry.text
    if legacy_locale is not None and same_locale(legacy_locale, key):
        return checked.target
    return None


def _source_export_name(document: Structure, options: TabularExportOptions) -> str:
    checked = _checked_structure(document)
    opts = _checked_export_options(options)
    if opts.source_column_name:
        return opts.source_column_name
    # A source locale that spells a column name of its own (Indonesian "id")
    # would make two columns of one name; such a source keeps the generic name.
    locale = checked.source_locale
    if opts.header_style is ExportHeaderStyle.LOCALE and locale and locale.lower() not in _RESERVED_RECORD_KEYS:
        return locale
    return "source"


def _target_export_name(document: Structure, options: TabularExportOptions) -> str:
    checked = _checked_structure(document)
    opts = _checked_export_options(options)
    if opts.target_column_name:
        return opts.target_column_name
    locale = checked.target_locale
    if opts.header_style is ExportHeaderStyle.LOCALE and locale and _locale_column_allowed(document, opts, locale):
        return locale
    return "target"


def _locale_column_allowed(document: Structure, options: TabularExportOptions, locale: str) -> bool:
    """Whether a target column may carry the bare locale as its header: not
    when that header would repeat another column's."""
    return locale.lower() not in _RESERVED_RECORD_KEYS and locale != _source_export_name(document, options)


def _target_export_name_for_locale(document: Structure, options: TabularExportOptions, locale: str) -> str:
    opts = _checked_export_options(options)
    text = _checked_str(locale)
    if len(_document_target_locales(document)) == 1:
        return _target_export_name(document, opts)
    if opts.header_style is ExportHeaderStyle.LOCALE and _locale_column_allowed(document, opts, text):
        return text
    return "target_" + text


def _target_export_names(document: Structure, options: TabularExportOptions) -> list[str]:
    opts = _checked_export_options(options)
    locales = _document_target_locales(document)
    if len(locales) > 1 and not opts.target_column_name:
        return [_target_export_name_for_locale(document, opts, locale) for locale in locales]
    return [_target_export_name(document, opts)]


def export_fieldnames(document: Structure, options: TabularExportOptions, *, translated: bool = False) -> list[str]:
    """The header row of a tabular export: the column names in order.

    `translated` tells that a unit of the document holds a translation: the
    target column is then written even when the document names no target
    locale, so that no translation is left out of the table.
    """
    checked = _checked_structure(document)
    opts = _checked_export_options(options)
    if opts.column_order:
        names: list[str] = []
        for name in opts.column_order:
            names.append(_checked_str(name))
        return names
    fieldnames: list[str] = []
    if opts.include_id:
        fieldnames.append("id")
    fieldnames.append(_source_export_name(checked, opts))
    if opts.include_target and (translated or _document_has_target(checked)):
        fieldnames.extend(_target_export_names(checked, opts))
    if opts.include_status:
        fieldnames.append("status")
    if opts.include_comment:
        fieldnames.append("comment")
    return fieldnames


def _first_non_unknown_status(unit: Data) -> TranslationStatus:
    checked = _checked_data(unit)
    for locale in checked.targets:
        status = target_status(checked, locale)
        if status is not TranslationStatus.UNKNOWN:
            return status
    return TranslationStatus.UNKNOWN


def _comment_text(unit: Data) -> str:
    texts: list[str] = []
    for comment in unit.comments:
        checked: object = comment
        if not isinstance(checked, Comment):
            raise _type_error("varno.data.structure.Comment", checked)
        if checked.context:
            texts.append(checked.context)
    return "; ".join(texts)


def export_record(
    document: Structure,
    unit_id: str,
    unit: Data,
    fieldnames: Sequence[str],
    options: TabularExportOptions,
) -> dict[str, str]:
    """One unit's row: a cell text for every column name, in column order."""
    return TabularRecordPlan(document, fieldnames, options).record(unit_id, unit)


# What a column's cell holds; a cell of a target locale is _CELL_LOCALE plus
# the locale's position among the document's target locales.
_CELL_EMPTY: Final = 0
_CELL_ID: Final = 1
_CELL_SOURCE: Final = 2
_CELL_SINGLE: Final = 3
_CELL_STATUS: Final = 4
_CELL_COMMENT: Final = 5
# The unit's one translation, in a document that names no target locale.
_CELL_ONLY: Final = 6
_CELL_LOCALE: Final = 7


class TabularRecordPlan:
    """What each column of one export holds, settled once from the document
    and the options, so that a unit's row costs only its own cells.

    A column's content follows from writing, in this order, the id, the
    source (under its header and under "source"), the single-target text
    (under the target header and under "target"), the status and the
    comment; then each target locale's text under its column name and under
    the bare locale. A locale never replaces one of the first entries, so a
    locale such as Indonesian "id" leaves the id column alone."""

    _document: Structure
    _names: list[str]
    _cells: list[int]
    _locales: tuple[str, ...]
    _legacy: str | None
    _status_from_targets: bool

    def __init__(self, document: Structure, fieldnames: Sequence[str], options: TabularExportOptions) -> None:
        checked = _checked_structure(document)
        opts = _checked_export_options(options)
        names: list[str] = []
        for name in fieldnames:
            names.append(_checked_str(name))
        source_name = _source_export_name(checked, opts)
        target_name = _target_export_name(checked, opts)
        locales = _document_target_locales(checked)
        single = _CELL_SINGLE if locales else _CELL_ONLY
        working: dict[str, int] = {}
        working["id"] = _CELL_ID
        working[source_name] = _CELL_SOURCE
        working["source"] = _CELL_SOURCE
        working[target_name] = single
        working["target"] = single
        working["status"] = _CELL_STATUS
        working["comment"] = _CELL_COMMENT
        protected = set(working)
        for position, locale in enumerate(locales):
            named = _target_export_name_for_locale(checked, opts, locale)
            if named == target_name or named not in protected:
                working[named] = _CELL_LOCALE + position
            if locale not in protected:
                working[locale] = _CELL_LOCALE + position
        self._document = checked
        self._names = names
        self._cells = [working.get(name, _CELL_EMPTY) for name in names]
        self._locales = locales
        self._legacy = legacy_target_locale(checked)
        self._status_from_targets = checked.target_locale is None

    def row(self, unit_id: str, unit: Data) -> list[str]:
        """The unit's cells, one per column name, in column order."""
        key = _checked_str(unit_id)
        data = _checked_data(unit)
        cells: list[str] = []
        for cell in self._cells:
            if cell == _CELL_ID:
                cells.append(key)
            elif cell == _CELL_SOURCE:
                cells.append(data.source)
            elif cell == _CELL_SINGLE:
                cells.append(data.target if data.target else "")
            elif cell == _CELL_STATUS:
                cells.append(self._status_text(data))
            elif cell == _CELL_COMMENT:
                cells.append(_comment_text(data))
            elif cell == _CELL_ONLY:
                only = target_text(data, None)
                cells.append(only if only else "")
            elif cell >= _CELL_LOCALE:
                text = locale_target_text(data, self._locales[cell - _CELL_LOCALE], self._legacy)
                cells.append(text if text else "")
            else:
                cells.append("")
        return cells

    def native_layout(self) -> tuple[tuple[int, ...], tuple[str, ...], tuple[str, ...], tuple[bool, ...], bool]:
        """What `row` settles once, for a writer that lays rows out natively:
        the cell kinds, the target locales, each lowered (as the lookup of a
        locale's entry compares keys) and whether the single-target text
        stands for it, and whether the status comes from the targets."""
        legacy = self._legacy
        folded = tuple(locale.lower() for locale in self._locales)
        legacy_columns = tuple(legacy is not None and same_locale(legacy, locale) for locale in self._locales)
        return tuple(self._cells), self._locales, folded, legacy_columns, self._status_from_targets

    def record(self, unit_id: str, unit: Data) -> dict[str, str]:
        """The unit's cells by column name, in column order."""
        record: dict[str, str] = {}
        for name, cell in zip(self._names, self.row(unit_id, unit)):
            record[name] = cell
        return record

    def _status_text(self, data: Data) -> str:
        status = data.status
        if self._status_from_targets and data.targets:
            first = _first_non_unknown_status(data)
            if first is not TranslationStatus.UNKNOWN:
                status = first
        if status is TranslationStatus.UNKNOWN:
            return ""
        text: str = status.value
        return text


def iter_items(document: Structure) -> Iterable[tuple[str, Data]]:
    """The document's pairs of unit id and unit; a streaming document's own one-pass items."""
    checked = _checked_structure(document)
    if isinstance(checked, BaseStructure):
        return checked.data.items()
    items: Iterable[tuple[str, Data]] = checked.items
    return items
