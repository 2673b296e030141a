"""The persistent `varno-office` worker and the requests that run on it.

One worker process serves every Office request of a Python process, one
request at a time: `_worker_request` holds `_WORKER_LOCK` for a whole
request, reuses the worker in `_PERSISTENT_WORKER` or starts (and greets) a
new one, and discards the worker when anything fails inside the request, so
the next request starts afresh. An open `extract_with_worker_iter` holds the
request between units; closing or dropping it ends the request. Importing
this module registers `_shutdown_worker` at interpreter exit and
`_reset_worker_after_fork` for forked children.

Errors: the runtime module's for discovery and the digest check; the
session's for time limits, a worker that ends and bad frames;
`OfficeWorkerError` for an ERROR frame or a second request on a thread whose
own open request holds the worker; `OfficeProtocolError` for unexpected
frames and malformed payloads; `OfficeReinsertionError` for translation
limits; `AsyncExportCancelled` for a set cancellation event.
"""

from __future__ import annotations

import asyncio
import atexit
import contextlib
import importlib
import os
import subprocess
import threading
import time
import uuid
from collections.abc import Iterable, Iterator, Mapping
from typing import Any, Final

from varno.type_checks import expected_type_error
from varno.data.structure import Data
from varno.io.atomic import name_the_output, raise_if_cancelled
from varno.office.errors import OfficeProtocolError, OfficeReinsertionError, OfficeTimeoutError, OfficeWorkerError
from varno.office.models import OfficeExportResult, OfficeWarning
from varno.office.options import OfficeExportOptions, OfficeImportOptions
from varno.office.payloads import _error_message as _error_message
from varno.office.payloads import _int_value as _int_value
from varno.office.payloads import _optional_string as _optional_string
from varno.office.payloads import _options_payload as _options_payload
from varno.office.payloads import _required as _required
from varno.office.payloads import _validate_request as _validate_request
from varno.office.payloads import _warning_from_payload as _warning_from_payload
from varno.office.protocol import (
    FrameType,
    ProtocolFrame,
    chosen_target_text,
    decode_frame,
    json_text,
    unit_payload_to_data,
)
from varno.office.runtime import (
    PROTOCOL_MAJOR,
    PROTOCOL_MINOR,
    executable_path,
    load_runtime_info,
    validate_executable_digest,
)

# The session machinery lives in its own module; these names are part of
# this module's interface as well.
from varno.office.session import _CANCELLATION_POLL_SECONDS as _CANCELLATION_POLL_SECONDS
from varno.office.session import _DIAGNOSTIC_READ_BYTES as _DIAGNOSTIC_READ_BYTES
from varno.office.session import _DIAGNOSTIC_TAIL_BYTES as _DIAGNOSTIC_TAIL_BYTES
from varno.office.session import WorkerDiagnostics as WorkerDiagnostics
from varno.office.session import _BoundedByteTail as _BoundedByteTail
from varno.office.session import _ClosableIterator as _ClosableIterator
from varno.office.session import _OperationCall as _OperationCall
from varno.office.session import _OperationRunner as _OperationRunner
from varno.office.session import _read_exact as _read_exact
from varno.office.session import _read_frame as _read_frame
from varno.office.session import _StderrDrainer as _StderrDrainer
from varno.office.session import _terminate_worker as _terminate_worker
from varno.office.session import _TimedOperationExpired as _TimedOperationExpired
from varno.office.session import _WorkerSession as _WorkerSession
from varno.office.session import _write_frame as _write_frame
from varno.office.translations import _check_translation
from varno.office.translation_frames import translation_frame
from varno.office.translation_records import OfficeTranslation, prepared_translation
from varno.office.unit_frames import UnitFrames
from varno.office.worker_paths import WorkerPaths

__all__ = [
    "WorkerDiagnostics",
    "extract_with_worker",
    "extract_with_worker_iter",
    "reinsert_records_with_worker",
    "reinsert_with_worker",
    "run_worker_command",
    "worker_available",
]

CLIENT_NAME: Final = "varno-python"
CLIENT_VERSION: Final = "0.5.3"

_SHUTDOWN_LOCK_SECONDS: Final = 1.0
_ONE_SHOT_TERMINATE_SECONDS: Final = 2.0

ExtractItem = tuple[str, Data]

