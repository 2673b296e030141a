import tempfile

import pytest

import varno.data.structure
from shared_data import in_ci, missing_shared_data

# Behaviour such as the refusal to subclass a record from Python belongs to
# the mypyc-compiled build only.
COMPILED = varno.data.structure.__file__.endswith(".so")


def pytest_sessionstart(session: pytest.Session) -> None:
    # In CI the real-file tables must read their files: without the shared
    # folders, or with one of them empty, they would skip and the run would
    # pass on nothing.
    if in_ci() and (problem := missing_shared_data()) is not None:
        pytest.exit(problem, returncode=1)


def pytest_collection_modifyitems(config: pytest.Config, items: list[pytest.Item]) -> None:
    if COMPILED:
        # The compiled build calls the functions of its own modules directly,
        # so a fake put in a module's place there is never called.
        marker = "interpreted_only"
        skip = pytest.mark.skip(reason="a fake stands in for a function the compiled build calls directly")
    else:
        marker = "compiled_only"
        skip = pytest.mark.skip(reason="needs the mypyc-compiled build; running the interpreted sources")
    for item in items:
        if marker in item.keywords:
            item.add_marker(skip)


@pytest.fixture
def temp_root(tmp_path, monkeypatch):
    """A private default temporary location, to see the spool and index
    directories a test leaves."""
    root = tmp_path / "tmp"
    root.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(root))
    return root


@pytest.fixture(autouse=True)
def _po_regeneration_roads_agree(request: pytest.FixtureRequest, tmp_path_factory: pytest.TempPathFactory):
    """In a test that regenerates PO files, each regeneration is checked
    against the line-by-line road (interpreted sources only: the compiled
    build calls its own function directly)."""
    module = request.module
    if COMPILED or module is None or not _regenerates_po(module.__file__):
        yield
        return
    from po_roads import compared

    from varno.exporters.regen import entry, po

    patch = pytest.MonkeyPatch()
    patch.setattr(entry, "_regen_po", compared(po._regen_po, po._regen_po_by_lines, tmp_path_factory.mktemp("roads")))
    try:
        yield
    finally:
        patch.undo()


_REGENERATES: dict[str, bool] = {}


def _regenerates_po(path: str) -> bool:
    known = _REGENERATES.get(path)
    if known is None:
        with open(path, encoding="utf-8") as source:
            text = source.read()
        known = _REGENERATES[path] = "regen.po" in text or "regen_po" in text
    return known
