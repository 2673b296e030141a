"""Every inline code of a TMX or XLIFF file is written back as it was read,
its element, every attribute with its value and its content, whether the
translation around it was edited or not: a table of code kinds and their
attributes (off-list types, `x`, `i`, `pos`, `assoc`, attributes of other
namespaces), each code in a unit of its own beside a plain one. The
regenerated file is judged by the format's own DTD or schema.
"""

from __future__ import annotations

import shutil
from pathlib import Path

import pytest
from lxml import etree

import varno

pytest.importorskip("varno._interchange_native")

SCHEMAS = Path("/work/shared/data/schemas")
pytestmark = pytest.mark.skipif(not SCHEMAS.is_dir(), reason="needs the format schemas")

TMX_CODES = {
    "ph off-list type": '<ph x="1" type="ph">{0}</ph>',
    "ph listed type and assoc": '<ph x="2" type="index" assoc="p">[i]</ph>',
    "bpt/ept off-list type": '<bpt i="1" type="b" x="2">&lt;b&gt;</bpt>bold<ept i="1">&lt;/b&gt;</ept>',
    "bpt/ept listed type": '<bpt i="3" type="bold">&lt;b&gt;</bpt>bold<ept i="3">&lt;/b&gt;</ept>',
    "it begin off-list type": '<it pos="begin" x="4" type="link">&lt;a&gt;</it>',
    "it end": '<it pos="end">&lt;/a&gt;</it>',
    "ut": '<ut x="5">&lt;br/&gt;</ut>',
    "hi": '<hi x="6" type="term">word</hi>',
    "bpt with sub": '<bpt i="7" type="x-link">&lt;a title="<sub type="x-title">t</sub>"&gt;</bpt>a<ept i="7">&lt;/a&gt;</ept>',
}

XLIFF12_CODES = {
    "ph off-list ctype, foreign attribute": '<ph id="1" ctype="ph" f:k="v">{0}</ph>',
    "bpt/ept with rid": '<bpt id="2" ctype="bold" rid="7">&lt;b&gt;</bpt>bold<ept id="3" rid="7">&lt;/b&gt;</ept>',
    "g with foreign attribute": '<g id="4" ctype="x-link" f:k="w">link</g>',
    "x with equiv-text": '<x id="5" ctype="image" equiv-text="img"/>',
    "bx/ex": '<bx id="6" rid="8" ctype="italic"/>it<ex id="7" rid="8"/>',
    "it open": '<it id="8" pos="open" ctype="italic">&lt;i&gt;</it>',
    "ph with assoc": '<ph id="9" assoc="p">[p]</ph>',
}

XLIFF20_CODES = {
    "ph with type, subType, foreign attribute": '<ph id="1" dataRef="d1" type="fmt" subType="x:y" f:k="v"/>',
    "sc/ec with canCopy": '<sc id="2" dataRef="d2" type="fmt" canCopy="no"/>bold<ec startRef="2" dataRef="d3"/>',
    "pc with foreign attribute": '<pc id="4" type="link" f:k="w" dataRefStart="d2" dataRefEnd="d3">link</pc>',
    "isolated sc": '<sc id="5" isolated="yes" dataRef="d2"/>',
}


def tmx(codes: dict[str, str]) -> str:
    units = "".join(
        f'<tu tuid="u{n}"><tuv xml:lang="en"><seg>{code} en</seg></tuv><tuv xml:lang="ja"><seg>{code} ja</seg></tuv></tu>\n'
        for n, code in enumerate(codes.values())
    )
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE tmx SYSTEM "tmx14.dtd">\n<tmx version="1.4">\n'
        '<header creationtool="t" creationtoolversion="1" segtype="sentence" o-tmf="x" adminlang="en" srclang="en"'
        ' datatype="plaintext"/>\n<body>\n' + units + '<tu tuid="plain"><tuv xml:lang="en"><seg>Plain</seg></tuv>'
        '<tuv xml:lang="ja"><seg>Puren</seg></tuv></tu>\n</body>\n</tmx>\n'
    )


