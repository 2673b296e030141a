"""A plain translation (no inline codes) of a paragraph with a hyperlink:
both writers keep the link, with a text, where the translation lets them."""

from __future__ import annotations

import re
from pathlib import Path

import docx
import pytest
from docx.opc.constants import RELATIONSHIP_TYPE
from docx.oxml.ns import qn

from varno.office import export_docx, import_docx, process

URL = "https://example.org/manual"


@pytest.fixture(params=["worker", "in_process"])
def road(request, monkeypatch):
    if request.param == "in_process":
        monkeypatch.setenv("VARNO_OFFICE_BACKEND", "python")
    else:
        monkeypatch.delenv("VARNO_OFFICE_BACKEND", raising=False)
        if not process.worker_available():
            pytest.skip("the varno-office worker is not built")


def _add_link(document, paragraph, text: str) -> None:
    rel = document.part.relate_to(URL, RELATIONSHIP_TYPE.HYPERLINK, is_external=True)
    link = paragraph._p.makeelement(qn("w:hyperlink"), {qn("r:id"): rel})
    run = paragraph._p.makeelement(qn("w:r"), {})
    node = paragraph._p.makeelement(qn("w:t"), {})
    node.text = text
    run.append(node)
    link.append(run)
    paragraph._p.append(link)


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
        # The link text is gone: the link takes the translation, never empty.
        (0, "Lisez le guide maintenant.", [("Lisez le guide maintenant.", URL, None)]),
        # Equal to the source: every run stays as it was.
        (0, "Read the manual now.", [("Read the ", None, None), ("manual", URL, None), (" now.", None, True)]),
        # Text before a leading link gets a run of its own in front of it.
        (1, "Voici le manual.", [("Voici le ", None, None), ("manual", URL, None), (".", None, None)]),
        (1, "Le guide est ici.", [("Le guide est ici.", URL, None)]),
    ],
    ids=["contains", "break", "lacks", "same", "before-link", "leading-lacks"],
)
def test_plain_translation_never_empties_a_link(tmp_path, road, index, target, expected):
    source = _linked_docx(tmp_path / "s.docx")
    document = import_docx(source, "en", "fr", progress=False)
    unit = document.data["docx:body:p/" + str(index)]
    unit.target = target
    unit.tags = None
    out = tmp_path / "o.docx"
    export_docx(document, out, target_locale="fr")
    paragraph = docx.Document(str(out)).paragraphs[index]
    assert paragraph.text == target
    assert [(h.text, h.url) for h in paragraph.hyperlinks if h.text] == [
        (text, url) for text, url, _ in expected if url
    ]
    assert _pieces(paragraph) == expected
    again = import_docx(out, "fr", progress=False).data["docx:body:p/" + str(index)]
    assert re.sub(r"\{VARNO_P\d+\}", "", again.source) == target
