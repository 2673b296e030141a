"""UNIT frames read by the native decoder against the Python codec.

For every payload the decoder either builds exactly the unit
`unit_payload_to_data` builds, or leaves the frame for the codec, which
then gives its own unit or error. Linked and projected units equal what the
linker and the projection make of the codec's units, across batch
boundaries and with units the codec read in between.
"""

from __future__ import annotations

import json
import uuid

import pytest

from varno.data.structure import Data
from varno.office import code_projection, protocol
from varno.office.unit_frames import UnitFrames
from varno.office.units import _with_adjacent_context_items
from varno.parsers.projection import Projection
from varno.types.content import TagSyntax, UnsupportedTagPolicy

REQUEST = uuid.uuid4()
LIMIT = 1 << 24

EXTENSIONS = {"input_format": "docx", "office.format": "docx", "office.part": "word/document.xml",
              "office.container": "body"}


def frame(payload: object, *, kind: int = 17, request: uuid.UUID = REQUEST, raw: bytes | None = None,
          major: int = 1) -> bytes:
    body = raw if raw is not None else json.dumps(payload, separators=(",", ":")).encode()
    return protocol.HEADER.pack(b"VRN1", major, 0, kind, 1, request.bytes, len(body)) + body


def unit(unit_id: str = "docx:body:p/0", source: str = "Hello", **optional: object) -> dict:
    extensions = optional.pop("extensions", EXTENSIONS)
    return {"required": {"unit_id": unit_id, "source": source, "status": "unknown"},
            "optional": {"target": None, "extensions": extensions, **optional}}


def codes(*spans: tuple[int, int, int]) -> list[dict]:
    return [{"id": i, "start": s, "end": e} for i, s, e in spans]


# Payloads the worker writes: the decoder must take every one.
TAKEN = [
    unit(),
    unit(source=""),
    unit(source="Größe ändern — 日本 😀", codes=codes((1, 0, 5), (2, 6, 12))),
    unit(source="bold then plain", codes=codes((1, 0, 4))),
    unit(source="x" * 10, codes=codes((7, 2, 10))),
    unit(source="tab\tnew\nline \"quoted\" \\ back"),
    unit(extensions={}),
    unit(extensions={"office.part": "ppt/slides/slide1.xml", "office.area": None, "office.slide_number": "1"}),
    {"required": {"unit_id": "a", "source": "b"}},
    {"required": {}},
    {"required": {"unit_id": "a", "source": "b", "status": "translated", "target": "t"}},
    {"required": {"unit_id": "a", "source": "b", "status": None}, "optional": None},
    {"required": {"unit_id": "a", "source": "b"}, "optional": [1, 2]},
    {"required": {"unit_id": "a", "source": "b"}, "optional": {"extensions": [1], "codes": "x"}},
    {"required": {"unit_id": "a", "source": "abc", "extra": {"deep": [1, {"x": None}]}}, "later": 5},
    # A mark's read ranks order the codes that meet at one place: the field
    # read before the range's end stays before it; ranks that are no
    # positive numbers count as absent.
    unit(source="Table : R", codes=[{"id": 1, "start": 0, "end": 6, "order": 1, "end_order": 3},
                                    {"id": 2, "start": 6, "end": 6, "order": 2}]),
    unit(source="ab", codes=[{"id": 1, "start": 0, "end": 1}, {"id": 2, "start": 1, "end": 2, "order": 1,
                                                                 "end_order": 4}, {"id": 3, "start": 1, "end": 1,
                                                                                   "order": 2}]),
    unit(source="Table : R", codes=[{"id": 1, "start": 0, "end": 6, "order": -1, "end_order": True},
                                    {"id": 2, "start": 6, "end": 6, "order": "2"}]),
    # Codes the client sets aside: the unit comes without tags.
    unit(source="abc", codes=[]),
    unit(source="abc", codes=codes((1, 0, 4))),
    unit(source="abc", codes=codes((1, 1, 1))),
    unit(source="abcdef", codes=codes((1, 2, 4), (2, 3, 5))),
    unit(source="abc", codes=[{"id": 1, "start": 0}]),
    unit(source="abc", codes=[{"id": True, "start": 0, "end": 1}]),
    unit(source="abc", codes=[{"id": -1, "start": 0, "end": 1}]),
    unit(source="abc", codes=[{"id": 1, "start": 0, "end": 1, "other": [1]}, 5]),
    unit(source="abc", codes=[{"id": 1, "start": "0", "end": 1}]),
]

# Payloads the decoder must leave to the codec (which reads or refuses them).
LEFT = [
    frame(unit(), kind=18),
    frame(unit(), kind=22),
    frame(unit(), request=uuid.uuid4()),
    frame(unit(), major=2),
    frame(None, raw=b""),
    frame(None, raw=b"[]"),
    frame(None, raw=b"\xef\xbb\xbf" + json.dumps(unit()).encode()),
    frame(None, raw=b'{"required":{"unit_id":"a","source":"b"}} x'),
    frame(None, raw=b'{"required":{"unit_id":"a"},"required":{"unit_id":"b"}}'),
    frame(None, raw=b'{"required":{"unit_id":"a","unit_id":"b"}}'),
    frame(None, raw=b'{"required":{"source":NaN}}'),
    frame(None, raw=b'{"required":{"source":"\\ud800"}}'),
    frame(None, raw=b'{"required":{"source":"\xff"}}'),
    frame(None, raw=b'{"required":{"source":"a\x01b"}}'),
    frame({"required": None}),
    frame({"required": [1]}),
    frame({"optional": {}}),
    frame({"required": {"unit_id": 5}}),
    frame({"required": {"source": {"a": 1}}}),
    frame({"required": {"status": "bogus"}}),
    frame({"required": {"target": 1}}),
    frame({"required": {}, "optional": {"extensions": {"k": 1}}}),
    frame({"required": {}, "optional": {"extensions": {"k": ["x"]}}}),
    frame(None, raw=b'{"required":{},"optional":{"extensions":{"k":"a","k":"b"}}}'),
    frame(None, raw=b'{"required":{},"optional":{"extensions":{"k":null,"k":"b"}}}'),
    frame({"required": {"source": "abc"}, "optional": {"codes": [{"id": 1.0, "start": 0, "end": 1}]}}),
    frame({"required": {"source": "abc"}, "optional": {"codes": [{"id": 2 ** 70, "start": 0, "end": 1}]}}),
    # Two stretches under one id, which one tag map cannot hold twice.
    frame(unit(source="Twice the same id", codes=codes((1, 0, 5), (1, 6, 9)))),
    frame(None, raw=b'{"required":{"source":"ab"},"optional":{"codes":[{"id":1,"start":1,"end":1,"order":1,'
                    b'"order":2}]}}'),
]


