"""Layout resolution from a table's first row, the options and the caller's locales."""

import pytest

from varno.tabular import (
    ColumnSelector,
    ResolvedTabularLayout,
    TabularImportOptions,
    build_import_options,
    resolve_tabular_layout,
)


def resolve(header, *, width=None, source="", target=None, label="csv", **options):
    return resolve_tabular_layout(
        header, len(header) if width is None else width, build_import_options(**options), source, target, label
    )


def columns(layout):
    return (layout.source_column, layout.target_columns, layout.id_column, layout.status_column,
            layout.comment_column, layout.extra_columns)


def test_empty_first_row():
    with pytest.raises(ValueError, match="^CSV header row is required but file is empty$"):
        resolve([], header_mode="present")
    with pytest.raises(ValueError, match="^XLSX header row is required but file is empty$"):
        resolve([], header_mode="present", label="xlsx")
    layout = resolve([])
    assert not layout.has_header and columns(layout) == (0, {}, -1, -1, -1, {})
    # One empty cell is a row: a header that names nothing.
    layout = resolve([""], header_mode="present")
    assert layout.has_header and layout.source_column == 0 and layout.extra_columns == {}


def test_metadata_header():
    header = [" ID", "Source ", "TARGET", "status", "Comment"]
    layout = resolve(header)
    assert layout == ResolvedTabularLayout(
        has_header=True, include_header_as_data=False, source_column=1, target_columns={"": 2}, id_column=0,
        status_column=3, comment_column=4, extra_columns={}, source_locale="", target_locale=None,
        target_locales=(), source_language=None, target_language=None, target_languages=(),
    )
    with pytest.raises(AttributeError):
        layout.source_column = 0  # the layout is immutable
    layout = resolve(header, target="de_DE", include_header_as_data=True)
    assert layout.target_columns == {"de-DE": 2}
    assert (layout.target_locale, layout.target_locales, layout.target_language) == ("de-DE", ("de-DE",), "de")
    assert layout.target_languages == ("de",) and layout.include_header_as_data


def test_language_header():
    layout = resolve(["en", "de", "fr"])
    assert (layout.source_column, layout.target_columns) == (0, {"de": 1, "fr": 2})
    assert (layout.source_locale, layout.target_locale, layout.target_locales) == ("en", None, ("de", "fr"))
    assert (layout.source_language, layout.target_languages) == ("en", ("de", "fr"))
    layout = resolve(["en", "de", "fr"], source="de")
    assert (layout.source_column, layout.target_columns, layout.source_locale) == (1, {"en": 0, "fr": 2}, "de")
    # The header's tag overrides the caller's spelling.
    assert resolve(["EN_gb", "de"], source="en").source_locale == "en-GB"
    # With a target locale only the matching column is a target.
    layout = resolve(["en", "de", "fr"], target="FR")
    assert (layout.target_columns, layout.target_locale) == ({"fr": 2}, "fr")
    layout = resolve(["en", "de"], target="ja")
    assert (layout.target_columns, layout.target_locale, layout.target_locales) == ({}, "ja", ("ja",))


def test_ambiguous_base_language_takes_first_language_column():
    layout = resolve(["en-GB", "en-US", "de"], source="en")
    assert layout.source_column == 0 and layout.source_locale == "en-GB"
    assert layout.target_columns == {"en-US": 1, "de": 2}


def test_header_detection():
    layout = resolve(["Key", "Text", "Notes"])
    assert not layout.has_header and columns(layout) == (0, {}, -1, -1, -1, {})
    layout = resolve(["Term", "No"])
    assert layout.has_header and layout.source_column == 1 and layout.source_locale == "no"
    # The first non-metadata column when nothing else names the source.
    layout = resolve(["id", "Text"], header_mode="present")
    assert layout.source_column == 1 and layout.extra_columns == {}
    layout = resolve(["source", "target"], header_mode="absent")
    assert not layout.has_header and columns(layout) == (0, {}, -1, -1, -1, {})


def test_duplicate_language_headers():
    with pytest.raises(ValueError, match="^Duplicate language header 'en' is ambiguous$"):
        resolve(["en", "EN"])
    layout = resolve(["en", "EN", "de"], strict_language_headers=False)
    assert layout.source_column == 1 and layout.target_columns == {"de": 2}
    # A second ID is no metadata column and reads as the language id.
    layout = resolve(["ID", "EN", "ID"])
    assert layout.id_column == 0 and layout.source_column == 1 and layout.target_columns == {"id": 2}


