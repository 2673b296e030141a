"""Reinsertion through the persistent worker: the translations of a
document sent as TRANSLATION_UNIT frames, checked against the translation
limits, and the worker's RESULT read back into an export result.

Units without a translation for the locale are not sent, so the worker
keeps their text under its missing-translation policy. The request runs
inside `_worker_request` of `varno.office.process`, which holds the worker
lock and discards the worker after any failure.

Errors: `OfficeReinsertionError` for the translation limits;
`OfficeProtocolError` for unexpected frames and a reply without a result;
`OfficeWorkerError` for an ERROR frame; `AsyncExportCancelled` for a set
cancellation event; the session's and the worker request's errors unchanged;
`TypeError` for wrongly typed arguments.
"""

from __future__ import annotations

import os
import time
import uuid
from collections.abc import Iterable, Iterator, Mapping
from typing import Any, Final

from varno.type_checks import expected_type_error
from varno.data.structure import Data
from varno.io.atomic import name_the_output, raise_if_cancelled
from varno.office.errors import OfficeProtocolError, OfficeReinsertionError, OfficeWorkerError
from varno.office.models import OfficeExportResult, OfficeWarning
from varno.office.options import OfficeExportOptions
from varno.office.payloads import error_message, error_message as _error_message, int_value, int_value as _int_value, options_payload, options_payload as _options_payload, required_payload, required_payload as _required, validate_request, validate_request as _validate_request
from varno.office.payloads import warning_from_payload, warning_from_payload as _warning_from_payload
from varno.office.process import ExtractItem, unexpected_frame, worker_request, worker_request as _worker_request
from varno.office.protocol import FrameType, ProtocolFrame, chosen_target_text, json_text
from varno.office.session import WorkerSession, WorkerSession as _WorkerSession
from varno.office.translations import check_translation, validate_translation_limits, validate_translation_limits as _validate_translation_limits
from varno.office.translation_frames import translation_frame
from varno.office.translation_records import OfficeTranslation, prepared_translation
from varno.office.worker_paths import WorkerPaths


def _translation_text(data: Data, target_locale: str | None) -> str:
    return chosen_target_text(data, target_locale) or ""


def _translation_size(unit_id: str, source: str, target: str) -> int:
    return len(unit_id.encode("utf-8")) + len(source.encode("utf-8")) + len(target.encode("utf-8"))


def _close_iterator(items: object) -> None:
    close: object = getattr(items, "close", None)
    if callable(close):
        close()


def _checked_pair(item: object) -> ExtractItem:
    if isinstance(item, tuple) and len(item) == 2 and isinstance(item[0], str) and isinstance(item[1], Data):
        return item[0], item[1]
    raise expected_type_error("tuple[str, varno.data.structure.Data]", item)


def _path_text(value: object) -> str:
    if isinstance(value, str):
        return value
    if isinstance(value, os.PathLike):
        return str(os.fspath(value))
    raise expected_type_error("str or os.PathLike", value)


def reinsert_with_worker(
    source_path: str | os.PathLike[str],
    output_path: str | os.PathLike[str],
    file_format: str,
    translations: Mapping[str, Data] | Iterable[tuple[str, Data]],
    target_locale: str | None,
    options: OfficeExportOptions,
    cancellation: Any = None,
) -> OfficeExportResult:
    """Write the translations into a copy of the package at `output_path`, through the worker.

    Units without a translation for the locale are not sent, so the worker
    keeps their text under its missing-translation policy."""
    items: Iterator[object] = iter(translations.items()) if isinstance(translations, Mapping) else iter(translations)
    try:
        records = _pair_records(items, target_locale, cancellation)
        return reinsert_records_with_worker(
            source_path, output_path, file_format, records, target_locale, options, cancellation
        )
    finally:
        _close_iterator(items)


def reinsert_records_with_worker(
    source_path: str | os.PathLike[str],
    output_path: str | os.PathLike[str],
    file_format: str,
    translations: Iterator[OfficeTranslation],
    target_locale: str | None,
    options: OfficeExportOptions,
    cancellation: Any = None,
) -> OfficeExportResult:
    """`reinsert_with_worker` of translations already made into records."""
    try:
        if not isinstance(options, OfficeExportOptions):
            raise expected_type_error("varno.office.options.OfficeExportOptions", options)
        validate_translation_limits(options)
        return _reinsert_with_worker_items(
            source_path, output_path, file_format, translations, target_locale, options, cancellation
        )
    finally:
        _close_iterator(translations)


def _pair_records(items: Iterator[object], target_locale: str | None, cancellation: Any) -> Iterator[OfficeTranslation]:
    """The records of the (unit id, `Data`) pairs that carry a translation."""
    for item in items:
        raise_if_cancelled(cancellation)
        unit_id, data = _checked_pair(item)
        translation = prepared_translation(unit_id, data, chosen_target_text(data, target_locale))
        if translation is not None:
            yield translation


def _reinsert_request(
    request_id: uuid.UUID,
    source_path: str,
    output_path: str,
    file_format: str,
    target_locale: str | None,
    options: OfficeExportOptions,
) -> ProtocolFrame:
    required: dict[str, Any] = {
        "format": file_format,
        "source_path": source_path,
        "output_path": output_path,
        "target_locale": target_locale,
        "options": options_payload(options),
    }
    return ProtocolFrame(FrameType.REINSERT_REQUEST, request_id, {"required": required})


