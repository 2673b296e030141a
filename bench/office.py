"""DOCX and PPTX through the public entry points against python-docx / python-pptx.

Builds a DOCX of 20,000 paragraphs (three runs of different formatting
each, a table, a header) and a PPTX of 500 slides, then times, every
figure the best of --runs in fresh child processes, the same files in the
same run:

- `varno.parse.file` against the peer reading every paragraph's text
  (python-docx: the body's and the table cells' paragraphs; python-pptx:
  every text frame's paragraphs); goal 5x;
- the edit road timed whole: `varno.parse.file`, every unit's target set,
  `document.regen.docx` / `.pptx`, against the peer opening the file,
  setting every such paragraph's text and saving; goal 2x;
- both on the default road (the worker) and in process
  (`VARNO_OFFICE_BACKEND=python`), the two within 1.5x of each other;
- the floor: the worker alone, EXTRACT and REINSERT frames written straight
  to a fresh `varno-office` (no Python between the frames), with its peak
  RSS (goal under 200 MB).

A child imports its library before the clock starts; a varno child starts
its worker inside the timed call, as a fresh process does. Ratios are peer
time over varno time, > 1 meaning varno is faster.

    .venv/bin/python bench/office.py [--runs 5] [--paragraphs 20000] [--slides 500] [--formats docx,pptx]
        [--worker PATH]
"""

from __future__ import annotations

import argparse
import json
import os
import struct
import sys
import tempfile
import time
import uuid
import zipfile
from pathlib import Path

from _goal_rows import goal_row
from _timing import measure_child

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


def worker_floor(worker: Path, path: Path, fmt: str) -> tuple[int, float, float, int]:
    """Units, extraction seconds, reinsertion seconds and peak RSS of the worker alone."""
    rid = uuid.uuid4().bytes
    hello = frame(1, {"required": {}}, uuid.uuid4().bytes)
    request = frame(3, {"required": {"format": fmt, "source_path": str(path), "options": {}}}, rid)
    frames, extract_s, extract_rss = run_worker(worker, hello + request)
    units = [p["required"] for kind, p in frames if kind == 17]
    stream = frame(4, {"required": {"format": fmt, "source_path": str(path),
                                    "output_path": str(path.with_name("floor." + fmt)), "options": {}}}, rid)
    stream += b"".join(frame(5, {"required": {"unit_id": u["unit_id"], "source": u["source"],
                                              "target": u["source"].upper()}}, rid) for u in units)
    stream += frame(6, {"required": {}}, rid)
    _, reinsert_s, reinsert_rss = run_worker(worker, hello + stream)
    return len(units), extract_s, reinsert_s, max(extract_rss, reinsert_rss)


# ------------------------------------------------------------------ children


def docx_paragraphs(document) -> list:
    paragraphs = list(document.paragraphs)
    paragraphs += [p for t in document.tables for row in t.rows for cell in row.cells for p in cell.paragraphs]
    return paragraphs


def pptx_paragraphs(presentation) -> list:
    return [paragraph for slide in presentation.slides for shape in slide.shapes if shape.has_text_frame
            for paragraph in shape.text_frame.paragraphs]


def peer_read(path: Path, fmt: str) -> int:
    if fmt == "docx":
        import docx
        paragraphs = docx_paragraphs(docx.Document(str(path)))
    else:
        import pptx
        paragraphs = pptx_paragraphs(pptx.Presentation(str(path)))
    return len([paragraph.text for paragraph in paragraphs])


def peer_regen(path: Path, fmt: str, output: Path) -> int:
    if fmt == "docx":
        import docx
        document = docx.Document(str(path))
        paragraphs = docx_paragraphs(document)
    else:
        import pptx
        document = pptx.Presentation(str(path))
        paragraphs = pptx_paragraphs(document)
    for paragraph in paragraphs:
        paragraph.text = paragraph.text.upper()
    document.save(str(output))
    return len(paragraphs)


def varno_parse(path: Path, fmt: str) -> int:
    import varno
    return len(varno.parse.file(str(path)).data)


def varno_regen(path: Path, fmt: str, output: Path) -> int:
    import varno
    document = varno.parse.file(str(path))
    for unit in document.data.values():
        unit.target = unit.source.upper()
    getattr(document.regen, fmt)(str(path), str(output))
    return len(document.data)


