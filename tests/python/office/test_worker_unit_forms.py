"""The worker's two forms of an extraction reply give equal units: UNIT_BATCH
frames read whole (the document import) and UNIT frames read one by one
(the stream), over the fixture documents and over one long enough to fill
several batches in several parts."""

from __future__ import annotations

from pathlib import Path

import pytest

from office_frames import apara, build_docx, build_pptx, shape, wpara
from varno.office import OfficeImportOptions, process


def _docx_of_many(path: Path) -> Path:
    # Formatting on some runs gives code stretches; the header is a part of its own.
    bold = '<w:r><w:rPr><w:b/></w:rPr><w:t>bold ünï </w:t></w:r><w:r><w:t>then plain</w:t></w:r>'
    body = "".join(wpara(f"Paragraph {i} &amp; text") if i % 3 else f"<w:p>{bold}</w:p>" for i in range(1300))
    return build_docx(path, body, headers={"header1.xml": wpara("Running header") * 600})


def _pptx_of_many(path: Path) -> Path:
    slides = [shape(apara(f"Slide {s} line 1") + apara(f"Slide {s} line 2"), title=f"Box {s}", descr=f"Picture {s}")
              for s in range(1, 300)]
    return build_pptx(path, slides, notes={1: shape(apara("A note"))})


@pytest.mark.parametrize("kind", ["docx-fixture", "pptx-fixture", "docx-many", "pptx-many"])
def test_batched_and_single_unit_frames_give_equal_units(worker, docx_file, pptx_file, tmp_path, kind):
    file_format, source = kind.split("-")
    path = {
        "docx-fixture": lambda: docx_file,
        "pptx-fixture": lambda: pptx_file,
        "docx-many": lambda: _docx_of_many(tmp_path / "many.docx"),
        "pptx-many": lambda: _pptx_of_many(tmp_path / "many.pptx"),
    }[kind]()
    options = OfficeImportOptions()
    _, whole = process.extract_with_worker(path, file_format, "en", "de", options)
    one_by_one = list(process.extract_with_worker_iter(path, file_format, "en", "de", options))
    # Past 512 units or 64 KiB a batch is written and the next one begins.
    assert len(whole) > (1000 if source == "many" else 10)
    assert whole == one_by_one
    assert [repr(data) for _, data in whole] == [repr(data) for _, data in one_by_one]
    if file_format == "docx":
        assert any(data.tags is not None for _, data in whole)
