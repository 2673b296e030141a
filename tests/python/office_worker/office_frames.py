"""Test-side frame writer and reader for the worker, plus small DOCX/PPTX builders."""

from __future__ import annotations

import json
import os
import struct
import subprocess
import uuid
import zipfile
from dataclasses import dataclass, field
from pathlib import Path

import pytest

HEADER = struct.Struct(">4sHHHH16sI")
HELLO, READY, EXTRACT, REINSERT, T_UNIT, T_END, CANCEL = 1, 2, 3, 4, 5, 6, 7
DOCUMENT_START, UNIT, WARNING, RESULT, DONE = 16, 17, 18, 20, 22

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
A = "http://schemas.openxmlformats.org/drawingml/2006/main"
P = "http://schemas.openxmlformats.org/presentationml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PR = "http://schemas.openxmlformats.org/package/2006/relationships"
RT = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def worker_path() -> Path:
    env = os.environ.get("VARNO_OFFICE_WORKER")
    if env:
        return Path(env)
    try:
        import varno_office_runtime
    except ImportError:
        pytest.skip("varno_office_runtime is not installed")
    path = varno_office_runtime.executable_path()
    if not path.is_file():
        pytest.skip("the varno-office worker is not built")
    return path


def frame(frame_type: int, payload: object = None, request_id: bytes = b"\0" * 16, *,
          raw: bytes | None = None, major: int = 1, minor: int = 0, flags: int = 1,
          length: int | None = None) -> bytes:
    body = raw if raw is not None else json.dumps({} if payload is None else payload).encode()
    return HEADER.pack(b"VRN1", major, minor, frame_type, flags, request_id,
                       len(body) if length is None else length) + body


def hello() -> bytes:
    return frame(HELLO, {"required": {"client": "varno-python", "client_version": "0.5.3",
                                      "protocol_major": 1, "protocol_minor": 0},
                         "optional": {"debug": False}}, uuid.uuid4().bytes)


@dataclass
class Reply:
    frame_type: int
    request_id: bytes
    payload: dict
    flags: int
    major: int
    minor: int


@dataclass
class Session:
    status: int
    frames: list[Reply]
    stderr: str
    raw: bytes = field(repr=False, default=b"")

    def types(self) -> list[int]:
        return [f.frame_type for f in self.frames]

    def of(self, frame_type: int) -> list[Reply]:
        return [f for f in self.frames if f.frame_type == frame_type]


def parse_frames(data: bytes) -> list[Reply]:
    frames = []
    offset = 0
    while offset < len(data):
        magic, major, minor, ftype, flags, rid, length = HEADER.unpack_from(data, offset)
        assert magic == b"VRN1"
        offset += HEADER.size
        body = data[offset:offset + length]
        assert body.isascii()
        frames.append(Reply(ftype, rid, json.loads(body), flags, major, minor))
        offset += length
    return frames


def run(stream: bytes, cwd: Path | None = None) -> Session:
    proc = subprocess.run([str(worker_path())], input=stream, capture_output=True, timeout=60, cwd=cwd)
    return Session(proc.returncode, parse_frames(proc.stdout), proc.stderr.decode(errors="replace"), proc.stdout)


def extract_request(path: Path | str, fmt: str, options: object = None, rid: bytes | None = None) -> bytes:
    required: dict = {"format": fmt, "source_path": str(path), "source_locale": "en", "target_locale": None}
    if options is not None:
        required["options"] = options
    return frame(EXTRACT, {"required": required}, rid or uuid.uuid4().bytes)


def extract(path: Path | str, fmt: str, options: object = None) -> Session:
    return run(hello() + extract_request(path, fmt, options))


def units(session: Session) -> dict[str, str]:
    return {f.payload["required"]["unit_id"]: f.payload["required"]["source"] for f in session.of(UNIT)}


def reinsert_stream(source: Path, output: Path, fmt: str, translations: dict[str, str],
                    options: object = None, rid: bytes | None = None) -> bytes:
    rid = rid or uuid.uuid4().bytes
    required: dict = {"format": fmt, "source_path": str(source), "output_path": str(output),
                      "target_locale": "de"}
    if options is not None:
        required["options"] = options
    data = frame(REINSERT, {"required": required}, rid)
    for unit_id, target in translations.items():
        data += frame(T_UNIT, {"required": {"unit_id": unit_id, "source": "", "target": target},
                               "optional": {"target_locale": "de", "extensions": {}}}, rid)
    return data + frame(T_END, {"required": {}}, rid)


