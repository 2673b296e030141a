"""DOCX and PPTX written back as they were read, on both roads (the worker
and the in-process writer): a translation without codes takes the run
without formatting of its own, a PPTX line break keeps its run properties,
a package whose rewritten part compresses far is still written, untouched
paragraphs keep their bytes whoever wrote the part, a language tag or a
count never changes, and each member keeps its compression. Every output is
opened by python-docx or python-pptx (and converted by LibreOffice where it
is installed) and read again; an unedited regeneration of every DOCX and
PPTX fixture of the suite gives the source's parts byte for byte."""

from __future__ import annotations

import importlib.util
import re
import shutil
import subprocess
import sys
import zipfile
from collections.abc import Callable
from pathlib import Path
from typing import Any

import docx
import pptx
import pytest
from docx.opc.constants import RELATIONSHIP_TYPE
from docx.oxml.ns import qn
from lxml import etree
from pptx.util import Inches

from varno.office import OfficeImportOptions, export_docx, export_pptx, import_docx, import_pptx, process

HERE = Path(__file__).parent
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
A = "http://schemas.openxmlformats.org/drawingml/2006/main"
P = "http://schemas.openxmlformats.org/presentationml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
TOKEN = re.compile(r"\{VARNO_P\d+\}")
SOFFICE = shutil.which("soffice")
Translate = Callable[[str, str], "str | None"]
# A fixture builder, the translation it is given, and what the output must show.
Case = tuple[Callable[[Path], Path], Translate, Callable[[Path, Path], None]]


def _import(path: Path, options: OfficeImportOptions | None = None) -> Any:
    reader = import_docx if path.suffix == ".docx" else import_pptx
    return reader(path, "en", "de", options=options, progress=False)


def _export(source: Path, output: Path, translate: Translate) -> dict[str, str]:
    """Writes the translations `translate` gives (unit id, source text) and
    returns them by unit id."""
    document = _import(source)
    given: dict[str, str] = {}
    for unit_id, unit in document.data.items():
        target = translate(unit_id, unit.source)
        if target is not None:
            unit.target = target
            given[unit_id] = target
    (export_docx if source.suffix == ".docx" else export_pptx)(document, output, target_locale="de")
    return given


def _members(path: Path) -> dict[str, bytes]:
    with zipfile.ZipFile(path) as package:
        return {info.filename: package.read(info) for info in package.infolist()}


def _rewrite_members(path: Path, change: Callable[[str, bytes], bytes], compression: int = zipfile.ZIP_DEFLATED) -> Path:
    with zipfile.ZipFile(path) as package:
        members = [(info.filename, package.read(info)) for info in package.infolist()]
    with zipfile.ZipFile(path, "w", compression) as package:
        for name, data in members:
            package.writestr(name, change(name, data))
    return path


def _judge(path: Path, tmp_path: Path) -> None:
    """The package opens in its own library, and LibreOffice (where it is
    installed) converts it."""
    if path.suffix == ".docx":
        docx.Document(str(path))
    else:
        pptx.Presentation(str(path))
    if SOFFICE is None:
        return
    outdir = tmp_path / ("converted-" + path.stem)
    completed = subprocess.run(
        [SOFFICE, "-env:UserInstallation=" + (tmp_path / "profile").as_uri(), "--headless", "--convert-to", "pdf",
         "--outdir", str(outdir), str(path)],
        capture_output=True, timeout=240, check=False,
    )  # fmt: skip
    assert completed.returncode == 0, completed.stderr.decode(errors="replace")
    assert (outdir / (path.stem + ".pdf")).read_bytes().startswith(b"%PDF")


def _reread(source: Path, output: Path, given: dict[str, str], kept: dict[str, str]) -> None:
    """Read again, the output gives the source's units, each with its
    translation (codes where they were put, when the translation has any)
    or, for `kept`, the text it must keep."""
    before = _import(source).data
    # Read back past the bomb check's ratio, which is for packages of unknown
    # origin: a long run of alike paragraphs compresses beyond it.
    after = _import(output, OfficeImportOptions(max_compression_ratio=1e9)).data
    assert list(after) == list(before)
    for unit_id, unit in after.items():
        expected = kept.get(unit_id, given.get(unit_id, before[unit_id].source))
        if TOKEN.search(expected):
            assert unit.source == expected, unit_id
        else:
            assert TOKEN.sub("", unit.source) == expected, unit_id


