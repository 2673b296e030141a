"""One running worker process and the threads that talk to it.

`_WorkerSession` owns the child with its three pipes and the deadlines of
the current request. Every blocking pipe call runs on the session's I/O
thread ("varno-office-io", `_OperationRunner`), so the caller waits for it
in slices of `_CANCELLATION_POLL_SECONDS` and sees its deadline and its
cancellation event while a pipe blocks. A second thread
("varno-office-stderr", `_StderrDrainer`) reads the worker's standard error
all the time and keeps its last `_DIAGNOSTIC_TAIL_BYTES` bytes for error
messages.

Errors: an expired window stops the worker and raises `OfficeTimeoutError`
"Office worker <startup|idle|total> timeout"; a worker whose output ends, or
whose input breaks, mid-request raises `OfficeWorkerError` "Office worker
ended unexpectedly: " with the kept stderr text; bad frames raise the codec's
`OfficeProtocolError`; cancellation raises `AsyncExportCancelled`.
"""

from __future__ import annotations

import os
import queue
import re
import subprocess
import threading
import time
from collections import deque
from collections.abc import Callable
from dataclasses import dataclass, field
from functools import partial
from typing import IO, Any, Final, Protocol, TypeVar, cast

from varno.io.atomic import raise_if_cancelled
from varno.office.errors import (
    OfficeProtocolError,
    OfficeTimeoutError,
    OfficeWorkerError,
    OfficeWorkerPackageError,
    OfficeWorkerReinsertionError,
    OfficeWorkerUnsupportedPackageError,
)
from varno.office.options import OfficeImportOptions
from varno.office.protocol import HEADER, ProtocolFrame, decode_frame, encode_frame

_T = TypeVar("_T")

_DIAGNOSTIC_TAIL_BYTES: Final = 65536
DIAGNOSTIC_TAIL_BYTES = _DIAGNOSTIC_TAIL_BYTES
_DIAGNOSTIC_READ_BYTES: Final = 8192
DIAGNOSTIC_READ_BYTES = _DIAGNOSTIC_READ_BYTES
_CANCELLATION_POLL_SECONDS: Final = 0.05
CANCELLATION_POLL_SECONDS = _CANCELLATION_POLL_SECONDS
_READ_CHUNK_BYTES: Final = 1 << 20

# How long the stderr thread may take to reach the end of its stream once the
# worker is gone: briefly when an error message is being built, longer when
# the session is being stopped.
_STDERR_EOF_WAIT_SECONDS: Final = 0.25
_STDERR_FINISH_WAIT_SECONDS: Final = 1.0
_CLOSE_WAIT_SECONDS: Final = 1.0
_TERMINATE_WAIT_SECONDS: Final = 2.0

_ENDED_UNEXPECTEDLY: Final = "Office worker ended unexpectedly: "


class ClosableIterator(Protocol):
    def close(self) -> None: ...
_ClosableIterator = ClosableIterator


@dataclass(frozen=True, slots=True)
class WorkerDiagnostics:
    """The kept stderr text and the exit status of a finished worker run."""

    stderr: str = ""
    returncode: int | None = None


class TimedOperationExpired(Exception):
    """An operation outlived its window; the session turns it into a timeout."""
_TimedOperationExpired = TimedOperationExpired


class BoundedByteTail:
    """The last `max_bytes` bytes of a byte stream, as a queue of chunks."""

    _max_bytes: int
    _chunks: deque[bytes]
    _size: int
    _lock: threading.Lock

    def __init__(self, max_bytes: int = _DIAGNOSTIC_TAIL_BYTES) -> None:
        if max_bytes <= 0:
            raise ValueError("max_bytes must be positive")
        self._max_bytes = max_bytes
        self._chunks = deque()
        self._size = 0
        self._lock = threading.Lock()

    def append(self, data: bytes) -> None:
        if not data:
            return
        with self._lock:
            if len(data) >= self._max_bytes:
                self._chunks.clear()
                self._chunks.append(data[len(data) - self._max_bytes :])
                self._size = self._max_bytes
                return
            self._chunks.append(data)
            self._size += len(data)
            overflow = self._size - self._max_bytes
            while overflow > 0:
                oldest = self._chunks.popleft()
                if len(oldest) <= overflow:
                    self._size -= len(oldest)
                    overflow -= len(oldest)
                else:
                    self._chunks.appendleft(oldest[overflow:])
                    self._size -= overflow
                    overflow = 0

    def text(self) -> str:
        with self._lock:
            kept = b"".join(self._chunks)
        return kept.decode("utf-8", errors="replace")
