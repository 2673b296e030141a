"""The worker and the in-process road at the edges: each case runs on both
roads and gives the same units, the same written bytes or the same error
(class and message)."""

from __future__ import annotations

import os
import stat
import zipfile
from collections.abc import Callable
from pathlib import Path
from typing import Any

import docx
import pptx
import pytest
from docx.oxml.ns import qn

import varno
from varno.data.structure import Data
from varno.office import (
    ExtraTranslationPolicy,
    OfficeExportOptions,
    OfficePackageError,
    OfficeReinsertionError,
    OfficeUnsupportedPackageError,
    OfficeWorkerError,
    export_docx,
    export_pptx,
    import_docx,
    import_pptx,
    process,
)

ROADS = ("python", "worker")
DOCUMENT = "word/document.xml"


def _on_road(road: str, call: Callable[[], Any]) -> Any:
    """The result of `call` on one road, or the error it raised."""
    if road == "worker" and not process.worker_available():
        pytest.skip("the varno-office worker is not built")
    previous = os.environ.get("VARNO_OFFICE_BACKEND")
    os.environ["VARNO_OFFICE_BACKEND"] = road
    try:
        return call()
    except Exception as error:  # compared between the roads
        return error
    finally:
        if previous is None:
            del os.environ["VARNO_OFFICE_BACKEND"]
        else:
            os.environ["VARNO_OFFICE_BACKEND"] = previous


def _both(call: Callable[[str], Any]) -> list[Any]:
    return [_on_road(road, lambda road=road: call(road)) for road in ROADS]


def _same_error(results: list[Any], cls: type, message: str) -> None:
    for road, result in zip(ROADS, results):
        assert isinstance(result, cls), (road, result)
        assert str(result) == message, road
    # The worker's refusal is also an instance of the worker's own class.
    assert isinstance(results[1], OfficeWorkerError)


def _edit(path: Path, changes: dict[str, Callable[[bytes], bytes]], added: dict[str, bytes] | None = None) -> Path:
    """Rewrites members of a package in place (the others copied as they
    are); an added member replaces one of the same name."""
    extra = added or {}
    with zipfile.ZipFile(path) as source:
        members = [(info, source.read(info.filename)) for info in source.infolist() if info.filename not in extra]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as target:
        for info, data in members:
            change = changes.get(info.filename)
            target.writestr(info.filename, change(data) if change else data)
        for name, data in extra.items():
            target.writestr(name, data)
    return path


def _docx(path: Path, *texts: str) -> Path:
    document = docx.Document()
    for text in texts:
        document.add_paragraph(text)
    document.save(path)
    return path


def _pptx(path: Path, text: str) -> Path:
    presentation = pptx.Presentation()
    slide = presentation.slides.add_slide(presentation.slide_layouts[5])
    slide.shapes.title.text = text
    presentation.save(path)
    return path


def _import(path: Path) -> Any:
    reader = import_docx if path.suffix == ".docx" else import_pptx
    return reader(path, "en", progress=False)


def _units(path: Path) -> dict[str, str]:
    return {unit_id: data.source for unit_id, data in _import(path).data.items()}


def _regen(source: Path, output: Path, target: Callable[[str], str], options: OfficeExportOptions | None = None) -> bytes:
    document = _import(source)
    for data in document.data.values():
        data.target = target(data.source)
    if source.suffix == ".docx":
        document.regen.docx(source, output, options=options)
    else:
        document.regen.pptx(source, output, options=options)
    with zipfile.ZipFile(output) as package:
        return package.read(DOCUMENT if source.suffix == ".docx" else "ppt/slides/slide1.xml")


def _regen_both(tmp_path: Path, source: Path, target: Callable[[str], str], options: OfficeExportOptions | None = None) -> list[Any]:
    return _both(lambda road: _regen(source, tmp_path / ("out-" + road + source.suffix), target, options))


# ------------------------------------------------------------------ package checks


def _numbering(count: int) -> bytes:
    """A small, very repetitive part such as an office suite writes."""
    level = b'<w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="bullet"/></w:lvl>'
    return (b'<?xml version="1.0" encoding="UTF-8"?><w:numbering xmlns:w="http://schemas.openxmlformats.org/'
            b'wordprocessingml/2006/main">' + level * count + b"</w:numbering>")


