"""Runs inside tracked insertions, content controls, smart tags, custom XML
and simple fields: on both writers a translation keeps each container's text
in that container, and never leaves an emptied container behind; deleted
text, field codes and bookmarks stay as they were."""

from __future__ import annotations

import re
import shutil
import subprocess
import zipfile
from pathlib import Path

import docx
import pytest
from docx.oxml.ns import qn
from lxml import etree

from varno.office import export_docx, import_docx

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
# Containers named in the placements below; a content control by its w:sdt.
NAMES = {"ins": "ins", "sdt": "sdt", "smartTag": "smartTag", "customXml": "customXml", "fldSimple": "fld"}


def _element(parent, tag: str, attributes: dict[str, str] | None = None, text: str | None = None):
    node = parent.makeelement(qn(tag), {qn(k): v for k, v in (attributes or {}).items()})
    if text is not None:
        node.text = text
    return node


def _run(paragraph, text: str, *, style: str | None = None, tag: str = "w:t"):
    run = _element(paragraph, "w:r")
    if style is not None:
        properties = _element(paragraph, "w:rPr")
        properties.append(_element(paragraph, style))
        run.append(properties)
    node = _element(paragraph, tag, text=text)
    node.set("{http://www.w3.org/XML/1998/namespace}space", "preserve")
    run.append(node)
    return run


def _wrapped(paragraph, tag: str, attributes: dict[str, str], *runs):
    container = _element(paragraph, tag, attributes)
    for run in runs:
        container.append(run)
    return container


def _control(paragraph, identifier: str, *runs):
    control = _element(paragraph, "w:sdt")
    properties = _element(paragraph, "w:sdtPr")
    properties.append(_element(paragraph, "w:id", {"w:val": identifier}))
    control.append(properties)
    control.append(_wrapped(paragraph, "w:sdtContent", {}, *runs))
    return control


def _insertion(paragraph, identifier: str, *runs):
    return _wrapped(paragraph, "w:ins", {"w:id": identifier, "w:author": "Ann", "w:date": "2026-01-01T00:00:00Z"}, *runs)


def _field_char(paragraph, kind: str):
    run = _element(paragraph, "w:r")
    run.append(_element(paragraph, "w:fldChar", {"w:fldCharType": kind}))
    return run


def _contained_docx(path: Path) -> Path:
    document = docx.Document()
    paragraphs = [document.add_paragraph()._p for _ in range(11)]
    p0, p1, p2, p3, p4, p5, p6, p7, p8, p9, p10 = paragraphs
    for node in (_run(p0, "Hello "), _insertion(p0, "1", _run(p0, "dear ")), _run(p0, "world")):
        p0.append(node)
    for node in (_run(p1, "Name: "), _control(p1, "5", _run(p1, "John"))):
        p1.append(node)
    for node in (_wrapped(p2, "w:smartTag", {"w:element": "City"}, _run(p2, "Paris")), _run(p2, " is big")):
        p2.append(node)
    for node in (_run(p3, "Page "), _wrapped(p3, "w:fldSimple", {"w:instr": " PAGE "}, _run(p3, "3")),
                 _run(p3, " of 10")):
        p3.append(node)
    deleted = _wrapped(p4, "w:del", {"w:id": "2", "w:author": "Ann"}, _run(p4, "old ", tag="w:delText"))
    for node in (_element(p4, "w:bookmarkStart", {"w:id": "0", "w:name": "mark"}), _run(p4, "One "), deleted,
                 _field_char(p4, "begin"), _run(p4, " DATE ", tag="w:instrText"), _field_char(p4, "separate"),
                 _run(p4, "today"), _field_char(p4, "end"), _element(p4, "w:bookmarkEnd", {"w:id": "0"})):
        p4.append(node)
    for node in (_run(p5, "Plain "), _insertion(p5, "3", _run(p5, "bold", style="w:b")), _run(p5, " and "),
                 _control(p5, "6", _run(p5, "boxed"))):
        p5.append(node)
    p6.append(_control(p6, "7", _run(p6, "Whole "), _run(p6, "control")))
    for node in (_run(p7, "See "), _wrapped(p7, "w:customXml", {"w:element": "term"}, _run(p7, "this")),
                 _run(p7, " now")):
        p7.append(node)
    for node in (_insertion(p8, "4", _run(p8, "Plain "), _run(p8, "bold", style="w:b")), _run(p8, " and "),
                 _run(p8, "it", style="w:i")):
        p8.append(node)
    for node in (_control(p9, "8", _run(p9, "John", style="w:b")), _run(p9, " and "), _run(p9, "it", style="w:i")):
        p9.append(node)
    # A bookmark inside the insertion keeps the original alive beside its copy.
    kept = _insertion(p10, "9", _run(p10, "bold", style="w:b"), _element(p10, "w:bookmarkStart", {"w:id": "10", "w:name": "k"}),
                      _element(p10, "w:bookmarkEnd", {"w:id": "10"}))
    for node in (kept, _run(p10, " and "), _run(p10, "it", style="w:i")):
        p10.append(node)
    document.save(path)
    return path


