"""Reinsertion through the worker: the translated copy, its warnings and its failure paths."""

import uuid
import zipfile

import docx
import pptx
import pytest

from office_frames import (W, DONE, READY, RESULT, WARNING, apara, build_docx, build_pptx, extract, frame, hello,
                           reinsert, reinsert_stream, run, shape, units, wpara, T_UNIT, T_END, REINSERT)

CORE = "<dc:title>Quarterly</dc:title>"


def docx_fixture(tmp_path):
    table = "<w:tbl><w:tblPr/><w:tblGrid><w:gridCol w:w=\"2000\"/></w:tblGrid><w:tr><w:tc>" + wpara("cell") + "</w:tc></w:tr></w:tbl>"
    textbox = ('<w:p><w:r><w:t>anchor</w:t></w:r><w:r><w:drawing><wps:txbx><w:txbxContent>' + wpara("boxed")
               + "</w:txbxContent></wps:txbx></w:drawing></w:r></w:p>")
    body = ('<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Bold</w:t></w:r><w:r><w:rPr><w:i/></w:rPr><w:t xml:space="preserve"> and italic</w:t></w:r></w:p>'
            + wpara("") + table + textbox + wpara("  "))
    return build_docx(tmp_path / "src.docx", body, headers={"header1.xml": wpara("Head")},
                      footers={"footer1.xml": wpara("Foot")},
                      comments='<w:comment w:id="0">' + wpara("Remark") + "</w:comment>",
                      footnotes='<w:footnote w:id="1">' + wpara("Note") + "</w:footnote>")


def translate_all(found):
    return {unit_id: "DE " + text for unit_id, text in found.items()}


def test_docx_round_trip_opens_everywhere(tmp_path):
    source = docx_fixture(tmp_path)
    found = units(extract(source, "docx"))
    assert found["docx:body:p/3"] == "anchor" and found["docx:body:p/4"] == "boxed"
    out = tmp_path / "nested" / "dir" / "out.docx"
    session = reinsert(source, out, "docx", translate_all(found))
    assert session.status == 0, session.stderr
    assert session.types() == [READY, RESULT, DONE]
    result = session.of(RESULT)[0].payload["required"]
    assert result["units_written"] == len(found) == session.of(DONE)[0].payload["required"]["units"]
    assert result["output_bytes"] == out.stat().st_size
    assert result["source_fingerprint"] == extract(source, "docx").frames[1].payload["required"]["source_fingerprint"]
    # Each text box paragraph is written once, by its own unit.
    assert units(extract(out, "docx")) == translate_all(found)
    document = docx.Document(str(out))
    assert document.paragraphs[0].text == "DE Bold and italic"
    assert document.paragraphs[0].runs[0].bold
    assert document.tables[0].cell(0, 0).text == "DE cell"
    headers = [rel.target_part for rel in document.part.rels.values() if rel.reltype.endswith("/header")]
    assert [[t.text for t in part.element.iter(f"{{{W}}}t")] for part in headers] == [["DE Head"]]
    assert [p.name for p in tmp_path.joinpath("nested", "dir").iterdir()] == ["out.docx"]


def test_entries_keep_order_names_and_times_and_are_deflated(tmp_path):
    source = docx_fixture(tmp_path)
    out = tmp_path / "out.docx"
    assert reinsert(source, out, "docx", {"docx:body:p/0": "X"}).status == 0
    before, after = zipfile.ZipFile(source).infolist(), zipfile.ZipFile(out).infolist()
    assert [i.filename for i in before] == [i.filename for i in after]
    assert [i.date_time for i in before] == [i.date_time for i in after]
    assert all(i.compress_type == zipfile.ZIP_DEFLATED for i in after)
    untouched = [i.filename for i in before if i.filename != "word/document.xml"]
    for name in untouched:
        assert zipfile.ZipFile(source).read(name) == zipfile.ZipFile(out).read(name)


