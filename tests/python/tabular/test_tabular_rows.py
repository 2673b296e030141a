"""Row records: unit ids, status cells, targets, comments and extensions of one row."""

import threading

import pytest

from varno.data.structure import TranslationStatus
from varno.tabular import (
    ResolvedTabularLayout,
    _cell,
    _parse_status_cached,
    ensure_single_target,
    make_tabular_data,
    parse_status,
)


def layout(**fields):
    values = dict(
        has_header=True, include_header_as_data=False, source_column=1, target_columns={"de": 2, "fr": 3},
        id_column=0, status_column=4, comment_column=5, extra_columns={"note": 6}, source_locale="en",
        target_locale=None, target_locales=("de", "fr"), source_language="en", target_language=None,
        target_languages=("de", "fr"),
    )
    values.update(fields)
    return ResolvedTabularLayout(**values)


def test_full_row_without_target_locale():
    unit_id, data = make_tabular_data(
        ["k", " Hello ", "Hallo", "", " Reviewed ", "  a note  ", " keep "], 3, layout(), "csv", None
    )
    assert unit_id == "k"
    assert data.source == " Hello " and data.target is None
    assert list(data.targets) == ["de", "fr"]
    assert (data.targets["de"].text, data.targets["fr"].text) == ("Hallo", None)
    assert data.targets["fr"].status is TranslationStatus.REVIEWED is data.status
    assert [c.context for c in data.comments] == ["a note"]
    assert data.extensions == {"note": " keep "}


def test_empty_and_short_rows():
    unit_id, data = make_tabular_data([], 12, layout(), "csv", None)
    assert unit_id == "csv:12" and data.source == "" and data.status is TranslationStatus.UNKNOWN
    assert {k: v.text for k, v in data.targets.items()} == {"de": None, "fr": None}
    assert data.comments == [] and data.extensions == {}
    unit_id, data = make_tabular_data(["  ", "x"], 0, layout(), "xlsx", None)
    assert unit_id == "  " and data.source == "x"


def test_single_target():
    _, data = make_tabular_data(["", "s", "Hallo", "Salut"], 0, layout(target_locale="fr"), "csv", "fr")
    assert data.target == "Salut" and data.targets == {}
    _, data = make_tabular_data(["", "s", "Hallo"], 0, layout(), "csv", "ja")
    assert data.target is None and data.targets == {}
    # A target column of no known locale (a generic "target" header) is the
    # unit's single target, never dropped.
    _, data = make_tabular_data(["", "s", "t"], 0, layout(target_columns={"": 2}), "csv", None)
    assert data.targets == {} and data.target == "t"
    _, data = make_tabular_data(["", "s", ""], 0, layout(target_columns={"": 2}), "csv", None)
    assert data.target is None
    _, data = make_tabular_data(["", "s", "t"], 0, layout(target_columns={"": 2}), "csv", "")
    assert data.target == "t"


def test_absent_columns_and_types():
    bare = layout(id_column=-1, status_column=-1, comment_column=-1, extra_columns={}, target_columns={})
    unit_id, data = make_tabular_data(["a", "b"], 1, bare, "csv", None)
    assert unit_id == "csv:1" and data.source == "b"
    assert _cell(["a"], -1) == "" and _cell(["a"], 1) == "" and _cell(["a"], 0) == "a"
    with pytest.raises(TypeError):
        make_tabular_data(["a", 2], 0, bare, "csv", None)
    with pytest.raises(TypeError):
        make_tabular_data(["a"], "0", bare, "csv", None)
    with pytest.raises(TypeError):
        make_tabular_data(["a"], 0, {}, "csv", None)
    with pytest.raises(TypeError):
        make_tabular_data(["a"], 0, bare, "csv", 1)
    with pytest.raises(TypeError):
        make_tabular_data(["a"], 0, layout(extra_columns={"x": "1"}), "csv", None)


@pytest.mark.parametrize(
    ("cell", "status"),
    [
        (" Reviewed ", TranslationStatus.REVIEWED),
        ("APPROVED", TranslationStatus.APPROVED),
        ("new", TranslationStatus.NEW),
        ("draft", TranslationStatus.DRAFT),
        ("translated", TranslationStatus.TRANSLATED),
        ("rejected", TranslationStatus.REJECTED),
        ("unknown", TranslationStatus.UNKNOWN),
        ("   ", TranslationStatus.UNKNOWN),
        ("", TranslationStatus.UNKNOWN),
        ("fuzzy", TranslationStatus.UNKNOWN),
        ("final", TranslationStatus.UNKNOWN),
    ],
)
def test_parse_status(cell, status):
    assert parse_status(cell) is status


def test_status_cache_is_bounded_and_thread_safe():
    assert _parse_status_cached.cache_info().maxsize == 64
    results = []

    def work():
        results.append(all(parse_status(f" Draft{' ' * (i % 80)}") is TranslationStatus.DRAFT for i in range(2000)))

    threads = [threading.Thread(target=work) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [True] * 4
    assert _parse_status_cached.cache_info().currsize <= 64


def test_ensure_single_target():
    assert ensure_single_target(layout(target_locale="de"), "fr") == "de"
    assert ensure_single_target(layout(), "fr") is None
    with pytest.raises(TypeError):
        ensure_single_target(None, None)
