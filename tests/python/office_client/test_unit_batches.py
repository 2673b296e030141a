"""UNIT_BATCH frames: each unit of a batch is the unit its own UNIT frame
gives, whether the native decoder or the Python codec reads the batch; a
batch the decoder does not read exactly is left to the codec, which reads
it or refuses it naming the unit and the fault."""

from __future__ import annotations

import uuid

import pytest

from varno.office import code_projection, protocol
from varno.office.errors import OfficeProtocolError
from varno.office.unit_frames import UnitFrames

from test_native_unit_frames import EXTENSIONS, LIMIT, REQUEST, _general, _reference, codes, frame, unit

SHARED = {**EXTENSIONS, "office.source_fingerprint": "sha256:doc"}


def batch(*units: list, shared: dict | None = None) -> dict:
    return {"required": {"extensions": SHARED if shared is None else shared, "units": list(units)}}


def batch_frame(payload: object = None, **options: object) -> bytes:
    return frame(payload, kind=23, **options)


def units_of(data: bytes, *, link: bool = False, project: bool = False) -> UnitFrames:
    units = UnitFrames(REQUEST.bytes, LIMIT, link=link, fingerprint="sha256:doc", project=project)
    assert units.take([data], 0) == 1
    return units


def python_units(data: bytes) -> list:
    return protocol.unit_batch_to_data(protocol.decode_frame(data, LIMIT).payload)


# Batches as the worker writes them, each beside the UNIT payloads of its units.
TAKEN = [
    (batch(["docx:body:p/0", "Plain", [], {}]),
     [unit("docx:body:p/0", "Plain", extensions=SHARED)]),
    (batch(["a", "Größe ändern — 日本 😀", [1, 0, 5, 2, 6, 12], {}], ["b", "", [], {}]),
     [unit("a", "Größe ändern — 日本 😀", extensions=SHARED, codes=codes((1, 0, 5), (2, 6, 12))),
      unit("b", "", extensions=SHARED)]),
    (batch(["alt", "A picture", [], {"office.alt_text": "true", "office.gone": None}]),
     [unit("alt", "A picture", extensions={**SHARED, "office.alt_text": "true", "office.gone": None})]),
    (batch(["p", "tab\tnew\nline \"q\" \\", [], {}], shared={"office.part": "ppt/slides/slide1.xml",
                                                                 "office.area": None}),
     [unit("p", "tab\tnew\nline \"q\" \\", extensions={"office.part": "ppt/slides/slide1.xml"})]),
    (batch(shared={}), []),
    # A fifth member: each code's read ranks, a pair per code.
    (batch(["cap", "Table : R", [1, 0, 6, 2, 6, 6], {}, [1, 3, 2, 0]]),
     [unit("cap", "Table : R", extensions=SHARED,
           codes=[{"id": 1, "start": 0, "end": 6, "order": 1, "end_order": 3},
                  {"id": 2, "start": 6, "end": 6, "order": 2, "end_order": 0}])]),
    # Codes the client sets aside: the unit comes without tags.
    (batch(["c", "abc", [1, 0, 4], {}], ["d", "abc", [1, 1, 1], {}], ["e", "abcdef", [1, 2, 4, 2, 3, 5], {}]),
     [unit("c", "abc", extensions=SHARED, codes=codes((1, 0, 4))),
      unit("d", "abc", extensions=SHARED, codes=codes((1, 1, 1))),
      unit("e", "abcdef", extensions=SHARED, codes=codes((1, 2, 4), (2, 3, 5)))]),
]


# Batches written otherwise than the worker writes them: JSON the decoder
# reads as the codec does.
TAKEN_RAW = [
    (b' {\t"required" : {\r\n"extensions" : { "k" : "v" } , "units" : [ [ "a" , "x" , [ 1 , 0 , 1 ] , { } ] ] } } ',
     [unit("a", "x", extensions={"k": "v"}, codes=codes((1, 0, 1)))]),
    (b'{"required":{"extensions":{},"units":[["\\u0061\\/b","caf\\u00E9 \\uD83D\\uDE00 \\"q\\" \\\\ \\n\\t\\b\\f\\r'
     b'\\u0000",[],{}]]}}',
     [unit("a/b", "café 😀 \"q\" \\ \n\t\b\f\r\x00", extensions={})]),
    ('{"required":{"extensions":{"k":"ünï"},"units":[["a","日本😀 ﻿",[0,0,1],{}]]}}'.encode(),
     [unit("a", "日本😀 \ufeff", extensions={"k": "ünï"}, codes=codes((0, 0, 1)))]),
    (b'{"required":{"extensions":{},"units":[["a","xy",[18446744073709551615,0,1],{}]]}}',
     [unit("a", "xy", extensions={}, codes=codes((2 ** 64 - 1, 0, 1)))]),
]


