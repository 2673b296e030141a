"""The client's half of the worker frame protocol: frame types, the frame
record, the byte codec and the conversions between units and payloads.

A frame is a 32-byte big-endian header (magic "VRN1", major, minor, type,
flags, 16-byte request id, payload length) and a UTF-8 JSON object. The codec
is pure: `encode_frame` turns a record into bytes, `decode_frame` checks one
whole frame and returns its record. Every frame that breaks the protocol
raises `OfficeProtocolError`, payloads that are not UTF-8 JSON included; the
encoder lets the JSON writer's `TypeError` and the packer's error through.
"""

from __future__ import annotations

import json
import struct
import uuid
from dataclasses import dataclass
from typing import Any, Final

from varno.type_checks import expected_type_error
from varno.data.structure import Data, TargetData, TargetTags, Tags, TranslationStatus
from varno.office.errors import OfficeProtocolError
from varno.office.inline_codes import source_order, source_spans, source_tags, target_codes
from varno.office.runtime import PROTOCOL_MAJOR, PROTOCOL_MINOR

MAGIC: Final = b"VRN1"
HEADER: Final = struct.Struct(">4sHHHH16sI")
DEFAULT_MAX_FRAME_BYTES: Final = 16 * 1024 * 1024

_REQUIRED_FLAG: Final = 1


class FrameType:
    """Frame type codes; frames carry and store them as plain integers."""

    HELLO: Final = 1
    READY: Final = 2
    EXTRACT_REQUEST: Final = 3
    REINSERT_REQUEST: Final = 4
    TRANSLATION_UNIT: Final = 5
    TRANSLATION_END: Final = 6
    CANCEL: Final = 7
    DOCUMENT_START: Final = 16
    UNIT: Final = 17
    WARNING: Final = 18
    PROGRESS: Final = 19
    RESULT: Final = 20
    ERROR: Final = 21
    DONE: Final = 22
    # Units of an extraction reply gathered, sent only when the request asks.
    UNIT_BATCH: Final = 23


@dataclass(frozen=True, slots=True)
class ProtocolFrame:
    """One frame as the client sees it; `payload` is the caller's dict, not a copy."""

    frame_type: int
    request_id: uuid.UUID
    payload: dict[str, Any]
    required: bool = True
    major: int = PROTOCOL_MAJOR
    minor: int = PROTOCOL_MINOR

    def __post_init__(self) -> None:
        frame_type: object = self.frame_type
        if not isinstance(frame_type, int):
            raise expected_type_error("int", frame_type)
        payload: object = self.payload
        if not isinstance(payload, dict):
            raise expected_type_error("dict", payload)
        required: object = self.required
        if not isinstance(required, bool):
            raise expected_type_error("bool", required)
        for version in (self.major, self.minor):
            value: object = version
            if not isinstance(value, int):
                raise expected_type_error("int", value)


