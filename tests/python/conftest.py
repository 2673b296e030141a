import os
import re
import tempfile
from pathlib import Path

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


# The tables `make test` runs a second time, alone, under glibc's heap
# checker: those that read the real files of other tools, and those of the
# HTML and XML readers and writers. Heap faults mostly corrupt silently; the
# checker aborts where they happen.
HEAP_CHECKER = "libc_malloc_debug.so.0"
_HEAP_TABLE_NAME = re.compile(r"html|xml|xliff|tmx|idml|rewriter")
_HEAP_TABLE_TEXT = re.compile(r"\b(real_files|new_makers)\(|\b(REAL_FILES|NEW_MAKERS)\b")


def pytest_addoption(parser: pytest.Parser) -> None:
    parser.addoption(
        "--heap-tables",
        choices=("all", "elsewhere", "only"),
        default="all",
        help="all: run every test; elsewhere: leave out the tables run under the heap checker; "
        "only: run just those tables (the heap checker must be loaded)",
    )


def pytest_configure(config: pytest.Config) -> None:
    if config.getoption("heap_tables") == "only" and not _heap_checker_loaded():
        raise pytest.UsageError(
            "--heap-tables=only runs under glibc's heap checker: set LD_PRELOAD=" + HEAP_CHECKER + " and MALLOC_CHECK_=3"
        )


def pytest_report_header(config: pytest.Config) -> str | None:
    if _heap_checker_loaded():
        return "heap checker: " + os.environ.get("LD_PRELOAD", "") + " MALLOC_CHECK_=" + os.environ.get("MALLOC_CHECK_", "")
    return None


def pytest_sessionfinish(session: pytest.Session, exitstatus: int) -> None:
    # One half of the split may hold none of the tests asked for: that half
    # has nothing to do, it did not fail.
    if exitstatus == pytest.ExitCode.NO_TESTS_COLLECTED and session.config.getoption("heap_tables") != "all":
        session.exitstatus = pytest.ExitCode.OK


def _heap_checker_loaded() -> bool:
    return HEAP_CHECKER in os.environ.get("LD_PRELOAD", "") and os.environ.get("MALLOC_CHECK_", "") == "3"


_HEAP_TABLES: dict[Path, bool] = {}


def _is_heap_table(path: Path) -> bool:
    known = _HEAP_TABLES.get(path)
    if known is None:
        known = bool(_HEAP_TABLE_NAME.search(path.name)) or "html" in path.parent.parts
        if not known:
            known = bool(_HEAP_TABLE_TEXT.search(path.read_text(encoding="utf-8")))
        _HEAP_TABLES[path] = known
    return known


def _select_heap_tables(config: pytest.Config, items: list[pytest.Item]) -> None:
    choice = config.getoption("heap_tables")
    if choice == "all":
        return
    wanted = choice == "only"
    kept: list[pytest.Item] = []
    left: list[pytest.Item] = []
    for item in items:
        (kept if _is_heap_table(item.path) == wanted else left).append(item)
    if left:
        config.hook.pytest_deselected(items=left)
        items[:] = kept


def pytest_collection_modifyitems(config: pytest.Config, items: list[pytest.Item]) -> None:
    _select_heap_tables(config, items)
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

    from varno.exporters.regen import entry
    from varno.po import regen as po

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
