"""Files with inline codes and other rich content are materialised whole:
the units the native records cannot carry are built by the element road,
the others natively, and every unit equals what the extractor road gives."""

import re

import pytest

import varno._interchange_native as native
from varno.importers.assembly import _collapse_single_target
from varno.importers import import_tmx, import_xliff
from varno.tmx.reader.extraction import TmxExtractor
from varno.tmx.reader.models import TmxParseMode
from varno.xliff.reader import XliffExtractor

from .conftest import tmx14, xliff12

XLIFF12_UNITS = [
    '<trans-unit id="plain"><source>Save</source><target state="translated">Speichern</target></trans-unit>',
    '<trans-unit id="g"><source><g id="1" ctype="bold">Größe</g> <x id="2"/></source>'
    '<target state="translated"><g id="1" ctype="bold">Size</g> <x id="2"/></target>'
    '<note from="developer" priority="2">Kontext</note></trans-unit>',
    '<trans-unit id="pairs"><source>a <bpt id="1">&lt;b&gt;</bpt>bold<ept id="1">&lt;/b&gt;</ept> '
    '<ph id="2">{0}</ph> <it id="3" pos="open">&lt;i&gt;</it>x</source>'
    '<target state="needs-review-translation">ein <bpt id="1">&lt;b&gt;</bpt>fett<ept id="1">&lt;/b&gt;</ept> '
    '<ph id="2">{0}</ph> <it id="3" pos="open">&lt;i&gt;</it>x</target></trans-unit>',
    '<trans-unit id="attrs" resname="r" restype="x-button" xml:space="preserve"><source> %d files </source></trans-unit>',
    '<trans-unit id="only-source"><source>日本語 <x id="1"/></source></trans-unit>',
    '<trans-unit id="ctx"><source>Open %s</source><target state="final">Öffnen %s</target>'
    '<context-group><context context-type="x-po-msgctxt">menu</context></context-group></trans-unit>',
    '<trans-unit id="after"><source>Close</source><note>n</note></trans-unit>',
]

XLIFF2 = (
    '<?xml version="1.0" encoding="UTF-8"?>'
    '<xliff xmlns="urn:oasis:names:tc:xliff:document:2.0" version="2.0" srcLang="en" trgLang="de">'
    '<file id="f1"><unit id="u1"><notes><note>unit note</note></notes><segment id="s1" state="translated">'
    '<source>Click <pc id="1" dataRefStart="d1">here</pc> <ph id="2" dataRef="d2"/></source>'
    '<target>Klicke <pc id="1" dataRefStart="d1">hier</pc> <ph id="2" dataRef="d2"/></target></segment></unit>'
    '<unit id="u2"><segment id="s1"><source><sc id="1"/>Größe<ec startRef="1"/> {name}</source>'
    '<target><sc id="1"/>Size<ec startRef="1"/> {name}</target></segment></unit>'
    '<unit id="u3"><segment><source>Plain</source><target>Schlicht</target></segment></unit>'
    "</file></xliff>"
)

TMX_UNITS = [
    '<tu tuid="plain"><tuv xml:lang="en"><seg>Save</seg></tuv><tuv xml:lang="de"><seg>Speichern</seg></tuv></tu>',
    '<tu tuid="codes"><note>Kontext für</note><prop type="x-domain">UI</prop><prop type="x-project">Büro</prop>'
    '<tuv xml:lang="en"><seg><bpt i="1">&lt;b&gt;</bpt>Größe<ept i="1">&lt;/b&gt;</ept> <ph>{0}</ph></seg></tuv>'
    '<tuv xml:lang="de"><seg><bpt i="1">&lt;b&gt;</bpt>Size<ept i="1">&lt;/b&gt;</ept> <ph>{0}</ph></seg></tuv></tu>',
    '<tu tuid="more"><tuv xml:lang="en"><seg><it pos="begin">&lt;i&gt;</it>a <hi type="x">b</hi> '
    '<ut>&lt;u&gt;</ut>%s</seg></tuv><tuv xml:lang="fr"><seg><it pos="begin">&lt;i&gt;</it>c</seg></tuv></tu>',
    '<tu tuid="attrs" changedate="20200101T000000Z" creationid="me"><tuv xml:lang="en"><seg>x</seg></tuv>'
    '<tuv xml:lang="de"><seg>y</seg></tuv></tu>',
    '<tu><tuv xml:lang="en"><seg>no id <ph x="1"/></seg></tuv><tuv xml:lang="de"><seg>keine</seg></tuv></tu>',
    '<tu tuid="po"><prop type="x-po-msgctxt">menu</prop><tuv xml:lang="en"><seg>Open</seg></tuv></tu>',
]