PREPARE = {"peer": ("docx", "pptx"), "varno": ("varno", "varno.office.backend")}


def child_main(task: str, road: str, fmt: str, path: str, output: str) -> None:
    import importlib

    for module in PREPARE["peer" if task.startswith("peer") else "varno"]:
        importlib.import_module(module)
    os.environ.pop("VARNO_OFFICE_BACKEND", None)
    if road == "python":
        os.environ["VARNO_OFFICE_BACKEND"] = "python"
    sys.stderr = open(os.devnull, "w")  # a progress bar is not what is measured
    start = time.perf_counter()
    if task in ("peer-regen", "varno-regen"):
        count = (peer_regen if task == "peer-regen" else varno_regen)(Path(path), fmt, Path(output))
    else:
        count = (peer_read if task == "peer-read" else varno_parse)(Path(path), fmt)
    print(f"{count} {time.perf_counter() - start:.6f}")


def best_of(runs: int, task: str, road: str, fmt: str, path: Path) -> float:
    output = path.with_name(f"{task}-{road}.{fmt}")
    best = None
    for _ in range(runs):
        result = measure_child([sys.executable, __file__, "--child", task, road, fmt, str(path), str(output)],
                               f"{task} {road} {fmt}")
        if result is not None and (best is None or result[1] < best):
            best = result[1]
    if best is None:
        raise SystemExit(f"{task} {road} {fmt}: every run failed")
    return best


# ------------------------------------------------------------------ report


def report(fmt: str, path: Path, worker: Path, runs: int) -> None:
    peer = "python-docx" if fmt == "docx" else "python-pptx"
    units, extract_s, reinsert_s, rss = min(
        (worker_floor(worker, path, fmt) for _ in range(runs)), key=lambda figures: figures[1])
    print(f"{fmt}: {units} units; the worker alone: extract {extract_s:.3f} s, reinsert {reinsert_s:.3f} s, "
          f"peak RSS {rss / 2**20:.1f} MB (goal < 200 MB)")
    read_s = best_of(runs, "peer-read", "-", fmt, path)
    edit_s = best_of(runs, "peer-regen", "-", fmt, path)
    print(f"    {peer}: read every paragraph's text {read_s:.3f} s; set every paragraph's text and save {edit_s:.3f} s")
    figures = {}
    for road, label in (("default", "default road"), ("python", "in process")):
        parse_s = best_of(runs, "varno-parse", road, fmt, path)
        regen_s = best_of(runs, "varno-regen", road, fmt, path)
        figures[road] = (parse_s, regen_s)
        goal_row(f"{fmt} {road} parse.file", parse_s, read_s)
        print(f"    {label:>12}: parse.file {parse_s:.3f} s = {read_s / parse_s:.2f}x (goal 5x); "
              f"parse + edit + regen {regen_s:.3f} s = {edit_s / regen_s:.2f}x (goal 2x)")
    (w_parse, w_regen), (p_parse, p_regen) = figures["default"], figures["python"]
    print(f"    roads apart: parse {max(w_parse, p_parse) / min(w_parse, p_parse):.2f}x, "
          f"edit road {max(w_regen, p_regen) / min(w_regen, p_regen):.2f}x (goal within 1.5x)")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--worker", type=Path, default=None)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--paragraphs", type=int, default=20_000)
    parser.add_argument("--slides", type=int, default=500)
    parser.add_argument("--formats", default="docx,pptx")
    args = parser.parse_args()
    worker = args.worker or os.environ.get("VARNO_OFFICE_WORKER")
    if worker is None:
        import varno_office_runtime
        worker = varno_office_runtime.executable_path()
    os.environ["VARNO_OFFICE_WORKER"] = str(worker)
    with tempfile.TemporaryDirectory(prefix="varno-bench-office-") as tmp:
        docx_path, pptx_path = Path(tmp) / "big.docx", Path(tmp) / "big.pptx"
        build_docx(docx_path, args.paragraphs)
        build_pptx(pptx_path, args.slides)
        print(f"best of {args.runs} fresh processes each")
        for fmt, path in (("docx", docx_path), ("pptx", pptx_path)):
            if fmt in args.formats.split(","):
                report(fmt, path, Path(worker), args.runs)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child_main(*sys.argv[2:7])
    else:
        main()