def _placed(paragraph) -> list[tuple[str, str]]:
    """Each non-empty w:t of a paragraph: the container its run stands in
    ("-" for none) and its text."""
    found = []
    for node in paragraph.iter(qn("w:t")):
        place = "-"
        holder = node.getparent().getparent()
        while holder is not None and holder is not paragraph:
            name = etree.QName(holder).localname
            place = NAMES.get(name, place)
            holder = holder.getparent()
        if node.text:
            found.append((place, node.text))
    return found


def _export(tmp_path: Path, targets: dict[int, str]) -> tuple[Path, list]:
    source = _contained_docx(tmp_path / "s.docx")
    document = import_docx(source, "en", "fr", progress=False)
    for index, target in targets.items():
        unit = document.data["docx:body:p/" + str(index)]
        unit.target = target
        if "{VARNO_P" not in target:
            unit.tags = None
    out = tmp_path / "o.docx"
    export_docx(document, out, target_locale="fr")
    return out, [p._p for p in docx.Document(str(out)).paragraphs]


def _emptied_containers(paragraph) -> list[str]:
    found = []
    for name in ("ins", "sdt", "smartTag", "customXml"):
        found.extend(name for _ in paragraph.xpath(".//w:" + name + "[not(.//w:t[string(.)])]"))
    return found


CASES = [
    # The inserted text stands in the translation: it stays tracked.
    (0, "Bonjour dear monde", [("-", "Bonjour "), ("ins", "dear "), ("-", "monde")]),
    # The inserted text is gone: the insertion stays after the text, emptied.
    (0, "Bonjour monde", [("-", "Bonjour monde")]),
    (1, "Nom : John", [("-", "Nom : "), ("sdt", "John")]),
    (1, "Nom : Jean", [("-", "Nom : Jean")]),
    # A container moves with its text to where the translation puts it.
    (2, "Grande est Paris", [("-", "Grande est "), ("smartTag", "Paris")]),
    (7, "Voir this ici", [("-", "Voir "), ("customXml", "this"), ("-", " ici")]),
    # A field is a code of its own, its result kept whole: it stands where
    # its code does, and after a translation without codes.
    (3, "Page {VARNO_P1} sur 10", [("-", "Page "), ("fld", "3"), ("-", " sur 10")]),
    (3, "Page III sur 10", [("-", "Page III sur 10"), ("fld", "3")]),
    # A paragraph that is all one content control stays inside it.
    (6, "Tout le contrôle", [("sdt", "Tout le contrôle")]),
    # Equal to the source: every run stays as it was.
    (0, "Hello dear world", [("-", "Hello "), ("ins", "dear "), ("-", "world")]),
]


# The containers a translation leaves without their text, by case.
EMPTIED = {(0, "Bonjour monde"): ["ins"], (1, "Nom : Jean"): ["sdt"]}


@pytest.mark.parametrize(("index", "target", "placed"), CASES)
def test_plain_translation_keeps_container_text_in_its_container(tmp_path, road, index, target, placed):
    out, paragraphs = _export(tmp_path, {index: target})
    paragraph = paragraphs[index]
    assert _placed(paragraph) == placed
    assert _emptied_containers(paragraph) == EMPTIED.get((index, target), [])
    # A field stays, with or without its result.
    assert len(paragraph.xpath("w:fldSimple[@w:instr=' PAGE ']")) == (1 if index == 3 else 0)
    again = import_docx(out, "fr", progress=False).data["docx:body:p/" + str(index)]
    assert re.sub(r"\{VARNO_P\d+\}", "", again.source) == re.sub(r"\{VARNO_P\d+\}", "", target)


def test_untouched_paragraph_keeps_every_run(tmp_path, road):
    out, paragraphs = _export(tmp_path, {0: "Hello dear world"})
    source = [p._p for p in docx.Document(str(tmp_path / "s.docx")).paragraphs]
    assert etree.tostring(paragraphs[0]) == etree.tostring(source[0])


@pytest.mark.parametrize(
    ("target", "text"),
    [
        # The field is a code of its own after the bookmarked words; its
        # result stays whole, wherever the translation puts it.
        ("{VARNO_P1}Un {VARNO_P2}{VARNO_P3}", "Un today"),
        # A translation without codes: the field, result and all, after it.
        ("Un aujourd'hui", "Un aujourd'huitoday"),
    ],
)
def test_deletions_field_codes_and_bookmarks_stay(tmp_path, road, target, text):
    _, paragraphs = _export(tmp_path, {4: target})
    paragraph = paragraphs[4]
    assert "".join(t.text or "" for t in paragraph.iter(qn("w:t"))) == text
    assert paragraph.xpath("w:del/w:r/w:delText/text()") == ["old "]
    assert paragraph.xpath(".//w:instrText/text()") == [" DATE "]
    assert paragraph.xpath("w:r/w:fldChar/@w:fldCharType") == ["begin", "separate", "end"]
    between = ("w:r[w:fldChar/@w:fldCharType='separate']/following-sibling::w:r"
               "[following-sibling::w:r/w:fldChar/@w:fldCharType='end']/w:t/text()")
    assert paragraph.xpath(between) == ["today"]
    children = [etree.QName(child).localname for child in paragraph]
    assert children[0] == "bookmarkStart" and children.count("bookmarkEnd") == 1


