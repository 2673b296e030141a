"""Throughput and memory of Office extraction against python-docx / python-pptx.

Builds a DOCX of 20,000 paragraphs (runs, a table, a header) and a PPTX of 500
slides, then times, in the same run: EXTRACT and REINSERT frames sent straight
to the worker; the whole import through `varno.office` (`import_docx` /
`import_pptx`, units built and linked) on the worker and in process
(`VARNO_OFFICE_BACKEND=python`); reading the paragraph texts with
python-docx / python-pptx; and the user's road (`varno.parse.file`, every
translation set, `document.regen.docx` / `.pptx`) on both roads against
python-docx / python-pptx changing every run's text and saving. Prints
units/s and the worker's peak RSS. Goals: extraction through the default
road at least 5 times python-docx / python-pptx, extraction plus
reinsertion at least 2 times; the two roads within 1.5 times of each other;
worker peak RSS under 200 MB.

    .venv/bin/python bench/office.py [--worker PATH]
"""

from __future__ import annotations

import argparse
import json
import os
import struct
import tempfile
import time
import uuid
import zipfile
from pathlib import Path

HEADER = struct.Struct(">4sHHHH16sI")
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
A = "http://schemas.openxmlformats.org/drawingml/2006/main"
P = "http://schemas.openxmlformats.org/presentationml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PR = "http://schemas.openxmlformats.org/package/2006/relationships"


def frame(kind: int, payload: dict, rid: bytes) -> bytes:
    body = json.dumps(payload).encode()
    return HEADER.pack(b"VRN1", 1, 0, kind, 1, rid, len(body)) + body


def parse(data: bytes) -> list[tuple[int, dict]]:
    out, offset = [], 0
    while offset < len(data):
        _, _, _, kind, _, _, length = HEADER.unpack_from(data, offset)
        offset += HEADER.size
        out.append((kind, json.loads(data[offset:offset + length])))
        offset += length
    return out


GNU_TIME = Path("/usr/bin/time")


def run_worker(worker: Path, stream: bytes) -> tuple[list[tuple[int, dict]], float, int]:
    """Runs one worker session; returns its frames, wall time and peak RSS in bytes.

    A child's maximum RSS as the kernel reports it starts from the RSS of the
    process that spawned it, so the peak is taken through GNU time, a small
    process, rather than from this interpreter's own wait.
    """
    with tempfile.TemporaryFile() as stdin, tempfile.TemporaryFile() as stdout, \
            tempfile.NamedTemporaryFile("r") as rss:
        stdin.write(stream)
        stdin.seek(0)
        argv = [str(worker)]
        if GNU_TIME.exists():
            argv = [str(GNU_TIME), "-f", "%M", "-o", rss.name] + argv
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, os.environ,
                             file_actions=[(os.POSIX_SPAWN_DUP2, stdin.fileno(), 0),
                                           (os.POSIX_SPAWN_DUP2, stdout.fileno(), 1)])
        _, status, usage = os.wait4(pid, 0)
        elapsed = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != 0:
            raise SystemExit(f"worker failed with status {os.waitstatus_to_exitcode(status)}")
        stdout.seek(0)
        peak_kib = int(rss.read().strip().splitlines()[-1]) if GNU_TIME.exists() else usage.ru_maxrss
        return parse(stdout.read()), elapsed, peak_kib * 1024


def rels(items: list[tuple[str, str, str]]) -> str:
    body = "".join(f'<Relationship Id="{i}" Type="{R}/{t}" Target="{target}"/>' for i, t, target in items)
    return f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{PR}">{body}</Relationships>'


def types(overrides: dict[str, str]) -> str:
    body = "".join(f'<Override PartName="/{n}" ContentType="{t}"/>' for n, t in overrides.items())
    return ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>' + body + "</Types>")


