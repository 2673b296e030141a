"""The options of the CSV and XLSX readers and writers: their vocabulary, the
checks of their arguments, column selectors from what a user wrote, and the
locales a header cell or a file name spells.
"""

from __future__ import annotations

import re
from collections.abc import Iterable
from collections.abc import Mapping
from collections.abc import Sequence
from dataclasses import dataclass
from dataclasses import field
from typing import Final
from typing import TypeAlias

from varno.core.unit_names import unit_name
from varno.compat import StrEnum
from varno.type_checks import expected_type_error as _type_error
from varno.type_checks import checked_bool as _checked_bool
from varno.type_checks import checked_str as _checked_str
from varno.data.lang_codes import Language
from varno.data.locales import base_language
from varno.data.structure import BaseStructure
from varno.data.structure import StreamingStructure
from varno.data.structure import TranslationStatus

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
        return ColumnSelector(ColumnSelectorMode.INDEX, "", checked_int(index))

    @classmethod
    def absent(cls) -> ColumnSelector:
        return ColumnSelector(ColumnSelectorMode.ABSENT, "", -1)


def new_selector_map() -> dict[str, ColumnSelector]:
    return {}


@dataclass(frozen=True, slots=True)
class TabularImportOptions:
    """Everything that decides how the rows of a CSV file or worksheet become units."""

    header_mode: HeaderMode = HeaderMode.AUTO
    include_header_as_data: bool = False
    source_column: ColumnSelector = field(default_factory=ColumnSelector)
    target_columns: dict[str, ColumnSelector] = field(default_factory=new_selector_map)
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

# The extension under which a document read from a workbook names the sheet
# it was read from; a regeneration given no sheet writes into that one.
SHEET_EXTENSION = "sheet_name"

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
                f"CSV field of unit {unit_name(unit_id)} exceeds the {CSV_FIELD_CHARACTERS}-character field limit of CSV readers"
            )


_METADATA_ALIASES: Final[dict[str, str]] = {
    "id": "id",
    "source": "source",
    "target": "target",
    "status": "status",
    "comment": "comment",
}
METADATA_ALIASES = _METADATA_ALIASES

_LANGUAGE_HEADER_RE: Final = re.compile("^[A-Za-z]{2,3}(?:[-_][A-Za-z0-9]{2,8})*$")
LANGUAGE_HEADER_RE = _LANGUAGE_HEADER_RE

_COLUMN_LETTER_RE: Final = re.compile("^[A-Za-z]+$")
COLUMN_LETTER_RE = _COLUMN_LETTER_RE

_LANGUAGE_CODES: Final[frozenset[str]] = frozenset(name.rstrip("_").lower() for name in Language.__members__)
LANGUAGE_CODES = _LANGUAGE_CODES

_STATUS_BY_VALUE: Final[dict[str, TranslationStatus]] = {member.value: member for member in TranslationStatus}
STATUS_BY_VALUE = _STATUS_BY_VALUE


# ---------------------------------------------------------------------------
# Argument checks


def checked_int(value: object) -> int:
    if not isinstance(value, int):
        raise _type_error("int", value)
    return value


def checked_selector(value: object) -> ColumnSelector:
    if not isinstance(value, ColumnSelector):
        raise _type_error("varno.tabular.ColumnSelector", value)
    return value


def checked_import_options(value: object) -> TabularImportOptions:
    if not isinstance(value, TabularImportOptions):
        raise _type_error("varno.tabular.TabularImportOptions", value)
    return value


def checked_layout(value: object) -> ResolvedTabularLayout:
    if not isinstance(value, ResolvedTabularLayout):
        raise _type_error("varno.tabular.ResolvedTabularLayout", value)
    return value


def checked_column_entry(key: object, column: object) -> tuple[str, int]:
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
    if looks_like_column_reference(text):
        return ColumnSelector.index_selector(column_reference_to_index(text))
    return ColumnSelector.name_selector(text)


def looks_like_column_reference(value: str) -> bool:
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
_looks_like_column_reference = looks_like_column_reference


def column_reference_to_index(value: str) -> int:
    """The zero-based column position of spreadsheet letters ("A" is 0, "AB" is 27)."""
    letters = _checked_str(value).strip().upper()
    if not looks_like_column_reference(letters):
        raise ValueError("Column reference " + repr(value) + " must use spreadsheet letters such as A or AB")
    number = 0
    for letter in letters:
        number = number * 26 + (ord(letter) - 64)
    return number - 1


def target_selectors_from_user(target_column: str, target_columns: object) -> dict[str, ColumnSelector]:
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
            if looks_like_column_reference(key):
                selectors[value] = selector_from_user(key, allow_absent=False)
            else:
                selectors[key] = selector_from_user(value, allow_absent=False)
        return selectors
    if single.strip().lower() == "auto":
        return {}
    return {"": selector_from_user(single, allow_absent=False)}
_target_selectors_from_user = target_selectors_from_user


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
    targets = target_selectors_from_user(target_column, target_columns)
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
        sheet_index=checked_int(sheet_index),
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


def canonical_locale(locale: str) -> str:
    tag = normalize_language_header(locale)
    return tag if tag else locale
_canonical_locale = canonical_locale


def match_locale(locale: str, language_columns: Mapping[str, int]) -> int:
    """The column of a locale among language columns: exact tag, else a unique base language."""
    text = _checked_str(locale)
    if not text:
        return -1
    entries: list[tuple[str, int]] = []
    for key, column in language_columns.items():
        entries.append(checked_column_entry(key, column))
    canonical = canonical_locale(text)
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
_match_locale = match_locale


def infer_locales_from_filename(filepath: str) -> tuple[str, str | None]:
    """A source and target locale pair read from a file name such as en-de.csv, or ("", None)."""
    name = _checked_str(filepath).rsplit("/", 1)[-1]
    dot = name.rfind(".")
    stem = name[:dot] if dot >= 0 else name
    if "-" in stem:
        parts = stem.split("-")
        if len(parts) == 2:
            return filename_locale_pair(parts[0], parts[1])
        if len(parts) == 4:
            return filename_locale_pair(parts[0] + "-" + parts[1], parts[2] + "-" + parts[3])
    if "_" in stem:
        parts = stem.split("_")
        if len(parts) == 2:
            return filename_locale_pair(parts[0], parts[1])
        if len(parts) == 4:
            return filename_locale_pair(parts[0] + "_" + parts[1], parts[2] + "_" + parts[3])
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


def filename_locale_pair(source: str, target: str) -> tuple[str, str | None]:
    source_tag = normalize_language_header(source)
    target_tag = normalize_language_header(target)
    if not source_tag or not target_tag:
        return "", None
    return source_tag, target_tag
_filename_locale_pair = filename_locale_pair
