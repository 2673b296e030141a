"""Tabular options: enumerations, column selectors from user text, the option builders."""

import pytest

from varno.tabular import (
    ColumnSelector,
    ColumnSelectorMode,
    ExportHeaderStyle,
    HeaderMode,
    TabularExportOptions,
    TabularImportOptions,
    _looks_like_column_reference,
    _target_selectors_from_user,
    build_export_options,
    build_import_options,
    column_reference_to_index,
    selector_from_user,
)

AUTO = ColumnSelector.auto()


def test_enumerations_and_constructors():
    assert [m.value for m in HeaderMode] == ["auto", "present", "absent"]
    assert [m.value for m in ColumnSelectorMode] == ["auto", "name", "index", "absent"]
    assert [m.value for m in ExportHeaderStyle] == ["generic", "locale"]
    assert AUTO == ColumnSelector(ColumnSelectorMode.AUTO, "", -1)
    assert ColumnSelector.absent() == ColumnSelector(ColumnSelectorMode.ABSENT, "", -1)
    assert ColumnSelector.name_selector("Text") == ColumnSelector(ColumnSelectorMode.NAME, "Text", -1)
    assert ColumnSelector.index_selector(4) == ColumnSelector(ColumnSelectorMode.INDEX, "", 4)
    with pytest.raises(Exception):
        AUTO.index = 3  # frozen


@pytest.mark.parametrize(
    ("value", "allow_absent", "expected"),
    [
        ("", True, AUTO),
        ("   ", True, AUTO),
        ("auto", True, AUTO),
        ("  Auto ", False, AUTO),
        ("None", True, ColumnSelector.absent()),
        ("False", True, ColumnSelector.absent()),
        ("OFF", True, ColumnSelector.absent()),
        (" absent ", True, ColumnSelector.absent()),
        ("None", False, ColumnSelector.name_selector("None")),
        ("False", False, ColumnSelector.name_selector("False")),
        (" absent ", False, ColumnSelector.name_selector("absent")),
        ("OFF", False, ColumnSelector.index_selector(10301)),
        ("a", True, ColumnSelector.index_selector(0)),
        ("A", True, ColumnSelector.index_selector(0)),
        (" B ", True, ColumnSelector.index_selector(1)),
        ("AB", True, ColumnSelector.index_selector(27)),
        ("DE", True, ColumnSelector.index_selector(108)),
        ("EN", True, ColumnSelector.index_selector(143)),
        ("de", True, ColumnSelector.name_selector("de")),
        ("en", True, ColumnSelector.name_selector("en")),
        ("Ab", True, ColumnSelector.name_selector("Ab")),
        ("ABCD", True, ColumnSelector.name_selector("ABCD")),
        ("2", True, ColumnSelector.name_selector("2")),
        ("-1", True, ColumnSelector.name_selector("-1")),
        ("  Source Text ", True, ColumnSelector.name_selector("Source Text")),
    ],
)
def test_selector_from_user(value, allow_absent, expected):
    assert selector_from_user(value, allow_absent=allow_absent) == expected


@pytest.mark.parametrize(
    ("value", "expected"),
    [("A", 0), ("Z", 25), ("AA", 26), ("AB", 27), ("ZZ", 701), ("AAA", 702), ("XFD", 16383), ("ZZZ", 18277),
     (" ab ", 27)],
)
def test_column_reference_to_index(value, expected):
    assert column_reference_to_index(value) == expected


@pytest.mark.parametrize("value", ["AAAA", "A1", "1", "", "é"])
def test_column_reference_to_index_refuses(value):
    with pytest.raises(ValueError) as caught:
        column_reference_to_index(value)
    assert str(caught.value) == f"Column reference {value!r} must use spreadsheet letters such as A or AB"


def test_looks_like_column_reference():
    assert [_looks_like_column_reference(v) for v in ("b", "B", "AB", "XFD", "ab", "Ab", "en", "ABCD", "A-")] == [
        True, True, True, True, False, False, False, False, False,
    ]


def test_target_selectors():
    assert build_import_options(target_column="C").target_columns == {"": ColumnSelector.index_selector(2)}
    assert build_import_options(target_column="de").target_columns == {"": ColumnSelector.name_selector("de")}
    assert build_import_options(target_column="").target_columns == {"": AUTO}
    assert build_import_options().target_columns == {}
    # Letters as key map a column to a locale; otherwise a locale to a column.
    mapped = build_import_options(target_column="B", target_columns={"fr": "C", "D": "de"}).target_columns
    assert list(mapped.items()) == [("fr", ColumnSelector.index_selector(2)), ("de", ColumnSelector.index_selector(3))]
    assert build_import_options(target_columns={"DE": "B"}).target_columns == {"B": ColumnSelector.index_selector(108)}
    assert build_import_options(target_columns={"de": "none"}).target_columns == {
        "de": ColumnSelector.name_selector("none")
    }
    assert build_import_options(target_column="C", target_columns={}).target_columns == {
        "": ColumnSelector.index_selector(2)
    }
    # A later entry for the same locale replaces the earlier one in place.
    again = _target_selectors_from_user("auto", {"de": "B", "fr": "C", "A": "de"})
    assert list(again.items()) == [("de", ColumnSelector.index_selector(0)), ("fr", ColumnSelector.index_selector(2))]
    with pytest.raises(TypeError):
        _target_selectors_from_user("auto", {"de": 2})
    with pytest.raises(AttributeError):
        _target_selectors_from_user("auto", ["de"])


def test_build_import_options():
    assert build_import_options() == TabularImportOptions()
    options = build_import_options(source_column="none", id_column="none", status_column=" off ", comment_column="E",
                                   header_mode="present", sheet_index=-1, sheet_name="x")
    assert options.source_column == ColumnSelector.name_selector("none")
    assert options.id_column == ColumnSelector.absent()
    assert options.status_column == ColumnSelector.absent()
    assert options.comment_column == ColumnSelector.index_selector(4)
    assert options.header_mode is HeaderMode.PRESENT
    assert (options.sheet_index, options.sheet_name) == (-1, "x")
    # Fresh defaults for every record.
    assert TabularImportOptions().target_columns is not TabularImportOptions().target_columns


@pytest.mark.parametrize(
    ("kwargs", "error"),
    [
        ({"header_mode": "Present"}, ValueError),
        ({"header_mode": 1}, TypeError),
        ({"include_header_as_data": 1}, TypeError),
        ({"preserve_extra_columns": None}, TypeError),
        ({"source_column": 2}, TypeError),
        ({"sheet_index": "0"}, TypeError),
        ({"sheet_name": None}, TypeError),
        ({"strict_language_headers": "yes"}, TypeError),
    ],
)
def test_build_import_options_refuses(kwargs, error):
    with pytest.raises(error):
        build_import_options(**kwargs)


def test_build_export_options():
    assert build_export_options() == TabularExportOptions()
    options = build_export_options(header_style="locale", column_order=["id", "source", "id"], include_id=False)
    assert options.header_style is ExportHeaderStyle.LOCALE
    assert options.column_order == ("id", "source", "id")
    assert options.include_id is False
    assert build_export_options(column_order="ab").column_order == ("a", "b")
    with pytest.raises(ValueError):
        build_export_options(header_style="LOCALE")
    with pytest.raises(TypeError):
        build_export_options(column_order=3)
    with pytest.raises(TypeError):
        build_export_options(write_header=0)