_WORKER_LOCK: threading.Lock = threading.Lock()
_PERSISTENT_WORKER: _WorkerSession | None = None
# The thread that holds _WORKER_LOCK, so that a second request on that same
# thread fails at once instead of waiting for itself forever.
_LOCK_HOLDER: int | None = None


def worker_available() -> bool:
    """Whether a worker executable is there to start (its metadata is not read)."""
    try:
        path = executable_path()
    except Exception:
        return False
    return path.exists()


# ------------------------------------------------------------------ lifecycle


def _worker_identity() -> tuple[object, str]:
    info = load_runtime_info()
    return executable_path().resolve(), info.sha256


def _hello_frame(request_id: uuid.UUID) -> ProtocolFrame:
    payload: dict[str, Any] = {
        "required": {
            "client": CLIENT_NAME,
            "client_version": CLIENT_VERSION,
            "protocol_major": PROTOCOL_MAJOR,
            "protocol_minor": PROTOCOL_MINOR,
        },
        "optional": {"debug": False},
    }
    return ProtocolFrame(FrameType.HELLO, request_id, payload)


def _expect_frame(
    session: _WorkerSession,
    frame_type: int,
    request_id: uuid.UUID,
    max_frame_bytes: int,
    *,
    startup: bool = False,
    cancellation: Any = None,
) -> ProtocolFrame:
    frame = session.read_frame(max_frame_bytes, startup=startup, cancellation=cancellation)
    _validate_request(frame, request_id)
    if frame.frame_type != frame_type:
        raise OfficeProtocolError(f"Expected Office worker frame {frame_type}, got {frame.frame_type}")
    return frame


def _start_worker(
    options: OfficeImportOptions, started: float, identity: tuple[object, str], cancellation: Any
) -> _WorkerSession:
    """A new worker that has passed the handshake; its digest is checked first."""
    path, digest = identity
    executable = str(path)
    validate_executable_digest(executable, digest)
    process = subprocess.Popen(
        [executable], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0
    )
    if process.stderr is None:
        _terminate_worker(process)
        raise OfficeWorkerError("Office worker stderr is unavailable")
    _widen_pipes(process)
    runner = _OperationRunner()
    drainer = _StderrDrainer(process.stderr)
    session = _WorkerSession(
        process=process,
        runner=runner,
        stderr_drainer=drainer,
        identity=identity,
        owner_pid=os.getpid(),
        total_deadline=started + options.timeout_seconds,
        startup_deadline=started + options.startup_timeout_seconds,
        idle_timeout_seconds=options.idle_timeout_seconds,
    )
    request_id = uuid.uuid4()
    try:
        session.write_frame(
            _hello_frame(request_id), options.max_frame_bytes, startup=True, cancellation=cancellation
        )
        _expect_frame(
            session, FrameType.READY, request_id, options.max_frame_bytes, startup=True, cancellation=cancellation
        )
    except BaseException:
        session.terminate()
        raise
    return session


# Room in each pipe to the worker and back, so that either side runs ahead
# of the other by this much instead of the 64 KiB a pipe holds by default:
# the worker writes its next units while the client builds the last ones.
_PIPE_BYTES: Final = 1 << 20


def _widen_pipes(process: subprocess.Popen[bytes]) -> None:
    try:
        fcntl: Any = importlib.import_module("fcntl")
    except ImportError:
        return
    setting: object = getattr(fcntl, "F_SETPIPE_SZ", None)
    if not isinstance(setting, int):
        return
    for stream in (process.stdin, process.stdout):
        if stream is None:
            continue
        try:
            fcntl.fcntl(stream.fileno(), setting, _PIPE_BYTES)
        except OSError:
            # A host that caps pipe sizes lower keeps its default.
            pass


def _discard_worker(session: _WorkerSession) -> None:
    global _PERSISTENT_WORKER
    if _PERSISTENT_WORKER is session:
        _PERSISTENT_WORKER = None
    session.terminate()


def _is_stale(session: _WorkerSession, identity: tuple[object, str]) -> bool:
    if session.owner_pid != os.getpid():
        return True
    if session.identity[0] != identity[0] or session.identity[1] != identity[1]:
        return True
    return session.process.poll() is not None


