import sys
import threading
import types
from pathlib import Path

import pytest

from varno.data.structure import Data, TargetData
from varno.data.targets import (
    _close_iterator,
    _discovering_items,
    _LazyVarnoItems,
    _NativeTargetItems,
    _SplitLifetime,
)
from varno.exporters.varno import _export_varno
from varno.io.atomic import AsyncExportCancelled

from .conftest import CountingEvent, Source, streaming


def spool(path, units, target_locale=None):
    _export_varno(streaming(iter(units), target_locale), path, None)
    return path


def open_lifetime():
    lifetime = _SplitLifetime()
    lifetime.active = True
    return lifetime


# --- discovering the locales of the source --------------------------------------


def test_discovery_records_target_keys_in_first_seen_order():
    units = [
        ("a", Data("a", targets={"es": TargetData("x"), "": TargetData("x"), "de": TargetData("x")})),
        ("b", Data("b", "legacy", targets={"fr": TargetData("x"), "es": TargetData("x")})),
    ]
    source = Source(units)
    locales = ["de"]
    passed = list(_discovering_items(source, locales, None))
    assert [id(unit) for _, unit in passed] == [id(unit) for _, unit in units]
    assert locales == ["de", "es", "fr"] and source.closed == 1


def test_discovery_stops_before_the_unit_past_the_limit():
    locales = [f"l{i}" for i in range(255)]
    units = [("a", Data("a", targets={"l0": TargetData("x"), "new": TargetData("x")})),
             ("b", Data("b", targets={"another": TargetData("x")}))]
    source = Source(units)
    iterator = _discovering_items(source, locales, None)
    assert next(iterator)[0] == "a"
    with pytest.raises(ValueError, match="^target split supports at most 256 locales$"):
        next(iterator)
    assert locales[-2:] == ["new", "another"] and source.closed == 1


def test_discovery_sees_cancellation_before_the_next_unit():
    event = threading.Event()
    source = Source([("a", Data("a", targets={"de": TargetData("x")})), ("b", Data("b", targets={"fr": TargetData("y")}))])
    locales = []
    iterator = _discovering_items(source, locales, event)
    next(iterator)
    event.set()
    with pytest.raises(AsyncExportCancelled):
        next(iterator)
    assert locales == ["de"] and source.closed == 1


def test_discovery_checks_items_and_leaves_unclosable_sources_alone():
    with pytest.raises(TypeError):
        list(_discovering_items([("a", "not a unit")], [], None))
    assert list(_discovering_items(iter([("a", Data("a"))]), [], None))[0][0] == "a"
    with pytest.raises(TypeError):
        _discovering_items([], ("de",), None)


def test_close_iterator_calls_close_only_when_there_is_one():
    source = Source([])
    _close_iterator(source)
    _close_iterator(object())
    assert source.closed == 1


# --- the source spool reduced to one locale ----------------------------------------


def test_native_target_items_choose_by_locale(tmp_path):
    path = spool(
        tmp_path / "source.varno",
        [
            ("t", Data("a", targets={"de": TargetData("de-a"), "fr": TargetData("fr-a")})),
            ("legacy", Data("b", "legacy-b")),
            ("none", Data("c")),
        ],
    )
    keep = [(i, u.target, u.targets) for i, u in _NativeTargetItems(path, "de", "de", True, None)]
    assert keep == [("t", "de-a", {}), ("legacy", "legacy-b", {}), ("none", None, {})]
    other = [(i, u.target) for i, u in _NativeTargetItems(path, "fr", "de", False, None)]
    assert other == [("t", "fr-a")]
    # Every iteration reads the file from the start.
    items = _NativeTargetItems(path, "fr", None, True, None)
    assert list(items) == list(items)


