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

import atexit
import contextlib
import importlib
import os
import subprocess
import threading
import time
import uuid
from collections.abc import Iterator
from typing import Any, Final

from varno.type_checks import expected_type_error
from varno.data.structure import Data
from varno.io.atomic import raise_if_cancelled
from varno.office.errors import OfficeProtocolError, OfficeWorkerError
from varno.office.options import OfficeImportOptions
from varno.office.payloads import error_message, error_message as _error_message
from varno.office.payloads import int_value, int_value as _int_value
from varno.office.payloads import optional_string, optional_string as _optional_string
from varno.office.payloads import options_payload, options_payload as _options_payload
from varno.office.payloads import required_payload, required_payload as _required
from varno.office.payloads import validate_request, validate_request as _validate_request
from varno.office.payloads import warning_from_payload, warning_from_payload as _warning_from_payload
from varno.office.protocol import (
    FrameType,
    ProtocolFrame,
    decode_frame,
    json_text,
    unit_batch_to_data,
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
from varno.office.session import CANCELLATION_POLL_SECONDS, CANCELLATION_POLL_SECONDS as _CANCELLATION_POLL_SECONDS
from varno.office.session import DIAGNOSTIC_READ_BYTES, DIAGNOSTIC_READ_BYTES as _DIAGNOSTIC_READ_BYTES
from varno.office.session import DIAGNOSTIC_TAIL_BYTES, DIAGNOSTIC_TAIL_BYTES as _DIAGNOSTIC_TAIL_BYTES
from varno.office.session import WorkerDiagnostics as WorkerDiagnostics
from varno.office.session import BoundedByteTail, BoundedByteTail as _BoundedByteTail
from varno.office.session import ClosableIterator, ClosableIterator as _ClosableIterator
from varno.office.session import OperationCall, OperationCall as _OperationCall
from varno.office.session import OperationRunner, OperationRunner as _OperationRunner
from varno.office.session import read_exact, read_exact as _read_exact
from varno.office.session import read_worker_frame, read_worker_frame as _read_frame
from varno.office.session import StderrDrainer, StderrDrainer as _StderrDrainer
from varno.office.session import terminate_worker, terminate_worker as _terminate_worker
from varno.office.session import TimedOperationExpired, TimedOperationExpired as _TimedOperationExpired
from varno.office.session import WorkerSession, WorkerSession as _WorkerSession
from varno.office.session import write_worker_frame, write_worker_frame as _write_frame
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

ExtractItem = tuple[str, Data]

_WORKER_LOCK: threading.Lock = threading.Lock()
_PERSISTENT_WORKER: WorkerSession | None = None
# The thread that holds _WORKER_LOCK, so that a second request on that same
# thread fails at once instead of waiting for itself forever.
_LOCK_HOLDER: int | None = None

# What an extraction request is matched by: the source path as sent, the
# format, both locales, the options and the thread that sent it.
ExtractionKey = tuple[str, str, str, str | None, OfficeImportOptions, int]


class _EarlyExtraction:
    """An extraction request sent to the persistent worker before the read
    that wants its reply was ready to read it."""

    __slots__ = ("session", "hello_id", "request_id", "key")

    session: WorkerSession
    hello_id: uuid.UUID
    request_id: uuid.UUID
    key: ExtractionKey

    def __init__(
        self, session: WorkerSession, hello_id: uuid.UUID, request_id: uuid.UUID, key: ExtractionKey
    ) -> None:
        self.session = session
        self.hello_id = hello_id
        self.request_id = request_id
        self.key = key


# The request sent ahead, until the read it was sent for takes its reply.
# Any other request that comes first discards it together with its worker,
# which is busy with that reply.
_EARLY: _EarlyExtraction | None = None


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
    session: WorkerSession,
    frame_type: int,
    request_id: uuid.UUID,
    max_frame_bytes: int,
    *,
    startup: bool = False,
    cancellation: Any = None,
) -> ProtocolFrame:
    frame = session.read_frame(max_frame_bytes, startup=startup, cancellation=cancellation)
    validate_request(frame, request_id)
    if frame.frame_type != frame_type:
        raise OfficeProtocolError(f"Expected Office worker frame {frame_type}, got {frame.frame_type}")
    return frame


