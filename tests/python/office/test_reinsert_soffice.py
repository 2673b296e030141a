"""Written DOCX and PPTX packages opened by LibreOffice: a headless
conversion must succeed and show the translations. Run by `make
check-office`; skipped where LibreOffice is not installed."""

from __future__ import annotations

import shutil
import subprocess
from pathlib import Path

import pytest

from varno.office import export_docx, export_pptx, import_docx, import_pptx


SOFFICE = shutil.which("soffice")
pytestmark = pytest.mark.skipif(
    SOFFICE is None, reason="LibreOffice (soffice) is not installed; `make check-office` installs it"
)


def _convert(path: Path, target: str, tmp_path: Path) -> Path:
    outdir = tmp_path / ("converted-" + target.split(":")[0])
    profile = (tmp_path / "profile").as_uri()
    assert SOFFICE is not None
    completed = subprocess.run(
        [SOFFICE, "-env:UserInstallation=" + profile, "--headless", "--convert-to", target, "--outdir", str(outdir), str(path)],
        capture_output=True,
        timeout=240,
        check=False,
    )
    assert completed.returncode == 0, completed.stderr.decode(errors="replace")
    extension = target.split(":")[0]
    converted = outdir / (path.stem + "." + extension)
    assert converted.exists() and converted.stat().st_size > 0, completed.stdout.decode(errors="replace")
    return converted


def _translated(document, marker: str):
    for unit in document.data.values():
        unit.target = marker + unit.source.upper()
    return document


def test_docx_output_converts_to_text_and_pdf(tmp_path, road, docx_file):
    document = _translated(import_docx(docx_file, "en", "de", progress=False), "ZZ ")
    output = tmp_path / "translated.docx"
    export_docx(document, output, target_locale="de")
    text = _convert(output, "txt:Text", tmp_path).read_text(encoding="utf-8", errors="replace")
    assert "ZZ FIRST PARAGRAPH" in text and "ZZ CELL 1.1" in text
    assert "First paragraph" not in text
    assert _convert(output, "pdf", tmp_path).read_bytes().startswith(b"%PDF")


def test_pptx_output_converts_to_flat_xml_and_pdf(tmp_path, road, pptx_file):
    document = _translated(import_pptx(pptx_file, "en", "de", progress=False), "ZZ ")
    output = tmp_path / "translated.pptx"
    export_pptx(document, output, target_locale="de")
    flat = _convert(output, "fodp", tmp_path).read_text(encoding="utf-8", errors="replace")
    assert "ZZ OPENING TITLE" in flat and "ZZ R1C1" in flat
    assert "Opening title" not in flat
    assert _convert(output, "pdf", tmp_path).read_bytes().startswith(b"%PDF")
