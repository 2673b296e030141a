"""XLIFF 1.2, 2.0, 2.1 and TMX files whose units hold every inline code
element the formats define, nested, paired, isolated and beside plain units
and placeholders; each file also has units the native readers leave to the
element road, named in `ELEMENT_ROAD`."""

from __future__ import annotations

import dataclasses

from varno.data.structure import TextPart

from ..exporters.unpaired_edits import unpair

NS12 = "urn:oasis:names:tc:xliff:document:1.2"

XLIFF12_CODES = (
    f'<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="1.2" xmlns="{NS12}">'
    '<file original="doc.html" datatype="html" source-language="en" target-language="de"><body>\n'
    '<trans-unit id="plain"><source>Save %s files</source><target state="translated">%s Dateien speichern</target>'
    "</trans-unit>\n"
    '<trans-unit id="g" resname="r.g" coord="1;2;3;4"><source>A <g id="1" ctype="bold">bold <g id="2" ctype="x-italic">'
    'and</g></g> word <x id="3" ctype="lb"/> {0}</source>'
    '<target state="needs-review-translation">Ein <g id="1" ctype="bold">fettes <g id="2" ctype="x-italic">und'
    '</g></g> Wort <x id="3" ctype="lb"/> {0}</target></trans-unit>\n'
    '<trans-unit id="pairs"><source><bpt id="1" ctype="bold">&lt;b&gt;</bpt>Größe<ept id="1">&lt;/b&gt;</ept> '
    '<bx id="2" rid="7"/>x<ex id="3" rid="7"/> <ph id="4" ctype="image">&lt;img src="a.png"/&gt;</ph> '
    '<it id="5" pos="open" ctype="italic">&lt;i&gt;</it>%d</source>'
    '<seg-source><mrk mtype="seg" mid="1"><bpt id="1">&lt;b&gt;</bpt>Größe<ept id="1">&lt;/b&gt;</ept></mrk></seg-source>'
    '<target state="translated"><mrk mtype="seg" mid="1"><bpt id="1" ctype="bold">&lt;b&gt;</bpt>Size'
    '<ept id="1">&lt;/b&gt;</ept> <bx id="2" rid="7"/>y<ex id="3" rid="7"/> '
    '<ph id="4" ctype="image">&lt;img src="a.png"/&gt;</ph> <it id="5" pos="open" ctype="italic">&lt;i&gt;</it>%d'
    "</mrk></target></trans-unit>\n"
    '<trans-unit id="sub"><source>Link <bpt id="1">&lt;a title="<sub>Tip</sub>"&gt;</bpt>here<ept id="1">'
    '&lt;/a&gt;</ept> <sub>top <x id="2"/></sub> <mrk mtype="term">term</mrk></source>'
    '<target>Link <bpt id="1">&lt;a title="<sub>Tipp</sub>"&gt;</bpt>hier<ept id="1">&lt;/a&gt;</ept> '
    '<sub>oben <x id="2"/></sub> <mrk mtype="term">Begriff</mrk></target>'
    '<alt-trans match-quality="90"><source>Link here</source><target>Link hier</target></alt-trans></trans-unit>\n'
    '<trans-unit id="lone"><source>End <ept id="9">&lt;/b&gt;</ept> and <g id="1"/> empty</source>'
    "<target>Ende <ept id=\"9\">&lt;/b&gt;</ept> und <g id=\"1\"/> leer</target>"
    '<note from="developer">A note</note></trans-unit>\n'
    '<trans-unit id="target-codes"><source>Plain source</source><target>Nur <x id="1"/> Ziel</target></trans-unit>\n'
    '<trans-unit id="namespaced"><source>Own <t:tag xmlns:t="urn:tool">markup</t:tag></source>'
    '<target>Eigenes <t:tag xmlns:t="urn:tool">Markup</t:tag></target></trans-unit>\n'
    "</body></file></xliff>\n"
)


def _xliff2(version: str) -> str:
    return (
        f'<?xml version="1.0" encoding="UTF-8"?>\n<xliff xmlns="urn:oasis:names:tc:xliff:document:{version}" '
        f'version="{version}" srcLang="en" trgLang="fr"><file id="f1">\n'
        '<unit id="plain"><segment><source>Open %s</source><target>Ouvrir %s</target></segment></unit>\n'
        '<unit id="pc"><originalData><data id="d1">&lt;b&gt;</data><data id="d2">&lt;/b&gt;</data></originalData>'
        '<segment id="s1" state="translated"><source>Click <pc id="1" dataRefStart="d1" dataRefEnd="d2" type="fmt" '
        'subType="xlf:b">here <pc id="2">now</pc></pc> <ph id="3" dataRef="d1"/> {0}</source>'
        '<target>Cliquez <pc id="1" dataRefStart="d1" dataRefEnd="d2" type="fmt" subType="xlf:b">ici '
        '<pc id="2">maintenant</pc></pc> <ph id="3" dataRef="d1"/> {0}</target></segment></unit>\n'
        '<unit id="sc"><segment><source><sc id="1" type="fmt"/>Größe<ec startRef="1"/> '
        '<sc id="2" isolated="yes"/>open <ec id="3" isolated="yes"/> <cp hex="0001"/></source>'
        '<target><sc id="1" type="fmt"/>Taille<ec startRef="1"/> <sc id="2" isolated="yes"/>ouvert '
        '<ec id="3" isolated="yes"/> <cp hex="0001"/></target></segment></unit>\n'
        '<unit id="mrk"><notes><note>about terms</note></notes><segment><source>A <mrk id="m1" type="term">term</mrk> '
        '<sm id="m2" type="comment" value="c"/>span<em startRef="m2"/></source><target>Un <mrk id="m1" type="term">'
        'terme</mrk> <sm id="m2" type="comment" value="c"/>plage<em startRef="m2"/></target></segment></unit>\n'
        '<unit id="namespaced"><segment><source>Own <t:x xmlns:t="urn:tool"/></source></segment></unit>\n'
        "</file></xliff>\n"
    )