def extracted(extractor, single_target: str | None = None):
    units = dict(extractor.extract(runtime_placeholders=False, inline_placeholders=False))
    if single_target is not None:
        _collapse_single_target(units, single_target)
    return units


def assert_same_units(materialized, expected):
    assert materialized is not None, "materialize_interchange declined"
    assert list(materialized.data) == list(expected)
    for unit_id, unit in expected.items():
        assert materialized.data[unit_id] == unit, unit_id


@pytest.mark.parametrize(
    ("name", "content", "fmt", "complex_units"),
    [
        # Inline codes are the reader's own; a context group is left to the element road.
        ("v12.xlf", xliff12("".join(XLIFF12_UNITS)), "xliff", ["ctx"]),
        ("v2.xlf", XLIFF2, "xliff", []),
        ("codes.tmx", tmx14("".join(TMX_UNITS)), "tmx", ["po"]),
    ],
)
def test_complex_units_are_built_as_the_element_road_builds_them(write_file, name, content, fmt, complex_units):
    path = write_file(name, content)
    records = native.Reader(path, fmt).read_batch()
    assert [record[1] for record in records if record[0]] == complex_units
    materialized = native.materialize_interchange(path, fmt)
    if fmt == "xliff":
        expected = extracted(XliffExtractor(path), "de")
    else:
        expected = extracted(TmxExtractor(path))
    assert_same_units(materialized, expected)
    tagged = [unit_id for unit_id, unit in materialized.data.items() if unit.tags is not None]
    assert tagged, "no unit kept its inline codes"


def test_tmx_reading_options_reach_the_element_road(write_file):
    path = write_file("codes.tmx", tmx14("".join(TMX_UNITS)))
    materialized = native.materialize_interchange(path, "tmx", "en", "de", "shop", "text_status")
    expected = extracted(TmxExtractor(path, "en", "de", "shop", False, TmxParseMode.TEXT_WITH_STATUS))
    assert_same_units(materialized, expected)
    assert materialized.data["codes"].extensions["domain"] == "shop"


@pytest.mark.parametrize(
    ("name", "content", "importer"),
    [
        ("v12.xlf", xliff12("".join(XLIFF12_UNITS)), import_xliff),
        ("v2.xlf", XLIFF2, import_xliff),
        ("codes.tmx", tmx14("".join(TMX_UNITS)), import_tmx),
    ],
)
@pytest.mark.parametrize("include_tags", [False, True])
def test_whole_imports_give_the_same_document_on_both_roads(write_file, name, content, importer, include_tags):
    path = write_file(name, content)
    native_road = importer(path, progress=False, include_tags=include_tags)
    # The progress bar sends the import down the extractor road.
    extractor_road = importer(path, progress=True, include_tags=include_tags)
    assert native_road == extractor_road


def test_an_element_road_error_fails_the_call_as_on_the_extractor_road(write_file):
    # The native reader leaves namespace prefixes to lxml, which refuses an
    # undeclared one in the unit's fragment.
    path = write_file("a.xlf", xliff12('<trans-unit id="a"><source>x</source></trans-unit>'
                                       '<trans-unit id="b"><source><q:y/>y</source></trans-unit>'))
    message = "^invalid XML: Namespace prefix q on y is not defined .* in translation unit 'b' of " + re.escape(str(path)) + "$"
    with pytest.raises(ValueError, match=message):
        native.materialize_interchange(path, "xliff")
    with pytest.raises(ValueError, match=message):
        list(XliffExtractor(path).extract())
