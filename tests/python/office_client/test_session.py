"""The worker session's parts: stderr tail, I/O runner, time windows and pipe reads."""

import subprocess
import sys
import threading
import time

import pytest

from varno.io.atomic import AsyncExportCancelled
from varno.office.errors import OfficeProtocolError, OfficeTimeoutError, OfficeWorkerError
from varno.office.options import OfficeImportOptions
from varno.office.process import (_BoundedByteTail, _OperationRunner, _read_exact, _read_frame, _StderrDrainer,
                                  _TimedOperationExpired, _WorkerSession)


@pytest.mark.parametrize(
    "chunks, kept",
    [
        ([b"aaaa", b"bbbb", b"cccc"], b"aabbbbcccc"),
        ([b"aaaa", b"0123456789"], b"0123456789"),
        ([b"aaaa", b"0123456789abc"], b"3456789abc"),
        ([b"aaaa", b""], b"aaaa"),
        ([b"123456789", b"ab"], b"23456789ab"),
    ],
)
def test_tail_keeps_the_last_bytes(chunks, kept):
    tail = _BoundedByteTail(10)
    for chunk in chunks:
        tail.append(chunk)
    assert tail.text() == kept.decode()
    assert tail._size == len(kept) == sum(len(c) for c in tail._chunks)


def test_tail_decodes_a_cut_character_as_replacement():
    tail = _BoundedByteTail(3)
    tail.append("xé".encode() + b"ab")
    assert tail.text() == "\ufffdab"
    with pytest.raises(ValueError, match="^max_bytes must be positive$"):
        _BoundedByteTail(0)


class Boom(Exception):
    pass


def test_runner_results_errors_and_close():
    runner = _OperationRunner()
    assert runner.execute(lambda: threading.current_thread().name, 5) == "varno-office-io"
    error = Boom("x")

    def fail():
        raise error

    with pytest.raises(Boom) as raised:
        runner.execute(fail, 5)
    assert raised.value is error
    runner.close()
    runner.close()
    with pytest.raises(OfficeWorkerError, match="^Office worker I/O runner is closed$"):
        runner.execute(lambda: 1, 5)


def test_runner_expiry_and_cancellation_leave_the_operation_running():
    runner = _OperationRunner()
    release = threading.Event()
    with pytest.raises(_TimedOperationExpired):
        runner.execute(release.wait, 0.1)
    cancelled = threading.Event()
    cancelled.set()
    ran = []
    with pytest.raises(AsyncExportCancelled):
        runner.execute(lambda: ran.append(1), 5, cancelled)
    later = threading.Event()
    threading.Timer(0.1, later.set).start()
    started = time.monotonic()
    with pytest.raises(AsyncExportCancelled):
        runner.execute(release.wait, 30, later)
    assert time.monotonic() - started < 2
    release.set()
    runner.close()
    assert ran == []


def child(code: str) -> subprocess.Popen:
    return subprocess.Popen([sys.executable, "-c", code], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, bufsize=0)


def session_for(process: subprocess.Popen, *, total=100.0, startup=100.0, idle=30.0) -> _WorkerSession:
    now = time.monotonic()
    return _WorkerSession(process=process, runner=_OperationRunner(), stderr_drainer=_StderrDrainer(process.stderr),
                          identity=("x", ""), owner_pid=0, total_deadline=now + total,
                          startup_deadline=now + startup, idle_timeout_seconds=idle)


@pytest.mark.parametrize(
    "startup, total, startup_left, idle, window, phase",
    [
        (False, 10, 100, 30, 10, "total"),
        (False, 30, 100, 30, 30, "total"),
        (False, 100, 100, 30, 30, "idle"),
        (True, 100, 5, 30, 5, "startup"),
        (True, 4, 5, 30, 4, "total"),
    ],
)
def test_timeout_windows(startup, total, startup_left, idle, window, phase):
    session = session_for(child("import time; time.sleep(30)"), total=total, startup=startup_left, idle=idle)
    try:
        got_window, got_phase = session._timeout_window(startup=startup)
        assert got_phase == phase and got_window == pytest.approx(window, abs=0.5)
    finally:
        session.terminate()


def test_an_expired_window_stops_the_worker():
    session = session_for(child("import time; time.sleep(30)"), total=0)
    with pytest.raises(OfficeTimeoutError, match="^Office worker total timeout$"):
        session._timeout_window(startup=False)
    assert session.process.poll() is not None
    session.terminate()


