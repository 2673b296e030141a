"""The ordinary attributes of XLIFF units are read by the native reader
itself: such a unit stays simple and gives the unit the element road gives
when the same unit reaches it as a fragment."""

import pytest

import varno._interchange_native as native
from varno.xliff.reader import XliffExtractor

_V12 = "urn:oasis:names:tc:xliff:document:1.2"
_V2 = "urn:oasis:names:tc:xliff:document:2.0"

_BODY12 = '<source xml:space="preserve">Hello %s</source><target state="translated">Hallo %s</target>'

V12_UNITS = [
    ("resname", 'resname="greeting"'),
    ("restype", 'restype="x-button"'),
    ("gettext header", 'restype="x-gettext-domain-header"'),
    ("empty restype", 'restype=""'),
    ("approved", 'approved="yes"'),
    ("translate", 'translate="no"'),
    ("datatype", 'datatype="html"'),
    ("extradata", 'extradata="a&amp;b"'),
    ("help-id", 'help-id="h1"'),
    ("width", 'maxwidth="20" size-unit="char"'),
    ("phase", 'phase-name="review"'),
    ("space", 'xml:space="preserve"'),
    ("all", 'resname="r" restype="x-label" approved="no" translate="yes" datatype="plaintext" extradata="e" '
            'help-id="7" maxwidth="3" size-unit="pixel" phase-name="p" xml:space="default"'),
    # Attributes the element road passes over leave the unit simple too.
    ("coordinates", 'coord="1;2;3;4"'),
    ("minimum width", 'minwidth="2"'),
    ("style", 'css-style="x"'),
    ("language", 'xml:lang="de"'),
    ("a tool's own", 'okp:k="v" xmlns:okp="urn:okp"'),
]

V2_UNITS = [
    ("name", 'name="greeting"', ""),
    ("translate", 'translate="no"', ""),
    ("resegment", 'canResegment="no"', 'canResegment="yes"'),
    ("directions", 'srcDir="ltr" trgDir="rtl"', ""),
    ("all", 'name="n" translate="yes" canResegment="no" srcDir="auto" trgDir="ltr"', 'state="final"'),
]


def _v12_file(unit: str) -> str:
    return (
        f'<?xml version="1.0" encoding="UTF-8"?><xliff version="1.2" xmlns="{_V12}">'
        '<file original="f.txt" datatype="plaintext" source-language="en" target-language="de"><body>'
        f"{unit}</body></file></xliff>"
    )


def _v2_file(unit_attributes: str, segment: str) -> str:
    return (
        f'<?xml version="1.0" encoding="UTF-8"?><xliff xmlns="{_V2}" version="2.0" srcLang="en" trgLang="de">'
        f'<file id="f1"><unit id="u" {unit_attributes}>{segment}</unit></file></xliff>'
    )


def _both_roads(path: str, unit_xml: str, namespace: str):
    extractor = XliffExtractor(path)
    extractor._initialize_from_file()
    (record,) = native.Reader(path, "xliff").read_batch()
    assert record[0] is False, "the unit was handed to the element road"
    native_road = extractor._native_record(record)
    # The same unit as the native reader hands a complex one on.
    fragment = f'<varno-fragment xmlns="{namespace}">{unit_xml}</varno-fragment>'.encode()
    element_road = extractor._native_record((True, *record[1:7], fragment))
    return native_road, element_road


@pytest.mark.parametrize(("label", "attributes"), V12_UNITS, ids=[row[0] for row in V12_UNITS])
def test_xliff12_unit_attributes_are_read_as_the_element_road_reads_them(write_file, label, attributes):
    unit = f'<trans-unit id="a" {attributes}>{_BODY12}</trans-unit>'
    path = write_file("a.xlf", _v12_file(unit))
    native_road, element_road = _both_roads(path, unit, _V12)
    assert native_road == element_road


@pytest.mark.parametrize(("label", "unit_attributes", "segment_attributes"), V2_UNITS, ids=[row[0] for row in V2_UNITS])
def test_xliff2_unit_attributes_are_read_as_the_element_road_reads_them(
    write_file, label, unit_attributes, segment_attributes
):
    segment = f'<segment id="s" {segment_attributes}><source>Hello {{0}}</source><target>Hallo {{0}}</target></segment>'
    path = write_file("a.xlf", _v2_file(unit_attributes, segment))
    native_road, element_road = _both_roads(path, segment, _V2)
    assert native_road == element_road


@pytest.mark.parametrize(
    "attributes", ['coord="1;2;3;4"', 'minwidth="2"', 'css-style="x"', 'xml:lang="de"'],
)
def test_other_unit_attributes_go_to_the_element_road_when_the_reader_reads_no_rich_units(write_file, attributes):
    path = write_file("a.xlf", _v12_file(f'<trans-unit id="a" {attributes}>{_BODY12}</trans-unit>'))
    (record,) = native.Reader(path, "xliff", rich_units=False).read_batch()
    assert record[0] is True


def test_gettext_header_unit_keeps_its_resource_type_on_every_road(write_file):
    unit = '<trans-unit id="h" restype="x-gettext-domain-header"><source></source><target>Language: de\\n</target></trans-unit>'
    path = write_file("a.xlf", _v12_file(unit + f'<trans-unit id="b">{_BODY12}</trans-unit>'))
    materialized = native.materialize_interchange(path, "xliff")
    extracted = dict(XliffExtractor(path).extract(runtime_placeholders=False, inline_placeholders=False))
    assert materialized.data["h"].extensions["xliff_restype"] == "x-gettext-domain-header"
    assert extracted["h"].extensions == materialized.data["h"].extensions