@pytest.mark.parametrize(("raw", "equivalents"), TAKEN_RAW, ids=range(len(TAKEN_RAW)))
def test_the_decoder_reads_batch_json_as_the_codec_does(raw, equivalents):
    data = batch_frame(raw=raw)
    expected = [protocol.unit_payload_to_data(equivalent) for equivalent in equivalents]
    assert python_units(data) == expected
    native = units_of(data).items
    assert native == expected
    assert [repr(item) for item in native] == [repr(item) for item in expected]


@pytest.mark.parametrize(("payload", "equivalents"), TAKEN, ids=range(len(TAKEN)))
def test_a_batch_gives_the_units_of_its_unit_frames(payload, equivalents):
    data = batch_frame(payload)
    expected = [protocol.unit_payload_to_data(equivalent) for equivalent in equivalents]
    assert python_units(data) == expected
    native = units_of(data).items
    assert native == expected
    assert [repr(item) for item in native] == [repr(item) for item in expected]


# Batches of other shapes: the decoder leaves each to the codec, which reads
# it as it stands or refuses it.
LEFT = [
    (batch_frame(raw=b'{"required":{"extensions":{"k":"a","k":"b"},"units":[["a","x",[],{}]]}}'),
     [unit("a", "x", extensions={"k": "b"})]),
    (batch_frame(batch(["a", "x", [], {"office.part": "own"}])),
     [unit("a", "x", extensions={**SHARED, "office.part": "own"})]),
    (batch_frame(batch(["a", "x", [], {}]), request=uuid.uuid4()), None),
    (batch_frame({"required": {"extensions": SHARED, "units": [["a", "x", [], {}]]}, "later": 1}),
     [unit("a", "x", extensions=SHARED)]),
    (batch_frame(batch(["a", "x", [], {"k": 1}])), [unit("a", "x", extensions={**SHARED, "k": "1"})]),
    (batch_frame(batch(["a", "Twice the same id", [1, 0, 5, 1, 6, 9], {}])),
     [unit("a", "Twice the same id", extensions=SHARED, codes=codes((1, 0, 5), (1, 6, 9)))]),
    (batch_frame(batch(["a", "x", [1, 0, 1, 2], {}])), "unit a: codes are not triples of integers"),
    (batch_frame(batch(["a", "x", [1, 0, True], {}])), "unit a: codes are not triples of integers"),
    (batch_frame(batch(["a", "x", [-1, 0, 1], {}])), [unit("a", "x", extensions=SHARED, codes=codes((-1, 0, 1)))]),
    (batch_frame(batch(["a", "x", [], []])), "unit a: its own extensions are not an object"),
    (batch_frame(batch(["a", "x", [1, 0, 1], {}, [1]])), "unit a: code orders are not one pair per code"),
    (batch_frame(batch(["a", "x", [1, 0, 1], {}, [1, -1]])), "unit a: code orders are not integers"),
    (batch_frame(batch(["a", "x", [1, 0, 1], {}, {}])), "unit a: code orders are not integers"),
    (batch_frame(batch(["a", "x", []])), "unit 0 is not a list of four or five members"),
    (batch_frame(batch(["ok", "x", [], {}], [5, "x", [], {}])), "unit 1 has no text id and source"),
    (batch_frame(batch({"unit_id": "a"})), "unit 0 is not a list of four or five members"),
    (batch_frame({"required": {"units": []}}), "the shared extensions are not an object"),
    (batch_frame({"required": {"extensions": {}, "units": {}}}), "the units are not a list"),
    (batch_frame({"required": [1]}), "the required object is missing"),
    # JSON the decoder leaves to the codec's parser.
    (batch_frame(raw=b'{"required":{"extensions":{},"units":[["a","\\ud800",[],{}]]}}'),
     [unit("a", "\ud800", extensions={})]),
    (batch_frame(raw=b'{"required":{"extensions":{},"units":[["a","xy",[18446744073709551616,0,1],{}]]}}'),
     [unit("a", "xy", extensions={}, codes=codes((2 ** 64, 0, 1)))]),
    (batch_frame(raw=b'{"required":{"extensions":{},"units":[["a","x",[],{"k":true,"n":[[["deep"]]]}]]}}'),
     [unit("a", "x", extensions={"k": "true", "n": '[[["deep"]]]'})]),
    (batch_frame(raw=b'{"required":{"extensions":{},"units":[["a","x",[1.5,0,1],{}]]}}'),
     "unit a: codes are not triples of integers"),
    (batch_frame(raw=b'{"required":{"extensions":{},"units":[["a","\xff",[],{}]]}}'), ("invalid", "")),
    (batch_frame(raw=b'{"required":{"extensions":{},"units":[["a","\xc0\xaf",[],{}]]}}'), ("invalid", "")),
    (batch_frame(raw=b'{"required":{"extensions":{},"units":[["a","x",[01,0,1],{}]]}}'), ("invalid", "")),
    (batch_frame(raw=b'{"required":{"extensions":{},"units":[]}} x'), ("invalid", "")),
]