_SEND_BATCH_BYTES: Final = 256 * 1024


class _FrameBatch:
    """Encoded frames waiting to be written to the worker together."""

    _session: WorkerSession
    _cancellation: Any
    _chunks: list[bytes]
    _size: int

    def __init__(self, session: WorkerSession, cancellation: Any) -> None:
        self._session = session
        self._cancellation = cancellation
        self._chunks = []
        self._size = 0

    def add(self, encoded: bytes) -> None:
        self._chunks.append(encoded)
        self._size += len(encoded)
        if self._size >= _SEND_BATCH_BYTES:
            self.flush()

    def flush(self) -> None:
        if self._chunks:
            data = b"".join(self._chunks)
            self._chunks = []
            self._size = 0
            self._session.write_encoded(data, cancellation=self._cancellation)


def _send_translations(
    session: WorkerSession,
    request_id: uuid.UUID,
    items: Iterator[OfficeTranslation],
    target_locale: str | None,
    options: OfficeExportOptions,
    cancellation: Any,
) -> None:
    """One TRANSLATION_UNIT per translation, each checked against the
    translation limits before it is sent. The frames go to the worker in
    batches of about `_SEND_BATCH_BYTES`."""
    sent = 0
    total_bytes = 0
    batch = _FrameBatch(session, cancellation)
    while True:
        # Producing the next translation is the caller's time, not the worker's.
        pulled_at = time.monotonic()
        item = next(items, None)
        session.credit_caller_time(pulled_at)
        if item is None:
            batch.flush()
            return
        raise_if_cancelled(cancellation)
        unit_id, text = item.unit_id, item.text
        sent += 1
        if sent > options.max_translation_units:
            raise OfficeReinsertionError(
                f"Office translations exceed max_translation_units ({options.max_translation_units})"
            )
        check_translation(unit_id, text, options)
        total_bytes += _translation_size(unit_id, item.source, text)
        if total_bytes > options.max_translation_bytes:
            raise OfficeReinsertionError(
                f"Office translations exceed max_translation_bytes ({options.max_translation_bytes})"
            )
        batch.add(translation_frame(request_id, item, target_locale, options.max_frame_bytes))


def _result_from_payload(output_path: object, payload: dict[str, Any]) -> OfficeExportResult:
    required = required_payload(payload)
    fingerprint: object = required.get("source_fingerprint")
    return OfficeExportResult(
        output_path=output_path,
        units_written=int_value(required.get("units_written")),
        source_fingerprint="" if fingerprint is None else json_text(fingerprint),
        output_bytes=int_value(required.get("output_bytes")),
    )


def _reinsert_with_worker_items(
    source_path: str | os.PathLike[str],
    output_path: str | os.PathLike[str],
    file_format: str,
    items: Iterator[OfficeTranslation],
    target_locale: str | None,
    options: OfficeExportOptions,
    cancellation: Any,
) -> OfficeExportResult:
    source = _path_text(source_path)
    output = _path_text(output_path)
    if not isinstance(file_format, str):
        raise expected_type_error("str", file_format)
    if target_locale is not None and not isinstance(target_locale, str):
        raise expected_type_error("str or None", target_locale)
    request_id = uuid.uuid4()
    max_frame_bytes = options.max_frame_bytes
    try:
        with WorkerPaths() as paths, worker_request(options, cancellation) as session:
            request = _reinsert_request(
                request_id, paths.source(source), paths.output(output), file_format, target_locale, options
            )
            session.write_frame(request, max_frame_bytes, cancellation=cancellation)
            _send_translations(session, request_id, items, target_locale, options, cancellation)
            raise_if_cancelled(cancellation)
            end = ProtocolFrame(FrameType.TRANSLATION_END, request_id, {"required": {}})
            session.write_frame(end, max_frame_bytes, cancellation=cancellation)
            return _read_reinsertion_replies(session, request_id, output_path, max_frame_bytes, cancellation)
    except OSError as error:
        # The worker's full disk is the output's, as the in-process road says.
        name_the_output(error, output)
        raise


def _read_reinsertion_replies(
    session: WorkerSession, request_id: uuid.UUID, output_path: object, max_frame_bytes: int, cancellation: Any
) -> OfficeExportResult:
    """The export result from the worker's WARNING, RESULT and DONE frames."""
    warnings: list[OfficeWarning] = []
    interim: OfficeExportResult | None = None
    while True:
        frame = session.read_frame(max_frame_bytes, cancellation=cancellation)
        validate_request(frame, request_id)
        kind = frame.frame_type
        if kind == FrameType.RESULT:
            interim = _result_from_payload(output_path, frame.payload)
        elif kind == FrameType.WARNING:
            warnings.append(warning_from_payload(frame.payload))
        elif kind == FrameType.DONE:
            if interim is None:
                raise OfficeProtocolError("Office worker completed reinsertion without a result frame")
            return OfficeExportResult(
                output_path=interim.output_path,
                units_written=interim.units_written,
                warnings=tuple(warnings),
                source_fingerprint=interim.source_fingerprint,
                output_bytes=interim.output_bytes,
            )
        elif kind == FrameType.ERROR:
            raise OfficeWorkerError(error_message(frame.payload))
        else:
            raise unexpected_frame(frame)