_BoundedByteTail = BoundedByteTail


class StderrDrainer:
    """Reads a worker's standard error on a thread of its own into a tail."""

    _stream: IO[bytes]
    _tail: BoundedByteTail
    _reader_thread: threading.Thread

    def __init__(self, stream: IO[bytes]) -> None:
        self._stream = stream
        self._tail = BoundedByteTail(_DIAGNOSTIC_TAIL_BYTES)
        self._reader_thread = threading.Thread(target=self._run, name="varno-office-stderr", daemon=True)
        self._reader_thread.start()

    def text(self, *, wait_for_eof: bool = False) -> str:
        if wait_for_eof:
            self._reader_thread.join(_STDERR_EOF_WAIT_SECONDS)
        return self._tail.text()

    def finish(self) -> None:
        self._reader_thread.join(_STDERR_FINISH_WAIT_SECONDS)
        try:
            self._stream.close()
        except OSError:
            pass
        if self._reader_thread.is_alive():
            self._reader_thread.join()

    def _run(self) -> None:
        try:
            while True:
                chunk = self._stream.read(_DIAGNOSTIC_READ_BYTES)
                if not chunk:
                    return
                self._tail.append(chunk)
        except (OSError, ValueError):
            return
_StderrDrainer = StderrDrainer


@dataclass(frozen=True, slots=True)
class OperationCall:
    operation: Callable[[], object]
    result: queue.Queue[tuple[bool, object]]
_OperationCall = OperationCall


class OperationRunner:
    """Runs blocking pipe operations on one thread; callers wait with a deadline."""

    _requests: queue.Queue[OperationCall | None]
    _closed: bool
    _worker_thread: threading.Thread

    def __init__(self) -> None:
        self._requests = queue.Queue()
        self._closed = False
        self._worker_thread = threading.Thread(target=self._run, name="varno-office-io", daemon=True)
        self._worker_thread.start()

    def execute(self, operation: Callable[[], _T], timeout: float, cancellation: Any = None) -> _T:
        """The operation's result, run on the I/O thread within `timeout` seconds.

        Expiry or cancellation leaves the operation running; stopping the
        worker is what ends it."""
        if self._closed:
            raise OfficeWorkerError("Office worker I/O runner is closed")
        raise_if_cancelled(cancellation)
        result: queue.Queue[tuple[bool, object]] = queue.Queue(maxsize=1)
        self._requests.put(OperationCall(operation, result))
        deadline = time.monotonic() + timeout
        while True:
            raise_if_cancelled(cancellation)
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimedOperationExpired()
            try:
                succeeded, value = result.get(timeout=min(_CANCELLATION_POLL_SECONDS, remaining))
            except queue.Empty:
                continue
            if succeeded:
                return cast(_T, value)
            if isinstance(value, BaseException):
                raise value
            raise RuntimeError("Office worker I/O failed without an exception")

    def close(self) -> None:
        if self._closed:
            return
        self._closed = True
        self._requests.put(None)
        self._worker_thread.join()

    def _run(self) -> None:
        while True:
            call = self._requests.get()
            if call is None:
                return
            try:
                value = call.operation()
            except BaseException as error:  # handed to the waiting caller, whatever it is
                call.result.put((False, error))
            else:
                call.result.put((True, value))
_OperationRunner = OperationRunner