def _take_lock(cancellation: Any) -> threading.Lock:
    global _LOCK_HOLDER
    lock = _WORKER_LOCK
    if _LOCK_HOLDER == threading.get_ident():
        raise OfficeWorkerError(
            "Office worker is held by an open request on this thread; close that extraction first"
        )
    if cancellation is None:
        lock.acquire()
    else:
        raise_if_cancelled(cancellation)
        while not lock.acquire(timeout=_CANCELLATION_POLL_SECONDS):
            raise_if_cancelled(cancellation)
        try:
            raise_if_cancelled(cancellation)
        except BaseException:
            lock.release()
            raise
    _LOCK_HOLDER = threading.get_ident()
    return lock


def _release_lock(lock: threading.Lock) -> None:
    global _LOCK_HOLDER
    if lock is _WORKER_LOCK:
        _LOCK_HOLDER = None
    lock.release()


def _begin_request(options: OfficeImportOptions, cancellation: Any) -> tuple[threading.Lock, _WorkerSession]:
    """Take the worker lock and the worker for one request."""
    global _PERSISTENT_WORKER
    lock = _take_lock(cancellation)
    session: _WorkerSession | None = None
    try:
        started = time.monotonic()
        identity = _worker_identity()
        current = _PERSISTENT_WORKER
        if current is not None and _is_stale(current, identity):
            _discard_worker(current)
            current = None
        if current is None:
            session = _start_worker(options, started, identity, cancellation)
            _PERSISTENT_WORKER = session
        else:
            session = current
            session.configure_request(options, started)
        return lock, session
    except BaseException:
        try:
            if session is not None and session.owner_pid == os.getpid():
                _discard_worker(session)
        finally:
            _release_lock(lock)
        raise


def _end_request(lock: threading.Lock, session: _WorkerSession, failed: bool) -> None:
    """Give the worker back (or discard it after a failure) and release the lock."""
    try:
        if failed and session.owner_pid == os.getpid():
            _discard_worker(session)
    finally:
        _release_lock(lock)


@contextlib.contextmanager
def _worker_request(options: OfficeImportOptions, cancellation: Any = None) -> Iterator[_WorkerSession]:
    """The persistent worker for one request, with the worker lock held."""
    lock, session = _begin_request(options, cancellation)
    try:
        yield session
    except BaseException:
        _end_request(lock, session, True)
        raise
    _end_request(lock, session, False)


def _shutdown_worker() -> None:
    global _PERSISTENT_WORKER
    lock = _WORKER_LOCK
    if not lock.acquire(timeout=_SHUTDOWN_LOCK_SECONDS):
        return
    try:
        session = _PERSISTENT_WORKER
        _PERSISTENT_WORKER = None
        if session is not None:
            session.close()
    finally:
        lock.release()


def _reset_worker_after_fork() -> None:
    global _PERSISTENT_WORKER, _WORKER_LOCK, _LOCK_HOLDER
    session = _PERSISTENT_WORKER
    _PERSISTENT_WORKER = None
    _WORKER_LOCK = threading.Lock()
    _LOCK_HOLDER = None
    if session is not None:
        session.detach_after_fork()


def _persistent_worker_pid() -> int | None:
    lock = _take_lock(None)
    try:
        session = _PERSISTENT_WORKER
        if session is None or session.owner_pid != os.getpid() or session.process.poll() is not None:
            return None
        return session.process.pid
    finally:
        _release_lock(lock)


atexit.register(_shutdown_worker)
if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_reset_worker_after_fork)


# ------------------------------------------------------------------ extraction


def _check_options(options: object) -> OfficeImportOptions:
    if not isinstance(options, OfficeImportOptions):
        raise expected_type_error("varno.office.options.OfficeImportOptions", options)
    return options


def _check_request_text(source_path: object, file_format: object, target_locale: object) -> str:
    if not isinstance(source_path, (str, os.PathLike)):
        raise expected_type_error("str or os.PathLike", source_path)
    if not isinstance(file_format, str):
        raise expected_type_error("str", file_format)
    if target_locale is not None and not isinstance(target_locale, str):
        raise expected_type_error("str or None", target_locale)
    return os.fspath(source_path) if isinstance(source_path, os.PathLike) else source_path


def _extract_request(
    request_id: uuid.UUID,
    source_path: str,
    file_format: str,
    source_locale: str,
    target_locale: str | None,
    options: OfficeImportOptions,
) -> ProtocolFrame:
    required: dict[str, Any] = {
        "format": file_format,
        "source_path": source_path,
        "source_locale": source_locale,
        "target_locale": target_locale,
        "options": _options_payload(options),
    }
    return ProtocolFrame(FrameType.EXTRACT_REQUEST, request_id, {"required": required})


