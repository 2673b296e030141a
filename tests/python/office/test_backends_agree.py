"""The worker and the in-process reader give the same units for one file."""

from __future__ import annotations

import os
import re
import zipfile
from pathlib import Path

import pytest

from office_frames import DOCX_MAIN, W, apara, build_docx, build_pptx, content_types, rels, shape, wpara, write_zip
from varno.office import (
    OfficeImportOptions,
    OfficeUnsupportedPackageError,
    import_docx,
    import_pptx,
    process,
)


def _read(path: Path, file_format: str, backend: str, options: OfficeImportOptions | None = None) -> dict:
    os.environ["VARNO_OFFICE_BACKEND"] = backend
    try:
        reader = import_docx if file_format == "docx" else import_pptx
        document = reader(path, "en", options=options, progress=False)
    finally:
        del os.environ["VARNO_OFFICE_BACKEND"]
    return {unit_id: (data.source, data.extensions, data.tags) for unit_id, data in document.data.items()}


def _both(path: Path, file_format: str, options: OfficeImportOptions | None = None) -> tuple[dict, dict]:
    if not process.worker_available():
        pytest.skip("the varno-office worker is not built")
    return _read(path, file_format, "python", options), _read(path, file_format, "worker", options)


def test_docx_fixture_gives_equal_units(docx_file):
    in_process, worker = _both(docx_file, "docx")
    assert list(in_process.items()) == list(worker.items())
    assert {unit_id: source for unit_id, (source, _, _) in in_process.items() if ":alt/" in unit_id} == {
        "docx:body:alt/61": "A tiny picture",
        "docx:body:alt/85": "A box of text",
    }
    # A comment's own reference mark stands before its text as a code.
    sources = {re.sub(r"\{VARNO_P\d+\}", "", source) for source, _, _ in worker.values()}
    assert {"Default header", "First page header", "Default footer", "A footnote text", "A reviewer's remark",
            "Inside the box", "Cell 1.1", "Tabbed\tafter tab"} <= sources


def test_pptx_fixture_gives_equal_units(pptx_file):
    in_process, worker = _both(pptx_file, "pptx")
    assert list(in_process.items()) == list(worker.items())
    assert in_process["pptx:slide/2:alt/75/title"][0] == "Picture title"
    assert in_process["pptx:slide/1:notes:p/0"][1]["office.area"] == "speaker_notes"
    assert in_process["pptx:comment/comment1:comment/3"][0] == "A slide comment"


@pytest.mark.parametrize(
    "options",
    [
        OfficeImportOptions(include_hidden_slides=False),
        OfficeImportOptions(include_alt_text=False, include_master_layout_content=False),
        OfficeImportOptions(include_comments=False, include_document_metadata=False, include_notes=False),
    ],
    ids=["no-hidden", "no-alt-no-layouts", "no-comments-metadata-notes"],
)
def test_pptx_options_select_the_same_units(pptx_file, options):
    in_process, worker = _both(pptx_file, "pptx", options)
    assert list(in_process.items()) == list(worker.items())


@pytest.mark.parametrize(
    "options",
    [OfficeImportOptions(include_headers_footers=False), OfficeImportOptions(include_comments=False)],
    ids=["no-headers", "no-comments"],
)
def test_docx_options_select_the_same_units(docx_file, options):
    in_process, worker = _both(docx_file, "docx", options)
    assert list(in_process.items()) == list(worker.items())


MATH = "http://schemas.openxmlformats.org/officeDocument/2006/math"

DOCX_CASES = {
    # An XML comment or processing instruction inside a paragraph is no text.
    "comment-in-paragraph": (
        '<w:p><w:r><w:t>before</w:t></w:r><!-- note --><?pi data?><w:r><w:t> after</w:t></w:r></w:p>',
        {"docx:body:p/0": "before after"},
    ),
    # Tab-stop definitions are formatting, not text.
    "tab-stops": (
        '<w:p><w:pPr><w:tabs><w:tab w:val="left" w:pos="720"/><w:tab w:val="left" w:pos="1440"/></w:tabs></w:pPr>'
        "<w:r><w:t>X</w:t></w:r></w:p>",
        {"docx:body:p/0": "X"},
    ),
    # Math text belongs to the equation, not to the paragraph's runs: the
    # equation is a code at its place.
    "math": (
        f'<w:p><w:r><w:t>Area is </w:t></w:r><m:oMath xmlns:m="{MATH}"><m:r><m:t>x</m:t></m:r></m:oMath></w:p>',
        {"docx:body:p/0": "Area is {VARNO_P1}"},
    ),
    # A text box paragraph is its own unit and is not repeated in its host,
    # where the picture holding it is a code.
    "nested-box": (
        '<w:p><w:r><w:t>host</w:t></w:r><w:r><w:pict><w:txbxContent>'
        "<w:p><w:r><w:t>boxed</w:t></w:r></w:p></w:txbxContent></w:pict></w:r></w:p>",
        {"docx:body:p/0": "host{VARNO_P1}", "docx:body:p/1": "boxed"},
    ),
}