# ---------------------------------------------------------------- DOCX fixtures


def bold_docx(path: Path) -> Path:
    document = docx.Document()
    paragraph = document.add_paragraph()
    paragraph.add_run("Hi ")
    paragraph.add_run("a much longer bold phrase").bold = True
    paragraph = document.add_paragraph()
    paragraph.add_run("Press ").italic = True
    paragraph.add_run("the big red button").bold = True
    document.add_paragraph("Closing line")
    document.save(path)
    return path


# A body as LibreOffice writes it: empty properties with start and end tags,
# quotes and apostrophes as references, text with its spaces marked kept.
LO_DOCUMENT = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    f'<w:document xmlns:o="urn:schemas-microsoft-com:office:office" xmlns:r="{R}" xmlns:w="{W}" '
    'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" '
    'xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml" mc:Ignorable="w14"><w:body>'
    '<w:p><w:pPr><w:pStyle w:val="Normal"/><w:bidi w:val="0"/><w:jc w:val="start"/><w:rPr></w:rPr></w:pPr>'
    "<w:r><w:rPr></w:rPr><w:t>Don&apos;t &quot;touch&quot; this</w:t></w:r></w:p>"
    '<w:p><w:pPr><w:pStyle w:val="Normal"/><w:rPr></w:rPr></w:pPr><w:r><w:rPr></w:rPr><w:t>Change me</w:t></w:r></w:p>'
    '<w:p><w:pPr><w:pStyle w:val="Normal"/><w:rPr></w:rPr></w:pPr><w:r><w:rPr><w:b/><w:bCs/></w:rPr><w:t>Bold</w:t>'
    '</w:r><w:r><w:rPr></w:rPr><w:t xml:space="preserve"> and &apos;plain&apos; text</w:t></w:r></w:p>'
    '<w:p><w:pPr><w:pStyle w:val="Normal"/><w:rPr></w:rPr></w:pPr><w:r><w:rPr></w:rPr></w:r></w:p>'
    '<w:sectPr><w:type w:val="nextPage"/><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:left="1134" w:right="1134" '
    'w:gutter="0" w:header="0" w:top="1134" w:footer="0" w:bottom="1134"/><w:pgNumType w:fmt="decimal"/>'
    '<w:formProt w:val="false"/><w:textDirection w:val="lrTb"/></w:sectPr></w:body></w:document>'
)


def libreoffice_docx(path: Path) -> Path:
    document = docx.Document()
    document.add_paragraph("placeholder")
    document.save(path)
    return _rewrite_members(path, lambda name, data: LO_DOCUMENT.encode() if name == "word/document.xml" else data)


def many_docx(path: Path) -> Path:
    """25,000 short paragraphs alike: under a megabyte, compressed 280:1."""
    document = docx.Document()
    for _ in range(25000):
        document.add_paragraph("N/A")
    document.save(path)
    return path


def stored_docx(path: Path) -> Path:
    """Every member stored without compression."""
    return _rewrite_members(bold_docx(path), lambda name, data: data, zipfile.ZIP_STORED)


def _runs(path: Path, index: int) -> list[tuple[str, bool | None, bool | None]]:
    paragraph = docx.Document(str(path)).paragraphs[index]
    return [(run.text, run.bold, run.italic) for run in paragraph.runs]


def _paragraph_bytes(data: bytes, tag: bytes) -> list[bytes]:
    return re.findall(b"<" + tag + b"[ >].*?</" + tag + b">", data, re.DOTALL)


def _check_plain_over_bold(source: Path, output: Path) -> None:
    # The plain run takes the text, however long the bold phrase; without a
    # plain run, the paragraph's first run.
    assert _runs(output, 0) == [("HELLO THERE", None, None), ("", True, None)]
    assert _runs(output, 1) == [("DRUECKEN", None, True), ("", True, None)]