def _launch_worker(
    options: OfficeImportOptions, started: float, identity: tuple[object, str], cancellation: Any
) -> tuple[WorkerSession, uuid.UUID]:
    """A new worker greeted with HELLO, and the request id of that HELLO; its
    digest is checked first. Its READY is still to be read."""
    path, digest = identity
    executable = str(path)
    validate_executable_digest(executable, digest)
    process = subprocess.Popen(
        [executable], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0
    )
    if process.stderr is None:
        terminate_worker(process)
        raise OfficeWorkerError("Office worker stderr is unavailable")
    _widen_pipes(process)
    runner = OperationRunner()
    drainer = StderrDrainer(process.stderr)
    session = WorkerSession(
        process=process,
        runner=runner,
        stderr_drainer=drainer,
        identity=identity,
        owner_pid=os.getpid(),
        total_deadline=started + options.timeout_seconds,
        startup_deadline=started + options.startup_timeout_seconds,
        idle_timeout_seconds=options.idle_timeout_seconds,
    )
    hello_id = uuid.uuid4()
    try:
        session.write_frame(_hello_frame(hello_id), options.max_frame_bytes, startup=True, cancellation=cancellation)
    except BaseException:
        session.terminate()
        raise
    return session, hello_id


def _start_worker(
    options: OfficeImportOptions, started: float, identity: tuple[object, str], cancellation: Any
) -> WorkerSession:
    """A new worker that has passed the handshake; its digest is checked first."""
    session, hello_id = _launch_worker(options, started, identity, cancellation)
    try:
        _expect_frame(
            session, FrameType.READY, hello_id, options.max_frame_bytes, startup=True, cancellation=cancellation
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


def _discard_worker(session: WorkerSession) -> None:
    global _PERSISTENT_WORKER
    if _PERSISTENT_WORKER is session:
        _PERSISTENT_WORKER = None
    session.terminate()


def _is_stale(session: WorkerSession, identity: tuple[object, str]) -> bool:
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
        while not lock.acquire(timeout=CANCELLATION_POLL_SECONDS):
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


def _begin_request(options: OfficeImportOptions, cancellation: Any) -> tuple[threading.Lock, WorkerSession]:
    """Take the worker lock and the worker for one request."""
    lock, session, _ = _open_request(options, cancellation, None)
    return lock, session


def _begin_extraction(
    options: OfficeImportOptions, key: ExtractionKey
) -> tuple[threading.Lock, WorkerSession, uuid.UUID | None]:
    """`_begin_request` for an extraction: when the request `key` names was
    sent ahead, the worker it went to, greeted, and that request's id."""
    return _open_request(options, None, key)


def _open_request(
    options: OfficeImportOptions, cancellation: Any, key: ExtractionKey | None
) -> tuple[threading.Lock, WorkerSession, uuid.UUID | None]:
    global _PERSISTENT_WORKER
    lock = _take_lock(cancellation)
    session: WorkerSession | None = None
    try:
        started = time.monotonic()
        identity = _worker_identity()
        adopted = _take_early(key, identity, options)
        if adopted is not None:
            session, request_id = adopted
            return lock, session, request_id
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
        return lock, session, None
    except BaseException:
        try:
            if session is not None and session.owner_pid == os.getpid():
                _discard_worker(session)
        finally:
            _release_lock(lock)
        raise


def _take_early(
    key: ExtractionKey | None, identity: tuple[object, str], options: OfficeImportOptions
) -> tuple[WorkerSession, uuid.UUID] | None:
    """The request sent ahead, when `key` names it and its worker still
    stands, with its READY read; any other is discarded with its worker.
    Called with the worker lock held."""
    global _EARLY
    early = _EARLY
    if early is None:
        return None
    _EARLY = None
    session = early.session
    if key is None or early.key != key or _PERSISTENT_WORKER is not session or _is_stale(session, identity):
        _discard_worker(session)
        return None
    _expect_frame(session, FrameType.READY, early.hello_id, options.max_frame_bytes, startup=True)
    return session, early.request_id


def begin_early_extraction(
    source_path: str, file_format: str, source_locale: str, target_locale: str | None, options: OfficeImportOptions
) -> bool:
    """Start a new worker, greet it and send it the extraction request of a
    read about to begin, without waiting for its answer; True when it did.

    It does nothing while a worker runs or the worker lock is taken, and
    nothing on any failure: the read then starts its worker itself and meets
    the cause where it always does. The read takes the reply through
    `_begin_extraction` with the same request."""
    global _PERSISTENT_WORKER, _EARLY
    lock = _WORKER_LOCK
    if _LOCK_HOLDER == threading.get_ident() or not lock.acquire(blocking=False):
        return False
    try:
        if _PERSISTENT_WORKER is not None or _EARLY is not None:
            return False
        key = _extraction_key(source_path, file_format, source_locale, target_locale, options)
        started = time.monotonic()
        session, hello_id = _launch_worker(options, started, _worker_identity(), None)
        request_id = uuid.uuid4()
        try:
            request = _extract_request(
                request_id, source_path, file_format, source_locale, target_locale, options, unit_batches=True
            )
            session.write_frame(request, options.max_frame_bytes, startup=True)
        except BaseException:
            session.terminate()
            raise
        _PERSISTENT_WORKER = session
        _EARLY = _EarlyExtraction(session, hello_id, request_id, key)
        return True
    except Exception:
        return False
    finally:
        lock.release()


def forget_early_extraction() -> None:
    """Discard the request this thread sent ahead, when its read did not take it."""
    global _EARLY
    early = _EARLY
    if early is None or early.key[5] != threading.get_ident():
        return
    lock = _take_lock(None)
    try:
        if _EARLY is early:
            _EARLY = None
            _discard_worker(early.session)
    finally:
        _release_lock(lock)


def _extraction_key(
    source_path: str, file_format: str, source_locale: str, target_locale: str | None, options: OfficeImportOptions
) -> ExtractionKey:
    return (source_path, file_format, source_locale, target_locale, options, threading.get_ident())


def _end_request(lock: threading.Lock, session: WorkerSession, failed: bool) -> None:
    """Give the worker back (or discard it after a failure) and release the lock."""
    try:
        if failed and session.owner_pid == os.getpid():
            _discard_worker(session)
    finally:
        _release_lock(lock)


@contextlib.contextmanager
def worker_request(options: OfficeImportOptions, cancellation: Any = None) -> Iterator[WorkerSession]:
    """The persistent worker for one request, with the worker lock held."""
    lock, session = _begin_request(options, cancellation)
    try:
        yield session
    except BaseException:
        _end_request(lock, session, True)
        raise
    _end_request(lock, session, False)
_worker_request = worker_request


def _shutdown_worker() -> None:
    global _PERSISTENT_WORKER, _EARLY
    lock = _WORKER_LOCK
    if not lock.acquire(timeout=_SHUTDOWN_LOCK_SECONDS):
        return
    try:
        session = _PERSISTENT_WORKER
        early = _EARLY
        _PERSISTENT_WORKER = None
        _EARLY = None
        if early is not None:
            # Busy with a reply nobody reads: no orderly end to wait for.
            early.session.terminate()
        if session is not None and (early is None or session is not early.session):
            session.close()
    finally:
        lock.release()


def _reset_worker_after_fork() -> None:
    global _PERSISTENT_WORKER, _WORKER_LOCK, _LOCK_HOLDER, _EARLY
    session = _PERSISTENT_WORKER
    _PERSISTENT_WORKER = None
    _EARLY = None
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
    unit_batches: bool = False,
) -> ProtocolFrame:
    required: dict[str, Any] = {
        "format": file_format,
        "source_path": source_path,
        "source_locale": source_locale,
        "target_locale": target_locale,
        "options": options_payload(options),
    }
    payload: dict[str, Any] = {"required": required}
    if unit_batches:
        # A reply read whole may come as UNIT_BATCH frames; a worker that
        # knows no batches ignores the member and sends UNIT frames.
        payload["optional"] = {"unit_batches": True}
    return ProtocolFrame(FrameType.EXTRACT_REQUEST, request_id, payload)


