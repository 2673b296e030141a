"""One-shot runs of the worker executable (run_worker_command)."""

import asyncio
import hashlib
import sys
import time

import pytest

from office_client_support import real_worker_path
from varno.office import process
from varno.office.errors import OfficeRuntimeUnavailable, OfficeTimeoutError, OfficeWorkerError


@pytest.fixture
def command(runtime_package, monkeypatch, tmp_path):
    """Install a Python script as the executable and return a runner for it."""

    def install(code: str):
        script = tmp_path / "one-shot"
        script.write_text(f"#!{sys.executable}\n{code}")
        script.chmod(0o755)
        monkeypatch.setenv("VARNO_OFFICE_WORKER", str(script))
        return script

    return install


def run(args=(), timeout=30.0):
    return asyncio.run(process.run_worker_command(args, timeout))


def test_success_keeps_the_last_stderr_bytes_and_drops_stdout(command):
    command("import sys\nsys.stdout.write('o' * 3_000_000)\nsys.stderr.write('a' * 100 + 'b' * 102_300 + 'end')")
    diagnostics = run()
    assert diagnostics.returncode == 0
    assert len(diagnostics.stderr) == 65536 and diagnostics.stderr.endswith("bend")


def test_arguments_are_passed_and_a_failure_carries_stderr(command):
    command("import sys\nsys.stderr.write(''.join(sys.argv[1:]))\nsys.exit(3)")
    with pytest.raises(OfficeWorkerError, match="^Office worker exited with status 3: abcd$"):
        run(("ab", "cd"))


def test_a_child_killed_by_a_signal(command):
    command("import os, signal\nos.kill(os.getpid(), signal.SIGKILL)")
    with pytest.raises(OfficeWorkerError, match="^Office worker exited with status -9: $"):
        run()


def test_a_child_past_its_time_is_terminated_then_killed(command):
    command("import signal, time\nsignal.signal(signal.SIGTERM, signal.SIG_IGN)\nprint(flush=True)\ntime.sleep(60)")
    started = time.monotonic()
    with pytest.raises(OfficeTimeoutError, match="^Office worker timed out$"):
        run(timeout=0.5)
    assert 2.0 < time.monotonic() - started < 15
    # A timeout leaves nothing behind for the next run.
    command("pass")
    assert run().returncode == 0


def test_the_callers_cancellation_waits_for_the_drains(command):
    command("import time\ntime.sleep(0.5)")

    async def cancel_soon():
        task = asyncio.ensure_future(process.run_worker_command((), 30.0))
        await asyncio.sleep(0.1)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task

    started = time.monotonic()
    asyncio.run(cancel_soon())
    # The child is not signalled; the call ends once its streams have.
    assert time.monotonic() - started > 0.4
    command("pass")
    assert run().returncode == 0


def test_a_digest_mismatch_starts_nothing(command, runtime_package, tmp_path):
    marker = tmp_path / "ran"
    command(f"open({str(marker)!r}, 'w').close()")
    runtime_package.write_record({"protocol_major": 1, "sha256": hashlib.sha256(b"other").hexdigest()})
    with pytest.raises(OfficeRuntimeUnavailable, match="^Office worker executable digest mismatch$"):
        run()
    assert not marker.exists()
    with pytest.raises(TypeError):
        run(["list"])


def test_the_real_worker_without_a_hello(monkeypatch):
    monkeypatch.setenv("VARNO_OFFICE_WORKER", str(real_worker_path()))
    with pytest.raises(OfficeWorkerError, match="^Office worker exited with status 1: .*Office worker expected hello frame"):
        run()