def xliff12(codes: dict[str, str]) -> str:
    units = "".join(
        f'<trans-unit id="u{n}"><source>{code} en</source><target>{code} ja</target></trans-unit>\n'
        for n, code in enumerate(codes.values())
    )
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2"'
        ' xmlns:f="urn:example:foreign">\n<file original="a" source-language="en" target-language="ja"'
        ' datatype="plaintext">\n<body>\n' + units + '<trans-unit id="plain"><source>Plain</source>'
        "<target>Puren</target></trans-unit>\n</body>\n</file>\n</xliff>\n"
    )


def xliff20(codes: dict[str, str]) -> str:
    data = '<originalData><data id="d1">{0}</data><data id="d2">&lt;b&gt;</data><data id="d3">&lt;/b&gt;</data></originalData>'
    units = "".join(
        f'<unit id="u{n}">{data}<segment><source>{code} en</source><target>{code} ja</target></segment></unit>\n'
        for n, code in enumerate(codes.values())
    )
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n<xliff xmlns="urn:oasis:names:tc:xliff:document:2.0" version="2.0"'
        ' srcLang="en" trgLang="ja" xmlns:f="urn:example:foreign">\n<file id="f1">\n' + units
        + '<unit id="plain"><segment><source>Plain</source><target>Puren</target></segment></unit>\n</file>\n</xliff>\n'
    )


FORMATS = {
    "tmx": (tmx, TMX_CODES, ".tmx", "{*}seg"),
    "xliff-1.2": (xliff12, XLIFF12_CODES, ".xlf", "{*}target"),
    "xliff-2.0": (xliff20, XLIFF20_CODES, ".xlf", "{*}target"),
}


def validator(name: str):
    if name == "tmx":
        dtd = etree.DTD(str(SCHEMAS / "tmx-1.4" / "tmx14.dtd"))
        return dtd.validate
    path = SCHEMAS / ("xliff-1.2/xliff12t.xsd" if name == "xliff-1.2" else "xliff-2.0/xliff_core_2.0.xsd")
    schema = etree.XMLSchema(etree.parse(str(path)))
    return schema.validate


def target_codes(path: Path, target: str) -> list[list[tuple[str, dict[str, str], str]]]:
    """Per unit, every code element of the translation: element, attributes, content as markup."""
    root = etree.parse(str(path), etree.XMLParser(resolve_entities=False, no_network=True)).getroot()
    found = []
    for element in root.iter(target):
        if target == "{*}seg" and element.getparent().get("{http://www.w3.org/XML/1998/namespace}lang") != "ja":
            continue
        found.append(
            [
                (etree.QName(code).localname, dict(code.attrib), "".join(etree.tostring(c, encoding="unicode") for c in code) + (code.text or ""))
                for code in element.iter()
                if code is not element
            ]
        )
    return found


@pytest.mark.parametrize("edited", [False, True], ids=["unedited", "edited"])
@pytest.mark.parametrize("name", sorted(FORMATS))
def test_every_code_is_written_back_as_read(tmp_path, name, edited):
    build, codes, suffix, target = FORMATS[name]
    original = tmp_path / ("in" + suffix)
    original.write_text(build(codes), encoding="utf-8")
    valid = validator(name)
    if name == "tmx":
        shutil.copy(SCHEMAS / "tmx-1.4" / "tmx14.dtd", tmp_path)
    document = varno.parse.file(str(original))
    if edited:
        for unit in document.data.values():
            if unit.target:
                unit.target = "! " + unit.target + " !"
    output = tmp_path / ("out" + suffix)
    getattr(document.regen, "tmx" if name == "tmx" else "xliff")(str(original), str(output))
    read = target_codes(original, target)
    written = target_codes(output, target)
    assert len(written) == len(read) == len(codes) + 1
    for kind, before, after in zip([*codes, "plain"], read, written):
        assert after == before, kind
    parsed = etree.parse(str(output))
    assert valid(parsed) == valid(etree.parse(str(original)))
    if edited:
        assert all(unit.target.startswith("! ") for unit in varno.parse.file(str(output)).data.values())
    else:
        assert output.read_bytes() == original.read_bytes()
