"""Request options and reply payloads of worker requests.

`_options_payload` turns an option record into the `options` object of a
request; the readers take members out of reply payloads and raise
`OfficeProtocolError` for a payload that breaks the protocol
(`_int_value` lets the integer conversion's `ValueError` through).
"""

from __future__ import annotations

import uuid
from typing import Any

from varno.office.errors import OfficeProtocolError
from varno.office.models import OfficeWarning
from varno.office.options import INCLUDE_FLAGS, OfficeExportOptions, OfficeImportOptions
from varno.office.protocol import ProtocolFrame


def options_payload(options: OfficeImportOptions) -> dict[str, Any]:
    """The `options` object of a request: the worker's limits and include
    flags, and for export options the translation limits and policies."""
    payload: dict[str, Any] = {
        "max_frame_bytes": options.max_frame_bytes,
        "max_unit_bytes": options.max_unit_bytes,
        "max_zip_entries": options.max_zip_entries,
        "max_compressed_bytes": options.max_compressed_bytes,
        "max_uncompressed_bytes": options.max_uncompressed_bytes,
        "max_compression_ratio": float(options.max_compression_ratio),
        "max_text_unit_chars": options.max_text_unit_chars,
    }
    for flag in INCLUDE_FLAGS:
        payload[flag] = bool(getattr(options, flag))
    if isinstance(options, OfficeExportOptions):
        payload["max_translation_units"] = options.max_translation_units
        payload["max_translation_bytes"] = options.max_translation_bytes
        payload["missing_translation_policy"] = options.missing_translation_policy.value
        payload["extra_translation_policy"] = options.extra_translation_policy.value
    return payload
_options_payload = options_payload


def validate_request(frame: ProtocolFrame, request_id: uuid.UUID) -> None:
    if frame.request_id != request_id:
        raise OfficeProtocolError("Office worker request ID mismatch")
_validate_request = validate_request


def required_payload(payload: dict[str, Any]) -> dict[str, Any]:
    required: object = payload.get("required")
    if not isinstance(required, dict):
        raise OfficeProtocolError("Office worker frame is missing required object")
    return required
_required = required_payload


def error_message(payload: dict[str, Any]) -> str:
    required: object = payload.get("required")
    if isinstance(required, dict):
        message: object = required.get("message")
        if isinstance(message, str):
            return message
    return "Office worker error"
_error_message = error_message


def optional_string(values: dict[str, Any], key: str) -> str | None:
    value: object = values.get(key)
    if value is None:
        return None
    if isinstance(value, str):
        return value
    raise OfficeProtocolError(f"Office worker optional field is not a string: {key}")
_optional_string = optional_string


def int_value(value: object) -> int:
    if isinstance(value, int):
        return int(value)
    if isinstance(value, str):
        return int(value, 10)
    return 0
_int_value = int_value


def warning_from_payload(payload: dict[str, Any]) -> OfficeWarning:
    required = required_payload(payload)
    code: object = required.get("code")
    message: object = required.get("message")
    if not isinstance(code, str) or not isinstance(message, str):
        raise OfficeProtocolError("Office worker warning is missing code or message")
    optional: object = payload.get("optional")
    if optional is None:
        optional = {}
    if not isinstance(optional, dict):
        raise OfficeProtocolError("Office worker warning optional value is not an object")
    members: object = optional.get("extensions")
    extensions: dict[str, str] = {}
    if isinstance(members, dict):
        for key, value in members.items():
            if not isinstance(key, str) or not isinstance(value, str):
                raise OfficeProtocolError("Office worker warning extension is not a string pair")
            extensions[key] = value
    elif members is not None:
        raise OfficeProtocolError("Office worker warning extensions value is not an object")
    unit_id = optional_string(optional, "unit_id")
    part = optional_string(optional, "part")
    return OfficeWarning(code, message, unit_id, part, extensions)
_warning_from_payload = warning_from_payload
