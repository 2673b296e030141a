"""File names the worker's text protocol cannot carry, on both roads."""

import os
import re
import shutil

import docx
import pytest

import varno

NOT_UTF8 = os.fsdecode(b"caf\xe9")


@pytest.fixture
def odd_tree(tmp_path, docx_file):
    directory = tmp_path / NOT_UTF8
    directory.mkdir()
    source = directory / (NOT_UTF8 + ".docx")
    shutil.copy(docx_file, source)
    return directory, source


def test_names_that_are_not_utf8_read_regenerate_and_export(road, odd_tree, tmp_path):
    directory, source = odd_tree
    document = varno.parse.file(str(source))
    assert document.data
    for unit in document.data.values():
        unit.target = "Übersetzt"
    for output in (directory / "plain.docx", directory / (NOT_UTF8 + ".regen.docx")):
        document.regen.docx(str(source), str(output))
        read = varno.parse.file(str(output)).data.values()
        # The fixture's objects and anchors follow the text as codes.
        assert {re.sub(r"\{VARNO_P\d+\}", "", unit.source) for unit in read} == {"Übersetzt"}
        assert docx.Document(str(output)).paragraphs
    exported = directory / (NOT_UTF8 + ".export.docx")
    document.export.docx(str(exported))
    assert exported.exists()
    # Nothing but the outputs is left beside them.
    assert sorted(os.listdir(directory)) == sorted(
        [source.name, "plain.docx", NOT_UTF8 + ".regen.docx", NOT_UTF8 + ".export.docx"]
    )


@pytest.mark.parametrize("length", [240, 255])
def test_long_valid_output_names_work(road, tmp_path, docx_file, length):
    document = varno.parse.file(str(docx_file))
    for unit in document.data.values():
        unit.target = "Lang"
    output = tmp_path / ("n" * (length - len(".docx")) + ".docx")
    document.regen.docx(str(docx_file), str(output))
    # The fixture's objects and anchors follow the text as codes.
    assert {re.sub(r"\{VARNO_P\d+\}", "", unit.source) for unit in varno.parse.file(str(output)).data.values()} == {"Lang"}
    assert os.listdir(tmp_path) == [output.name]
