"""One run of the worker executable with arguments, outside the persistent
session: its standard error kept (the last 64 KiB) and its exit status
reported, on the caller's event loop.

Errors: the runtime module's for discovery and the digest check;
`OfficeTimeoutError` when the run outlasts its time limit (the process is
terminated, then killed); `OfficeWorkerError` for a non-zero exit status;
`TypeError` for arguments that are not a tuple of str.
"""

from __future__ import annotations

import asyncio
from typing import Final

from varno.type_checks import expected_type_error
from varno.office.errors import OfficeTimeoutError, OfficeWorkerError
from varno.office.runtime import executable_path, load_runtime_info, validate_executable_digest
from varno.office.session import DIAGNOSTIC_READ_BYTES, DIAGNOSTIC_READ_BYTES as _DIAGNOSTIC_READ_BYTES, DIAGNOSTIC_TAIL_BYTES, DIAGNOSTIC_TAIL_BYTES as _DIAGNOSTIC_TAIL_BYTES, WorkerDiagnostics, BoundedByteTail, BoundedByteTail as _BoundedByteTail

_ONE_SHOT_TERMINATE_SECONDS: Final = 2.0


async def _drain_async_stream(stream: asyncio.StreamReader | None, tail: BoundedByteTail) -> None:
    if stream is None:
        return
    try:
        while True:
            chunk = await stream.read(DIAGNOSTIC_READ_BYTES)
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
        limit=DIAGNOSTIC_READ_BYTES,
    )
    stdout_tail = BoundedByteTail(1)
    stderr_tail = BoundedByteTail(DIAGNOSTIC_TAIL_BYTES)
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
