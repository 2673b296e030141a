"""Which road an Office read or write takes: the `varno-office` worker, or
the in-process reader and rewriter.

`VARNO_OFFICE_BACKEND=python` (in any case) chooses the in-process road;
otherwise the worker is used whenever its executable is there. The choice is
made afresh at each call and never falls back.
"""

from __future__ import annotations

import os

from varno.office.process import worker_available


def use_worker() -> bool:
    if os.environ.get("VARNO_OFFICE_BACKEND", "").lower() == "python":
        return False
    return worker_available()
_use_worker = use_worker
