"""DOCX extraction through the worker: ids, texts and which parts are read."""

import hashlib

import pytest

from office_frames import (DOCUMENT_START, DONE, READY, UNIT, build_docx, extract, units, wpara, write_zip)


def test_blank_paragraphs_take_an_index_but_yield_no_unit(tmp_path):
    path = build_docx(tmp_path / "a.docx", wpara("") + wpara("word") + wpara("  "))
    session = extract(path, "docx")
    assert session.status == 0, session.stderr
    assert session.types() == [READY, DOCUMENT_START, UNIT, DONE]
    [unit] = session.of(UNIT)
    assert unit.payload["required"] == {"unit_id": "docx:body:p/1", "source": "word", "status": "unknown"}
    fingerprint = "sha256:" + hashlib.sha256(path.read_bytes()).hexdigest()
    assert unit.payload["optional"] == {"target": None, "extensions": {
        "input_format": "docx", "office.format": "docx", "office.part": "word/document.xml",
        "office.container": "body", "office.source_fingerprint": fingerprint}}
    assert session.of(DOCUMENT_START)[0].payload == {"required": {"format": "docx", "source_fingerprint": fingerprint}}
    assert session.of(DONE)[0].payload == {"required": {"units": 1}}


def test_document_without_text_gives_zero_units(tmp_path):
    session = extract(build_docx(tmp_path / "a.docx", wpara("")), "docx")
    assert session.types() == [READY, DOCUMENT_START, DONE]
    assert session.of(DONE)[0].payload["required"]["units"] == 0


def test_payload_strings_are_ascii_with_escapes(tmp_path):
    path = build_docx(tmp_path / "a.docx", wpara("é&lt;&amp;\"'+`>") + wpara("😀"))
    session = extract(path, "docx")
    assert b"\\u00E9\\u003C\\u0026\\u0022\\u0027\\u002B\\u0060\\u003E" in session.raw
    assert b"\\uD83D\\uDE00" in session.raw
    assert list(units(session).values()) == ["é<&\"'+`>", "😀"]


@pytest.mark.parametrize(
    "paragraph, text",
    [
        ('<w:p><w:r><w:t>A</w:t><w:tab/><w:t>B</w:t></w:r></w:p>', "A\tB"),
        # Tab-stop definitions of the paragraph properties are formatting, not text.
        ('<w:p><w:pPr><w:tabs><w:tab w:val="left" w:pos="720"/></w:tabs></w:pPr>'
         '<w:r><w:t>A</w:t><w:tab/><w:t>B</w:t></w:r></w:p>', "A\tB"),
        ('<w:p><w:r><w:t>A</w:t><w:br/><w:t>B</w:t><w:cr/></w:r></w:p>', "A\nB\n"),
        ('<w:p><w:r><w:t xml:space="preserve"> lead and trail </w:t></w:r></w:p>', " lead and trail "),
        ('<w:p><w:ins><w:r><w:t>new</w:t></w:r></w:ins><w:del><w:r><w:delText>old</w:delText></w:r></w:del></w:p>',
         "new"),
        ('<w:p><w:hyperlink r:id="x"><w:r><w:t>link</w:t></w:r></w:hyperlink>'
         '<w:r><w:instrText>PAGE</w:instrText></w:r><w:r><w:sym w:char="F0"/></w:r></w:p>', "link"),
    ],
    ids=["run-tab", "tab-stops", "breaks", "spaces-kept", "revisions", "hyperlink-field-symbol"],
)
def test_paragraph_text(tmp_path, paragraph, text):
    session = extract(build_docx(tmp_path / "a.docx", paragraph), "docx")
    assert units(session) == {"docx:body:p/0": text}


def test_table_cells_and_text_boxes_get_their_own_indexes(tmp_path):
    table = "<w:tbl><w:tr><w:tc>" + wpara("cell one") + "</w:tc><w:tc>" + wpara("cell two") + "</w:tc></w:tr></w:tbl>"
    textbox = ('<w:p><w:r><w:t>anchor</w:t></w:r><w:r><w:drawing><wps:txbx><w:txbxContent>' + wpara("in the box")
               + "</w:txbxContent></wps:txbx></w:drawing></w:r></w:p>")
    session = extract(build_docx(tmp_path / "a.docx", wpara("before") + table + textbox), "docx")
    # The text box's paragraph is a unit of its own and is not repeated in
    # the text of the paragraph that anchors it.
    assert units(session) == {"docx:body:p/0": "before", "docx:body:p/1": "cell one", "docx:body:p/2": "cell two",
                              "docx:body:p/3": "anchor", "docx:body:p/4": "in the box"}


