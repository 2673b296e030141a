"""Paragraphs of several formattings: their stretches reach the unit as
paired codes, a translation that moves the codes gets each word's formatting
(and link) back through the worker, and plain translations behave as before."""

from __future__ import annotations

import re
from pathlib import Path

import docx
import pptx
import pytest

from office_fixtures import add_hyperlink
from varno.data.structure import CodePart, TargetData, TargetTags, TextPart
from varno.data.tag_types import TieData
from varno import importers
from varno.xliff.writer import export_xliff
from varno.office import export_docx, export_pptx, import_docx, import_pptx, process

pytestmark = pytest.mark.skipif(not process.worker_available(), reason="the varno-office worker is not built")


@pytest.fixture
def worker(monkeypatch):
    monkeypatch.delenv("VARNO_OFFICE_BACKEND", raising=False)


@pytest.fixture(params=["worker", "in_process"])
def road(request, monkeypatch):
    """Either writer: the worker, or the in-process one."""
    if request.param == "in_process":
        monkeypatch.setenv("VARNO_OFFICE_BACKEND", "python")
    else:
        monkeypatch.delenv("VARNO_OFFICE_BACKEND", raising=False)


def _styled_docx(path: Path) -> Path:
    document = docx.Document()
    paragraph = document.add_paragraph("Press ")
    paragraph.add_run("Save").bold = True
    paragraph.add_run(" to keep ")
    paragraph.add_run("your work").italic = True
    paragraph.add_run(", see ")
    add_hyperlink(paragraph, document.part, "https://example.org/help", "help")
    paragraph.add_run(" in ")
    paragraph.add_run("Courier").font.name = "Courier New"
    paragraph.add_run(".")
    document.add_paragraph("One formatting only")
    document.save(path)
    return path


def _words(paragraph) -> list[tuple[str, object, object, str | None, str | None]]:
    """Each non-empty piece of the paragraph: text, bold, italic, font, link."""
    found = []
    for item in paragraph.iter_inner_content():
        if isinstance(item, docx.text.hyperlink.Hyperlink):
            found.append((item.text, None, None, None, item.url))
        elif item.text:
            found.append((item.text, item.bold, item.italic, item.font.name, None))
    return found


def test_docx_stretches_become_paired_codes_on_both_readers(tmp_path, worker, monkeypatch):
    source = _styled_docx(tmp_path / "s.docx")
    unit = import_docx(source, "en", progress=False).data["docx:body:p/0"]
    assert unit.source == ("Press {VARNO_P1}Save{VARNO_P2} to keep {VARNO_P3}your work{VARNO_P4}, see "
                           "{VARNO_P5}help{VARNO_P6} in {VARNO_P7}Courier{VARNO_P8}.")
    assert [(code.type.value, code.pair_id) for code in unit.tags.source_tag_map.values()] == [
        (kind, str(pair)) for pair in range(1, 5) for kind in ("custom.open", "custom.close")]
    plain = import_docx(source, "en", progress=False).data["docx:body:p/1"]
    assert plain.source == "One formatting only"
    monkeypatch.setenv("VARNO_OFFICE_BACKEND", "python")
    assert import_docx(source, "en", progress=False).data["docx:body:p/0"].source == unit.source


def test_xliff_shows_the_codes_as_pairs(tmp_path, worker):
    document = import_docx(_styled_docx(tmp_path / "s.docx"), "en", "de", progress=False)
    out = tmp_path / "o.xlf"
    export_xliff(document, out)
    written = out.read_text()
    assert '<bx id="b1" rid="1"/>Save<ex id="e1" rid="1"/>' in written
    assert "VARNO_P" not in written