XLIFF20_CODES = _xliff2("2.0")
XLIFF21_CODES = _xliff2("2.1")

TMX_CODES = (
    '<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4"><header creationtool="t" creationtoolversion="1" '
    'segtype="sentence" o-tmf="x" adminlang="en" srclang="en" datatype="html"/><body>\n'
    '<tu tuid="plain"><tuv xml:lang="en"><seg>Save %s</seg></tuv><tuv xml:lang="de"><seg>%s speichern</seg></tuv></tu>\n'
    '<tu tuid="pairs"><tuv xml:lang="en"><seg><bpt i="1" x="1" type="bold">&lt;b&gt;</bpt>Größe<ept i="1">&lt;/b&gt;'
    '</ept> <ph x="2" type="image">&lt;img/&gt;</ph> {0}</seg></tuv><tuv xml:lang="de"><seg><bpt i="1" x="1" '
    'type="bold">&lt;b&gt;</bpt>Größe<ept i="1">&lt;/b&gt;</ept> <ph x="2" type="image">&lt;img/&gt;</ph> {0}</seg>'
    '</tuv><tuv xml:lang="fr"><seg>Taille {0}</seg></tuv></tu>\n'
    '<tu tuid="hi"><note>n</note><tuv xml:lang="en"><seg>A <hi type="term" x="3">high <hi>nested</hi></hi> '
    '<it pos="begin" x="4">&lt;i&gt;</it>x<ut>&lt;u/&gt;</ut> %d</seg></tuv><tuv xml:lang="de"><seg>Ein '
    '<hi type="term" x="3">hoch <hi>geschachtelt</hi></hi> <it pos="begin" x="4">&lt;i&gt;</it>x<ut>&lt;u/&gt;</ut>'
    " %d</seg></tuv></tu>\n"
    '<tu tuid="sub"><tuv xml:lang="en"><seg>Link <bpt i="5">&lt;a title="<sub>Tip</sub>"&gt;</bpt>here<ept i="5">'
    '&lt;/a&gt;</ept> <ph>{1}</ph></seg></tuv><tuv xml:lang="de"><seg>Link <bpt i="5">&lt;a title="<sub>Tipp</sub>'
    '"&gt;</bpt>hier<ept i="5">&lt;/a&gt;</ept> <ph>{1}</ph></seg></tuv></tu>\n'
    '<tu tuid="target-codes"><tuv xml:lang="en"><seg>Plain</seg></tuv><tuv xml:lang="de"><seg>Nur <ph/> Ziel</seg>'
    "</tuv></tu>\n"
    '<tu tuid="namespaced"><tuv xml:lang="en"><seg>Own <t:x xmlns:t="urn:tool"/></seg></tuv>'
    '<tuv xml:lang="de"><seg>Eigen <t:x xmlns:t="urn:tool"/></seg></tuv></tu>\n'
    "</body></tmx>\n"
)

FILES = {
    "xliff12": (".xlf", XLIFF12_CODES),
    "xliff20": (".xlf", XLIFF20_CODES),
    "xliff21": (".xlf", XLIFF21_CODES),
    "tmx": (".tmx", TMX_CODES),
}

# The units of each file that the native readers leave to the element road:
# inline markup of another vocabulary, whose namespace declarations they do
# not keep.
ELEMENT_ROAD = {"xliff12": 1, "xliff20": 1, "xliff21": 1, "tmx": 1}


# Ways of editing a read document through the public API.
EDITS = (
    "none", "upper", "every other", "emptied", "tokens dropped", "text parts", "every field read", "pair end left out",
    "pair end moved first",
)


def edit(document, how: str) -> None:
    """Edit every unit of `document` (every other one for "every other")."""
    if how.startswith("pair end"):
        unpair(document, how == "pair end moved first")
        return
    for index, unit in enumerate(document.data.values()):
        entries = list(unit.targets.values())
        if how == "upper":
            if unit.target is not None:
                unit.target = unit.target.upper()
            for entry in entries:
                if entry.text is not None:
                    entry.text = entry.text.upper()
        elif how == "every other":
            if index % 2:
                continue
            if unit.target is not None:
                unit.target += " (neu) & <mehr>\r"
            for entry in entries:
                if entry.text is not None:
                    entry.text += " (neu) & <mehr>\r"
        elif how == "emptied":
            unit.target = ""
            for entry in entries:
                entry.text = ""
        elif how == "tokens dropped":
            if unit.target is not None:
                unit.target = unit.target.replace("{VARNO_P1}", "").replace("{VARNO_P2}", "{VARNO_P9}")
            for entry in entries:
                if entry.text is not None:
                    entry.text = entry.text.replace("{VARNO_P1}", "")
        elif how == "text parts":
            tags = unit.tags
            if tags is not None and unit.target is not None:
                tags.target_parts = [TextPart(unit.target)]
        elif how == "every field read":
            for field in dataclasses.fields(unit):
                getattr(unit, field.name)
            for entry in entries:
                for field in dataclasses.fields(entry):
                    getattr(entry, field.name)
