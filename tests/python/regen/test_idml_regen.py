"""IDML regeneration judged by bytes: a package shaped as InDesign writes it
comes back with only its translated story texts changed, and the faults of
real packages (line breaks doubled, styled words moved into the first
range, a doctype lost, stories re-serialised) stay mended."""

import re
import zipfile

import pytest
from lxml import etree

from varno.data.structure import BaseStructure, CodePart, Data, Tags, TextPart
from varno.data.tag_types import TieData, TieType
from varno.exporters.idml import export_idml
from varno.parsers.idml import IdmlExtractor

from .byte_diff import assert_only_replaced

NS = "http://ns.adobe.com/AdobeInDesign/idms/1.0/"
PLAIN = "CharacterStyle/$ID/[No character style]"


def run(text, style=PLAIN, extra=""):
    return (f'\t\t\t<CharacterStyleRange AppliedCharacterStyle="{style}"{extra}>\n'
            f"\t\t\t\t{text}\n\t\t\t</CharacterStyleRange>\n")  # fmt: skip


def paragraph(*runs):
    return '\t\t<ParagraphStyleRange AppliedParagraphStyle="ParagraphStyle/$ID/NormalParagraphStyle">\n' + "".join(runs) + "\t\t</ParagraphStyleRange>\n"


def story(*paragraphs, doctype=""):
    return (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n{doctype}'
            f'<idPkg:Story xmlns:idPkg="{NS}" DOMVersion="8.0">\n\t<Story Self="u1" AppliedTOCStyle="n">\n'
            + "".join(paragraphs) + "\t</Story>\n</idPkg:Story>\n")  # fmt: skip


STORY = story(
    paragraph(run("<Content>A </Content>"), run("<Content>bold</Content>", "CharacterStyle/Bold", ' FontStyle="Bold"'),
              run("<Content> word &amp; more.</Content>\n\t\t\t\t<Br />")),
    paragraph(run("<Content>Line one</Content>\n\t\t\t\t<Br />\n\t\t\t\t<Br />\n\t\t\t\t<Content>Line three</Content>")),
    paragraph(run("<Content>Untouched</Content>")),
)  # fmt: skip
DESIGNMAP = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<?aid style="50" type="document" readerVersion="6.0" ?>\n'
             f'<Document xmlns:idPkg="{NS}" DOMVersion="8.0" Self="d">\n\t<idPkg:Story src="Stories/Story_u1.xml" />\n</Document>\n')  # fmt: skip


def package(path, story_text):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.adobe.indesign-idml-package")
        archive.writestr("designmap.xml", DESIGNMAP)
        archive.writestr("Resources/Styles.xml", f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<idPkg:Styles xmlns:idPkg="{NS}" DOMVersion="8.0"/>\n')
        archive.writestr("Stories/Story_u1.xml", story_text)
    return path


def members(path):
    with zipfile.ZipFile(path) as archive:
        return {info.filename: archive.read(info) for info in archive.infolist()}


def regenerate(tmp_path, story_text, translate, **extract):
    source = package(tmp_path / "in.idml", story_text)
    units = dict(IdmlExtractor(str(source)).extract(**extract))
    for unit in units.values():
        translated = translate(unit)
        if translated is not None:
            unit.target = translated
    output = tmp_path / "out.idml"
    export_idml(BaseStructure(data=units, source_locale="en", target_locale="de"), output, source)
    old, new = members(source), members(output)
    assert list(new) == list(old)
    assert [name for name in old if old[name] != new[name]] in ([], ["Stories/Story_u1.xml"])
    for data in new.values():
        if data.startswith(b"<?xml"):
            etree.fromstring(data)
    return units, old["Stories/Story_u1.xml"], new["Stories/Story_u1.xml"]


def test_only_the_translated_contents_change(tmp_path):
    translations = {"A {VARNO_P1}bold{VARNO_P2} word & more.": "Ein {VARNO_P1}fettes{VARNO_P2} Wort & mehr.",
                    "Line one\n\nLine three": "Zeile eins\n\nZeile drei"}  # fmt: skip
    _units, old, new = regenerate(tmp_path, STORY, lambda unit: translations.get(unit.source))
    replacements = [(b">A <", b">Ein <"), (b">bold<", b">fettes<"), (b" word &amp; more.", b" Wort &amp; mehr."),
                    (b"Line one", b"Zeile eins"), (b"Line three", b"Zeile drei")]  # fmt: skip
    assert_only_replaced(old, new, replacements)


def test_consecutive_line_breaks_are_not_doubled(tmp_path):
    _units, _old, new = regenerate(tmp_path, STORY, lambda unit: unit.source.upper())
    assert new.count(b"<Br />") == 3
    assert re.findall(rb"<Content>([^<]*)</Content>", new)[3:5] == [b"LINE ONE", b"LINE THREE"]


def _foreign_codes(unit):
    """The unit's translation with codes as another format returns them:
    the same ids, with no character style of their own."""
    opening = TieData(id="t0", type=TieType.B_OPEN, attributes={}, position=0, order=0, pair_id="pair0")
    closing = TieData(id="t1", type=TieType.B_CLOSE, attributes={}, position=1, order=1, pair_id="pair0")
    unit.tags = Tags(source_tag_map=unit.tags.source_tag_map, target_tag_map={"t0": opening, "t1": closing},
                     source_parts=unit.tags.source_parts,
                     target_parts=[TextPart("Ein "), CodePart("t0"), TextPart("FETTES"), CodePart("t1"), TextPart(" Wort.")])  # fmt: skip
    return "Ein FETTES Wort."


@pytest.mark.parametrize(
    ("translate", "extract"),
    [
        # Codes back from another format, without their style.
        (lambda unit: _foreign_codes(unit) if unit.tags else None, {"runtime_placeholders": False, "inline_placeholders": False}),
        # The source's placeholder tokens left in a plain translation.
        (lambda unit: "Ein {VARNO_P1}FETTES{VARNO_P2} Wort." if unit.tags else None, {}),
    ],
)
def test_styled_words_stay_in_their_styled_range(tmp_path, translate, extract):
    _units, _old, new = regenerate(tmp_path, STORY, translate, **extract)
    assert re.findall(rb"<Content>([^<]*)</Content>", new)[:3] == [b"Ein ", b"FETTES", b" Wort."]


def test_a_story_with_a_doctype_keeps_it_and_stays_well_formed(tmp_path):
    doctype = '<!DOCTYPE idPkg:Story [\n<!ENTITY n "Hello">\n]>\n'
    text = story(paragraph(run("<Content>X-&n; there</Content>")), paragraph(run("<Content>Second</Content>")), doctype=doctype)
    _units, old, new = regenerate(tmp_path, text, lambda unit: unit.source.upper())
    assert new.startswith(old[: old.index(b"<idPkg:Story ")]) and b"<!ENTITY n" in new
    assert b"<Content>SECOND</Content>" in new
    etree.fromstring(new)