def test_small_repetitive_parts_pass_the_ratio_check_on_both_roads_and_when_written(tmp_path):
    source = _edit(_docx(tmp_path / "s.docx", "Numbered item"), {}, {"word/numbering.xml": _numbering(10_000)})
    info = zipfile.ZipFile(source).getinfo("word/numbering.xml")
    assert info.file_size < 1 << 20 and info.file_size / info.compress_size > 100
    python, worker = _both(lambda road: _units(source))
    assert python == worker == {"docx:body:p/0": "Numbered item"}
    python, worker = _regen_both(tmp_path, source, str.upper)
    assert python == worker and b"NUMBERED ITEM" in python


def test_a_large_entry_of_high_ratio_is_refused_on_both_roads(tmp_path):
    source = _edit(_docx(tmp_path / "s.docx", "Text"), {}, {"word/media/zeros.bin": b"\0" * (4 << 20)})
    _same_error(_both(lambda road: _units(source)), OfficePackageError,
                f"{source}: Suspicious compression ratio in Office ZIP entry: word/media/zeros.bin")


def test_macro_packages_are_refused_as_unsupported_on_both_roads(tmp_path):
    source = _edit(_docx(tmp_path / "s.docx", "Text"), {}, {"word/vbaProject.bin": b"macro"})
    _same_error(_both(lambda road: _units(source)), OfficeUnsupportedPackageError,
                f"{source}: Macro-enabled Office packages are not supported")


# ------------------------------------------------------------------ XML of the parts


def test_internal_dtd_entities_read_the_same_on_both_roads(tmp_path):
    def with_entity(data: bytes) -> bytes:
        head, _, rest = data.partition(b"?>")
        return head + b'?><!DOCTYPE w:document [<!ENTITY n "Name">]>' + rest.replace(b">Hi NAME<", b">Hi &n;<")

    source = _edit(_docx(tmp_path / "s.docx", "Hi NAME"), {DOCUMENT: with_entity})
    python, worker = _both(lambda road: _units(source))
    assert python == worker == {"docx:body:p/0": "Hi Name"}


def test_an_undeclared_namespace_prefix_is_refused_on_both_roads(tmp_path):
    source = _edit(_docx(tmp_path / "s.docx", "Title of the book"),
                   {DOCUMENT: lambda data: data.replace(b">Title of", b">Title <zz:x/>of")})
    results = _both(lambda road: _units(source))
    _same_error(results, OfficePackageError, str(results[0]))
    assert str(results[0]).startswith(f"{source}: Malformed XML in Office part " + DOCUMENT + " at line 2, column ")


@pytest.mark.parametrize("bom", [False, True], ids=["as-written", "with-bom"])
def test_the_declaration_is_written_as_the_source_had_it(tmp_path, bom):
    source = _docx(tmp_path / "s.docx", "First", "Second")
    if bom:
        _edit(source, {DOCUMENT: lambda data: b"\xef\xbb\xbf" + data})
    original = zipfile.ZipFile(source).read(DOCUMENT)
    # python-docx writes single quotes, standalone='yes' and a line feed.
    prologue = original[: original.index(b"<w:document")]
    assert b"standalone='yes'" in prologue and prologue.startswith(b"\xef\xbb\xbf") == bom
    python, worker = _regen_both(tmp_path, source, str.upper)
    assert python == worker and python.startswith(prologue + b"<w:document")
    assert python.count(b"\xef\xbb\xbf") == int(bom)


# ------------------------------------------------------------------ translations


@pytest.mark.parametrize(
    "target, code", [("a\x00b", "U+0000"), ("a\ufffeb", "U+FFFE"), ("a\x01b", "U+0001")], ids=["nul", "ufffe", "c0"]
)
@pytest.mark.parametrize("suffix", [".docx", ".pptx"])
def test_a_character_xml_cannot_hold_is_refused_on_both_roads(tmp_path, suffix, target, code):
    source = _docx(tmp_path / "s.docx", "Hello") if suffix == ".docx" else _pptx(tmp_path / "s.pptx", "Hello")
    unit = "docx:body:p/0" if suffix == ".docx" else "pptx:slide/1:p/0"
    results = _regen_both(tmp_path, source, lambda text: target if text == "Hello" else text)
    # Refused by the client on both roads, before the package is touched.
    message = f"Office translation of unit {unit!r} contains {code}, which is not permitted in XML 1.0"
    for road, result in zip(ROADS, results):
        assert isinstance(result, OfficeReinsertionError) and str(result) == message, road
    assert not any(name.startswith("out-") for name in os.listdir(tmp_path))


