import tempfile
from pathlib import Path

import pytest


@pytest.fixture
def workdir():
    """A scratch directory named like the package's own temporary directories."""
    with tempfile.TemporaryDirectory(prefix="varno-test-") as name:
        yield Path(name)
