"""What the IDML writer writes, its reader reads: a story that deflates
beyond the ratio the reader takes for a ZIP bomb is stored instead."""

from __future__ import annotations

import zipfile

import pytest

import varno
from originals import build_idml, hello_unit, set_translation


@pytest.mark.parametrize("door", ["export", "regen"])
def test_a_very_repetitive_translation_reads_back(tmp_path, door):
    original = build_idml(tmp_path)
    document = varno.parse.file(str(original))
    unit_id = hello_unit(document)
    text = "x" * 10_000_000
    set_translation(document, unit_id, text)
    output = tmp_path / "out.idml"
    if door == "export":
        varno.export.idml(document, str(output), str(original))
    else:
        varno.export.regen.idml(document, str(original), str(output))
    with zipfile.ZipFile(output) as package:
        story = package.getinfo("Stories/Story_u1.xml")
        kept = package.getinfo("designmap.xml")
    assert story.compress_type == zipfile.ZIP_STORED and kept.compress_type == zipfile.ZIP_DEFLATED
    assert [unit.source for unit in varno.parse.file(str(output)).data.values()] == [text]


def test_an_ordinary_translation_stays_compressed(tmp_path):
    original = build_idml(tmp_path)
    document = varno.parse.file(str(original))
    set_translation(document, hello_unit(document), "Hallo " * 100)
    output = tmp_path / "out.idml"
    varno.export.regen.idml(document, str(original), str(output))
    with zipfile.ZipFile(output) as package:
        assert package.getinfo("Stories/Story_u1.xml").compress_type == zipfile.ZIP_DEFLATED
