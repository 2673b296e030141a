"""Opening the translation memory: argument checks, pools, health and version
checks, clean-up on failure, connection strings and masked log lines."""

from __future__ import annotations

import asyncio
import logging
import re
import socket
import time
from collections.abc import Iterator
from pathlib import Path

import psycopg
import pytest

from varno.db.connection import (
    WriterReaderPool,
    _connection_info,
    _pg_major_version,
    _resolve_password_factory,
    _sanitize_uri,
    connect,
)
from varno.db.operations import TranslationMemory

from .conftest import Cluster
from .helpers import captured_log

_OTHER_TASKS_GONE_TIMEOUT = 5.0


@pytest.mark.asyncio
@pytest.mark.parametrize(
    ("kwargs", "message"),
    [
        ({"pool_size": 0, "min_size": -1, "password": "a", "password_factory": str}, "pool_size must be at least 1"),
        ({"min_size": -1, "timeout": 0}, "min_size cannot be negative"),
        ({"timeout": 0}, "timeout must be greater than 0"),
        ({"timeout": -1}, "timeout must be greater than 0"),
        ({"password": "", "password_factory": str}, "Pass either password or password_factory, not both"),
    ],
)
async def test_value_checks_run_when_awaited(kwargs: dict, message: str) -> None:
    coroutine = connect("host=/nonexistent", **kwargs)
    with captured_log() as log, pytest.raises(ValueError, match=message):
        await coroutine
    assert log.records == []


@pytest.mark.compiled_only
@pytest.mark.parametrize("kwargs", [{"ssl": 1}, {"pipeline": 0}, {"pool_size": "4"}, {"reader_uri": 5}])
def test_type_checks_at_the_call(kwargs: dict) -> None:
    with pytest.raises(TypeError, match="object expected; got"):
        connect("host=x", **kwargs)
    with pytest.raises(TypeError, match="object expected; got"):
        connect(None)  # type: ignore[arg-type]


@pytest.mark.asyncio
async def test_single_pool_serves_both_roles(pg_cluster: Cluster, database_uri: str) -> None:
    with captured_log() as log:
        memory = await connect(database_uri, pool_size=4, min_size=10)
    try:
        assert isinstance(memory, TranslationMemory)
        assert memory._pools.reader is memory._pools.writer
        assert memory._pools.writer.min_size == 4 and memory._pools.writer.max_size == 4
        assert memory._pools.writer.name == "varno-writer"
        info = log.messages(logging.INFO)
        assert info[0].endswith("(pool_size=4, min_size=4, ssl=False)")
        assert re.fullmatch(r"PostgreSQL \d+ detected; pipeline mode enabled\.", info[1])
        assert info[-1] == "Database connection established successfully."
    finally:
        with captured_log() as log:
            await memory.close()
        assert log.messages() == ["Closing database connection pools", "Closing database connection pools"]
    assert memory._pools.writer.closed


@pytest.mark.asyncio
async def test_reader_uri_equal_to_uri_opens_a_second_pool(database_uri: str) -> None:
    async with await connect(database_uri, reader_uri=database_uri, pipeline=False) as memory:
        pools = memory._pools
        assert pools.reader is not pools.writer and pools.reader.name == "varno-reader"
    assert pools.writer.closed and pools.reader.closed


@pytest.mark.asyncio
async def test_failed_reader_closes_both_pools_and_logs_once(pg_cluster: Cluster, database_uri: str) -> None:
    bad_reader = pg_cluster.uri("no_such_database")
    with captured_log() as log, pytest.raises(ConnectionError) as caught:
        await connect(database_uri, reader_uri=bad_reader, timeout=1)
    message = str(caught.value)
    assert message.startswith("Database health check failed for 'reader'. ")
    assert caught.value.__cause__ is None and caught.value.__context__ is not None
    assert log.messages(logging.ERROR) == [f"Database connection failed for {_sanitize_uri(database_uri)}"]
    assert not [t for t in asyncio.all_tasks() if t is not asyncio.current_task()]


@pytest.mark.asyncio
async def test_cancelled_connect_leaves_no_pool_running(tmp_path: Path) -> None:
    # A socket that takes connections but never answers: the connection waits.
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(str(tmp_path / ".s.PGSQL.1"))
    listener.listen(8)
    try:
        task = asyncio.ensure_future(connect(f"host={tmp_path} port=1 dbname=x", timeout=30))
        await asyncio.sleep(0.3)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        await asyncio.sleep(0)
        assert not [t for t in asyncio.all_tasks() if t is not asyncio.current_task()]
    finally:
        listener.close()


_PASSWORD_ROLE = "varno_pw_role"


@pytest.fixture
def password_role(pg_cluster: Cluster) -> Iterator[str]:
    """A role that must give its password "right-one" over the socket."""
    original = pg_cluster.hba_file.read_text()
    with psycopg.connect(pg_cluster.uri(), autocommit=True) as conn:
        conn.execute(f"CREATE ROLE {_PASSWORD_ROLE} LOGIN PASSWORD 'right-one'")
        pg_cluster.hba_file.write_text(f"local all {_PASSWORD_ROLE} scram-sha-256\n" + original)
        conn.execute("SELECT pg_reload_conf()")
    try:
        yield _PASSWORD_ROLE
    finally:
        with psycopg.connect(pg_cluster.uri(), autocommit=True) as conn:
            pg_cluster.hba_file.write_text(original)
            conn.execute("SELECT pg_reload_conf()")
            conn.execute(f"DROP ROLE {_PASSWORD_ROLE}")