def test_parts_in_order_with_containers(tmp_path):
    path = build_docx(
        tmp_path / "a.docx", wpara("body"),
        headers={"header1.xml": wpara("head")}, footers={"footer1.xml": wpara("foot one"), "footer2.xml": wpara("foot two")},
        comments='<w:comment w:id="0">' + wpara("a comment") + "</w:comment>",
        footnotes='<w:footnote w:id="1">' + wpara("a note") + "</w:footnote>")
    session = extract(path, "docx")
    assert list(units(session).items()) == [
        ("docx:body:p/0", "body"), ("docx:footer/1:p/0", "foot one"), ("docx:footer/2:p/0", "foot two"),
        ("docx:header/1:p/0", "head"), ("docx:comment:p/0", "a comment"), ("docx:footnotes:p/0", "a note")]
    parts = [f.payload["optional"]["extensions"]["office.part"] for f in session.of(UNIT)]
    assert parts[1:4] == ["word/footer1.xml", "word/footer2.xml", "word/header1.xml"]


def test_headers_footers_and_comments_can_be_left_out(tmp_path):
    path = build_docx(tmp_path / "a.docx", wpara("body"), headers={"header1.xml": wpara("head")},
                      comments='<w:comment w:id="0">' + wpara("c") + "</w:comment>")
    session = extract(path, "docx", {"include_headers_footers": False, "include_comments": False})
    assert list(units(session)) == ["docx:body:p/0"]


@pytest.mark.parametrize(
    "fmt, message",
    [("pptx", "Expected PPTX package, detected DOCX"), ("DOCX", "Expected DOCX package, detected DOCX")],
)
def test_format_mismatch(tmp_path, fmt, message):
    session = extract(build_docx(tmp_path / "a.docx", wpara("x")), fmt)
    assert session.status == 1
    assert "Varno.Office.Core.OfficeUnsupportedPackageException: " + message in session.stderr
    assert session.types() == [READY]


def test_text_unit_limit(tmp_path):
    path = build_docx(tmp_path / "a.docx", wpara("abc") + wpara("abcd"))
    session = extract(path, "docx", {"max_text_unit_chars": 3})
    assert session.status == 1
    assert "DOCX text unit exceeds max_text_unit_chars" in session.stderr
    # Units already produced were sent before the failure.
    assert session.types() == [READY, DOCUMENT_START, UNIT]


def test_part_bound_counts_the_real_inflated_size(tmp_path):
    path = build_docx(tmp_path / "a.docx", wpara("x" * 5000))
    size = len(__import__("zipfile").ZipFile(path).read("word/document.xml"))
    assert extract(path, "docx", {"max_unit_bytes": size}).status == 0
    session = extract(path, "docx", {"max_unit_bytes": size - 1})
    assert "Office XML part exceeds max_unit_bytes: word/document.xml" in session.stderr


def test_malformed_part(tmp_path):
    path = build_docx(tmp_path / "a.docx", "", extra={"word/document.xml": "<w:document><w:body>"})
    session = extract(path, "docx")
    assert session.status == 1
    assert "Varno.Office.Core.OfficePackageException: Malformed XML in Office part word/document.xml" in session.stderr


def test_external_entities_are_never_fetched(tmp_path):
    secret = tmp_path / "secret.txt"
    secret.write_text("SECRET")
    doc = (f'<?xml version="1.0"?><!DOCTYPE d [<!ENTITY x SYSTEM "file://{secret}">]>'
           f'<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>'
           "<w:p><w:r><w:t>a&x;b</w:t></w:r></w:p></w:body></w:document>")
    session = extract(build_docx(tmp_path / "a.docx", "", extra={"word/document.xml": doc}), "docx")
    assert "SECRET" not in "".join(units(session).values())


def test_missing_source_file(tmp_path):
    session = extract(tmp_path / "nope.docx", "docx")
    assert session.status == 1
    assert "nope.docx" in session.stderr


def test_detection_by_part_names_and_unsupported_packages(tmp_path):
    ct = '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>'
    by_name = write_zip(tmp_path / "n.docx", {"[Content_Types].xml": ct, "word/document.xml":
                                              '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
                                              "<w:body><w:p><w:r><w:t>hi</w:t></w:r></w:p></w:body></w:document>"})
    assert units(extract(by_name, "docx")) == {"docx:body:p/0": "hi"}
    workbook = write_zip(tmp_path / "w.xlsx", {"[Content_Types].xml": ct, "xl/workbook.xml": "<workbook/>"})
    assert "Expected DOCX package, detected XLSX" in extract(workbook, "docx").stderr
    neither = write_zip(tmp_path / "x.docx", {"[Content_Types].xml": ct})
    assert "Unsupported OOXML package type" in extract(neither, "docx").stderr
