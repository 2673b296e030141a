"""The frame codec and the unit payload conversions."""

import dataclasses
import struct
import uuid

import pytest

from varno.data.structure import CodePart, Data, TargetData, TargetTags, Tags, TextPart, TranslationStatus
from varno.data.tag_types import TieData, TieType
from varno.office.errors import OfficeProtocolError, OfficeProtocolVersionError
from varno.office.protocol import (HEADER, FrameType, ProtocolFrame, data_to_unit_payload, decode_frame,
                                   encode_frame, target_tags_from_data, unit_payload_to_data)

RID = uuid.UUID("12345678-1234-5678-1234-567812345678")


def raw(body: bytes, *, magic=b"VRN1", major=1, minor=0, kind=17, flags=1, length=None) -> bytes:
    return struct.pack(">4sHHHH16sI", magic, major, minor, kind, flags, RID.bytes,
                       len(body) if length is None else length) + body


def test_round_trip_and_layout():
    frame = ProtocolFrame(FrameType.UNIT, RID, {"b": [1, 2.5, None, True], "a": "é"})
    data = encode_frame(frame)
    assert HEADER.size == 32
    assert data[:32] == raw(b"", length=len(data) - 32)[:32]
    # Compact, insertion-ordered and not escaped.
    assert data[32:] == '{"b":[1,2.5,null,true],"a":"é"}'.encode()
    assert decode_frame(data) == frame
    optional = encode_frame(ProtocolFrame(1, RID, {}, required=False))
    assert optional[10:12] == b"\0\0"


def test_frame_size_limit_is_inclusive_in_both_directions():
    frame = ProtocolFrame(FrameType.UNIT, RID, {"k": "x" * 10})
    size = len(encode_frame(frame)) - 32
    assert decode_frame(encode_frame(frame, size), size) == frame
    with pytest.raises(OfficeProtocolError, match="^Office protocol frame exceeds max_frame_bytes$"):
        encode_frame(frame, size - 1)
    with pytest.raises(OfficeProtocolError, match="^Office protocol frame exceeds max_frame_bytes$"):
        decode_frame(encode_frame(frame), size - 1)


@pytest.mark.parametrize(
    "data, message",
    [
        (raw(b"{}")[:31], "^Office protocol frame is truncated$"),
        (raw(b"{}", magic=b"VRN2", major=2), "^Invalid Office protocol frame magic$"),
        (raw(b"{}", major=2, length=10**9), "^Unsupported Office protocol major version: 2$"),
        (raw(b"{}", length=100), "^Office protocol frame exceeds max_frame_bytes$"),
        (raw(b"{}", length=1), "^Office protocol payload length mismatch$"),
        (raw(b"{}") + b" ", "^Office protocol payload length mismatch$"),
        (raw(b"[1]"), "^Office protocol payload must be an object$"),
        (raw(b"7"), "^Office protocol payload must be an object$"),
        # Empty, non-JSON and non-UTF-8 payloads break the protocol like
        # any other bad frame.
        (raw(b""), "^Office protocol payload is not valid JSON: "),
        (raw(b"{"), "^Office protocol payload is not valid JSON: "),
        (raw(b'{"a":"\xff"}'), "^Office protocol payload is not valid JSON: "),
    ],
)
def test_bad_frames(data, message):
    with pytest.raises(OfficeProtocolError, match=message) as raised:
        decode_frame(data, 50)
    assert type(raised.value) is OfficeProtocolError
    assert not isinstance(raised.value, OfficeProtocolVersionError)


@pytest.mark.parametrize("flags, required", [(65534, False), (3, True), (0, False)])
def test_header_fields_are_taken_as_they_come(flags, required):
    frame = decode_frame(raw(b"{}", minor=7, kind=99, flags=flags))
    assert (frame.minor, frame.frame_type, frame.required, frame.request_id) == (7, 99, required, RID)


def test_argument_types():
    with pytest.raises(TypeError):
        decode_frame(bytearray(raw(b"{}")))
    with pytest.raises(TypeError):
        encode_frame({"frame_type": 1})
    with pytest.raises(TypeError, match="^dict object expected; got list$"):
        ProtocolFrame(1, RID, [])
    with pytest.raises(dataclasses.FrozenInstanceError):
        ProtocolFrame(1, RID, {}).frame_type = 2