def _check_coded_bold(source: Path, output: Path) -> None:
    assert _runs(output, 0) == [("HI ", None, None), ("A MUCH LONGER BOLD PHRASE", True, None)]


def _check_libreoffice_untouched(source: Path, output: Path) -> None:
    written = _members(output)["word/document.xml"]
    before = _paragraph_bytes(LO_DOCUMENT.encode(), b"w:p")
    after = _paragraph_bytes(written, b"w:p")
    assert [a == b for a, b in zip(before, after)] == [True, False, True, True]
    assert b"CHANGE ME" in after[1]


def _check_libreoffice_coded(source: Path, output: Path) -> None:
    before = _paragraph_bytes(LO_DOCUMENT.encode(), b"w:p")
    after = _paragraph_bytes(_members(output)["word/document.xml"], b"w:p")
    assert [a == b for a, b in zip(before, after)] == [True, True, False, True]
    assert _runs(output, 2) == [("BOLD", True, None), (" AND 'PLAIN' TEXT", None, None)]


def _check_libreoffice_unedited(source: Path, output: Path) -> None:
    assert _members(output)["word/document.xml"] == LO_DOCUMENT.encode()


def _check_many(source: Path, output: Path) -> None:
    assert [paragraph.text for paragraph in docx.Document(str(output)).paragraphs[:2]] == ["n/a", "n/a"]


def _check_stored(source: Path, output: Path) -> None:
    with zipfile.ZipFile(output) as package:
        assert {info.compress_type for info in package.infolist()} == {zipfile.ZIP_STORED}
    assert _runs(output, 2) == [("CLOSING LINE", None, None)]


def _upper(unit_id: str, text: str) -> str:
    return text.upper()


def _plain_upper(unit_id: str, text: str) -> str:
    return TOKEN.sub("", text).upper()


DOCX_CASES: dict[str, Case] = {
    "plain-over-bold": (
        bold_docx,
        lambda unit_id, text: {"docx:body:p/0": "HELLO THERE", "docx:body:p/1": "DRUECKEN"}.get(unit_id),
        _check_plain_over_bold,
    ),
    "coded-bold": (bold_docx, _upper, _check_coded_bold),
    "libreoffice-one-changed": (
        libreoffice_docx, lambda unit_id, text: "CHANGE ME" if text == "Change me" else text, _check_libreoffice_untouched,
    ),
    "libreoffice-coded-changed": (
        libreoffice_docx, lambda unit_id, text: text.upper() if text.startswith("{") else text, _check_libreoffice_coded,
    ),
    "libreoffice-unedited": (libreoffice_docx, lambda unit_id, text: text, _check_libreoffice_unedited),
    "compressed-far": (many_docx, lambda unit_id, text: "n/a", _check_many),
    "stored-members": (stored_docx, _upper, _check_stored),
}


def _written_as_read(tmp_path: Path, case: Case, suffix: str, kept: dict[str, str]) -> None:
    """One case: its fixture written with its translations, the output
    judged, checked and read again."""
    build, translate, check = case
    source = build(tmp_path / ("source" + suffix))
    output = tmp_path / ("output" + suffix)
    given = _export(source, output, translate)
    _judge(output, tmp_path)
    check(source, output)
    _reread(source, output, given, kept)


@pytest.mark.parametrize("case", list(DOCX_CASES))
def test_docx_written_as_read(tmp_path, road, case):
    _written_as_read(tmp_path, DOCX_CASES[case], ".docx", {})


# ---------------------------------------------------------------- PPTX fixtures


def _text_box(slide: Any) -> Any:
    return slide.shapes.add_textbox(Inches(1), Inches(1), Inches(6), Inches(2)).text_frame


def link_pptx(path: Path) -> Path:
    presentation = pptx.Presentation()
    frame = _text_box(presentation.slides.add_slide(presentation.slide_layouts[6]))
    paragraph = frame.paragraphs[0]
    paragraph.add_run().text = "Visit "
    run = paragraph.add_run()
    run.text = "the link"
    run.hyperlink.address = "https://example.org/"
    presentation.save(path)
    return path