@pytest.mark.parametrize("case", list(DOCX_CASES))
def test_docx_paragraph_text_on_both_paths(tmp_path, case):
    body, expected = DOCX_CASES[case]
    path = build_docx(tmp_path / "a.docx", body)
    in_process, worker = _both(path, "docx")
    assert {unit_id: source for unit_id, (source, _, _) in in_process.items()} == expected
    assert in_process == worker


def test_header_without_number_and_comments_in_parts(tmp_path):
    path = build_docx(
        tmp_path / "a.docx",
        wpara("body") + "<!-- a comment between paragraphs -->",
        headers={"header.xml": wpara("plain header")},
        comments='<!-- c --><w:comment w:id="0"><w:p><w:r><w:t>remark</w:t></w:r></w:p></w:comment>',
    )
    in_process, worker = _both(path, "docx")
    assert list(in_process) == ["docx:body:p/0", "docx:header/:p/0", "docx:comment:p/0"]
    assert in_process == worker


def test_content_types_with_comment_and_processing_instruction(tmp_path):
    path = build_docx(tmp_path / "a.docx", wpara("text"))
    with zipfile.ZipFile(path) as archive:
        members = {name: archive.read(name) for name in archive.namelist()}
    types = members["[Content_Types].xml"].decode()
    types = types.replace("<Default ", "<!-- generated --><?tool x?><Default ", 1)
    members["[Content_Types].xml"] = types.encode()
    write_zip(path, members)
    in_process, worker = _both(path, "docx")
    assert in_process == worker == {"docx:body:p/0": ("text", in_process["docx:body:p/0"][1], None)}


def _slides(*numbers: str) -> dict[str, str]:
    from office_frames import P, PPTX_MAIN, slide_xml

    entries: dict[str, str] = {}
    overrides = {"ppt/presentation.xml": PPTX_MAIN}
    for number in numbers:
        entries[f"ppt/slides/slide{number}.xml"] = slide_xml(shape(apara("slide " + number)))
        overrides[f"ppt/slides/slide{number}.xml"] = "application/vnd.openxmlformats-officedocument.presentationml.slide+xml"
    entries["[Content_Types].xml"] = content_types(overrides)
    entries["ppt/presentation.xml"] = f'<p:presentation xmlns:p="{P}"/>'
    return entries


def test_slide_number_with_leading_zero_matches_the_worker(tmp_path):
    path = write_zip(tmp_path / "a.pptx", _slides("01", "2"))
    in_process, worker = _both(path, "pptx")
    assert list(in_process) == ["pptx:slide/1:p/0", "pptx:slide/2:p/0"]
    assert in_process == worker
    assert in_process["pptx:slide/1:p/0"][1]["office.slide_number"] == "1"


def test_slides_sharing_a_number_keep_distinct_ids(tmp_path):
    path = write_zip(tmp_path / "a.pptx", _slides("1", "01"))
    in_process, worker = _both(path, "pptx")
    assert {unit_id: source for unit_id, (source, _, _) in in_process.items()} == {
        # Numeric order puts slide01 first; it keeps the plain label.
        "pptx:slide/1:p/0": "slide 01",
        "pptx:slide/slide1:p/0": "slide 1",
    }
    assert in_process == worker


def _with_member(path: Path, name: str, data: bytes) -> Path:
    with zipfile.ZipFile(path, "a") as archive:
        archive.writestr(name, data)
    return path


def _encrypted(path: Path) -> Path:
    """Mark the first entry as encrypted in its local and central headers."""
    data = bytearray(path.read_bytes())
    local = data.find(b"PK\x03\x04")
    data[local + 6] |= 1
    central = data.find(b"PK\x01\x02")
    data[central + 8] |= 1
    path.write_bytes(bytes(data))
    return path


@pytest.mark.parametrize("backend", ["python", "worker"])
@pytest.mark.parametrize(
    "make, message",
    [
        (lambda p: _with_member(p, "word/vbaProject.bin", b"\0" * 16), "Macro-enabled Office packages are not supported"),
        (_encrypted, "Encrypted Office packages are not supported"),
    ],
    ids=["macro", "encrypted"],
)
def test_refused_packages_on_both_paths(tmp_path, monkeypatch, backend, make, message):
    path = make(build_docx(tmp_path / "a.docx", wpara("text")))
    if backend == "worker":
        if not process.worker_available():
            pytest.skip("the varno-office worker is not built")
        monkeypatch.delenv("VARNO_OFFICE_BACKEND", raising=False)
        expected: type[Exception] = process.OfficeWorkerError
    else:
        monkeypatch.setenv("VARNO_OFFICE_BACKEND", backend)
        expected = OfficeUnsupportedPackageError
    with pytest.raises(expected, match=message):
        import_docx(path, progress=False)


def test_macro_content_type_is_refused_in_process(tmp_path, in_process):
    overrides = {"word/document.xml": "application/vnd.ms-word.document.macroEnabled.main+xml"}
    path = write_zip(tmp_path / "a.docx", {"[Content_Types].xml": content_types(overrides),
                                           "_rels/.rels": rels([]), "word/document.xml": "<w:document/>"})
    with pytest.raises(OfficeUnsupportedPackageError, match="^" + re.escape(str(path)) + ": Macro-enabled Office packages are not supported$"):
        import_docx(path, progress=False)
    assert DOCX_MAIN and W
