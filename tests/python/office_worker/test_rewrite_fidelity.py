"""Reinsertion keeps what the source's structure says: breaks as elements, links with text, twin text boxes as one."""

import zipfile
from copy import deepcopy

import docx
import pptx
from lxml import etree
from docx.opc.constants import RELATIONSHIP_TYPE
from docx.oxml import OxmlElement
from docx.oxml.ns import qn

from office_frames import (A, W, WARNING, apara, build_docx, build_pptx, extract, reinsert, shape, units, wpara)

MC = "http://schemas.openxmlformats.org/markup-compatibility/2006"


def raw_texts(path, part="word/document.xml", tag=f"{{{W}}}t"):
    root = etree.fromstring(zipfile.ZipFile(path).read(part))
    return [t.text or "" for t in root.iter(tag)]


def test_line_breaks_and_tabs_become_elements(tmp_path):
    source = build_docx(tmp_path / "s.docx", wpara("One line") + wpara("Other"))
    out = tmp_path / "o.docx"
    session = reinsert(source, out, "docx", {"docx:body:p/0": "Zeile eins\nZeile zwei\tEnde", "docx:body:p/1": "x"})
    assert session.status == 0, session.stderr
    assert not any("\n" in t or "\t" in t for t in raw_texts(out))
    paragraph = docx.Document(str(out)).paragraphs[0]
    assert paragraph.text == "Zeile eins\nZeile zwei\tEnde"
    assert units(extract(out, "docx"))["docx:body:p/0"] == "Zeile eins\nZeile zwei\tEnde"


def linked_document(path):
    document = docx.Document()
    paragraph = document.add_paragraph("Read the ")
    link = OxmlElement("w:hyperlink")
    link.set(qn("r:id"), document.part.relate_to("https://example.org/manual", RELATIONSHIP_TYPE.HYPERLINK,
                                                 is_external=True))
    run = OxmlElement("w:r")
    properties = OxmlElement("w:rPr")
    properties.append(OxmlElement("w:u"))
    run.append(properties)
    text = OxmlElement("w:t")
    text.text = "manual"
    run.append(text)
    link.append(run)
    paragraph._p.append(link)
    paragraph.add_run(" first.").bold = True
    document.add_paragraph().add_run().add_text("x")
    document.paragraphs[1]._p.append(deepcopy(link))
    document.save(str(path))
    return path


def test_hyperlinks_keep_their_text_only_where_the_translation_repeats_it(tmp_path):
    source = linked_document(tmp_path / "link.docx")
    found = units(extract(source, "docx"))
    assert found == {"docx:body:p/0": "Read the manual first.", "docx:body:p/1": "xmanual"}
    out = tmp_path / "out.docx"
    # The first keeps the link text; the second translates it away, into
    # the paragraph's plain run, and the link stands after it, emptied.
    session = reinsert(source, out, "docx", {"docx:body:p/0": "Lies zuerst das manual.",
                                               "docx:body:p/1": "Handbuch"})
    assert session.status == 0, session.stderr
    first, second = docx.Document(str(out)).paragraphs
    assert first.text == "Lies zuerst das manual."
    assert [(h.text, h.url) for h in first.hyperlinks] == [("manual", "https://example.org/manual")]
    assert second.text == "Handbuch"
    assert [(h.text, h.url) for h in second.hyperlinks] == [("", "https://example.org/manual")]


def alternate(choice: str, fallback: str) -> str:
    return (f'<w:p><w:r><mc:AlternateContent xmlns:mc="{MC}"><mc:Choice Requires="wps"><w:drawing><wps:wsp><wps:txbx>'
            f"<w:txbxContent>{choice}</w:txbxContent></wps:txbx></wps:wsp></w:drawing></mc:Choice><mc:Fallback>"
            f'<w:pict><v:shape xmlns:v="urn:schemas-microsoft-com:vml"><v:textbox><w:txbxContent>{fallback}'
            f"</w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r></w:p>")


def test_text_box_written_twice_is_one_unit_written_twice(tmp_path):
    body = (alternate(wpara("Boxed") + wpara("Second"), wpara("Boxed") + wpara("Second"))
            + alternate(wpara("Modern"), wpara("Legacy")))  # different texts stay apart
    source = build_docx(tmp_path / "s.docx", body)
    found = units(extract(source, "docx"))
    assert found == {"docx:body:p/1": "Boxed", "docx:body:p/2": "Second", "docx:body:p/6": "Modern",
                     "docx:body:p/7": "Legacy"}
    out = tmp_path / "o.docx"
    session = reinsert(source, out, "docx", {"docx:body:p/1": "Kasten", "docx:body:p/2": "Zweite",
                                             "docx:body:p/6": "Neu", "docx:body:p/7": "Alt"},
                       {"missing_translation_policy": "warn"})
    assert session.status == 0, session.stderr
    assert session.of(WARNING) == []
    assert session.frames[1].payload["required"]["units_written"] == 4
    assert raw_texts(out) == ["Kasten", "Zweite", "Kasten", "Zweite", "Neu", "Alt"]
    docx.Document(str(out))
    assert units(extract(out, "docx")) == {"docx:body:p/1": "Kasten", "docx:body:p/2": "Zweite",
                                           "docx:body:p/6": "Neu", "docx:body:p/7": "Alt"}


def test_pptx_shape_written_twice_is_one_unit(tmp_path):
    twin = (f'<mc:AlternateContent xmlns:mc="{MC}"><mc:Choice Requires="p14">{shape(apara("Hello"), 2)}</mc:Choice>'
            f"<mc:Fallback>{shape(apara('Hello'), 3)}</mc:Fallback></mc:AlternateContent>")
    source = build_pptx(tmp_path / "s.pptx", [twin])
    assert units(extract(source, "pptx")) == {"pptx:slide/1:p/0": "Hello"}
    out = tmp_path / "o.pptx"
    session = reinsert(source, out, "pptx", {"pptx:slide/1:p/0": "Hallo"})
    assert session.status == 0, session.stderr
    assert raw_texts(out, "ppt/slides/slide1.xml", f"{{{A}}}t") == ["Hallo", "Hallo"]
    pptx.Presentation(str(out))


def test_translation_equal_to_source_keeps_every_run(tmp_path):
    document = docx.Document()
    paragraph = document.add_paragraph()
    paragraph.add_run("ACME").bold = True
    paragraph.add_run(" 3000").italic = True
    path = tmp_path / "s.docx"
    document.save(str(path))
    out = tmp_path / "o.docx"
    assert reinsert(path, out, "docx", {"docx:body:p/0": "ACME 3000"}).status == 0
    runs = docx.Document(str(out)).paragraphs[0].runs
    assert [(r.text, r.bold, r.italic) for r in runs] == [("ACME", True, None), (" 3000", None, True)]