def break_pptx(path: Path) -> Path:
    """A line break with run properties (its size sets an empty line's height)."""
    presentation = pptx.Presentation()
    frame = _text_box(presentation.slides.add_slide(presentation.slide_layouts[6]))
    paragraph = frame.paragraphs[0]
    paragraph.add_run().text = "Line one"
    paragraph.add_line_break()
    paragraph.add_run().text = "Line two"
    properties = etree.SubElement(paragraph._p.find(f"{{{A}}}br"), f"{{{A}}}rPr")
    properties.set("lang", "en-US")
    properties.set("sz", "4400")
    properties.set("dirty", "0")
    bold = frame.add_paragraph()
    bold.add_run().text = "Bold"
    bold.runs[0].font.bold = True
    bold.add_line_break()
    bold.add_run().text = "plain"
    presentation.save(path)
    return path


CUSTOM = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    '<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/custom-properties" '
    'xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes">'
    '<property fmtid="{D5CDD505-2E9C-101B-9397-08002B2CF9AE}" pid="2" name="Client"><vt:lpwstr>Acme</vt:lpwstr></property>'
    '<property fmtid="{D5CDD505-2E9C-101B-9397-08002B2CF9AE}" pid="3" name="Pages"><vt:i4>3</vt:i4></property>'
    '<property fmtid="{D5CDD505-2E9C-101B-9397-08002B2CF9AE}" pid="4" name="Final"><vt:bool>true</vt:bool></property>'
    "</Properties>"
)


def properties_pptx(path: Path) -> Path:
    """Core properties with a language tag, custom ones of three types, and
    the slide count of the application properties."""
    presentation = pptx.Presentation()
    presentation.slides.add_slide(presentation.slide_layouts[5]).shapes.title.text = "Title"
    presentation.core_properties.title = "Deck"
    presentation.core_properties.language = "en-US"
    presentation.save(path)

    def change(name: str, data: bytes) -> bytes:
        if name == "[Content_Types].xml":
            return data.replace(b"</Types>", b'<Override PartName="/docProps/custom.xml" ContentType="application/'
                                b'vnd.openxmlformats-officedocument.custom-properties+xml"/></Types>')
        if name == "_rels/.rels":
            return data.replace(b"</Relationships>", b'<Relationship Id="rIdCustom" Type="http://schemas.'
                                b'openxmlformats.org/officeDocument/2006/relationships/custom-properties" '
                                b'Target="docProps/custom.xml"/></Relationships>')
        if name == "docProps/app.xml":
            return re.sub(rb"<Slides>\d+</Slides>", b"<Slides>1</Slides>", data)
        return data

    _rewrite_members(path, change)
    with zipfile.ZipFile(path, "a") as package:
        package.writestr("docProps/custom.xml", CUSTOM)
    return path


LO_SLIDE = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    f'<p:sld xmlns:a="{A}" xmlns:r="{R}" xmlns:p="{P}"><p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/>'
    "<p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"0\" cy=\"0\"/>"
    '<a:chOff x="0" y="0"/><a:chExt cx="0" cy="0"/></a:xfrm></p:grpSpPr><p:sp><p:nvSpPr><p:cNvPr id="2" '
    'name="TextBox 1"></p:cNvPr><p:cNvSpPr txBox="1"/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off x="720000" '
    'y="720000"/><a:ext cx="4000000" cy="1000000"/></a:xfrm><a:prstGeom prst="rect"><a:avLst></a:avLst></a:prstGeom>'
    '</p:spPr><p:txBody><a:bodyPr wrap="none" lIns="90000" rIns="90000" tIns="45000" bIns="45000" anchor="t">'
    "<a:spAutoFit/></a:bodyPr>"
    '<a:p><a:r><a:rPr b="0" lang="en-US" sz="1800" spc="-1" strike="noStrike"><a:latin typeface="Arial"/></a:rPr>'
    '<a:t>Don&apos;t &quot;touch&quot;</a:t></a:r><a:endParaRPr b="0" lang="en-US" sz="1800" spc="-1" '
    'strike="noStrike"></a:endParaRPr></a:p>'
    '<a:p><a:r><a:rPr b="0" lang="en-US" sz="1800" spc="-1" strike="noStrike"></a:rPr><a:t>Change me</a:t></a:r>'
    '<a:endParaRPr b="0" lang="en-US" sz="1800" spc="-1" strike="noStrike"></a:endParaRPr></a:p>'
    '<a:p><a:r><a:rPr b="1" lang="en-US" sz="1800" spc="-1" strike="noStrike"></a:rPr><a:t>Bold</a:t></a:r>'
    '<a:r><a:rPr b="0" lang="en-US" sz="1800" spc="-1" strike="noStrike"></a:rPr><a:t> &amp; plain</a:t></a:r></a:p>'
    "</p:txBody></p:sp></p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>"
)


