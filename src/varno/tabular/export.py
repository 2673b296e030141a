"""The export side of the CSV and XLSX writers: the columns of a document and
the record of each unit.
"""

from __future__ import annotations

from collections.abc import Iterable
from collections.abc import Sequence
from typing import Final

from varno.type_checks import expected_type_error as _type_error
from varno.type_checks import checked_str as _checked_str
from varno.data.structure import BaseStructure
from varno.data.structure import Comment
from varno.data.structure import Data
from varno.data.structure import StreamingStructure
from varno.data.structure import TranslationStatus
from varno.data.targets import get_target
from varno.data.targets import same_locale
from varno.data.targets import target_status
from varno.data.targets import target_text
from varno.tabular.options import ExportHeaderStyle, Structure, TabularExportOptions

# ---------------------------------------------------------------------------
# Export columns and records

# Keys that a record always fills from the unit itself; a target locale that
# spells one of them (Indonesian "id") must not replace its cell.
RESERVED_RECORD_KEYS: Final = frozenset(("id", "source", "target", "status", "comment"))


def checked_structure(value: object) -> Structure:
    if isinstance(value, (BaseStructure, StreamingStructure)):
        return value
    raise _type_error("union[varno.data.structure.BaseStructure, varno.data.structure.StreamingStructure]", value)


def checked_export_options(value: object) -> TabularExportOptions:
    if not isinstance(value, TabularExportOptions):
        raise _type_error("varno.tabular.TabularExportOptions", value)
    return value


def checked_data(value: object) -> Data:
    if not isinstance(value, Data):
        raise _type_error("varno.data.structure.Data", value)
    return value


def document_target_locales(document: Structure) -> tuple[str, ...]:
    """The document's target locales: its tuple, else its one declared
    locale; an empty locale names none."""
    checked = checked_structure(document)
    named = tuple(locale for locale in checked.target_locales if locale)
    if named:
        return named
    if checked.target_locale:
        return (checked.target_locale,)
    return ()
_document_target_locales = document_target_locales


def document_holds_target(document: Structure) -> bool:
    checked = checked_structure(document)
    return checked.target_locale is not None or len(checked.target_locales) > 0
_document_has_target = document_holds_target


def legacy_target_locale(document: Structure) -> str | None:
    """The locale that the units' single-target text belongs to: the declared
    target locale, else the document's only target locale, else none."""
    checked = checked_structure(document)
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
    checked = checked_data(unit)
    key = _checked_str(locale)
    entry = get_target(checked, key)
    if entry is not None:
        return entry.text
    if legacy_locale is not None and same_locale(legacy_locale, key):
        return checked.target
    return None


def source_export_name(document: Structure, options: TabularExportOptions) -> str:
    checked = checked_structure(document)
    opts = checked_export_options(options)
    if opts.source_column_name:
        return opts.source_column_name
    # A source locale that spells a column name of its own (Indonesian "id")
    # would make two columns of one name; such a source keeps the generic name.
    locale = checked.source_locale
    if opts.header_style is ExportHeaderStyle.LOCALE and locale and locale.lower() not in RESERVED_RECORD_KEYS:
        return locale
    return "source"
_source_export_name = source_export_name


def target_export_name(document: Structure, options: TabularExportOptions) -> str:
    checked = checked_structure(document)
    opts = checked_export_options(options)
    if opts.target_column_name:
        return opts.target_column_name
    locale = checked.target_locale
    if opts.header_style is ExportHeaderStyle.LOCALE and locale and locale_column_allowed(document, opts, locale):
        return locale
    return "target"
_target_export_name = target_export_name


def locale_column_allowed(document: Structure, options: TabularExportOptions, locale: str) -> bool:
    """Whether a target column may carry the bare locale as its header: not
    when that header would repeat another column's."""
    return locale.lower() not in RESERVED_RECORD_KEYS and locale != source_export_name(document, options)


def target_export_name_for_locale(document: Structure, options: TabularExportOptions, locale: str) -> str:
    opts = checked_export_options(options)
    text = _checked_str(locale)
    if len(document_target_locales(document)) == 1:
        return target_export_name(document, opts)
    if opts.header_style is ExportHeaderStyle.LOCALE and locale_column_allowed(document, opts, text):
        return text
    return "target_" + text
_target_export_name_for_locale = target_export_name_for_locale


