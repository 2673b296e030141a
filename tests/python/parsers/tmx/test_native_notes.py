"""TMX units whose only rich content is notes are read natively, as simple
records; they must give exactly the units the element road builds."""

import varno._interchange_native as native
from varno.tmx.reader.extraction import TmxExtractor

RICH_UNITS = [
    '<tu tuid="a"><note>Button label</note><tuv xml:lang="en"><seg>Save</seg></tuv>'
    '<tuv xml:lang="de"><seg>Speichern</seg></tuv></tu>',
    '<tu tuid="b"><note>  first  </note><note>second — ü</note><tuv xml:lang="en"><seg>Open</seg></tuv></tu>',
    '<tu tuid="c"><note/><note>   </note><tuv xml:lang="en"><seg>Größe 日本語</seg></tuv>'
    '<tuv xml:lang="ja"><seg>サイズ</seg></tuv></tu>',
    '<tu tuid="d"><note><![CDATA[a <b> & c]]></note><note>t &amp; u</note><tuv xml:lang="en"><seg>x</seg></tuv></tu>',
]


def opened(path):
    extractor = TmxExtractor(str(path))
    reader = extractor._ensure_native_reader()
    extractor._sync_native_metadata(reader)
    reader.close()
    return extractor


def test_note_units_are_simple_and_equal_to_the_element_road(tmp_path):
    path = tmp_path / "notes.tmx"
    path.write_text(
        '<tmx version="1.4"><header srclang="en" creationtool="t" creationtoolversion="1" datatype="plaintext"'
        f' segtype="sentence" adminlang="en" o-tmf="x"/><body>{"".join(RICH_UNITS)}</body></tmx>',
        encoding="utf-8",
    )
    records = native.Reader(str(path), "tmx").read_batch()
    assert [record[1] for record in records] == ["a", "b", "c", "d"]
    assert not any(record[0] for record in records)
    simple_road, element_road = opened(path), opened(path)
    for record, unit_xml in zip(records, RICH_UNITS):
        complex_record = (True, *record[1:6], dict(record[6]), f"<varno-fragment>{unit_xml}</varno-fragment>".encode())
        simple = simple_road._native_record((*record[:6], dict(record[6]), None))
        element = element_road._native_record(complex_record)
        assert simple == element
    assert [c.context for c in simple_road._native_record(records[2])[1].comments] == [""]
    materialized = native.materialize_interchange(str(path), "tmx")
    assert materialized is not None
    extracted = dict(TmxExtractor(str(path)).extract(runtime_placeholders=False, inline_placeholders=False))
    for unit_id in ("a", "b", "c", "d"):
        assert materialized.data[unit_id].comments == extracted[unit_id].comments
        assert not any(key.startswith("__varno") for key in materialized.data[unit_id].extensions)


PROP_UNITS = [
    '<tu tuid="p1"><prop type="x-domain">UI</prop><prop type="x-project">Büro</prop><prop type="x-system">sys</prop>'
    '<tuv xml:lang="en"><seg>a</seg></tuv></tu>',
    '<tu tuid="p2"><note>n</note><prop type="x-context">ctx</prop><prop type="Comment"> c — ü </prop>'
    '<prop type="x-previous-id">p1</prop><prop type="x-next-source">b</prop><tuv xml:lang="en"><seg>a</seg></tuv></tu>',
    '<tu tuid="p3"><prop type="status">approved</prop><prop type="x-status">bogus</prop>'
    '<prop type="Client Name">ACME</prop><prop>untyped</prop><prop type="x-key"/><prop type="Client Name">ACME 2</prop>'
    '<tuv xml:lang="en"><seg>a</seg></tuv></tu>',
    '<tu tuid="p4"><prop type="x-note"><![CDATA[x & y]]></prop><note>   </note><prop type="x-next-id">p5</prop>'
    '<tuv xml:lang="en"><seg>a</seg></tuv><tuv xml:lang="de"><seg>b</seg></tuv></tu>',
]


def test_prop_units_are_simple_and_equal_to_the_element_road(tmp_path):
    path = tmp_path / "props.tmx"
    path.write_text(
        f'<tmx version="1.4"><header srclang="en"/><body>{"".join(PROP_UNITS)}</body></tmx>', encoding="utf-8"
    )
    records = native.Reader(str(path), "tmx").read_batch()
    assert not any(record[0] for record in records)
    simple_road, element_road = opened(path), opened(path)
    for record, unit_xml in zip(records, PROP_UNITS):
        complex_record = (True, *record[1:6], dict(record[6]), f"<varno-fragment>{unit_xml}</varno-fragment>".encode())
        simple = simple_road._native_record((*record[:6], dict(record[6]), None))
        element = element_road._native_record(complex_record)
        assert simple == element
    third = simple_road._native_record(records[2])[1]
    assert third.status.value == "approved"
    assert third.extensions["property.client_name"] == "ACME 2"
    materialized = native.materialize_interchange(str(path), "tmx")
    assert materialized is not None
    extracted = dict(TmxExtractor(str(path)).extract(runtime_placeholders=False, inline_placeholders=False))
    for unit_id, unit in extracted.items():
        assert materialized.data[unit_id] == unit, unit_id


def test_gettext_props_and_props_inside_variants_stay_on_the_element_road(tmp_path):
    path = tmp_path / "po.tmx"
    path.write_text(
        '<tmx version="1.4"><header srclang="en"/><body>'
        '<tu tuid="g"><prop type="x-po-msgctxt">menu</prop><tuv xml:lang="en"><seg>a</seg></tuv></tu>'
        '<tu tuid="v"><tuv xml:lang="en"><prop type="x-domain">UI</prop><seg>a</seg></tuv></tu>'
        '<tu tuid="m"><prop type="x-domain">U<!-- c -->I</prop><tuv xml:lang="en"><seg>a</seg></tuv></tu>'
        "</body></tmx>",
        encoding="utf-8",
    )
    assert [record[0] for record in native.Reader(str(path), "tmx").read_batch()] == [True, True, True]