def encode_frame(frame: ProtocolFrame, max_frame_bytes: int = DEFAULT_MAX_FRAME_BYTES) -> bytes:
    """The frame's bytes: header and compact UTF-8 JSON payload."""
    if not isinstance(frame, ProtocolFrame):
        raise expected_type_error("varno.office.protocol.ProtocolFrame", frame)
    if not isinstance(max_frame_bytes, int):
        raise expected_type_error("int", max_frame_bytes)
    body = json.dumps(frame.payload, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
    if len(body) > max_frame_bytes:
        raise OfficeProtocolError("Office protocol frame exceeds max_frame_bytes")
    flags = _REQUIRED_FLAG if frame.required else 0
    header = HEADER.pack(
        MAGIC, frame.major, frame.minor, frame.frame_type, flags, frame.request_id.bytes, len(body)
    )
    return header + body


# Every frame of a request carries the request's id; one UUID object, made
# once, serves them all (UUIDs are immutable).
_REQUEST_IDS: Final[dict[bytes, uuid.UUID]] = {}
_REQUEST_IDS_KEPT: Final = 64


def _request_uuid(raw: bytes) -> uuid.UUID:
    found = _REQUEST_IDS.get(raw)
    if found is None:
        if len(_REQUEST_IDS) >= _REQUEST_IDS_KEPT:
            _REQUEST_IDS.clear()
        found = uuid.UUID(bytes=raw)
        _REQUEST_IDS[raw] = found
    return found


def decode_frame(data: bytes, max_frame_bytes: int = DEFAULT_MAX_FRAME_BYTES) -> ProtocolFrame:
    """The record of one whole frame, checked in header order."""
    if type(data) is not bytes:
        raise expected_type_error("bytes", data)
    if not isinstance(max_frame_bytes, int):
        raise expected_type_error("int", max_frame_bytes)
    if len(data) < HEADER.size:
        raise OfficeProtocolError("Office protocol frame is truncated")
    magic, major, minor, frame_type, flags, request_id, length = HEADER.unpack_from(data)
    if magic != MAGIC:
        raise OfficeProtocolError("Invalid Office protocol frame magic")
    if major != PROTOCOL_MAJOR:
        raise OfficeProtocolError(f"Unsupported Office protocol major version: {major}")
    if length > max_frame_bytes:
        raise OfficeProtocolError("Office protocol frame exceeds max_frame_bytes")
    if len(data) - HEADER.size != length:
        raise OfficeProtocolError("Office protocol payload length mismatch")
    payload = _parse_payload(data[HEADER.size :])
    return ProtocolFrame(
        frame_type=frame_type,
        request_id=_request_uuid(request_id),
        payload=payload,
        required=bool(flags & _REQUIRED_FLAG),
        major=major,
        minor=minor,
    )


def _parse_payload(body: bytes) -> dict[str, Any]:
    # An empty, non-UTF-8 or non-JSON payload breaks the protocol like any
    # other bad frame, so it is reported as one rather than as a bare
    # decoding error.
    try:
        parsed: object = json.loads(body.decode("utf-8"))
    except ValueError as error:
        raise OfficeProtocolError(f"Office protocol payload is not valid JSON: {error}") from error
    if not isinstance(parsed, dict):
        raise OfficeProtocolError("Office protocol payload must be an object")
    return parsed


# ------------------------------------------------------------------ unit payloads


def _chosen_target(data: Data, target_locale: str | None) -> TargetData | None:
    """The per-locale target the locale selects, or None for the single target."""
    if not target_locale or target_locale not in data.targets:
        return None
    entry: object = data.targets[target_locale]
    if not isinstance(entry, TargetData):
        raise expected_type_error("varno.data.structure.TargetData", entry)
    return entry


def chosen_target_text(data: Data, target_locale: str | None) -> str | None:
    """The target text a unit carries for `target_locale`: the locale's entry
    when the unit has one (without falling back), else the single target."""
    entry = _chosen_target(data, target_locale)
    return data.target if entry is None else entry.text


def data_to_unit_payload(unit_id: str, data: Data, target_locale: str | None = None) -> dict[str, Any]:
    """The payload of one TRANSLATION_UNIT frame."""
    if not isinstance(unit_id, str):
        raise expected_type_error("str", unit_id)
    if not isinstance(data, Data):
        raise expected_type_error("varno.data.structure.Data", data)
    if target_locale is not None and not isinstance(target_locale, str):
        raise expected_type_error("str or None", target_locale)
    target = chosen_target_text(data, target_locale) or ""
    optional: dict[str, Any] = {"target_locale": target_locale, "extensions": data.extensions}
    # Where the translation's inline codes say which of its words take which
    # of the source's formatting, they go along; plain text sends none.
    source_map = data.tags.source_tag_map if data.tags is not None else None
    codes = target_codes(target, target_tags_from_data(data, target_locale), source_map)
    if codes is not None:
        optional["target_codes"] = codes
    return {
        "required": {"unit_id": unit_id, "source": data.source, "target": target},
        "optional": optional,
    }


def json_text(value: object) -> str:
    """A decoded JSON value as text: a string unchanged, anything else as its
    compact JSON text (true as "true", 5 as "5")."""
    if isinstance(value, str):
        return value
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def _member_text(values: dict[str, Any], key: str, default: str) -> str:
    value: object = values.get(key)
    return default if value is None else json_text(value)


def _extensions_from(optional: dict[str, Any]) -> dict[str, str]:
    members: object = optional.get("extensions")
    extensions: dict[str, str] = {}
    if not isinstance(members, dict):
        return extensions
    for key, value in members.items():
        # A null value is an entry without a value: it is left out rather
        # than stored as the text of null.
        if type(value) is str:
            extensions[json_text(key)] = value
        elif value is not None:
            extensions[json_text(key)] = json_text(value)
    return extensions


# The statuses by their wire value, so that a unit's status costs a look-up.
_STATUSES: Final[dict[str, TranslationStatus]] = {status.value: status for status in TranslationStatus}


def _status(value: str) -> TranslationStatus:
    found = _STATUSES.get(value)
    # Any other value is refused by the enumeration itself.
    return TranslationStatus(value) if found is None else found


def unit_payload_to_data(payload: dict[str, Any]) -> tuple[str, Data]:
    """The unit id and a new `Data` from the payload of one UNIT frame."""
    if not isinstance(payload, dict):
        raise expected_type_error("dict", payload)
    required: object = payload.get("required")
    if not isinstance(required, dict):
        raise OfficeProtocolError("Office unit payload is missing required fields")
    optional: object = payload.get("optional", {})
    if not isinstance(optional, dict):
        optional = {}
    unit_id = _member_text(required, "unit_id", "")
    source = _member_text(required, "source", "")
    raw_target: object = required.get("target")
    target = None if raw_target is None else json_text(raw_target)
    status = _status(_member_text(required, "status", TranslationStatus.UNKNOWN.value))
    # Text of several formattings comes with its stretches as paired codes;
    # plain text has no tag record, as the in-process reader gives it.
    spans = source_spans(optional.get("codes"), len(source))
    order = source_order(optional.get("codes"))
    tags: Tags | None = source_tags(source, spans, order) if spans is not None else None
    data = Data(source, target=target, tags=tags, status=status, extensions=_extensions_from(optional))
    return unit_id, data


def _batch_fault(cause: str) -> OfficeProtocolError:
    return OfficeProtocolError("Office unit batch is malformed: " + cause)


def _batch_unit_payload(item: object, shared: dict[str, Any], index: int) -> dict[str, Any]:
    """The UNIT payload that one unit of a batch stands for."""
    if not isinstance(item, list) or len(item) not in (4, 5):
        raise _batch_fault(f"unit {index} is not a list of four or five members")
    unit_id, source, codes, own = item[:4]
    # A fifth member gives each code the read ranks of its start and end.
    orders: object = item[4] if len(item) == 5 else []
    if not isinstance(unit_id, str) or not isinstance(source, str):
        raise _batch_fault(f"unit {index} has no text id and source")
    if not isinstance(codes, list) or len(codes) % 3 != 0 or not all(type(value) is int for value in codes):
        raise _batch_fault(f"unit {unit_id}: codes are not triples of integers")
    if not isinstance(own, dict):
        raise _batch_fault(f"unit {unit_id}: its own extensions are not an object")
    if not isinstance(orders, list) or not all(type(value) is int and value >= 0 for value in orders):
        raise _batch_fault(f"unit {unit_id}: code orders are not integers")
    if orders and len(orders) * 3 != len(codes) * 2:
        raise _batch_fault(f"unit {unit_id}: code orders are not one pair per code")
    optional: dict[str, Any] = {"target": None, "extensions": {**shared, **own}}
    if codes:
        optional["codes"] = [
            {"id": codes[at], "start": codes[at + 1], "end": codes[at + 2]} for at in range(0, len(codes), 3)
        ]
        for code, at in zip(optional["codes"], range(0, len(orders), 2)):
            code["order"], code["end_order"] = orders[at], orders[at + 1]
    return {"required": {"unit_id": unit_id, "source": source, "status": "unknown"}, "optional": optional}


def unit_batch_to_data(payload: dict[str, Any]) -> list[tuple[str, Data]]:
    """The units of one UNIT_BATCH frame, each as `unit_payload_to_data`
    gives the unit from its own UNIT frame."""
    if not isinstance(payload, dict):
        raise expected_type_error("dict", payload)
    required: object = payload.get("required")
    if not isinstance(required, dict):
        raise _batch_fault("the required object is missing")
    shared: object = required.get("extensions")
    units: object = required.get("units")
    if not isinstance(shared, dict):
        raise _batch_fault("the shared extensions are not an object")
    if not isinstance(units, list):
        raise _batch_fault("the units are not a list")
    return [unit_payload_to_data(_batch_unit_payload(item, shared, index)) for index, item in enumerate(units)]


def target_tags_from_data(data: Data, target_locale: str | None) -> TargetTags | None:
    """The inline-tag record of the unit's chosen target, or None."""
    if not isinstance(data, Data):
        raise expected_type_error("varno.data.structure.Data", data)
    if target_locale is not None and not isinstance(target_locale, str):
        raise expected_type_error("str or None", target_locale)
    entry = _chosen_target(data, target_locale)
    if entry is not None:
        return entry.tags
    if data.tags is None or not data.tags.target_parts:
        return None
    return TargetTags(tag_map=data.tags.target_tag_map, parts=data.tags.target_parts)