def libreoffice_pptx(path: Path) -> Path:
    presentation = pptx.Presentation()
    presentation.slides.add_slide(presentation.slide_layouts[6])
    presentation.save(path)
    return _rewrite_members(path, lambda name, data: LO_SLIDE.encode() if name == "ppt/slides/slide1.xml" else data)


def stored_pptx(path: Path) -> Path:
    return _rewrite_members(break_pptx(path), lambda name, data: data, zipfile.ZIP_STORED)


def _box_runs(path: Path, index: int = 0) -> list[tuple[str, str | None]]:
    slide = pptx.Presentation(str(path)).slides[0]
    box = next(shape for shape in slide.shapes if shape.has_text_frame and not shape.is_placeholder)
    return [(run.text, run.hyperlink.address) for run in box.text_frame.paragraphs[index].runs]


def _slide(path: Path) -> bytes:
    return _members(path)["ppt/slides/slide1.xml"]


def _breaks(path: Path) -> list[bytes]:
    return re.findall(rb"<a:br>.*?</a:br>|<a:br/>", _slide(path))


def _check_plain_over_link(source: Path, output: Path) -> None:
    # The link is kept, emptied, after a translation without codes.
    assert _box_runs(output) == [("BESUCHEN SIE DEN LINK", None), ("", "https://example.org/")]


def _check_coded_link(source: Path, output: Path) -> None:
    assert _box_runs(output) == [("VISIT ", None), ("THE LINK", "https://example.org/")]


def _check_breaks(source: Path, output: Path) -> None:
    assert _breaks(output) == _breaks(source)
    assert b'<a:br><a:rPr lang="en-US" sz="4400" dirty="0"/></a:br>' in _slide(output)


def _check_breaks_added(source: Path, output: Path) -> None:
    # The break as read first, then a new one.
    assert _breaks(output)[:2] == [b'<a:br><a:rPr lang="en-US" sz="4400" dirty="0"/></a:br>', b"<a:br/>"]


def _check_properties(source: Path, output: Path) -> None:
    written = _members(output)
    core = written["docProps/core.xml"]
    assert b"<dc:language>en-US</dc:language>" in core and b"<dc:title>XDeck</dc:title>" in core
    custom = written["docProps/custom.xml"]
    assert b"<vt:lpwstr>XAcme</vt:lpwstr>" in custom
    assert b"<vt:i4>3</vt:i4>" in custom and b"<vt:bool>true</vt:bool>" in custom
    assert written["docProps/app.xml"] == _members(source)["docProps/app.xml"]


def _check_libreoffice_slide(source: Path, output: Path) -> None:
    before = _paragraph_bytes(LO_SLIDE.encode(), b"a:p")
    after = _paragraph_bytes(_slide(output), b"a:p")
    assert [a == b for a, b in zip(before, after)] == [True, False, True]
    assert b"CHANGE ME" in after[1]


def _check_libreoffice_slide_unedited(source: Path, output: Path) -> None:
    assert _slide(output) == LO_SLIDE.encode()


def _check_stored_pptx(source: Path, output: Path) -> None:
    with zipfile.ZipFile(output) as package:
        assert {info.compress_type for info in package.infolist()} == {zipfile.ZIP_STORED}
    _check_breaks(source, output)