def python_unit(data: bytes) -> tuple[str, Data]:
    return protocol.unit_payload_to_data(protocol.decode_frame(data, LIMIT).payload)


def raw_units() -> UnitFrames:
    return UnitFrames(REQUEST.bytes, LIMIT, link=False, fingerprint="", project=False)


@pytest.mark.parametrize("payload", TAKEN, ids=range(len(TAKEN)))
def test_the_decoder_builds_the_codec_s_unit(payload):
    data = frame(payload)
    units = raw_units()
    assert units.take([data], 0) == 1
    assert units.items == [python_unit(data)]
    assert repr(units.items[0][1]) == repr(python_unit(data)[1])


@pytest.mark.parametrize("data", LEFT, ids=range(len(LEFT)))
def test_the_decoder_leaves_what_it_does_not_read_exactly(data):
    units = raw_units()
    assert units.take([frame(unit()), data, frame(unit())], 0) == 1
    assert len(units.items) == 1


def test_a_limit_below_the_payload_leaves_the_frame():
    data = frame(unit())
    units = UnitFrames(REQUEST.bytes, len(data) - 33, link=False, fingerprint="", project=False)
    assert units.take([data], 0) == 0


def test_a_frame_that_is_no_bytes_object_is_left():
    units = raw_units()
    assert units.take([bytearray(frame(unit()))], 0) == 0


STREAM = [
    unit("docx:body:p/0", "Plain first"),
    unit("docx:body:p/1", "Bold words then plain", codes=codes((1, 0, 10))),
    unit("docx:body:p/2", "Has a %s placeholder", codes=codes((1, 0, 3))),
    unit("docx:body:p/3", "Plain with {brace}"),
    unit("docx:header/1:p/0", "Other part", extensions={**EXTENSIONS, "office.part": "word/header1.xml"}),
    unit("docx:header/1:p/1", "Same other part", extensions={**EXTENSIONS, "office.part": "word/header1.xml",
                                                              "office.source_fingerprint": "sha256:own"}),
    unit("docx:body:p/4", "Back in the body ünï", codes=codes((3, 0, 4), (4, 5, 7))),
    unit("docx:body:p/5", "Flags", extensions={**EXTENSIONS, "flags": "x"}, codes=codes((1, 0, 2))),
    {"required": {"unit_id": "docx:body:p/6", "source": "Targeted", "target": "Ziel"},
     "optional": {"extensions": EXTENSIONS, "codes": codes((1, 0, 3))}},
    unit("docx:body:p/7", "Last one"),
    unit("docx:body:p/8", "Ünï cödé 😀 text", codes=codes((2, 0, 3), (5, 4, 8), (9, 9, 10))),
]


def _general() -> Projection:
    return Projection(False, TagSyntax.NATIVE, TagSyntax.DOCX, UnsupportedTagPolicy.ERROR, True, True, None)


def _reference(frames: list[bytes]) -> list[tuple[str, Data]]:
    linked = _with_adjacent_context_items(iter([python_unit(f) for f in frames]), "sha256:doc")
    return list(code_projection.project_office_items(linked, _general()))


def _native(frames: list[bytes], batch: int, python_at: set[int]) -> list[tuple[str, Data]]:
    """The units through the decoder in runs of `batch` frames, those at
    `python_at` read by the codec in their place."""
    units = UnitFrames(REQUEST.bytes, LIMIT, link=True, fingerprint="sha256:doc", project=True)
    index = 0
    while index < len(frames):
        if index in python_at:
            units.add(*python_unit(frames[index]))
            index += 1
            continue
        end = min(len(frames), index + batch)
        end = min([end] + [at for at in python_at if index < at < end])
        assert units.take(frames[index:end], 0) == end - index
        index = end
    return list(code_projection.project_marked_office_items(units.items, units.unprojected, _general()))


@pytest.mark.parametrize("batch", [1, 2, 3, 100])
@pytest.mark.parametrize("python_at", [set(), {0}, {4}, {1, 2, 9}, set(range(11))], ids=str)
def test_linked_and_projected_units_equal_the_python_road(batch, python_at):
    frames = [frame(payload) for payload in STREAM]
    expected = _reference(frames)
    got = _native(frames, batch, python_at)
    assert got == expected
    assert [repr(data) for _, data in got] == [repr(data) for _, data in expected]


def test_only_units_that_need_the_engine_are_left_unprojected():
    units = UnitFrames(REQUEST.bytes, LIMIT, link=True, fingerprint="fp", project=True)
    units.take([frame(payload) for payload in STREAM], 0)
    assert [units.items[i][0] for i in units.unprojected] == [
        "docx:body:p/2", "docx:body:p/3", "docx:body:p/5", "docx:body:p/6"]