def build_docx(path: Path, paragraphs: int) -> None:
    para = ('<w:p><w:pPr><w:pStyle w:val="Normal"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>Paragraph {i} </w:t></w:r>'
            '<w:r><w:t xml:space="preserve">with some ordinary text and </w:t></w:r><w:r><w:rPr><w:i/></w:rPr>'
            '<w:t>an italic ending.</w:t></w:r></w:p>')
    cells = "".join(f"<w:tc><w:p><w:r><w:t>Cell {c}</w:t></w:r></w:p></w:tc>" for c in range(4))
    table = f'<w:tbl><w:tblPr/><w:tblGrid>{"<w:gridCol/>" * 4}</w:tblGrid>' + f"<w:tr>{cells}</w:tr>" * 50 + "</w:tbl>"
    body = "".join(para.format(i=i) for i in range(paragraphs)) + table
    doc = f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="{W}" xmlns:r="{R}"><w:body>{body}<w:sectPr/></w:body></w:document>'
    header = f'<?xml version="1.0" encoding="UTF-8"?><w:hdr xmlns:w="{W}"><w:p><w:r><w:t>Running header</w:t></w:r></w:p></w:hdr>'
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", types({
            "word/document.xml": "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml",
            "word/header1.xml": "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"}))
        z.writestr("_rels/.rels", rels([("rId1", "officeDocument", "word/document.xml")]))
        z.writestr("word/document.xml", doc)
        z.writestr("word/_rels/document.xml.rels", rels([("rId1", "header", "header1.xml")]))
        z.writestr("word/header1.xml", header)


def slide(root: str, shapes: str) -> str:
    return (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><p:{root} xmlns:a="{A}" xmlns:r="{R}" xmlns:p="{P}">'
            '<p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>'
            f"{shapes}</p:spTree></p:cSld></p:{root}>")


def build_pptx(path: Path, count: int) -> None:
    shape = ('<p:sp><p:nvSpPr><p:cNvPr id="{n}" name="Box {n}" descr="Picture {n}"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr/>'
             '<p:txBody><a:bodyPr/><a:lstStyle/>{paras}</p:txBody></p:sp>')
    para = '<a:p><a:r><a:rPr lang="en-US"/><a:t>Slide {s} line {l} of text</a:t></a:r><a:endParaRPr lang="en-US"/></a:p>'
    overrides = {"ppt/presentation.xml": "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml",
                 "ppt/slideLayouts/slideLayout1.xml": "application/vnd.openxmlformats-officedocument.presentationml.slideLayout+xml",
                 "ppt/slideMasters/slideMaster1.xml": "application/vnd.openxmlformats-officedocument.presentationml.slideMaster+xml"}
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        ids, pres_rels = [], [("rId1", "slideMaster", "slideMasters/slideMaster1.xml")]
        for s in range(1, count + 1):
            shapes = "".join(shape.format(n=n + 2, paras="".join(para.format(s=s, l=l) for l in range(3))) for n in range(2))
            z.writestr(f"ppt/slides/slide{s}.xml", slide("sld", shapes))
            z.writestr(f"ppt/slides/_rels/slide{s}.xml.rels", rels([("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml")]))
            overrides[f"ppt/slides/slide{s}.xml"] = "application/vnd.openxmlformats-officedocument.presentationml.slide+xml"
            ids.append(f'<p:sldId id="{255 + s}" r:id="rId{s + 10}"/>')
            pres_rels.append((f"rId{s + 10}", "slide", f"slides/slide{s}.xml"))
        z.writestr("ppt/slideLayouts/slideLayout1.xml", slide("sldLayout", ""))
        z.writestr("ppt/slideLayouts/_rels/slideLayout1.xml.rels", rels([("rId1", "slideMaster", "../slideMasters/slideMaster1.xml")]))
        z.writestr("ppt/slideMasters/slideMaster1.xml", slide("sldMaster", ""))
        z.writestr("ppt/presentation.xml",
                   f'<?xml version="1.0" encoding="UTF-8"?><p:presentation xmlns:a="{A}" xmlns:r="{R}" xmlns:p="{P}">'
                   '<p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst>'
                   f'<p:sldIdLst>{"".join(ids)}</p:sldIdLst><p:sldSz cx="9144000" cy="6858000"/><p:notesSz cx="6858000" cy="9144000"/></p:presentation>')
        z.writestr("ppt/_rels/presentation.xml.rels", rels(pres_rels))
        z.writestr("[Content_Types].xml", types(overrides))
        z.writestr("_rels/.rels", rels([("rId1", "officeDocument", "ppt/presentation.xml")]))


