"""A plain translation (no inline codes) of a paragraph with a hyperlink:
both writers keep the link on its text where the translation repeats it, and
otherwise write the translation into the paragraph's first plain run and keep
the link, emptied, after it (at its start where it stood there), warning;
a PPTX link is kept so too."""

from __future__ import annotations

import re
from pathlib import Path

import docx
import pytest

from office_fixtures import add_hyperlink
from varno.office import export_docx, import_docx

URL = "https://example.org/manual"


def _add_link(document, paragraph, text: str) -> None:
    add_hyperlink(paragraph, document.part, URL, text)


def _linked_docx(path: Path) -> Path:
    document = docx.Document()
    middle = document.add_paragraph("Read the ")
    _add_link(document, middle, "manual")
    middle.add_run(" now.").bold = True
    leading = document.add_paragraph()
    _add_link(document, leading, "manual")
    leading.add_run(" is here.")
    document.save(path)
    return path


def _pieces(paragraph) -> list[tuple[str, str | None, object]]:
    """Each non-empty piece of the paragraph: text, link address, bold."""
    found = []
    for item in paragraph.iter_inner_content():
        if isinstance(item, docx.text.hyperlink.Hyperlink):
            found.append((item.text, item.url, None))
        elif item.text:
            found.append((item.text, None, item.bold))
    return found


@pytest.mark.parametrize(
    ("index", "target", "expected"),
    [
        # The link text is in the translation: the link stays on it and
        # the text around it goes into the runs around it.
        (0, "Lisez le manual maintenant.", [("Lisez le ", None, None), ("manual", URL, None), (" maintenant.", None, True)]),
        # A line feed in the translation becomes a break in its run.
        (0, "Lisez le\nmanual maintenant.", [("Lisez le\n", None, None), ("manual", URL, None), (" maintenant.", None, True)]),
        # The link text is gone: the translation goes into the first plain
        # run, and the link, holding nothing of it, stands after it.
        (0, "Lisez le guide maintenant.", [("Lisez le guide maintenant.", None, None), ("", URL, None)]),
        # Equal to the source: every run stays as it was.
        (0, "Read the manual now.", [("Read the ", None, None), ("manual", URL, None), (" now.", None, True)]),
        # Text before a leading link gets a run of its own in front of it.
        (1, "Voici le manual.", [("Voici le ", None, None), ("manual", URL, None), (".", None, None)]),
        (1, "Le guide est ici.", [("", URL, None), ("Le guide est ici.", None, None)]),
    ],
    ids=["contains", "break", "lacks", "same", "before-link", "leading-lacks"],
)
def test_plain_translation_keeps_a_link_only_on_its_text(tmp_path, road, index, target, expected):
    source = _linked_docx(tmp_path / "s.docx")
    document = import_docx(source, "en", "fr", progress=False)
    unit = document.data["docx:body:p/" + str(index)]
    unit.target = target
    unit.tags = None
    out = tmp_path / "o.docx"
    result = export_docx(document, out, target_locale="fr")
    paragraph = docx.Document(str(out)).paragraphs[index]
    assert paragraph.text == target
    moved = [w.unit_id for w in result.warnings if w.code == "office.objects_after_text"]
    assert moved == (["docx:body:p/" + str(index)] if ("", URL, None) in expected else [])
    assert [(h.text, h.url) for h in paragraph.hyperlinks if h.text] == [
        (text, url) for text, url, _ in expected if url and text
    ]
    assert _pieces(paragraph) == expected
    again = import_docx(out, "fr", progress=False).data["docx:body:p/" + str(index)]
    assert re.sub(r"\{VARNO_P\d+\}", "", again.source) == target


def _single_link_docx(path: Path) -> Path:
    document = docx.Document()
    _add_link(document, document.add_paragraph(), "manual")
    document.save(path)
    return path


