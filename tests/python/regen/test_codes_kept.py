"""A target that loses its structure through an edit: the segment markers
of the file's target that a plain translation has no place for are kept
after its text, with a warning naming the unit, on both splice roads; the
output stays valid against the format's schema."""

import logging
from pathlib import Path

import pytest
from lxml import etree

import varno
from varno.exporters.regen import native_splice, regen_tmx, regen_xliff
from shared_data import SCHEMAS as SHARED_SCHEMAS, real_files

SCHEMAS = SHARED_SCHEMAS
REAL_FILE = real_files("interchange", "matecat", "tests__files__Working_with_the_Review_tool.xlf")

XLIFF12 = """<?xml version="1.0" encoding="UTF-8"?>
<xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" xmlns:M="urn:example:m" version="1.2">\
<file original="a" source-language="en" target-language="de" datatype="plaintext"><body>
<trans-unit id="plain"><source>Hello</source><target>Hallo</target></trans-unit>
<trans-unit id="coded"><source>a <g id="1">b <x id="2"/> c</g> <bx id="3"/>d</source>\
<target>A <g id="1">B <x id="2"/> C</g> <bx id="3"/>D</target></trans-unit>
<trans-unit id="seg"><source>Hi</source><seg-source><mrk mtype="seg" mid="1">Hi</mrk></seg-source>\
<target><mrk
    mtype="seg" mid="1" M:status="Untranslated" /></target></trans-unit>
<trans-unit id="segtext"><source>Hi</source><seg-source><mrk mtype="seg" mid="1">Hi</mrk></seg-source>\
<target><mrk mtype="seg" mid="1">Hallo <g id="1">da</g></mrk></target></trans-unit>
<trans-unit id="segs"><source>One. Two.</source><seg-source><mrk mtype="seg" mid="1">One.</mrk> \
<mrk mtype="seg" mid="2">Two.</mrk></seg-source><target><mrk mtype="seg" mid="1">Eins.</mrk> <!-- c -->\
<mrk mtype="seg" mid="2">Zwei.</mrk></target></trans-unit>
<trans-unit id="segnested"><source><g id="1">Hi</g></source><seg-source><g id="1"><mrk mtype="seg" mid="1">Hi\
</mrk></g></seg-source><target><g id="1"><mrk mtype="seg" mid="1">Hallo</mrk></g></target></trans-unit>
</body></file></xliff>
"""

XLIFF20 = """<?xml version="1.0" encoding="UTF-8"?>
<xliff xmlns="urn:oasis:names:tc:xliff:document:2.0" version="2.0" srcLang="en" trgLang="de"><file id="f">
<unit id="plain"><segment id="s"><source>Hello</source><target>Hallo</target></segment></unit>
<unit id="coded"><segment id="s"><source>a <pc id="1">b <ph id="2"/> c</pc> <sc id="3" isolated="yes"/>d</source>\
<target>A <pc id="1">B <ph id="2"/> C</pc> <sc id="3" isolated="yes"/>D</target></segment></unit>
<unit id="marked"><segment id="s"><source><mrk id="m" translate="no">Hi</mrk></source>\
<target><mrk id="m" translate="no">Hallo</mrk></target></segment></unit>
</file></xliff>
"""

TMX = """<?xml version="1.0" encoding="UTF-8"?>
<tmx version="1.4"><header creationtool="t" creationtoolversion="1" segtype="sentence" o-tmf="x" adminlang="en" \
srclang="en" datatype="plaintext"/><body>
<tu tuid="plain"><tuv xml:lang="en"><seg>Hello</seg></tuv><tuv xml:lang="de"><seg>Hallo</seg></tuv></tu>
<tu tuid="coded"><tuv xml:lang="en"><seg>a <bpt i="1" x="1">&lt;b&gt;</bpt>b<ept i="1">&lt;/b&gt;</ept> \
<hi x="3">c <ph x="2">&lt;br/&gt;</ph></hi></seg></tuv><tuv xml:lang="de"><seg>A <bpt i="1" x="1">&lt;b&gt;</bpt>B\
<ept i="1">&lt;/b&gt;</ept> <hi x="3">C <ph x="2">&lt;br/&gt;</ph></hi></seg></tuv></tu>
</body></tmx>
"""

FORMATS = {
    "xliff12": (XLIFF12, "in.xlf", regen_xliff),
    "xliff20": (XLIFF20, "in.xlf", regen_xliff),
    "tmx": (TMX, "in.tmx", regen_tmx),
}

