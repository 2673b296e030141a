"""Run-coded Office units projected without the placeholder engine give
what the engine gives, on both roads."""

from __future__ import annotations

import os

import docx
import pytest

import varno.placeholders
from varno.office import OfficeImportOptions, import_docx, import_pptx, process
from varno.office.backend import _materialize_source, _open_items


def _styled_docx(path):
    document = docx.Document()
    for text in ("Plain start ", "100% sure {name} ", "Only plain"):
        paragraph = document.add_paragraph(text)
        paragraph.add_run("bold").bold = True
        paragraph.add_run(" then ")
        paragraph.add_run("italic").italic = True
    document.add_paragraph("No formatting at all")
    document.save(path)
    return path


@pytest.mark.parametrize("road", ["python", "worker"])
@pytest.mark.parametrize("which", ["styled", "docx_file", "pptx_file"])
def test_imports_equal_the_engine_projection_of_the_raw_units(request, tmp_path, monkeypatch, road, which):
    if road == "worker" and not process.worker_available():
        pytest.skip("the varno-office worker is not built")
    monkeypatch.setenv("VARNO_OFFICE_BACKEND", road)
    path = _styled_docx(tmp_path / "s.docx") if which == "styled" else request.getfixturevalue(which)
    file_format = path.suffix[1:]
    options = OfficeImportOptions()
    with _materialize_source(path, path.suffix, options) as source:
        raw = list(_open_items(source, file_format, "en", None, options))
    expected = {unit_id: varno.placeholders.project_data(data) for unit_id, data in raw}
    reader = import_docx if file_format == "docx" else import_pptx
    imported = reader(path, "en", progress=False).data
    assert imported == expected
    if which == "styled":
        assert imported["docx:body:p/0"].source == "Plain start {VARNO_P1}bold{VARNO_P2} then {VARNO_P3}italic{VARNO_P4}"
