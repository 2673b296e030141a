"""Test helpers of the worker client: the real worker's path, a runtime
package of a test's own and a scripted stand-in worker."""

import json
import os
import shutil
import sys
import textwrap
from pathlib import Path

import pytest

HERE = Path(__file__).parent


def real_worker_path() -> Path:
    env = os.environ.get("VARNO_OFFICE_WORKER")
    if env:
        return Path(env)
    import varno_office_runtime

    path = varno_office_runtime.executable_path()
    if not path.is_file():
        pytest.skip("the varno-office worker is not built")
    return path


class RuntimePackage:
    """A varno_office_runtime package of the test's own, first on sys.path."""

    def __init__(self, root: Path, monkeypatch: pytest.MonkeyPatch) -> None:
        self.root = root
        self.package = root / "varno_office_runtime"
        self.package.mkdir(parents=True)
        (self.package / "bin").mkdir()
        self.write_module(own_executable_path=False)
        self.write_record({"worker_version": "9.9", "protocol_major": 1, "protocol_minor": 0, "sha256": ""})
        monkeypatch.syspath_prepend(str(root))
        # Set, then removed: the teardown puts back whatever was there before,
        # also when the real package had not been imported yet.
        monkeypatch.setitem(sys.modules, "varno_office_runtime", None)
        monkeypatch.delitem(sys.modules, "varno_office_runtime")
        monkeypatch.delenv("VARNO_OFFICE_WORKER", raising=False)

    @property
    def executable(self) -> Path:
        return self.package / "bin" / "varno-office"

    def write_module(self, *, own_executable_path: bool) -> None:
        body = '"""Runtime package of a test."""\n'
        if own_executable_path:
            body += textwrap.dedent("""
                from pathlib import Path

                def executable_path():
                    return Path(__file__).parent / "bin" / "varno-office"
            """)
        (self.package / "__init__.py").write_text(body)
        sys.modules.pop("varno_office_runtime", None)

    def write_record(self, record: object) -> None:
        text = record if isinstance(record, str) else json.dumps(record)
        (self.package / "runtime.json").write_text(text, encoding="utf-8")

    def install(self, source: Path) -> Path:
        shutil.copyfile(source, self.executable)
        self.executable.chmod(0o755)
        return self.executable


class FakeWorker:
    """The scripted stand-in worker, named by VARNO_OFFICE_WORKER."""

    def __init__(self, directory: Path, monkeypatch: pytest.MonkeyPatch) -> None:
        self.executable = directory / "fake-varno-office"
        self.script_path = directory / "fake-script.json"
        self.log_path = directory / "fake-log.jsonl"
        main = (HERE / "fake_worker_main.py").read_text()
        self.executable.write_text(f"#!{sys.executable}\n{main}")
        self.executable.chmod(0o755)
        self.script({})
        monkeypatch.setenv("FAKE_OFFICE_WORKER_SCRIPT", str(self.script_path))
        monkeypatch.setenv("FAKE_OFFICE_WORKER_LOG", str(self.log_path))
        monkeypatch.setenv("VARNO_OFFICE_WORKER", str(self.executable))

    def script(self, script: dict) -> None:
        self.script_path.write_text(json.dumps(script))

    def received(self) -> list[dict]:
        if not self.log_path.exists():
            return []
        return [json.loads(line) for line in self.log_path.read_text().splitlines()]