def unexpected_frame(frame: ProtocolFrame) -> OfficeProtocolError:
    return OfficeProtocolError(f"Unexpected Office worker frame: {frame.frame_type}")


def _fingerprint(payload: dict[str, Any]) -> str:
    value: object = required_payload(payload).get("source_fingerprint")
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
    fingerprint, units = _run_extraction(
        path, file_format, source_locale, target_locale, options, link=False, fingerprint="", project=False
    )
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
    return _run_extraction(
        path, file_format, source_locale, target_locale, options, link=True, fingerprint=fingerprint, project=project
    )


def _run_extraction(
    path: str,
    file_format: str,
    source_locale: str,
    target_locale: str | None,
    options: OfficeImportOptions,
    *,
    link: bool,
    fingerprint: str,
    project: bool,
) -> tuple[str, UnitFrames]:
    """Runs one extraction request; returns the fingerprint of its last
    DOCUMENT_START ("" without one) and its units. A request of the same
    path, format, locales and options that this thread sent ahead is not
    sent again: its reply is read."""
    with WorkerPaths() as paths:
        source = paths.source(path)
        key = _extraction_key(source, file_format, source_locale, target_locale, options)
        lock, session, sent = _begin_extraction(options, key)
        failed = True
        try:
            request_id = uuid.uuid4() if sent is None else sent
            units = UnitFrames(
                request_id.bytes, options.max_frame_bytes, link=link, fingerprint=fingerprint, project=project
            )
            if sent is None:
                request = _extract_request(
                    request_id, source, file_format, source_locale, target_locale, options, unit_batches=True
                )
                session.write_frame(request, options.max_frame_bytes)
            reported = _read_extraction(session, request_id, options.max_frame_bytes, units)
            failed = False
            return reported, units
        finally:
            _end_request(lock, session, failed)