def test_frame_type_codes():
    assert (FrameType.HELLO, FrameType.CANCEL, FrameType.DOCUMENT_START, FrameType.DONE) == (1, 7, 16, 22)
    assert FrameType().PROGRESS == 19


def unit(target=None, targets=None):
    return Data("Hello", target=target, targets=targets or {}, extensions={"k": "v"})


@pytest.mark.parametrize(
    "data, locale, target",
    [
        (unit("single", {"de": TargetData("german")}), "de", "german"),
        (unit("single", {"de": TargetData("german")}), "fr", "single"),
        (unit("single", {"de": TargetData("german")}), "", "single"),
        (unit("single", {"de": TargetData("german")}), None, "single"),
        (unit("single", {"de": TargetData(None)}), "de", ""),
        (unit("single", {"de": TargetData("")}), "de", ""),
        (unit(), None, ""),
    ],
)
def test_translation_unit_payload(data, locale, target):
    payload = data_to_unit_payload("u1", data, locale)
    assert payload == {"required": {"unit_id": "u1", "source": "Hello", "target": target},
                       "optional": {"target_locale": locale, "extensions": {"k": "v"}}}
    assert payload["optional"]["extensions"] is data.extensions


def test_unit_payload_minimal_and_full():
    unit_id, data = unit_payload_to_data({"required": {"unit_id": "docx:body:p/0", "source": "Hi"}})
    assert unit_id == "docx:body:p/0"
    assert (data.source, data.target, data.status, data.extensions) == ("Hi", None, TranslationStatus.UNKNOWN, {})
    # Plain text carries no tag record, as the in-process reader gives it.
    assert data.tags is None
    assert unit_payload_to_data({"required": {}}) == ("", Data("", tags=None))
    unit_id, data = unit_payload_to_data({"required": {"unit_id": 7, "source": "", "target": "", "status": "translated"},
                                          "optional": {"extensions": {"a": "b"}}})
    assert (unit_id, data.target, data.tags, data.status, data.extensions) == (
        "7", "", None, TranslationStatus.TRANSLATED, {"a": "b"})


@pytest.mark.parametrize(
    "optional, extensions",
    [
        ([1], {}),
        ({"extensions": "text"}, {}),
        ({"extensions": [1]}, {}),
        # Values that are not text are written as JSON, not as the host's
        # text of them, and a null value is an entry without a value.
        ({"extensions": {"n": 5, "t": True, "f": False, "z": None, "o": {"a": [1]}}},
         {"n": "5", "t": "true", "f": "false", "o": '{"a":[1]}'}),
    ],
)
def test_unit_payload_extensions(optional, extensions):
    _, data = unit_payload_to_data({"required": {"source": "s"}, "optional": optional})
    assert data.extensions == extensions


def _codes(*spans):
    return [{"id": i, "start": a, "end": b} for i, a, b in spans]


def test_unit_codes_become_paired_tags():
    _, data = unit_payload_to_data({"required": {"source": "Say hi now"},
                                    "optional": {"codes": _codes((1, 4, 6), (2, 7, 10))}})
    assert data.tags.source_parts == [TextPart("Say "), CodePart("b1"), TextPart("hi"), CodePart("e1"),
                                      TextPart(" "), CodePart("b2"), TextPart("now"), CodePart("e2")]
    codes = data.tags.source_tag_map
    assert [(key, c.type, c.pair_id, c.position) for key, c in codes.items()] == [
        ("b1", TieType.CUSTOM_OPEN, "1", 4), ("e1", TieType.CUSTOM_CLOSE, "1", 6),
        ("b2", TieType.CUSTOM_OPEN, "2", 7), ("e2", TieType.CUSTOM_CLOSE, "2", 10)]