def bench(worker: Path, path: Path, fmt: str, reference) -> dict:
    rid = uuid.uuid4().bytes
    hello = frame(1, {"required": {}}, uuid.uuid4().bytes)
    request = frame(3, {"required": {"format": fmt, "source_path": str(path), "options": {}}}, rid)
    frames, extract_s, extract_rss = run_worker(worker, hello + request)
    units = [p["required"] for kind, p in frames if kind == 17]
    stream = frame(4, {"required": {"format": fmt, "source_path": str(path),
                                    "output_path": str(path.with_name("out." + fmt)), "options": {}}}, rid)
    stream += b"".join(frame(5, {"required": {"unit_id": u["unit_id"], "source": u["source"],
                                              "target": u["source"].upper()}}, rid) for u in units)
    stream += frame(6, {"required": {}}, rid)
    frames, reinsert_s, reinsert_rss = run_worker(worker, hello + stream)
    written = [p["required"]["units_written"] for kind, p in frames if kind == 20][0]
    start = time.perf_counter()
    texts = reference(path)
    reference_s = time.perf_counter() - start
    os.environ["VARNO_OFFICE_WORKER"] = str(worker)
    import_through_varno(path, fmt, "worker")  # starts the persistent worker once
    worker_units, worker_s = import_through_varno(path, fmt, "worker")
    python_units, python_s = import_through_varno(path, fmt, "python")
    return {"format": fmt, "units": len(units), "reference_texts": texts, "extract_s": extract_s,
            "reinsert_s": reinsert_s, "reference_s": reference_s, "written": written,
            "peak_rss_mb": max(extract_rss, reinsert_rss) / 2**20,
            "import_worker": (worker_units, worker_s), "import_python": (python_units, python_s)}


def import_through_varno(path: Path, fmt: str, backend: str) -> tuple[int, float]:
    """Units and seconds of one whole import through the package."""
    import varno.office

    reader = varno.office.import_docx if fmt == "docx" else varno.office.import_pptx
    previous = os.environ.pop("VARNO_OFFICE_BACKEND", None)
    if backend == "python":
        os.environ["VARNO_OFFICE_BACKEND"] = "python"
    try:
        start = time.perf_counter()
        document = reader(path, "en", progress=False)
        elapsed = time.perf_counter() - start
    finally:
        os.environ.pop("VARNO_OFFICE_BACKEND", None)
        if previous is not None:
            os.environ["VARNO_OFFICE_BACKEND"] = previous
    return len(document.data), elapsed


def on_road(backend: str | None, call):
    """The seconds `call` takes with VARNO_OFFICE_BACKEND set to `backend`
    (None: the default road), and its result."""
    previous = os.environ.pop("VARNO_OFFICE_BACKEND", None)
    if backend is not None:
        os.environ["VARNO_OFFICE_BACKEND"] = backend
    try:
        start = time.perf_counter()
        result = call()
        return time.perf_counter() - start, result
    finally:
        os.environ.pop("VARNO_OFFICE_BACKEND", None)
        if previous is not None:
            os.environ["VARNO_OFFICE_BACKEND"] = previous


def user_road(path: Path, fmt: str, backend: str | None) -> tuple[float, float]:
    """Seconds of `varno.parse.file` alone, and of parse, translate and regenerate."""
    import varno

    parse_s, document = on_road(backend, lambda: varno.parse.file(str(path)))

    def roundtrip() -> None:
        document = varno.parse.file(str(path))
        for unit in document.data.values():
            unit.target = unit.source.upper()
        getattr(document.regen, fmt)(str(path), str(path.with_name(f"varno-{backend}.{fmt}")))

    roundtrip_s, _ = on_road(backend, roundtrip)
    return parse_s, roundtrip_s


def roundtrip_docx(path: Path) -> None:
    import docx
    document = docx.Document(str(path))
    paragraphs = list(document.paragraphs)
    paragraphs += [p for t in document.tables for row in t.rows for cell in row.cells for p in cell.paragraphs]
    for paragraph in paragraphs:
        for run in paragraph.runs:
            run.text = run.text.upper()
    document.save(str(path.with_name("python-docx.docx")))