def terminate_worker(process: subprocess.Popen[bytes]) -> None:
    """Stop the child by force: terminate, then kill when it does not go within 2 s."""
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=_TERMINATE_WAIT_SECONDS)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=_TERMINATE_WAIT_SECONDS)
_terminate_worker = terminate_worker


def _close_quietly(stream: IO[bytes] | None) -> None:
    if stream is None:
        return
    try:
        stream.close()
    except OSError:
        pass


# The worker ends on a refusal with one line "<class>: <message>" on its
# standard error (and the cause, when there is one, on the next).
_WORKER_CLASS_PREFIX: Final = "Varno.Office.Core."
_WORKER_REFUSALS: Final[dict[str, type[OfficeWorkerError]]] = {
    "OfficePackageException": OfficeWorkerPackageError,
    "OfficeUnsupportedPackageException": OfficeWorkerUnsupportedPackageError,
    "OfficeReinsertionException": OfficeWorkerReinsertionError,
}


def _worker_refusal(stderr: str) -> OfficeWorkerError | None:
    """The refusal of a package, limit or policy that the worker's last
    failure line reports, as the error the in-process path raises for it
    (message and all), or None for any other failure."""
    start = stderr.rfind("\n" + _WORKER_CLASS_PREFIX)
    if start >= 0:
        start += 1
    elif stderr.startswith(_WORKER_CLASS_PREFIX):
        start = 0
    else:
        return None
    line = stderr[start + len(_WORKER_CLASS_PREFIX) :].partition("\n")[0]
    name, separator, message = line.partition(": ")
    error_class = _WORKER_REFUSALS.get(name)
    if not separator or error_class is None:
        return None
    return error_class(message)


# A worker that ended on a failed system call ends that line with its number.
_SYSTEM_ERROR: Final = re.compile(r" \[errno (\d+)\]$")
# The input the worker could not open (or refused: not a regular file).
_UNOPENED_INPUT: Final = re.compile(r"Unable to open (.+): ([^:]*)$")


def _system_error(stderr: str) -> OSError | None:
    """The system's own error (a full disk, say) that the worker's last
    failure line reports, naming the input it could not open, its text kept
    as a note; None for any other."""
    lines = stderr.rstrip("\n").rpartition("\n")
    line = lines[2]
    match = _SYSTEM_ERROR.search(line)
    if match is None:
        return None
    number = int(match.group(1))
    failure = line[: match.start()]
    unopened = _UNOPENED_INPUT.search(failure)
    if unopened is None:
        error = OSError(number, os.strerror(number))
    else:
        # In the words the package's own refusal uses ("not a regular file").
        error = OSError(number, unopened.group(2), unopened.group(1))
    error.add_note("Office worker: " + failure)
    return error


def _ended_unexpectedly(stderr_drainer: StderrDrainer) -> Exception:
    stderr = stderr_drainer.text(wait_for_eof=True)
    refusal = _worker_refusal(stderr)
    if refusal is not None:
        return refusal
    system = _system_error(stderr)
    return system if system is not None else OfficeWorkerError(_ENDED_UNEXPECTEDLY + stderr)


def read_exact(process: subprocess.Popen[bytes], stderr_drainer: StderrDrainer, length: int) -> bytes:
    """Exactly `length` bytes of the worker's output, or OfficeWorkerError when it ends first."""
    stdout = process.stdout
    if stdout is None:
        raise OfficeWorkerError("Office worker stdout is unavailable")
    if length <= 0:
        return b""
    chunks: list[bytes] = []
    missing = length
    while missing > 0:
        chunk = stdout.read(missing)
        if not chunk:
            raise _ended_unexpectedly(stderr_drainer)
        chunks.append(chunk)
        missing -= len(chunk)
    return chunks[0] if len(chunks) == 1 else b"".join(chunks)
_read_exact = read_exact