PPTX_CASES: dict[str, Case] = {
    "plain-over-link": (
        link_pptx,
        lambda unit_id, text: "BESUCHEN SIE DEN LINK" if unit_id == "pptx:slide/1:p/0" else None,
        _check_plain_over_link,
    ),
    "coded-link": (link_pptx, lambda unit_id, text: text.upper() if unit_id == "pptx:slide/1:p/0" else None,
                   _check_coded_link),
    "plain-break": (break_pptx, _plain_upper, _check_breaks),
    "coded-break": (break_pptx, _upper, _check_breaks),
    "more-lines": (
        break_pptx, lambda unit_id, text: "ONE\nTWO\nTHREE" if text == "Line one\nLine two" else None, _check_breaks_added,
    ),
    "properties": (properties_pptx, lambda unit_id, text: "X" + text, _check_properties),
    "libreoffice-one-changed": (
        libreoffice_pptx, lambda unit_id, text: "CHANGE ME" if text == "Change me" else text, _check_libreoffice_slide,
    ),
    "libreoffice-unedited": (libreoffice_pptx, lambda unit_id, text: text, _check_libreoffice_slide_unedited),
    "stored-members": (stored_pptx, _upper, _check_stored_pptx),
}

# Property values that a translation never changes.
KEPT_PROPERTIES = {
    "pptx:metadata/core:property/language/11": "en-US",
    "pptx:metadata/custom:property/Pages/4": "3",
    "pptx:metadata/custom:property/Final/6": "true",
}


@pytest.mark.parametrize("case", list(PPTX_CASES))
def test_pptx_written_as_read(tmp_path, road, case):
    _written_as_read(tmp_path, PPTX_CASES[case], ".pptx", KEPT_PROPERTIES if case == "properties" else {})


def test_non_text_properties_are_offered_as_units(tmp_path):
    """The language tag and the custom values stay units (nothing of the
    application properties is one)."""
    units = {unit_id: unit.source for unit_id, unit in _import(properties_pptx(tmp_path / "p.pptx")).data.items()}
    assert {unit_id: units.get(unit_id) for unit_id in KEPT_PROPERTIES} == KEPT_PROPERTIES
    assert not any("app" in unit_id for unit_id in units)


CASES = [(".docx", name, case) for name, case in DOCX_CASES.items() if name != "compressed-far"] + [
    (".pptx", name, case) for name, case in PPTX_CASES.items()
]


@pytest.mark.parametrize(("suffix", "name", "case"), CASES, ids=[suffix[1:] + "-" + name for suffix, name, _ in CASES])
def test_both_roads_write_the_same_parts(tmp_path, monkeypatch, suffix, name, case):
    if not process.worker_available():
        pytest.skip("the varno-office worker is not built")
    build, translate, _ = case
    source = build(tmp_path / ("source" + suffix))
    written = []
    for road in ("worker", "python"):
        if road == "python":
            monkeypatch.setenv("VARNO_OFFICE_BACKEND", "python")
        else:
            monkeypatch.delenv("VARNO_OFFICE_BACKEND", raising=False)
        output = tmp_path / (road + suffix)
        _export(source, output, translate)
        written.append(_members(output))
    assert written[0] == written[1]


# ---------------------------------------------------------------- every fixture, unedited


def _load(relative: str) -> Any:
    """A fixture module of the suite, by its path under tests/python."""
    path = HERE.parent / relative
    name = "fixtures_" + relative.replace("/", "_").removesuffix(".py")
    if name in sys.modules:
        return sys.modules[name]
    spec = importlib.util.spec_from_file_location(name, path)
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    spec.loader.exec_module(module)
    return module


def _in_directory(build: Callable[[Path], Path]) -> Callable[[Path], Path]:
    def made(path: Path) -> Path:
        path.mkdir()
        return build(path)

    return made


def _frames_docx(path: Path) -> Path:
    frames = _load("office_worker/office_frames.py")
    body = "<w:p><w:r><w:t>Hello</w:t></w:r></w:p><w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Bold</w:t></w:r></w:p>"
    return frames.build_docx(path.with_suffix(".docx"), body, headers={"header1.xml": "<w:p><w:r><w:t>Head</w:t></w:r></w:p>"})


