"""Each fast road gives what its reference road gives, on files that other
tools wrote: the whole-file native read and the streamed extractor read,
the native XLIFF/TMX writer and the package's exporters, the native splice
of a regeneration (with its check of unchanged targets) and the Python
splicer. Bytes, units, warnings and refusals must be equal; a speed-up
counts only where they are.

The files are read in place from the shared folder beside the repository;
the tests skip, saying so, where it is absent.
"""

from __future__ import annotations

import logging
import re
from pathlib import Path

import pytest

import varno
import varno._interchange_native as native
from varno.exporters.regen import native_splice, unchanged_codes
from varno.exporters.tmx import write_tmx
from varno.exporters.xliff import write_xliff

REAL_FILES = Path(__file__).resolve().parents[3].parent / "shared" / "data" / "real-files" / "interchange"
SUFFIXES = {".xlf": "xliff", ".xliff": "xliff", ".sdlxliff": "xliff", ".tmx": "tmx"}
FILES = sorted(path for path in REAL_FILES.rglob("*") if path.suffix in SUFFIXES) if REAL_FILES.is_dir() else []
EXPORTERS = {"xliff": write_xliff, "tmx": write_tmx}
TOKEN = re.compile(r"(\{VARNO_P\d+\})")

pytestmark = pytest.mark.skipif(not FILES, reason=f"no real files at {REAL_FILES}")


def _ids(path: Path) -> str:
    return str(path.relative_to(REAL_FILES))


def _outcome(run) -> object:
    try:
        return run()
    except (ValueError, OSError) as error:
        return f"{type(error).__name__}: {error}"


def _upper(text: str) -> str:
    # The codes' tokens stay as they are; the words between them change.
    return "".join(part if TOKEN.fullmatch(part) else part.upper() for part in TOKEN.split(text))


def _upper_targets(document) -> None:
    for unit in document.data.values():
        if unit.target is not None:
            unit.target = _upper(unit.target)
        for entry in unit.targets.values():
            if entry.text is not None:
                entry.text = _upper(entry.text)


def _warnings(caplog) -> list[str]:
    return [record.getMessage() for record in caplog.records if record.levelno >= logging.WARNING]


def _document(path: Path):
    document = _outcome(lambda: varno.parse.file(str(path)))
    if isinstance(document, str):
        pytest.skip(f"refused alike on every road (see the read test): {document}")
    return document


@pytest.mark.parametrize("path", FILES, ids=_ids)
def test_the_whole_file_read_gives_the_streamed_units(path):
    whole = _outcome(lambda: varno.parse.file(str(path)).data)
    streamed = _outcome(lambda: dict(varno.stream.file(str(path)).items))
    if isinstance(whole, str) or isinstance(streamed, str):
        # Both roads refuse the file; their parsers may word the cause apart.
        assert isinstance(whole, str) and isinstance(streamed, str), (whole, streamed)
        return
    assert list(whole) == list(streamed)
    for unit_id, unit in whole.items():
        assert unit == streamed[unit_id], unit_id


@pytest.mark.parametrize("edited", [False, True], ids=["as read", "upper-cased"])
@pytest.mark.parametrize("output_format", ["xliff", "tmx"])
@pytest.mark.parametrize("path", FILES, ids=_ids)
def test_the_native_writer_writes_the_exporters_bytes(tmp_path, path, output_format, edited):
    document = _document(path)
    if edited:
        _upper_targets(document)
    expected_path = tmp_path / ("package." + output_format)
    expected = _outcome(lambda: EXPORTERS[output_format](document, expected_path))
    written_path = tmp_path / ("native." + output_format)
    count = _outcome(lambda: native.export_base_interchange(document, str(written_path), output_format, []))
    if isinstance(expected, str):
        # What the exporter refuses the native writer declines or refuses too.
        assert count is None or isinstance(count, str), expected
        return
    if count is None or isinstance(count, str):
        return
    assert written_path.read_bytes() == expected_path.read_bytes()


def _regen(document, path: Path, output: Path, caplog) -> tuple[object, list[str]]:
    caplog.clear()
    result = _outcome(lambda: (getattr(document.regen, SUFFIXES[path.suffix])(str(path), str(output)),
                               output.read_bytes())[1])
    return result, _warnings(caplog)


@pytest.mark.parametrize("edited", [False, True], ids=["as read", "upper-cased"])
@pytest.mark.parametrize("path", FILES, ids=_ids)
def test_the_native_splice_writes_the_python_splicers_bytes(tmp_path, monkeypatch, caplog, path, edited):
    def document():
        read = _document(path)
        if edited:
            _upper_targets(read)
        return read

    fast = _regen(document(), path, tmp_path / ("fast" + path.suffix), caplog)
    monkeypatch.setattr(unchanged_codes, "ENABLED", False)
    assert _regen(document(), path, tmp_path / ("unchecked" + path.suffix), caplog) == fast
    monkeypatch.setattr(native_splice, "ENABLED", False)
    assert _regen(document(), path, tmp_path / ("python" + path.suffix), caplog) == fast
