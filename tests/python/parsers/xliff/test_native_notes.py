"""Units whose only rich content is notes are read natively, as simple
records; they must give exactly the units the element road builds."""

import pytest

import varno._interchange_native as native
from varno.xliff.reader import XliffExtractor

NS12 = "urn:oasis:names:tc:xliff:document:1.2"

RICH_UNITS = [
    '<trans-unit id="a"><source>Save</source><note>Button label</note></trans-unit>',
    '<trans-unit id="b"><source>Open</source><target state="translated">Öffnen</target>'
    '<note from="po-translator">check length</note><note from="developer" priority="2">  menu  </note></trans-unit>',
    '<trans-unit id="c"><source>Größe — 日本語</source><note priority="1" annotates="source">説明 ü</note></trans-unit>',
    '<trans-unit id="d"><source>x</source><note/><note>   </note><note><![CDATA[a <b> & c]]></note></trans-unit>',
    '<trans-unit id="e" xml:space="preserve"><source> y </source><note>t &amp; u &#x263A;</note></trans-unit>',
    '<trans-unit id="f[0]"><source>%d file</source><note>plural</note></trans-unit>'
    '<trans-unit id="f[1]"><source>%d files</source><note>plural</note></trans-unit>',
]


@pytest.fixture
def document(tmp_path):
    path = tmp_path / "notes.xlf"
    path.write_text(
        f'<xliff xmlns="{NS12}" version="1.2"><file source-language="en" target-language="de" original="app"'
        f' datatype="plaintext"><body>{"".join(RICH_UNITS)}</body></file></xliff>',
        encoding="utf-8",
    )
    return str(path)


def fragment(unit_xml: str) -> bytes:
    return f'<varno-fragment xmlns="{NS12}">{unit_xml}</varno-fragment>'.encode()


def test_note_units_are_simple_and_equal_to_the_element_road(document):
    records = native.Reader(document, "xliff").read_batch()
    units = "".join(RICH_UNITS).replace("</trans-unit>", "</trans-unit>\0").split("\0")[:-1]
    assert [record[1] for record in records] == ["a", "b", "c", "d", "e", "f[0]", "f[1]"]
    assert not any(record[0] for record in records)
    simple_road = XliffExtractor(document)
    element_road = XliffExtractor(document)
    for record, unit_xml in zip(records, units):
        complex_record = (True, *record[1:6], dict(record[6]), fragment(unit_xml))
        simple = simple_road._native_record((*record[:6], dict(record[6]), None))
        element = element_road._native_record(complex_record)
        assert simple == element
    assert [c.context for c in simple_road._native_record(records[3])[1].comments] == ["", "", "a <b> & c"]


def test_notes_with_markup_or_comments_stay_on_the_element_road(tmp_path):
    path = tmp_path / "marked.xlf"
    path.write_text(
        f'<xliff xmlns="{NS12}" version="1.2"><file source-language="en" original="app"><body>'
        '<trans-unit id="a"><source>s</source><note>a <b>bold</b> note</note></trans-unit>'
        '<trans-unit id="b"><source>s</source><note>before<!-- c -->after</note></trans-unit>'
        "</body></file></xliff>",
        encoding="utf-8",
    )
    records = native.Reader(str(path), "xliff").read_batch()
    assert [record[0] for record in records] == [True, True]
    items = dict(XliffExtractor(str(path)).extract())
    assert [c.context for c in items["a"].comments] == ["a"]
    assert [c.context for c in items["b"].comments] == ["before"]


def test_materialize_reads_note_units_as_the_extractor_does(document):
    materialized = native.materialize_interchange(document, "xliff")
    assert materialized is not None
    extracted = dict(XliffExtractor(document).extract(runtime_placeholders=False, inline_placeholders=False))
    for unit_id in ("a", "b", "c", "d", "e"):
        unit = materialized.data[unit_id]
        assert unit.comments == extracted[unit_id].comments
        assert not any(key.startswith("__varno") for key in unit.extensions)
