"""The notes of XLIFF groups are the comments of every unit inside them.

Outer groups' notes come before inner ones', and those before the unit's
own notes, on every door; an export of the read document writes them as
the units' notes, and an unchanged regeneration leaves the file as it was.
"""

import asyncio

import pytest
from lxml import etree

import varno
import varno.importers as importers
from varno.data.read_options import ReadOptions
from varno.importers import xliff as xliff_import

NS12 = "urn:oasis:names:tc:xliff:document:1.2"
NS2 = "urn:oasis:names:tc:xliff:document:2.0"

XLIFF_12 = f"""<?xml version="1.0" encoding="UTF-8"?>
<xliff xmlns="{NS12}" version="1.2">
  <file source-language="en" target-language="de" original="app" datatype="plaintext">
    <body>
      <group id="outer">
        <note>Settings screen</note>
        <note from="po-translator">  keep it short  </note>
        <trans-unit id="plain"><source>Save</source><target>Speichern</target></trans-unit>
        <group id="inner">
          <note>Toolbar</note>
          <trans-unit id="coded"><source>Open <x id="1"/> file</source><note>own note</note></trans-unit>
        </group>
        <group id="silent">
          <trans-unit id="quiet"><source>Close</source></trans-unit>
        </group>
        <group id="plural" restype="x-gettext-plurals">
          <trans-unit id="p[0]"><source>%d file</source></trans-unit>
          <trans-unit id="p[1]"><source>%d files</source></trans-unit>
        </group>
      </group>
      <group id="beside"><trans-unit id="alone"><source>Quit</source></trans-unit></group>
      <group id="empty-note"><note/><trans-unit id="blank"><source>Help</source></trans-unit></group>
      <trans-unit id="top"><source>About</source></trans-unit>
    </body>
  </file>
</xliff>
"""

XLIFF_2 = f"""<?xml version="1.0" encoding="UTF-8"?>
<xliff xmlns="{NS2}" version="2.0" srcLang="en" trgLang="de">
  <file id="f1">
    <group id="outer">
      <notes><note>Settings screen</note><note category="length">  keep it short  </note></notes>
      <unit id="plain"><segment><source>Save</source><target>Speichern</target></segment></unit>
      <group id="inner">
        <notes><note>Toolbar</note></notes>
        <unit id="coded"><notes><note>own note</note></notes>
          <segment><source>Open <ph id="1"/> file</source></segment></unit>
      </group>
      <group id="silent"><unit id="quiet"><segment><source>Close</source></segment></unit></group>
    </group>
    <group id="beside"><unit id="alone"><segment><source>Quit</source></segment></unit></group>
    <group id="empty-note"><notes><note/></notes><unit id="blank"><segment><source>Help</source></segment></unit></group>
    <unit id="top"><segment><source>About</source></segment></unit>
  </file>
</xliff>
"""

EXTRACTED = {"po_comment_kind": "extracted"}
TRANSLATOR = {"po_comment_kind": "translator"}
OUTER_12 = [("Settings screen", EXTRACTED), ("keep it short", TRANSLATOR)]
OUTER_2 = [("Settings screen", {}), ("keep it short", {})]

# The file, and each unit's comments as (text, extensions).
CASES = {
    "1.2": (
        XLIFF_12,
        {
            "plain": OUTER_12,
            "coded": [*OUTER_12, ("Toolbar", EXTRACTED), ("own note", EXTRACTED)],
            "quiet": OUTER_12,
            "p[0]": OUTER_12,
            "p[1]": OUTER_12,
            "alone": [],
            # A 1.2 note is kept even when empty, as a unit's own is.
            "blank": [("", EXTRACTED)],
            "top": [],
        },
    ),
    "2.0": (
        XLIFF_2,
        {
            "plain": OUTER_2,
            "coded": [*OUTER_2, ("Toolbar", {}), ("own note", {})],
            "quiet": OUTER_2,
            "alone": [],
            # A 2.x note without text is not kept, as a unit's own is not.
            "blank": [],
            "top": [],
        },
    ),
}


async def _gathered(bridge) -> dict:
    return {unit_id: data async for unit_id, data in bridge}


DOORS = {
    "parse.file": lambda path: varno.parse.file(path).data,
    "import_xliff": lambda path: importers.import_xliff(path, progress=False).data,
    "element road collected": lambda path: xliff_import._extracted_xliff(path, False, ReadOptions()).data,
    "stream.file": lambda path: dict(varno.stream.file(path).items),
    "async": lambda path: asyncio.run(_gathered(importers.import_xliff_async(path))),
    "public async stream": lambda path: asyncio.run(_gathered(varno.stream.async_.xliff(path))),
}


def _comments(units) -> dict:
    return {
        unit_id: [(comment.context, dict(comment.extensions)) for comment in data.comments]
        for unit_id, data in units.items()
    }


@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("version", CASES)
def test_every_door_gives_group_notes_to_the_units_inside(write_file, version, door) -> None:
    text, expected = CASES[version]
    path = write_file("groups.xlf", text)
    assert _comments(DOORS[door](path)) == expected


@pytest.mark.parametrize("version", CASES)
def test_export_writes_group_notes_as_the_units_notes(write_file, tmp_path, version) -> None:
    text, expected = CASES[version]
    document = varno.parse.file(write_file("groups.xlf", text))
    output = tmp_path / "export.xlf"
    document.export.xliff(str(output))
    root = etree.parse(str(output)).getroot()
    notes = {
        unit.get("id"): [note.text or "" for note in unit.iter(f"{{{NS12}}}note")]
        for unit in root.iter(f"{{{NS12}}}trans-unit")
    }
    # An empty comment is no note to write.
    written = {unit_id: [context for context, _ in comments if context] for unit_id, comments in expected.items()}
    assert notes == written
    # Read back, the notes stay the units' own, not repeated.
    again = varno.parse.file(str(output))
    assert {unit_id: [c.context for c in data.comments] for unit_id, data in again.data.items()} == notes


@pytest.mark.parametrize("version", CASES)
def test_regeneration_writes_no_group_note_into_the_units(write_file, tmp_path, version) -> None:
    text, _ = CASES[version]
    source = write_file("groups.xlf", text)
    document = varno.parse.file(source)
    output = tmp_path / "regen.xlf"
    document.regen.xliff(source, str(output))
    assert output.read_bytes() == text.encode("utf-8")
    # Edited, only the translation's line changes.
    document.data["plain"].target = "Sichern"
    document.regen.xliff(source, str(output))
    assert output.read_text(encoding="utf-8") == text.replace(">Speichern<", ">Sichern<")
