"""Every PO and POT catalog other tools wrote, kept beside the repository:
each is read as msgfmt reads it (what msgfmt refuses for its syntax is
refused on the line msgfmt names), regenerates unedited byte for byte, and
regenerates with every translation upper-cased (the tokens kept) changing
nothing but translation lines; the edited file reads back with the edits,
and msgfmt finds no fault in it that the catalog read did not have."""

from __future__ import annotations

import logging
import re
import shutil
import subprocess
from pathlib import Path

import pytest

import varno
from shared_data import files_under, new_makers, params_or_skip

pytest.importorskip("varno._interchange_native")
pytestmark = pytest.mark.skipif(shutil.which("msgfmt") is None, reason="needs GNU gettext (msgfmt)")

FOLDERS = [new_makers("catalogs")]
CATALOGS = files_under(FOLDERS, suffixes=(".po", ".pot"))
TOKEN = re.compile(r"(\{VARNO_P\d+\})")
# The complaints of msgfmt's checks that judge what a translation says of
# its arguments and header; any other complaint is one of syntax.
CHECK_FAULT = re.compile(
    r"format specification|format specifications|is not a valid|plural|header|Plural-Forms|nplurals|domain"
)


def _upper(text: str) -> str:
    """The text upper-cased between its tokens, the tokens kept."""
    return "".join(piece if TOKEN.fullmatch(piece) else piece.upper() for piece in TOKEN.split(text))


def _msgfmt(path: Path, *options: str) -> list[str]:
    """msgfmt's fatal complaints about the file, each without its name."""
    run = subprocess.run(["msgfmt", *options, "-o", "/dev/null", str(path)], capture_output=True, text=True, errors="replace")
    if run.returncode == 0:
        return []
    return [
        line.replace(str(path), "FILE")
        for line in run.stderr.splitlines()
        if "warning:" not in line and not line.startswith("msgfmt: found")
    ]


def _syntax_fault(path: Path) -> tuple[int, list[str]] | None:
    """The line of msgfmt's first complaint when it refuses the file's syntax."""
    faults = _msgfmt(path)
    if not faults:
        return None
    return int(faults[0].split(":")[1]), faults


def _outside_translations(path: Path) -> list[str]:
    """The file's lines without its translation fields (a msgstr line and the
    string lines that continue it), obsolete or not."""
    kept: list[str] = []
    in_translation = False
    for line in path.read_bytes().split(b"\n"):
        field = line.strip()
        if field.startswith(b"#~"):
            field = field[2:].strip()
        if field.startswith(b"msgstr"):
            in_translation = True
        elif not field.startswith(b'"') or not in_translation:
            in_translation = False
            kept.append(line.decode("latin-1"))
    return kept


def _read_whole(path: Path) -> None:
    varno.parse.file(str(path))


def _read_streamed(path: Path) -> None:
    for _ in varno.stream.file(str(path)).items:
        pass


@pytest.fixture(autouse=True)
def _quiet(caplog):
    # Catalogs whose translations already leave out a placeholder make the
    # edit road warn; the warnings are judged by the tests of that rule.
    caplog.set_level(logging.ERROR)


@pytest.mark.parametrize("path", params_or_skip(CATALOGS, FOLDERS))
def test_a_real_catalog_reads_and_regenerates_as_msgfmt_judges(path, tmp_path):
    fault = _syntax_fault(path)
    if fault is not None:
        line, faults = fault
        for read in (_read_whole, _read_streamed):
            with pytest.raises(ValueError, match="^" + re.escape(f"{path}:{line}: ")):
                read(path)
        return
    checks = [options for options in (("--check",), ("--check-format",), ()) if not _msgfmt(path, *options)][0]
    original = path.read_bytes()

    document = varno.parse.file(str(path))
    unchanged = tmp_path / ("unchanged" + path.suffix)
    document.regen.po(str(path), str(unchanged))
    assert unchanged.read_bytes() == original

    streamed = tmp_path / ("streamed" + path.suffix)
    varno.stream.file(str(path)).regen.po(str(path), str(streamed))
    assert streamed.read_bytes() == original

    # A translator's edit: every translation there is upper-cased; a catalog
    # with none (a template) gets its sources, for a language it names or German.
    if document.target_locale is None:
        document.target_locale = "de"
    translated = any(unit.target for unit in document.data.values())
    edits = {}
    for unit_id, unit in document.data.items():
        if translated and not unit.target:
            continue
        unit.target = edits[unit_id] = _upper(unit.target if translated else unit.source)
    # A template regenerated for a language is a catalog of it.
    edited = tmp_path / "edited.po"
    document.regen.po(str(path), str(edited))
    assert _msgfmt(edited, *checks) == []
    if path.suffix == ".po":
        # A catalog keeps every line but its translations (a template's
        # header becomes a catalog's, its plural entries get the language's forms).
        assert _outside_translations(edited) == _outside_translations(path)
    back = varno.parse.file(str(edited))
    assert {unit_id: back.data[unit_id].target for unit_id in edits} == edits
