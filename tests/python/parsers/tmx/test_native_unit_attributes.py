"""The attributes of a TMX `tu` are read by the native reader itself: such a
unit stays simple and gives the unit the element road gives when the same
unit reaches it as a fragment, on the record road and the whole-file build."""

import pytest

import varno._interchange_native as native
from varno.tmx.reader.extraction import TmxExtractor
from varno.tmx.reader.models import TmxParseMode

_VARIANTS = '<tuv xml:lang="en"><seg>Save %s</seg></tuv><tuv xml:lang="de"><seg>Speichern %s</seg></tuv>'

# (label, attributes of the tu, what stands before its variants)
UNITS = [
    ("creationdate", 'creationdate="20240101T120000Z"', ""),
    ("changedate", 'changedate="20240202T080000Z"', ""),
    ("empty changedate", 'changedate=""', ""),
    ("empty creationdate", 'creationdate=""', ""),
    ("creationid alone", 'creationid="ann"', ""),
    ("creationid with a date", 'creationid="ann" creationdate="20240101T120000Z"', ""),
    ("changeid", 'changeid="bob"', ""),
    ("lastusagedate", 'lastusagedate="20240303T000000Z"', ""),
    ("usagecount", 'usagecount="7"', ""),
    ("empty usagecount", 'usagecount=""', ""),
    ("usagecount not a number", 'usagecount="seven"', ""),
    ("usagecount of another script", 'usagecount="\u0663"', ""),
    ("usagecount too large", 'usagecount="123456789012345678901234"', ""),
    ("header attributes", 'srclang="en" datatype="plaintext" segtype="sentence" o-encoding="utf-8" o-tmf="x"', ""),
    ("unknown and xml attributes", 'x-tool="t" xml:lang="en" xml:space="preserve"', ""),
    ("no tuid", 'creationdate="20240101T120000Z"', ""),
    (
        "every attribute",
        'creationdate="20240101T120000Z" creationid="ann" changedate="20240202T080000Z" changeid="bob" '
        'lastusagedate="20240303T000000Z" usagecount="12" srclang="en" datatype="html" segtype="block" '
        'o-encoding="utf-8" o-tmf="x" xml:lang="en"',
        "",
    ),
    ("with notes", 'changedate="20240202T080000Z" creationid="ann"', "<note>first</note><note>  second </note>"),
    (
        "with props",
        'changedate="20240202T080000Z" creationid="ann" usagecount="3"',
        '<prop type="x-project">Büro</prop><prop type="x-context">ctx</prop><prop type="Client">ACME</prop>'
        '<prop type="x-note">a note</prop><prop type="status">approved</prop>',
    ),
    ("empty note", 'creationid="ann"', "<note>   </note>"),
    ("entity in a value", 'creationid="a &amp; b" changeid="&#x41;"', ""),
]
# Counts the records cannot carry go to the element road.
_COMPLEX = {"usagecount of another script", "usagecount too large"}


def _unit(label: str, attributes: str, before: str) -> str:
    tuid = "" if label == "no tuid" else 'tuid="u" '
    return f"<tu {tuid}{attributes}>{before}{_VARIANTS}</tu>"


def _file(units: list[str]) -> str:
    return (
        '<?xml version="1.0" encoding="UTF-8"?><tmx version="1.4"><header srclang="en" creationtool="t" '
        'creationtoolversion="1" datatype="plaintext" segtype="sentence" adminlang="en" o-tmf="x"/>'
        f"<body>{''.join(units)}</body></tmx>"
    )


def _opened(path: str, mode: TmxParseMode) -> TmxExtractor:
    extractor = TmxExtractor(path, mode=mode)
    reader = extractor._ensure_native_reader()
    extractor._sync_native_metadata(reader)
    reader.close()
    return extractor


@pytest.mark.parametrize("mode", [TmxParseMode.FULL, TmxParseMode.TEXT_WITH_STATUS, TmxParseMode.TEXT])
@pytest.mark.parametrize(("label", "attributes", "before"), UNITS, ids=[row[0] for row in UNITS])
def test_unit_attributes_are_read_as_the_element_road_reads_them(tmp_path, label, attributes, before, mode):
    unit_xml = _unit(label, attributes, before)
    path = tmp_path / "a.tmx"
    path.write_text(_file([unit_xml]), encoding="utf-8")
    (record,) = native.Reader(str(path), "tmx", mode=mode.value).read_batch()
    assert record[0] is (label in _COMPLEX and mode == TmxParseMode.FULL)
    if record[0]:
        return
    native_road = _opened(str(path), mode)._native_record((*record[:6], dict(record[6]), None))
    fragment = f"<varno-fragment>{unit_xml}</varno-fragment>".encode()
    element_road = _opened(str(path), mode)._native_record((True, *record[1:6], dict(record[6]), fragment))
    assert native_road == element_road
    assert not any(key.startswith("__varno") for key in native_road[1].extensions)


@pytest.mark.parametrize("placeholders", [False, True])
def test_the_whole_file_build_gives_the_units_of_the_extractor(tmp_path, placeholders):
    path = tmp_path / "all.tmx"
    # A count past 64 bits is a fault of projection on every road; it is left out here.
    rows = [row for row in UNITS if row[0] != "usagecount too large"]
    units = [_unit(*row).replace('tuid="u"', f'tuid="u{index}"') for index, row in enumerate(rows)]
    path.write_text(_file(units), encoding="utf-8")
    options = {"runtime_placeholders": placeholders, "inline_placeholders": placeholders}
    materialized = native.materialize_interchange(str(path), "tmx", **options)
    if placeholders:
        materialized = materialized[0]
    extracted = dict(TmxExtractor(str(path)).extract(**options))
    assert list(materialized.data) == list(extracted)
    for unit_id, unit in extracted.items():
        if not placeholders:
            assert materialized.data[unit_id] == unit, unit_id
        else:
            assert (materialized.data[unit_id].meta, materialized.data[unit_id].comments) == (unit.meta, unit.comments)
    dated = materialized.data["u0"]
    assert dated.meta.created == "20240101T120000Z"
    every = materialized.data[f"u{[row[0] for row in rows].index('every attribute')}"]
    carried = {"tu_datatype": "html", "tu_o-encoding": "utf-8", "tu_o-tmf": "x", "tu_segtype": "block", "tu_srclang": "en"}
    assert (every.meta.usage_count, every.meta.extensions) == (12, {"change_id": "bob", "usage_count_raw": "12", **carried})
    assert every.comments[0].origin.creator_id == "ann"
