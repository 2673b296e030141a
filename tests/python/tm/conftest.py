"""A throwaway PostgreSQL cluster for the translation-memory tests.

One cluster per test run: initdb into a temporary directory, a server that
listens only on a Unix socket there, stopped and removed at the end. initdb
refuses to run as root, so as root the cluster belongs to an unprivileged
user. Each test that needs a database gets a fresh, empty one from
`database_uri`, so tests never see each other's tables.
"""

from __future__ import annotations

import sys
import uuid
from collections.abc import Callable, Iterator
from pathlib import Path

import psycopg
import pytest

SUPERUSER = "varno_test"

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "tools"))
from throwaway_postgres import ClusterUnavailable, ThrowawayCluster  # noqa: E402

# The fixtures hand out the started cluster itself: it offers `uri`,
# `socket_dir` and `port`.
Cluster = ThrowawayCluster


@pytest.fixture(scope="session")
def pg_cluster() -> Iterator[ThrowawayCluster]:
    try:
        cluster = ThrowawayCluster(SUPERUSER, settings="-c max_connections=200")
    except ClusterUnavailable as reason:
        pytest.skip(str(reason))
    try:
        yield cluster
    finally:
        cluster.stop()


@pytest.fixture
def new_database(pg_cluster: Cluster) -> Iterator[Callable[[], str]]:
    """Makes fresh empty databases; drops them when the test ends."""
    created: list[str] = []

    def make() -> str:
        name = f"tm_{uuid.uuid4().hex[:12]}"
        with psycopg.connect(pg_cluster.uri(), autocommit=True) as conn:
            conn.execute(f'CREATE DATABASE "{name}"')
        created.append(name)
        return pg_cluster.uri(name)

    yield make
    with psycopg.connect(pg_cluster.uri(), autocommit=True) as conn:
        for name in created:
            conn.execute(f'DROP DATABASE IF EXISTS "{name}" WITH (FORCE)')


@pytest.fixture
def database_uri(new_database: Callable[[], str]) -> str:
    return new_database()