def _read_extraction(session: WorkerSession, request_id: uuid.UUID, max_frame_bytes: int, units: UnitFrames) -> str:
    """The reply up to DONE: UNIT and UNIT_BATCH frames through the native
    decoder while it takes them, every other frame through the codec in its
    place."""
    fingerprint = ""
    while True:
        frames = session.read_raw_frames(max_frame_bytes)
        index = units.take(frames, 0)
        while index < len(frames):
            frame = decode_frame(frames[index], max_frame_bytes)
            index += 1
            validate_request(frame, request_id)
            kind = frame.frame_type
            if kind == FrameType.UNIT:
                unit_id, data = unit_payload_to_data(frame.payload)
                units.add(unit_id, data)
            elif kind == FrameType.UNIT_BATCH:
                for unit_id, data in unit_batch_to_data(frame.payload):
                    units.add(unit_id, data)
            elif kind == FrameType.DOCUMENT_START:
                fingerprint = _fingerprint(frame.payload)
            elif kind == FrameType.WARNING:
                warning_from_payload(frame.payload)
            elif kind == FrameType.DONE:
                # What came after the reply stays for the next reader.
                session.unread_frames(frames[index:])
                return fingerprint
            elif kind == FrameType.ERROR:
                raise OfficeWorkerError(error_message(frame.payload))
            else:
                raise unexpected_frame(frame)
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
    _session: WorkerSession | None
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

    def _resume(self) -> WorkerSession:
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

    def _next_unit(self, session: WorkerSession) -> ExtractItem | None:
        """The next unit, or None at DONE."""
        while True:
            frame = session.read_frame(self._options.max_frame_bytes)
            validate_request(frame, self._request_id)
            kind = frame.frame_type
            if kind == FrameType.UNIT:
                return unit_payload_to_data(frame.payload)
            if kind == FrameType.DONE:
                return None
            if kind == FrameType.WARNING:
                warning_from_payload(frame.payload)
            elif kind == FrameType.ERROR:
                raise OfficeWorkerError(error_message(frame.payload))
            elif kind != FrameType.DOCUMENT_START:
                raise unexpected_frame(frame)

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


# Reinsertion and the one-shot runner live in modules of their own, loaded
# at their first use: an extraction loads no translation records and no
# asyncio.
_LAZY_NAMES: Final[dict[str, str]] = {
    "reinsert_records_with_worker": "varno.office.worker_reinsertion",
    "reinsert_with_worker": "varno.office.worker_reinsertion",
    "run_worker_command": "varno.office.one_shot",
}


def __getattr__(name: str) -> Any:
    module = _LAZY_NAMES.get(name)
    if module is None:
        raise AttributeError(f"module 'varno.office.process' has no attribute {name!r}")
    return getattr(importlib.import_module(module), name)


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(_LAZY_NAMES))