def test_native_target_items_check_cancellation_once_per_batch(tmp_path):
    empty = spool(tmp_path / "empty.varno", [])
    event = CountingEvent(after=10)
    assert list(_NativeTargetItems(empty, "de", None, True, event)) == []
    assert event.checks == 1

    many = spool(tmp_path / "many.varno", [(f"u{i}", Data(f"s{i}")) for i in range(300)])
    event = CountingEvent(after=1)
    iterator = iter(_NativeTargetItems(many, "de", None, True, event))
    read = 0
    with pytest.raises(AsyncExportCancelled):
        for _ in iterator:
            read += 1
    assert read == 256


@pytest.mark.parametrize(
    "arguments",
    [("de", "de", 1, None), (3, None, True, None), ("de", 7, True, None)],
)
def test_native_target_items_check_their_arguments(tmp_path, arguments):
    with pytest.raises(TypeError):
        _NativeTargetItems(tmp_path / "x.varno", *arguments)


def test_native_target_items_of_a_missing_file(tmp_path):
    with pytest.raises(FileNotFoundError):
        list(_NativeTargetItems(tmp_path / "missing.varno", "de", None, True, None))


# --- documents handed out by the split ----------------------------------------------


def test_lazy_items_refuse_to_start_once_the_split_closed(tmp_path):
    path = spool(tmp_path / "target-0.varno", [("a", Data("a"))])
    active = set()
    lifetime = open_lifetime()
    items = _LazyVarnoItems(path, active, lifetime)
    assert [unit_id for unit_id, _ in items] == ["a"] and active == set()
    lifetime.active = False
    iterator = iter(items)
    with pytest.raises(FileNotFoundError) as raised:
        next(iterator)
    assert str(raised.value) == str(path) and active == set()


def test_lazy_items_close_their_pass_on_every_way_out(tmp_path):
    path = spool(tmp_path / "target-0.varno", [("a", Data("a")), ("b", Data("b")), ("c", Data("c"))])
    active = set()
    lifetime = open_lifetime()
    items = _LazyVarnoItems(path, active, lifetime)
    first = iter(items)
    next(first)
    (extraction,) = active
    first.close()
    assert active == set()
    with pytest.raises(StopIteration):
        next(extraction)

    stopped = iter(items)
    next(stopped)
    lifetime.active = False
    # A pass cut short by the split's close must not look like a complete document.
    with pytest.raises(RuntimeError, match="closed before this document was read to its end"):
        next(stopped)
    assert active == set()
    with pytest.raises(StopIteration):
        next(stopped)


def test_lazy_items_of_a_broken_spool_clean_up(tmp_path):
    path = tmp_path / "target-0.varno"
    path.write_text("not a varno document\n")
    active = set()
    with pytest.raises(ValueError):
        list(_LazyVarnoItems(path, active, open_lifetime()))
    assert active == set()


@pytest.mark.parametrize("arguments", [(list(), _SplitLifetime()), (set(), object())])
def test_lazy_items_check_their_arguments(tmp_path, arguments):
    with pytest.raises(TypeError):
        _LazyVarnoItems(tmp_path / "x.varno", *arguments)


@pytest.fixture
def fake_extraction(monkeypatch):
    """An extractor module whose passes yield what the test asks for."""

    def install(extract):
        module = types.ModuleType("varno.parsers.varno.extraction")

        class VarnoExtractor:
            def __init__(self, filepath, *, eager):
                self.filepath = filepath

            def extract(self):
                return extract()

        module.VarnoExtractor = VarnoExtractor
        monkeypatch.setitem(sys.modules, "varno.parsers.varno.extraction", module)

    return install


def test_lazy_items_need_a_closable_extraction(fake_extraction):
    fake_extraction(lambda: iter([("a", Data("a"))]))
    active = set()
    with pytest.raises(RuntimeError, match="^Varno extraction iterator is not closable$"):
        list(_LazyVarnoItems(Path("x.varno"), active, open_lifetime()))
    assert active == set()


def test_lazy_items_check_what_the_extraction_yields(fake_extraction):
    source = Source([("a", Data("a")), ("b", "not a unit")])
    fake_extraction(lambda: source)
    active = set()
    with pytest.raises(TypeError):
        list(_LazyVarnoItems(Path("x.varno"), active, open_lifetime()))
    assert active == set() and source.closed == 1