def test_codes_moved_in_an_xliff_file_come_back_as_formatting(tmp_path, road):
    source = _styled_docx(tmp_path / "s.docx")
    exchange = tmp_path / "s.xlf"
    export_xliff(import_docx(source, "en", "de", progress=False), exchange)
    target = ('<target><bx id="b4" rid="4"/>Courier<ex id="e4" rid="4"/>: <bx id="b2" rid="2"/>Arbeit<ex id="e2" rid="2"/>'
              ' mit <bx id="b1" rid="1"/>Speichern<ex id="e1" rid="1"/> sichern, siehe '
              '<bx id="b3" rid="3"/>Hilfe<ex id="e3" rid="3"/>.</target>')
    text = exchange.read_text(encoding="utf-8")
    exchange.write_text(text.replace("</source>", "</source>" + target, 1), encoding="utf-8")
    translated = importers.import_xliff(str(exchange), progress=False)
    out = tmp_path / "o.docx"
    export_docx(translated, out, source_docx=source, target_locale="de")
    assert _words(docx.Document(str(out)).paragraphs[0]) == [
        ("Courier", None, None, "Courier New", None),
        (": ", None, None, None, None),
        ("Arbeit", None, True, None, None),
        (" mit ", None, None, None, None),
        ("Speichern", True, None, None, None),
        (" sichern, siehe ", None, None, None, None),
        ("Hilfe", None, None, None, "https://example.org/help"),
        (".", None, None, None, None),
    ]


def test_moved_codes_give_each_word_its_formatting(tmp_path, road):
    source = _styled_docx(tmp_path / "s.docx")
    document = import_docx(source, "en", "de", progress=False)
    document.data["docx:body:p/0"].target = (
        "Mit {VARNO_P5}Hilfe{VARNO_P6} in {VARNO_P7}Courier{VARNO_P8} sichern Sie "
        "{VARNO_P3}Ihre Arbeit{VARNO_P4} per {VARNO_P1}Speichern{VARNO_P2}.")
    document.data["docx:body:p/1"].target = "Nur eine Formatierung"
    out = tmp_path / "o.docx"
    assert export_docx(document, out, target_locale="de").units_written == 2
    first, second = docx.Document(str(out)).paragraphs
    assert first.text == "Mit Hilfe in Courier sichern Sie Ihre Arbeit per Speichern."
    assert _words(first) == [
        ("Mit ", None, None, None, None),
        ("Hilfe", None, None, None, "https://example.org/help"),
        (" in ", None, None, None, None),
        ("Courier", None, None, "Courier New", None),
        (" sichern Sie ", None, None, None, None),
        ("Ihre Arbeit", None, True, None, None),
        (" per ", None, None, None, None),
        ("Speichern", True, None, None, None),
        (".", None, None, None, None),
    ]
    assert second.text == "Nur eine Formatierung"
    # Read again, the translation gives the codes of its own layout.
    again = import_docx(out, "de", progress=False).data["docx:body:p/0"]
    assert again.source.count("{VARNO_P") == 8


def _plain_target_layout(path: Path) -> list:
    return _words(docx.Document(str(path)).paragraphs[0])


@pytest.mark.parametrize(
    "target",
    [
        # Plain text, as an older client or a tool without codes sends it.
        "Dr\u00fccken Sie Speichern, siehe help.",
        # Codes that leave the link empty cannot be followed: laid out as the
        # plain text, which no longer holds the link's text.
        "Dr\u00fccken Sie {VARNO_P1}Speichern{VARNO_P2} {VARNO_P3}jetzt{VARNO_P4} {VARNO_P7}X{VARNO_P8}{VARNO_P5}{VARNO_P6}.",
    ],
    ids=["plain", "empty-link"],
)
def test_translations_without_usable_codes_keep_todays_layout(tmp_path, worker, target):
    source = _styled_docx(tmp_path / "s.docx")
    document = import_docx(source, "en", "de", progress=False)
    document.data["docx:body:p/0"].target = target
    out = tmp_path / "o.docx"
    export_docx(document, out, target_locale="de")
    # The same text sent without any codes lays the paragraph out alike.
    plain = import_docx(source, "en", "de", progress=False)
    plain.data["docx:body:p/0"].target = re.sub(r"\{VARNO_P\d+\}", "", target)
    plain.data["docx:body:p/0"].tags = None
    expected = tmp_path / "plain.docx"
    export_docx(plain, expected, target_locale="de")
    paragraph = docx.Document(str(out)).paragraphs[0]
    assert _words(paragraph) == _words(docx.Document(str(expected)).paragraphs[0])
    # A link stays only on text of its own; one the translation does not
    # hold stands after it, emptied.
    assert [h.text for h in paragraph.hyperlinks] == [h.text for h in docx.Document(str(expected)).paragraphs[0].hyperlinks]