def _frames_pptx(path: Path) -> Path:
    frames = _load("office_worker/office_frames.py")
    shapes = frames.shape(frames.apara("Hello", " world") + frames.apara("Second"), title="Shape title")
    return frames.build_pptx(path.with_suffix(".pptx"), [shapes], notes={1: frames.shape(frames.apara("Notes"))})


# Every DOCX and PPTX fixture builder of the suite, by where it lives.
FIXTURES: dict[str, tuple[str, str]] = {
    "office-fixture.docx": ("office/office_fixtures.py", "build_docx"),
    "office-fixture.pptx": ("office/office_fixtures.py", "build_pptx"),
    "runs.docx": ("office/test_regen_as_written.py", "_runs_docx"),
    "runs.pptx": ("office/test_regen_as_written.py", "_runs_pptx"),
    "chart.pptx": ("office/test_regen_as_written.py", "_chart_pptx"),
    "field.docx": ("office/test_hyperlink_fields.py", "_field_docx"),
    "field-and-bold.docx": ("office/test_hyperlink_fields.py", "_field_and_bold_docx"),
    "hyperlinked.docx": ("office/test_reinsert_roads.py", "_hyperlinked_docx"),
    "hyperlinked.pptx": ("office/test_reinsert_roads.py", "_hyperlinked_pptx"),
    "styled.docx": ("office/test_run_formatting.py", "_styled_docx"),
    "styled.pptx": ("office/test_run_formatting.py", "_styled_pptx"),
    "contained.docx": ("office/test_run_containers.py", "_contained_docx"),
    "projection.docx": ("office/test_code_projection.py", "_styled_docx"),
    "smartart.pptx": ("office/test_roads_agree_edges.py", "_smartart_pptx"),
    "linked.docx": ("office/test_plain_link_text.py", "_linked_docx"),
    "single-link.docx": ("office/test_plain_link_text.py", "_single_link_docx"),
    "linked.pptx": ("office/test_plain_link_text.py", "_linked_pptx"),
    "pictures.docx": ("office/test_parity_office.py", "pictures_document"),
    "fidelity-link.docx": ("office_worker/test_rewrite_fidelity.py", "linked_document"),
    "edited.docx": ("exporters/test_edited_document_translations.py", "build_docx"),
    "edited.pptx": ("exporters/test_edited_document_translations.py", "build_pptx"),
}
BUILDERS: dict[str, Callable[[Path], Path]] = {
    "frames.docx": _frames_docx,
    "frames.pptx": _frames_pptx,
    "originals.docx": lambda path: _in_directory(_load("edges/originals.py").build_docx)(path),
    "originals.pptx": lambda path: _in_directory(_load("edges/originals.py").build_pptx)(path),
    **{name + ".docx": build for name, (build, _, _) in DOCX_CASES.items() if build is not many_docx},
    **{name + ".pptx": build for name, (build, _, _) in PPTX_CASES.items()},
}


def _builder(name: str) -> Callable[[Path], Path]:
    if name in BUILDERS:
        return BUILDERS[name]
    module, function = FIXTURES[name]
    built: Callable[[Path], Path] = getattr(_load(module), function)
    return built


@pytest.mark.parametrize("targets", ["none", "source"])
@pytest.mark.parametrize("name", [*FIXTURES, *BUILDERS])
def test_unedited_regeneration_gives_every_part_as_read(tmp_path, road, name, targets):
    built = _builder(name)(tmp_path / name)
    source = built if built.suffix in (".docx", ".pptx") else tmp_path / name
    output = tmp_path / ("output" + source.suffix)
    _export(source, output, (lambda unit_id, text: None) if targets == "none" else (lambda unit_id, text: text))
    before = _members(source)
    after = _members(output)
    assert list(after) == list(before)
    assert [member for member in before if before[member] != after[member]] == []
    with zipfile.ZipFile(source) as read, zipfile.ZipFile(output) as written:
        assert [info.compress_type for info in written.infolist()] == [info.compress_type for info in read.infolist()]
