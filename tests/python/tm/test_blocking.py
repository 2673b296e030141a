"""The blocking API: a handle from `connect_sync` owns one event-loop thread
on which its pools live and every `*_sync` call runs."""

from __future__ import annotations

import threading
from concurrent.futures import ThreadPoolExecutor

import psycopg
import pytest

from varno.database import connect, connect_sync


def _loop_threads() -> list[threading.Thread]:
    return [t for t in threading.enumerate() if t.name == "varno-tm-loop"]


def _connections(database_uri: str) -> int:
    dbname = psycopg.conninfo.conninfo_to_dict(database_uri)["dbname"]
    with psycopg.connect(database_uri.replace(f"dbname={dbname}", "dbname=postgres")) as conn:
        row = conn.execute("SELECT count(*) FROM pg_stat_activity WHERE datname = %s", (dbname,)).fetchone()
        return int(row[0])


def test_many_blocking_calls_in_a_row_and_from_two_threads(database_uri: str) -> None:
    memory = connect_sync(database_uri, pool_size=4, min_size=2)
    try:
        memory.setup_sync()
        for _ in range(20):
            assert memory.reindex_placeholders_sync() == 0
        with ThreadPoolExecutor(max_workers=2) as executor:
            futures = [executor.submit(memory.setup_sync if i % 2 else memory.reindex_placeholders_sync) for i in range(20)]
            results = [future.result() for future in futures]
        assert results == [0, None] * 10
    finally:
        memory.close_sync()
    assert _loop_threads() == []
    assert _connections(database_uri) == 0
    memory.close_sync()
    with pytest.raises(RuntimeError, match="closed"):
        memory.reindex_placeholders_sync()


def test_failed_connect_sync_stops_its_thread(pg_cluster) -> None:  # type: ignore[no-untyped-def]
    with pytest.raises(ConnectionError):
        connect_sync(pg_cluster.uri("no_such_database"), timeout=1)
    assert _loop_threads() == []


@pytest.mark.asyncio
async def test_blocking_calls_refuse_a_running_loop_and_async_handles(database_uri: str) -> None:
    with pytest.raises(RuntimeError, match="running event loop"):
        connect_sync(database_uri)
    memory = await connect(database_uri)
    try:
        with pytest.raises(RuntimeError, match="connect_sync"):
            memory.setup_sync()
    finally:
        await memory.close()
    assert _loop_threads() == []


def test_async_with_on_the_loop_thread(database_uri: str) -> None:
    memory = connect_sync(database_uri)
    try:
        async def body() -> None:
            async with memory as entered:
                assert entered is memory
                raise ValueError("inside")

        with pytest.raises(ValueError, match="inside"):
            memory._event_loop.run(body())  # type: ignore[union-attr]
        assert memory._pools.writer.closed
    finally:
        memory.close_sync()
    assert _loop_threads() == []