def test_per_locale_target_tags_are_followed(tmp_path, road):
    source = _styled_docx(tmp_path / "s.docx")
    document = import_docx(source, "en", "de", progress=False)
    unit = document.data["docx:body:p/0"]
    source_map = unit.tags.source_tag_map
    parts = [TextPart("Erst "), CodePart("b3"), TextPart("alles"), CodePart("e3"), TextPart(", dann "),
             CodePart("b1"), TextPart("OK"), CodePart("e1"), TextPart(" und "), CodePart("b2"), TextPart("Hilfe"),
             CodePart("e2"), CodePart("b4"), TextPart("!"), CodePart("e4")]
    text = "".join(part.value for part in parts if isinstance(part, TextPart))
    # Codes read back from an exchange file have keys of their own and keep
    # the pair they were written with as their rid.
    tag_map = {"t" + key: TieData("t" + key, code.type, attributes={"id": key, "rid": code.pair_id})
               for key, code in source_map.items()}
    renamed = [CodePart("t" + part.ref) if isinstance(part, CodePart) else part for part in parts]
    unit.targets["de"] = TargetData(text, tags=TargetTags(tag_map, renamed))
    unit.target = None
    out = tmp_path / "o.docx"
    export_docx(document, out, target_locale="de", resolve_placeholders=False)
    words = _words(docx.Document(str(out)).paragraphs[0])
    assert words == [
        ("Erst ", None, None, None, None),
        ("alles", None, None, None, "https://example.org/help"),
        (", dann ", None, None, None, None),
        ("OK", True, None, None, None),
        (" und ", None, None, None, None),
        ("Hilfe", None, True, None, None),
        ("!", None, None, "Courier New", None),
    ]


def _styled_pptx(path: Path) -> Path:
    presentation = pptx.Presentation()
    slide = presentation.slides.add_slide(presentation.slide_layouts[6])
    paragraph = slide.shapes.add_textbox(0, 0, 100, 100).text_frame.paragraphs[0]
    for text, bold, link in (("Open ", False, None), ("Settings", True, None), (" or read ", False, None),
                             ("the guide", False, "https://example.org/guide"), (" today.", False, None)):
        run = paragraph.add_run()
        run.text = text
        run.font.bold = bold or None
        if link:
            run.hyperlink.address = link
    presentation.save(path)
    return path


def test_pptx_codes_round_trip(tmp_path, road):
    source = _styled_pptx(tmp_path / "s.pptx")
    document = import_pptx(source, "en", "de", progress=False)
    unit = document.data["pptx:slide/1:p/0"]
    assert unit.source == "Open {VARNO_P1}Settings{VARNO_P2} or read {VARNO_P3}the guide{VARNO_P4} today."
    unit.target = "Lesen Sie heute {VARNO_P3}die Anleitung{VARNO_P4}\noder \u00f6ffnen Sie {VARNO_P1}Einstellungen{VARNO_P2}."
    out = tmp_path / "o.pptx"
    export_pptx(document, out, target_locale="de")
    paragraph = pptx.Presentation(str(out)).slides[0].shapes[0].text_frame.paragraphs[0]
    assert paragraph.text == "Lesen Sie heute die Anleitung\voder \u00f6ffnen Sie Einstellungen."
    runs = [(run.text, run.font.bold, run.hyperlink.address) for run in paragraph.runs]
    assert runs == [
        ("Lesen Sie heute ", None, None),
        ("die Anleitung", None, "https://example.org/guide"),
        ("oder \u00f6ffnen Sie ", None, None),
        ("Einstellungen", True, None),
        (".", None, None),
    ]
