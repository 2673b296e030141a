"""The worker tells a paragraph's formatting stretches as code pairs and lays
a translation's runs out by the pairs it sends back."""

import uuid

import pytest
from lxml import etree

import zipfile

from office_frames import (REINSERT, T_END, T_UNIT, UNIT, W, build_docx, extract, frame, hello, run)

BOLD = "<w:rPr><w:b/></w:rPr>"


def r(text: str, properties: str = "") -> str:
    return f'<w:r>{properties}<w:t xml:space="preserve">{text}</w:t></w:r>'


def link(inner: str) -> str:
    return f'<w:hyperlink w:anchor="top">{inner}</w:hyperlink>'


@pytest.mark.parametrize(
    "runs, codes",
    [
        ([r("one formatting")], None),
        # A proofing language or a spell-check exclusion belongs to its own
        # characters: runs that differ in it are different stretches.
        ([r("same ", '<w:rPr><w:lang w:val="en-GB"/></w:rPr>'), r("look", '<w:rPr><w:noProof/></w:rPr>')],
         [(1, 5, 9)]),
        ([r("a "), r("bold", BOLD), r(" word")], [(1, 2, 6)]),
        # Offsets count characters, not bytes.
        ([r("\u00e9t\u00e9 "), r("\U0001f600x", BOLD)], [(1, 4, 6)]),
        # White space alone in a formatting of its own keeps a code (an underlined
        # blank shows); a tab between two bold runs is inside their stretch.
        ([r("a"), r(" ", BOLD), r("b")], [(1, 1, 2)]),
        ([r("plain x "), r("A", BOLD), "<w:r><w:tab/></w:r>", r("B", BOLD)], [(1, 8, 11)]),
        # The base is the formatting of most of the text, and links always count.
        ([r("x"), r("mostly bold", BOLD), link(r("here"))], [(1, 0, 1), (2, 12, 16)]),
    ],
    ids=["plain", "proofing", "bold", "characters", "blank", "tab", "base"],
)
def test_extraction_sends_codes_only_for_several_formattings(tmp_path, runs, codes):
    source = build_docx(tmp_path / "s.docx", "<w:p>" + "".join(runs) + "</w:p>")
    (payload,) = [f.payload for f in extract(source, "docx").of(UNIT)]
    expected = None if codes is None else [{"id": i, "start": a, "end": b} for i, a, b in codes]
    assert payload["optional"].get("codes") == expected
    assert list(payload["optional"]) == ["target", "extensions"] + (["codes"] if codes else [])


def _reinsert(source, out, target, optional):
    rid = uuid.uuid4().bytes
    required = {"format": "docx", "source_path": str(source), "output_path": str(out), "target_locale": "de"}
    unit = {"required": {"unit_id": "docx:body:p/0", "source": "", "target": target}, "optional": optional}
    return run(hello() + frame(REINSERT, {"required": required}, rid) + frame(T_UNIT, unit, rid)
               + frame(T_END, {"required": {}}, rid))


def _runs(path):
    root = etree.fromstring(zipfile.ZipFile(path).read("word/document.xml"))
    paragraph = root.find(f".//{{{W}}}p")
    found = []
    for element in paragraph.iter(f"{{{W}}}r"):
        text = "".join(t.text or "" for t in element.iter(f"{{{W}}}t"))
        if text:
            in_link = element.getparent().tag == f"{{{W}}}hyperlink"
            found.append((text, element.find(f"{{{W}}}rPr/{{{W}}}b") is not None, in_link))
    return found


SOURCE = [r("Read "), r("this", BOLD), r(" at "), link(r("home")), r(".")]


@pytest.mark.parametrize(
    "codes, layout",
    [
        ([(2, 0, 4), (1, 8, 12)], [("Hier", False, True), (" am ", False, False), ("fett", True, False)]),
        # Codes that cannot be followed (unknown, overlapping, past the end, the
        # link left out) leave the text alone in the first run, the link kept.
        ([(3, 0, 4)], None),
        ([(2, 0, 5), (1, 4, 8)], None),
        ([(2, 0, 40)], None),
        ([(1, 8, 12)], None),
    ],
    ids=["moved", "unknown", "overlapping", "past-end", "link-missing"],
)
def test_reinsertion_follows_codes_that_fit(tmp_path, codes, layout):
    source = build_docx(tmp_path / "s.docx", "<w:p>" + "".join(SOURCE) + "</w:p>")
    target = "Hier am fett"
    out = tmp_path / "o.docx"
    session = _reinsert(source, out, target, {"target_codes": [{"id": i, "start": a, "end": b} for i, a, b in codes]})
    assert session.status == 0, session.stderr
    plain = tmp_path / "plain.docx"
    assert _reinsert(source, plain, target, {}).status == 0
    assert _runs(out) == (layout if layout is not None else _runs(plain))


@pytest.mark.parametrize("codes", ["x", [1], [{"id": 1, "start": -1, "end": 2}], [{"id": 1, "start": 0}],
                                   [{"id": 1.5, "start": 0, "end": 2}]])
def test_malformed_target_codes_end_the_request(tmp_path, codes):
    source = build_docx(tmp_path / "s.docx", "<w:p>" + "".join(SOURCE) + "</w:p>")
    session = _reinsert(source, tmp_path / "o.docx", "x", {"target_codes": codes})
    assert session.status == 1
    assert "Office protocol field is invalid: target_codes" in session.stderr
    assert not (tmp_path / "o.docx").exists()