def reinsert(source: Path, output: Path, fmt: str, translations: dict[str, str], options: object = None) -> Session:
    return run(hello() + reinsert_stream(source, output, fmt, translations, options))


# ------------------------------------------------------------------ packages

def write_zip(path: Path, entries: dict[str, bytes | str], compression: int = zipfile.ZIP_DEFLATED) -> Path:
    with zipfile.ZipFile(path, "w", compression) as archive:
        for name, data in entries.items():
            archive.writestr(name, data.encode() if isinstance(data, str) else data)
    return path


def content_types(overrides: dict[str, str]) -> str:
    items = "".join(f'<Override PartName="/{name}" ContentType="{ctype}"/>' for name, ctype in overrides.items())
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>' + items + "</Types>")


def rels(targets: list[tuple[str, str, str]]) -> str:
    items = "".join(f'<Relationship Id="{rid}" Type="{kind if kind.startswith("http") else RT + "/" + kind}" '
                    f'Target="{target}"/>'
                    for rid, kind, target in targets)
    return f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="{PR}">{items}</Relationships>'


DOCX_MAIN = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"
PPTX_MAIN = "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"


def wpara(*runs: str, ppr: str = "") -> str:
    """A w:p of plain runs; each run text becomes <w:r><w:t>text</w:t></w:r>."""
    body = "".join(f'<w:r><w:t xml:space="preserve">{text}</w:t></w:r>' for text in runs)
    return f"<w:p>{ppr}{body}</w:p>"


def wpart(root: str, inner: str) -> str:
    return (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:{root} xmlns:w="{W}" xmlns:r="{R}" '
            f'xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape" '
            f'xmlns:a="{A}">{inner}</w:{root}>')


def build_docx(path: Path, body: str, *, headers: dict[str, str] | None = None, footers: dict[str, str] | None = None,
               comments: str | None = None, footnotes: str | None = None, extra: dict[str, str | bytes] | None = None) -> Path:
    overrides = {"word/document.xml": DOCX_MAIN}
    doc_rels = [("rIdStyles", "styles", "styles.xml")]
    entries: dict[str, str | bytes] = {}
    for i, (name, inner) in enumerate((headers or {}).items()):
        entries[f"word/{name}"] = wpart("hdr", inner)
        overrides[f"word/{name}"] = "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"
        doc_rels.append((f"rIdH{i}", "header", name))
    for i, (name, inner) in enumerate((footers or {}).items()):
        entries[f"word/{name}"] = wpart("ftr", inner)
        overrides[f"word/{name}"] = "application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml"
        doc_rels.append((f"rIdF{i}", "footer", name))
    if comments is not None:
        entries["word/comments.xml"] = wpart("comments", comments)
        overrides["word/comments.xml"] = "application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml"
        doc_rels.append(("rIdC", "comments", "comments.xml"))
    if footnotes is not None:
        entries["word/footnotes.xml"] = wpart("footnotes", footnotes)
        overrides["word/footnotes.xml"] = "application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml"
        doc_rels.append(("rIdN", "footnotes", "footnotes.xml"))
    overrides["word/styles.xml"] = "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"
    all_entries: dict[str, str | bytes] = {
        "[Content_Types].xml": content_types(overrides),
        "_rels/.rels": rels([("rId1", "officeDocument", "word/document.xml")]),
        "word/document.xml": wpart("document", f"<w:body>{body}<w:sectPr/></w:body>"),
        "word/_rels/document.xml.rels": rels(doc_rels),
        "word/styles.xml": wpart("styles", ""),
    }
    all_entries.update(entries)
    all_entries.update(extra or {})
    return write_zip(path, all_entries)


def apara(*runs: str, extra: str = "") -> str:
    body = "".join(f"<a:r><a:rPr lang=\"en-US\"/><a:t>{text}</a:t></a:r>" for text in runs)
    return f"<a:p>{body}{extra}<a:endParaRPr lang=\"en-US\"/></a:p>"


def shape(paragraphs: str, shape_id: int = 2, title: str | None = None, descr: str | None = None) -> str:
    attrs = (f' title="{title}"' if title is not None else "") + (f' descr="{descr}"' if descr is not None else "")
    return (f'<p:sp><p:nvSpPr><p:cNvPr id="{shape_id}" name="Text {shape_id}"{attrs}/><p:cNvSpPr/><p:nvPr/></p:nvSpPr>'
            f'<p:spPr/><p:txBody><a:bodyPr/><a:lstStyle/>{paragraphs}</p:txBody></p:sp>')