def read_worker_frame(process: subprocess.Popen[bytes], stderr_drainer: StderrDrainer, max_frame_bytes: int) -> ProtocolFrame:
    if process.stdout is None:
        raise OfficeWorkerError("Office worker stdout is unavailable")
    header = read_exact(process, stderr_drainer, HEADER.size)
    length = int.from_bytes(header[28:32], "big")
    # Refused before the payload is read, so an oversized frame never
    # reaches memory.
    if length > max_frame_bytes:
        raise OfficeProtocolError("Office protocol frame exceeds max_frame_bytes")
    return decode_frame(header + read_exact(process, stderr_drainer, length), max_frame_bytes)
_read_frame = read_worker_frame


def _whole_frames(pending: bytearray, max_frame_bytes: int) -> list[bytes]:
    """The whole frames at the start of `pending`, taken out of it; an
    oversized frame is refused from its header alone, once the frames
    before it have been handed out."""
    frames: list[bytes] = []
    offset = 0
    available = len(pending)
    while available - offset >= HEADER.size:
        length = int.from_bytes(pending[offset + 28 : offset + 32], "big")
        if length > max_frame_bytes:
            if frames:
                break
            raise OfficeProtocolError("Office protocol frame exceeds max_frame_bytes")
        end = offset + HEADER.size + length
        if end > available:
            break
        frames.append(bytes(pending[offset:end]))
        offset = end
    if offset:
        del pending[:offset]
    return frames


def _read_frames(
    process: subprocess.Popen[bytes], stderr_drainer: StderrDrainer, pending: bytearray, max_frame_bytes: int
) -> list[bytes]:
    """At least one whole frame of the worker's output, with every further
    one that has already arrived, as bytes; what has arrived of the next
    frame stays in `pending`. One pipe read takes up to
    `_READ_CHUNK_BYTES`, so a stream of small frames costs one hand-over
    between the threads per chunk, not per frame."""
    stdout = process.stdout
    if stdout is None:
        raise OfficeWorkerError("Office worker stdout is unavailable")
    while True:
        frames = _whole_frames(pending, max_frame_bytes)
        if frames:
            return frames
        chunk = stdout.read(_READ_CHUNK_BYTES)
        if not chunk:
            raise _ended_unexpectedly(stderr_drainer)
        pending += chunk


def _write_bytes(process: subprocess.Popen[bytes], data: bytes) -> None:
    stdin = process.stdin
    if stdin is None:
        raise OfficeWorkerError("Office worker stdin is unavailable")
    view = memoryview(data)
    offset = 0
    while offset < len(view):
        written = stdin.write(view[offset:])
        if written is None or written <= 0:
            raise OfficeWorkerError("Office worker stdin ended unexpectedly")
        offset += written
    stdin.flush()


def write_worker_frame(process: subprocess.Popen[bytes], frame: ProtocolFrame, max_frame_bytes: int) -> None:
    stdin = process.stdin
    if stdin is None:
        raise OfficeWorkerError("Office worker stdin is unavailable")
    view = memoryview(encode_frame(frame, max_frame_bytes))
    offset = 0
    while offset < len(view):
        written = stdin.write(view[offset:])
        if written is None or written <= 0:
            raise OfficeWorkerError("Office worker stdin ended unexpectedly")
        offset += written
    stdin.flush()
_write_frame = write_worker_frame