# (format, unit, new translation, the target's content as written, whether markers were kept after the text)
CASES = [
    ("xliff12", "plain", "", "", False),
    ("xliff12", "plain", "Kurz", "Kurz", False),
    # Codes other than segment markers that a translation leaves out go, as
    # the preparation of the edited unit warns.
    ("xliff12", "coded", "", "", False),
    ("xliff12", "coded", "Kurz", "Kurz", False),
    # The translation keeps its codes: they stay where the translation puts them.
    ("xliff12", "coded", "{VARNO_P1}B {VARNO_P2}{VARNO_P3}{VARNO_P4}", '<g id="1">B <x id="2"/></g><bx id="3"/>', False),
    # An emptied target of segment markers only is the target as it stood.
    ("xliff12", "seg", "", '<mrk\n    mtype="seg" mid="1" M:status="Untranslated" />', False),
    ("xliff12", "seg", "Kurz", 'Kurz<mrk mtype="seg" mid="1" M:status="Untranslated"/>', True),
    ("xliff12", "segtext", "", '<mrk mtype="seg" mid="1"><g id="1"/></mrk>', True),
    ("xliff12", "segtext", "Kurz", 'Kurz<mrk mtype="seg" mid="1"><g id="1"/></mrk>', True),
    # Several markers, a comment between them kept where its text went.
    ("xliff12", "segs", "Kurz", 'Kurz<mrk mtype="seg" mid="1"/><!-- c --><mrk mtype="seg" mid="2"/>', True),
    # A shortened translation that keeps the markers' tokens keeps them in place.
    ("xliff12", "segtext", "{VARNO_P1}Hi{VARNO_P4}", '<mrk mtype="seg" mid="1">Hi</mrk>', False),
    # A marker inside another code (a tool's `g` around the whole segment) is kept with it, emptied.
    ("xliff12", "segnested", "", '<g id="1"><mrk mtype="seg" mid="1"/></g>', True),
    ("xliff12", "segnested", "Kurz", 'Kurz<g id="1"><mrk mtype="seg" mid="1"/></g>', True),
    ("xliff20", "plain", "Kurz", "Kurz", False),
    ("xliff20", "coded", "Kurz", "Kurz", False),
    ("xliff20", "marked", "", "", False),
    ("tmx", "plain", "", "", False),
    ("tmx", "coded", "Kurz", "Kurz", False),
]


def target_content(text: str, name: str, unit: str) -> str:
    """The content of the unit's target (TMX: its German segment) as written."""
    if name == "tmx":
        start = text.index(f'<tu tuid="{unit}">')
        start = text.index("<seg>", text.index('xml:lang="de"', start)) + len("<seg>")
        return text[start : text.index("</seg>", start)]
    start = text.index(f'id="{unit}"')
    start = text.index(">", text.index("<target", start)) + 1
    return text[start : text.index("</target>", start)]


def judge(path: Path, name: str) -> None:
    tree = etree.parse(str(path))
    if name == "tmx":
        schema = etree.DTD(str(SCHEMAS / "tmx-1.4" / "tmx14.dtd"))
    else:
        where = ("xliff-1.2", "xliff12t.xsd") if name == "xliff12" else ("xliff-2.0", "xliff_core_2.0.xsd")
        schema = etree.XMLSchema(etree.parse(str(SCHEMAS.joinpath(*where))))
    assert schema.validate(tree), schema.error_log


@pytest.fixture(params=[True, False], ids=["native", "python"])
def road(request, monkeypatch):
    monkeypatch.setattr(native_splice, "ENABLED", request.param)


@pytest.mark.parametrize(("name", "unit", "text", "expected", "kept"), CASES)
def test_a_plain_translation_keeps_the_targets_segment_markers_after_its_text(
    road, tmp_path, caplog, name, unit, text, expected, kept
):
    markup, file_name, regen = FORMATS[name]
    original = tmp_path / file_name
    original.write_text(markup, encoding="utf-8")
    document = varno.parse.file(str(original))
    (unit_id,) = [key for key in document.data if key.split(":")[0] == unit]
    document.data[unit_id].target = text
    output = tmp_path / ("out" + original.suffix)
    with caplog.at_level(logging.WARNING):
        regen(document, original, output)
    written = output.read_text(encoding="utf-8")
    assert target_content(written, name, unit) == expected
    warned = [record.getMessage() for record in caplog.records if "no place for" in record.getMessage()]
    assert bool(warned) == kept, warned
    assert all(repr(unit_id) in message for message in warned)
    # The warning names the markers kept, not the codes kept around them.
    assert all("(mrk '" in message for message in warned)
    judge(output, name)
    # The file reads back: the text as written, the kept codes after it.
    back = varno.parse.file(str(output)).data[unit_id].target or ""
    assert back.startswith(text.split("{")[0])


def test_the_real_segment_marked_file_keeps_its_markers_when_targets_are_emptied(road, tmp_path, caplog):
    if not REAL_FILE.is_file():
        pytest.skip(f"no real file at {REAL_FILE}")
    document = varno.parse.file(str(REAL_FILE))
    for unit in document.data.values():
        if unit.target is not None:
            unit.target = ""
    output = tmp_path / "out.xlf"
    with caplog.at_level(logging.WARNING):
        regen_xliff(document, REAL_FILE, output)
    before = etree.parse(str(REAL_FILE))
    after = etree.parse(str(output))
    marks = './/{urn:oasis:names:tc:xliff:document:1.2}target/{urn:oasis:names:tc:xliff:document:1.2}mrk[@mtype="seg"]'
    held = [(mark.get("mid"), dict(mark.attrib)) for mark in before.iterfind(marks)]
    assert held
    assert [(mark.get("mid"), dict(mark.attrib)) for mark in after.iterfind(marks)] == held