def test_a_silent_worker_runs_into_the_idle_limit():
    session = session_for(child("import time; time.sleep(30)"), idle=0.2)
    with pytest.raises(OfficeTimeoutError, match="^Office worker idle timeout$"):
        session.read_frame(100)
    assert session.process.poll() is not None
    assert not session.runner._worker_thread.is_alive()


def test_output_that_ends_early_reports_the_stderr_tail():
    process = child("import sys; sys.stderr.write('worker broke\\n'); sys.stdout.buffer.write(b'VRN1\\0\\1\\0\\0\\0\\1')")
    session = session_for(process)
    with pytest.raises(OfficeWorkerError, match="^Office worker ended unexpectedly: worker broke\n$"):
        session.read_frame(100)
    session.terminate()


def test_exact_reads_join_short_reads_and_refuse_big_frames_early():
    process = child(
        "import sys, time, struct\n"
        "out = sys.stdout.buffer\n"
        "out.write(b'abc'); out.flush(); time.sleep(0.2); out.write(b'defg'); out.flush()\n"
        "out.write(struct.pack('>4sHHHH16sI', b'VRN1', 1, 0, 17, 1, bytes(16), 0)); out.flush()\n"
        "out.write(struct.pack('>4sHHHH16sI', b'VRN1', 1, 0, 17, 1, bytes(16), 101)); out.flush()\n"
        "time.sleep(30)\n")
    drainer = _StderrDrainer(process.stderr)
    try:
        assert _read_exact(process, drainer, 0) == b""
        assert _read_exact(process, drainer, 7) == b"abcdefg"
        # A zero-length payload is not read at all and is no JSON object.
        with pytest.raises(OfficeProtocolError, match="not valid JSON"):
            _read_frame(process, drainer, 100)
        # Refused from the header alone, while the child still runs.
        with pytest.raises(OfficeProtocolError, match="^Office protocol frame exceeds max_frame_bytes$"):
            _read_frame(process, drainer, 100)
    finally:
        process.kill()
        process.wait()
        drainer.finish()


def test_orderly_close_and_forced_stop():
    session = session_for(child("import sys; sys.stdin.buffer.read()"))
    session.close()
    assert session.process.returncode == 0
    stubborn = session_for(child(
        "import signal, sys, time; signal.signal(signal.SIGTERM, signal.SIG_IGN); sys.stdout.buffer.write(b'x');"
        "sys.stdout.flush(); time.sleep(30)"))
    stubborn.process.stdout.read(1)
    started = time.monotonic()
    stubborn.terminate()
    assert stubborn.process.returncode == -9
    assert 1.5 < time.monotonic() - started < 10
    stubborn.terminate()


def test_close_on_an_exited_worker_and_detach():
    session = session_for(child("pass"))
    session.process.wait()
    session.close()
    other = session_for(child("import time; time.sleep(30)"))
    other.detach_after_fork()
    other.detach_after_fork()
    assert other.process.stdin.closed and other.process.stdout.closed
    other.terminate()


def test_configure_request_renews_total_and_idle_only():
    session = session_for(child("pass"), startup=5)
    startup_deadline = session.startup_deadline
    session.configure_request(OfficeImportOptions(timeout_seconds=7, idle_timeout_seconds=3), 1000.0)
    assert (session.total_deadline, session.idle_timeout_seconds, session.startup_deadline) == (
        1007.0, 3.0, startup_deadline)
    session.terminate()


def test_frames_read_ahead_are_handed_out_one_at_a_time_across_reads():
    # Three frames in one write, then the fourth split over two writes.
    process = child(
        "import sys, time, struct, json\n"
        "out = sys.stdout.buffer\n"
        "def frame(n):\n"
        "    body = json.dumps({'n': n}).encode()\n"
        "    return struct.pack('>4sHHHH16sI', b'VRN1', 1, 0, 17, 1, bytes(16), len(body)) + body\n"
        "out.write(frame(0) + frame(1) + frame(2)); out.flush()\n"
        "last = frame(3); out.write(last[:20]); out.flush(); time.sleep(0.2); out.write(last[20:]); out.flush()\n"
        "out.write(struct.pack('>4sHHHH16sI', b'VRN1', 1, 0, 17, 1, bytes(16), 101)); out.flush()\n"
        "time.sleep(30)\n")
    session = session_for(process)
    try:
        assert [session.read_frame(100).payload["n"] for _ in range(4)] == [0, 1, 2, 3]
        with pytest.raises(OfficeProtocolError, match="^Office protocol frame exceeds max_frame_bytes$"):
            session.read_frame(100)
    finally:
        session.terminate()