def slide_xml(shapes: str, root: str = "sld", show: str | None = None) -> str:
    show_attr = f' show="{show}"' if show is not None else ""
    return (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><p:{root} xmlns:a="{A}" xmlns:r="{R}" '
            f'xmlns:p="{P}"{show_attr}><p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/>'
            f'<p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>{shapes}</p:spTree></p:cSld></p:{root}>')


def build_pptx(path: Path, slides: list[str], *, notes: dict[int, str] | None = None, hidden: set[int] | None = None,
               layout: str | None = None, core: str | None = None, comments: dict[int, str] | None = None,
               extra: dict[str, str | bytes] | None = None, order: list[int] | None = None) -> Path:
    """slides: shape XML per slide (1-based numbering); notes: slide number to shapes."""
    hidden = hidden or set()
    overrides = {"ppt/presentation.xml": PPTX_MAIN}
    entries: dict[str, str | bytes] = {}
    pres_rels = []
    ids = []
    for number, shapes in enumerate(slides, start=1):
        name = f"ppt/slides/slide{number}.xml"
        entries[name] = slide_xml(shapes, show="0" if number in hidden else None)
        overrides[name] = "application/vnd.openxmlformats-officedocument.presentationml.slide+xml"
        pres_rels.append((f"rId{number + 10}", "slide", f"slides/slide{number}.xml"))
        slide_rels = [("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml")]
        if notes and number in notes:
            entries[f"ppt/notesSlides/notesSlide{number}.xml"] = slide_xml(notes[number], root="notes")
            overrides[f"ppt/notesSlides/notesSlide{number}.xml"] = (
                "application/vnd.openxmlformats-officedocument.presentationml.notesSlide+xml")
            slide_rels.append(("rId2", "notesSlide", f"../notesSlides/notesSlide{number}.xml"))
        if comments and number in comments:
            entries[f"ppt/comments/comment{number}.xml"] = (
                f'<?xml version="1.0" encoding="UTF-8"?><p:cmLst xmlns:p="{P}">{comments[number]}</p:cmLst>')
            slide_rels.append(("rId3", "comments", f"../comments/comment{number}.xml"))
        entries[f"ppt/slides/_rels/slide{number}.xml.rels"] = rels(slide_rels)
    for number in order or range(1, len(slides) + 1):
        ids.append(f'<p:sldId id="{255 + number}" r:id="rId{number + 10}"/>')
    entries["ppt/slideLayouts/slideLayout1.xml"] = slide_xml(layout or "", root="sldLayout")
    entries["ppt/slideLayouts/_rels/slideLayout1.xml.rels"] = rels([("rId1", "slideMaster", "../slideMasters/slideMaster1.xml")])
    entries["ppt/slideMasters/slideMaster1.xml"] = slide_xml("", root="sldMaster")
    overrides["ppt/slideLayouts/slideLayout1.xml"] = (
        "application/vnd.openxmlformats-officedocument.presentationml.slideLayout+xml")
    overrides["ppt/slideMasters/slideMaster1.xml"] = (
        "application/vnd.openxmlformats-officedocument.presentationml.slideMaster+xml")
    pres_rels.append(("rId1", "slideMaster", "slideMasters/slideMaster1.xml"))
    entries["ppt/presentation.xml"] = (
        f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><p:presentation xmlns:a="{A}" xmlns:r="{R}" '
        f'xmlns:p="{P}"><p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst>'
        f'<p:sldIdLst>{"".join(ids)}</p:sldIdLst><p:sldSz cx="9144000" cy="6858000"/>'
        f'<p:notesSz cx="6858000" cy="9144000"/></p:presentation>')
    entries["ppt/_rels/presentation.xml.rels"] = rels(pres_rels)
    root_rels = [("rId1", "officeDocument", "ppt/presentation.xml")]
    if core is not None:
        entries["docProps/core.xml"] = (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><cp:coreProperties '
            'xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" '
            'xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">' + core + "</cp:coreProperties>")
        overrides["docProps/core.xml"] = "application/vnd.openxmlformats-package.core-properties+xml"
        root_rels.append(("rId2", "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
                          "docProps/core.xml"))
    all_entries: dict[str, str | bytes] = {"[Content_Types].xml": content_types(overrides),
                                           "_rels/.rels": rels(root_rels)}
    all_entries.update(entries)
    all_entries.update(extra or {})
    return write_zip(path, all_entries)
