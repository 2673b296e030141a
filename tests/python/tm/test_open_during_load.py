"""A second client opens the memory (set-up, a lookup, a stream) while a load
runs: the reader neither fails nor waits for the load to end, even when an
index that spans the whole unit table is missing, and the load ends with the
rows it gives alone."""

from __future__ import annotations

import threading
import time
from collections.abc import Callable, Iterator

import psycopg
import pytest

from varno.data.structure import BaseStructure, Data, StreamingStructure, TargetData
from varno.database import connect_sync

_UNITS = 3000
_PAUSE_AT = 1500
# How long the paused load waits for the reader: a reader that waits on the
# load's locks is still waiting when this runs out.
_READER_BOUND = 20.0
_ROWS = (
    "SELECT unit_key, source_text, target_text, target_locale, usage_count FROM translation_units"
    " ORDER BY unit_key, target_locale"
)


def _unit(index: int) -> Data:
    return Data(
        source=f"Sentence number {index}",
        targets={"de": TargetData(text=f"Satz Nummer {index}"), "fr": TargetData(text=f"Phrase numéro {index}")},
    )


def _stored() -> BaseStructure:
    # The load's last unit, stored before it: the last batch meets it and is
    # merged through the unit table, not copied into the partition.
    last = _UNITS - 1
    return BaseStructure(source_locale="en", target_locale=None, target_locales=("de", "fr"),
                         data={f"k{last}": _unit(last)})


def _load(units: Iterator[tuple[str, Data]]) -> StreamingStructure:
    return StreamingStructure(source_locale="en", target_locale=None, items=units, target_locales=("de", "fr"))


def _plain_units() -> Iterator[tuple[str, Data]]:
    for index in range(_UNITS):
        yield f"k{index}", _unit(index)


def _rows(uri: str) -> list[tuple[object, ...]]:
    with psycopg.connect(uri) as conn:
        return conn.execute(_ROWS).fetchall()


class _Reader:
    """Opens the memory from a client of its own once the load is paused."""

    def __init__(self, uri: str, partitioned: bool, paused: threading.Event) -> None:
        self.uri = uri
        self.partitioned = partitioned
        self.paused = paused
        self.done = threading.Event()
        self.error: BaseException | None = None
        self.streamed: list[str] = []
        self.matched = 0
        self.setup_seconds = 0.0
        self.thread = threading.Thread(target=self._run)

    def _run(self) -> None:
        try:
            self.paused.wait(_READER_BOUND)
            memory = connect_sync(self.uri, pool_size=2, min_size=1)
            try:
                start = time.monotonic()
                memory.setup_sync(self.partitioned)
                self.setup_seconds = time.monotonic() - start
                results = memory.match_sync(source="Sentence number 2999", source_locale="en", target_locale="de")
                self.matched = len(results)

                async def stream() -> list[str]:
                    async with memory.stream(source_locale="en", target_locale="fr") as units:
                        return [key async for key, _ in units]

                self.streamed = memory._run_sync(stream(), "stream")
            finally:
                memory.close_sync()
        except BaseException as error:
            self.error = error
        finally:
            self.done.set()


# Indexes that a migration or an administrator may have dropped: the exact
# and in-context ones span the unit table, a fuzzy one its source locale's
# partition.
_DROPPED = ("idx_tu_match_exact", "idx_tu_match_ice")


def _indexes(uri: str) -> set[str]:
    with psycopg.connect(uri) as conn:
        return {str(row[0]) for row in conn.execute("SELECT indexname FROM pg_indexes").fetchall()}


@pytest.mark.parametrize("dropped", [False, True], ids=["indexed", "index-missing"])
@pytest.mark.parametrize("partitioned", [True, False])
def test_a_second_client_opens_the_memory_during_a_load(
    new_database: Callable[[], str], partitioned: bool, dropped: bool
) -> None:
    serial_uri, uri = new_database(), new_database()
    serial = connect_sync(serial_uri, pool_size=2, min_size=1)
    try:
        serial.setup_sync(partitioned)
        serial.load_sync(_stored(), progress=False)
        serial.load_sync(_load(_plain_units()), batch_size=200, progress=False)
    finally:
        serial.close_sync()

    paused = threading.Event()
    reader = _Reader(uri, partitioned, paused)
    waited: list[float] = []

    def units() -> Iterator[tuple[str, Data]]:
        for index in range(_UNITS):
            if index == _PAUSE_AT:
                # The load holds what its first batches wrote, uncommitted.
                paused.set()
                start = time.monotonic()
                reader.done.wait(_READER_BOUND)
                waited.append(time.monotonic() - start)
            yield f"k{index}", _unit(index)

    loader = connect_sync(uri, pool_size=2, min_size=1)
    try:
        loader.setup_sync(partitioned)
        loader.load_sync(_stored(), progress=False)
        fuzzy = sorted(name for name in _indexes(uri) if name.startswith("idx_tu_fuzzy_"))
        if dropped:
            with psycopg.connect(uri) as conn:
                for name in (*_DROPPED, fuzzy[0]):
                    conn.execute(f'DROP INDEX "{name}"')
        reader.thread.start()
        stats = loader.load_sync(_load(units()), batch_size=200, progress=False)
    finally:
        loader.close_sync()
        reader.thread.join()
    assert reader.error is None
    assert waited and waited[0] < _READER_BOUND / 2, "the reader waited for the load"
    assert reader.setup_seconds < 3.0
    # The reader saw the memory as committed before the load: one unit.
    assert reader.matched >= 1
    assert reader.streamed == [f"k{_UNITS - 1}"]
    assert stats.units_written == 2 * _UNITS
    assert _rows(uri) == _rows(serial_uri)
    # The indexes the reader did not wait to make are made once the load is over.
    assert set(_DROPPED) | set(fuzzy) <= _indexes(uri)