def _unexpected_frame(frame: ProtocolFrame) -> OfficeProtocolError:
    return OfficeProtocolError(f"Unexpected Office worker frame: {frame.frame_type}")


def _fingerprint(payload: dict[str, Any]) -> str:
    value: object = _required(payload).get("source_fingerprint")
    return "" if value is None else json_text(value)


def extract_with_worker(
    source_path: str | os.PathLike[str],
    file_format: str,
    source_locale: str,
    target_locale: str | None,
    options: OfficeImportOptions,
) -> tuple[str, list[ExtractItem]]:
    """The source fingerprint and every unit of one document, through the worker."""
    path = _check_request_text(source_path, file_format, target_locale)
    if not isinstance(source_locale, str):
        raise expected_type_error("str", source_locale)
    _check_options(options)
    request_id = uuid.uuid4()
    units = UnitFrames(request_id.bytes, options.max_frame_bytes, link=False, fingerprint="", project=False)
    fingerprint = _run_extraction(path, file_format, source_locale, target_locale, options, request_id, units)
    return fingerprint, units.items


def extract_linked_with_worker(
    source_path: str | os.PathLike[str],
    file_format: str,
    source_locale: str,
    target_locale: str | None,
    options: OfficeImportOptions,
    fingerprint: str,
    project: bool,
) -> tuple[str, UnitFrames]:
    """`extract_with_worker` with the units linked to their neighbours and
    stamped with `fingerprint` where they carry none, as
    `_with_adjacent_context_items` gives them; with `project`, the units the
    default projection handles without the engine come projected."""
    path = _check_request_text(source_path, file_format, target_locale)
    if not isinstance(source_locale, str):
        raise expected_type_error("str", source_locale)
    _check_options(options)
    if not isinstance(fingerprint, str):
        raise expected_type_error("str", fingerprint)
    if not isinstance(project, bool):
        raise expected_type_error("bool", project)
    request_id = uuid.uuid4()
    units = UnitFrames(request_id.bytes, options.max_frame_bytes, link=True, fingerprint=fingerprint, project=project)
    reported = _run_extraction(path, file_format, source_locale, target_locale, options, request_id, units)
    return reported, units


def _run_extraction(
    path: str,
    file_format: str,
    source_locale: str,
    target_locale: str | None,
    options: OfficeImportOptions,
    request_id: uuid.UUID,
    units: UnitFrames,
) -> str:
    """Runs one extraction request into `units`; returns the fingerprint of
    its last DOCUMENT_START, "" without one."""
    with WorkerPaths() as paths, _worker_request(options) as session:
        request = _extract_request(request_id, paths.source(path), file_format, source_locale, target_locale, options)
        session.write_frame(request, options.max_frame_bytes)
        return _read_extraction(session, request_id, options.max_frame_bytes, units)


def _read_extraction(session: _WorkerSession, request_id: uuid.UUID, max_frame_bytes: int, units: UnitFrames) -> str:
    """The reply up to DONE: UNIT frames through the native decoder while it
    takes them, every other frame through the codec in its place."""
    fingerprint = ""
    while True:
        frames = session.read_raw_frames(max_frame_bytes)
        index = units.take(frames, 0)
        while index < len(frames):
            frame = decode_frame(frames[index], max_frame_bytes)
            index += 1
            _validate_request(frame, request_id)
            kind = frame.frame_type
            if kind == FrameType.UNIT:
                unit_id, data = unit_payload_to_data(frame.payload)
                units.add(unit_id, data)
            elif kind == FrameType.DOCUMENT_START:
                fingerprint = _fingerprint(frame.payload)
            elif kind == FrameType.WARNING:
                _warning_from_payload(frame.payload)
            elif kind == FrameType.DONE:
                # What came after the reply stays for the next reader.
                session.unread_frames(frames[index:])
                return fingerprint
            elif kind == FrameType.ERROR:
                raise OfficeWorkerError(_error_message(frame.payload))
            else:
                raise _unexpected_frame(frame)
            index = units.take(frames, index)


