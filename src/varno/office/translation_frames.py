"""The TRANSLATION_UNIT frame of one translation record.

The native module writes the frame whenever every value is plain text (and
the stretches plain integers); the bytes are those the JSON codec writes
for the same payload. Anything else, and a frame above the limit, goes
through `encode_frame`, which raises what it raises.

Errors: `OfficeProtocolError` "Office protocol frame exceeds
max_frame_bytes"; the JSON writer's and the text encoder's own errors.
"""

from __future__ import annotations

import uuid
from typing import Any

from varno.data.structure import held_extensions
from varno.office.protocol import FrameType, ProtocolFrame, encode_frame
from varno.office.translation_records import OfficeTranslation
from varno.core.native_binding import native_module



def _encoder() -> Any:
    native: Any = native_module()
    return native.encode_translation_unit_frame


def translation_frame(
    request_id: uuid.UUID, translation: OfficeTranslation, target_locale: str | None, max_frame_bytes: int
) -> bytes:
    codes = translation.code_spans(target_locale)
    extensions = held_extensions(translation.data)
    encoded: object = _encoder()(
        request_id.bytes,
        translation.unit_id,
        translation.source,
        translation.text,
        target_locale,
        extensions,
        codes,
        max_frame_bytes,
    )
    if type(encoded) is bytes:
        return encoded
    optional: dict[str, Any] = {"target_locale": target_locale, "extensions": extensions}
    if codes:
        optional["target_codes"] = [{"id": code_id, "start": start, "end": end} for code_id, start, end in codes]
    required = {"unit_id": translation.unit_id, "source": translation.source, "target": translation.text}
    payload: dict[str, Any] = {"required": required, "optional": optional}
    return encode_frame(ProtocolFrame(FrameType.TRANSLATION_UNIT, request_id, payload), max_frame_bytes)