@pytest.mark.asyncio
async def test_connection_faults_fail_at_once_with_their_cause(pg_cluster: Cluster, password_role: str) -> None:
    cases = [
        (pg_cluster.uri(user=password_role, password="wrong-one"), "password authentication failed", "wrong-one"),
        (pg_cluster.uri("no_such_database"), 'database "no_such_database" does not exist', None),
        ("postgresql://u:hidden-pw@/db?nosuchopt=1", 'invalid URI query parameter: "nosuchopt"', "hidden-pw"),
        ("host='unterminated password=hidden-pw", "unterminated quoted string", "hidden-pw"),
        (f"host={pg_cluster.socket_dir}/missing port=1 dbname=x", "No such file or directory", None),
    ]
    for uri, cause, secret in cases:
        started = time.monotonic()
        with pytest.raises(ConnectionError) as caught:
            await connect(uri, timeout=20)
        assert time.monotonic() - started < 5
        message = str(caught.value)
        assert message.startswith("Database health check failed for 'writer'. ") and cause in message
        if secret is not None:
            assert secret not in message
    memory = await connect(pg_cluster.uri(user=password_role, dbname="postgres"), password="right-one", pipeline=False)
    await memory.close()
    with pytest.raises(ConnectionError, match="password authentication failed") as caught:
        await connect(pg_cluster.uri(user=password_role), password="wrong-two", timeout=20)
    assert "wrong-two" not in str(caught.value)
    assert not [t for t in asyncio.all_tasks() if t is not asyncio.current_task()]


@pytest.mark.asyncio
async def test_match_after_a_server_restart_gets_a_live_connection(pg_cluster: Cluster, database_uri: str) -> None:
    memory = await connect(database_uri, pool_size=2, min_size=2)
    try:
        await memory.setup()
        await memory.match(source="Hello", source_locale="en", target_locale="fr")
        pg_cluster.restart()
        assert await memory.match(source="Hello", source_locale="en", target_locale="fr") == []
        assert await memory.match(source="Hello", source_locale="en", target_locale="fr") == []
    finally:
        await memory.close()


@pytest.mark.asyncio
async def test_server_version(database_uri: str) -> None:
    memory = await connect(database_uri, pipeline=False)
    try:
        assert await _pg_major_version(memory._pools.writer) >= 14
    finally:
        await memory.close()


@pytest.mark.asyncio
async def test_password_factory_is_asked_for_every_new_connection(database_uri: str) -> None:
    calls: list[int] = []

    def token() -> str:
        calls.append(1)
        return f"token-{len(calls)}"

    memory = await connect(database_uri, password_factory=token, pool_size=3, min_size=3)
    try:
        pool = memory._pools.writer
        await pool.wait(5)
        assert len(calls) >= 3
    finally:
        await memory.close()


@pytest.mark.asyncio
async def test_password_factory_result_must_be_text(database_uri: str) -> None:
    with pytest.raises(TypeError, match="str object expected; got int"):
        await connect(database_uri, password_factory=lambda: 5)


@pytest.mark.parametrize(
    ("uri", "shown"),
    [
        ("host=h password=secret sslpassword=keypass user=u", "host=h password=*** sslpassword=*** user=u"),
        ("postgresql://u:secret@h/db?sslpassword=k", "user=u password=*** sslpassword=*** host=h dbname=db"),
        ("host=h user=u", "host=h user=u"),
        ("host='unterminated", "<invalid connection info>"),
    ],
)
def test_sanitized_connection_strings(uri: str, shown: str) -> None:
    result = _sanitize_uri(uri)
    assert sorted(result.split()) == sorted(shown.split())
    assert "secret" not in result and "keypass" not in result


@pytest.mark.parametrize(
    ("uri", "factory_value", "ssl", "params"),
    [
        ("host=h", None, False, {"host": "h"}),
        ("host=h", None, True, {"host": "h", "sslmode": "require"}),
        ("host=h sslmode=disable", None, True, {"host": "h", "sslmode": "disable"}),
        # "sslmode=" inside another value does not count as an SSL mode.
        ("host=h application_name='x sslmode=y'", None, True, {"host": "h", "application_name": "x sslmode=y", "sslmode": "require"}),
        ("host=h", "pw sslmode=disable", True, {"host": "h", "password": "pw sslmode=disable", "sslmode": "require"}),
        ("host=h password=old", "", False, {"host": "h", "password": ""}),
    ],
)
def test_connection_info(uri: str, factory_value: str | None, ssl: bool, params: dict) -> None:
    factory = _resolve_password_factory(factory_value, None)
    result = _connection_info(uri, factory, ssl)
    assert psycopg.conninfo.conninfo_to_dict(result) == params


def test_writer_reader_pool_record() -> None:
    first, second = object(), object()
    record = WriterReaderPool(writer=first, reader=second)  # type: ignore[arg-type]
    assert record == WriterReaderPool(first, second)  # type: ignore[arg-type]
    with pytest.raises(AttributeError):
        record.other = 1  # type: ignore[attr-defined]
