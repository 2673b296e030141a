"""A throwaway PostgreSQL cluster for the translation-memory tests.

One cluster per test run: initdb into a temporary directory, a server that
listens only on a Unix socket there, stopped and removed at the end. initdb
refuses to run as root, so as root the cluster belongs to an unprivileged
user. Each test that needs a database gets a fresh, empty one from
`database_uri`, so tests never see each other's tables.
"""

from __future__ import annotations

import os
import pwd
import shutil
import subprocess
import tempfile
import uuid
from collections.abc import Callable, Iterator
from dataclasses import dataclass
from pathlib import Path

import psycopg
import pytest

SUPERUSER = "varno_test"
# initdb refuses root; the cluster then runs as this existing account.
UNPRIVILEGED_ACCOUNT = "nobody"


@dataclass(frozen=True)
class Cluster:
    socket_dir: Path
    port: int

    def uri(self, dbname: str = "postgres", **params: str) -> str:
        extra = "".join(f" {key}={value}" for key, value in params.items())
        return f"host={self.socket_dir} port={self.port} user={SUPERUSER} dbname={dbname}{extra}"


def _pg_bin() -> Path | None:
    # Debian installs the server binaries per major version, off PATH.
    for candidate in sorted(Path("/usr/lib/postgresql").glob("*/bin"), reverse=True):
        if (candidate / "initdb").is_file() and (candidate / "pg_ctl").is_file():
            return candidate
    found = shutil.which("pg_ctl")
    return Path(found).parent if found and shutil.which("initdb") else None


def _as_cluster_user(command: list[str], env: dict[str, str]) -> list[str]:
    if os.geteuid() != 0:
        return command
    runuser = shutil.which("runuser")
    if runuser is None:
        pytest.skip("running as root without runuser: cannot start an unprivileged PostgreSQL server")
    return [runuser, "-u", UNPRIVILEGED_ACCOUNT, "--", *command]


@pytest.fixture(scope="session")
def pg_cluster() -> Iterator[Cluster]:
    bin_dir = _pg_bin()
    if bin_dir is None:
        pytest.skip("PostgreSQL server binaries (initdb, pg_ctl) are not installed")
    root = Path(tempfile.mkdtemp(prefix="varno-pg-"))
    data_dir = root / "data"
    socket_dir = root / "socket"
    socket_dir.mkdir()
    env = {"LC_ALL": "C.UTF-8", "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    if os.geteuid() == 0:
        account = pwd.getpwnam(UNPRIVILEGED_ACCOUNT)
        os.chown(root, account.pw_uid, account.pw_gid)
        os.chown(socket_dir, account.pw_uid, account.pw_gid)
    port = 54000 + os.getpid() % 1000
    log = root / "server.log"
    try:
        subprocess.run(
            _as_cluster_user(
                [str(bin_dir / "initdb"), "-D", str(data_dir), "-U", SUPERUSER, "-A", "trust", "-E", "UTF8", "--no-sync"],
                env,
            ),
            check=True,
            capture_output=True,
            env=env,
        )
        options = f"-k {socket_dir} -c listen_addresses='' -p {port} -c fsync=off -c max_connections=200"
        subprocess.run(
            _as_cluster_user(
                [str(bin_dir / "pg_ctl"), "-D", str(data_dir), "-l", str(log), "-o", options, "-w", "start"], env
            ),
            check=True,
            capture_output=True,
            env=env,
        )
    except subprocess.CalledProcessError as error:
        shutil.rmtree(root, ignore_errors=True)
        detail = (error.stderr or b"").decode(errors="replace")
        raise RuntimeError(f"could not start the test PostgreSQL cluster: {detail}") from error
    try:
        yield Cluster(socket_dir, port)
    finally:
        subprocess.run(
            _as_cluster_user([str(bin_dir / "pg_ctl"), "-D", str(data_dir), "-m", "immediate", "-w", "stop"], env),
            capture_output=True,
            env=env,
        )
        shutil.rmtree(root, ignore_errors=True)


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
