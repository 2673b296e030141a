"""One data row turned into one unit under a resolved layout, with the unit id
that reading and regeneration both give it.
"""

from __future__ import annotations

from collections.abc import Sequence
from functools import lru_cache

from varno.type_checks import checked_optional_str as _checked_optional_str
from varno.type_checks import checked_str as _checked_str
from varno.data.structure import OMITTED_DICT
from varno.data.structure import OMITTED_LIST
from varno.data.structure import Comment
from varno.data.structure import Data
from varno.data.structure import TargetData
from varno.data.structure import TranslationStatus
from varno.tabular.options import ResolvedTabularLayout, STATUS_BY_VALUE, STATUS_BY_VALUE as _STATUS_BY_VALUE, checked_column_entry, checked_int, checked_layout

# ---------------------------------------------------------------------------
# Row records


def cell(row: Sequence[str], index: int) -> str:
    """The cell at `index`, or "" for an absent column or a short row."""
    position = checked_int(index)
    if position < 0:
        return ""
    if position >= len(row):
        return ""
    return _checked_str(row[position])
_cell = cell


def cell_at(row: Sequence[str], length: int, index: int) -> str:
    if index < 0 or index >= length:
        return ""
    return _checked_str(row[index])


def parse_status(value: str) -> TranslationStatus:
    """The status a cell names after trimming and lower-casing; UNKNOWN for anything else."""
    if not _checked_str(value):
        return TranslationStatus.UNKNOWN
    return parse_status_cached(value)


@lru_cache(maxsize=64)
def parse_status_cached(value: str) -> TranslationStatus:
    key = _checked_str(value).strip().lower()
    if not key:
        return TranslationStatus.UNKNOWN
    return STATUS_BY_VALUE.get(key, TranslationStatus.UNKNOWN)
_parse_status_cached = parse_status_cached


def ensure_single_target(layout: ResolvedTabularLayout, requested_target: str | None) -> str | None:
    """The target locale that a row's single target belongs to: the layout's own."""
    checked = checked_layout(layout)
    _checked_optional_str(requested_target)
    return checked.target_locale


def tabular_row_id(row: Sequence[str], row_index: int, layout: ResolvedTabularLayout, format_label: str) -> str:
    """The unit id of one row: its id cell, else the format label and the row's index."""
    unit_id = cell_at(row, len(row), layout.id_column)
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
    index = checked_int(row_index)
    checked = checked_layout(layout)
    label = _checked_str(format_label)
    locale = _checked_optional_str(target_locale)

    length = len(row)
    unit_id = tabular_row_id(row, index, checked, label)
    status = parse_status(cell_at(row, length, checked.status_column))

    targets: dict[str, TargetData] = {}
    single: str | None = None
    if locale is None:
        for key, column in checked.target_columns.items():
            target_key, target_column = checked_column_entry(key, column)
            text = cell_at(row, length, target_column)
            if not target_key:
                # A target column whose locale neither the header nor the
                # caller names (a generic "target" header) is the unit's
                # single target.
                single = text if text else None
                continue
            targets[target_key] = TargetData(text=text if text else None, status=status)
    else:
        column_for_locale = checked.target_columns.get(locale, -1)
        text = cell_at(row, length, column_for_locale)
        single = text if text else None

    # Most rows have no comment and no extra cells: their unit shares the
    # empty containers instead of making its own.
    comments: list[Comment] = OMITTED_LIST
    comment = cell_at(row, length, checked.comment_column).strip()
    if comment:
        comments = [Comment(context=comment)]

    extensions: dict[str, str] = OMITTED_DICT
    extra_columns = checked.extra_columns
    if extra_columns:
        found: dict[str, str] = {}
        for key, column in extra_columns.items():
            extra_key, extra_column = checked_column_entry(key, column)
            value = cell_at(row, length, extra_column)
            if value:
                found[extra_key] = value
        if found:
            extensions = found

    source = cell_at(row, length, checked.source_column)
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
