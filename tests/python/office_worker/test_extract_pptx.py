"""PPTX extraction through the worker: slides, notes, layouts, comments, alternative text, properties."""

from office_frames import (A, P, UNIT, apara, build_pptx, extract, shape, slide_xml, units)

CORE = ("<dc:title>Quarterly</dc:title><dc:creator>  </dc:creator>"
        "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2024-01-01T00:00:00Z</dcterms:created>")
COMMENTS = ('<p:cm authorId="0"><p:pos x="1" y="2"/><p:text>First remark</p:text></p:cm>'
            '<p:cm authorId="0"><p:pos x="1" y="2"/><p:text>Second remark</p:text></p:cm>')


def deck(tmp_path, **kwargs):
    slides = kwargs.pop("slides", [shape(apara("Hello ", "world") + apara(""), title="Logo", descr="A red logo"),
                                   shape(apara("Second"))])
    return build_pptx(tmp_path / "deck.pptx", slides, **kwargs)


def test_slides_notes_layout_alt_text_comments_and_properties(tmp_path):
    path = deck(tmp_path, notes={1: shape(apara("Say hello"))}, layout=shape(apara("Layout title")),
                comments={2: COMMENTS}, core=CORE)
    session = extract(path, "pptx")
    assert session.status == 0, session.stderr
    assert list(units(session).items()) == [
        ("pptx:slide/1:p/0", "Hello world"),
        ("pptx:slide/1:alt/10/title", "Logo"),
        ("pptx:slide/1:alt/10/descr", "A red logo"),
        ("pptx:slide/2:p/0", "Second"),
        ("pptx:slide/1:notes:p/0", "Say hello"),
        ("pptx:layout/slideLayout1:p/0", "Layout title"),
        ("pptx:comment/comment2:comment/3", "First remark"),
        ("pptx:comment/comment2:comment/6", "Second remark"),
        ("pptx:metadata/core:property/title/1", "Quarterly"),
    ]
    ext = {f.payload["required"]["unit_id"]: f.payload["optional"]["extensions"] for f in session.of(UNIT)}
    assert ext["pptx:slide/1:p/0"]["office.area"] == "slides"
    assert ext["pptx:slide/1:p/0"]["office.slide_number"] == "1"
    assert ext["pptx:slide/1:notes:p/0"]["office.slide_number"] == "1"
    assert "office.slide_number" not in ext["pptx:layout/slideLayout1:p/0"]
    assert list(ext["pptx:slide/1:alt/10/descr"])[5:] == ["office.area", "office.alt_text", "office.attribute"]
    assert ext["pptx:slide/1:alt/10/descr"]["office.attribute"] == "descr"
    assert ext["pptx:comment/comment2:comment/3"]["office.node_kind"] == "comment"
    assert ext["pptx:metadata/core:property/title/1"]["office.property"] == "title"
    assert ext["pptx:metadata/core:property/title/1"]["office.container"] == "metadata/core"


def test_presentation_order_decides_slide_order(tmp_path):
    path = deck(tmp_path, slides=[shape(apara("one")), shape(apara("two")), shape(apara("three"))], order=[3, 1, 2])
    assert [u.split(":p/")[0] for u in units(extract(path, "pptx"))] == ["pptx:slide/3", "pptx:slide/1", "pptx:slide/2"]


def test_fields_are_not_text_and_breaks_are_line_feeds(tmp_path):
    slide = shape('<a:p><a:fld id="{1}" type="slidenum"><a:t>3</a:t></a:fld></a:p>'
                  '<a:p><a:r><a:t>up</a:t></a:r><a:br/><a:r><a:t>down</a:t></a:r>'
                  '<a:fld id="{2}" type="datetime"><a:t>today</a:t></a:fld></a:p>')
    assert units(extract(deck(tmp_path, slides=[slide]), "pptx")) == {"pptx:slide/1:p/1": "up\ndown"}


def test_hidden_slides(tmp_path):
    slides = [shape(apara("shown")), shape(apara("hidden"), title="Hidden alt")]
    path = deck(tmp_path, slides=slides, hidden={2}, notes={2: shape(apara("hidden notes"))})
    everything = units(extract(path, "pptx"))
    assert {"pptx:slide/2:p/0", "pptx:slide/2:alt/10/title", "pptx:slide/2:notes:p/0"} <= set(everything)
    visible = units(extract(path, "pptx", {"include_hidden_slides": False}))
    assert not [u for u in visible if u.startswith("pptx:slide/2")]
    assert "pptx:slide/1:p/0" in visible


def test_areas_switched_off_keep_alternative_text(tmp_path):
    path = deck(tmp_path, core=CORE)
    options = {"include_slides": False, "include_document_metadata": False}
    assert list(units(extract(path, "pptx", options))) == ["pptx:slide/1:alt/10/title", "pptx:slide/1:alt/10/descr"]
    options["include_alt_text"] = False
    assert units(extract(path, "pptx", options)) == {}


def test_diagram_whitespace_paragraphs_count(tmp_path):
    data = (f'<?xml version="1.0"?><dgm:dataModel xmlns:dgm="http://schemas.openxmlformats.org/drawingml/2006/diagram" '
            f'xmlns:a="{A}"><dgm:ptLst><dgm:pt><dgm:t><a:bodyPr/><a:p><a:r><a:t> </a:t></a:r></a:p>'
            f'<a:p><a:r><a:t>node</a:t></a:r></a:p></dgm:t></dgm:pt></dgm:ptLst></dgm:dataModel>')
    path = deck(tmp_path, extra={"ppt/diagrams/data1.xml": data})
    found = units(extract(path, "pptx"))
    assert found["pptx:diagram/data1:p/0"] == " "
    assert found["pptx:diagram/data1:p/1"] == "node"


def test_custom_properties(tmp_path):
    custom = ('<?xml version="1.0"?><Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/custom-properties" '
              'xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes">'
              '<property fmtid="{D5CDD505}" pid="2" name="Client"><vt:lpwstr>Acme</vt:lpwstr></property>'
              '<property fmtid="{D5CDD505}" pid="3" name="Final"><vt:bool>true</vt:bool></property></Properties>')
    found = units(extract(deck(tmp_path, extra={"docProps/custom.xml": custom}), "pptx"))
    assert found["pptx:metadata/custom:property/Client/2"] == "Acme"
    assert found["pptx:metadata/custom:property/Final/4"] == "true"


def test_slides_without_presentation_list_follow_numbers(tmp_path):
    path = deck(tmp_path, slides=[shape(apara("a")), shape(apara("b"))],
                extra={"ppt/slides/slide10.xml": slide_xml(shape(apara("ten"))),
                       "ppt/_rels/presentation.xml.rels": "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>"})
    order = [u.split(":p/")[0] for u in units(extract(path, "pptx")) if ":p/" in u and "slide/" in u]
    assert order == ["pptx:slide/1", "pptx:slide/2", "pptx:slide/10"]


def test_escaping_relationship_target_fails(tmp_path):
    rels = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="x/slideLayout" Target="../../../x.xml"/></Relationships>')
    path = deck(tmp_path, extra={"ppt/slides/_rels/slide1.xml.rels": rels})
    session = extract(path, "pptx")
    assert session.status == 1
    assert "Relationship target escapes package: ../../../x.xml" in session.stderr


def test_pptx_text_limit(tmp_path):
    session = extract(deck(tmp_path), "pptx", {"max_text_unit_chars": 5})
    assert "PPTX text unit exceeds max_text_unit_chars" in session.stderr
