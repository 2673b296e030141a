"""The writers of documents (HTML, IDML, DOCX, PPTX) take a translation as
the translator left it: a plain text, one that keeps some of the source's
codes, an empty one; a document read with its tags included writes what the
defaults write. Each output is judged by its format's own tools and read
back."""

import re
import zipfile
from pathlib import Path

import docx
import pptx
import pytest
from lxml import etree, html

import varno
from varno.office import process

IDML_NS = "http://ns.adobe.com/AdobeInDesign/idms/1.0/"


def build_html(path):
    path.write_text(
        "<!DOCTYPE html><html><head><title>t</title></head><body>"
        '<p>Hello <b>World</b>, read <a href="/m">the manual</a> now %s.</p><p>Other %d text.</p>'
        "</body></html>",
        encoding="utf-8",
    )
    return path


def build_idml(path):
    def run(text, style=None):
        attribute = "" if style is None else f' AppliedCharacterStyle="{style}"'
        return f"<CharacterStyleRange{attribute}><Content>{text}</Content></CharacterStyleRange>"

    story = (
        f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<idPkg:Story xmlns:idPkg="{IDML_NS}"'
        ' DOMVersion="8.0"><Story Self="u1">'
        "<ParagraphStyleRange>"
        + run("Hello ")
        + run("World", "CharacterStyle/Bold")
        + run(", read the manual now %s.")
        + "</ParagraphStyleRange><ParagraphStyleRange>"
        + run("Other %d text.")
        + "</ParagraphStyleRange></Story></idPkg:Story>"
    )
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("mimetype", "application/vnd.adobe.indesign-idml-package")
        archive.writestr("designmap.xml", '<?xml version="1.0"?><Document/>')
        archive.writestr("Stories/Story_u1.xml", story)
    return path


def build_docx(path):
    document = docx.Document()
    paragraph = document.add_paragraph("Hello ")
    paragraph.add_run("World").bold = True
    paragraph.add_run(", read the manual now %s.")
    document.add_paragraph("Other %d text.")
    document.save(path)
    return path


def build_pptx(path):
    presentation = pptx.Presentation()
    slide = presentation.slides.add_slide(presentation.slide_layouts[6])
    frame = slide.shapes.add_textbox(pptx.util.Inches(1), pptx.util.Inches(1), pptx.util.Inches(6), pptx.util.Inches(2))
    paragraph = frame.text_frame.paragraphs[0]
    for text, bold in (("Hello ", False), ("World", True), (", read the manual now %s.", False)):
        run = paragraph.add_run()
        run.text = text
        run.font.bold = bold
    frame.text_frame.add_paragraph().text = "Other %d text."
    presentation.save(path)
    return path


def paragraphs_html(path):
    tree = html.parse(str(path))
    return [element.text_content() for element in tree.iter("p")]


def paragraphs_idml(path):
    with zipfile.ZipFile(path) as archive:
        assert archive.namelist()[0] == "mimetype"
        root = etree.fromstring(archive.read("Stories/Story_u1.xml"))
    return ["".join(node.text or "" for node in paragraph.iter("Content")) for paragraph in root.iter("ParagraphStyleRange")]


def paragraphs_docx(path):
    return [paragraph.text for paragraph in docx.Document(str(path)).paragraphs]


def paragraphs_pptx(path):
    shape = next(shape for shape in pptx.Presentation(str(path)).slides[0].shapes if shape.has_text_frame)
    return [paragraph.text for paragraph in shape.text_frame.paragraphs]


FORMATS = {
    "html": (build_html, paragraphs_html),
    "idml": (build_idml, paragraphs_idml),
    "docx": (build_docx, paragraphs_docx),
    "pptx": (build_pptx, paragraphs_pptx),
}

_TOKEN = re.compile(r"\{VARNO_P\d+\}")
_CODE = re.compile(r"\{VARNO_P\d+\}|<[^<>]*>|%s")


def without_code(number):
    """The source without its code `number` (-1: the last), in whatever
    spelling it was read: a token, markup, or the placeholder itself."""

    def change(text):
        found = list(_CODE.finditer(text))
        match = found[number]
        return text[: match.start()] + text[match.end() :]

    return change


def written_text(text, unit):
    """What a paragraph says for a translation: placeholders as they were
    read, codes taking no room."""
    originals = {}
    if unit.tags is not None:
        for code in unit.tags.source_tag_map.values():
            token = code.attributes.get("varno.placeholder.token")
            if token is not None:
                runtime = code.attributes.get("varno.placeholder.kind") == "runtime"
                originals[token] = code.original_text if runtime else ""
    text = _TOKEN.sub(lambda match: originals.get(match.group(0), ""), text)
    return re.sub(r"<[^<>]*>", "", text)


# edit: the new target from the read source
EDITS = {
    "copy of the source": lambda source: source,
    "plain translation": lambda source: "Hallo Welt, lies jetzt %s.",
    "keeps some codes": without_code(0),
    "drops a placeholder": without_code(-1),
    "empty": lambda source: "",
}
# Where the two ways of reading spell the same codes, they write the same.
SAME_EDITS = ["copy of the source", "plain translation", "empty"]


@pytest.fixture(params=["worker", "in_process"])
def office_road(request, monkeypatch):
    if request.param == "in_process":
        monkeypatch.setenv("VARNO_OFFICE_BACKEND", "python")
    else:
        monkeypatch.delenv("VARNO_OFFICE_BACKEND", raising=False)
        if not process.worker_available():
            pytest.skip("the varno-office worker is not built")
    process._shutdown_worker()
    yield request.param
    process._shutdown_worker()


def write(tmp_path, name, include_tags, edit):
    build, paragraphs = FORMATS[name]
    original = build(tmp_path / f"original.{name}")
    document = varno.parse.file(str(original), include_tags=include_tags)
    (unit_id,) = [key for key, unit in document.data.items() if "Hello" in unit.source]
    unit = document.data[unit_id]
    unit.target = EDITS[edit](unit.source)
    expected = written_text(unit.target, unit)
    output = tmp_path / f"out.{name}"
    getattr(document.export, name)(str(output), str(original))
    return output, paragraphs, expected


@pytest.mark.parametrize("include_tags", [False, True], ids=["defaults", "include_tags"])
@pytest.mark.parametrize("edit", list(EDITS))
@pytest.mark.parametrize("name", list(FORMATS))
def test_document_writers_write_the_translation(tmp_path, office_road, name, edit, include_tags):
    if office_road == "worker" and name in ("html", "idml"):
        pytest.skip("one road only")
    output, paragraphs, expected = write(tmp_path, name, include_tags, edit)
    texts = paragraphs(output)
    assert texts[0] == expected and texts[1] == "Other %d text."
    again = varno.parse.file(str(output), runtime_placeholders=False, inline_placeholders=False)
    sources = [unit.source for unit in again.data.values()]
    assert ("Other %d text." in sources) and (not expected or expected in sources)


@pytest.mark.parametrize("edit", SAME_EDITS)
@pytest.mark.parametrize("name", list(FORMATS))
def test_document_writers_write_included_tags_as_the_defaults(tmp_path, name, edit):
    written = []
    for include_tags in (False, True):
        folder = tmp_path / str(include_tags)
        folder.mkdir()
        output, paragraphs, _ = write(folder, name, include_tags, edit)
        written.append(paragraphs(output))
    assert written[0] == written[1]
