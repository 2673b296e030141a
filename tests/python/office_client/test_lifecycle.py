"""Starting, reusing, replacing and stopping the persistent worker (a scripted stand-in)."""

import hashlib
import threading
import time
import uuid

import pytest

from varno.io.atomic import AsyncExportCancelled
from varno.office import process
from varno.office.errors import OfficeProtocolError, OfficeRuntimeUnavailable, OfficeTimeoutError, OfficeWorkerError
from varno.office.options import OfficeImportOptions

DONE = {"type": 22, "payload": {"required": {"units": 0}}}


def extract(options=None):
    return process.extract_with_worker("doc.docx", "docx", "en", None, options or OfficeImportOptions())


def hellos(fake_worker):
    return [frame for frame in fake_worker.received() if frame["type"] == 1]


def test_requests_share_one_worker_and_one_handshake(fake_worker):
    fake_worker.script({"requests": [[DONE], [DONE]]})
    assert extract() == ("", [])
    pid = process._persistent_worker_pid()
    assert extract() == ("", [])
    assert process._persistent_worker_pid() == pid
    [hello] = hellos(fake_worker)
    assert hello["payload"] == {"required": {"client": "varno-python", "client_version": "0.5.3",
                                             "protocol_major": 1, "protocol_minor": 0}, "optional": {"debug": False}}
    request = fake_worker.received()[1]
    assert request["type"] == 3 and request["id"] != hello["id"]
    assert uuid.UUID(request["id"]).version == 4
    assert list(request["payload"]["required"]) == ["format", "source_path", "source_locale", "target_locale", "options"]


def test_a_dead_worker_is_replaced(fake_worker):
    fake_worker.script({"requests": [[DONE], [DONE]]})
    extract()
    old = process._PERSISTENT_WORKER
    old.process.kill()
    old.process.wait()
    extract()
    assert process._PERSISTENT_WORKER is not old
    assert not old.runner._worker_thread.is_alive() and not old.stderr_drainer._reader_thread.is_alive()
    assert len(hellos(fake_worker)) == 2


def test_a_changed_identity_replaces_the_worker(fake_worker, runtime_package, monkeypatch, tmp_path):
    fake_worker.script({"requests": [[DONE], [DONE], [DONE]]})
    extract()
    first = process._persistent_worker_pid()
    copy = tmp_path / "other-worker"
    copy.write_bytes(fake_worker.executable.read_bytes())
    copy.chmod(0o755)
    monkeypatch.setenv("VARNO_OFFICE_WORKER", str(copy))
    extract()
    second = process._persistent_worker_pid()
    assert second != first
    # The same path under another runtime digest is another runtime.
    runtime_package.write_record({"protocol_major": 1, "sha256": hashlib.sha256(copy.read_bytes()).hexdigest()})
    extract()
    assert process._persistent_worker_pid() not in (first, second)


@pytest.mark.parametrize(
    "script, error, message",
    [
        ({"hello": "wrong-type"}, OfficeProtocolError, "^Expected Office worker frame 2, got 5$"),
        ({"hello": "wrong-id"}, OfficeProtocolError, "^Office worker request ID mismatch$"),
        ({"hello": "exit", "stderr": "cannot start: é\n"}, OfficeWorkerError,
         "^Office worker ended unexpectedly: cannot start: é\n$"),
    ],
)
def test_failed_handshakes_leave_no_worker(fake_worker, script, error, message):
    fake_worker.script(script)
    with pytest.raises(error, match=message):
        extract()
    assert process._PERSISTENT_WORKER is None


@pytest.mark.parametrize("startup, total, phase", [(0.3, 30, "startup"), (0.3, 0.3, "total")])
def test_a_worker_that_never_answers_hello(fake_worker, startup, total, phase):
    fake_worker.script({"hello": "silent"})
    with pytest.raises(OfficeTimeoutError, match=f"^Office worker {phase} timeout$"):
        extract(OfficeImportOptions(startup_timeout_seconds=startup, timeout_seconds=total))
    assert process._PERSISTENT_WORKER is None


