from pathlib import Path

import pytest


@pytest.fixture
def write_doc(tmp_path: Path):
    """Writes a document text to a fresh file and gives its path."""
    counter = iter(range(1_000_000))

    def write(text: str) -> str:
        path = tmp_path / f"doc{next(counter)}.varno"
        path.write_bytes(text.encode())
        return str(path)

    return write
