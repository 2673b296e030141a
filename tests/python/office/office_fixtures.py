"""DOCX and PPTX fixtures made with python-docx and python-pptx, with the
parts those libraries cannot write (footnotes, text boxes, PPTX comments)
added to the package by hand."""

from __future__ import annotations

import base64
import io
import zipfile
from pathlib import Path
from typing import Any

import docx
import pptx
from docx.opc.constants import RELATIONSHIP_TYPE
from docx.oxml.ns import qn
from pptx.util import Inches

PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=="
)
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
FOOTNOTES_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml"
FOOTNOTES = (
    f'<w:footnotes xmlns:w="{W}">'
    '<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>'
    '<w:footnote w:id="1"><w:p><w:r><w:t>A footnote text</w:t></w:r></w:p></w:footnote>'
    "</w:footnotes>"
)
TEXT_BOX = (
    f'<w:r xmlns:w="{W}" xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"'
    ' xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"'
    ' xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape">'
    '<w:drawing><wp:anchor><wp:docPr id="9" name="Box" descr="A box of text"/>'
    '<a:graphic><a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape">'
    "<wps:wsp><wps:txbx><w:txbxContent><w:p><w:r><w:t>Inside the box</w:t></w:r></w:p></w:txbxContent>"
    "</wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></w:r>"
)


def _add_part(path: Path, name: str, data: str, content_type: str, relationship: tuple[str, str, str] | None) -> None:
    """Rewrite the package with one more part, its content type and a
    relationship (source part, type, target) to it."""
    with zipfile.ZipFile(path) as source:
        members = {info.filename: source.read(info) for info in source.infolist()}
    types = members["[Content_Types].xml"].decode()
    types = types.replace("</Types>", f'<Override PartName="/{name}" ContentType="{content_type}"/></Types>')
    members["[Content_Types].xml"] = types.encode()
    if relationship is not None:
        rels_name, rel_type, target = relationship
        rels = members[rels_name].decode()
        rels = rels.replace(
            "</Relationships>", f'<Relationship Id="rIdAdded" Type="{rel_type}" Target="{target}"/></Relationships>'
        )
        members[rels_name] = rels.encode()
    members[name] = data.encode()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as target_zip:
        for member, content in members.items():
            target_zip.writestr(member, content)


def add_hyperlink(paragraph: Any, part: Any, url: str, text: str) -> None:
    """A hyperlink to `url` holding one run of `text` at the end of
    `paragraph` of `part` (python-docx writes no hyperlinks)."""
    rel = part.relate_to(url, RELATIONSHIP_TYPE.HYPERLINK, is_external=True)
    link = paragraph._p.makeelement(qn("w:hyperlink"), {qn("r:id"): rel})
    run = paragraph._p.makeelement(qn("w:r"), {})
    node = paragraph._p.makeelement(qn("w:t"), {})
    node.text = text
    run.append(node)
    link.append(run)
    paragraph._p.append(link)


def build_docx(path: Path) -> Path:
    """Body paragraphs, a table, a picture with a description, a text box,
    a comment, a first-page and default header and footer, and a footnote."""
    document = docx.Document()
    document.add_paragraph("First paragraph")
    document.add_paragraph("")
    run = document.add_paragraph("Second ").add_run("bold")
    run.bold = True
    table = document.add_table(rows=2, cols=2)
    for row_index, row in enumerate(table.rows):
        for cell_index, cell in enumerate(row.cells):
            cell.text = f"Cell {row_index}.{cell_index}"
    document.add_picture(io.BytesIO(PNG), width=Inches(1))
    picture_paragraph = document.paragraphs[-1]
    for element in picture_paragraph._p.iter():
        if element.tag.endswith("}docPr") or element.tag.endswith("}cNvPr"):
            element.set("descr", "A tiny picture")
    boxed = document.add_paragraph("Before the box ")
    boxed._p.append(docx.oxml.parse_xml(TEXT_BOX))
    commented = document.add_paragraph("Commented text")
    document.add_comment(commented.runs, text="A reviewer's remark", author="Reviewer")
    section = document.sections[0]
    section.header.paragraphs[0].text = "Default header"
    section.footer.paragraphs[0].text = "Default footer"
    section.different_first_page_header_footer = True
    section.first_page_header.paragraphs[0].text = "First page header"
    tabbed = document.add_paragraph("Tabbed")
    tabbed.paragraph_format.tab_stops.add_tab_stop(Inches(1))
    tabbed.add_run("\tafter tab")
    document.save(path)
    _add_part(
        path,
        "word/footnotes.xml",
        FOOTNOTES,
        FOOTNOTES_TYPE,
        (
            "word/_rels/document.xml.rels",
            "http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes",
            "footnotes.xml",
        ),
    )
    return path


COMMENTS_TYPE = "application/vnd.openxmlformats-officedocument.presentationml.comments+xml"
COMMENTS = (
    '<p:cmLst xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main">'
    '<p:cm authorId="0" idx="1"><p:pos x="10" y="10"/><p:text>A slide comment</p:text></p:cm>'
    "</p:cmLst>"
)


def build_pptx(path: Path) -> Path:
    """Two slides with a title, a text box, a table, a picture with alt
    text and speaker notes, a hidden third slide, a comment and core
    properties."""
    presentation = pptx.Presentation()
    layout = presentation.slide_layouts[1]
    first = presentation.slides.add_slide(layout)
    first.shapes.title.text = "Opening title"
    first.placeholders[1].text_frame.text = "Bullet one"
    first.placeholders[1].text_frame.add_paragraph().text = "Bullet two"
    box = first.shapes.add_textbox(Inches(1), Inches(1), Inches(2), Inches(1))
    box.text_frame.text = "Line one"
    paragraph = box.text_frame.add_paragraph()
    paragraph.add_run().text = "Broken"
    paragraph.add_line_break()
    paragraph.add_run().text = "line"
    first.notes_slide.notes_text_frame.text = "Speaker notes of the first slide"
    second = presentation.slides.add_slide(presentation.slide_layouts[5])
    second.shapes.title.text = "Table slide"
    table = second.shapes.add_table(2, 2, Inches(1), Inches(2), Inches(4), Inches(1)).table
    for row in range(2):
        for column in range(2):
            table.cell(row, column).text = f"R{row}C{column}"
    picture = second.shapes.add_picture(io.BytesIO(PNG), Inches(1), Inches(4))
    picture._element.nvPicPr.cNvPr.set("descr", "Picture description")
    picture._element.nvPicPr.cNvPr.set("title", "Picture title")
    hidden = presentation.slides.add_slide(presentation.slide_layouts[5])
    hidden.shapes.title.text = "Hidden slide"
    hidden._element.set("show", "0")
    presentation.core_properties.title = "Deck title"
    presentation.core_properties.author = "Deck author"
    presentation.save(path)
    _add_part(
        path,
        "ppt/comments/comment1.xml",
        COMMENTS,
        COMMENTS_TYPE,
        (
            "ppt/slides/_rels/slide1.xml.rels",
            "http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments",
            "../comments/comment1.xml",
        ),
    )
    return path