def test_the_handshake_is_not_held_to_the_idle_limit(fake_worker):
    fake_worker.script({"hello": "slow-ready", "ready_delay": 0.6, "requests": [[DONE]]})
    assert extract(OfficeImportOptions(startup_timeout_seconds=5, idle_timeout_seconds=0.3)) == ("", [])


@pytest.mark.parametrize("idle, total, phase", [(0.3, 30, "idle"), (30, 1.0, "total")])
def test_a_silent_request(fake_worker, idle, total, phase):
    fake_worker.script({"requests": [[{"hang": True}]]})
    with pytest.raises(OfficeTimeoutError, match=f"^Office worker {phase} timeout$"):
        extract(OfficeImportOptions(idle_timeout_seconds=idle, timeout_seconds=total))
    assert process._PERSISTENT_WORKER is None


def test_a_tampered_executable_is_refused_before_it_runs(runtime_package, tmp_path):
    marker = tmp_path / "ran"
    runtime_package.executable.write_text(f"#!/bin/sh\ntouch {marker}\n")
    runtime_package.executable.chmod(0o755)
    runtime_package.write_record({"protocol_major": 1, "sha256": hashlib.sha256(b"another file").hexdigest()})
    with pytest.raises(OfficeRuntimeUnavailable, match="^Office worker executable digest mismatch$"):
        extract()
    assert not marker.exists()
    # With its own digest the same file runs (and, being no worker, fails the handshake).
    runtime_package.write_record({"protocol_major": 1,
                                  "sha256": hashlib.sha256(runtime_package.executable.read_bytes()).hexdigest()})
    with pytest.raises(OfficeWorkerError, match="^Office worker ended unexpectedly: "):
        extract()
    assert marker.exists()


def test_an_error_inside_the_request_discards_the_worker(fake_worker):
    fake_worker.script({"requests": [[DONE], [DONE]]})
    with pytest.raises(RuntimeError):
        with process._worker_request(OfficeImportOptions()):
            raise RuntimeError("caller failed")
    assert process._PERSISTENT_WORKER is None
    assert not process._WORKER_LOCK.locked()
    assert extract() == ("", [])


def test_cancellation_while_waiting_for_the_lock(fake_worker):
    fake_worker.script({"requests": [[DONE]]})
    cancelled = threading.Event()
    cancelled.set()
    with pytest.raises(AsyncExportCancelled):
        with process._worker_request(OfficeImportOptions(), cancelled):
            pass
    assert fake_worker.received() == []
    entered, leave = threading.Event(), threading.Event()

    def hold():
        with process._worker_request(OfficeImportOptions()):
            entered.set()
            leave.wait(10)

    holder = threading.Thread(target=hold)
    holder.start()
    assert entered.wait(10)
    later = threading.Event()
    threading.Timer(0.2, later.set).start()
    started = time.monotonic()
    with pytest.raises(AsyncExportCancelled):
        with process._worker_request(OfficeImportOptions(), later):
            pass
    assert time.monotonic() - started < 2
    leave.set()
    holder.join()


def test_requests_of_two_threads_run_one_after_the_other(fake_worker):
    fake_worker.script({"requests": [[{"sleep": 0.3}, DONE], [DONE]]})
    results = []
    threads = [threading.Thread(target=lambda: results.append(extract())) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [("", []), ("", [])]
    assert len(hellos(fake_worker)) == 1


def test_shutdown_closes_the_input_and_the_worker_exits(fake_worker):
    fake_worker.script({"requests": [[DONE]]})
    extract()
    session = process._PERSISTENT_WORKER
    process._shutdown_worker()
    assert process._PERSISTENT_WORKER is None
    assert session.process.returncode == 0


def test_shutdown_gives_up_while_a_request_holds_the_lock(fake_worker):
    fake_worker.script({"requests": [[DONE]]})
    extract()
    with process._WORKER_LOCK:
        process._shutdown_worker()
        assert process._PERSISTENT_WORKER is not None