def test_a_paragraph_that_is_one_link_stays_one(tmp_path, road):
    # Without any plain run, the link is where the translation goes.
    source = _single_link_docx(tmp_path / "s.docx")
    document = import_docx(source, "en", "fr", progress=False)
    document.data["docx:body:p/0"].target = "guide"
    out = tmp_path / "o.docx"
    export_docx(document, out, target_locale="fr")
    paragraph = docx.Document(str(out)).paragraphs[0]
    assert [(h.text, h.url) for h in paragraph.hyperlinks] == [("guide", URL)]


def test_an_empty_translation_blanks_the_paragraph_on_both_roads(tmp_path, road):
    source = _linked_docx(tmp_path / "s.docx")
    document = import_docx(source, "en", "fr", progress=False)
    document.data["docx:body:p/1"].target = ""
    out = tmp_path / "o.docx"
    result = export_docx(document, out, target_locale="fr")
    assert result.units_written == 1
    paragraphs = docx.Document(str(out)).paragraphs
    assert paragraphs[0].text == "Read the manual now."
    assert paragraphs[1].text == "" and [h.url for h in paragraphs[1].hyperlinks] == [URL]


def _linked_pptx(path: Path) -> Path:
    import pptx
    from pptx.util import Inches

    presentation = pptx.Presentation()
    slide = presentation.slides.add_slide(presentation.slide_layouts[6])
    frame = slide.shapes.add_textbox(Inches(1), Inches(1), Inches(6), Inches(1)).text_frame
    paragraph = frame.paragraphs[0]
    link = paragraph.add_run()
    link.text = "Manual"
    link.hyperlink.address = URL
    rest = paragraph.add_run()
    rest.text = " for everyone."
    rest.font.italic = True
    presentation.save(path)
    return path


@pytest.mark.parametrize("target", ["Le guide pour tous.", ""], ids=["plain", "emptied"])
def test_a_plain_pptx_translation_takes_the_first_run_that_is_no_link_and_keeps_the_link(tmp_path, road, target):
    import pptx

    from varno.office import export_pptx, import_pptx

    source = _linked_pptx(tmp_path / "s.pptx")
    document = import_pptx(source, "en", "fr", progress=False)
    (unit_id,) = [key for key, unit in document.data.items() if unit.source.endswith("for everyone.")]
    document.data[unit_id].target = target
    document.data[unit_id].tags = None
    out = tmp_path / "o.pptx"
    result = export_pptx(document, out, target_locale="fr")
    shape = next(shape for shape in pptx.Presentation(str(out)).slides[0].shapes if shape.has_text_frame)
    runs = shape.text_frame.paragraphs[0].runs
    assert "".join(run.text for run in runs) == target
    assert all(run.hyperlink.address is None for run in runs if run.text)
    assert all(run.font.italic for run in runs if run.text)
    # The link led the paragraph: it stays, emptied, in front of the text, named.
    assert [(run.text, run.hyperlink.address) for run in runs][0] == ("", URL)
    assert [w.unit_id for w in result.warnings if w.code == "office.objects_after_text"] == [unit_id]


def test_a_pptx_paragraph_that_is_one_link_keeps_it_on_a_plain_translation(tmp_path, road):
    import pptx
    from pptx.util import Inches

    from varno.office import export_pptx, import_pptx

    presentation = pptx.Presentation()
    slide = presentation.slides.add_slide(presentation.slide_layouts[6])
    run = slide.shapes.add_textbox(Inches(1), Inches(1), Inches(6), Inches(1)).text_frame.paragraphs[0].add_run()
    run.text = "Manual"
    run.hyperlink.address = URL
    source = tmp_path / "s.pptx"
    presentation.save(source)
    document = import_pptx(source, "en", "fr", progress=False)
    (unit_id,) = [key for key, unit in document.data.items() if unit.source == "Manual"]
    document.data[unit_id].target = "Guide"
    document.data[unit_id].tags = None
    out = tmp_path / "o.pptx"
    result = export_pptx(document, out, target_locale="fr")
    shape = next(shape for shape in pptx.Presentation(str(out)).slides[0].shapes if shape.has_text_frame)
    assert [(run.text, run.hyperlink.address) for run in shape.text_frame.paragraphs[0].runs] == [("Guide", URL)]
    assert not [w for w in result.warnings if w.code == "office.objects_after_text"]