@pytest.mark.parametrize(
    ("target", "placed"),
    [
        # Codes in the source's order: each stretch in the container it came from.
        ("Simple {VARNO_P1}GRAS{VARNO_P2} et {VARNO_P3}boxed{VARNO_P4}",
         [("-", "Simple "), ("ins", "GRAS"), ("-", " et "), ("sdt", "boxed")]),
        ("Simple {VARNO_P1}GRAS{VARNO_P2} et encadré", [("-", "Simple "), ("ins", "GRAS"), ("-", " et encadré")]),
        # Only the coded stretch: the plain runs are emptied, the content control goes.
        ("{VARNO_P1}GRAS{VARNO_P2}", [("ins", "GRAS")]),
    ],
    ids=["kept", "control-dropped", "code-only"],
)
def test_coded_translation_keeps_each_stretch_in_its_container(tmp_path, road, target, placed):
    out, paragraphs = _export(tmp_path, {5: target})
    paragraph = paragraphs[5]
    assert _placed(paragraph) == placed
    # Codes say what goes: a container whose code is left out goes with its text.
    assert _emptied_containers(paragraph) == []
    assert paragraph.xpath("w:ins/w:r[w:rPr/w:b]/w:t/text()") == ["GRAS"]


def test_reordered_codes_keep_a_stretch_in_a_copy_of_its_insertion(tmp_path, road):
    # The insertion's plain and bold words are stretches of their own; the
    # plain one, left out, goes.
    target = "{VARNO_P5}ES{VARNO_P6} und {VARNO_P3}FETT{VARNO_P4}"
    out, paragraphs = _export(tmp_path, {8: target})
    paragraph = paragraphs[8]
    assert _placed(paragraph) == [("-", "ES"), ("-", " und "), ("ins", "FETT")]
    # The emptied original goes; its copy keeps who inserted it.
    assert paragraph.xpath("w:ins/@w:author") == ["Ann"]
    assert paragraph.xpath("w:r[w:rPr/w:i]/w:t/text()") == ["ES"]
    assert paragraph.xpath("w:ins/w:r[w:rPr/w:b]/w:t/text()") == ["FETT"]


@pytest.mark.parametrize(
    ("index", "target", "copy", "copies"),
    [
        # The bookmark in the insertion is a code of its own and follows it;
        # the emptied insertion goes, its copy with a fresh id.
        (10, "{VARNO_P4}ES{VARNO_P5} und {VARNO_P1}FETT{VARNO_P2}{VARNO_P3}",
         "w:ins[@w:author='Ann'][@w:date='2026-01-01T00:00:00Z']", 1),
        # A content control moved behind the text after it.
        (9, "{VARNO_P3}ES{VARNO_P4} und {VARNO_P1}JEAN{VARNO_P2}", "w:sdt[w:sdtPr/w:id][.//w:r/w:rPr/w:b]", 1),
    ],
    ids=["insertion-kept", "control-moved"],
)
def test_copies_of_containers_take_ids_unused_in_the_part(tmp_path, road, index, target, copy, copies):
    out, paragraphs = _export(tmp_path, {index: target})
    paragraph = paragraphs[index]
    assert "".join(t.text or "" for t in paragraph.iter(qn("w:t"))) == re.sub(r"\{VARNO_P\d+\}", "", target)
    assert len(paragraph.xpath(copy)) == copies
    ids = paragraph.xpath("//*[@w:id][not(self::w:bookmarkStart or self::w:bookmarkEnd)]/@w:id | //w:sdtPr/w:id/@w:val")
    assert len(ids) == len(set(ids)), ids
    # The bookmarks' ids stay their own too.
    assert "0" not in ids and "10" not in ids
    # Read back by lxml from the package, not only through python-docx.
    with zipfile.ZipFile(out) as package:
        etree.fromstring(package.read("word/document.xml"))


def test_opened_by_libreoffice(tmp_path, road):
    soffice = shutil.which("soffice")
    if soffice is None:
        pytest.skip("LibreOffice (soffice) is not installed")
    out, _ = _export(tmp_path, {0: "Bonjour dear monde", 1: "Nom : Jean", 5: "Simple {VARNO_P1}GRAS{VARNO_P2} et boxed"})
    completed = subprocess.run(
        [soffice, "-env:UserInstallation=" + (tmp_path / "profile").as_uri(), "--headless", "--convert-to",
         "txt:Text", "--outdir", str(tmp_path / "txt"), str(out)],
        capture_output=True, timeout=240, check=False,
    )
    assert completed.returncode == 0, completed.stderr.decode(errors="replace")
    text = (tmp_path / "txt" / "o.txt").read_text(encoding="utf-8-sig")
    for line in ("Bonjour dear monde", "Nom : Jean", "Simple GRAS et boxed"):
        assert line in text
