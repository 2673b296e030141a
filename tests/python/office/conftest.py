import sys
from pathlib import Path

import pytest

HERE = Path(__file__).parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "office_worker"))
sys.path.insert(0, str(HERE.parent / "office_client"))

from office_fixtures import build_docx, build_pptx  # noqa: E402
from office_client_support import RuntimePackage  # noqa: E402
from varno.office import process  # noqa: E402


@pytest.fixture(autouse=True)
def no_worker_left():
    process._shutdown_worker()
    yield
    process._shutdown_worker()


@pytest.fixture
def in_process(monkeypatch):
    monkeypatch.setenv("VARNO_OFFICE_BACKEND", "python")


@pytest.fixture
def worker(monkeypatch):
    monkeypatch.delenv("VARNO_OFFICE_BACKEND", raising=False)
    if not process.worker_available():
        pytest.skip("the varno-office worker is not built")


@pytest.fixture(params=["worker", "in_process"])
def road(request):
    """Either writer: the worker (skipped when it is not built) or the
    in-process one."""
    request.getfixturevalue(request.param)
    return request.param


@pytest.fixture(scope="session")
def docx_file(tmp_path_factory) -> Path:
    return build_docx(tmp_path_factory.mktemp("docx") / "fixture.docx")


@pytest.fixture(scope="session")
def pptx_file(tmp_path_factory) -> Path:
    return build_pptx(tmp_path_factory.mktemp("pptx") / "fixture.pptx")


@pytest.fixture
def runtime_package(tmp_path, monkeypatch) -> RuntimePackage:
    return RuntimePackage(tmp_path / "runtime", monkeypatch)
