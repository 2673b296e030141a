"""Documents are built with the cyclic collector paused, and the collector's
state is what the program left it whatever way the build ends."""

import gc
import threading
from collections.abc import Iterator

import pytest

import varno
import varno.importers as importers
from varno.core.collection import collection_paused, pause_depth

from varno.xliff.reader.extraction import XliffExtractor

from import_fixtures import PO_TEXT, XLIFF_MULTILINGUAL, XLIFF_SINGLE, tmx_text

_FILES = [
    ("de.po", PO_TEXT),
    ("single.xlf", XLIFF_SINGLE),
    ("multi.xlf", XLIFF_MULTILINGUAL),
    ("units.tmx", tmx_text(40)),
    ("strings.json", '{"a": {"b": "Hello %s", "c": "Bye"}}'),
    ("sheet.csv", "source,target\nHello,Hallo\nBye,Tschüss\n"),
]


@pytest.fixture
def collector_on() -> Iterator[None]:
    was = gc.isenabled()
    threshold = gc.get_threshold()
    gc.enable()
    try:
        yield
    finally:
        gc.set_threshold(*threshold)
        if not was:
            gc.disable()


class _Collections:
    """Counts the collections that run while it is installed: all of them,
    and those that run while a pause is in force."""

    def __init__(self) -> None:
        self.count = 0
        self.paused = 0

    def __call__(self, phase: str, info: dict) -> None:
        if phase == "start":
            self.count += 1
            self.paused += pause_depth() > 0

    def __enter__(self) -> "_Collections":
        gc.callbacks.append(self)
        return self

    def __exit__(self, *_: object) -> None:
        gc.callbacks.remove(self)


def _collected_one_by_one(items) -> dict:
    units = {}
    for unit_id, data in items:
        gc.collect()
        units.setdefault(unit_id, data)
    return units


def _built_with_the_collector_running(path: str) -> dict:
    # The stream road and the XLIFF extractor hand each unit over with the
    # collector as the caller left it; a collection after every unit shows
    # the build does not depend on the pause.
    if not path.endswith(".xlf"):
        return _collected_one_by_one(importers.stream_file(path).items)
    extractor = XliffExtractor(path)
    units = _collected_one_by_one(extractor.extract())
    if len(extractor.target_locales) > 1:
        units = importers._merge_xliff_identities(units)
    return importers._build_xliff_structure(extractor, units).data


@pytest.mark.parametrize(("name", "text"), _FILES)
def test_document_built_paused_equals_one_built_with_the_collector_running(
    write_file, collector_on, name: str, text: str
) -> None:
    path = write_file(name, text)
    gc.set_threshold(1, 1, 1)
    with _Collections() as collections:
        document = importers.import_file(path)
    assert collections.paused == 0
    assert gc.isenabled() and pause_depth() == 0
    assert varno.parse.file(path).data == document.data
    with _Collections() as collections:
        running = _built_with_the_collector_running(path)
    assert collections.count > 0
    assert list(document.data.items()) == list(running.items())


@pytest.mark.parametrize(
    ("name", "text"),
    [
        ("broken.xlf", XLIFF_SINGLE[: XLIFF_SINGLE.index("<trans-unit id=\"bye\"")] + "<trans-unit id=\"x\"><source>"),
        ("broken.po", 'msgid "a"\nmsgstr "b"\nmsgid "c"\nmsgstr \n'),
        ("broken.tmx", tmx_text(5)[:-30]),
    ],
)
@pytest.mark.parametrize("enabled", [True, False])
def test_collector_state_is_restored_after_an_error(write_file, collector_on, name: str, text: str, enabled: bool) -> None:
    path = write_file(name, text)
    if not enabled:
        gc.disable()
    with pytest.raises(Exception):
        importers.import_file(path)
    assert gc.isenabled() is enabled
    assert pause_depth() == 0


def test_collector_state_is_restored_after_an_early_close(write_file, collector_on) -> None:
    path = write_file("units.tmx", tmx_text(600))
    stream = importers.stream_file(path)
    items = iter(stream.items)
    next(items)
    assert gc.isenabled()
    items.close()
    assert gc.isenabled() and pause_depth() == 0

    def holding() -> Iterator[int]:
        with collection_paused():
            yield 1
            yield 2

    generator = holding()
    next(generator)
    assert not gc.isenabled() and pause_depth() == 1
    generator.close()
    assert gc.isenabled() and pause_depth() == 0


def test_pauses_nest_and_only_the_last_one_restores(collector_on) -> None:
    outer = collection_paused()
    with outer:
        with collection_paused():
            assert not gc.isenabled()
        assert not gc.isenabled() and pause_depth() == 1
        with pytest.raises(RuntimeError, match="collection pause is already in force"):
            outer.__enter__()
    assert gc.isenabled() and pause_depth() == 0
    outer.end()  # a second end does nothing
    assert gc.isenabled() and pause_depth() == 0


def test_pauses_of_several_threads_restore_once_all_have_ended(collector_on) -> None:
    entered = threading.Barrier(4)
    leave = threading.Event()

    def work() -> None:
        with collection_paused():
            entered.wait()
            leave.wait()

    threads = [threading.Thread(target=work) for _ in range(3)]
    for thread in threads:
        thread.start()
    entered.wait()
    assert not gc.isenabled() and pause_depth() == 3
    leave.set()
    for thread in threads:
        thread.join()
    assert gc.isenabled() and pause_depth() == 0