class _WorkerUnitStream:
    """One extraction request handed out a unit at a time.

    Nothing happens before the first unit is asked for. While the stream is
    open it holds the worker lock; the time the consumer spends between
    units is not counted against the request's total limit. Closing it, or
    dropping the last reference to it, before DONE discards the worker and
    releases the lock."""

    _source_path: str
    _file_format: str
    _source_locale: str
    _target_locale: str | None
    _options: OfficeImportOptions
    _request_id: uuid.UUID
    _lock: threading.Lock | None
    _session: _WorkerSession | None
    _suspended_at: float
    _finished: bool
    _paths: WorkerPaths

    def __init__(
        self,
        source_path: str,
        file_format: str,
        source_locale: str,
        target_locale: str | None,
        options: OfficeImportOptions,
    ) -> None:
        self._source_path = source_path
        self._file_format = file_format
        self._source_locale = source_locale
        self._target_locale = target_locale
        self._options = options
        self._request_id = uuid.uuid4()
        self._lock = None
        self._session = None
        self._suspended_at = 0.0
        self._finished = False
        self._paths = WorkerPaths()

    def __iter__(self) -> _WorkerUnitStream:
        return self

    def __next__(self) -> ExtractItem:
        if self._finished:
            raise StopIteration
        try:
            session = self._resume()
            item = self._next_unit(session)
        except BaseException:
            self._end(failed=True)
            raise
        if item is None:
            self._end(failed=False)
            raise StopIteration
        self._suspended_at = time.monotonic()
        return item

    def close(self) -> None:
        if not self._finished:
            self._end(failed=True)

    def __del__(self) -> None:
        self.close()

    def _resume(self) -> _WorkerSession:
        session = self._session
        if session is not None:
            session.credit_caller_time(self._suspended_at)
            return session
        options = self._options
        self._lock, session = _begin_request(options, None)
        self._session = session
        source = self._paths.source(self._source_path)
        request = _extract_request(
            self._request_id, source, self._file_format, self._source_locale, self._target_locale, options
        )
        session.write_frame(request, options.max_frame_bytes)
        return session

    def _next_unit(self, session: _WorkerSession) -> ExtractItem | None:
        """The next unit, or None at DONE."""
        while True:
            frame = session.read_frame(self._options.max_frame_bytes)
            _validate_request(frame, self._request_id)
            kind = frame.frame_type
            if kind == FrameType.UNIT:
                return unit_payload_to_data(frame.payload)
            if kind == FrameType.DONE:
                return None
            if kind == FrameType.WARNING:
                _warning_from_payload(frame.payload)
            elif kind == FrameType.ERROR:
                raise OfficeWorkerError(_error_message(frame.payload))
            elif kind != FrameType.DOCUMENT_START:
                raise _unexpected_frame(frame)

    def _end(self, *, failed: bool) -> None:
        self._finished = True
        lock, session = self._lock, self._session
        self._lock = None
        self._session = None
        try:
            if lock is not None and session is not None:
                _end_request(lock, session, failed)
        finally:
            self._paths.close()


def extract_with_worker_iter(
    source_path: str | os.PathLike[str],
    file_format: str,
    source_locale: str,
    target_locale: str | None,
    options: OfficeImportOptions,
) -> Iterator[ExtractItem]:
    """The units of one document through the worker, each as its frame arrives."""
    path = _check_request_text(source_path, file_format, target_locale)
    if not isinstance(source_locale, str):
        raise expected_type_error("str", source_locale)
    _check_options(options)
    return _WorkerUnitStream(path, file_format, source_locale, target_locale, options)


# ------------------------------------------------------------------ reinsertion

def _validate_translation_limits(options: OfficeExportOptions) -> None:
    if options.max_text_unit_chars < 1:
        raise OfficeReinsertionError("max_text_unit_chars must be at least 1")
    if options.max_translation_units < 1:
        raise OfficeReinsertionError("max_translation_units must be at least 1")
    if options.max_translation_bytes < 1:
        raise OfficeReinsertionError("max_translation_bytes must be at least 1")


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
        _validate_translation_limits(options)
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
        "options": _options_payload(options),
    }
    return ProtocolFrame(FrameType.REINSERT_REQUEST, request_id, {"required": required})


_SEND_BATCH_BYTES: Final = 256 * 1024


class _FrameBatch:
    """Encoded frames waiting to be written to the worker together."""

    _session: _WorkerSession
    _cancellation: Any
    _chunks: list[bytes]
    _size: int

    def __init__(self, session: _WorkerSession, cancellation: Any) -> None:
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
    session: _WorkerSession,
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
        _check_translation(unit_id, text, options)
        total_bytes += _translation_size(unit_id, item.source, text)
        if total_bytes > options.max_translation_bytes:
            raise OfficeReinsertionError(
                f"Office translations exceed max_translation_bytes ({options.max_translation_bytes})"
            )
        batch.add(translation_frame(request_id, item, target_locale, options.max_frame_bytes))


