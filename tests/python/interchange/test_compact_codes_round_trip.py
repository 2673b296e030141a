"""The codes a native read keeps as a compact record come back from it as
the element road reads them: paired, isolated and nested codes, a code
with sub content, runs of codes past the names the record spells in one
byte, and names and values that are almost, or exactly, the words the
record keeps once for every code (other cases, other lengths, a suffix),
each file with a plain unit beside the coded ones."""

from __future__ import annotations

from pathlib import Path

import pytest
from lxml import etree

import varno
from varno.native_bridge.read import records as native_readers

from .conftest import tmx14, tmx_unit, xliff12

XLIFF_NS = "{urn:oasis:names:tc:xliff:document:1.2}"
CONTAINERS = {"g", "mrk", "hi"}

# Values that are a word of the record's vocabulary, or one character off.
NEAR_WORDS = ("c16", "c63", "c64", "p31", "p32", "varno-ph-1", "{VARNO_P32}", "{VARNO_P33}", "@7", "0", "63", "64")
LONG_VALUE = "x-" + "long" * 13

XLIFF_SEGMENTS = {
    "paired": '<bpt id="1">&lt;b&gt;</bpt>bold<ept id="1">&lt;/b&gt;</ept> text',
    "isolated": 'a <it id="1" pos="open">&lt;i&gt;</it>b <x id="2"/> <bx id="3" rid="9"/>c',
    "nested": '<g id="1" ctype="bold">a <g id="2" ctype="italic">b <g id="3">{0}</g></g></g> c',
    "sub": '<ph id="1">&lt;a title="<sub>t <g id="2">u</g></sub>"&gt;</ph> d',
    "odd spellings": (
        '<g id="1" ctype="BOLD">a</g><g id="2" ctype="X-Bold">b</g><x id="3" ctype="Lb"/>'
        '<x id="ID" ctype="{http://www.w3.org/XML/1998/namespace}lang"/><x id="" ctype=""/>'
        + "".join(f'<x id="{value}" ctype="{value}"/>' for value in NEAR_WORDS)
        + f'<ph id="4" ctype="{LONG_VALUE}">c16</ph> e'
    ),
    "many codes": " ".join(f'<x id="{i}"/>' for i in range(70)) + ' <g id="g">f</g>',
}

TMX_SEGMENTS = {
    "paired": '<bpt i="1" x="1">&lt;b&gt;</bpt>bold<ept i="1">&lt;/b&gt;</ept> text',
    "isolated": 'a <it pos="begin" x="2">&lt;i&gt;</it>b <ut>&lt;u/&gt;</ut> <ph x="3">{0}</ph>c',
    "nested": '<hi type="bold">a <hi type="italic">b <hi x="9">c</hi></hi></hi> d',
    "sub": '<ph x="1" type="index">&lt;a t="<sub datatype="html">t <ph x="2">u</ph></sub>"&gt;</ph> e',
    "odd spellings": (
        '<hi type="BOLD">a</hi><hi type="X-Bold">b</hi><it pos="END" x="3">&lt;/i&gt;</it>'
        '<ph x="" type="" assoc="P">p</ph>'
        + "".join(f'<ph x="{value}" type="{value}">{value}</ph>' for value in NEAR_WORDS)
        + f'<ph x="4" type="{LONG_VALUE}">c16</ph> f'
    ),
    "many codes": " ".join(f'<ph x="{i}">&lt;br/&gt;</ph>' for i in range(70)) + ' <hi x="h">g</hi>',
}


def _xliff(segment: str) -> str:
    plain = '<trans-unit id="plain"><source>Plain {0} text</source><target>Schlicht</target></trans-unit>'
    coded = f'<trans-unit id="coded"><source>{segment}</source><target>DE {segment}</target></trans-unit>'
    return xliff12(plain + coded)


def _tmx(segment: str) -> str:
    return tmx14(tmx_unit("Plain {0} text", "Schlicht", "plain") + tmx_unit(segment, f"DE {segment}", "coded"))


def _codes_as_written(segment) -> list[tuple[str, dict[str, str], str | None]]:
    """Each code of a segment as lxml reads its element: name, attributes
    and, for a code of one element, the text of its content."""
    codes = []
    for child in segment:
        name = etree.QName(child).localname
        attributes = dict(child.attrib)
        if name in CONTAINERS:
            codes.append((name, attributes, None))
            codes.extend(_codes_as_written(child))
            codes.append((name, attributes, None))
        else:
            codes.append((name, attributes, "".join(child.itertext()) or None))
    return codes


def _codes_as_read(tag_map) -> list[tuple[str, dict[str, str], str | None]]:
    return [
        (
            code.original_name,
            {name: value for name, value in code.attributes.items() if not name.startswith("varno.")},
            code.original_text,
        )
        for code in tag_map.values()
        if code.original_name is not None
    ]


def _source_segment(path: Path):
    tree = etree.parse(str(path))
    found = tree.findall(f".//{XLIFF_NS}trans-unit[@id='coded']/{XLIFF_NS}source")
    return found[0] if found else tree.findall(".//tu[@tuid='coded']/tuv/seg")[0]


def _read(path: Path):
    document = varno.parse.file(str(path))
    kept_compact = {unit_id: unit._lean_tags is not None for unit_id, unit in document.data.items()}
    return document.data, kept_compact


@pytest.mark.parametrize(
    ("suffix", "segment"),
    [(".xlf", _xliff(seg)) for seg in XLIFF_SEGMENTS.values()] + [(".tmx", _tmx(seg)) for seg in TMX_SEGMENTS.values()],
    ids=[f"xliff-{case}" for case in XLIFF_SEGMENTS] + [f"tmx-{case}" for case in TMX_SEGMENTS],
)
def test_the_compact_record_gives_the_element_roads_codes(tmp_path: Path, monkeypatch, suffix: str, segment: str):
    path = tmp_path / f"in{suffix}"
    path.write_text(segment, encoding="utf-8")
    native, kept_compact = _read(path)
    # The coded unit's codes were read into a compact record, not built.
    assert kept_compact["coded"]
    monkeypatch.setattr(native_readers, "RICH_UNITS", False)
    reference, _ = _read(path)
    assert list(native) == list(reference) == ["plain", "coded"]
    for unit_id, unit in native.items():
        assert unit == reference[unit_id], unit_id
    # Both roads meet the encoding: the names and values are those written.
    assert _codes_as_read(native["coded"].tags.source_tag_map) == _codes_as_written(_source_segment(path))
