"""What the worker accepts as an XML part: one well-formed document, entities expanded, encodings decoded."""

import zipfile

import docx
import pytest

from office_frames import W, build_docx, extract, reinsert, units

MALFORMED = "Varno.Office.Core.OfficePackageException: Malformed XML in Office part word/document.xml"


def document(body: bytes, *, declaration: bytes = b'<?xml version="1.0" encoding="UTF-8"?>',
             doctype: bytes = b"") -> bytes:
    return (declaration + doctype + b'<w:document xmlns:w="' + W.encode() + b'"><w:body>' + body
            + b"<w:sectPr/></w:body></w:document>")


def para(text: bytes) -> bytes:
    return b'<w:p><w:r><w:t xml:space="preserve">' + text + b"</w:t></w:r></w:p>"


LAUGHS = b'<!ENTITY a0 "lol">' + b"".join(
    b'<!ENTITY a%d "%s">' % (i, b"&a%d;" % (i - 1) * 10) for i in range(1, 10))


def package(tmp_path, part: bytes):
    return build_docx(tmp_path / "in.docx", "", extra={"word/document.xml": part})


@pytest.mark.parametrize("part", [
    pytest.param(document(para(b"a")) + b"<w:document/>", id="two roots"),
    pytest.param(document(b'<w:p w:rsidR="1" w:rsidR="2">' + para(b"a")[5:]), id="duplicate attribute"),
    pytest.param(document(para(b"fish & chips")), id="bare ampersand"),
    pytest.param(document(b'<w:p w:rsidR="<">' + para(b"a")[5:]), id="lt in attribute"),
    pytest.param(document(para(b"see &bogus; here")), id="undeclared entity"),
    pytest.param(document(para(b"a &#0; b")), id="character reference to NUL"),
    pytest.param(document(para(b"bad \xff\xfe bytes")), id="invalid UTF-8"),
    pytest.param(document(para(b"caf\xe9 au lait")), id="Latin-1 bytes declared UTF-8"),
    pytest.param(document(para(b"caf\xe9"), declaration=b""), id="Latin-1 bytes undeclared"),
    pytest.param(document(para(b"&e;"), doctype=b'<!DOCTYPE w:document [<!ENTITY e SYSTEM "file:///etc/hostname">]>'),
                 id="external entity"),
    pytest.param(document(para(b"&a9;"), doctype=b"<!DOCTYPE w:document [" + LAUGHS + b"]>"), id="entity bomb"),
])
def test_malformed_parts_are_refused(tmp_path, part):
    source = package(tmp_path, part)
    session = extract(source, "docx")
    assert session.status == 1
    assert MALFORMED in session.stderr
    assert not units(session)
    out = tmp_path / "out.docx"
    assert MALFORMED in reinsert(source, out, "docx", {"docx:body:p/0": "x"}).stderr
    assert not out.exists()


def test_internal_entities_are_expanded_and_written_as_text(tmp_path):
    doctype = b'<!DOCTYPE w:document [<!ENTITY n "Name"><!ENTITY both "&n; &amp; co">]>'
    source = package(tmp_path, document(para(b"Hi &n;") + para(b"&both;") + para(b"a &amp;bogus; b"),
                                        doctype=doctype))
    found = units(extract(source, "docx"))
    assert found == {"docx:body:p/0": "Hi Name", "docx:body:p/1": "Name & co", "docx:body:p/2": "a &bogus; b"}
    out = tmp_path / "out.docx"
    assert reinsert(source, out, "docx", {"docx:body:p/0": "Hallo Name"}).status == 0
    assert [p.text for p in docx.Document(str(out)).paragraphs] == ["Hallo Name", "Name & co", "a &bogus; b"]


def test_latin1_part_is_decoded_and_rewritten_under_a_matching_declaration(tmp_path):
    latin = document(para("Café".encode("latin-1")) + para("Größe".encode("latin-1")),
                     declaration=b'<?xml version="1.0" encoding="ISO-8859-1" standalone="yes"?>')
    source = package(tmp_path, latin)
    assert units(extract(source, "docx")) == {"docx:body:p/0": "Café", "docx:body:p/1": "Größe"}
    out = tmp_path / "out.docx"
    assert reinsert(source, out, "docx", {"docx:body:p/0": "Kaffee – süß"}).status == 0
    written = zipfile.ZipFile(out).read("word/document.xml")
    text = written.decode("utf-8-sig")
    assert 'encoding="UTF-8"' in text[:text.index("?>")]
    assert [p.text for p in docx.Document(str(out)).paragraphs] == ["Kaffee – süß", "Größe"]
    assert units(extract(out, "docx")) == {"docx:body:p/0": "Kaffee – süß", "docx:body:p/1": "Größe"}