@dataclass(slots=True)
class WorkerSession:
    """The persistent worker: its process, threads, identity and current deadlines."""

    process: subprocess.Popen[bytes]
    runner: OperationRunner
    stderr_drainer: StderrDrainer
    identity: tuple[object, str]
    owner_pid: int
    total_deadline: float
    startup_deadline: float
    idle_timeout_seconds: float
    # Output read ahead of the frames asked for: whole frames not yet handed
    # out, and the start of the next one.
    frames: deque[bytes] = field(default_factory=deque)
    pending: bytearray = field(default_factory=bytearray)

    def configure_request(self, options: OfficeImportOptions, started: float) -> None:
        self.total_deadline = started + options.timeout_seconds
        self.idle_timeout_seconds = options.idle_timeout_seconds

    def credit_caller_time(self, since: float) -> None:
        """Move the total deadline on by the time the caller held the request
        since `since` (a monotonic reading), so that the total limit counts
        the worker's time only."""
        elapsed = time.monotonic() - since
        if elapsed > 0:
            self.total_deadline += elapsed

    def write_frame(
        self, frame: ProtocolFrame, max_frame_bytes: int, *, startup: bool = False, cancellation: Any = None
    ) -> None:
        operation = partial(write_worker_frame, self.process, frame, max_frame_bytes)
        try:
            self._execute(operation, startup=startup, cancellation=cancellation)
        except BrokenPipeError as error:
            # The worker has gone (it ends on its first failure); its stderr
            # says why, which the bare pipe error would lose.
            raise _ended_unexpectedly(self.stderr_drainer) from error

    def write_encoded(self, data: bytes, *, cancellation: Any = None) -> None:
        """Writes frames already encoded (several at once, in order)."""
        operation = partial(_write_bytes, self.process, data)
        try:
            self._execute(operation, startup=False, cancellation=cancellation)
        except BrokenPipeError as error:
            raise _ended_unexpectedly(self.stderr_drainer) from error

    def read_frame(self, max_frame_bytes: int, *, startup: bool = False, cancellation: Any = None) -> ProtocolFrame:
        frames = self.frames
        if not frames:
            operation = partial(_read_frames, self.process, self.stderr_drainer, self.pending, max_frame_bytes)
            frames.extend(self._execute(operation, startup=startup, cancellation=cancellation))
        return decode_frame(frames.popleft(), max_frame_bytes)

    def read_raw_frames(self, max_frame_bytes: int) -> list[bytes]:
        """Every whole frame read ahead, undecoded: at least one, read from
        the pipe when none is waiting."""
        frames = self.frames
        if not frames:
            operation = partial(_read_frames, self.process, self.stderr_drainer, self.pending, max_frame_bytes)
            return self._execute(operation, startup=False, cancellation=None)
        taken = list(frames)
        frames.clear()
        return taken

    def unread_frames(self, frames: list[bytes]) -> None:
        """Puts frames taken by `read_raw_frames` back, ahead of the rest."""
        self.frames.extendleft(reversed(frames))

    def close(self) -> None:
        """Orderly stop: end of input, a short wait, force only when needed."""
        try:
            try:
                if self.process.stdin is not None:
                    self.process.stdin.close()
                self.process.wait(timeout=_CLOSE_WAIT_SECONDS)
            except (OSError, subprocess.TimeoutExpired):
                terminate_worker(self.process)
        finally:
            self._end_threads()

    def terminate(self) -> None:
        """Forced stop; harmless on a session that is already stopped."""
        try:
            terminate_worker(self.process)
        finally:
            self._end_threads()

    def detach_after_fork(self) -> None:
        """In a forked child: let go of the pipe copies, leave the worker alone."""
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            _close_quietly(stream)

    def _end_threads(self) -> None:
        self.stderr_drainer.finish()
        self.runner.close()
        # Both threads are done with the pipes now.
        _close_quietly(self.process.stdin)
        _close_quietly(self.process.stdout)

    def _execute(self, operation: Callable[[], _T], *, startup: bool, cancellation: Any) -> _T:
        window, phase = self._timeout_window(startup=startup)
        try:
            return self.runner.execute(operation, window, cancellation)
        except TimedOperationExpired:
            self.terminate()
            raise OfficeTimeoutError(f"Office worker {phase} timeout") from None

    def _timeout_window(self, *, startup: bool) -> tuple[float, str]:
        now = time.monotonic()
        total = self.total_deadline - now
        if startup:
            window, phase = self.startup_deadline - now, "startup"
        else:
            window, phase = self.idle_timeout_seconds, "idle"
        if window >= total:
            window, phase = total, "total"
        if window <= 0:
            self.terminate()
            raise OfficeTimeoutError(f"Office worker {phase} timeout")
        return window, phase
_WorkerSession = WorkerSession
