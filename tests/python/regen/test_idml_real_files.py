"""IDML packages written by other tools regenerate as read: untouched,
every member comes back byte for byte; with every unit upper-cased around
its codes, every story still parses, reads back to the upper-cased units,
and keeps its elements where they stood, so each object stays between the
same words. No text of a story is left out of its units, wherever it stands."""

import re
import zipfile
from pathlib import Path

import pytest

from varno.data.structure import BaseStructure
from varno.exporters.idml import export_idml
from varno.parsers.idml import IdmlExtractor

from lxml import etree
from shared_data import files_under, new_makers, params_or_skip, real_files

from .test_idml_inline_objects import skeleton

FOLDERS = (real_files("documents", "idml"), new_makers("documents", "idml-more"))
PACKAGES = files_under(FOLDERS, "*.idml")
TOKEN = re.compile(r"(\{VARNO_P\d+\})")


def upper_around_codes(text):
    return "".join(part if TOKEN.fullmatch(part) else part.upper() for part in TOKEN.split(text))


def members(path):
    with zipfile.ZipFile(path) as archive:
        return {info.filename: archive.read(info) for info in archive.infolist()}


def stories(path):
    """The stories of a package, each read by lxml; the package keeps its
    members in their order and their compression, as its tool wrote them."""
    with zipfile.ZipFile(path) as archive:
        assert archive.testzip() is None
        found = {info.filename: archive.read(info) for info in archive.infolist() if info.filename.startswith("Stories/")}
    for data in found.values():
        etree.fromstring(data, etree.XMLParser(resolve_entities=False))
    return found


def layout(path):
    with zipfile.ZipFile(path) as archive:
        return [(info.filename, info.compress_type) for info in archive.infolist()]


def regenerate(source, output, translate):
    units = dict(IdmlExtractor(str(source)).extract())
    for unit in units.values():
        unit.target = translate(unit.source)
    export_idml(BaseStructure(data=units, source_locale="en", target_locale="de"), output, source)
    return units


def content_texts(path):
    """The leading text of every `Content` of every story, as written."""
    texts = []
    for data in stories(path).values():
        root = etree.fromstring(data, etree.XMLParser(resolve_entities=False))
        texts.extend(node.text.strip() for node in root.iter("{*}Content", "Content") if node.text and node.text.strip())
    return texts


@pytest.mark.parametrize("source", params_or_skip(PACKAGES, FOLDERS))
def test_a_package_of_another_tool_regenerates_as_read(tmp_path, source):
    read = "\n".join(TOKEN.sub("", unit.source) for _id, unit in IdmlExtractor(str(source)).extract())
    assert [text for text in content_texts(source) if text not in read] == []
    regenerate(source, tmp_path / "same.idml", lambda text: text)
    assert members(tmp_path / "same.idml") == members(source)

    units = regenerate(source, tmp_path / "upper.idml", upper_around_codes)
    written, old = stories(tmp_path / "upper.idml"), stories(source)
    assert {key: unit.source for key, unit in IdmlExtractor(str(tmp_path / "upper.idml")).extract()} == {
        key: unit.target for key, unit in units.items()
    }
    assert layout(tmp_path / "upper.idml") == layout(source)
    for name in old:
        assert skeleton(written[name]) == skeleton(old[name]), name
