import sys
from pathlib import Path

import pytest

HERE = Path(__file__).parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "office_worker"))

from office_client_support import FakeWorker, RuntimePackage  # noqa: E402
from varno.office import process  # noqa: E402


@pytest.fixture(autouse=True)
def no_worker_left():
    """Every test starts and ends without a persistent worker."""
    process._shutdown_worker()
    yield
    process._shutdown_worker()


@pytest.fixture
def runtime_package(tmp_path, monkeypatch) -> RuntimePackage:
    return RuntimePackage(tmp_path / "runtime", monkeypatch)


@pytest.fixture
def fake_worker(tmp_path, runtime_package, monkeypatch) -> FakeWorker:
    # The test's runtime package has an empty digest, so the stand-in runs
    # unchecked whatever runtime is installed.
    return FakeWorker(tmp_path, monkeypatch)
