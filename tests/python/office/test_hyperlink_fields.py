"""Links written as complex HYPERLINK fields (begin character, instruction,
separate character, result runs, end character), as LibreOffice writes
them: the field's result is a code of its own on both roads, a translation
that keeps the link text keeps it inside the field, and a plain one keeps
the field's characters and instruction as they are."""

from __future__ import annotations

import re
import shutil
import subprocess
from pathlib import Path

import docx
import pytest
from docx.oxml.ns import qn

from varno.office import export_docx, import_docx

URL = "https://example.org/manual"
INSTRUCTION = f' HYPERLINK "{URL}" '
XML_SPACE = "{http://www.w3.org/XML/1998/namespace}space"
RESULT = ("w:r[preceding-sibling::w:r[w:fldChar/@w:fldCharType='separate']]"
          "[following-sibling::w:r[w:fldChar/@w:fldCharType='end']]/w:t")


def _run(paragraph, child):
    run = paragraph._p.makeelement(qn("w:r"), {})
    run.append(child)
    return run


def _add_field(paragraph, text: str) -> None:
    """A HYPERLINK field whose result has the paragraph's own formatting."""
    def char(kind: str):
        return _run(paragraph, paragraph._p.makeelement(qn("w:fldChar"), {qn("w:fldCharType"): kind}))

    instruction = paragraph._p.makeelement(qn("w:instrText"), {XML_SPACE: "preserve"})
    instruction.text = INSTRUCTION
    result = paragraph._p.makeelement(qn("w:t"), {})
    result.text = text
    for run in (char("begin"), _run(paragraph, instruction), char("separate"), _run(paragraph, result), char("end")):
        paragraph._p.append(run)


def _field_docx(path: Path) -> Path:
    document = docx.Document()
    leading = document.add_paragraph()
    _add_field(leading, "manual")
    leading.add_run(" is here.")
    middle = document.add_paragraph("Read the ")
    _add_field(middle, "manual")
    middle.add_run(" now.")
    document.save(path)
    return path


def _field(paragraph) -> tuple[list[str], str, str]:
    """The field's characters, its instruction and the text of its result."""
    p = paragraph._p
    return (p.xpath("w:r/w:fldChar/@w:fldCharType"), "".join(p.xpath("w:r/w:instrText/text()")),
            "".join(t.text or "" for t in p.xpath(RESULT)))


def test_the_field_result_is_a_code_of_its_own(tmp_path, road):
    document = import_docx(_field_docx(tmp_path / "s.docx"), "en", "fr", progress=False)
    assert document.data["docx:body:p/0"].source == "{VARNO_P1}manual{VARNO_P2} is here."
    assert document.data["docx:body:p/1"].source == "Read the {VARNO_P1}manual{VARNO_P2} now."


@pytest.mark.parametrize(
    ("index", "target", "coded", "result"),
    [
        # The code keeps the translated link text inside the field.
        (0, "{VARNO_P1}Le manuel{VARNO_P2} est ici.", True, "Le manuel"),
        (1, "Lisez le {VARNO_P1}manuel{VARNO_P2} maintenant.", True, "manuel"),
        (0, "Voici le {VARNO_P1}manuel{VARNO_P2}.", True, "manuel"),
        # The link alone: the text around it goes.
        (1, "{VARNO_P1}Manuel{VARNO_P2}", True, "Manuel"),
        # A plain translation that repeats the link text keeps it there.
        (0, "Voici le manual.", False, "manual"),
        (1, "Lisez le manual maintenant.", False, "manual"),
        # One that lacks it goes into the paragraph's first plain run; the
        # field stays, emptied of its result.
        (0, "Le guide est ici.", False, ""),
        (1, "Lisez le guide maintenant.", False, ""),
    ],
    ids=["coded-leading", "coded-middle", "coded-before", "coded-alone", "plain-leading", "plain-middle",
         "lacks-leading", "lacks-middle"],
)
def test_a_translation_keeps_the_field_and_its_link_text(tmp_path, road, index, target, coded, result):
    source = _field_docx(tmp_path / "s.docx")
    document = import_docx(source, "en", "fr", progress=False)
    unit = document.data["docx:body:p/" + str(index)]
    unit.target = target
    if not coded:
        unit.tags = None
    out = tmp_path / "o.docx"
    export_docx(document, out, target_locale="fr")
    text = re.sub(r"\{VARNO_P\d+\}", "", target)
    written = docx.Document(str(out)).paragraphs
    assert written[index].text == text
    assert _field(written[index]) == (["begin", "separate", "end"], INSTRUCTION, result)
    assert _field(written[1 - index]) == _field(docx.Document(str(source)).paragraphs[1 - index])
    again = import_docx(out, "fr", progress=False).data["docx:body:p/" + str(index)]
    assert re.sub(r"\{VARNO_P\d+\}", "", again.source) == text