def _result_from_payload(output_path: object, payload: dict[str, Any]) -> OfficeExportResult:
    required = _required(payload)
    fingerprint: object = required.get("source_fingerprint")
    return OfficeExportResult(
        output_path=output_path,
        units_written=_int_value(required.get("units_written")),
        source_fingerprint="" if fingerprint is None else json_text(fingerprint),
        output_bytes=_int_value(required.get("output_bytes")),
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
        with WorkerPaths() as paths, _worker_request(options, cancellation) as session:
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
    session: _WorkerSession, request_id: uuid.UUID, output_path: object, max_frame_bytes: int, cancellation: Any
) -> OfficeExportResult:
    """The export result from the worker's WARNING, RESULT and DONE frames."""
    warnings: list[OfficeWarning] = []
    interim: OfficeExportResult | None = None
    while True:
        frame = session.read_frame(max_frame_bytes, cancellation=cancellation)
        _validate_request(frame, request_id)
        kind = frame.frame_type
        if kind == FrameType.RESULT:
            interim = _result_from_payload(output_path, frame.payload)
        elif kind == FrameType.WARNING:
            warnings.append(_warning_from_payload(frame.payload))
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
            raise OfficeWorkerError(_error_message(frame.payload))
        else:
            raise _unexpected_frame(frame)


# ------------------------------------------------------------------ one-shot runs


async def _drain_async_stream(stream: asyncio.StreamReader | None, tail: _BoundedByteTail) -> None:
    if stream is None:
        return
    try:
        while True:
            chunk = await stream.read(_DIAGNOSTIC_READ_BYTES)
            if not chunk:
                return
            tail.append(chunk)
    except (ConnectionError, OSError, ValueError):
        return


async def _exited_within(process: asyncio.subprocess.Process, seconds: float) -> bool:
    timed_out = False
    try:
        await asyncio.wait_for(process.wait(), seconds)
    except TimeoutError:
        timed_out = True
    return not timed_out


async def _wait_or_stop(process: asyncio.subprocess.Process, timeout_seconds: float) -> None:
    if await _exited_within(process, timeout_seconds):
        return
    process.terminate()
    if not await _exited_within(process, _ONE_SHOT_TERMINATE_SECONDS):
        process.kill()
        await process.wait()
    raise OfficeTimeoutError("Office worker timed out")


async def run_worker_command(args: tuple[str, ...], timeout_seconds: float) -> WorkerDiagnostics:
    """Run the worker executable once with `args` and report its stderr and exit status."""
    if not isinstance(args, tuple):
        raise expected_type_error("tuple", args)
    for argument in args:
        if not isinstance(argument, str):
            raise expected_type_error("str", argument)
    info = load_runtime_info()
    path = executable_path()
    validate_executable_digest(path, info.sha256)
    process = await asyncio.create_subprocess_exec(
        str(path),
        *args,
        stdin=asyncio.subprocess.PIPE,
        stdout=asyncio.subprocess.PIPE,
        stderr=asyncio.subprocess.PIPE,
        limit=_DIAGNOSTIC_READ_BYTES,
    )
    stdout_tail = _BoundedByteTail(1)
    stderr_tail = _BoundedByteTail(_DIAGNOSTIC_TAIL_BYTES)
    drains = [
        asyncio.ensure_future(_drain_async_stream(process.stdout, stdout_tail)),
        asyncio.ensure_future(_drain_async_stream(process.stderr, stderr_tail)),
    ]
    # The failure is held while the drains finish rather than awaited in a
    # finally block: compiled coroutines that await while an exception is
    # pending keep that exception and raise it again in later calls.
    failure: BaseException | None = None
    try:
        if process.stdin is not None:
            process.stdin.close()
        await _wait_or_stop(process, timeout_seconds)
    except BaseException as error:  # the caller's cancellation too, passed on below
        failure = error
    await asyncio.gather(*drains, return_exceptions=True)
    if failure is not None:
        raise failure
    diagnostics = WorkerDiagnostics(stderr=stderr_tail.text(), returncode=process.returncode)
    if diagnostics.returncode is not None and diagnostics.returncode != 0:
        raise OfficeWorkerError(f"Office worker exited with status {diagnostics.returncode}: {diagnostics.stderr}")
    return diagnostics