@pytest.mark.parametrize(
    "codes",
    [
        "x", [], [1], _codes((1, 2, 1)), _codes((1, 0, 11)), _codes((2, 0, 3), (1, 5, 8)),
        [{"id": 1, "start": True, "end": 3}], [{"id": 1, "start": 0}], [{"id": -1, "start": 0, "end": 2}],
    ],
    ids=["text", "empty", "number", "reversed", "past-end", "falling-ids", "boolean", "no-end", "negative"],
)
def test_unusable_unit_codes_leave_plain_text(codes):
    _, data = unit_payload_to_data({"required": {"source": "Say hi now"}, "optional": {"codes": codes}})
    assert data.source == "Say hi now" and data.tags is None


def _coded_unit():
    _, data = unit_payload_to_data({"required": {"source": "Say hi now"},
                                    "optional": {"codes": _codes((1, 4, 6), (2, 7, 10))}})
    return data


@pytest.mark.parametrize(
    "parts, text, sent",
    [
        # The translation's own codes, moved: sent over its text.
        (["Jetzt ", "b2", "sag", "e2", " ", "b1", "hallo", "e1"], "Jetzt sag hallo", _codes((2, 6, 9), (1, 10, 15))),
        # A dropped pair is simply absent; an empty pair sends nothing.
        (["b1", "hallo", "e1", " jetzt", "b2", "e2"], "hallo jetzt", _codes((1, 0, 5))),
        # Nested pairs are sent (a range may hold a stretch); the writer
        # judges whether they fit.
        (["b1", "b2", "x", "e2", "e1"], "x", _codes((2, 0, 1), (1, 0, 1))),
        # Not sent: parts that do not spell the target, unclosed pairs,
        # codes of another pair or unknown refs.
        (["b1", "hallo", "e1"], "hallo!", None),
        (["b1", "x"], "x", None),
        (["b1", "x", "e2"], "x", None),
        (["zz", "x"], "x", None),
        ([], "x", None),
    ],
)
def test_target_codes_from_target_tags(parts, text, sent):
    data = _coded_unit()
    data.target = text
    data.tags.target_parts = [CodePart(p) if p in data.tags.source_tag_map or p == "zz" else TextPart(p)
                              for p in parts]
    payload = data_to_unit_payload("u", data, None)
    assert payload["optional"].get("target_codes") == sent
    assert set(payload["optional"]) == {"target_locale", "extensions"} | ({"target_codes"} if sent else set())


def test_target_codes_from_a_locale_entry_paired_by_rid():
    data = _coded_unit()
    tag_map = {"c0": TieData("c0", TieType.CUSTOM_OPEN, {"id": "b2", "rid": "2"}),
               "c1": TieData("c1", TieType.CUSTOM_CLOSE, {"id": "e2", "rid": "2"})}
    parts = [TextPart("ja "), CodePart("c0"), TextPart("jetzt"), CodePart("c1")]
    data.targets["de"] = TargetData("ja jetzt", tags=TargetTags(tag_map, parts))
    assert data_to_unit_payload("u", data, "de")["optional"]["target_codes"] == _codes((2, 3, 8))
    assert "target_codes" not in data_to_unit_payload("u", data, None)["optional"]


def test_bad_unit_payloads():
    for payload in ({"optional": {}}, {"required": [1]}, {"required": None}):
        with pytest.raises(OfficeProtocolError, match="^Office unit payload is missing required fields$"):
            unit_payload_to_data(payload)
    with pytest.raises(ValueError):
        unit_payload_to_data({"required": {"status": "finished"}})
    with pytest.raises(TypeError):
        unit_payload_to_data([])


def test_target_tags():
    target_tags = TargetTags(parts=[TextPart("x")])
    data = Data("s", tags=Tags(target_tag_map={"1": object()}, target_parts=[]),
                targets={"de": TargetData("d", tags=target_tags), "fr": TargetData("f")})
    assert target_tags_from_data(data, None) is None
    assert target_tags_from_data(data, "de") is target_tags
    assert target_tags_from_data(data, "fr") is None
    parts = [TextPart("t")]
    data.tags = Tags(target_tag_map={}, target_parts=parts)
    chosen = target_tags_from_data(data, "it")
    assert chosen.parts is parts and chosen.tag_map is data.tags.target_tag_map
    with pytest.raises(TypeError):
        target_tags_from_data(Data("s", targets={"de": "text"}), "de")