def test_a_paragraph_of_a_tab_alone_keeps_it_beside_its_translation(tmp_path):
    source = _docx(tmp_path / "s.docx", "Before", "", "After")
    document = docx.Document(source)
    document.paragraphs[1].add_run()._r.append(document.paragraphs[1]._p.makeelement(qn("w:tab"), {}))
    document.save(source)

    def regen(road: str) -> bytes:
        document = _import(source)
        document.data["docx:body:p/1"] = Data("\t", target="X")
        output = tmp_path / ("out-" + road + ".docx")
        export_docx(document, output, source_docx=source)
        return zipfile.ZipFile(output).read(DOCUMENT)

    python, worker = _both(regen)
    assert python == worker
    assert b"<w:r><w:tab/></w:r><w:r><w:t xml:space=\"preserve\">X</w:t></w:r>" in python


def _grown(text: str) -> str:
    """A translation a few bytes longer than its source."""
    return text.upper() + "!"


def test_regeneration_is_held_to_the_real_size_of_what_it_writes(tmp_path):
    # Many short paragraphs: an estimate that allows markup for every
    # paragraph refuses a rewrite that grows by a few bytes each.
    source = _docx(tmp_path / "s.docx", *[f"Line {n}" for n in range(200)])
    written = len(_regen(source, tmp_path / "measure.docx", _grown))
    exact = OfficeExportOptions(max_unit_bytes=written)
    python, worker = _regen_both(tmp_path, source, _grown, exact)
    assert python == worker and len(python) == written
    smaller = OfficeExportOptions(max_unit_bytes=written - 1)
    _same_error(_regen_both(tmp_path, source, _grown, smaller), OfficeReinsertionError,
                "Office rewritten XML part exceeds max_unit_bytes: " + DOCUMENT)


def test_a_policy_refusal_is_the_same_class_on_both_roads(tmp_path):
    source = _docx(tmp_path / "s.docx", "Hello")

    def regen(road: str) -> Any:
        document = _import(source)
        document.data["docx:body:p/99"] = Data("x", target="y")
        options = OfficeExportOptions(extra_translation_policy=ExtraTranslationPolicy.ERROR)
        return export_docx(document, tmp_path / ("out-" + road + ".docx"), source_docx=source, options=options)

    _same_error(_both(regen), OfficeReinsertionError,
                "1 supplied translation unit(s) did not match source document: docx:body:p/99")


# ------------------------------------------------------------------ written files


@pytest.mark.parametrize("umask, existing, mode", [(0o022, None, 0o644), (0o077, None, 0o600), (0o022, 0o640, 0o640)])
def test_written_files_follow_the_umask_or_keep_the_target_mode(tmp_path, umask, existing, mode):
    source = _pptx(tmp_path / "s.pptx", "Hello")
    previous = os.umask(umask)
    try:
        def write(road: str) -> int:
            output = tmp_path / ("out-" + road + ".pptx")
            if existing is not None:
                output.write_bytes(b"old")
                output.chmod(existing)
            document = _import(source)
            export_pptx(document, output, source_pptx=source)
            return stat.S_IMODE(output.stat().st_mode)

        assert _both(write) == [mode, mode]
    finally:
        os.umask(previous)


def test_regen_docx_takes_export_options(tmp_path):
    source = _docx(tmp_path / "s.docx", *[f"Line {n}" for n in range(100)])
    written = len(_regen(source, tmp_path / "measure.docx", _grown))
    document = varno.parse.file(str(source))
    for data in document.data.values():
        data.target = _grown(data.source)
    with pytest.raises(OfficeReinsertionError, match="^Office rewritten XML part exceeds max_unit_bytes: "):
        document.regen.docx(source, tmp_path / "out.docx", options=OfficeExportOptions(max_unit_bytes=written - 1))
    document.regen.docx(source, tmp_path / "out.docx", options=OfficeExportOptions(max_unit_bytes=written))