def _field_and_bold_docx(path: Path) -> Path:
    document = docx.Document()
    paragraph = document.add_paragraph()
    _add_field(paragraph, "manual")
    paragraph.add_run(" is ")
    paragraph.add_run("here").bold = True
    document.save(path)
    return path


@pytest.mark.parametrize(
    ("target", "result"),
    [
        # Codes in another order move the field whole to its text.
        ("{VARNO_P3}Ici{VARNO_P4} est le {VARNO_P1}manuel{VARNO_P2}", "manuel"),
        # Named twice, the field moves to the first; the second keeps the
        # formatting alone.
        ("{VARNO_P3}Ici{VARNO_P4}: {VARNO_P1}le{VARNO_P2} {VARNO_P1}manuel{VARNO_P2}", "le"),
    ],
    ids=["moved", "twice"],
)
def test_codes_in_another_order_move_the_field_whole(tmp_path, road, target, result):
    imported = import_docx(_field_and_bold_docx(tmp_path / "s.docx"), "en", "fr", progress=False)
    unit = imported.data["docx:body:p/0"]
    assert unit.source == "{VARNO_P1}manual{VARNO_P2} is {VARNO_P3}here{VARNO_P4}"
    unit.target = target
    export_docx(imported, tmp_path / "o.docx", target_locale="fr")
    written = docx.Document(str(tmp_path / "o.docx")).paragraphs[0]
    assert written.text == re.sub(r"\{VARNO_P\d+\}", "", target)
    assert _field(written) == (["begin", "separate", "end"], INSTRUCTION, result)
    assert [(run.text, run.bold) for run in written.runs if run.text][0] == ("Ici", True)


@pytest.mark.parametrize(
    ("build", "targets"),
    [
        (_field_docx, {0: "Voici le {VARNO_P1}manuel{VARNO_P2}.", 1: "Lisez le guide maintenant."}),
        (_field_and_bold_docx, {0: "{VARNO_P3}Ici{VARNO_P4} est le {VARNO_P1}manuel{VARNO_P2}"}),
    ],
    ids=["in-order", "moved"],
)
def test_both_roads_write_the_same_paragraphs(tmp_path, worker, monkeypatch, build, targets):
    source = build(tmp_path / "s.docx")
    written = []
    for backend in (None, "python"):
        if backend:
            monkeypatch.setenv("VARNO_OFFICE_BACKEND", backend)
        document = import_docx(source, "en", "fr", progress=False)
        for index, target in targets.items():
            unit = document.data["docx:body:p/" + str(index)]
            unit.target = target
            if "{" not in target:
                unit.tags = None
        out = tmp_path / ("o-" + str(backend) + ".docx")
        export_docx(document, out, target_locale="fr")
        written.append([p._p.xml for p in docx.Document(str(out)).paragraphs])
    assert written[0] == written[1]


@pytest.mark.skipif(shutil.which("soffice") is None, reason="LibreOffice (soffice) is not installed")
def test_libreoffice_shows_the_translated_link_text(tmp_path, road):
    document = import_docx(_field_docx(tmp_path / "s.docx"), "en", "fr", progress=False)
    document.data["docx:body:p/0"].target = "{VARNO_P1}Le manuel{VARNO_P2} est ici."
    document.data["docx:body:p/1"].target = "Lisez le manual maintenant."
    document.data["docx:body:p/1"].tags = None
    out = tmp_path / "o.docx"
    export_docx(document, out, target_locale="fr")
    outdir = tmp_path / "txt"
    completed = subprocess.run(
        ["soffice", "-env:UserInstallation=" + (tmp_path / "profile").as_uri(), "--headless", "--convert-to",
         "txt:Text", "--outdir", str(outdir), str(out)],
        capture_output=True, timeout=240, check=False)
    assert completed.returncode == 0, completed.stderr.decode(errors="replace")
    shown = (outdir / "o.txt").read_text(encoding="utf-8", errors="replace")
    assert "Le manuel est ici." in shown and "Lisez le manual maintenant." in shown