def test_paragraph_rewrite_shapes(tmp_path):
    body = ('<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>A</w:t></w:r><w:r><w:t>B</w:t></w:r><w:r><w:t>C</w:t></w:r></w:p>'
            '<w:p><w:pPr><w:tabs><w:tab w:val="left" w:pos="720"/></w:tabs></w:pPr><w:r><w:tab/></w:r></w:p>')
    source = build_docx(tmp_path / "s.docx", body)
    out = tmp_path / "o.docx"
    assert reinsert(source, out, "docx", {"docx:body:p/0": "xyz", "docx:body:p/1": "new"}).status == 0
    xml = zipfile.ZipFile(out).read("word/document.xml").decode("utf-8-sig")
    # A plain translation goes to the first run in the paragraph's base
    # formatting (B and C, unformatted, outweigh the bold A); the others empty.
    assert ('<w:r><w:rPr><w:b/></w:rPr><w:t></w:t></w:r><w:r><w:t xml:space="preserve">xyz</w:t></w:r>'
            '<w:r><w:t></w:t></w:r>') in xml
    assert '<w:r><w:tab/></w:r><w:r><w:t xml:space="preserve">new</w:t></w:r></w:p>' in xml
    # The declaration as the source wrote it, with no byte-order mark added.
    assert zipfile.ZipFile(out).read("word/document.xml").startswith(
        b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document')


def test_unknown_translation_warns_by_default(tmp_path):
    source = build_docx(tmp_path / "s.docx", wpara("word"))
    out = tmp_path / "o.docx"
    session = reinsert(source, out, "docx", {"docx:body:p/9": "x"})
    assert session.status == 0
    assert session.types() == [READY, WARNING, RESULT, DONE]
    assert session.of(WARNING)[0].payload == {
        "required": {"code": "office.extra_translation",
                     "message": "1 supplied translation unit(s) did not match source document: docx:body:p/9"},
        "optional": {"unit_id": "docx:body:p/9", "part": None}}
    assert session.of(RESULT)[0].payload["required"]["units_written"] == 0


def test_unknown_translation_under_error_policy_leaves_no_temporary_file(tmp_path):
    source = build_docx(tmp_path / "s.docx", wpara("word"))
    outdir = tmp_path / "out"
    outdir.mkdir()
    (outdir / "o.docx").write_bytes(b"old")
    session = reinsert(source, outdir / "o.docx", "docx", {"docx:body:p/9": "x"}, {"extra_translation_policy": "error"})
    assert session.status == 1
    assert "1 supplied translation unit(s) did not match source document" in session.stderr
    assert session.types() == [READY]
    assert [p.name for p in outdir.iterdir()] == ["o.docx"]
    assert (outdir / "o.docx").read_bytes() == b"old"


@pytest.mark.parametrize(
    "policy, warnings, status",
    [("preserve", [], 0), ("Warn", [], 0), ("warn", ["docx:body:p/0", "docx:body:p/2"], 0), ("error", [], 1)],
)
def test_missing_translation_policy(tmp_path, policy, warnings, status):
    source = build_docx(tmp_path / "s.docx", wpara("one") + wpara(" ") + wpara("three"))
    session = reinsert(source, tmp_path / "o.docx", "docx", {}, {"missing_translation_policy": policy})
    assert session.status == status
    got = [w.payload["optional"]["unit_id"] for w in session.of(WARNING)]
    assert got == warnings
    if policy == "warn":
        assert session.of(WARNING)[0].payload["required"]["message"] == "Missing translation for docx:body:p/0"
        assert session.of(WARNING)[0].payload["optional"]["part"] == "word/document.xml"
    if status:
        assert "Missing translation for docx:body:p/0" in session.stderr
        assert list(tmp_path.iterdir()) == [source]


def test_whitespace_paragraph_translation_counts(tmp_path):
    source = build_docx(tmp_path / "s.docx", wpara("  "))
    session = reinsert(source, tmp_path / "o.docx", "docx", {"docx:body:p/0": "filled"})
    assert session.of(RESULT)[0].payload["required"]["units_written"] == 1
    assert units(extract(tmp_path / "o.docx", "docx")) == {"docx:body:p/0": "filled"}


def test_left_out_parts_are_not_written_and_count_as_extra(tmp_path):
    source = build_docx(tmp_path / "s.docx", wpara("body"), headers={"header1.xml": wpara("Head")})
    session = reinsert(source, tmp_path / "o.docx", "docx", {"docx:header/1:p/0": "Kopf"},
                       {"include_headers_footers": False})
    assert session.of(WARNING)[0].payload["required"]["code"] == "office.extra_translation"
    assert units(extract(tmp_path / "o.docx", "docx"))["docx:header/1:p/0"] == "Head"


@pytest.mark.parametrize(
    "options, translations, message",
    [
        ({"max_text_unit_chars": 0}, {}, "max_text_unit_chars must be at least 1"),
        ({"max_unit_bytes": 600}, {"docx:body:p/0": "x" * 400}, "Office rewritten XML part exceeds max_unit_bytes: word/document.xml"),
        ({}, {"docx:body:p/0": "bad \u0001 char"}, "Unable to serialize Office XML part: word/document.xml"),
    ],
)
def test_reinsertion_failures_leave_nothing(tmp_path, options, translations, message):
    source = build_docx(tmp_path / "s.docx", wpara("word"))
    outdir = tmp_path / "out"
    session = reinsert(source, outdir / "o.docx", "docx", translations, options)
    assert session.status == 1
    assert message in session.stderr
    assert not outdir.exists() or list(outdir.iterdir()) == []


def test_output_may_replace_the_source(tmp_path):
    source = build_docx(tmp_path / "s.docx", wpara("word"))
    assert reinsert(source, source, "docx", {"docx:body:p/0": "Wort"}).status == 0
    assert units(extract(source, "docx")) == {"docx:body:p/0": "Wort"}
    assert [p.name for p in tmp_path.iterdir()] == ["s.docx"]


def test_last_translation_of_an_id_wins(tmp_path):
    source = build_docx(tmp_path / "s.docx", wpara("word"))
    rid = uuid.uuid4().bytes
    stream = reinsert_stream(source, tmp_path / "o.docx", "docx", {"docx:body:p/0": "first"}, rid=rid)
    second = frame(T_UNIT, {"required": {"unit_id": "docx:body:p/0", "target": "second"}}, rid)
    stream = stream[:-len(frame(T_END, {"required": {}}, rid))] + second + frame(T_END, {"required": {}}, rid)
    assert run(hello() + stream).status == 0
    assert units(extract(tmp_path / "o.docx", "docx")) == {"docx:body:p/0": "second"}


def test_format_mismatch_creates_no_output(tmp_path):
    source = build_docx(tmp_path / "s.docx", wpara("word"))
    session = reinsert(source, tmp_path / "o.pptx", "pptx", {})
    assert "Expected PPTX package, detected DOCX" in session.stderr
    assert list(tmp_path.iterdir()) == [source]


# ------------------------------------------------------------------ PPTX

def pptx_fixture(tmp_path):
    slides = [shape('<a:p><a:pPr algn="ctr"/><a:r><a:rPr lang="en-US" b="1"/><a:t>Hello</a:t></a:r>'
                    '<a:fld id="{1}" type="slidenum"><a:t>1</a:t></a:fld><a:r><a:rPr lang="en-US"/><a:t> world</a:t></a:r>'
                    '<a:endParaRPr lang="en-US"/></a:p>', title="Logo", descr="Red logo"),
              shape(apara("Second"))]
    comments = {2: '<p:cm authorId="0"><p:pos x="1" y="2"/><p:text>Remark</p:text></p:cm>'}
    return build_pptx(tmp_path / "src.pptx", slides, notes={1: shape(apara("Notes"))}, comments=comments, core=CORE)


def test_pptx_round_trip_opens_everywhere(tmp_path):
    source = pptx_fixture(tmp_path)
    found = units(extract(source, "pptx"))
    translations = translate_all(found)
    translations["pptx:slide/1:p/0"] = "Hallo\nWelt"
    out = tmp_path / "out.pptx"
    session = reinsert(source, out, "pptx", translations)
    assert session.status == 0, session.stderr
    assert session.of(RESULT)[0].payload["required"]["units_written"] == len(found)
    assert units(extract(out, "pptx")) == translations
    xml = zipfile.ZipFile(out).read("ppt/slides/slide1.xml").decode("utf-8-sig")
    # The new runs take the properties of the paragraph's base run, the
    # unformatted " world", not those of the bold word it opens with.
    assert ('<a:pPr algn="ctr"/><a:r><a:rPr lang="en-US"/><a:t xml:space="preserve">Hallo</a:t></a:r><a:br/>'
            '<a:r><a:rPr lang="en-US"/><a:t xml:space="preserve">Welt</a:t></a:r>'
            '<a:fld id="{1}" type="slidenum"><a:t>1</a:t></a:fld><a:endParaRPr lang="en-US"/>') in xml
    presentation = pptx.Presentation(str(out))
    texts = [shp.text_frame.text for slide in presentation.slides for shp in slide.shapes if shp.has_text_frame]
    assert texts[0].startswith("Hallo\x0bWelt") and texts[1] == "DE Second"
    assert [s.text_frame.text for s in presentation.slides[0].notes_slide.shapes] == ["DE Notes"]
    assert presentation.core_properties.title == "DE Quarterly"


def test_pptx_hidden_slide_translations_are_extra_when_left_out(tmp_path):
    source = build_pptx(tmp_path / "s.pptx", [shape(apara("shown")), shape(apara("hidden"), title="Alt")], hidden={2})
    session = reinsert(source, tmp_path / "o.pptx", "pptx",
                       {"pptx:slide/2:p/0": "x", "pptx:slide/2:alt/10/title": "y", "pptx:slide/1:p/0": "z"},
                       {"include_hidden_slides": False})
    assert session.of(RESULT)[0].payload["required"]["units_written"] == 1
    assert session.of(WARNING)[0].payload["required"]["message"].startswith("2 supplied")


def test_pptx_paragraph_without_runs_gets_bare_runs(tmp_path):
    source = build_pptx(tmp_path / "s.pptx", [shape('<a:p><a:endParaRPr lang="en-US"/></a:p>', title="T")])
    assert reinsert(source, tmp_path / "o.pptx", "pptx", {"pptx:slide/1:p/0": "new"}).status == 0
    xml = zipfile.ZipFile(tmp_path / "o.pptx").read("ppt/slides/slide1.xml").decode("utf-8-sig")
    assert '<a:p><a:r><a:t xml:space="preserve">new</a:t></a:r><a:endParaRPr lang="en-US"/></a:p>' in xml


def test_pptx_diagram_whitespace_is_reported_missing(tmp_path):
    data = ('<?xml version="1.0"?><dgm:dataModel xmlns:dgm="http://schemas.openxmlformats.org/drawingml/2006/diagram" '
            'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><a:p><a:r><a:t> </a:t></a:r></a:p></dgm:dataModel>')
    source = build_pptx(tmp_path / "s.pptx", [shape(apara(" "))], extra={"ppt/diagrams/data1.xml": data})
    session = reinsert(source, tmp_path / "o.pptx", "pptx", {}, {"missing_translation_policy": "warn"})
    assert [w.payload["optional"]["unit_id"] for w in session.of(WARNING)] == ["pptx:diagram/data1:p/0"]


def test_pptx_property_with_children_keeps_later_indexes(tmp_path):
    core = "<cp:keywords><vt:a xmlns:vt=\"urn:x\">k1</vt:a><vt:b xmlns:vt=\"urn:x\">k2</vt:b></cp:keywords><dc:title>T</dc:title>"
    source = build_pptx(tmp_path / "s.pptx", [shape(apara("x"))], core=core)
    found = {k: v for k, v in units(extract(source, "pptx")).items() if ":property/" in k}
    assert found == {"pptx:metadata/core:property/keywords/1": "k1k2", "pptx:metadata/core:property/title/4": "T"}
    session = reinsert(source, tmp_path / "o.pptx", "pptx", {k: "DE" for k in found})
    assert session.of(RESULT)[0].payload["required"]["units_written"] == 2
    again = {k: v for k, v in units(extract(tmp_path / "o.pptx", "pptx")).items() if ":property/" in k}
    assert again == {"pptx:metadata/core:property/keywords/1": "DE", "pptx:metadata/core:property/title/2": "DE"}


def test_docx_tabs_round_trip_without_doubling(tmp_path):
    body = ('<w:p><w:pPr><w:tabs><w:tab w:val="left" w:pos="720"/></w:tabs></w:pPr>'
            '<w:r><w:t>Name</w:t><w:tab/><w:t>Value</w:t></w:r></w:p>'
            '<w:p><w:r><w:t>One</w:t><w:tab/><w:t>Two</w:t></w:r></w:p>')
    source = build_docx(tmp_path / "s.docx", body)
    found = units(extract(source, "docx"))
    assert found == {"docx:body:p/0": "Name\tValue", "docx:body:p/1": "One\tTwo"}
    translations = {"docx:body:p/0": "Nom\tValeur", "docx:body:p/1": "Un deux"}
    assert reinsert(source, tmp_path / "o.docx", "docx", translations).status == 0
    assert units(extract(tmp_path / "o.docx", "docx")) == translations
    assert [p.text for p in docx.Document(str(tmp_path / "o.docx")).paragraphs] == ["Nom\tValeur", "Un deux"]


def test_pptx_area_switched_off_rewrites_only_alternative_text(tmp_path):
    source = build_pptx(tmp_path / "s.pptx", [shape(apara("Body"), title="Logo", descr="  ")])
    translations = {"pptx:slide/1:p/0": "Rumpf", "pptx:slide/1:alt/10/title": "Emblem", "pptx:slide/1:alt/10/descr": "x"}
    session = reinsert(source, tmp_path / "o.pptx", "pptx", translations, {"include_slides": False})
    assert session.of(RESULT)[0].payload["required"]["units_written"] == 1
    # The body paragraph and the blank description are extra.
    assert session.of(WARNING)[0].payload["required"]["message"].startswith("2 supplied")
    assert units(extract(tmp_path / "o.pptx", "pptx")) == {"pptx:slide/1:p/0": "Body", "pptx:slide/1:alt/10/title": "Emblem"}


def test_pptx_comment_translation(tmp_path):
    comments = {1: '<p:cm authorId="0"><p:pos x="1" y="2"/><p:text>Check this</p:text></p:cm>'}
    source = build_pptx(tmp_path / "s.pptx", [shape(apara("x"))], comments=comments)
    session = reinsert(source, tmp_path / "o.pptx", "pptx", {"pptx:comment/comment1:comment/3": "Bitte &amp; <prüfen>"})
    assert session.of(RESULT)[0].payload["required"]["units_written"] == 1
    assert units(extract(tmp_path / "o.pptx", "pptx"))["pptx:comment/comment1:comment/3"] == "Bitte &amp; <prüfen>"


def test_utf16_part_is_written_back_in_its_own_encoding(tmp_path):
    xml = ('<?xml version="1.0" encoding="UTF-16" standalone="yes"?><w:document xmlns:w="'
           f'{W}"><w:body><w:p><w:r><w:t>Grüße</w:t></w:r></w:p></w:body></w:document>')
    source = build_docx(tmp_path / "s.docx", "", extra={"word/document.xml": "\ufeff".encode("utf-16-le") + xml.encode("utf-16-le")})
    assert units(extract(source, "docx")) == {"docx:body:p/0": "Grüße"}
    assert reinsert(source, tmp_path / "o.docx", "docx", {"docx:body:p/0": "Größe"}).status == 0
    data = zipfile.ZipFile(tmp_path / "o.docx").read("word/document.xml")
    assert data.startswith(b"\xff\xfe")
    assert "Größe" in data.decode("utf-16")
    assert units(extract(tmp_path / "o.docx", "docx")) == {"docx:body:p/0": "Größe"}