def test_selectors():
    layout = resolve(["id", "  source text  ", "x"], source_column="Source Text")
    assert layout.source_column == 1
    with pytest.raises(ValueError, match="^Source column selector 'Source Text' requires a header row$"):
        resolve(["a", "b"], source_column="Source Text")
    with pytest.raises(ValueError, match="^Source column selector 'Nope' does not resolve$"):
        resolve(["source", "target"], source_column="Nope")
    with pytest.raises(ValueError, match="^Source column index 5 is outside the csv row width$"):
        resolve_tabular_layout(["a", "b", "c"], 3, TabularImportOptions(
            source_column=ColumnSelector.index_selector(5)), "", None, "csv")
    with pytest.raises(ValueError, match="^Comment column index 3 is outside the xlsx row width$"):
        resolve(["a", "b", "c"], comment_column="D", label="xlsx")
    # The width is the largest of the measured width and the header.
    assert resolve(["a", "b"], width=5, source_column="E").source_column == 4
    # An absent id column ignores a header cell that names it.
    assert resolve(["id", "source"], id_column="none").id_column == -1
    assert resolve(["id", "source"], id_column="B").id_column == 1


def test_target_selectors():
    options = TabularImportOptions(target_columns={"de": ColumnSelector.auto()})
    with pytest.raises(ValueError, match="^Target column selector for 'de' does not resolve$"):
        resolve_tabular_layout(["source", "x"], 2, options, "", None, "csv")
    layout = resolve(["source", "x"], target="fr", target_column="B")
    assert layout.target_columns == {"fr": 1} and layout.target_locale == "fr"
    layout = resolve(["a", "b", "c"], target_columns={"de_de": "B", "C": "fr"})
    assert not layout.has_header and layout.target_columns == {"de-DE": 1, "fr": 2}
    assert layout.target_locale is None and layout.target_locales == ("de-DE", "fr")
    with pytest.raises(ValueError, match="^Target column selector 'Text' requires a header row$"):
        resolve(["a", "b"], target_column="Text")


def test_extra_columns():
    layout = resolve(["source", "target", "Notes", ""])
    assert layout.extra_columns == {"Notes": 2, "column_3": 3}
    assert resolve(["source", "target", "Notes", ""], width=5).extra_columns == {
        "Notes": 2, "column_3": 3, "column_4": 4,
    }
    assert resolve(["source", "target", "Notes"], preserve_extra_columns=False).extra_columns == {}
    assert resolve(["a", "b", "c"]).extra_columns == {}
    layout = resolve(["source", "target", "de"])
    assert layout.target_columns == {"": 1} and layout.extra_columns == {"de": 2}
    assert layout.source_locale == "" and layout.target_locales == ()
    layout = resolve(["source", "target", "de"], target="de")
    assert layout.target_columns == {"de": 2} and layout.extra_columns == {"target": 1}
    # Repeated header texts share one key, the later column winning.
    assert resolve(["source", "x", "x"]).extra_columns == {"x": 2}


def test_argument_types():
    options = TabularImportOptions()
    with pytest.raises(TypeError):
        resolve_tabular_layout(["en", 3], 2, options, "", None, "csv")
    with pytest.raises(TypeError):
        resolve_tabular_layout(["en"], "1", options, "", None, "csv")
    with pytest.raises(TypeError):
        resolve_tabular_layout(["en"], 1, {}, "", None, "csv")
    with pytest.raises(TypeError):
        resolve_tabular_layout(["en"], 1, options, None, None, "csv")
    with pytest.raises(TypeError):
        resolve_tabular_layout(["en"], 1, options, "", 1, "csv")


@pytest.mark.parametrize(
    "header, targets",
    [
        # The generic export headers of a table with several target locales.
        (["id", "source", "target_de", "target_pt_BR", "status"], {"de": 2, "pt-BR": 3}),
        (["source", "Target_FR "], {"fr": 1}),
        # Not a language after the prefix: no target column.
        (["source", "target_notes"], {}),
    ],
)
def test_target_prefixed_headers_name_their_locale(header, targets):
    layout = resolve(header)
    assert layout.source_column == header.index("source") and layout.target_columns == targets