def test_white_space_in_a_formatting_of_its_own_keeps_its_code(tmp_path):
    source = tmp_path / "s.docx"
    document = docx.Document()
    paragraph = document.add_paragraph("Name: ")
    paragraph.add_run("          ").underline = True
    paragraph.add_run(" (capitals)")
    document.save(source)

    def regen(road: str) -> tuple[str, bytes]:
        document = _import(source)
        unit = document.data["docx:body:p/0"]
        unit.target = unit.source.replace("Name:", "Nom :").replace("capitals", "majuscules")
        output = tmp_path / ("out-" + road + ".docx")
        export_docx(document, output, source_docx=source)
        return unit.source, zipfile.ZipFile(output).read(DOCUMENT)

    python, worker = _both(regen)
    assert python == worker
    assert python[0] == "Name: {VARNO_P1}          {VARNO_P2} (capitals)"
    assert b'<w:u w:val="single"/></w:rPr><w:t xml:space="preserve">          </w:t>' in python[1]


DGM = "http://schemas.openxmlformats.org/drawingml/2006/diagram"
DSP = "http://schemas.microsoft.com/office/drawing/2008/diagram"
A = "http://schemas.openxmlformats.org/drawingml/2006/main"
PACKAGE_RELS = "http://schemas.openxmlformats.org/package/2006/relationships"


def _smartart_pptx(path: Path) -> Path:
    """A deck whose slide holds a SmartArt diagram: its data part and the
    cached drawing of it, both with the texts "Plan" and "Build"."""
    _pptx(path, "Steps")

    def paragraph(text: str) -> str:
        return f'<a:p><a:r><a:rPr lang="en-US"/><a:t>{text}</a:t></a:r></a:p>'

    points = "".join(f'<dgm:pt modelId="{{{n}}}"><dgm:t><a:bodyPr/>{paragraph(text)}</dgm:t></dgm:pt>'
                     for n, text in enumerate(["Plan", "Build"]))
    data = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<dgm:dataModel xmlns:dgm="{DGM}" '
            f'xmlns:a="{A}"><dgm:ptLst>{points}</dgm:ptLst></dgm:dataModel>')
    shapes = "".join(f'<dsp:sp modelId="{{9{n}}}"><dsp:txBody><a:bodyPr/>{paragraph(text)}</dsp:txBody></dsp:sp>'
                     for n, text in enumerate(["Plan", "Build"]))
    drawing = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<dsp:drawing xmlns:dsp="{DSP}" '
               f'xmlns:a="{A}"><dsp:spTree>{shapes}</dsp:spTree></dsp:drawing>')

    def with_diagram(rels: bytes) -> bytes:
        extra = ('<Relationship Id="rId90" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
                 'relationships/diagramData" Target="../diagrams/data1.xml"/><Relationship Id="rId91" '
                 'Type="http://schemas.microsoft.com/office/2007/relationships/diagramDrawing" '
                 'Target="../diagrams/drawing1.xml"/>')
        return rels.replace(b"</Relationships>", extra.encode() + b"</Relationships>")

    return _edit(path, {"ppt/slides/_rels/slide1.xml.rels": with_diagram},
                 {"ppt/diagrams/data1.xml": data.encode(), "ppt/diagrams/drawing1.xml": drawing.encode()})


def test_a_smartart_drawing_takes_the_translations_of_its_data(tmp_path):
    source = _smartart_pptx(tmp_path / "s.pptx")
    python, worker = _both(lambda road: _units(source))
    assert python == worker and {"Plan", "Build"} <= set(python.values())

    def regen(road: str) -> tuple[bytes, bytes]:
        output = tmp_path / ("out-" + road + ".pptx")
        _regen(source, output, str.upper)
        with zipfile.ZipFile(output) as package:
            return package.read("ppt/diagrams/data1.xml"), package.read("ppt/diagrams/drawing1.xml")

    python, worker = _both(regen)
    assert python == worker
    data, drawing = python
    for text in (b"PLAN", b"BUILD"):
        # Written into the runs as read.
        written = b"<a:t>" + text + b"</a:t>"
        assert written in data and written in drawing
    assert drawing.startswith(b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<dsp:drawing')