@pytest.mark.parametrize(("data", "expected"), LEFT, ids=range(len(LEFT)))
def test_the_decoder_leaves_other_batches_to_the_codec(data, expected):
    units = UnitFrames(REQUEST.bytes, LIMIT, link=False, fingerprint="", project=False)
    assert units.take([data], 0) == 0
    if expected is None:
        return
    if isinstance(expected, str):
        with pytest.raises(OfficeProtocolError, match="^Office unit batch is malformed: " + expected + "$"):
            python_units(data)
        return
    if isinstance(expected, tuple):
        with pytest.raises(OfficeProtocolError, match="^Office protocol payload is not valid JSON"):
            python_units(data)
        return
    assert python_units(data) == [protocol.unit_payload_to_data(equivalent) for equivalent in expected]


def test_batches_and_unit_frames_link_and_project_as_one_stream():
    # The same units as UNIT frames read by the codec, and as batches and
    # UNIT frames mixed read by the decoder, linked and projected.
    stream = [
        unit("docx:body:p/0", "Plain first", extensions=SHARED),
        unit("docx:body:p/1", "Bold words then plain", extensions=SHARED, codes=codes((1, 0, 10))),
        unit("docx:body:p/2", "Has a %s placeholder", extensions=SHARED, codes=codes((1, 0, 3))),
        unit("docx:header/1:p/0", "Other part", extensions={**SHARED, "office.part": "word/header1.xml"}),
        unit("docx:header/1:p/1", "Same part ünï", extensions={**SHARED, "office.part": "word/header1.xml"},
             codes=codes((3, 0, 4), (4, 5, 7))),
        unit("docx:body:alt/9", "A picture", extensions={**SHARED, "office.alt_text": "true"}),
    ]
    header = {**SHARED, "office.part": "word/header1.xml"}
    frames = [
        batch_frame(batch(["docx:body:p/0", "Plain first", [], {}],
                          ["docx:body:p/1", "Bold words then plain", [1, 0, 10], {}])),
        frame(stream[2]),
        batch_frame(batch(["docx:header/1:p/0", "Other part", [], {}],
                          ["docx:header/1:p/1", "Same part ünï", [3, 0, 4, 4, 5, 7], {}], shared=header)),
        batch_frame(batch(["docx:body:alt/9", "A picture", [], {"office.alt_text": "true"}])),
    ]
    expected = _reference([frame(payload) for payload in stream])
    units = UnitFrames(REQUEST.bytes, LIMIT, link=True, fingerprint="sha256:doc", project=True)
    assert units.take(frames[:2], 0) == 2
    for unit_id, data in python_units(frames[2]):
        units.add(unit_id, data)
    assert units.take(frames, 3) == 4
    got = list(code_projection.project_marked_office_items(units.items, units.unprojected, _general()))
    assert got == expected
    assert [repr(data) for _, data in got] == [repr(data) for _, data in expected]