def roundtrip_pptx(path: Path) -> None:
    import pptx
    presentation = pptx.Presentation(str(path))
    for slide in presentation.slides:
        for shape in slide.shapes:
            if shape.has_text_frame:
                for paragraph in shape.text_frame.paragraphs:
                    for run in paragraph.runs:
                        run.text = run.text.upper()
    presentation.save(str(path.with_name("python-pptx.pptx")))


def compare_user_road(path: Path, fmt: str, reference_read, reference_roundtrip) -> None:
    read_s, _ = on_road(None, lambda: reference_read(path))
    roundtrip_s, _ = on_road(None, lambda: reference_roundtrip(path))
    user_road(path, fmt, None)  # starts the persistent worker once
    figures = {road: user_road(path, fmt, road) for road in (None, "worker", "python")}
    label = {None: "default", "worker": "worker", "python": "in process"}
    reference = "python-docx" if fmt == "docx" else "python-pptx"
    print(f"{fmt} user road against {reference} (read {read_s:.2f} s, runs changed and saved {roundtrip_s:.2f} s):")
    for road, (parse_s, total_s) in figures.items():
        print(f"    {label[road]:>10}: parse.file {parse_s:.2f} s = {read_s / parse_s:.1f}x (goal 5x); "
              f"parse + regen {total_s:.2f} s = {roundtrip_s / total_s:.1f}x (goal 2x)")
    (w_parse, w_total), (p_parse, p_total) = figures["worker"], figures["python"]
    print(f"    roads apart: parse {max(w_parse, p_parse) / min(w_parse, p_parse):.2f}x, "
          f"parse + regen {max(w_total, p_total) / min(w_total, p_total):.2f}x (goal within 1.5x)")


def read_docx(path: Path) -> int:
    import docx
    document = docx.Document(str(path))
    texts = [p.text for p in document.paragraphs]
    texts += [p.text for t in document.tables for row in t.rows for cell in row.cells for p in cell.paragraphs]
    return len(texts)


def read_pptx(path: Path) -> int:
    import pptx
    presentation = pptx.Presentation(str(path))
    return sum(len(shape.text_frame.paragraphs) for slide in presentation.slides for shape in slide.shapes
               if shape.has_text_frame)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--worker", type=Path, default=None)
    args = parser.parse_args()
    worker = args.worker or os.environ.get("VARNO_OFFICE_WORKER")
    if worker is None:
        import varno_office_runtime
        worker = varno_office_runtime.executable_path()
    with tempfile.TemporaryDirectory() as tmp:
        docx_path, pptx_path = Path(tmp) / "big.docx", Path(tmp) / "big.pptx"
        build_docx(docx_path, 20_000)
        build_pptx(pptx_path, 500)
        for result in (bench(Path(worker), docx_path, "docx", read_docx), bench(Path(worker), pptx_path, "pptx", read_pptx)):
            n = result["units"]
            speedup = result["reference_s"] / result["extract_s"]
            print(f"{result['format']}: {n} units; extract {n / result['extract_s']:,.0f} units/s; "
                  f"reinsert {n / result['reinsert_s']:,.0f} units/s ({result['written']} written); "
                  f"reference reader {result['reference_texts'] / result['reference_s']:,.0f} paragraphs/s; "
                  f"extraction {speedup:.1f}x the reference (goal 5x); worker peak RSS {result['peak_rss_mb']:.1f} MB "
                  f"(goal < 200 MB)")
            for label, key in (("worker", "import_worker"), ("in process", "import_python")):
                units, seconds = result[key]
                print(f"    import_{result['format']} {label}: {units} units in {seconds:.2f} s, "
                      f"{units / seconds:,.0f} units/s, {result['reference_s'] / seconds:.1f}x the reference")
        compare_user_road(docx_path, "docx", read_docx, roundtrip_docx)
        compare_user_road(pptx_path, "pptx", read_pptx, roundtrip_pptx)


if __name__ == "__main__":
    main()
