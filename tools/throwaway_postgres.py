"""A private PostgreSQL cluster for tests, benchmarks and the demo.

initdb into a temporary directory, a server that listens only on a Unix
socket there, stopped and removed by `stop`. initdb refuses to run as root,
so as root the cluster belongs to an unprivileged account through runuser.

A benchmark that builds a large memory once may keep its cluster in a
directory of its own (`keep_dir`): the first run makes it, later runs start
the server on the same data, and `stop` leaves the directory in place.
"""

from __future__ import annotations

import os
import pwd
import shutil
import subprocess
import tempfile
from pathlib import Path

UNPRIVILEGED_ACCOUNT = "nobody"


class ClusterUnavailable(RuntimeError):
    """The server binaries, or a way to run them unprivileged, are missing."""


def server_binaries() -> Path | None:
    # Debian installs the server binaries per major version, off PATH.
    for candidate in sorted(Path("/usr/lib/postgresql").glob("*/bin"), reverse=True):
        if (candidate / "initdb").is_file() and (candidate / "pg_ctl").is_file():
            return candidate
    found = shutil.which("pg_ctl")
    return Path(found).parent if found and shutil.which("initdb") else None


def _as_cluster_user(command: list[str]) -> list[str]:
    if os.geteuid() != 0:
        return command
    runuser = shutil.which("runuser")
    if runuser is None:
        raise ClusterUnavailable("running as root without runuser: cannot start an unprivileged PostgreSQL server")
    return [runuser, "-u", UNPRIVILEGED_ACCOUNT, "--", *command]


class ThrowawayCluster:
    """A started cluster; `uri` names a database on it, `stop` removes it."""

    def __init__(
        self,
        superuser: str,
        *,
        port_base: int = 54000,
        settings: str = "",
        prefix: str = "varno-pg-",
        keep_dir: Path | None = None,
    ) -> None:
        bin_dir = server_binaries()
        if bin_dir is None:
            raise ClusterUnavailable("PostgreSQL server binaries (initdb, pg_ctl) are not installed")
        self.superuser = superuser
        self._bin = bin_dir
        self._kept = keep_dir is not None
        if keep_dir is not None:
            keep_dir.mkdir(parents=True, exist_ok=True)
            self.root = keep_dir
        else:
            self.root = Path(tempfile.mkdtemp(prefix=prefix))
        self._data = self.root / "data"
        self.socket_dir = self.root / "socket"
        self.socket_dir.mkdir(exist_ok=True)
        self.port = port_base + os.getpid() % 1000
        self._env = {"LC_ALL": "C.UTF-8", "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        try:
            if os.geteuid() == 0:
                account = pwd.getpwnam(UNPRIVILEGED_ACCOUNT)
                os.chown(self.root, account.pw_uid, account.pw_gid)
                os.chown(self.socket_dir, account.pw_uid, account.pw_gid)
            self._start(settings)
        except BaseException:
            if not self._kept:
                shutil.rmtree(self.root, ignore_errors=True)
            raise

    @property
    def reused(self) -> bool:
        """Whether the server started on data an earlier run left."""
        return self._reused

    def _run(self, command: list[str]) -> None:
        try:
            subprocess.run(_as_cluster_user(command), check=True, capture_output=True, env=self._env)
        except subprocess.CalledProcessError as error:
            detail = (error.stderr or b"").decode(errors="replace")
            raise RuntimeError(f"could not start the PostgreSQL cluster: {detail}") from error

    def _start(self, settings: str) -> None:
        self._reused = (self._data / "PG_VERSION").is_file()
        if not self._reused:
            shutil.rmtree(self._data, ignore_errors=True)
            initdb = [str(self._bin / "initdb"), "-D", str(self._data), "-U", self.superuser, "-A", "trust", "-E", "UTF8"]
            self._run([*initdb, "--no-sync"])
        self._options = f"-k {self.socket_dir} -c listen_addresses='' -p {self.port} -c fsync=off {settings}".strip()
        self._pg_ctl("start")

    def _pg_ctl(self, action: str) -> None:
        log = str(self.root / "server.log")
        self._run([str(self._bin / "pg_ctl"), "-D", str(self._data), "-l", log, "-o", self._options, "-w", action])

    def restart(self) -> None:
        """Stops the server (fast: every session is ended) and starts it again."""
        self._pg_ctl("restart")

    @property
    def hba_file(self) -> Path:
        return self._data / "pg_hba.conf"

    def uri(self, dbname: str = "postgres", **params: str) -> str:
        extra = "".join(f" {key}={value}" for key, value in params.items())
        return f"host={self.socket_dir} port={self.port} user={self.superuser} dbname={dbname}{extra}"

    def stop(self) -> None:
        # A kept cluster stops cleanly, so that its next start needs no recovery.
        mode = "fast" if self._kept else "immediate"
        stop = [str(self._bin / "pg_ctl"), "-D", str(self._data), "-m", mode, "-w", "stop"]
        subprocess.run(_as_cluster_user(stop), capture_output=True, env=self._env)
        if not self._kept:
            shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self) -> ThrowawayCluster:
        return self

    def __exit__(self, *exc: object) -> None:
        self.stop()