def target_export_names(document: Structure, options: TabularExportOptions) -> list[str]:
    opts = checked_export_options(options)
    locales = document_target_locales(document)
    if len(locales) > 1 and not opts.target_column_name:
        return [target_export_name_for_locale(document, opts, locale) for locale in locales]
    return [target_export_name(document, opts)]
_target_export_names = target_export_names


def export_fieldnames(document: Structure, options: TabularExportOptions, *, translated: bool = False) -> list[str]:
    """The header row of a tabular export: the column names in order.

    `translated` tells that a unit of the document holds a translation: the
    target column is then written even when the document names no target
    locale, so that no translation is left out of the table.
    """
    checked = checked_structure(document)
    opts = checked_export_options(options)
    if opts.column_order:
        names: list[str] = []
        for name in opts.column_order:
            names.append(_checked_str(name))
        return names
    fieldnames: list[str] = []
    if opts.include_id:
        fieldnames.append("id")
    fieldnames.append(source_export_name(checked, opts))
    if opts.include_target and (translated or document_holds_target(checked)):
        fieldnames.extend(target_export_names(checked, opts))
    if opts.include_status:
        fieldnames.append("status")
    if opts.include_comment:
        fieldnames.append("comment")
    return fieldnames


def first_non_unknown_status(unit: Data) -> TranslationStatus:
    checked = checked_data(unit)
    for locale in checked.targets:
        status = target_status(checked, locale)
        if status is not TranslationStatus.UNKNOWN:
            return status
    return TranslationStatus.UNKNOWN
_first_non_unknown_status = first_non_unknown_status


def comment_text(unit: Data) -> str:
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
CELL_EMPTY: Final = 0
CELL_ID: Final = 1
CELL_SOURCE: Final = 2
CELL_SINGLE: Final = 3
CELL_STATUS: Final = 4
CELL_COMMENT: Final = 5
# The unit's one translation, in a document that names no target locale.
CELL_ONLY: Final = 6
CELL_LOCALE: Final = 7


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
        checked = checked_structure(document)
        opts = checked_export_options(options)
        names: list[str] = []
        for name in fieldnames:
            names.append(_checked_str(name))
        source_name = source_export_name(checked, opts)
        target_name = target_export_name(checked, opts)
        locales = document_target_locales(checked)
        single = CELL_SINGLE if locales else CELL_ONLY
        working: dict[str, int] = {}
        working["id"] = CELL_ID
        working[source_name] = CELL_SOURCE
        working["source"] = CELL_SOURCE
        working[target_name] = single
        working["target"] = single
        working["status"] = CELL_STATUS
        working["comment"] = CELL_COMMENT
        protected = set(working)
        for position, locale in enumerate(locales):
            named = target_export_name_for_locale(checked, opts, locale)
            if named == target_name or named not in protected:
                working[named] = CELL_LOCALE + position
            if locale not in protected:
                working[locale] = CELL_LOCALE + position
        self._document = checked
        self._names = names
        self._cells = [working.get(name, CELL_EMPTY) for name in names]
        self._locales = locales
        self._legacy = legacy_target_locale(checked)
        self._status_from_targets = checked.target_locale is None

    def row(self, unit_id: str, unit: Data) -> list[str]:
        """The unit's cells, one per column name, in column order."""
        key = _checked_str(unit_id)
        data = checked_data(unit)
        cells: list[str] = []
        for cell in self._cells:
            if cell == CELL_ID:
                cells.append(key)
            elif cell == CELL_SOURCE:
                cells.append(data.source)
            elif cell == CELL_SINGLE:
                cells.append(data.target if data.target else "")
            elif cell == CELL_STATUS:
                cells.append(self._status_text(data))
            elif cell == CELL_COMMENT:
                cells.append(comment_text(data))
            elif cell == CELL_ONLY:
                only = target_text(data, None)
                cells.append(only if only else "")
            elif cell >= CELL_LOCALE:
                text = locale_target_text(data, self._locales[cell - CELL_LOCALE], self._legacy)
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
            first = first_non_unknown_status(data)
            if first is not TranslationStatus.UNKNOWN:
                status = first
        if status is TranslationStatus.UNKNOWN:
            return ""
        text: str = status.value
        return text


def iter_items(document: Structure) -> Iterable[tuple[str, Data]]:
    """The document's pairs of unit id and unit; a streaming document's own one-pass items."""
    checked = checked_structure(document)
    if isinstance(checked, BaseStructure):
        return checked.data.items()
    items: Iterable[tuple[str, Data]] = checked.items
    return items


# Whether a document has a target, as the writers outside the layout ask it.
document_has_target = document_holds_target
