"""A server that dies while a load is written: the caller gets the memory's
own connection error naming the load, as for a server that refused the
connection, and no driver error. The server is a cluster of this module's
own, so that killing it leaves the other tests' server alone."""

from __future__ import annotations

import os
import signal
import sys
import threading
import uuid
from collections.abc import Iterator
from pathlib import Path

import psycopg
import pytest

from varno.data.structure import Data, StreamingStructure, TargetData
from varno.database import connect

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "tools"))
from throwaway_postgres import ClusterUnavailable, ThrowawayCluster  # noqa: E402

from .conftest import SUPERUSER


@pytest.fixture
def doomed_cluster() -> Iterator[ThrowawayCluster]:
    try:
        # Away from the session cluster's port.
        cluster = ThrowawayCluster(SUPERUSER, port_base=55000, prefix="varno-pg-doomed-")
    except ClusterUnavailable as reason:
        pytest.skip(str(reason))
    try:
        yield cluster
    finally:
        cluster.stop()


def _kill_postmaster(cluster: ThrowawayCluster) -> None:
    pid = int((cluster.root / "data" / "postmaster.pid").read_text().splitlines()[0])
    os.kill(pid, signal.SIGKILL)


def _units(cluster: ThrowawayCluster, killed: threading.Event) -> Iterator[tuple[str, Data]]:
    """Plain units and units with inline codes; the server dies once the
    first batches are on their way."""
    for number in range(20000):
        if number == 3000 and not killed.is_set():
            _kill_postmaster(cluster)
            killed.set()
        source = f"Sentence {number}" if number % 2 else f"<b>Bold</b> {number} <br/> <i><b>nest</b></i>"
        yield f"k{number}", Data(source=source, targets={"fr": TargetData(text=f"Phrase {number}")})


@pytest.mark.asyncio
async def test_a_server_killed_during_a_load_is_a_connection_error_naming_the_load(doomed_cluster):
    name = f"tm_{uuid.uuid4().hex[:12]}"
    with psycopg.connect(doomed_cluster.uri(), autocommit=True) as conn:
        conn.execute(f'CREATE DATABASE "{name}"')
    memory = await connect(doomed_cluster.uri(name), pool_size=2, min_size=1, timeout=5)
    await memory.setup()
    killed = threading.Event()
    document = StreamingStructure(source_locale="en", target_locale="fr", items=_units(doomed_cluster, killed))
    try:
        with pytest.raises(ConnectionError) as raised:
            await memory.load(document, batch_size=500, progress=False)
    finally:
        await memory.close()
    assert killed.is_set()
    message = str(raised.value)
    assert message.startswith("Translation memory lost its database connection during load."), message
    assert not isinstance(raised.value, psycopg.Error)
